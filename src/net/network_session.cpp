#include "net/network_session.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "net/enet_transport.h"

namespace vantor::net {
namespace {

constexpr size_t kReliableBatchBytes = 16 * 1024;
constexpr size_t kUnreliableBatchBytes = 1200;  // one datagram: a lost one costs little
constexpr int kRefusalSlots = 4;                // transport slots beyond the limit, to say "full"

MatchTransportFactory& GlobalMatchTransport() {
    static MatchTransportFactory f;
    return f;
}
MatchmakingClientFactory& GlobalMatchmaker() {
    static MatchmakingClientFactory f;
    return f;
}

const char* KindName(uint8_t k) {
    static const char* names[] = {"?",     "hello",   "welcome", "refuse", "ready", "spawn",
                                  "update", "destroy", "call",    "owner",  "ping",  "pong"};
    return k <= static_cast<uint8_t>(MsgKind::Last) ? names[k] : "unknown";
}

uint64_t AllBits(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

template <class F>
void ForEachComponent(NetworkIdentity& id, F&& fn) {
    std::vector<Ref<NetworkComponent>> comps = id.networkComponents();
    for (auto& c : comps)
        if (NetworkComponent* p = c.get()) fn(*p);
}

}  // namespace

struct NetworkSession::ServerState {
    bool host = false;
    std::map<int, std::unique_ptr<NetworkConnection>> connections;
    std::map<ConnectionId, int> byTransport;
    std::vector<int> doomed;
    int nextConnectionId = 1;
    NetworkConnection* local = nullptr;
};

void NetworkSession::Reflect(Reflector<NetworkSession>& r) {
    r.field("networkAddress", &NetworkSession::networkAddress);
    r.field("networkPort", &NetworkSession::networkPort);
    r.field("maxConnections", &NetworkSession::maxConnections);
    r.field("matchName", &NetworkSession::matchName);
    r.field("matchSize", &NetworkSession::matchSize);
    r.field("sessionScene", &NetworkSession::sessionScene);
    r.field("offlineScene", &NetworkSession::offlineScene);
    r.field("playerTemplate", &NetworkSession::playerTemplate);
    r.field("spawnableTemplates", &NetworkSession::spawnableTemplates);
    r.field("channels", &NetworkSession::channels);
    r.field("dontDestroyOnLoad", &NetworkSession::dontDestroyOnLoad);
    r.field("serverBindToAddress", &NetworkSession::serverBindToAddress);
    r.field("malformedLimit", &NetworkSession::malformedLimit);
    r.field("handshakeTimeout", &NetworkSession::handshakeTimeout);
    r.field("pingInterval", &NetworkSession::pingInterval);
}

NetworkSession::NetworkSession() : callWriter_(callBuf_, &resolver_) { resolver_.session = this; }

NetworkSession::~NetworkSession() { alive_->alive = false; }

void NetworkSession::Awake() {
    NetworkSystem* sys = world().GetSystem<NetworkSystem>();
    if (dontDestroyOnLoad && sys && sys->session() && sys->session() != this) {
        // The kept-alive manager of an earlier scene stays in charge.
        world().log().info("A session manager already exists; '{}' is removed", object().name());
        world().Destroy(object());
        return;
    }
    RegisterSystem();
    if (dontDestroyOnLoad) world().DontDestroyOnLoad(object().root());
}

void NetworkSession::OnDestroy() {
    ShutdownClient(false, false);
    ShutdownServer();
    if (NetworkSystem* sys = world().GetSystem<NetworkSystem>())
        if (sys->session() == this) sys->SetSession(nullptr);
    alive_->alive = false;
}

void NetworkSession::RegisterSystem() {
    NetworkSystem* sys = world().GetSystem<NetworkSystem>();
    if (!sys) sys = &world().AddSystem<NetworkSystem>();
    sys->SetSession(this);
}

NetworkSession* NetworkSession::Get(World& world) {
    if (NetworkSystem* sys = world.GetSystem<NetworkSystem>())
        if (NetworkSession* s = sys->session()) return s;
    return world.FindObjectOfType<NetworkSession>(true);
}

// ---- spawnable templates ---------------------------------------------------------------

void NetworkSession::RegisterSpawnable(const TemplateRef& tmpl) {
    if (tmpl.empty()) return;
    uint32_t tid = TemplateIdOf(tmpl.path.data(), tmpl.path.size());
    auto it = templatePaths_.find(tid);
    if (it != templatePaths_.end()) {
        if (it->second != tmpl.path)
            world().log().error("Templates '{}' and '{}' share a template id; '{}' cannot be spawned", it->second,
                                tmpl.path, tmpl.path);
        return;
    }
    templatePaths_[tid] = tmpl.path;
    if (std::find(spawnableTemplates.begin(), spawnableTemplates.end(), tmpl) == spawnableTemplates.end() &&
        !(tmpl == playerTemplate))
        spawnableTemplates.push_back(tmpl);
    // Copies of the template then carry their template id.
    try {
        SceneObject& proto = world().templates().Prototype(tmpl.path);
        if (auto* id = proto.GetComponent<NetworkIdentity>()) id->assetId = tmpl.path;
        else world().log().warn("Spawnable template '{}' has no NetworkIdentity", tmpl.path);
    } catch (const std::exception& e) {
        world().log().warn("Spawnable template '{}' cannot be loaded: {}", tmpl.path, e.what());
    }
}

bool NetworkSession::IsSpawnable(const std::string& path) const {
    auto it = templatePaths_.find(TemplateIdOf(path.data(), path.size()));
    return it != templatePaths_.end() && it->second == path;
}

void NetworkSession::RegisterAllSpawnables() {
    RegisterSpawnable(playerTemplate);
    std::vector<TemplateRef> list = spawnableTemplates;
    for (const auto& t : list) RegisterSpawnable(t);
}

// ---- start / stop ----------------------------------------------------------------------

bool NetworkSession::StartHost() { return StartHost(std::make_unique<EnetTransport>()); }
bool NetworkSession::StartHost(std::unique_ptr<Transport> transport) {
    return BeginServer(std::move(transport), true, serverBindToAddress ? networkAddress : "",
                       static_cast<uint16_t>(networkPort));
}
bool NetworkSession::StartServer() { return StartServer(std::make_unique<EnetTransport>()); }
bool NetworkSession::StartServer(std::unique_ptr<Transport> transport) {
    return BeginServer(std::move(transport), false, serverBindToAddress ? networkAddress : "",
                       static_cast<uint16_t>(networkPort));
}
bool NetworkSession::StartClient() { return StartClient(std::make_unique<EnetTransport>()); }
bool NetworkSession::StartClient(std::unique_ptr<Transport> transport) {
    return BeginClient(std::move(transport), networkAddress, static_cast<uint16_t>(networkPort));
}
bool NetworkSession::StartClient(std::unique_ptr<Transport> transport, const std::string& address, uint16_t port) {
    return BeginClient(std::move(transport), address, port);
}

std::unique_ptr<Transport> NetworkSession::MatchTransport(const MatchInfo& match, bool server) {
    const MatchTransportFactory& f = sessionMatchTransport_ ? sessionMatchTransport_ : GlobalMatchTransport();
    if (!f) {
        lastError_ = "no relay transport is available for internet matches";
        world().log().error("{}", lastError_);
        return nullptr;
    }
    auto t = f(match, server);
    if (!t) {
        lastError_ = "the relay transport could not be created";
        world().log().error("{}", lastError_);
    }
    return t;
}

bool NetworkSession::StartHost(const MatchInfo& match) {
    auto t = MatchTransport(match, true);
    if (!t) return false;
    matchInfo_ = match;
    return BeginServer(std::move(t), true, match.relayAddress, match.relayPort);
}
bool NetworkSession::StartServer(const MatchInfo& match) {
    auto t = MatchTransport(match, true);
    if (!t) return false;
    matchInfo_ = match;
    return BeginServer(std::move(t), false, match.relayAddress, match.relayPort);
}
bool NetworkSession::StartClient(const MatchInfo& match) {
    auto t = MatchTransport(match, false);
    if (!t) return false;
    matchInfo_ = match;
    return BeginClient(std::move(t), match.relayAddress, match.relayPort);
}

bool NetworkSession::BeginServer(std::unique_ptr<Transport> transport, bool host, const std::string& address,
                                 uint16_t port) {
    if (isNetworkActive()) {
        world().log().warn("A session is already running");
        return false;
    }
    if (!transport) return false;
    if (!transport->Listen(address, port, std::max(1, maxConnections) + kRefusalSlots)) {
        lastError_ = transport->error();
        world().log().error("Server could not listen on port {}: {}", port, lastError_);
        return false;
    }
    lastError_.clear();
    serverTransport_ = std::move(transport);
    server_ = std::make_unique<ServerState>();
    server_->host = host;
    RegisterSystem();
    RegisterAllSpawnables();
    if (sessionScene.empty()) {
        FinishServerStart();
        return true;
    }
    if (!world().templates().SceneExists(sessionScene)) {
        lastError_ = "there is no scene '" + sessionScene + "'";
        world().log().error("Server could not start: {}", lastError_);
        ShutdownServer();
        return false;
    }
    // The rest follows once the scene is in (at once, or at the end of this frame inside a tick).
    serverSceneLoading_ = true;
    if (!LoadSessionScene()) {
        ShutdownServer();
        return false;
    }
    return true;
}

void NetworkSession::FinishServerStart() {
    serverSceneLoading_ = false;
    SpawnSceneObjectsOnServer();
    if (!server_) return;
    bool host = server_->host;
    world().log().info("Server started on port {}{}", listenPort(), host ? " (host)" : "");
    OnStartServer();
    if (host && server_) {
        OnStartHost();
        OnStartClient();
        if (server_) ConnectLocalClient();
    }
    if (!server_) return;
    std::vector<int> waiting;
    for (auto& [cid, conn] : server_->connections)
        if (conn->readyRequested_ && !conn->ready_) waiting.push_back(cid);
    for (int cid : waiting)
        if (NetworkConnection* c = FindConnection(cid); c && !c->closing_) OnServerReady(*c);
}

void NetworkSession::SceneLoaded(const std::string& scene) {
    if (server_ && serverSceneLoading_ && scene == sessionScene) FinishServerStart();
    else if (client_ && clientSceneWait_ && scene == sessionScene) FinishClientJoin();
}

bool NetworkSession::BeginClient(std::unique_ptr<Transport> transport, const std::string& address, uint16_t port) {
    if (isNetworkActive()) {
        world().log().warn("A session is already running");
        return false;
    }
    if (!transport) return false;
    if (!transport->Connect(address, port)) {
        lastError_ = transport->error();
        world().log().error("Client could not connect to {}:{}: {}", address, port, lastError_);
        return false;
    }
    lastError_.clear();
    clientTransport_ = std::move(transport);
    client_ = std::make_unique<NetworkConnection>();
    client_->transportId_ = 0;
    client_->address_ = address + ":" + std::to_string(port);
    client_->connectedAt_ = world().clock().realtimeSinceStartup();
    clientActive_ = true;
    RegisterSystem();
    RegisterAllSpawnables();
    world().log().info("Client connecting to {}", client_->address_);
    OnStartClient();
    return true;
}

bool NetworkSession::LoadSessionScene() {
    if (sessionScene.empty()) return true;
    try {
        world().LoadScene(sessionScene);
    } catch (const std::exception& e) {
        lastError_ = "cannot load session scene '" + sessionScene + "': " + e.what();
        world().log().error("{}", lastError_);
        return false;
    }
    return true;
}

void NetworkSession::ConnectLocalClient() {
    auto conn = std::make_unique<NetworkConnection>();
    conn->id_ = 0;
    conn->local_ = true;
    conn->welcomed_ = true;
    conn->address_ = "local";
    NetworkConnection& c = *conn;
    server_->local = conn.get();
    server_->connections[0] = std::move(conn);
    clientActive_ = true;
    clientRemote_ = false;
    OnServerConnect(c);
    OnClientConnect(c);
    if (server_ && server_->local == &c) OnServerReady(c);
}

void NetworkSession::StopHost() {
    if (!server_) return;
    OnStopHost();
    if (server_ && server_->host) OnStopClient();
    if (server_) OnStopServer();
    ShutdownServer();
    clientActive_ = false;
    ReturnOffline();
}

void NetworkSession::StopServer() {
    if (!server_) return;
    if (server_->host) {
        StopHost();
        return;
    }
    OnStopServer();
    ShutdownServer();
    ReturnOffline();
}

void NetworkSession::StopClient() {
    if (server_) {
        if (server_->host) StopHost();
        return;
    }
    if (!clientActive_) return;
    OnStopClient();
    ShutdownClient(true, true);
}

void NetworkSession::Stop() {
    if (server_) StopServer();
    else if (clientActive_) StopClient();
}

void NetworkSession::ShutdownServer() {
    if (!server_) return;
    std::unique_ptr<ServerState> state = std::move(server_);
    serverSceneLoading_ = false;
    if (serverTransport_) {
        for (auto& [cid, conn] : state->connections) {
            if (conn->local_ || conn->closing_) continue;
            FlushConnection(*conn, *serverTransport_);
            serverTransport_->Disconnect(conn->transportId_);
        }
        serverTransport_->Flush();
        serverTransport_->Shutdown();
    }
    for (auto& [nid, ref] : spawned_) {
        if (NetworkIdentity* id = ref.get()) {
            id->session_ = nullptr;
            id->netId_ = 0;
            id->isServer_ = id->isClient_ = id->owned_ = id->player_ = false;
            id->ownerConnection_ = -1;
            id->started_ = false;
        }
    }
    spawned_.clear();
    clientActive_ = false;
    serverTransport_.reset();
    world().log().info("Server stopped");
}

void NetworkSession::ShutdownClient(bool loadOffline, bool destroyObjects) {
    if (!client_) {
        if (!server_) clientActive_ = false;
        return;
    }
    std::unique_ptr<NetworkConnection> conn = std::move(client_);
    clientActive_ = false;
    clientSceneWait_ = false;
    clientRemote_ = false;
    if (clientTransport_) {
        FlushConnection(*conn, *clientTransport_);
        clientTransport_->Flush();
        clientTransport_->Shutdown();
        clientTransport_.reset();
    }
    std::map<uint32_t, Ref<NetworkIdentity>> objects;
    objects.swap(spawned_);
    for (auto& [nid, ref] : objects) {
        NetworkIdentity* id = ref.get();
        if (!id) continue;
        id->session_ = nullptr;
        id->netId_ = 0;
        id->isClient_ = id->owned_ = id->player_ = false;
        id->started_ = false;
        if (destroyObjects && !id->isSceneObject()) world().Destroy(id->object());
    }
    clientSceneObjects_.clear();
    world().log().info("Client stopped");
    if (loadOffline) ReturnOffline();
}

void NetworkSession::ReturnOffline() {
    if (offlineScene.empty()) return;
    try {
        world().LoadScene(offlineScene);
    } catch (const std::exception& e) {
        world().log().error("Cannot load offline scene '{}': {}", offlineScene, e.what());
    }
}

uint16_t NetworkSession::listenPort() const { return serverTransport_ ? serverTransport_->LocalPort() : 0; }

// ---- scene objects ---------------------------------------------------------------------

void NetworkSession::CollectSceneIdentities(std::vector<NetworkIdentity*>& out) {
    out.clear();
    if (sessionScene.empty()) return;
    for (SceneObject* root : world().RootObjects()) {
        if (!root || root->scene() != sessionScene) continue;
        root->VisitHierarchy(true, [&](SceneObject& o) {
            for (auto* id : o.GetComponents<NetworkIdentity>()) out.push_back(id);
            return true;
        });
    }
}

void NetworkSession::SpawnSceneObjectsOnServer() {
    std::vector<NetworkIdentity*> ids;
    CollectSceneIdentities(ids);
    for (size_t i = 0; i < ids.size(); ++i) ids[i]->sceneIndex_ = static_cast<int>(i);
    std::vector<Ref<NetworkIdentity>> refs(ids.begin(), ids.end());
    for (auto& r : refs)
        if (NetworkIdentity* id = r.get()) Spawn(id->object());
}

void NetworkSession::PrepareSceneObjectsOnClient() {
    std::vector<NetworkIdentity*> ids;
    CollectSceneIdentities(ids);
    clientSceneObjects_.clear();
    for (size_t i = 0; i < ids.size(); ++i) {
        NetworkIdentity* id = ids[i];
        id->sceneIndex_ = static_cast<int>(i);
        if (id->serverOnly) {
            clientSceneObjects_.emplace_back(nullptr);
            world().Destroy(id->object());
            continue;
        }
        clientSceneObjects_.emplace_back(id);
        // Held back until the server's state for it arrives.
        id->wasActive_ = id->object().activeSelf();
        id->object().SetActive(false);
    }
}

// ---- objects ---------------------------------------------------------------------------

uint32_t NetworkSession::NetIdOf(const SceneObject* obj) const {
    if (!obj || obj->destroyed()) return 0;
    auto* id = obj->GetComponent<NetworkIdentity>();
    return id && id->session_ == this ? id->netId_ : 0;
}

SceneObject* NetworkSession::ObjectOf(uint32_t netId) const {
    NetworkIdentity* id = FindIdentity(netId);
    return id ? &id->object() : nullptr;
}

NetworkIdentity* NetworkSession::FindIdentity(uint32_t netId) const {
    auto it = spawned_.find(netId);
    return it == spawned_.end() ? nullptr : it->second.get();
}

SceneObject* NetworkSession::FindLocalObject(uint32_t netId) const { return ObjectOf(netId); }

std::vector<NetworkIdentity*> NetworkSession::spawnedObjects() const {
    std::vector<NetworkIdentity*> out;
    for (auto& [nid, ref] : spawned_)
        if (auto* id = ref.get()) out.push_back(id);
    return out;
}

uint32_t NetworkSession::AssignNetId(NetworkIdentity& id) {
    id.netId_ = nextNetId_++;  // never reused within a session
    id.session_ = this;
    id.isServer_ = true;
    id.isClient_ = server_->host && !id.serverOnly;
    id.started_ = false;
    id.CollectComponents();
    spawned_[id.netId_] = Ref<NetworkIdentity>(&id);
    return id.netId_;
}

bool NetworkSession::Spawn(SceneObject& obj, NetworkConnection* owner) {
    if (!server_) {
        world().log().warn("Spawn of '{}' ignored: no server is running", obj.name());
        return false;
    }
    auto* id = obj.GetComponent<NetworkIdentity>();
    if (!id) {
        world().log().error("Spawn of '{}' failed: it has no NetworkIdentity", obj.name());
        return false;
    }
    if (id->isSpawned() && id->session_ == this) {
        if (owner && owner->id_ != id->ownerConnection_) {
            int previous = id->ownerConnection_;
            SetOwner(*id, owner);
            SendOwnerMessage(*id, previous);
            SendOwnerMessage(*id, owner->id_);
        }
        return true;
    }
    if (!id->serverOnly && !id->isSceneObject()) {
        if (id->assetId.empty()) {
            world().log().error("Spawn of '{}' failed: it was not made from a spawnable template", obj.name());
            return false;
        }
        if (!IsSpawnable(id->assetId)) RegisterSpawnable(TemplateRef{id->assetId});
    }
    AssignNetId(*id);
    id->ownerConnection_ = owner ? owner->id_ : -1;
    RefreshLocalFlags(*id);
    StartOnServer(*id);
    if (id->session_ == this && !id->serverOnly) SendSpawnToReady(*id);
    return true;
}

SceneObject* NetworkSession::SpawnTemplate(const TemplateRef& tmpl, const Vec3& position, const Quat& rotation,
                                           NetworkConnection* owner) {
    if (!server_) {
        world().log().warn("Spawn of '{}' ignored: no server is running", tmpl.path);
        return nullptr;
    }
    if (!IsSpawnable(tmpl.path)) RegisterSpawnable(tmpl);
    SceneObject* obj = nullptr;
    try {
        obj = &world().Instantiate(tmpl, position, rotation);
    } catch (const std::exception& e) {
        world().log().error("Cannot make '{}': {}", tmpl.path, e.what());
        return nullptr;
    }
    if (auto* id = obj->GetComponent<NetworkIdentity>()) id->assetId = tmpl.path;
    if (!Spawn(*obj, owner)) {
        world().DestroyImmediate(*obj);
        return nullptr;
    }
    return obj;
}

void NetworkSession::StartOnServer(NetworkIdentity& id) {
    id.started_ = true;
    Ref<NetworkIdentity> keep(&id);
    ForEachComponent(id, [&](NetworkComponent& c) { c.ClearAllDirtyBits(); });
    ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartServer(); });
    if (!keep || !id.isClient_) return;
    ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartClient(); });
    if (keep && id.owned_) ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartAuthority(); });
    if (keep && id.isLocalPlayer()) ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartLocalPlayer(); });
}

