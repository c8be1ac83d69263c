#include "game/app/app.h"
#include "game/app/join_rules.h"
#include "game/persistence/scene_save.h"
#include "game/app/server_ops.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "engine/input/input.h"
#include "engine/input/input_script.h"
#include "engine/log.h"
#include "engine/preferences.h"
#include "engine/templates.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/characters/authority.h"
#include "game/characters/character_manager.h"
#include "game/characters/character_system.h"
#include "game/core/game_manager.h"
#include "game/core/popup.h"
#include "game/core/vantor.h"
#include "game/items/character_inventory.h"
#include "game/items/link_active.h"
#include "game/persistence/save_store.h"
#include "game/register.h"
#include "game/players/players_manager.h"
#include "game/session/game_network.h"
#include "game/session/network_sync_object.h"
#include "game/session/player_connector.h"
#include "matchmaking/matchmaking_setup.h"
#include "net/link_rules.h"

namespace vantor::game {

namespace {

volatile std::sig_atomic_t g_stop = 0;
double g_lastTickMs = 0;  // the frame RunLoop timed last, for the server's metrics

void OnSignal(int) { g_stop = 1; }

std::unique_ptr<World> MakeWorld(const std::string& name, const std::string& assets, const std::string& prefsPath,
                                 int maxFixedSteps, bool wallClock) {
    WorldOptions opts;
    opts.name = name;
    opts.maxFixedStepsPerFrame = maxFixedSteps;
    opts.assetsDir = assets;
    opts.wallClock = wallClock;
    opts.drawsNothing = true;  // only the headless peers come here
    std::error_code ec;
    auto parent = std::filesystem::path(prefsPath).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    opts.preferences = std::make_unique<SqlitePreferences>(prefsPath);
    return std::make_unique<World>(std::move(opts));
}

// The characters of this peer, for the debug log: who, whose, where, facing which way, how hurt.
void LogCharacters(World& w) {
    std::string text;
    for (CharacterSystem* c : w.FindObjectsOfType<CharacterSystem>()) {
        Vec3 p = c->transform().position();
        float yaw = c->transform().eulerAngles().y;
        if (!text.empty()) text += "; ";
        text += "\"" + c->UserName.get() + "\" id " + (c->ID.get().empty() ? "-" : c->ID.get()) +
                (c->IsMine ? " mine" : "") + " at (" + FormatFixed(p.x, 2) + ", " + FormatFixed(p.y, 2) + ", " +
                FormatFixed(p.z, 2) + ") facing " + FormatFixed(yaw, 1) + " hp " + FormatInt(c->HP.get()) +
                (c->IsAlive ? "" : " dead");
        // The owner's inventory is the one that counts (the others follow it).
        if (c->IsMine)
            if (CharacterInventory* inv = c->inventory.get()) text += " items \"" + inv->GetItemDataText() + "\"";
    }
    w.log().debug("characters: {}", text.empty() ? "none" : text);
}

// Once a second at debug level, the characters line (tests and operators follow play with it).
class CharacterReportSystem : public WorldSystem {
public:
    explicit CharacterReportSystem(World& w) : w_(w) {}
    void Frame() override {
        double now = w_.clock().realtimeSinceStartup();
        if (now < next_ || !w_.log().should_log(spdlog::level::debug)) return;
        next_ = now + 1.0;
        LogCharacters(w_);
    }

private:
    World& w_;
    double next_ = 0;
};

// Ticks at a fixed rate until `frames` have passed, a stop is asked for or `step` says stop.
// `fixed`: every frame advances the world by exactly 1/tickRate (a scripted run, whose waits must be
// the same frames however long they take), else by the time that passed.
void RunLoop(World& world, double tickRate, long long frames, bool fixed, const std::function<bool(long long)>& step) {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / tickRate));
    auto next = clock::now();
    auto last = clock::now();
    // Once a second at debug level, once a minute at info: how long the frames took.
    auto reportAt = clock::now() + std::chrono::seconds(1);
    auto infoAt = clock::now() + std::chrono::minutes(1);
    double worstMs = 0, sumMs = 0;
    int counted = 0;
    InputState& input = world.Statics<InputState>();
    for (long long frame = 0; !g_stop && !world.quitting() && !input.quitRequested() && (frames == 0 || frame < frames);
         ++frame) {
        auto now = clock::now();
        float dt = frame == 0 || fixed ? float(1.0 / tickRate) : std::chrono::duration<float>(now - last).count();
        last = now;
        {
            World::Scope scope(world);
            world.Tick(dt);
        }
        double ms = std::chrono::duration<double, std::milli>(clock::now() - now).count();
        g_lastTickMs = ms;
        worstMs = std::max(worstMs, ms);
        sumMs += ms;
        ++counted;
        if (clock::now() >= reportAt) {
            bool info = clock::now() >= infoAt;
            if (info || world.log().should_log(spdlog::level::debug)) {
                world.log().log(info ? spdlog::level::info : spdlog::level::debug,
                                "frame {}: {} frames, frame time avg {} ms, max {} ms, {} objects", frame, counted,
                                FormatFixed(sumMs / counted, 3), FormatFixed(worstMs, 3), world.objectCount());
            }
            if (info) infoAt += std::chrono::minutes(1);
            worstMs = sumMs = 0;
            counted = 0;
            reportAt += std::chrono::seconds(1);
        }
        if (!step(frame)) break;
        next += period;
        std::this_thread::sleep_until(next);
    }
}

void InstallSignals() {
    g_stop = 0;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}

