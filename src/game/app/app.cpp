#include "game/app/app.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include "engine/log.h"
#include "engine/preferences.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/core/game_manager.h"
#include "game/core/popup.h"
#include "game/core/vantor.h"
#include "game/items/link_active.h"
#include "game/register.h"
#include "game/session/game_network.h"
#include "game/session/network_sync_object.h"
#include "matchmaking/matchmaking_setup.h"

namespace vantor::game {

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

std::unique_ptr<World> MakeWorld(const std::string& name, const std::string& assets, const std::string& prefsPath) {
    WorldOptions opts;
    opts.name = name;
    opts.assetsDir = assets;
    opts.wallClock = true;
    opts.preferences = std::make_unique<SqlitePreferences>(prefsPath.empty() ? DefaultPreferencesPath() : prefsPath);
    return std::make_unique<World>(std::move(opts));
}

// Ticks at a fixed rate until `frames` have passed, a stop is asked for or `step` says stop.
void RunLoop(World& world, double tickRate, long long frames, const std::function<bool(long long)>& step) {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / tickRate));
    auto next = clock::now();
    auto last = clock::now();
    // Once a second: how long the frames took, for operators watching the log.
    auto reportAt = clock::now() + std::chrono::seconds(1);
    double worstMs = 0, sumMs = 0;
    int counted = 0;
    for (long long frame = 0; !g_stop && !world.quitting() && (frames == 0 || frame < frames); ++frame) {
        auto now = clock::now();
        float dt = frame == 0 ? float(1.0 / tickRate) : std::chrono::duration<float>(now - last).count();
        last = now;
        {
            World::Scope scope(world);
            world.Tick(dt);
        }
        double ms = std::chrono::duration<double, std::milli>(clock::now() - now).count();
        worstMs = std::max(worstMs, ms);
        sumMs += ms;
        ++counted;
        if (clock::now() >= reportAt) {
            world.log().info("frame {}: {} frames, frame time avg {} ms, max {} ms, {} objects", frame, counted,
                             FormatFixed(sumMs / counted, 3), FormatFixed(worstMs, 3), world.objectCount());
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

// Signals, types and a world with the device's store; null (after logging why) when the store
// cannot be opened. Nobody sits at a headless peer, so link items only log their address.
std::unique_ptr<World> BootHeadless(const char* name, const std::string& assets, const std::string& prefsPath) {
    InstallSignals();
    RegisterGameTypes();
    std::unique_ptr<World> world;
    try {
        world = MakeWorld(name, assets, prefsPath);
    } catch (const std::exception& e) {
        spdlog::error("{}", e.what());
        return nullptr;
    }
    World& w = *world;
    LinkActive::SetOpener(w, [&w](const std::string& address) { w.log().info("Link item opened: {}", address); });
    return world;
}

size_t SessionObjects(World& w) { return w.FindObjectsOfType<NetworkSyncObject>().size(); }

}  // namespace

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

bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    int p = 0;
    if (!ParseInt(std::string_view(text).substr(colon + 1), p) || p < 1 || p > 65535) return false;
    host = text.substr(0, colon);
    port = static_cast<uint16_t>(p);
    return true;
}

int RunServer(const ServerOptions& o) {
    auto world = BootHeadless("server", o.assets, o.prefsPath);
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
    try {
        w.LoadScene(o.menuScene);
    } catch (const std::exception& e) {
        w.log().error("{}", e.what());
        return 1;
    }
    GameNetwork* net = Vantor::gameNetwork.get();
    GameManager* gm = Vantor::gameManager.get();
    if (!net || !gm) {
        w.log().error("scene '{}' has no session manager or game manager", o.menuScene);
        return 1;
    }
    net->networkAddress = o.address;
    net->serverBindToAddress = true;  // --address is where it listens ("0.0.0.0": every interface)
    net->networkPort = o.port;
    net->maxConnections = o.maxConnections;
    net->HostPassword = o.password;
    if (!o.matchName.empty()) net->matchName = o.matchName;
    if (gm->UserName.empty()) gm->UserName = "server";
    gm->StartGame(o.level, kind);
    if (kind != VantorGameType::HostOnline && !net->isServerActive()) {
        w.log().error("the server did not start: {}", net->lastError());
        return 1;
    }
    w.log().info("hosting {} ({}) on port {}, at most {} connections", o.level, o.mode,
                 net->isServerActive() ? net->listenPort() : o.port, net->maxConnections);

    Ref<GameNetwork> session(net);
    bool wasActive = net->isServerActive();
    double startedAt = w.clock().realtimeSinceStartup();
    int exitCode = 0;
    RunLoop(w, o.tickRate, o.frames, [&](long long) {
        GameNetwork* n = session.get();
        if (!n) return false;
        if (n->isServerActive()) wasActive = true;
        else if (wasActive) {
            w.log().error("the session ended");
            exitCode = 1;
            return false;
        } else if (w.clock().realtimeSinceStartup() - startedAt > 30.0) {
            w.log().error("the match-making service did not open a match in time");
            exitCode = 1;
            return false;
        }
        return true;
    });
    w.log().info("Session objects: {}", SessionObjects(w));
    if (GameNetwork* n = session.get()) n->Disconnect();
    w.Quit();
    w.preferences().Flush();
    w.log().info("server stopped");
    return exitCode;
}