void NetworkSession::SetOwner(NetworkIdentity& id, NetworkConnection* owner) {
    id.ownerConnection_ = owner ? owner->id_ : -1;
    RefreshLocalFlags(id);
}

void NetworkSession::RefreshLocalFlags(NetworkIdentity& id) {
    if (!server_) return;
    bool wasLocal = id.isLocalPlayer(), wasOwned = id.owned_;
    NetworkConnection* owner = id.ownerConnection_ >= 0 ? FindConnection(id.ownerConnection_) : nullptr;
    id.owned_ = owner && owner->local_;
    id.player_ = owner && owner->player_.get() == &id.object();
    if (!id.started_ || !id.isClient_) return;
    Ref<NetworkIdentity> keep(&id);
    if (!wasOwned && id.owned_) ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartAuthority(); });
    if (keep && !wasLocal && id.isLocalPlayer())
        ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartLocalPlayer(); });
}

void NetworkSession::WriteSpawn(std::vector<uint8_t>& out, NetworkIdentity& id, const NetworkConnection* to) {
    out.clear();
    Writer w(out, &resolver_);
    w.U8(static_cast<uint8_t>(MsgKind::Spawn));
    w.VarU(id.netId_);
    uint8_t flags = 0;
    if (to && id.ownerConnection_ == to->id_) {
        flags |= kFlagOwned;
        if (to->player_.get() == &id.object()) flags |= kFlagPlayer;
    }
    if (id.isSceneObject()) flags |= kFlagSceneObject;
    w.U8(flags);
    if (id.isSceneObject()) w.VarU(static_cast<uint64_t>(id.sceneIndex_));
    else w.U32(id.templateId());
    WriteValue(w, id.object().transform().position());
    WriteValue(w, id.object().transform().rotation());
    const auto& comps = id.networkComponents();
    w.U8(static_cast<uint8_t>(comps.size()));
    for (const auto& ref : comps) {
        NetworkComponent* c = ref.get();
        if (!c) {
            w.U8(0xff);  // gone on the server: the client leaves its copy alone
            continue;
        }
        size_t n = c->netTable().syncs.size();
        w.U8(static_cast<uint8_t>(n));
        c->WriteSyncVars(w, AllBits(n));
    }
}