// Signals, types and a world with the given store; null (after logging why) when the store
// cannot be opened. Nobody sits at a headless peer, so link items only log their address.
// `maxFixedSteps`: physics steps one frame may catch up on.
std::unique_ptr<World> BootHeadless(const char* name, const std::string& assets, const std::string& prefsPath,
                                    int maxFixedSteps = 8, bool wallClock = true) {
    InstallSignals();
    RegisterGameTypes();
    std::unique_ptr<World> world;
    try {
        world = MakeWorld(name, assets, prefsPath, maxFixedSteps, wallClock);
    } catch (const std::exception& e) {
        spdlog::error("{}", e.what());
        return nullptr;
    }
    World& w = *world;
    LinkActive::SetOpener(w, [&w](const std::string& address) { w.log().info("Link item opened: {}", address); });
    ReportCharacters(w);
    return world;
}

size_t SessionObjects(World& w) { return w.FindObjectsOfType<NetworkSyncObject>().size(); }

// Leaves the session without going back to the menu scene: the app is closing.
void LeaveForGood(GameNetwork* n) {
    if (!n) return;
    n->offlineScene.clear();
    n->Disconnect();
}

std::string Seconds(double s) { return FormatFixed(s, 1) + " s"; }

// A server stopped by a signal tells its players why, so they do not take it for a lost link
// (and try to come back); the goodbyes get a few frames to leave.
void TellPlayersAndStop(World& w, GameNetwork* n, double tickRate) {
    if (!n || !n->isServerActive()) return;
    int told = 0;
    for (NetworkConnection* c : n->connections())
        if (!c->isLocal()) {
            n->Kick(*c, kShuttingDown);
            ++told;
        }
    if (told == 0) return;
    w.log().info("told {} players: {}", told, kShuttingDown);
    g_stop = 0;
    RunLoop(w, tickRate, static_cast<long long>(std::max(1.0, tickRate / 2)), false, [](long long) { return true; });
}

// Drives one join (by address or by match name) through the menu's own managers, frame by frame,
// and, when the link of a joined session is lost, joins the same session again a few times.
class Joiner {
public:
    enum class State { Running, Joined, Ended, Faulted, Failed };

    Joiner(World& w, JoinOptions o) : w_(w), o_(std::move(o)) {}

    // False (logged) when the scene lacks the managers or the address is not HOST:PORT.
    bool Start() {
        GameNetwork* net = Vantor::gameNetwork.get();
        if (!net || !Vantor::gameManager.get()) {
            w_.log().error("scene '{}' has no session manager or game manager", w_.activeScene());
            return false;
        }
        session_ = Ref<GameNetwork>(net);
        if (o_.linkTimeout > 0) net->linkTimeout = static_cast<float>(o_.linkTimeout);
        if (!o_.connect.empty()) {
            std::string host;
            uint16_t port = 0;
            if (!ParseHostPort(o_.connect, host, port)) {
                w_.log().error("--connect wants HOST:PORT, not '{}'", o_.connect);
                return false;
            }
            target_ = o_.connect;
        } else {
            target_ = "match '" + o_.joinMatch + "' on " + o_.matchmaker;
        }
        firstStartedAt_ = w_.clock().realtimeSinceStartup();
        return Begin();
    }

    State Step() {
        GameNetwork* n = session_.get();
        if (!n) return Fail("the session manager went away", JoinStage::Server);
        const double now = w_.clock().realtimeSinceStartup();
        if (phase_ == Phase::Failed) return State::Failed;
        if (phase_ == Phase::Waiting) {
            if (now >= retryAt_ && !Begin()) return Fail("the join could not start", JoinStage::Server);
            return State::Running;
        }
        if (phase_ == Phase::Listing && n->MatchListResponse) {
            for (const auto& m : *n->MatchListResponse) {
                if (m.name != o_.joinMatch) continue;
                n->GameSelected(m);
                n->JoinGame();
                // The password dialog of a private match gets the password it would have been typed.
                if (Popup* popup = w_.FindObjectOfType<Popup>())
                    if (PopUpPassword* dialog = popup->PopupPasswordObject.get();
                        dialog && dialog->object().activeInHierarchy()) {
                        dialog->SetPassword(o_.password);
                        dialog->Ok();
                    }
                phase_ = Phase::Joining;
                break;
            }
            if (phase_ == Phase::Listing) return Fail("there is no match named '" + o_.joinMatch + "'", JoinStage::Service);
        }
        if (phase_ == Phase::Listing && !n->ConnectProblem.empty())
            return Fail(n->ConnectProblem, JoinStage::Service);
        // The popup carries the reason after its "Connecting failed".
        if (PopUpInfo* info = w_.FindObjectOfType<PopUpInfo>();
            info && info->Content.rfind("Connecting failed", 0) == 0 && info->object().activeInHierarchy()) {
            std::string why = n->ConnectProblem.empty() ? "the match-making service refused the join" : n->ConnectProblem;
            if (closePopups_) info->Close();  // its second button disconnects
            return Fail(why, JoinStage::Service);
        }
        if (n->isClientConnected()) {
            if (phase_ != Phase::Connected) {
                if (attempt_ == 0) {
                    w_.log().info("Joined the session in scene {} after {}", w_.activeScene(), Seconds(now - startedAt_));
                } else {
                    const double back = now - droppedAt_;
                    worstBack_ = std::max(worstBack_, back);
                    ++reconnects_;
                    w_.log().info("Reconnected to {} after {} (attempt {} of {})", target_, Seconds(back), attempt_,
                                  o_.reconnectAttempts);
                }
                attempt_ = 0;
                status_.clear();
                everJoined_ = true;
            }
            phase_ = Phase::Connected;
            return State::Joined;
        }
        if (phase_ == Phase::Connected) return Lost(*n, now);
        if (n->isClientActive()) sawClient_ = true;
        // A client that started and stopped again, or none at all a second after a join by address.
        if (phase_ == Phase::Joining && !n->isClientActive() && (sawClient_ || (!n->MatchSelected && now - startedAt_ > 1.0)))
            return Fail(n->lastError().empty() ? "the connection closed" : n->lastError(), Stage(*n));
        const float rtt = n->clientTransport() ? n->clientTransport()->RoundTripMs(0) : 0.0f;
        const double deadline = net::DeadlineFor(static_cast<float>(o_.joinTimeout), 60.0f, rtt);
        if (now - startedAt_ > deadline) return Fail("timed out after " + Seconds(deadline), Stage(*n));
        if (now >= progressAt_) {
            w_.log().info("still joining {} ({})", target_, Seconds(now - startedAt_));
            progressAt_ += 2.0;
        }
        return State::Running;
    }

