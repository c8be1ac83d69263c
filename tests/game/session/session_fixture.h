/*
 * Runs several game worlds in one process and steps them by hand, so session tests need no sockets
 * or real waiting. Peer builds a world, loads its menu and connects its network to the shared hub;
 * TickAll then ticks the worlds in turn and moves the hub on by the same 0.02 s. Match requests
 * land in a log shared with the test, and their answers wait in a queue until Poll. SetUp installs
 * the factory for that client before a world exists, and TearDown removes it, quits the worlds and
 * then destroys them.
 */
#pragma once
// Peers in one process over the in-memory transport, each with the menu scene's managers, and a
// scripted match-making service.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "game/core/game_manager.h"
#include "game/core/popup.h"
#include "game/core/vantor.h"
#include "game/register.h"
#include "game/session/game_network.h"
#include "game/session/network_sync_object.h"
#include "net/memory_transport.h"

namespace vantor::game::testing {

// Answers requests on the next Poll, as the real client does.
class ScriptedMatchmaker : public net::MatchmakingClient {
public:
    // Holds both what was asked and how to answer. It is shared, so a test can still read it after
    // the session has let go of its client.
    struct Log {
        std::vector<net::CreateMatchRequest> creates;
        std::vector<net::ListMatchesRequest> lists;
        std::vector<net::JoinMatchRequest> joins;
        std::vector<uint64_t> drops;
        // Listing succeeds by default, with no matches; creating and joining are refused until a
        // test switches them on.
        bool listOk = true;
        std::vector<net::MatchSummary> matches;
        bool createOk = false;
        bool joinOk = false;
    };
    explicit ScriptedMatchmaker(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    void CreateMatch(const net::CreateMatchRequest& req, net::CreateMatchCallback cb) override {
        log_->creates.push_back(req);
        // Decided when the request is made: changing createOk before the next Poll does not alter
        // this answer.
        bool ok = log_->createOk;
        pending_.push_back([cb, ok] { cb(ok, ok ? "" : "refused", ok ? net::MatchInfo{7, 9, 0, "relay", 9000, "t"} : net::MatchInfo{}); });
    }
    void ListMatches(const net::ListMatchesRequest& req, net::ListMatchesCallback cb) override {
        log_->lists.push_back(req);
        // The answer holds the log itself and reads it on delivery, so matches set after the
        // request are still seen.
        auto log = log_;
        pending_.push_back([cb, log] { cb(log->listOk, log->listOk ? "" : "unreachable", log->matches); });
    }
    void JoinMatch(const net::JoinMatchRequest& req, net::JoinMatchCallback cb) override {
        log_->joins.push_back(req);
        bool ok = log_->joinOk;
        // An accepted join also carries an empty MatchInfo, unlike an accepted create.
        pending_.push_back([cb, ok] { cb(ok, ok ? "" : "wrong password", net::MatchInfo{}); });
    }
    void DropConnection(uint64_t networkId, net::BasicCallback cb) override {
        log_->drops.push_back(networkId);
        pending_.push_back([cb] { cb(true, ""); });
    }
    void Poll() override {
        // Taken out before running, because a callback may make another request; that one goes
        // into the emptied queue and waits for the next Poll.
        auto now = std::move(pending_);
        // A moved-from deque has no guaranteed content, so it is emptied explicitly.
        pending_.clear();
        for (auto& f : now) f();
    }

private:
    std::shared_ptr<Log> log_;
    std::deque<std::function<void()>> pending_;
};

// Has to run before LoadScene, which looks scenes up by name. The scenes in turn name "t/sync" and
// "t/drop", and the Popup paths match its two children.
inline void DefineSessionAssets(World& w) {
    auto& t = w.templates();
    t.Define("t/sync", R"({"name": "SessionObject", "components": [{"type": "NetworkIdentity"}, {"type": "NetworkSyncObject"}]})");
    t.Define("t/drop", R"({"name": "Drop", "components": [{"type": "NetworkIdentity"},
        {"type": "ItemData", "ItemName": "Wood"}]})");
    t.DefineScene("menu", R"({"objects": [
        {"name": "Boot", "components": [{"type": "VantorManager", "GameKeyVersion": "test_build"}]},
        {"name": "GameManager", "components": [{"type": "GameManager"}]},
        {"name": "NetworkManager", "components": [{"type": "GameNetwork", "networkAddress": "host",
            "networkPort": 7777, "maxConnections": 8, "offlineScene": "menu", "NetworkSyncObject": "t/sync"}]},
        {"name": "Popup", "components": [{"type": "Popup", "PopupObject": "Popup/Info", "PopupPasswordObject": "Popup/Password"}],
         "children": [{"name": "Info", "components": [{"type": "PopUpInfo"}]},
                      {"name": "Password", "components": [{"type": "PopUpPassword"}]}]}
    ]})");
    t.DefineScene("lvl", R"({"objects": [
        {"name": "Boot", "components": [{"type": "VantorManager", "GameKeyVersion": "test_build"}]},
        {"name": "Items", "components": [{"type": "ItemManager", "ItemsList": ["t/drop"]}]},
        {"name": "Ground"}
    ]})");
}

struct SessionFixture : ::testing::Test {
    std::shared_ptr<net::MemoryHub> hub = net::MemoryHub::Create();
    std::shared_ptr<ScriptedMatchmaker::Log> mm = std::make_shared<ScriptedMatchmaker::Log>();
    // Held by pointer so that the World& returned by Peer stays valid when the vector grows.
    std::vector<std::unique_ptr<World>> worlds;

    void SetUp() override {
        RegisterGameTypes();
        auto log = mm;
        // The factory is static and outlives this fixture, so it captures the shared log and not
        // the fixture.
        NetworkSession::SetMatchmakingClientFactory([log] { return std::make_unique<ScriptedMatchmaker>(log); });
    }
    void TearDown() override {
        NetworkSession::SetMatchmakingClientFactory(nullptr);
        // Each world quits while the others still exist; destruction follows in a second step.
        for (auto& w : worlds) {
            World::Scope s(*w);
            w->Quit();
        }
        worlds.clear();
    }

    World& Peer(const std::string& name) {
        WorldOptions o;
        o.name = name;
        worlds.push_back(std::make_unique<World>(std::move(o)));
        World& w = *worlds.back();
        World::Scope s(w);
        DefineSessionAssets(w);
        w.LoadScene("menu");
        auto h = hub;
        // Possible only after LoadScene, because the network component is part of the menu scene.
        Net(w).TransportFactory = [h] { return h->CreateTransport(); };
        return w;
    }
    // The static accessor follows the current world, hence the scope; the returned reference can
    // be used after it ends.
    static GameNetwork& Net(World& w) {
        World::Scope s(w);
        return *Vantor::gameNetwork.get();
    }
    static GameManager& Manager(World& w) {
        World::Scope s(w);
        return *Vantor::gameManager.get();
    }
    static size_t SessionObjects(World& w) { return w.FindObjectsOfType<NetworkSyncObject>().size(); }

    void TickAll(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            for (auto& w : worlds) {
                World::Scope s(*w);
                w->Tick(0.02f);
            }
            // Advanced once per frame after the worlds have ticked, so that they share one network
            // time.
            hub->Advance(0.02);
        }
    }
    // Ticks before it asks, so at least one frame runs even if the condition already holds. The
    // default limit is 300 x 0.02 = 6 s of game time.
    bool TickUntil(const std::function<bool()>& done, int maxFrames = 300) {
        for (int i = 0; i < maxFrames; ++i) {
            TickAll();
            if (done()) return true;
        }
        return false;
    }
};

}  // namespace vantor::game::testing
