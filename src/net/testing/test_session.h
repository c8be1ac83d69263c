#pragma once
// A host world and client worlds in one process over the in-memory transport, for tests:
//
//   TestSession s{.clients = 2, .playerTemplate = "probe/player"};
//   auto& thing = s.host().Spawn("probe/thing", {0, 0, 0});
//   s.TickAll(10);
//   EXPECT_EQ(s.client(0).Find(thing).Get<NetProbe>()->Counter.get(), 0);
//
// The session starts on first use: the host (or a dedicated server) listens, every client
// connects, and ticking goes on until all are ready (and have their player object when a
// player template is set). Each world is current while it ticks.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/world.h"
#include "net/enet_transport.h"
#include "net/memory_transport.h"
#include "net/network_identity.h"
#include "net/network_session.h"

namespace vantor::net::testing {

// A handle to one object on one peer (null when it is not there).
class TestObject {
public:
    TestObject() = default;
    explicit TestObject(SceneObject* obj) : obj_(obj) {}
    SceneObject* get() const { return obj_.get(); }
    SceneObject* operator->() const { return obj_.get(); }
    explicit operator bool() const { return obj_.get() != nullptr; }
    template <class T>
    T* Get() const {
        SceneObject* o = obj_.get();
        return o ? o->GetComponent<T>() : nullptr;
    }
    uint32_t netId() const {
        SceneObject* o = obj_.get();
        auto* id = o ? o->GetComponent<NetworkIdentity>() : nullptr;
        return id ? id->netId() : 0;
    }

private:
    Ref<SceneObject> obj_;
};

struct TestSessionState;

class TestPeer {
public:
    TestPeer(std::unique_ptr<World> world, NetworkSession& session);
    ~TestPeer();
    World& world() { return *world_; }
    NetworkSession& session() { return *session_; }

    // Server: makes a copy of the template and spawns it on every client (the template is
    // registered as spawnable on every peer of the session first).
    TestObject& Spawn(const std::string& tmpl, const Vec3& position = Vec3(0.0f), const Quat& rotation = Quat(1, 0, 0, 0),
                      NetworkConnection* owner = nullptr);
    // This peer's copy of an object of another peer (matched by net id).
    TestObject Find(const TestObject& other) const;
    TestObject Find(const SceneObject& other) const;
    TestObject FindNetId(uint32_t netId) const;
    // This peer's own player object.
    TestObject Player() const;
    void Tick(float dt);
    void SetSessionState(TestSessionState* state) { state_ = state; }

private:
    std::unique_ptr<World> world_;
    Ref<NetworkSession> session_;
    std::deque<TestObject> spawned_;
    TestSessionState* state_ = nullptr;
};

struct TestSessionState;

struct TestSession {
    int clients = 1;
    bool dedicated = false;       // a server without its own client
    std::string scene{};          // session scene ("" = none)
    std::string playerTemplate{}; // "" = no player objects
    std::vector<std::string> spawnable{};
    int maxConnections = 16;
    float dt = 0.02f;
    MemoryLinkOptions link{};
    bool enet = false;  // real ENet sockets on 127.0.0.1 instead of the in-memory hub (link unused)
    EnetOptions enetOptions{};
    // Runs in every world (made current) before its session starts: define templates, scenes.
    std::function<void(World&)> setup{};
    // Adds the session manager to the given object (default: a plain NetworkSession).
    std::function<NetworkSession&(SceneObject&)> makeSession{};
    int readyFrames = 100;  // frames to wait for every client to become ready

    std::shared_ptr<TestSessionState> state{};  // filled on first use

    TestPeer& host();
    TestPeer& client(size_t i);
    size_t clientCount();
    std::vector<TestPeer*> peers();  // host first
    MemoryHub& hub();

    void Start();
    // Ticks every world `frames` times (host first), moving the hub's clock by dt each frame.
    void TickAll(int frames = 1);
    // Ticks until `done` holds (checked after each frame); false after maxFrames.
    bool TickUntil(const std::function<bool()>& done, int maxFrames = 200);
    // A late joiner: a new client world that connects now; ticks until it is ready.
    TestPeer& AddClient();
    // A client world that is not connected yet (to test refusals and the like).
    TestPeer& AddIdleClient();
    bool ClientReady(TestPeer& peer);
    std::unique_ptr<Transport> MakeTransport();
};

struct TestSessionState {
    std::shared_ptr<MemoryHub> hub;
    std::unique_ptr<TestPeer> host;
    std::vector<std::unique_ptr<TestPeer>> clients;
    std::string address = "host";
    uint16_t port = 7777;
};

}  // namespace vantor::net::testing