    // The run stopped before the join was done.
    void Abandoned() {
        if (phase_ == Phase::Joining || phase_ == Phase::Listing || phase_ == Phase::Waiting) {
            w_.log().error("stopped before joining {} ({} spent)", target_,
                           Seconds(w_.clock().realtimeSinceStartup() - startedAt_));
            if (end_ == JoinEnd::Played) Finish(everJoined_ ? JoinEnd::ConnectionLost : JoinEnd::TimedOut, "stopped before joining");
        }
    }

    bool joined() const { return everJoined_; }
    bool connected() const { return phase_ == Phase::Connected; }
    void SetClosePopups(bool on) { closePopups_ = on; }
    // How the run went: what ended it (Played when nothing failed) and in words.
    JoinEnd end() const { return end_; }
    const std::string& summary() const { return summary_; }
    // "Connection lost — reconnecting (2/5)" while it tries again, else "".
    const std::string& status() const { return status_; }
    int drops() const { return drops_; }
    int reconnects() const { return reconnects_; }
    double worstReconnectSeconds() const { return worstBack_; }
    // Stops trying again (the player pressed Cancel).
    void Cancel() {
        if (phase_ != Phase::Waiting && !(attempt_ > 0 && phase_ != Phase::Connected)) return;
        if (GameNetwork* n = session_.get()) n->Disconnect();
        status_.clear();
        Finish(JoinEnd::ConnectionLost, "reconnecting cancelled");
        phase_ = Phase::Failed;
    }

private:
    enum class Phase { Idle, Listing, Joining, Connected, Waiting, Done, Failed };

    // One attempt: the first join, or joining again after a drop.
    bool Begin() {
        GameNetwork* net = session_.get();
        GameManager* gm = Vantor::gameManager.get();
        if (!net || !gm) return false;
        startedAt_ = w_.clock().realtimeSinceStartup();
        progressAt_ = startedAt_ + 2.0;
        sawClient_ = false;
        net->ConnectProblem.clear();
        if (!o_.connect.empty()) {
            std::string host;
            uint16_t port = 0;
            ParseHostPort(o_.connect, host, port);
            net->networkAddress = host;
            net->networkPort = port;
            net->MatchSelected.reset();
            gm->StartGame("", VantorGameType::Connect);
            phase_ = Phase::Joining;
        } else {
            net->MatchSelected.reset();
            net->MatchListResponse.reset();
            net->HostNameFillter = o_.joinMatch;
            gm->Refresh();
            phase_ = Phase::Listing;
        }
        return true;
    }

    JoinStage Stage(GameNetwork& n) const {
        if (o_.connect.empty() && !n.hasMatchInfo() && !sawClient_) return JoinStage::Service;
        if (o_.connect.empty() && !n.isClientConnected()) return JoinStage::Relay;
        return JoinStage::Server;
    }

    // The joined session is gone: said why (kicked, shutting down), ended, or its link was lost.
    State Lost(GameNetwork& n, double now) {
        phase_ = Phase::Done;
        if (!n.lastError().empty()) {
            w_.log().error("the session ended: {}", n.lastError());
            const JoinEnd e = ClassifyJoinEnd(n.lastError(), JoinStage::Server);
            Finish(e == JoinEnd::Other ? JoinEnd::Fault : e, n.lastError());
            return State::Faulted;
        }
        const std::string drop = n.lastDrop();
        if (drop.empty() || drop == "the server closed the connection") {
            w_.log().info("the session ended{}", drop.empty() ? "" : ": " + drop);
            return State::Ended;
        }
        ++drops_;
        droppedAt_ = now;
        w_.log().warn("the session's link was lost: {}", drop);
        if (o_.reconnectAttempts <= 0) {
            Finish(JoinEnd::ConnectionLost, drop);
            w_.log().error("connection lost: {}", drop);
            return State::Faulted;
        }
        Retry(now);
        return State::Running;
    }

    void Retry(double now) {
        ++attempt_;
        status_ = "Connection lost \xe2\x80\x94 reconnecting (" + std::to_string(attempt_) + "/" +
                  std::to_string(o_.reconnectAttempts) + ")";
        w_.log().warn("{}", status_);
        retryAt_ = now + net::ReconnectDelay(attempt_);
        phase_ = Phase::Waiting;
    }

    void Finish(JoinEnd e, const std::string& why) {
        end_ = e;
        summary_ = JoinEndText(e);
        // "timed out: timed out after 3.0 s" says it twice.
        if (why.rfind(summary_, 0) == 0) summary_ = why;
        else if (!why.empty()) summary_ += ": " + why;
    }

