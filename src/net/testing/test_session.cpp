/*
 * Runs a networked session inside one process: MakePeer builds a world with a session component
 * for the host and each client, and TickAll steps them one after another on one thread. The peers
 * live in a shared state object that Start creates on first use; most session methods call Start
 * first, so a test can begin with whichever it needs. Code that touches a world opens a
 * World::Scope on it first, since several worlds coexist and the current one changes from call to
 * call.
 */
#include "net/testing/test_session.h"


#include "engine/templates.h"
#include "net/testing/net_probe.h"

namespace vantor::net::testing {

void RegisterProbeTypes() {
    RegisterNetTypes();
    TypeOf<NetProbe>();
    TypeOf<NetProbeKind>();
}

// The templates name component types as strings, so MakePeer registers the types first.
void DefineProbeTemplates(World& world) {
    auto& t = world.templates();
    t.Define("probe/player",
             R"({"name": "ProbePlayer", "components": [{"type": "NetworkIdentity"}, {"type": "NetProbe"}]})");
    t.Define("probe/thing",
             R"({"name": "ProbeThing", "components": [{"type": "NetworkIdentity"}, {"type": "NetProbe", "Counter": 5}]})");
    t.Define("probe/kind",
             R"({"name": "ProbeKind", "components": [{"type": "NetworkIdentity"}, {"type": "NetProbeKind"}],
                 "children": [{"name": "Part", "components": [{"type": "NetProbe"}]}]})");
    t.Define("probe/secret", R"({"name": "ProbeSecret", "components": [{"type": "NetworkIdentity", "serverOnly": true},
                 {"type": "NetProbe"}]})");
}

TestPeer::TestPeer(std::unique_ptr<World> world, NetworkSession& session)
    : world_(std::move(world)), session_(&session) {}

TestPeer::~TestPeer() {
    World::Scope scope(*world_);
    world_->Quit();
    world_.reset();
}

TestObject& TestPeer::Spawn(const std::string& tmpl, const Vec3& position, const Quat& rotation,
                            NetworkConnection* owner) {
    if (state_) {
        // The other peers learn the template before the spawn, each under its own scope, which
        // closes before this world's scope opens.
        std::vector<TestPeer*> all{state_->host.get()};
        for (auto& c : state_->clients) all.push_back(c.get());
        for (TestPeer* p : all)
            if (p && p != this && p->session_) {
                World::Scope other(*p->world_);
                p->session_->RegisterSpawnable(TemplateRef{tmpl});
            }
    }
    World::Scope scope(*world_);
    SceneObject* obj = session_ ? session_->SpawnTemplate(TemplateRef{tmpl}, position, rotation, owner) : nullptr;
    // A deque keeps references to its elements valid when it grows at the end, so handles returned
    // by earlier calls survive later spawns. Without a session the stored handle is null.
    spawned_.emplace_back(obj);
    return spawned_.back();
}

TestObject TestPeer::Find(const TestObject& other) const { return FindNetId(other.netId()); }

TestObject TestPeer::Find(const SceneObject& other) const {
    auto* id = other.GetComponent<NetworkIdentity>();
    return FindNetId(id ? id->netId() : 0);
}

TestObject TestPeer::FindNetId(uint32_t netId) const {
    // Net id 0 stands for no identity, so an object lacking one gives a null handle instead of a
    // lookup.
    return TestObject(netId && session_ ? session_->FindLocalObject(netId) : nullptr);
}

TestObject TestPeer::Player() const {
    NetworkConnection* c = session_ ? session_->clientConnection() : nullptr;
    return TestObject(c ? c->playerObject() : nullptr);
}

void TestPeer::Tick(float dt) {
    World::Scope scope(*world_);
    world_->Tick(dt);
}

namespace {

std::unique_ptr<TestPeer> MakePeer(TestSession& s, const std::string& name, uint64_t seed) {
    WorldOptions opts;
    opts.name = name;
    opts.seed = seed;
    auto world = std::make_unique<World>(std::move(opts));
    World::Scope scope(*world);
    RegisterProbeTypes();
    DefineProbeTemplates(*world);
    if (s.setup) s.setup(*world);
    SceneObject& obj = world->CreateObject("NetworkSession");
    NetworkSession& session = s.makeSession ? s.makeSession(obj) : obj.AddComponent<NetworkSession>();
    session.maxConnections = s.maxConnections;
    session.sessionScene = s.scene;
    session.playerTemplate = TemplateRef{s.playerTemplate};
    for (const char* p : {"probe/player", "probe/thing", "probe/kind", "probe/secret"})
        session.spawnableTemplates.push_back(TemplateRef{p});
    for (const auto& p : s.spawnable) session.spawnableTemplates.push_back(TemplateRef{p});
    session.RegisterAllSpawnables();
    session.networkAddress = s.state->address;
    session.networkPort = s.state->port;
    // Moving the unique_ptr leaves the World at the same address, so the open scope and the
    // session reference stay valid.
    auto peer = std::make_unique<TestPeer>(std::move(world), session);
    // A plain pointer is enough, because the state owns its peers; a shared one would form a
    // cycle.
    peer->SetSessionState(s.state.get());
    return peer;
}

}  // namespace