void NetworkSession::SendSpawnToReady(NetworkIdentity& id) {
    for (auto& [cid, conn] : server_->connections) {
        if (conn->local_ || !conn->ready_ || conn->closing_) continue;
        WriteSpawn(scratch_, id, conn.get());
        Queue(*conn, Channel::Reliable, scratch_);
    }
}

void NetworkSession::SendOwnerMessage(NetworkIdentity& id, int connectionId) {
    NetworkConnection* conn = connectionId >= 0 ? FindConnection(connectionId) : nullptr;
    if (!conn || conn->local_ || !conn->ready_ || id.serverOnly) return;
    uint8_t flags = 0;
    if (id.ownerConnection_ == conn->id_) {
        flags |= kFlagOwned;
        if (conn->player_.get() == &id.object()) flags |= kFlagPlayer;
    }
    scratch_.clear();
    Writer w(scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Owner));
    w.VarU(id.netId_);
    w.U8(flags);
    Queue(*conn, Channel::Reliable, scratch_);
}

void NetworkSession::Destroy(SceneObject& obj) {
    auto* id = obj.GetComponent<NetworkIdentity>();
    if (!id || !id->isSpawned() || id->session_ != this || !id->isServer_) {
        if (server_ || !clientActive_) world().Destroy(obj);
        else world().log().warn("Destroy of '{}' ignored: only the server destroys networked objects", obj.name());
        return;
    }
    Ref<NetworkIdentity> keep(id);
    ForEachComponent(*id, [&](NetworkComponent& c) { c.OnNetworkDestroy(); });
    if (keep) IdentityDestroyed(*id);
    world().Destroy(obj);
}