    State Fail(const std::string& why, JoinStage stage) {
        const double now = w_.clock().realtimeSinceStartup();
        JoinEnd e = ClassifyJoinEnd(why, stage);
        std::string text = why;
        // A first join whose link never came up got no answer: that is a time-out, not a drop.
        if (e == JoinEnd::ConnectionLost && !everJoined_) {
            e = JoinEnd::TimedOut;
            text = "timed out after " + Seconds(now - startedAt_) + " (" + why + ")";
        }
        if (attempt_ > 0) {
            w_.log().warn("reconnect attempt {} of {} to {} failed: {}", attempt_, o_.reconnectAttempts, target_, why);
            // A match gone from the list may be back once its host has registered it again.
            const bool gone = why.rfind("there is no match named", 0) == 0;
            if ((WorthRetrying(e) || gone) && attempt_ < o_.reconnectAttempts) {
                if (GameNetwork* n = session_.get()) n->Disconnect();
                Retry(now);
                return State::Running;
            }
            if (WorthRetrying(e)) e = JoinEnd::ConnectionLost;
            status_.clear();
        }
        Finish(e, text);
        w_.log().error("could not join {} after {}: {}", target_, Seconds(now - firstStartedAt_), summary_);
        phase_ = Phase::Failed;
        return State::Failed;
    }

    World& w_;
    JoinOptions o_;
    Ref<GameNetwork> session_;
    Phase phase_ = Phase::Idle;
    std::string target_;
    double firstStartedAt_ = 0, startedAt_ = 0, progressAt_ = 0, retryAt_ = 0, droppedAt_ = 0, worstBack_ = 0;
    int attempt_ = 0, drops_ = 0, reconnects_ = 0;
    bool closePopups_ = true;
    bool sawClient_ = false, everJoined_ = false;
    JoinEnd end_ = JoinEnd::Played;
    std::string summary_, status_;
};

// Windowed client: starts the join once the menu's managers are there, then follows it. A join
// that failed, or a game lost for good, offers "Rejoin last session" on the popup.
class MenuJoinSystem : public WorldSystem {
public:
    MenuJoinSystem(World& w, JoinOptions o) : w_(w), o_(std::move(o)) { Fresh(); }
    void Frame() override {
        if (rejoin_) {
            rejoin_ = false;
            Fresh();
        }
        // Offered once the menu is back (a failed join brings it back fresh, popup and all).
        if (offerAt_ > 0 && w_.clock().realtimeSinceStartup() >= offerAt_)
            if (Popup* popup = w_.FindObjectOfType<Popup>()) {
                offerAt_ = 0;
                popup->Asking(joiner_->summary() + "\n" + kRejoin + "?", [this] { rejoin_ = true; }, nullptr);
            }
        if (done_) return;
        if (!started_) {
            if (!Vantor::gameNetwork.get() || !Vantor::gameManager.get()) return;
            started_ = true;
            if (!joiner_->Start()) done_ = true;
            return;
        }
        Joiner::State s = joiner_->Step();
        ShowStatus();
        if (s != Joiner::State::Running && s != Joiner::State::Joined) {
            done_ = true;
            if (joiner_->end() != JoinEnd::Played) offerAt_ = w_.clock().realtimeSinceStartup() + 1.0;
        }
    }

    static constexpr const char* kRejoin = "Rejoin last session";

private:
    void Fresh() {
        joiner_ = std::make_unique<Joiner>(w_, o_);
        joiner_->SetClosePopups(false);
        started_ = done_ = false;
        shown_.clear();
    }

    // "Connection lost — reconnecting (2/5)" on the popup while it tries again; its second
    // button (Close) stops trying. Shown again when a scene load takes the popup away.
    void ShowStatus() {
        Popup* popup = w_.FindObjectOfType<Popup>();
        PopUpInfo* info = popup ? popup->PopupObject.get() : nullptr;
        const std::string& status = joiner_->status();
        if (!info) return;
        const bool showing = info->object().activeInHierarchy() && info->Content == shown_ && !shown_.empty();
        if (!status.empty() && (!showing || shown_ != status)) {
            shown_ = status;
            popup->Asking(status, nullptr, [this] { joiner_->Cancel(); });
        } else if (status.empty() && showing) {
            info->object().SetActive(false);
            shown_.clear();
        }
    }

    World& w_;
    JoinOptions o_;
    std::unique_ptr<Joiner> joiner_;
    std::string shown_;
    double offerAt_ = 0;
    bool started_ = false, done_ = false, rejoin_ = false;
};

// Finds (or creates) the chosen character once the menu's managers are there, then hands it to
// every character manager that a scene brings (the level's decides the preset of the spawn).
class CharacterChoiceSystem : public WorldSystem {
public:
    CharacterChoiceSystem(World& w, CharacterChoice c) : w_(w), choice_(std::move(c)) {}
    void Frame() override {
        if (!chosen_) {
            GameManager* gm = Vantor::gameManager.get();
            if (!gm) return;
            chosen_ = true;
            if (!Choose(*gm)) return;
        }
        if (!ok_) return;
        CharacterManager* cm = Vantor::characterManager.get();
        if (cm && cm != applied_) {
            cm->SetupCharacter(character_);
            applied_ = cm;
        }
    }
    void SceneLoaded(const std::string&) override { applied_ = nullptr; }

private:
    bool Choose(GameManager& gm) {
        SaveStore store(w_.preferences());
        for (const CharacterSaveData& c : store.LoadAllCharacters())
            if (c.PlayerName == choice_.name) {
                character_ = c;
                break;
            }
        if (character_.CharacterKey.empty()) {
            std::string problem;
            CreateResult made = store.CreateCharacter(CharacterSaveData{choice_.name, "", choice_.preset}, &problem);
            if (!made.IsSuccess) {
                w_.log().error("cannot create the character '{}'{}", choice_.name, problem.empty() ? "" : ": " + problem);
                return false;
            }
            character_ = CharacterSaveData{choice_.name, made.CharacterKey, choice_.preset};
            w_.log().info("created the character '{}' from preset {}", choice_.name, choice_.preset);
        }
        gm.UserName = character_.PlayerName;
        gm.CharacterKey = character_.CharacterKey;
        ok_ = true;
        return true;
    }

