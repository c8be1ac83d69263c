#pragma once
// What players see of the scores: the kill feed, the scoreboard panel ("Scoreboard", Tab) and
// the team choice of the two-team mode.
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/ref.h"
#include "engine/ui/ui.h"
#include "game/players/players_rules.h"
#include "game/players/team_choice.h"

namespace vantor::game {

class PanelsManager;
class PlayerConnector;

// One line of the feed.
class GUIKillBadge : public Component {
    VANTOR_COMPONENT(GUIKillBadge, Component)
public:
    Ref<UiText> KillText;
    double timeTemp = 0;

    static void Reflect(Reflector<GUIKillBadge>& r) { r.field("KillText", &GUIKillBadge::KillText); }
};

// The feed's lines, oldest on top, each gone after LifeTime seconds (fading out over the last half
// second).
class GUIKillBadgeManager : public Component {
    VANTOR_COMPONENT(GUIKillBadgeManager, Component)
public:
    TemplateRef killBadge;  // a GUIKillBadge with a UiRect
    float LifeTime = 5.0f;
    std::vector<Ref<GUIKillBadge>> badgeList;

    void PushKillText(const std::string& killer, const std::string& victim, const std::string& killtype);
    void PushText(const std::string& text);
    void Update() override;

    static void Reflect(Reflector<GUIKillBadgeManager>& r) {
        r.field("killBadge", &GUIKillBadgeManager::killBadge);
        r.field("LifeTime", &GUIKillBadgeManager::LifeTime);
        r.message("PushText", &GUIKillBadgeManager::PushText);
    }
};

class GUIScoreBar : public Component {
    VANTOR_COMPONENT(GUIScoreBar, Component)
public:
    Ref<UiText> Name;
    Ref<UiText> Kills;
    Ref<UiText> Deads;
    PlayerData Player;

    void Start() override;
    void Update() override;

    static void Reflect(Reflector<GUIScoreBar>& r) {
        r.field("Name", &GUIScoreBar::Name);
        r.field("Kills", &GUIScoreBar::Kills);
        r.field("Deads", &GUIScoreBar::Deads);
    }
};

class GUITeamBar : public Component {
    VANTOR_COMPONENT(GUITeamBar, Component)
public:
    Ref<UiText> TeamName;
    static void Reflect(Reflector<GUITeamBar>& r) { r.field("TeamName", &GUITeamBar::TeamName); }
};

// On the scoreboard panel: redrawn each time the panel opens.
class GUIScoreBarLoader : public Component {
    VANTOR_COMPONENT(GUIScoreBarLoader, Component)
public:
    Ref<UiRect> Canvas;  // the list area
    TemplateRef GUIScorePrefab;
    TemplateRef GUITeamPrefab;

    void OnEnable() override { DrawScoreboard(); }
    void DrawScoreboard();

    static void Reflect(Reflector<GUIScoreBarLoader>& r) {
        r.field("Canvas", &GUIScoreBarLoader::Canvas);
        r.field("GUIScorePrefab", &GUIScoreBarLoader::GUIScorePrefab);
        r.field("GUITeamPrefab", &GUIScoreBarLoader::GUITeamPrefab);
        r.message("DrawScoreboard", &GUIScoreBarLoader::DrawScoreboard);
    }
};

// Tab shows and hides the scoreboard: through the HUD when it holds the panel, else through the
// panels manager on this object.
class ScoreboardKey : public Component {
    VANTOR_COMPONENT(ScoreboardKey, Component)
public:
    std::string Panel = "Scoreboard";
    void Update() override;
    static void Reflect(Reflector<ScoreboardKey>& r) { r.field("Panel", &ScoreboardKey::Panel); }

private:
    bool closedAtStart_ = false;
};

// The two-team mode: no automatic spawn, save or respawn; the player picks a side first.
class DeathMatchMod : public Component {
    VANTOR_COMPONENT(DeathMatchMod, Component)
public:
    static constexpr const char* kTeamA = "PUPPY";
    static constexpr const char* kTeamB = "KITTY";
    AssetRef TeamA;
    AssetRef TeamB;
    AssetRef skin;
    Ref<PlayerConnector> playerConnector;

    void Awake() override;
    void Update() override;
    void OnGUI() override;
    // What a side's button does: the first spawn while the connector exists, else a respawn.
    void ChooseTeam(const std::string& team, int32_t spawnpoint);

    static void Reflect(Reflector<DeathMatchMod>& r) {
        r.field("TeamA", &DeathMatchMod::TeamA);
        r.field("TeamB", &DeathMatchMod::TeamB);
        r.field("skin", &DeathMatchMod::skin);
    }

private:
    bool connectorSeen_ = false;
};

}  // namespace vantor::game
