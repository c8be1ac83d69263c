#pragma once
// The session's chat: every peer's log of the relayed lines, drawn with the text input while the
// local player has a character; on the server, each sender's budget.
#include <map>
#include <string>

#include "engine/math.h"
#include "game/characters/character_services.h"
#include "game/players/players_rules.h"
#include "net/network_component.h"

namespace vantor::game {

class CharacterSystem;

class ChatLog : public NetworkComponent, public ChatRelay {
    VANTOR_COMPONENT(ChatLog, NetworkComponent)
public:
    std::string Log;
    Color TextColor{1, 1, 1, 1};
    bool ActiveChat = false;
    float ShowTextDuration = 5.0f;
    double timeTemp = 0;
    bool showLog = false;
    std::string chattext;

    void AddLog(const std::string& text);
    void Clear() { Log.clear(); }
    void Update() override;
    void OnGUI() override;
    bool AllowMessage(const std::string& sender) override;

    static void Reflect(Reflector<ChatLog>& r) {
        r.field("TextColor", &ChatLog::TextColor);
        r.field("ShowTextDuration", &ChatLog::ShowTextDuration);
        r.message("AddLog", &ChatLog::AddLog);
        r.message("Clear", &ChatLog::Clear);
    }

private:
    CharacterSystem* Playing() const;
    void Send(CharacterSystem& by);
    std::map<std::string, players_rules::ChatBudget> budgets_;
};

}  // namespace vantor::game