    World& w_;
    CharacterChoice choice_;
    CharacterSaveData character_;
    CharacterManager* applied_ = nullptr;
    bool chosen_ = false, ok_ = false;
};

// Nobody plays at a dedicated server: its own connection asks for no character. Checked before
// every frame's updates, so a connector made in one frame is switched off before it can ask.
class NoOwnCharacterSystem : public WorldSystem {
public:
    explicit NoOwnCharacterSystem(World& w) : w_(w) {}
    void BeginFrame() override {
        for (PlayerConnector* c : w_.FindObjectsOfType<PlayerConnector>()) {
            if (!c->isLocalPlayer()) continue;
            if (c->AutoSpawn) {
                c->AutoSpawn = false;
                w_.log().info("the dedicated server plays no character of its own");
            }
            // Nor is it one of the players on the list.
            const std::string& id = c->ConnectID.get();
            if (PlayersManager* players = FindPlayersManager(); players && !id.empty() && !players->GetPlayerData(id).ID.empty())
                players->RemovePlayer(id);
        }
    }

private:
    World& w_;
};

// Plays the script into the world; false (logged) when it cannot be read or has a bad line.
bool PlayInputScript(World& w, const std::string& path) {
    if (path.empty()) return true;
    InputScript script;
    std::string error;
    if (!InputScript::Load(path, script, error)) {
        w.log().error("{}", error);
        return false;
    }
    if (!w.GetSystem<InputSystem>()) w.AddSystem<InputSystem>(w);
    // The keys a script presses mean what they mean in a window.
    if (!Input::UseShippedBindings(w)) return false;
    w.Statics<InputState>().SetSource(std::make_shared<InputScriptPlayer>(w, std::move(script), nullptr));
    DefineScriptConditions(w);
    return true;
}

}  // namespace

void DefineScriptConditions(World& world) {
    InputScriptPlayer::DefineCondition(world, "spawned", [&world] {
        for (CharacterSystem* c : world.FindObjectsOfType<CharacterSystem>())
            if (c->IsMine && c->IsAlive) return true;
        return false;
    });
}

bool UseMatchmaker(World& world, const std::string& hostPort) {
    if (hostPort.empty()) return true;
    std::string host;
    uint16_t port = 0;
    if (!ParseHostPort(hostPort, host, port)) {
        world.log().error("--matchmaker wants HOST:PORT, not '{}'", hostPort);
        return false;
    }
    matchmaking::UseMatchmakingService(host, port);
    return true;
}

void RequestStop() { g_stop = 1; }

void SaveLevel(World& w) {
    World::Scope scope(w);
    for (SceneSave* save : w.FindObjectsOfType<SceneSave>()) save->SaveObjectPlacing();
}

bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    int p = 0;
    if (!ParseInt(std::string_view(text).substr(colon + 1), p) || p < 1 || p > 65535) return false;
    host = text.substr(0, colon);
    port = static_cast<uint16_t>(p);
    return true;
}

bool ResolvePassword(std::string& password, const std::string& passwordFile, std::string& error) {
    if (!passwordFile.empty()) {
        if (!password.empty()) {
            error = "give --password or --password-file, not both";
            return false;
        }
        std::ifstream in(passwordFile);
        if (!in) {
            error = "cannot read the password file " + passwordFile;
            return false;
        }
        std::getline(in, password);
        if (!password.empty() && password.back() == '\r') password.pop_back();
        return true;
    }
    if (password.empty())
        if (const char* env = std::getenv(kPasswordVariable)) password = env;
    return true;
}

std::string DefaultServerPreferencesPath() {
    return (std::filesystem::path(DefaultPreferencesPath()).parent_path() / "server.db").string();
}

std::string CheckJoinOptions(const JoinOptions& o, bool needOne) {
    if (!o.connect.empty() && !o.joinMatch.empty()) return "give either --connect HOST:PORT or --join-match NAME, not both";
    if (needOne && o.connect.empty() && o.joinMatch.empty()) return "give either --connect HOST:PORT or --join-match NAME";
    std::string host;
    uint16_t port = 0;
    if (!o.connect.empty() && !ParseHostPort(o.connect, host, port))
        return "--connect wants HOST:PORT, not '" + o.connect + "'";
    if (!o.matchmaker.empty() && !ParseHostPort(o.matchmaker, host, port))
        return "--matchmaker wants HOST:PORT, not '" + o.matchmaker + "'";
    if (!o.joinMatch.empty() && o.matchmaker.empty()) return "--join-match needs --matchmaker HOST:PORT";
    return {};
}

void PlayAs(World& world, const CharacterChoice& choice) {
    if (choice.name.empty()) return;
    world.AddSystem<CharacterChoiceSystem>(world, choice);
}

void ReportCharacters(World& world) {
    if (!world.GetSystem<CharacterReportSystem>()) world.AddSystem<CharacterReportSystem>(world);
}