void NetworkSession::IdentityDestroyed(NetworkIdentity& id) {
    if (id.session_ != this || !id.netId_) return;
    uint32_t nid = id.netId_;
    id.session_ = nullptr;
    spawned_.erase(nid);
    if (server_ && id.isServer_ && !id.serverOnly) {
        scratch_.clear();
        Writer w(scratch_);
        w.U8(static_cast<uint8_t>(MsgKind::Destroy));
        w.VarU(nid);
        for (auto& [cid, conn] : server_->connections)
            if (!conn->local_ && conn->ready_) Queue(*conn, Channel::Reliable, scratch_);
    }
}

bool NetworkSession::ReplacePlayerForConnection(NetworkConnection& conn, SceneObject& obj) {
    if (!server_) return false;
    auto* id = obj.GetComponent<NetworkIdentity>();
    if (!id) {
        world().log().error("'{}' cannot be a player object: it has no NetworkIdentity", obj.name());
        return false;
    }
    Ref<SceneObject> old = conn.player_;
    conn.player_.Reset(&obj);
    if (SceneObject* o = old.get(); o && o != &obj)
        if (auto* oldId = o->GetComponent<NetworkIdentity>(); oldId && oldId->isSpawned()) {
            RefreshLocalFlags(*oldId);
            SendOwnerMessage(*oldId, conn.id_);
        }
    if (!id->isSpawned() || id->session_ != this) return Spawn(obj, &conn);
    int previous = id->ownerConnection_;
    SetOwner(*id, &conn);
    if (previous != conn.id_) SendOwnerMessage(*id, previous);
    SendOwnerMessage(*id, conn.id_);
    return true;
}

SceneObject* NetworkSession::AddPlayerForConnection(NetworkConnection& conn) {
    if (!server_ || playerTemplate.empty()) return nullptr;
    if (!IsSpawnable(playerTemplate.path)) RegisterSpawnable(playerTemplate);
    SceneObject* obj = nullptr;
    try {
        obj = &world().Instantiate(playerTemplate, Vec3(0.0f), QuatIdentity());
    } catch (const std::exception& e) {
        world().log().error("Cannot make the player object '{}': {}", playerTemplate.path, e.what());
        return nullptr;
    }
    if (auto* id = obj->GetComponent<NetworkIdentity>()) id->assetId = playerTemplate.path;
    if (!ReplacePlayerForConnection(conn, *obj)) {
        world().DestroyImmediate(*obj);
        return nullptr;
    }
    return obj;
}

void NetworkSession::DestroyPlayerForConnection(NetworkConnection& conn) {
    if (SceneObject* p = conn.player_.get()) Destroy(*p);
    conn.player_.Reset();
}

void NetworkSession::SetClientReady(NetworkConnection& conn) {
    if (conn.ready_ || conn.closing_) return;
    conn.ready_ = true;
    if (conn.local_ || !server_) return;
    std::vector<Ref<NetworkIdentity>> all;
    for (auto& [nid, ref] : spawned_) all.push_back(ref);
    for (auto& ref : all)
        if (NetworkIdentity* id = ref.get(); id && !id->serverOnly) {
            WriteSpawn(scratch_, *id, &conn);
            Queue(conn, Channel::Reliable, scratch_);
        }
}

// ---- connections -----------------------------------------------------------------------

NetworkConnection* NetworkSession::localConnection() const { return server_ ? server_->local : nullptr; }

NetworkConnection* NetworkSession::clientConnection() const {
    return client_ ? client_.get() : localConnection();
}

NetworkConnection* NetworkSession::FindConnection(int connectionId) const {
    if (!server_) return client_ && client_->id_ == connectionId ? client_.get() : nullptr;
    auto it = server_->connections.find(connectionId);
    return it == server_->connections.end() ? nullptr : it->second.get();
}

std::vector<NetworkConnection*> NetworkSession::connections() const {
    std::vector<NetworkConnection*> out;
    if (server_)
        for (auto& [cid, conn] : server_->connections)
            if (!conn->closing_) out.push_back(conn.get());
    return out;
}

void NetworkSession::Disconnect(NetworkConnection& conn, const std::string& reason) {
    if (!server_) {
        if (&conn == client_.get()) StopClient();
        return;
    }
    if (conn.local_ || conn.closing_) return;
    world().log().info("{} closed: {}", Describe(conn), reason);
    if (serverTransport_) {
        FlushConnection(conn, *serverTransport_);
        serverTransport_->Flush();
        serverTransport_->Disconnect(conn.transportId_);
    }
    ServerDisconnected(conn);
}

void NetworkSession::ServerDisconnected(NetworkConnection& conn) {
    if (conn.closing_) return;
    conn.closing_ = true;
    if (conn.welcomed_) OnServerDisconnect(conn);
    if (server_) server_->doomed.push_back(conn.id_);
}

void NetworkSession::RemoveConnection(int cid) {
    if (!server_) return;
    auto it = server_->connections.find(cid);
    if (it == server_->connections.end()) return;
    for (auto& [nid, ref] : spawned_)
        if (NetworkIdentity* id = ref.get(); id && id->ownerConnection_ == cid) {
            id->ownerConnection_ = -1;
            RefreshLocalFlags(*id);
        }
    server_->byTransport.erase(it->second->transportId_);
    server_->connections.erase(it);
}

std::string NetworkSession::Describe(const NetworkConnection& conn) const {
    return "connection " + std::to_string(conn.id_);
}

void NetworkSession::OnServerConnect(NetworkConnection& conn) {
    world().log().info("{} connected", Describe(conn));
}
void NetworkSession::OnServerDisconnect(NetworkConnection& conn) {
    world().log().info("{} disconnected", Describe(conn));
    DestroyPlayerForConnection(conn);
}
void NetworkSession::OnServerReady(NetworkConnection& conn) {
    SetClientReady(conn);
    if (!playerTemplate.empty() && !conn.player_) AddPlayerForConnection(conn);
}
void NetworkSession::OnClientConnect(NetworkConnection&) {}
void NetworkSession::OnClientDisconnect(NetworkConnection&) { StopClient(); }
void NetworkSession::OnClientError(const std::string& reason) {
    world().log().error("Client could not join: {}", reason);
}
void NetworkSession::OnMatchCreate(bool, const std::string&, const MatchInfo&) {}
void NetworkSession::OnMatchList(bool, const std::string&, const std::vector<MatchSummary>&) {}
void NetworkSession::OnMatchJoined(bool, const std::string&, const MatchInfo&) {}

// ---- frame steps -----------------------------------------------------------------------