int RunHeadlessClient(const HeadlessClientOptions& o) {
    auto world = BootHeadless("client", o.assets, o.prefsPath);
    if (!world) return 1;
    World& w = *world;
    World::Scope scope(w);
    if (!UseMatchmaker(w, o.matchmaker)) return 2;
    if (o.connect.empty() == o.joinMatch.empty()) {
        w.log().error("give either --connect HOST:PORT or --join-match NAME");
        return 2;
    }
    if (!o.joinMatch.empty() && o.matchmaker.empty()) {
        w.log().error("--join-match needs --matchmaker HOST:PORT");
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
        w.log().error("scene '{}' has no session manager or game manager", o.menuScene);
        return 1;
    }
    Ref<GameNetwork> session(net);
    Ref<GameManager> manager(gm);
    if (!o.connect.empty()) {
        std::string host;
        uint16_t port = 0;
        if (!ParseHostPort(o.connect, host, port)) {
            w.log().error("--connect wants HOST:PORT, not '{}'", o.connect);
            return 2;
        }
        net->networkAddress = host;
        net->networkPort = port;
        net->MatchSelected.reset();
        gm->StartGame("", VantorGameType::Connect);
    } else {
        net->HostNameFillter = o.joinMatch;
        gm->Refresh();
    }

    enum class Phase { Listing, Joining, Connected } phase = o.connect.empty() ? Phase::Listing : Phase::Joining;
    std::string lastScene = w.activeScene();
    bool wasConnected = false;
    int exitCode = 0;
    double startedAt = w.clock().realtimeSinceStartup();
    RunLoop(w, o.tickRate, o.frames, [&](long long) {
        GameNetwork* n = session.get();
        if (!n) return false;
        if (w.activeScene() != lastScene) {
            lastScene = w.activeScene();
            w.log().info("Scene loaded: {}", lastScene);
        }
        if (phase == Phase::Listing && n->MatchListResponse) {
            for (const auto& m : *n->MatchListResponse) {
                if (m.name != o.joinMatch) continue;
                n->GameSelected(m);
                n->JoinGame();
                // The password dialog of a private match gets the password it would have been typed.
                if (Popup* popup = w.FindObjectOfType<Popup>())
                    if (PopUpPassword* dialog = popup->PopupPasswordObject.get();
                        dialog && dialog->object().activeInHierarchy()) {
                        dialog->SetPassword(o.password);
                        dialog->Ok();
                    }
                phase = Phase::Joining;
                break;
            }
            if (phase == Phase::Listing) {
                w.log().error("no match named '{}'", o.joinMatch);
                exitCode = 3;
                return false;
            }
        }
        // Nobody is there to read a failure popup: take its second button, which disconnects.
        if (PopUpInfo* info = w.FindObjectOfType<PopUpInfo>(); info && info->Content == "Connecting failed") {
            w.log().error("the match-making service refused the join");
            info->Close();
            exitCode = 3;
            return false;
        }
        if (n->isClientConnected()) {
            if (!wasConnected) w.log().info("Joined the session in scene {}", w.activeScene());
            wasConnected = true;
            phase = Phase::Connected;
        } else if (wasConnected) {
            // An end on a protocol fault (the server closed us, sent bad data) is a failure.
            if (!n->lastError().empty()) {
                w.log().error("the session ended: {}", n->lastError());
                exitCode = 4;
            } else {
                w.log().info("the session ended");
            }
            return false;
        } else if (phase == Phase::Joining && !n->isClientActive() && !n->MatchSelected &&
                   w.clock().realtimeSinceStartup() - startedAt > 1.0) {
            w.log().error("could not join the session{}", n->lastError().empty() ? "" : ": " + n->lastError());
            exitCode = 3;
            return false;
        }
        if (w.clock().realtimeSinceStartup() - startedAt > 30.0 && !wasConnected) {
            w.log().error("timed out joining the session");
            exitCode = 3;
            return false;
        }
        return true;
    });
    w.log().info("Session objects: {}", SessionObjects(w));
    if (!wasConnected && exitCode == 0) exitCode = 3;
    if (GameNetwork* n = session.get()) n->Disconnect();
    w.Quit();
    w.preferences().Flush();
    w.log().info("client stopped");
    return exitCode;
}

}  // namespace vantor::game