void JoinFromMenu(World& world, const JoinOptions& options) {
    if (options.connect.empty() && options.joinMatch.empty()) return;
    world.AddSystem<MenuJoinSystem>(world, options);
}

int RunServer(const ServerOptions& o) {
    // An overloaded server slows its game time down rather than spiralling into frames that each
    // catch up on more physics steps than the one before.
    auto world = BootHeadless("server", o.assets, o.prefsPath.empty() ? DefaultServerPreferencesPath() : o.prefsPath, 3);
    if (!world) return 1;
    World& w = *world;
    World::Scope scope(w);
    if (!UseMatchmaker(w, o.matchmaker)) return 2;

    VantorGameType kind;
    if (o.mode == "lan") kind = VantorGameType::HostLan;
    else if (o.mode == "solo") kind = VantorGameType::Single;
    else if (o.mode == "online") kind = VantorGameType::HostOnline;
    else {
        w.log().error("--mode must be lan, solo or online, not '{}'", o.mode);
        return 2;
    }
    if (kind == VantorGameType::HostOnline && o.matchmaker.empty()) {
        w.log().error("--mode online needs --matchmaker HOST:PORT");
        return 2;
    }
    // Said once, before anything starts (the host's start would say it three ways).
    if (!w.templates().SceneExists(o.level)) {
        w.log().error("--level {}: there is no such scene (a scene name such as greyfield or ashbay)", o.level);
        return 2;
    }
    try {
        w.LoadScene(o.menuScene);
    } catch (const std::exception& e) {
        w.log().error("{}", e.what());
        return 1;
    }
    GameNetwork* net = Vantor::gameNetwork.get();
    GameManager* gm = Vantor::gameManager.get();
    if (!net || !gm) {
        w.log().error("scene '{}' has no session manager or game manager: --scene is the menu the server boots from "
                      "(mainmenu); to host a level give --level {}",
                      o.menuScene, o.menuScene);
        return 1;
    }
    net->networkAddress = o.address;
    net->serverBindToAddress = true;  // --address is where it listens ("0.0.0.0": every interface)
    net->networkPort = o.port;
    net->maxConnections = o.maxConnections;
    net->maxConnectionsPerAddress = o.maxConnectionsPerAddress;
    Authority(w).maxPlacedPerPlayer = o.maxPlacedPerPlayer;
    net->HostPassword = o.password;
    if (!o.matchName.empty()) net->matchName = o.matchName;
    if (gm->UserName.empty()) gm->UserName = "server";
    w.AddSystem<NoOwnCharacterSystem>(w);
    ServerOperator ops(w, *net, OperatorOptions{o.stdinConsole, o.adminSocket, o.metricsPort, o.metricsAddress});
    if (std::string error; !ops.Start(error)) {
        w.log().error("{}", error);
        return 1;
    }
    gm->StartGame(o.level, kind);
    if (kind != VantorGameType::HostOnline && !net->isServerActive()) {
        w.log().error("the server did not start on {}:{}: {}", o.address, o.port, net->lastError());
        return 1;
    }
    if (kind == VantorGameType::HostOnline)
        w.log().info("hosting {} (online) as match '{}' through the match-making service at {}, at most {} connections",
                     o.level, net->matchName, o.matchmaker, net->maxConnections);
    else
        w.log().info("hosting {} ({}) on port {}, at most {} connections", o.level, o.mode, net->listenPort(),
                     net->maxConnections);

    Ref<GameNetwork> session(net);
    bool wasActive = net->isServerActive();
    double startedAt = w.clock().realtimeSinceStartup();
    constexpr int kRegisterAttempts = 6;
    constexpr double kRegisterSeconds = 60.0;
    int registerAttempt = 0;
    double retryAt = 0;
    int exitCode = 0;
    RunLoop(w, o.tickRate, o.frames, false, [&](long long) {
        GameNetwork* n = session.get();
        if (!n) return false;
        ops.Frame(g_lastTickMs);
        if (ops.stopped()) return false;
        const double now = w.clock().realtimeSinceStartup();
        if (n->isServerActive()) {
            wasActive = true;
            registerAttempt = 0;
            return true;
        }
        if (kind != VantorGameType::HostOnline) {
            if (!wasActive) return true;
            w.log().error("the session ended{}", n->lastError().empty() ? "" : ": " + n->lastError());
            exitCode = 1;
            return false;
        }
        // Online: a match the service refused, did not open in time, or lost (its relay link
        // closed) is registered again after a wait, a few times, before the server gives up.
        if (retryAt > 0) {
            if (now < retryAt) return true;
            retryAt = 0;
            startedAt = now;
            gm->StartGame(o.level, kind);
            return true;
        }
        std::string why;
        if (wasActive) why = "the match was lost" + (n->lastError().empty() ? std::string() : ": " + n->lastError());
        else if (!n->ConnectProblem.empty()) why = n->ConnectProblem;
        else if (now - startedAt > kRegisterSeconds) why = "no match within " + Seconds(kRegisterSeconds);
        if (why.empty()) return true;
        wasActive = false;
        if (++registerAttempt > kRegisterAttempts) {
            w.log().error("the match-making service at {} did not open a match ({} attempts): {}", o.matchmaker,
                          kRegisterAttempts, why);
            exitCode = 1;
            return false;
        }
        w.log().warn("{}; registering the match again ({}/{})", why, registerAttempt, kRegisterAttempts);
        // A request still waiting goes with its link: the service closes a match whose host left
        // before reaching the relay, so no orphan stays behind.
        n->GetStartMatchMaker(false);
        n->ConnectProblem.clear();
        retryAt = now + net::ReconnectDelay(registerAttempt, 1.0, 30.0);
        return true;
    });
    if (g_stop) TellPlayersAndStop(w, session.get(), o.tickRate);
    w.log().info("Session objects: {}", SessionObjects(w));
    SaveLevel(w);  // the placed objects as they stand, before the session takes them away
    LeaveForGood(session.get());
    w.Quit();
    w.preferences().Flush();
    w.log().info("server stopped");
    return exitCode;
}