void NetworkSession::ReceiveStep() {
    if (matchmaker_) matchmaker_->Poll();
    retiredMatchmakers_.clear();
    if (server_) ServerReceive();
    if (client_) ClientReceive();
}

void NetworkSession::SendStep() {
    if (server_) {
        for (int cid : std::exchange(server_->doomed, {})) RemoveConnection(cid);
        SynchroniseDirty();
        for (auto& [cid, conn] : server_->connections) {
            if (conn->local_ || conn->closing_) continue;
            if (conn->welcomed_) SendPing(*conn, false);
            FlushConnection(*conn, *serverTransport_);
        }
        serverTransport_->Flush();
    }
    if (client_ && clientTransport_) {
        if (client_->welcomed_) SendPing(*client_, false);
        FlushConnection(*client_, *clientTransport_);
        clientTransport_->Flush();
    }
}

void NetworkSession::SynchroniseDirty() {
    bool anyRemote = false;
    for (auto& [cid, conn] : server_->connections)
        if (!conn->local_ && conn->ready_ && !conn->closing_) anyRemote = true;
    std::vector<uint8_t>& msg = scratch_;
    std::vector<std::pair<size_t, NetworkComponent*>> dirty;
    for (auto& [nid, ref] : spawned_) {
        NetworkIdentity* id = ref.get();
        if (!id) continue;
        dirty.clear();
        const auto& comps = id->networkComponents();
        for (size_t i = 0; i < comps.size(); ++i)
            if (NetworkComponent* c = comps[i].get(); c && c->syncDirtyBits()) dirty.emplace_back(i, c);
        if (dirty.empty()) continue;
        if (anyRemote && !id->serverOnly) {
            msg.clear();
            Writer w(msg, &resolver_);
            w.U8(static_cast<uint8_t>(MsgKind::Update));
            w.VarU(nid);
            w.U8(static_cast<uint8_t>(dirty.size()));
            for (auto& [index, c] : dirty) {
                w.U8(static_cast<uint8_t>(index));
                uint64_t bits = c->syncDirtyBits() & AllBits(c->netTable().syncs.size());
                w.VarU(bits);
                c->WriteSyncVars(w, bits);
            }
            for (auto& [cid, conn] : server_->connections)
                if (!conn->local_ && conn->ready_) Queue(*conn, Channel::Reliable, msg);
        }
        for (auto& [index, c] : dirty) c->ClearAllDirtyBits();
    }
}

void NetworkSession::ServerReceive() {
    events_.clear();
    serverTransport_->Poll(events_);
    double now = world().clock().realtimeSinceStartup();
    for (auto& ev : events_) {
        if (!server_) return;
        if (ev.kind == TransportEvent::Kind::Connected) {
            ServerConnected(ev.connection);
            continue;
        }
        auto it = server_->byTransport.find(ev.connection);
        if (it == server_->byTransport.end()) continue;
        NetworkConnection* conn = FindConnection(it->second);
        if (!conn || conn->closing_) continue;
        if (ev.kind == TransportEvent::Kind::Disconnected) {
            ServerDisconnected(*conn);
            continue;
        }
        HandlePacket(*conn, ev.channel, ev.data, true);
    }
    if (!server_) return;
    for (auto& [cid, conn] : server_->connections) {
        if (conn->local_ || conn->welcomed_ || conn->closing_) continue;
        if (now - conn->connectedAt_ > handshakeTimeout) {
            world().audit().warn("{}: no hello within {} s; closed", Describe(*conn), handshakeTimeout);
            Disconnect(*conn, "no hello");
        }
    }
}

void NetworkSession::ServerConnected(ConnectionId tid) {
    auto conn = std::make_unique<NetworkConnection>();
    conn->id_ = server_->nextConnectionId++;
    conn->transportId_ = tid;
    conn->connectedAt_ = world().clock().realtimeSinceStartup();
    NetworkConnection& c = *conn;
    server_->byTransport[tid] = c.id_;
    server_->connections[c.id_] = std::move(conn);
    int live = 0;
    for (auto& [cid, other] : server_->connections)
        if (!other->closing_) ++live;
    if (live > maxConnections) Refuse(c, "the server is full");
}

void NetworkSession::Refuse(NetworkConnection& conn, const std::string& reason) {
    world().log().warn("Refused {}: {}", Describe(conn), reason);
    world().audit().warn("{}: refused: {}", Describe(conn), reason);
    scratch_.clear();
    Writer w(scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Refuse));
    w.String(reason);
    Queue(conn, Channel::Reliable, scratch_);
    Disconnect(conn, reason);
}

void NetworkSession::ServerMessage(NetworkConnection& conn, Channel, Reader& r, MsgKind kind) {
    if (!conn.welcomed_ && kind != MsgKind::Hello) {
        r.Fail("message before hello");
        return;
    }
    switch (kind) {
        case MsgKind::Hello:
            ServerHello(conn, r);
            break;
        case MsgKind::Ready:
            if (!r.atEnd()) {
                r.Fail("trailing bytes");
                return;
            }
            if (conn.ready_ || conn.readyRequested_) {
                world().audit().warn("{}: ready sent twice", Describe(conn));
                return;
            }
            conn.readyRequested_ = true;
            if (!serverSceneLoading_) OnServerReady(conn);
            break;
        case MsgKind::Call:
            ServerCall(conn, r);
            break;
        case MsgKind::Ping:
        case MsgKind::Pong:
            HandlePing(conn, r, kind == MsgKind::Pong);
            break;
        default:
            r.Fail("not a client message");
            break;
    }
}

void NetworkSession::ServerHello(NetworkConnection& conn, Reader& r) {
    uint32_t magic = 0;
    uint16_t version = 0;
    if (!r.U32(magic) || !r.U16(version)) return;
    if (magic != kProtocolMagic) {
        r.Fail("not this game's protocol");
        return;
    }
    if (!r.atEnd()) {
        r.Fail("trailing bytes");
        return;
    }
    if (conn.welcomed_) {
        r.Fail("hello sent twice");
        return;
    }
    if (version != protocolVersion) {
        Refuse(conn, "protocol version mismatch: client speaks version " + std::to_string(version) +
                         ", server speaks version " + std::to_string(protocolVersion));
        return;
    }
    conn.welcomed_ = true;
    scratch_.clear();
    Writer w(scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Welcome));
    w.U16(protocolVersion);
    w.VarU(static_cast<uint64_t>(conn.id_));
    w.String(sessionScene);
    Queue(conn, Channel::Reliable, scratch_);
    OnServerConnect(conn);
}

void NetworkSession::ServerCall(NetworkConnection& conn, Reader& r) {
    uint32_t nid = 0;
    uint8_t compIndex = 0, callId = 0;
    if (!r.VarU32(nid) || !r.U8(compIndex) || !r.U8(callId)) return;
    NetworkIdentity* id = FindIdentity(nid);
    if (!id || id->serverOnly) {
        // May be a race with a destroy; not counted as malformed, but noted.
        world().audit().warn("{}: command for unknown net id {} dropped", Describe(conn), nid);
        r.Skip(r.remaining());
        return;
    }
    const auto& comps = id->networkComponents();
    NetworkComponent* comp = compIndex < comps.size() ? comps[compIndex].get() : nullptr;
    if (!comp) {
        r.Fail("bad component index");
        return;
    }
    const auto& table = comp->netTable();
    if (callId >= table.calls.size()) {
        r.Fail("bad call id");
        return;
    }
    const CallEntry& entry = *table.calls[callId];
    if (entry.kind != CallKind::Command) {
        r.Fail("not a command");
        return;
    }
    if (id->ownerConnection_ != conn.id_) {
        world().log().warn("Command {} for '{}' dropped: {} does not own it", entry.name, id->object().name(),
                           Describe(conn));
        world().audit().warn("{}: command {} for net id {} it does not own dropped", Describe(conn), entry.name, nid);
        r.Skip(r.remaining());
        return;
    }
    entry.invoke(comp, r);
}

