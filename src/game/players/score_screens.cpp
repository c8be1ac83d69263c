/*
 * Draws the kill feed and the scoreboard, and runs the side choice of the two-team mode. The feed
 * is a list of timed lines: pushing text adds a line at the end, and the frame update places,
 * fades and removes them. The scoreboard is rebuilt from the PlayersManager lists on each draw,
 * and its bars hold copies of the player data, so a changed score shows at the next draw. The
 * two-team mode turns automatic spawning off, finds the local player's connector and sends the
 * chosen side through it, or through the PlayerManager when there is none.
 */
#include "game/players/score_screens.h"

#include <algorithm>
#include <exception>

#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/characters/character_system.h"
#include "game/core/mouse_lock.h"
#include "game/core/panels.h"
#include "game/core/prototypes.h"
#include "game/core/vantor.h"
#include "game/players/players_manager.h"
#include "game/session/player_connector.h"
#include "game/session/player_manager.h"

namespace vantor::game {

namespace {

// A copy of a UI template under `parent`; null (logged) when it cannot be made.
SceneObject* MakeUnder(World& w, const TemplateRef& t, SceneObject& parent) {
    try {
        return &w.Instantiate(t, Vec3(0, 0, 0), QuatIdentity(), &parent);
    } catch (const std::exception& e) {
        w.log().error("'{}' could not be made: {}", t.path, e.what());
        return nullptr;
    }
}

// Reads the size from the template itself, so no copy has to be made first. Without a UiRect it is
// zero, and rows spaced by it would all lie at one place.
Vec2 TemplateSize(World& w, const TemplateRef& t) {
    const UiRect* r = PrototypeComponent<UiRect>(w, t);
    return r ? r->sizeDelta : Vec2(0, 0);
}

void SetText(UiText* label, const std::string& text) {
    if (label) label->text = text;
}

}  // namespace

// ---- kill feed ----

void GUIKillBadgeManager::PushKillText(const std::string& killer, const std::string& victim,
                                       const std::string& killtype) {
    PushText(players_rules::KillLine(killer, victim, killtype));
}

// Adds the line at the end of badgeList, which keeps the list in order of age; Update relies on
// that to put the oldest on top. The line gets its place there too.
void GUIKillBadgeManager::PushText(const std::string& text) {
    SceneObject* line = MakeUnder(world(), killBadge, object());
    if (!line) return;
    auto* badge = line->GetComponent<GUIKillBadge>();
    if (!badge) {
        // Without its badge the copy could not enter badgeList, and nothing here would ever remove
        // it.
        world().Destroy(*line);
        return;
    }
    SetText(badge->KillText.get(), text);
    badge->timeTemp = world().clock().time();
    badgeList.emplace_back(badge);
    world().log().info("kill feed: {}", text);
}

void GUIKillBadgeManager::Update() {
    const double now = world().clock().time();
    const Vec2 size = TemplateSize(world(), killBadge);
    // Lines destroyed from elsewhere leave empty references; they must go first, as the loop below
    // uses each badge unchecked.
    std::erase_if(badgeList, [](const Ref<GUIKillBadge>& b) { return !b; });
    int i = 0;
    for (auto it = badgeList.begin(); it != badgeList.end();) {
        GUIKillBadge* b = it->get();
        // Measured to the line's centre: for a 200 by 30 line, the second one (i = 1) lies at x
        // -100, y -(30 + 15) = -45.
        if (auto* r = b->object().GetComponent<UiRect>())
            r->anchoredPosition = Vec2(-0.5f * size.x, -(static_cast<float>(i) * size.y + 0.5f * size.y));
        const double left = b->timeTemp + LifeTime - now;
        if (left < 0) {
            // The index i does not advance here, so the next line moves up into the freed place in
            // this same pass.
            world().Destroy(b->object());
            it = badgeList.erase(it);
            continue;
        }
        // Full until half a second is left, then falling to zero: with 0.25 s left alpha is 0.5,
        // and the background gets 0.6 * 0.5 = 0.3.
        const float alpha = static_cast<float>(std::clamp(left / 0.5, 0.0, 1.0));
        if (UiText* t = b->KillText.get()) t->color.a = alpha;
        if (auto* back = b->object().GetComponent<UiImage>()) back->color.a = 0.6f * alpha;
        ++it;
        ++i;
    }
}

// ---- scoreboard ----

void GUIScoreBar::Start() {
    // The labels stay hidden until the first Update has filled them, so the template's own text is
    // not shown.
    for (UiText* t : {Name.get(), Kills.get(), Deads.get()})
        if (t) t->SetEnabled(false);
}

void GUIScoreBar::Update() {
    SetText(Name.get(), Player.Name);
    SetText(Kills.get(), FormatInt(Player.Score));
    SetText(Deads.get(), FormatInt(Player.Dead));
    for (UiText* t : {Name.get(), Kills.get(), Deads.get()})
        if (t) t->SetEnabled(true);
}

void GUIScoreBarLoader::DrawScoreboard() {
    World::Scope scope(world());
    PlayersManager* players = FindPlayersManager();
    UiRect* list = Canvas.get();
    if (!players || !list || GUIScorePrefab.empty()) return;
    SceneObject& area = list->object();
    // A copy of the child list, so that destroying children cannot disturb the loop.
    std::vector<Transform*> old = area.transform().children();
    for (Transform* child : old) {
        child->object().SetActive(false);  // gone from this frame's drawing already
        world().Destroy(child->object());
    }
    const float rowH = TemplateSize(world(), GUIScorePrefab).y;
    const float teamH = GUITeamPrefab.empty() ? rowH : TemplateSize(world(), GUITeamPrefab).y;
    int r = 0;
    std::string shown;  // for the debug log: what the board lists
    for (const players_rules::ScoreRow& row : players_rules::ScoreboardRows(players->PlayerList, players->TeamsList)) {
        const bool header = row.player < 0;
        // A skipped or failed row does not count in r, so it leaves no gap on the board.
        if (header && GUITeamPrefab.empty()) continue;
        SceneObject* made = MakeUnder(world(), header ? GUITeamPrefab : GUIScorePrefab, area);
        if (!made) continue;
        if (auto* rect = made->GetComponent<UiRect>())
            rect->anchoredPosition = Vec2(0, -static_cast<float>(r) * (header ? teamH : rowH));
        if (!shown.empty()) shown += "; ";
        if (header) {
            if (auto* bar = made->GetComponent<GUITeamBar>()) SetText(bar->TeamName.get(), row.team);
            shown += "[" + row.team + "]";
        } else {
            // The index fits because the rows were built from this same list just above.
            const PlayerData& p = players->PlayerList[static_cast<size_t>(row.player)];
            if (auto* bar = made->GetComponent<GUIScoreBar>()) bar->Player = p;
            shown += p.Name + " " + FormatInt(p.Score) + " " + FormatInt(p.Dead);
        }
        ++r;
    }
    world().log().debug("scoreboard: {}", shown.empty() ? "none" : shown);
    list->SetSize(Vec2(list->size().x, static_cast<float>(r) * rowH));
}

void ScoreboardKey::Update() {
    if (!closedAtStart_) {
        // A panel manager opens its first page when it starts; the board waits for Tab.
        closedAtStart_ = true;
        if (auto* panels = object().GetComponent<PanelsManager>())
            if (PanelInstance* board = panels->FindPanel(Panel)) panels->ClosePanel(board);
    }
    if (!Input::GetKeyDown(KeyCode::Tab)) return;
    World::Scope scope(world());
    // The HUD handles the key itself once it holds the panel.
    if (auto* hud = dynamic_cast<PanelsManager*>(Vantor::Hud.component()); hud && hud->FindPanel(Panel)) return;
    if (auto* panels = object().GetComponent<PanelsManager>()) panels->TogglePanelByName(Panel);
}

// ---- two-team mode ----

bool TeamChoiceAllowed(World& world, const std::string& team) {
    // A level without a DeathMatchMod allows no team at all, not even these two; the names must
    // match exactly, including case.
    if (!world.FindObjectOfType<DeathMatchMod>()) return false;
    return team == DeathMatchMod::kTeamA || team == DeathMatchMod::kTeamB;
}

void DeathMatchMod::Awake() {
    World::Scope scope(world());
    if (PlayerManager* pm = Vantor::playerManager.get()) {
        pm->SavePlayer = false;
        pm->AskForRespawn = false;
        pm->AutoRespawn = false;
    }
}

void DeathMatchMod::Update() {
    World::Scope scope(world());
    PlayerManager* pm = Vantor::playerManager.get();
    if (!pm) return;
    CharacterSystem* playing = pm->PlayingCharacter.get();
    // The side buttons need a free cursor, so it is released on each frame without a living
    // character.
    if (!playing || !playing->IsAlive) MouseLock::SetMouseLocked(false);
    if (PlayerConnector* c = playerConnector.get()) {
        c->AutoSpawn = false;
    } else if (!connectorSeen_) {
        // Runs until a local connector has been found once. After that the search stays off, even
        // when the connector goes away, and ChooseTeam then takes the respawn path.
        for (PlayerConnector* found : world().FindObjectsOfType<PlayerConnector>())
            if (found->isLocalPlayer()) {
                playerConnector = found;
                found->AutoSpawn = false;
                connectorSeen_ = true;
            }
    }
}

void DeathMatchMod::ChooseTeam(const std::string& team, int32_t spawnpoint) {
    World::Scope scope(world());
    if (PlayerConnector* c = playerConnector.get(); c && !c->destroyed()) {
        c->RequestSpawnWithTeam(team, spawnpoint);
        return;
    }
    if (PlayerManager* pm = Vantor::playerManager.get()) pm->Respawn(team, spawnpoint);
}

void DeathMatchMod::OnGUI() {
    World::Scope scope(world());
    PlayerManager* pm = Vantor::playerManager.get();
    if (!pm) return;
    CharacterSystem* playing = pm->PlayingCharacter.get();
    if (playing && playing->IsAlive) return;
    // Before the first spawn only the local connector can ask for one.
    if (!playing && !playerConnector) return;
    if (skin) Gui::SetSkin(skin);
    const int w = Screen::width();
    const int h = Screen::height();
    // An 800 by 400 box in the middle of the screen: at 1280 by 720 it starts at (240, 160), with
    // the buttons at x 290 to 590 and 690 to 990.
    Gui::BeginGroup(Rect(static_cast<float>(w / 2 - 400), static_cast<float>(h / 2 - 200), 800, 400));
    // Both buttons are drawn before either answer is acted on. A side without a picture shows its
    // team name instead.
    const bool a = TeamA ? Gui::Button(Rect(50, 0, 300, 400), TeamA) : Gui::Button(Rect(50, 0, 300, 400), kTeamA);
    const bool b = TeamB ? Gui::Button(Rect(450, 0, 300, 400), TeamB) : Gui::Button(Rect(450, 0, 300, 400), kTeamB);
    Gui::EndGroup();
    // The second argument is the spawn point: 0 goes with the first side, 1 with the second.
    if (a) ChooseTeam(kTeamA, 0);
    else if (b) ChooseTeam(kTeamB, 1);
}

}  // namespace vantor::game