int RunHeadlessClient(const HeadlessClientOptions& o) {
    const bool fixed = !o.inputScript.empty() && o.fixedStep > 0;
    auto world = BootHeadless("client", o.assets, o.prefsPath.empty() ? DefaultPreferencesPath() : o.prefsPath, 8, !fixed);
    if (!world) return 1;
    World& w = *world;
    World::Scope scope(w);
    if (std::string why = CheckJoinOptions(o, true); !why.empty()) {
        w.log().error("{}", why);
        return 2;
    }
    if (!UseMatchmaker(w, o.matchmaker)) return 2;
    if (!PlayInputScript(w, o.inputScript)) return 2;
    try {
        w.LoadScene(o.menuScene);
    } catch (const std::exception& e) {
        w.log().error("{}", e.what());
        return 1;
    }
    PlayAs(w, o.character);
    // Chosen before the join starts: the connection announces the player's name at once.
    if (auto* choice = w.GetSystem<CharacterChoiceSystem>()) choice->Frame();
    Joiner joiner(w, o);
    if (!joiner.Start()) return 2;
    Ref<GameNetwork> session(Vantor::gameNetwork.get());
    // Nobody goes back to a menu here: the run ends with the session.
    if (GameNetwork* n = session.get()) n->offlineScene.clear();

    std::string lastScene = w.activeScene();
    int exitCode = 0;
    RunLoop(w, fixed ? 1.0 / o.fixedStep : o.tickRate, o.frames, fixed, [&](long long) {
        if (w.activeScene() != lastScene) {
            lastScene = w.activeScene();
            w.log().info("Scene loaded: {}", lastScene);
        }
        switch (joiner.Step()) {
        case Joiner::State::Running:
        case Joiner::State::Joined: return true;
        case Joiner::State::Ended: return false;
        case Joiner::State::Faulted:
        case Joiner::State::Failed:
            exitCode = joiner.end() == JoinEnd::Played ? ExitCodeOf(JoinEnd::Other) : ExitCodeOf(joiner.end());
            return false;
        }
        return false;
    });
    if (exitCode == 0 && !joiner.connected()) {
        joiner.Abandoned();
        if (joiner.end() != JoinEnd::Played) exitCode = ExitCodeOf(joiner.end());
    }
    w.log().info("Session objects: {}", SessionObjects(w));
    SaveLevel(w);  // the placed objects as they stand, before the session takes them away
    LeaveForGood(session.get());
    w.Quit();
    w.preferences().Flush();
    // The last line says how the run ended (the exit codes are listed in the README).
    if (exitCode == 0)
        w.log().info("client stopped");
    else
        w.log().error("client stopped: {} (exit {})", joiner.summary().empty() ? "could not join" : joiner.summary(), exitCode);
    return exitCode;
}

namespace {

// One bot: its world, its join and the input its script plays.
struct Bot {
    std::unique_ptr<World> world;
    std::unique_ptr<Joiner> joiner;
    std::shared_ptr<ScriptedInputSource> input;
    Random script{1};
    double nextChange = 0;
    double fireUntil = 0;
    float turn = 0;  // mouse pixels per frame
    bool joined = false, over = false, failed = false;
};

// The seeded script: every second or two a new walk (forward, back, sideways or still), a
// turn rate, sometimes a jump and a short burst of fire.
void DriveBot(Bot& b) {
    World& w = *b.world;
    const double now = w.clock().realtimeSinceStartup();
    ScriptedInputSource& in = *b.input;
    if (now >= b.nextChange) {
        b.nextChange = now + b.script.Range(0.7f, 2.0f);
        const float walks[] = {1.0f, 1.0f, 1.0f, 0.0f, -1.0f};
        in.SetAxis("Vertical", walks[b.script.Range(0, 5)]);
        in.SetAxis("Horizontal", b.script.Range(0, 4) == 0 ? (b.script.Range(0, 2) ? 1.0f : -1.0f) : 0.0f);
        b.turn = b.script.Range(-6.0f, 6.0f);
        in.SetButton("Jump", b.script.Range(0, 4) == 0);
        if (b.script.Range(0, 3) == 0) b.fireUntil = now + 0.3;
    } else {
        in.SetButton("Jump", false);
    }
    in.SetButton("Fire1", now < b.fireUntil);
    in.MoveMouse(b.turn, 0.0f);
}

bool StartBot(Bot& b, int index, const BotOptions& o) {
    WorldOptions wo;
    wo.name = "bot" + std::to_string(index + 1);
    wo.assetsDir = o.assets;
    wo.wallClock = true;
    wo.seed = o.seed * 7919 + static_cast<uint64_t>(index);
    b.world = std::make_unique<World>(std::move(wo));  // in-memory store: bots keep nothing
    b.script = Random(o.seed * 104729 + static_cast<uint64_t>(index));
    World& w = *b.world;
    World::Scope scope(w);
    LinkActive::SetOpener(w, [](const std::string&) {});
    if (!w.GetSystem<InputSystem>()) w.AddSystem<InputSystem>(w);
    if (!Input::UseShippedBindings(w)) return false;
    b.input = std::make_shared<ScriptedInputSource>();
    w.Statics<InputState>().SetSource(b.input);
    try {
        w.LoadScene(o.menuScene);
    } catch (const std::exception& e) {
        w.log().error("{}", e.what());
        return false;
    }
    PlayAs(w, CharacterChoice{"Bot" + std::to_string(index + 1), o.preset});
    if (auto* choice = w.GetSystem<CharacterChoiceSystem>()) choice->Frame();
    b.joiner = std::make_unique<Joiner>(w, o);
    if (!b.joiner->Start()) return false;
    if (GameNetwork* n = Vantor::gameNetwork.get()) n->offlineScene.clear();
    return true;
}

// One frame of one bot; false once it is over.
void TickBot(Bot& b, float dt) {
    if (b.over) return;
    World& w = *b.world;
    World::Scope scope(w);
    w.Tick(dt);
    switch (b.joiner->Step()) {
    case Joiner::State::Joined: b.joined = true; break;
    case Joiner::State::Running: return;
    case Joiner::State::Ended:
    case Joiner::State::Faulted:
    case Joiner::State::Failed:
        b.failed = !b.joined;
        b.over = true;
        return;
    }
    DriveBot(b);
}

}  // namespace