// ---- client side -----------------------------------------------------------------------

void NetworkSession::ClientReceive() {
    events_.clear();
    clientTransport_->Poll(events_);
    std::vector<TransportEvent> events;
    events.swap(events_);
    for (auto& ev : events) {
        NetworkConnection* conn = client_.get();
        if (!conn) return;
        switch (ev.kind) {
            case TransportEvent::Kind::Connected: {
                scratch_.clear();
                Writer w(scratch_);
                w.U8(static_cast<uint8_t>(MsgKind::Hello));
                w.U32(kProtocolMagic);
                w.U16(protocolVersion);
                Queue(*conn, Channel::Reliable, scratch_);
                break;
            }
            case TransportEvent::Kind::Disconnected:
                if (conn->welcomed_) {
                    world().log().info("Disconnected from the server: {}", ev.reason);
                    OnClientDisconnect(*conn);
                } else {
                    lastError_ = conn->refused_.empty() ? ev.reason : conn->refused_;
                    OnClientError(lastError_);
                    StopClient();
                }
                break;
            case TransportEvent::Kind::Data:
                HandlePacket(*conn, ev.channel, ev.data, false);
                break;
        }
    }
}

void NetworkSession::ClientMessage(Channel, Reader& r, MsgKind kind) {
    if (kind == MsgKind::Welcome) {
        ClientWelcome(r);
        return;
    }
    if (kind == MsgKind::Refuse) {
        std::string reason;
        if (!r.String(reason)) return;
        client_->refused_ = reason;
        lastError_ = reason;
        world().log().error("Connection refused by the server: {}", reason);
        OnClientError(reason);
        StopClient();
        return;
    }
    if (!client_->welcomed_) {
        r.Fail("message before welcome");
        return;
    }
    switch (kind) {
        case MsgKind::Spawn:
            ClientSpawn(r);
            break;
        case MsgKind::Update:
            ClientUpdate(r);
            break;
        case MsgKind::Destroy:
            ClientDestroy(r);
            break;
        case MsgKind::Call:
            ClientCall(r);
            break;
        case MsgKind::Owner:
            ClientOwner(r);
            break;
        case MsgKind::Ping:
        case MsgKind::Pong:
            HandlePing(*client_, r, kind == MsgKind::Pong);
            break;
        default:
            r.Fail("not a server message");
            break;
    }
}

void NetworkSession::ClientWelcome(Reader& r) {
    uint16_t version = 0;
    uint32_t cid = 0;
    std::string scene;
    if (!r.U16(version) || !r.VarU32(cid) || !r.String(scene)) return;
    if (!r.atEnd()) {
        r.Fail("trailing bytes");
        return;
    }
    if (client_->welcomed_) {
        r.Fail("welcome twice");
        return;
    }
    if (version != protocolVersion) {
        r.Fail("welcome with another protocol version");
        return;
    }
    client_->id_ = static_cast<int>(cid);
    client_->welcomed_ = true;
    sessionScene = scene;
    if (scene.empty()) {
        FinishClientJoin();
        return;
    }
    if (!world().templates().SceneExists(scene)) {
        lastError_ = "the server's scene '" + scene + "' is not known here";
        OnClientError(lastError_);
        StopClient();
        return;
    }
    clientSceneWait_ = true;
    if (!LoadSessionScene()) {
        OnClientError(lastError_);
        StopClient();
    }
}

void NetworkSession::FinishClientJoin() {
    clientSceneWait_ = false;
    NetworkConnection* conn = client_.get();
    if (!conn) return;
    PrepareSceneObjectsOnClient();
    world().log().info("Connected to {} as connection {}", conn->address_, conn->id_);
    OnClientConnect(*conn);
    if (client_.get() != conn) return;
    scratch_.clear();
    Writer w(scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Ready));
    Queue(*conn, Channel::Reliable, scratch_);
    conn->ready_ = true;
}

void NetworkSession::ClientSpawn(Reader& r) {
    uint32_t nid = 0, templateId = 0, sceneIndex = 0;
    uint8_t flags = 0;
    if (!r.VarU32(nid) || !r.U8(flags)) return;
    if (nid == 0 || spawned_.count(nid)) {
        r.Fail(nid == 0 ? "net id 0" : "net id spawned twice");
        return;
    }
    if (flags & ~(kFlagOwned | kFlagPlayer | kFlagSceneObject)) {
        r.Fail("bad spawn flags");
        return;
    }
    bool scene = flags & kFlagSceneObject;
    if (scene ? !r.VarU32(sceneIndex) : !r.U32(templateId)) return;
    Vec3 pos;
    Quat rot;
    if (!ReadValue(r, pos) || !ReadValue(r, rot)) return;

    NetworkIdentity* id = nullptr;
    if (scene) {
        if (sceneIndex >= clientSceneObjects_.size() || !clientSceneObjects_[sceneIndex] ||
            clientSceneObjects_[sceneIndex]->isSpawned()) {
            r.Fail("bad scene object index");
            return;
        }
        id = clientSceneObjects_[sceneIndex].get();
    } else {
        auto it = templatePaths_.find(templateId);
        if (it == templatePaths_.end()) {
            world().log().error("Spawn with unknown template id {}: register the template as spawnable on every peer",
                                templateId);
            r.Fail("unknown template id");
            return;
        }
        SceneObject* obj = nullptr;
        try {
            obj = &world().Instantiate(TemplateRef{it->second}, pos, rot);
        } catch (const std::exception& e) {
            world().log().error("Cannot make '{}': {}", it->second, e.what());
            r.Skip(r.remaining());
            return;
        }
        id = obj->GetComponent<NetworkIdentity>();
        if (!id) {
            world().log().error("Spawned template '{}' has no NetworkIdentity", it->second);
            world().DestroyImmediate(*obj);
            r.Skip(r.remaining());
            return;
        }
        id->assetId = it->second;
    }
    id->object().transform().SetPositionAndRotation(pos, rot);
    id->CollectComponents();
    const auto& comps = id->networkComponents();
    uint8_t count = 0;
    bool ok = r.U8(count);
    if (ok && count != comps.size()) ok = r.Fail("component count differs");
    for (size_t i = 0; ok && i < comps.size(); ++i) {
        uint8_t n = 0;
        if (!r.U8(n)) {
            ok = false;
            break;
        }
        if (n == 0xff) continue;
        NetworkComponent* c = comps[i].get();
        if (!c || n != c->netTable().syncs.size()) {
            ok = r.Fail("synchronised value count differs");
            break;
        }
        ok = c->ReadSyncVars(r, AllBits(n), false);
    }
    if (ok && !r.atEnd()) ok = r.Fail("trailing bytes");
    if (!ok) {
        if (!scene) world().DestroyImmediate(id->object());
        return;
    }
    id->netId_ = nid;
    id->session_ = this;
    id->isServer_ = false;
    id->isClient_ = true;
    id->owned_ = flags & kFlagOwned;
    id->player_ = (flags & kFlagPlayer) && id->owned_;
    spawned_[nid] = Ref<NetworkIdentity>(id);
    for (auto& c : comps)
        if (c) c->ClearAllDirtyBits();
    if (id->player_) client_->player_.Reset(&id->object());
    if (scene && id->wasActive_) id->object().SetActive(true);
    StartOnClient(*id, false, false);
}

void NetworkSession::StartOnClient(NetworkIdentity& id, bool wasLocalPlayer, bool wasOwned) {
    Ref<NetworkIdentity> keep(&id);
    if (!id.started_) {
        id.started_ = true;
        ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartClient(); });
    }
    if (keep && !wasOwned && id.owned_) ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartAuthority(); });
    if (keep && !wasLocalPlayer && id.isLocalPlayer())
        ForEachComponent(id, [&](NetworkComponent& c) { c.OnStartLocalPlayer(); });
}