std::unique_ptr<Transport> TestSession::MakeTransport() {
    // The in-memory branch reads the state, so Start must have created it before this is called.
    if (enet) return std::make_unique<EnetTransport>(enetOptions);
    return state->hub->CreateTransport();
}

void TestSession::Start() {
    if (state) return;
    // Set before anything else: AddIdleClient and TickUntil below call Start again and must return
    // at once.
    state = std::make_shared<TestSessionState>();
    // Created in ENet mode too, as TickAll advances the hub regardless.
    state->hub = MemoryHub::Create(link);
    if (enet) {
        state->address = "127.0.0.1";
        state->port = 0;
    }
    state->host = MakePeer(*this, "host", 1);
    {
        World::Scope scope(state->host->world());
        NetworkSession& s = state->host->session();
        s.serverBindToAddress = enet;
        bool ok = dedicated ? s.StartServer(MakeTransport()) : s.StartHost(MakeTransport());
        // Leaves a host and no clients; with the state already set, later calls don't retry.
        if (!ok) return;
        // Port 0 lets the system choose, so the real port is read back before clients are made and
        // copy it.
        if (enet) state->port = s.listenPort();
    }
    for (int i = 0; i < clients; ++i) {
        TestPeer& c = AddIdleClient();
        World::Scope scope(c.world());
        c.session().StartClient(MakeTransport(), state->address, state->port);
    }
    TickUntil(
        [this] {
            for (auto& c : state->clients)
                if (!ClientReady(*c)) return false;
            return true;
        },
        readyFrames);
}

bool TestSession::ClientReady(TestPeer& peer) {
    NetworkSession& s = peer.session();
    if (!s.isClientConnected()) return false;
    if (!playerTemplate.empty() && !peer.Player()) return false;
    return true;
}

TestPeer& TestSession::AddIdleClient() {
    Start();
    size_t n = state->clients.size();
    // Names and seeds follow the index: the third client is "client2" with seed 102. Peers sit
    // behind unique_ptr, so references to them outlast growth of the vector.
    state->clients.push_back(MakePeer(*this, "client" + std::to_string(n), 100 + n));
    return *state->clients.back();
}

TestPeer& TestSession::AddClient() {
    // On a fresh session this first brings up the configured clients, so with clients = 2 the late
    // joiner has index 2.
    TestPeer& c = AddIdleClient();
    {
        World::Scope scope(c.world());
        c.session().StartClient(MakeTransport(), state->address, state->port);
    }
    // Waits at most readyFrames frames, then the peer is returned whether ready or not.
    TickUntil([&] { return ClientReady(c); }, readyFrames);
    return c;
}

TestPeer& TestSession::host() {
    Start();
    return *state->host;
}

TestPeer& TestSession::client(size_t i) {
    Start();
    return *state->clients.at(i);
}

size_t TestSession::clientCount() {
    Start();
    return state->clients.size();
}

std::vector<TestPeer*> TestSession::peers() {
    Start();
    std::vector<TestPeer*> out{state->host.get()};
    for (auto& c : state->clients) out.push_back(c.get());
    return out;
}

MemoryHub& TestSession::hub() {
    Start();
    return *state->hub;
}

void TestSession::TickAll(int frames) {
    Start();
    for (int i = 0; i < frames; ++i) {
        // The clock moves before the worlds tick, so they all see the same hub time within a
        // frame.
        state->hub->Advance(dt);
        state->host->Tick(dt);
        for (auto& c : state->clients) c->Tick(dt);
    }
}

bool TestSession::TickUntil(const std::function<bool()>& done, int maxFrames) {
    Start();
    for (int i = 0; i < maxFrames; ++i) {
        // Tested before ticking, so a condition that already holds costs no frames; the check
        // after the loop covers the last frame.
        if (done()) return true;
        TickAll(1);
    }
    return done();
}

}  // namespace vantor::net::testing