std::string FramePace::Report(double seconds) const {
    const double fps = seconds > 0 ? double(frames) / seconds : 0.0;
    return FormatFixed(fps, 1) + " frames per second at a tick rate of " + FormatFloat(tickRate) + ", " +
           std::to_string(late) + " of " + std::to_string(frames) + " late";
}

int RunBots(const BotOptions& o) {
    InstallSignals();
    RegisterGameTypes();
    if (o.count < 1 || o.count > 1000) {
        spdlog::error("--count must be 1 to 1000");
        return 2;
    }
    if (std::string why = CheckJoinOptions(o, true); !why.empty()) {
        spdlog::error("{}", why);
        return 2;
    }
    // Before the first bot starts its join: it asks the service at once.
    if (!o.matchmaker.empty()) {
        std::string host;
        uint16_t port = 0;
        if (!ParseHostPort(o.matchmaker, host, port)) {
            spdlog::error("--matchmaker wants HOST:PORT, not '{}'", o.matchmaker);
            return 2;
        }
        matchmaking::UseMatchmakingService(host, port);
    }
    std::vector<Bot> bots(static_cast<size_t>(o.count));
    for (int i = 0; i < o.count; ++i)
        if (!StartBot(bots[static_cast<size_t>(i)], i, o)) return 2;
    std::printf("%d bots joining %s\n", o.count, o.connect.empty() ? ("match '" + o.joinMatch + "'").c_str() : o.connect.c_str());
    std::fflush(stdout);

    // One thread: the worlds share process-wide GUI state.
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / o.tickRate));
    const auto begun = clock::now();
    auto next = begun, last = begun;
    double firstJoin = -1;  // seconds since begun
    FramePace whole{o.tickRate}, recent{o.tickRate};
    auto recentSince = begun;
    while (!g_stop) {
        const auto now = clock::now();
        const double since = std::chrono::duration<double>(now - begun).count();
        if (o.duration > 0 && firstJoin >= 0 && since - firstJoin >= o.duration) break;
        if (firstJoin < 0 && since > 60.0) break;  // nobody joined within a minute
        const float dt = std::max(1e-3f, std::chrono::duration<float>(now - last).count());
        last = now;
        int live = 0;
        for (Bot& b : bots) {
            TickBot(b, dt);
            if (b.joined && firstJoin < 0) firstJoin = std::chrono::duration<double>(clock::now() - begun).count();
            if (!b.over) ++live;
        }
        if (live == 0) break;
        next += period;
        const auto done = clock::now();
        const bool late = next < done;
        whole.Count(late);
        recent.Count(late);
        if (done - recentSince >= std::chrono::seconds(10)) {
            spdlog::info("bots: {} (last 10 s)", recent.Report(std::chrono::duration<double>(done - recentSince).count()));
            recent = FramePace{o.tickRate};
            recentSince = done;
        }
        if (late) next = done;  // behind: no catching up in a burst
        std::this_thread::sleep_until(next);
    }
    spdlog::info("bots: {} (whole run)", whole.Report(std::chrono::duration<double>(clock::now() - begun).count()));

    // Stayed: joined and never lost its link; came back: lost it and is in the session again at
    // the end; dropped and gone: lost it and did not get back in.
    int joined = 0, failed = 0, stayed = 0, dropped = 0, back = 0, gone = 0, drops = 0, reconnects = 0;
    double worstBack = 0;
    for (Bot& b : bots) {
        const Joiner& j = *b.joiner;
        joined += j.joined() ? 1 : 0;
        failed += j.joined() ? 0 : 1;
        drops += j.drops();
        reconnects += j.reconnects();
        worstBack = std::max(worstBack, j.worstReconnectSeconds());
        if (j.joined() && j.drops() == 0) ++stayed;
        if (j.drops() > 0) {
            ++dropped;
            (j.connected() ? back : gone) += 1;
        }
        World::Scope scope(*b.world);
        LeaveForGood(Vantor::gameNetwork.get());
        b.world->Quit();
    }
    std::printf("bots: %d joined, %d did not\n", joined, failed);
    std::printf("bots: %d stayed, %d dropped, %d came back, %d dropped and gone (%d drops, %d reconnects, longest "
                "time back %s s)\n",
                stayed, dropped, back, gone, drops, reconnects, FormatFixed(worstBack, 1).c_str());
    std::fflush(stdout);
    if (failed > 0) return 3;
    return gone == 0 ? 0 : 5;
}

}  // namespace vantor::game
