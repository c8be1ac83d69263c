/*
 * Keeps one running text of chat lines, draws it with the input box, and sends what the local
 * player types. ActiveChat holds the input's state: Return switches it in Update, and OnGUI edits
 * chattext while it is on. timeTemp is shared by AddLog, Update and OnGUI, and the log hides once
 * ShowTextDuration has passed since it was last set. AllowMessage stands apart and spends the
 * sender's budget.
 */
#include "game/players/chat_log.h"

#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/world.h"
#include "net/flood_rules.h"
#include "game/characters/character_system.h"
#include "game/core/vantor.h"
#include "game/session/player_manager.h"

namespace vantor::game {

CharacterSystem* ChatLog::Playing() const {
    World::Scope scope(world());
    PlayerManager* pm = Vantor::playerManager.get();
    return pm ? pm->PlayingCharacter.get() : nullptr;
}

void ChatLog::AddLog(const std::string& text) {
    Log += "\n" + text;
    timeTemp = world().clock().time();
    showLog = true;
    world().log().info("chat: {}", net::EscapeForLog(text, 400));
}

// The name prefix goes in front because RelayedChatLine refuses a line without it.
void ChatLog::Send(CharacterSystem& by) {
    by.Command(&CharacterSystem::CmdSendMessage, players_rules::MessageLine(by.UserName.get(), chattext));
    chattext.clear();
    ActiveChat = false;
}

// Return opens the input, sends what was typed, or closes an empty input. One handler for the
// key, so one press never both sends and reopens.
void ChatLog::Update() {
    const double now = world().clock().time();
    CharacterSystem* playing = Playing();
    if (playing && Input::GetKeyDown(KeyCode::Return)) {
        if (!ActiveChat) {
            ActiveChat = true;
            timeTemp = now;
            showLog = true;
        } else if (!chattext.empty()) {
            Send(*playing);
        } else {
            ActiveChat = false;
        }
    }
    if (!playing) ActiveChat = false;
    // With the default 5 seconds, a line added at 10 is hidden from 15 on.
    if (showLog && !ActiveChat && now >= timeTemp + ShowTextDuration) showLog = false;
}

void ChatLog::OnGUI() {
    if (!Playing()) return;
    GuiStyle style = Gui::skin().label;
    style.fontSize = 17;
    style.textColor = TextColor;
    style.alignment = TextAnchor::LowerLeft;
    style.wordWrap = false;
    if (showLog) Gui::Label(Rect(10, 10, static_cast<float>(Screen::width()), 200), Log, style);
    if (!ActiveChat) return;
    // Restarted on each draw with the input open, so the log stays its full time after closing.
    timeTemp = world().clock().time();
    Gui::SetNextControlName("Chattext");
    chattext = Gui::TextField(Rect(10, 210, 200, 20), chattext, 200);
    Gui::FocusControl("Chattext");
}

bool ChatLog::AllowMessage(const std::string& sender) {
    // A sender seen for the first time gets a new, full budget here.
    if (budgets_[sender].Take(world().clock().time())) return true;
    world().log().debug("chat from '{}' over its budget", net::EscapeForLog(sender, 64));
    return false;
}

}  // namespace vantor::game