void NetworkSession::ClientUpdate(Reader& r) {
    uint32_t nid = 0;
    if (!r.VarU32(nid)) return;
    NetworkIdentity* id = FindIdentity(nid);
    if (!id) {
        r.Skip(r.remaining());  // destroyed here already
        return;
    }
    Ref<NetworkIdentity> keep(id);
    uint8_t count = 0;
    if (!r.U8(count)) return;
    for (uint8_t i = 0; i < count && keep; ++i) {
        uint8_t index = 0;
        uint64_t bits = 0;
        if (!r.U8(index) || !r.VarU(bits)) return;
        const auto& comps = id->networkComponents();
        NetworkComponent* c = index < comps.size() ? comps[index].get() : nullptr;
        if (!c) {
            r.Fail("bad component index");
            return;
        }
        if (bits == 0) {
            r.Fail("empty change bits");
            return;
        }
        if (!c->ReadSyncVars(r, bits, true)) return;
    }
    if (keep && !r.atEnd()) r.Fail("trailing bytes");
    else r.Skip(r.remaining());
}

void NetworkSession::ClientDestroy(Reader& r) {
    uint32_t nid = 0;
    if (!r.VarU32(nid)) return;
    if (!r.atEnd()) {
        r.Fail("trailing bytes");
        return;
    }
    NetworkIdentity* id = FindIdentity(nid);
    if (!id) return;  // already gone here
    Ref<NetworkIdentity> keep(id);
    ForEachComponent(*id, [&](NetworkComponent& c) { c.OnNetworkDestroy(); });
    if (!keep) return;
    spawned_.erase(nid);
    id->session_ = nullptr;
    world().Destroy(id->object());
}

void NetworkSession::ClientCall(Reader& r) {
    uint32_t nid = 0;
    uint8_t compIndex = 0, callId = 0;
    if (!r.VarU32(nid) || !r.U8(compIndex) || !r.U8(callId)) return;
    NetworkIdentity* id = FindIdentity(nid);
    if (!id) {
        r.Skip(r.remaining());
        return;
    }
    const auto& comps = id->networkComponents();
    NetworkComponent* comp = compIndex < comps.size() ? comps[compIndex].get() : nullptr;
    if (!comp) {
        r.Fail("bad component index");
        return;
    }
    const auto& table = comp->netTable();
    if (callId >= table.calls.size()) {
        r.Fail("bad call id");
        return;
    }
    const CallEntry& entry = *table.calls[callId];
    if (entry.kind == CallKind::Command) {
        r.Fail("a command sent to a client");
        return;
    }
    entry.invoke(comp, r);
}

void NetworkSession::ClientOwner(Reader& r) {
    uint32_t nid = 0;
    uint8_t flags = 0;
    if (!r.VarU32(nid) || !r.U8(flags)) return;
    if (!r.atEnd() || (flags & ~(kFlagOwned | kFlagPlayer))) {
        r.Fail("bad owner message");
        return;
    }
    NetworkIdentity* id = FindIdentity(nid);
    if (!id) return;
    bool wasLocal = id->isLocalPlayer(), wasOwned = id->owned_;
    id->owned_ = flags & kFlagOwned;
    id->player_ = (flags & kFlagPlayer) && id->owned_;
    if (id->player_) client_->player_.Reset(&id->object());
    else if (client_->player_.get() == &id->object()) client_->player_.Reset();
    StartOnClient(*id, wasLocal, wasOwned);
}

// ---- calls -----------------------------------------------------------------------------

CallRoute NetworkSession::RouteCall(NetworkComponent& comp, CallKind kind, const CallKey&, CallSite& site) {
    NetworkIdentity* id = comp.identity();
    const CallEntry& e = *site.entry;
    int compIndex = -1;
    const auto& comps = id->networkComponents();
    for (size_t i = 0; i < comps.size(); ++i)
        if (comps[i].get() == &comp) compIndex = static_cast<int>(i);
    if (compIndex < 0) {
        world().log().error("{} on '{}': the component is not part of its object's network set", e.name,
                            comp.object().name());
        return CallRoute::Refused;
    }
    bool remote = false, local = false;
    switch (kind) {
        case CallKind::Command:
            if (!id->hasAuthority()) {
                world().log().warn("Command {} on '{}' refused: this peer does not own the object", e.name,
                                   comp.object().name());
                return CallRoute::Refused;
            }
            if (id->isServer()) return CallRoute::Local;
            if (!client_ || !client_->welcomed_) {
                world().log().warn("Command {} on '{}' refused: not connected", e.name, comp.object().name());
                return CallRoute::Refused;
            }
            remote = true;
            break;
        case CallKind::Rpc:
            if (!id->isServer() || !server_) {
                world().log().warn("Remote call {} on '{}' refused: only the server sends remote calls", e.name,
                                   comp.object().name());
                return CallRoute::Refused;
            }
            local = id->isClient();
            remote = !id->serverOnly;
            break;
        case CallKind::Target: {
            if (!id->isServer() || !server_) {
                world().log().warn("Targeted remote call {} on '{}' refused: only the server sends them", e.name,
                                   comp.object().name());
                return CallRoute::Refused;
            }
            NetworkConnection* owner = id->connectionToClient();
            if (!owner || owner->closing_) {
                world().log().warn("Targeted remote call {} on '{}' refused: the object has no owner", e.name,
                                   comp.object().name());
                return CallRoute::Refused;
            }
            if (owner->local_) return CallRoute::Local;
            remote = true;
            break;
        }
    }
    if (!remote) return local ? CallRoute::Local : CallRoute::Refused;
    callBuf_.clear();
    callWriter_.U8(static_cast<uint8_t>(MsgKind::Call));
    callWriter_.VarU(id->netId());
    callWriter_.U8(static_cast<uint8_t>(compIndex));
    callWriter_.U8(static_cast<uint8_t>(site.id));
    site.writer = &callWriter_;
    return local ? CallRoute::LocalAndRemote : CallRoute::Remote;
}

bool NetworkSession::FinishCall(NetworkComponent& comp, CallSite& site) {
    const CallEntry& e = *site.entry;
    if (callBuf_.size() > limits.maxMessageBytes) {
        world().log().error("{} on '{}' not sent: {} bytes is over the message limit", e.name, comp.object().name(),
                            callBuf_.size());
        return false;
    }
    NetworkIdentity* id = comp.identity();
    switch (e.kind) {
        case CallKind::Command:
            if (client_) Queue(*client_, e.channel, callBuf_);
            break;
        case CallKind::Rpc:
            if (server_)
                for (auto& [cid, conn] : server_->connections)
                    if (!conn->local_ && conn->ready_) Queue(*conn, e.channel, callBuf_);
            break;
        case CallKind::Target:
            if (NetworkConnection* owner = id ? id->connectionToClient() : nullptr) Queue(*owner, e.channel, callBuf_);
            break;
    }
    return true;
}

// ---- packets ---------------------------------------------------------------------------

Channel NetworkSession::Delivery(Channel ch) const {
    size_t i = static_cast<size_t>(ch);
    return i < channels.size() ? channels[i] : Channel::Reliable;
}

void NetworkSession::Queue(NetworkConnection& conn, Channel ch, std::span<const uint8_t> msg) {
    if (conn.local_ || conn.closing_) return;
    if (msg.size() > limits.maxMessageBytes) {
        world().log().error("Message of {} bytes to {} not sent: over the message limit", msg.size(), Describe(conn));
        return;
    }
    Transport* t = &conn == client_.get() ? clientTransport_.get() : serverTransport_.get();
    Channel d = Delivery(ch);
    auto& buf = conn.out_[static_cast<size_t>(d)];
    size_t need = msg.size() + Writer::VarUSize(msg.size());
    size_t cap = d == Channel::Reliable ? kReliableBatchBytes : kUnreliableBatchBytes;
    if (!buf.empty() && buf.size() + need > cap && t) {
        t->Send(conn.transportId_, d, buf);
        buf.clear();
    }
    Writer w(buf);
    w.VarU(msg.size());
    w.Bytes(msg.data(), msg.size());
    auto& counters = conn.stats_.channel[static_cast<size_t>(ch) & 1];
    ++counters.messagesSent;
    counters.bytesSent += need;
}

void NetworkSession::FlushConnection(NetworkConnection& conn, Transport& t) {
    for (size_t i = 0; i < 2; ++i) {
        if (conn.out_[i].empty()) continue;
        t.Send(conn.transportId_, static_cast<Channel>(i), conn.out_[i]);
        conn.out_[i].clear();
    }
}

void NetworkSession::HandlePacket(NetworkConnection& conn, Channel ch, std::span<const uint8_t> bytes, bool server) {
    Reader packet(bytes, limits);
    auto& counters = conn.stats_.channel[static_cast<size_t>(ch) & 1];
    while (!packet.atEnd()) {
        uint64_t len = 0;
        if (!packet.VarU(len) || len == 0 || len > packet.remaining() || len > limits.maxMessageBytes) {
            Malformed(conn, "bad message framing", server);
            return;
        }
        std::span<const uint8_t> msg(packet.cursor(), static_cast<size_t>(len));
        packet.Skip(static_cast<size_t>(len));
        ++counters.messagesReceived;
        counters.bytesReceived += len + Writer::VarUSize(len);
        Reader r(msg, limits, &resolver_);
        uint8_t kind = 0;
        r.U8(kind);
        if (kind < 1 || kind > static_cast<uint8_t>(MsgKind::Last)) {
            Malformed(conn, "unknown message kind " + std::to_string(kind), server);
        } else if (server) {
            ServerMessage(conn, ch, r, static_cast<MsgKind>(kind));
            if (!r.ok()) Malformed(conn, std::string(KindName(kind)) + " message: " + r.error(), server);
        } else {
            ClientMessage(ch, r, static_cast<MsgKind>(kind));
            if (!r.ok() && client_.get() == &conn)
                Malformed(conn, std::string(KindName(kind)) + " message: " + r.error(), server);
        }
        // The handler may have closed this connection or stopped the session.
        if (server ? (!server_ || conn.closing_) : client_.get() != &conn) return;
    }
}

void NetworkSession::Malformed(NetworkConnection& conn, const std::string& what, bool server) {
    ++conn.stats_.malformed;
    world().audit().warn("{}: malformed message dropped: {}", Describe(conn), what);
    if (malformedLimit > 0 && conn.stats_.malformed >= static_cast<uint64_t>(malformedLimit)) {
        world().audit().warn("{}: closed after {} malformed messages", Describe(conn), conn.stats_.malformed);
        if (server) Disconnect(conn, "too many malformed messages");
        else {
            lastError_ = "the server sent too many malformed messages";
            StopClient();
        }
    }
}

void NetworkSession::SendPing(NetworkConnection& conn, bool force) {
    double now = world().clock().realtimeSinceStartup();
    if (!force && now - conn.lastPing_ < pingInterval) return;
    conn.lastPing_ = now;
    scratch_.clear();
    Writer w(scratch_);
    w.U8(static_cast<uint8_t>(MsgKind::Ping));
    w.F64(now);
    Queue(conn, Channel::Reliable, scratch_);
}

void NetworkSession::HandlePing(NetworkConnection& conn, Reader& r, bool pong) {
    double t = 0;
    if (!r.F64(t)) return;
    if (!r.atEnd()) {
        r.Fail("trailing bytes");
        return;
    }
    if (!pong) {
        std::vector<uint8_t> reply;
        Writer w(reply);
        w.U8(static_cast<uint8_t>(MsgKind::Pong));
        w.F64(t);
        Queue(conn, Channel::Reliable, reply);
        return;
    }
    double now = world().clock().realtimeSinceStartup();
    if (t > now || t < 0) return;
    conn.stats_.roundTripMs = static_cast<float>((now - t) * 1000.0);
    Transport* tr = &conn == client_.get() ? clientTransport_.get() : serverTransport_.get();
    if (tr && tr->RoundTripMs(conn.transportId_) > 0) conn.stats_.roundTripMs = tr->RoundTripMs(conn.transportId_);
}

// ---- match-making ----------------------------------------------------------------------

void NetworkSession::SetMatchTransportFactory(MatchTransportFactory factory) {
    GlobalMatchTransport() = std::move(factory);
}
void NetworkSession::SetMatchmakingClientFactory(MatchmakingClientFactory factory) {
    GlobalMatchmaker() = std::move(factory);
}

void NetworkSession::SetMatchmakingClient(std::unique_ptr<MatchmakingClient> client) {
    if (matchmaker_) retiredMatchmakers_.push_back(std::move(matchmaker_));
    matchmaker_ = std::move(client);
}

bool NetworkSession::StartMatchMaker() {
    if (matchmaker_) return true;
    if (GlobalMatchmaker()) matchmaker_ = GlobalMatchmaker()();
    if (!matchmaker_) world().log().warn("No match-making client is available");
    return matchmaker_ != nullptr;
}

void NetworkSession::StopMatchMaker() {
    if (matchmaker_) retiredMatchmakers_.push_back(std::move(matchmaker_));
}

bool NetworkSession::CreateMatch(const CreateMatchRequest& req) {
    if (!StartMatchMaker()) {
        OnMatchCreate(false, "no match-making client", MatchInfo{});
        return false;
    }
    matchmaker_->CreateMatch(req, [this, token = alive_](bool ok, const std::string& info, const MatchInfo& m) {
        if (!token->alive) return;
        if (ok) matchInfo_ = m;
        OnMatchCreate(ok, info, m);
    });
    return true;
}

bool NetworkSession::ListMatches(const ListMatchesRequest& req) {
    if (!StartMatchMaker()) {
        OnMatchList(false, "no match-making client", {});
        return false;
    }
    matchmaker_->ListMatches(
        req, [this, token = alive_](bool ok, const std::string& info, const std::vector<MatchSummary>& list) {
            if (token->alive) OnMatchList(ok, info, list);
        });
    return true;
}

bool NetworkSession::JoinMatch(const JoinMatchRequest& req) {
    if (!StartMatchMaker()) {
        OnMatchJoined(false, "no match-making client", MatchInfo{});
        return false;
    }
    matchmaker_->JoinMatch(req, [this, token = alive_](bool ok, const std::string& info, const MatchInfo& m) {
        if (!token->alive) return;
        if (ok) matchInfo_ = m;
        OnMatchJoined(ok, info, m);
    });
    return true;
}

bool NetworkSession::DropMatchConnection(uint64_t networkId) {
    if (!matchmaker_) return false;
    matchmaker_->DropConnection(networkId, [this, token = alive_](bool ok, const std::string& info) {
        if (token->alive && !ok) world().log().warn("Dropping the match connection failed: {}", info);
    });
    return true;
}

// ---- system and helpers ----------------------------------------------------------------

void NetworkSystem::NetworkReceive() {
    if (NetworkSession* s = session_.get()) s->ReceiveStep();
}
void NetworkSystem::EndOfFrame() {
    if (NetworkSession* s = session_.get()) s->SendStep();
}
void NetworkSystem::SceneLoaded(const std::string& scene) {
    if (NetworkSession* s = session_.get()) s->SceneLoaded(scene);
}
void NetworkSystem::Shutdown() {
    if (NetworkSession* s = session_.get()) s->Shutdown();
}

void NetworkSession::Shutdown() {
    ShutdownClient(false, false);
    ShutdownServer();
}

void NetworkDestroy(SceneObject& obj) {
    auto* id = obj.GetComponent<NetworkIdentity>();
    NetworkSession* s = id ? id->session() : nullptr;
    if (s) s->Destroy(obj);
    else obj.world().Destroy(obj);
}

void RegisterNetTypes() {
    TypeOf<NetworkSession>();
    TypeOf<NetworkIdentity>();
    TypeOf<NetworkComponent>();
}

}  // namespace vantor::net
