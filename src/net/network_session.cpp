/*
 * Starts and stops a host, server or client in a world, and passes frame steps, match-making
 * answers and public calls on to the three parts that do the work. BeginServer and BeginClient
 * take a transport, open it, register the session with NetworkSystem and, on a server, load the
 * session scene; SceneLoaded then resumes the start in FinishServerStart or the join in
 * FinishJoin. Once running, ReceiveStep polls for input and SendStep writes changed values into
 * the batches and flushes them. Virtual callbacks run in the middle of these sequences and may
 * stop the session, so the active state is tested again after many of them. Stopping runs the
 * callbacks first, then flushes and closes the transport, then releases the objects.
 */
#include "net/network_session.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "engine/scene_object.h"
#include "engine/templates.h"
#include "engine/world.h"
#include "net/enet_transport.h"
#include "net/session_client.h"
#include "net/session_internal.h"
#include "net/session_replication.h"
#include "net/session_server.h"

namespace vantor::net {

using namespace detail;

namespace {

// The factory is a function-local static, built on first use and shared by every session in the
// process. It is returned by reference so the setter can assign through it; until then it is an
// empty std::function, which callers test before calling.
MatchTransportFactory& GlobalMatchTransport() {
    static MatchTransportFactory f;
    return f;
}
MatchmakingClientFactory& GlobalMatchmaker() {
    static MatchmakingClientFactory f;
    return f;
}

}  // namespace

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
    r.field("joinTimeout", &NetworkSession::joinTimeout);
    r.field("maxUnreadyConnections", &NetworkSession::maxUnreadyConnections);
    r.field("maxUnreadyPerAddress", &NetworkSession::maxUnreadyPerAddress);
    r.field("refusalRate", &NetworkSession::refusalRate);
    r.field("refusalBurst", &NetworkSession::refusalBurst);
    r.field("refusalMemory", &NetworkSession::refusalMemory);
    r.field("joinTimeoutRoundTrips", &NetworkSession::joinTimeoutRoundTrips);
    r.field("linkTimeout", &NetworkSession::linkTimeout);
    r.field("linkTimeoutRoundTrips", &NetworkSession::linkTimeoutRoundTrips);
    r.field("maxConnectionsPerAddress", &NetworkSession::maxConnectionsPerAddress);
    r.field("messageRate", &NetworkSession::messageRate);
    r.field("messageBurst", &NetworkSession::messageBurst);
    r.field("auditInterval", &NetworkSession::auditInterval);
    r.field("pingInterval", &NetworkSession::pingInterval);
    r.field("levelOrigin", &NetworkSession::levelOrigin);
}

// Members are built in the order the class declares them, so callWriter_ receives the address of
// resolver_ before resolver_ itself is constructed. The body then fills in its session pointer,
// which the resolver follows without a null test.
NetworkSession::NetworkSession()
    : server_(std::make_unique<SessionServer>(*this)),
      client_(std::make_unique<SessionClient>(*this)),
      replication_(std::make_unique<Replication>(*this)),
      callWriter_(callBuf_, &resolver_, &limits) {
    resolver_.session = this;
}

// Match-making callbacks hold their own copy of this shared token and test it before touching the
// session. The flag drops before the members are destroyed, so a callback fired while matchmaker_
// goes away finds it already down.
NetworkSession::~NetworkSession() { alive_->alive = false; }

// With dontDestroyOnLoad set, a second manager removes itself and leaves the registered one alone.
// With it unset, the newcomer registers and takes over the frame steps from whichever session had
// them.
void NetworkSession::Awake() {
    NetworkSystem* sys = world().GetSystem<NetworkSystem>();
    if (dontDestroyOnLoad && sys && sys->session() && sys->session() != this) {
        // The kept-alive manager of an earlier scene stays in charge.
        world().log().debug("A session manager already exists; '{}' is removed", object().name());
        world().Destroy(object());
        return;
    }
    RegisterSystem();
    // The root is what gets kept, so a manager placed on a child object brings its whole hierarchy
    // along.
    if (dontDestroyOnLoad) world().DontDestroyOnLoad(object().root());
}

// Closes without stop callbacks, without loading the offline scene and without asking for the
// client's objects to be destroyed. On a host the first call finds no remote connection and leaves
// the client flag up; ShutdownServer then clears it.
void NetworkSession::OnDestroy() {
    ShutdownClient(false, false);
    ShutdownServer();
    // The test matters for a duplicate removed in Awake: its destruction must not unregister the
    // session that stayed in charge.
    if (NetworkSystem* sys = world().GetSystem<NetworkSystem>())
        if (sys->session() == this) sys->SetSession(nullptr);
    // Lowered here as well as in the destructor, so an answer that arrives between the two is
    // dropped.
    alive_->alive = false;
}

// The last session to register wins, and NetworkSystem drives just that one. Starting registers
// again because another session may have taken the place since Awake.
void NetworkSession::RegisterSystem() {
    NetworkSystem* sys = world().GetSystem<NetworkSystem>();
    if (!sys) sys = &world().AddSystem<NetworkSystem>();
    sys->SetSession(this);
}

// The registered session comes first; the search covers a session whose Awake has not registered
// it yet.
NetworkSession* NetworkSession::Get(World& world) {
    if (NetworkSystem* sys = world.GetSystem<NetworkSystem>())
        if (NetworkSession* s = sys->session()) return s;
    return world.FindObjectOfType<NetworkSession>(true);
}

// ---- start / stop ----------------------------------------------------------------------

bool NetworkSession::StartHost() { return StartHost(std::make_unique<EnetTransport>()); }
bool NetworkSession::StartHost(std::unique_ptr<Transport> transport) {
    return BeginServer(std::move(transport), true, serverBindToAddress ? networkAddress : "",
                       static_cast<uint16_t>(networkPort));
}
// Asks for port 0, so networkPort plays no part; listenPort() tells which port the transport got.
bool NetworkSession::StartLocalHost() {
    return BeginServer(std::make_unique<EnetTransport>(), true, "127.0.0.1", 0);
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

// The session's own factory wins over the process-wide one. A failure is put in lastError_ and
// logged here, so the callers just return false, leaving matchInfo_ as it was.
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
    // Stored before BeginServer because OnStartServer and OnStartHost can run inside that call and
    // may read matchInfo().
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

// Returns true once the transport listens and the scene load is under way, which can be before the
// scene objects are spawned. With the default settings the transport is asked for 8 players + 8
// joining + kRefusalSlots peers; a maxConnections of 0 still leaves room for one player. Failures
// up to Listen change nothing but lastError_, and the local transport is destroyed on return.
bool NetworkSession::BeginServer(std::unique_ptr<Transport> transport, bool host, const std::string& address,
                                 uint16_t port) {
    World::Scope scope(world());
    if (isNetworkActive()) {
        world().log().warn("A session is already running");
        return false;
    }
    if (!transport) return false;
    // A negative setting is raised to 0, which stands for any number.
    transport->LimitPeersPerAddress(std::max(0, maxConnectionsPerAddress));
    transport->SetLinkTimeouts(linkTimeouts());
    // Room for the players, the connections still joining, and a few more to be told why not.
    if (!transport->Listen(address, port,
                           std::max(1, maxConnections) + std::max(0, maxUnreadyConnections) + kRefusalSlots)) {
        // The text has to be copied now, as the transport it comes from is destroyed when this
        // function returns.
        lastError_ = transport->error();
        world().log().error("Server could not listen on port {}: {}", port, lastError_);
        return false;
    }
    audits_.SetInterval(auditInterval);
    replication_->BeginServing();
    lastError_.clear();
    // From here on the session owns the transport and the server part is open, so the failure
    // paths below undo the start through ShutdownServer instead of just returning.
    serverTransport_ = std::move(transport);
    server_->Open(host);
    RegisterSystem();
    RegisterAllSpawnables();
    if (sessionScene.empty()) {
        FinishServerStart();
        return true;
    }
    // Checked ahead of the load so that a mistyped scene name gives a plain error rather than an
    // exception from LoadScene.
    if (!world().templates().SceneExists(sessionScene)) {
        lastError_ = "there is no scene '" + sessionScene + "'";
        world().log().error("Server could not start: {}", lastError_);
        ShutdownServer();
        return false;
    }
    // The rest follows once the scene is in (at once, or at the end of this frame inside a tick).
    server_->SetSceneLoading(true);
    // The loading flag has to be up before this call: the scene may be reported from inside
    // LoadScene, and SceneLoaded finishes the start only while the flag is set.
    if (!LoadSessionScene()) {
        ShutdownServer();
        return false;
    }
    return true;
}

// Scene objects are spawned before OnStartServer, so that callback already finds them with net
// ids. The host's own client joins next, and last come the connections that asked to join while
// the scene was loading.
void NetworkSession::FinishServerStart() {
    server_->SetSceneLoading(false);
    SpawnSceneObjectsOnServer();
    // The session may have been stopped while the objects were being spawned; nothing may be
    // announced for it then.
    if (!server_->active()) return;
    bool host = server_->host();
    const std::string bound = serverTransport_ ? serverTransport_->LocalAddress() : std::string();
    // A relayed or in-process server has no port of its own.
    if (const uint16_t port = listenPort())
        world().log().info("Server started on port {}{}{}", port, bound.empty() ? "" : " of " + bound,
                           host ? " (host)" : "");
    else
        world().log().info("Server started without a port of its own (relayed or in-process){}", host ? " (host)" : "");
    OnStartServer();
    if (host && server_->active()) {
        OnStartHost();
        OnStartClient();
        if (server_->active()) ConnectLocalClient();
    }
    if (!server_->active()) return;
    // OnServerReady is virtual and can close other connections, so ids are gathered first and each
    // is looked up again. If handling 3 closes 5, the lookup of 5 gives null or a closing
    // connection and it is skipped, where a live map iterator could have become invalid.
    std::vector<int> waiting;
    for (auto& [cid, conn] : server_->all())
        if (conn->readyRequested_ && !conn->ready_) waiting.push_back(cid);
    for (int cid : waiting)
        if (NetworkConnection* c = FindConnection(cid); c && !c->closing_) OnServerReady(*c);
}

// Hears of each scene the world loads, but acts only on sessionScene and only while a start or
// join is waiting for it. Reloading that scene in mid-session therefore does not spawn or join a
// second time.
void NetworkSession::SceneLoaded(const std::string& scene) {
    if (server_->active() && server_->sceneLoading() && scene == sessionScene) FinishServerStart();
    else if (client_->connection() && client_->sceneWait() && scene == sessionScene) client_->FinishJoin();
}

// True means the attempt has begun, not that the server accepted: the answer arrives through
// ReceiveStep. OnStartClient thus runs before the welcome, and OnClientConnect or OnClientError
// follows later. lastDrop_ is cleared only once Connect has succeeded, so a failed attempt keeps
// the earlier reason.
bool NetworkSession::BeginClient(std::unique_ptr<Transport> transport, const std::string& address, uint16_t port) {
    World::Scope scope(world());
    if (isNetworkActive()) {
        world().log().warn("A session is already running");
        return false;
    }
    if (!transport) return false;
    transport->SetLinkTimeouts(linkTimeouts());
    if (!transport->Connect(address, port)) {
        lastError_ = transport->error();
        world().log().error("Client could not connect to {}:{}: {}", address, port, lastError_);
        return false;
    }
    lastError_.clear();
    lastDrop_.clear();
    clientTransport_ = std::move(transport);
    NetworkConnection& conn =
        client_->Open(address + ":" + std::to_string(port), world().clock().realtimeSinceStartup());
    RegisterSystem();
    RegisterAllSpawnables();
    world().log().info("Client connecting to {}", conn.address_);
    OnStartClient();
    return true;
}

// Turns an exception from LoadScene into lastError_ and false, so the caller can shut down in
// order. No session scene counts as success.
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

// Makes the host's own connection without a transport or a hello, which is why welcomed_ is set by
// hand. It has id 0 and is marked local, so the send and shutdown loops pass over it. The client
// flag goes up before the callbacks, so isHost() is already true inside them.
void NetworkSession::ConnectLocalClient() {
    auto conn = std::make_unique<NetworkConnection>();
    conn->id_ = 0;
    conn->local_ = true;
    conn->welcomed_ = true;
    conn->address_ = "local";
    NetworkConnection& c = server_->AddLocal(std::move(conn));
    client_->SetActive(true);
    OnServerConnect(c);
    OnClientConnect(c);
    // Either callback may have stopped the session and freed the connection. Comparing addresses
    // does not read through the reference, so the test holds even when the connection is gone.
    if (server_->active() && server_->local() == &c) OnServerReady(c);
}

// The stop callbacks run while connections and objects still exist, so they can send last
// messages. Each may itself stop the session, hence the repeated tests; ShutdownServer makes its
// own.
void NetworkSession::StopHost() {
    World::Scope scope(world());
    if (!server_->active()) return;
    OnStopHost();
    if (server_->active() && server_->host()) OnStopClient();
    if (server_->active()) OnStopServer();
    ShutdownServer();
    client_->SetActive(false);
    ReturnOffline();
}

void NetworkSession::StopServer() {
    World::Scope scope(world());
    if (!server_->active()) return;
    if (server_->host()) {
        StopHost();
        return;
    }
    OnStopServer();
    ShutdownServer();
    ReturnOffline();
}

// On a host the client cannot leave alone, so the whole host stops; on a server without a local
// client the call does nothing.
void NetworkSession::StopClient() {
    World::Scope scope(world());
    if (server_->active()) {
        if (server_->host()) StopHost();
        return;
    }
    if (!client_->active()) return;
    OnStopClient();
    ShutdownClient(true, true);
}

// The server is tested first because a host has both flags up and must go through the server's
// path.
void NetworkSession::Stop() {
    if (server_->active()) StopServer();
    else if (client_->active()) StopClient();
}

// Takes the connections out of the server part, then sends what is still batched to each before
// closing its link. The order is fixed: flush the batch into the transport, disconnect, flush the
// transport, shut it down. Swapping the steps could lose final messages such as the reason for a
// kick.
void NetworkSession::ShutdownServer() {
    if (!server_->active()) return;
    SessionServer::ConnectionMap closing = server_->Close();
    if (serverTransport_) {
        for (auto& [cid, conn] : closing) {
            // The local connection has no link to close, and a closing one is already being dealt
            // with.
            if (conn->local_ || conn->closing_) continue;
            FlushConnection(*conn, *serverTransport_);
            serverTransport_->Disconnect(conn->transportId_);
        }
        serverTransport_->Flush();
        serverTransport_->Shutdown();
    }
    replication_->ReleaseServerObjects();
    // A host's client is no more than this flag, so clearing it is all it takes to end it.
    client_->SetActive(false);
    serverTransport_.reset();
    world().log().info("Server stopped");
}

// `conn` owns the connection until the function ends, so it can still be flushed after the client
// part has let go of it. StopClient passes true for both arguments; teardown passes false for
// both.
void NetworkSession::ShutdownClient(bool loadOffline, bool destroyObjects) {
    std::unique_ptr<NetworkConnection> conn = client_->Close();
    if (!conn) {
        // With a server active this is a host, whose client flag is cleared by ShutdownServer or
        // StopHost; otherwise a leftover flag is cleared here.
        if (!server_->active()) client_->SetActive(false);
        return;
    }
    if (clientTransport_) {
        FlushConnection(*conn, *clientTransport_);
        clientTransport_->Flush();
        clientTransport_->Shutdown();
        clientTransport_.reset();
    }
    replication_->ReleaseClientObjects(destroyObjects);
    client_->ForgetSceneObjects();
    world().log().info("Client stopped");
    if (loadOffline) ReturnOffline();
}

// Runs after the session is down, so a failed load is only logged: there is nothing left to undo,
// and lastError_ keeps its value.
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
    // The order in which identities are found becomes their sceneIndex_, so changing this walk
    // renumbers the scene objects. Without a session scene the list stays empty and no object
    // counts as a scene object.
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

// Indices are given to all objects before the first is spawned, and the spawning goes through
// Refs, which read null once their object is destroyed. With A, B and C numbered 0, 1 and 2, if
// spawning A destroys B, then B is skipped and C still has index 2.
void NetworkSession::SpawnSceneObjectsOnServer() {
    std::vector<NetworkIdentity*> ids;
    CollectSceneIdentities(ids);
    for (size_t i = 0; i < ids.size(); ++i) ids[i]->sceneIndex_ = static_cast<int>(i);
    std::vector<Ref<NetworkIdentity>> refs(ids.begin(), ids.end());
    for (auto& r : refs)
        if (NetworkIdentity* id = r.get()) Spawn(id->object());
}


// ---- connections -----------------------------------------------------------------------

NetworkConnection* NetworkSession::localConnection() const {
    return server_->active() ? server_->local() : nullptr;
}

NetworkConnection* NetworkSession::clientConnection() const {
    NetworkConnection* conn = client_->connection();
    return conn ? conn : localConnection();
}

// On a plain client the sole match is the connection to the server, under its own id. On a server
// the result may be a connection that is closing, so FinishServerStart tests closing_ before using
// it.
NetworkConnection* NetworkSession::FindConnection(int connectionId) const {
    if (!server_->active()) {
        NetworkConnection* conn = client_->connection();
        return conn && conn->id_ == connectionId ? conn : nullptr;
    }
    return server_->Find(connectionId);
}

// Leaves out closing connections and is empty on a plain client. The pointers belong to the server
// part and end with their connections, so keep ids across frames instead.
std::vector<NetworkConnection*> NetworkSession::connections() const {
    std::vector<NetworkConnection*> out;
    if (server_->active())
        for (auto& [cid, conn] : server_->all())
            if (!conn->closing_) out.push_back(conn.get());
    return out;
}

// On a client, dropping the link to the server ends the whole session, and the reason is not used;
// any other connection is ignored. On a server just this connection is closed.
void NetworkSession::Disconnect(NetworkConnection& conn, const std::string& reason) {
    if (!server_->active()) {
        if (&conn == client_->connection()) StopClient();
        return;
    }
    server_->CloseConnection(conn, reason);
}

void NetworkSession::Kick(NetworkConnection& conn, const std::string& reason) { server_->Refuse(conn, reason); }
void NetworkSession::RefuseCommand(NetworkConnection& conn, std::string_view kind, std::string_view line, bool counts) {
    if (server_->active()) server_->RefuseCommand(conn, kind, line, counts);
}
const ConnectionStats& NetworkSession::closedStats() const { return server_->closedStats(); }
uint64_t NetworkSession::refusedConnections() const { return server_->refusedConnections(); }

// Gives the id alone, which keeps the remote address out of the connect and disconnect log lines.
std::string NetworkSession::Describe(const NetworkConnection& conn) const {
    return "connection " + std::to_string(conn.id_);
}

void NetworkSession::OnServerConnect(NetworkConnection& conn) {
    world().log().info("{} connected", Describe(conn));
}
// An override that does not call this version has to remove the connection's player object itself.
void NetworkSession::OnServerDisconnect(NetworkConnection& conn) {
    world().log().info("{} disconnected", Describe(conn));
    DestroyPlayerForConnection(conn);
}
// The connection is made ready first, so the client gets the existing objects before its own
// player is spawned. The player_ test keeps an object assigned earlier from being doubled.
void NetworkSession::OnServerReady(NetworkConnection& conn) {
    SetClientReady(conn);
    if (!playerTemplate.empty() && !conn.player_) AddPlayerForConnection(conn);
}
void NetworkSession::OnClientConnect(NetworkConnection&) {}
// Goes through StopClient, so the client's objects are destroyed and the offline scene is loaded.
// An override that wants to reconnect in place has to avoid this default.
void NetworkSession::OnClientDisconnect(NetworkConnection&) { StopClient(); }
// Must run while the client connection still exists: without it, welcomed_ cannot be read and the
// end of a joined session is logged as a failed join.
void NetworkSession::OnClientError(const std::string& reason) {
    // A session that was running and is closed (kicked, a server shutting down) was joined.
    if (const NetworkConnection* c = client_->connection(); c && c->welcomed_)
        world().log().error("The session ended: {}", reason);
    else
        world().log().error("Client could not join: {}", reason);
}
void NetworkSession::OnMatchCreate(bool, const std::string&, const MatchInfo&) {}
void NetworkSession::OnMatchList(bool, const std::string&, const std::vector<MatchSummary>&) {}
void NetworkSession::OnMatchJoined(bool, const std::string&, const MatchInfo&) {}


// ---- match-making ----------------------------------------------------------------------

void NetworkSession::SetMatchTransportFactory(MatchTransportFactory factory) {
    GlobalMatchTransport() = std::move(factory);
}
// Takes effect when StartMatchMaker next has to make a client; a session that already has one
// keeps it.
void NetworkSession::SetMatchmakingClientFactory(MatchmakingClientFactory factory) {
    GlobalMatchmaker() = std::move(factory);
}

// The old client is set aside rather than destroyed, because this may be called from one of its
// own callbacks, with its Poll still on the stack. Passing null leaves the session without a
// client until StartMatchMaker asks the factory.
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

// The retired client is no longer polled and is destroyed in the next ReceiveStep, or with the
// session.
void NetworkSession::StopMatchMaker() {
    if (matchmaker_) retiredMatchmakers_.push_back(std::move(matchmaker_));
}

// False means no request was made, and OnMatchCreate has by then already reported the failure.
// True means only that the request was handed on; its outcome comes through the callback.
bool NetworkSession::CreateMatch(const CreateMatchRequest& req) {
    if (!StartMatchMaker()) {
        OnMatchCreate(false, "no match-making client", MatchInfo{});
        return false;
    }
    matchmaker_->CreateMatch(req, [this, token = alive_](bool ok, const std::string& info, const MatchInfo& m) {
        if (!token->alive) return;
        // Recorded before the callback, so an override can start hosting from matchInfo(). A
        // failed answer leaves the earlier match in place.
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

// Records the match on success but opens no link; connecting to it is up to OnMatchJoined or its
// caller, through StartClient.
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

// Does not create a client just to drop a connection. True means the request was handed on; a
// failure is logged and reaches no callback.
bool NetworkSession::DropMatchConnection(uint64_t networkId) {
    if (!matchmaker_) return false;
    matchmaker_->DropConnection(networkId, [this, token = alive_](bool ok, const std::string& info) {
        if (token->alive && !ok) world().log().warn("Dropping the match connection failed: {}", info);
    });
    return true;
}


// ---- state and objects: answered by the parts -----------------------------------------

bool NetworkSession::isServerActive() const { return server_->active(); }
bool NetworkSession::isClientActive() const { return client_->active(); }
// BeginServer and BeginClient both refuse while either flag is up, so the two meet when
// ConnectLocalClient raises the client's flag on a running server.
bool NetworkSession::isHost() const { return server_->active() && client_->active(); }
bool NetworkSession::isNetworkActive() const { return server_->active() || client_->active(); }
// Asks the client part directly and not clientConnection(), so a host's local connection does not
// count here.
bool NetworkSession::isClientConnected() const {
    NetworkConnection* conn = client_->connection();
    return conn && conn->ready_;
}

bool NetworkSession::Spawn(SceneObject& obj, NetworkConnection* owner) { return replication_->Spawn(obj, owner); }
SceneObject* NetworkSession::SpawnTemplate(const TemplateRef& tmpl, const Vec3& position, const Quat& rotation,
                                           NetworkConnection* owner) {
    return replication_->SpawnTemplate(tmpl, position, rotation, owner);
}
void NetworkSession::Destroy(SceneObject& obj) { replication_->Destroy(obj); }
bool NetworkSession::ReplacePlayerForConnection(NetworkConnection& conn, SceneObject& obj) {
    return replication_->ReplacePlayerForConnection(conn, obj);
}
SceneObject* NetworkSession::AddPlayerForConnection(NetworkConnection& conn) {
    return replication_->AddPlayerForConnection(conn);
}
// Clears the connection's reference alone. With player_ empty, a later OnServerReady would create
// a new player object if a template is set.
void NetworkSession::ReleasePlayerForConnection(NetworkConnection& conn) { conn.player_.Reset(); }

// The longer of the two limits applies. With the defaults of 15 seconds and 20 round trips, a link
// at 200 ms gets 15 seconds, since 20 trips take only 4; at 1 second per trip it gets 20.
LinkTimeouts NetworkSession::linkTimeouts() const {
    LinkTimeouts t;
    t.floorSeconds = linkTimeout;
    t.roundTrips = linkTimeoutRoundTrips;
    return t;
}

void NetworkSession::DestroyPlayerForConnection(NetworkConnection& conn) {
    replication_->DestroyPlayerForConnection(conn);
}
void NetworkSession::SetClientReady(NetworkConnection& conn) { replication_->SetClientReady(conn); }

SceneObject* NetworkSession::FindLocalObject(uint32_t netId) const { return ObjectOf(netId); }
NetworkIdentity* NetworkSession::FindIdentity(uint32_t netId) const { return replication_->Find(netId); }
std::vector<NetworkIdentity*> NetworkSession::spawnedObjects() const { return replication_->spawnedObjects(); }
void NetworkSession::RegisterSpawnable(const TemplateRef& tmpl) { replication_->RegisterSpawnable(tmpl); }
bool NetworkSession::IsSpawnable(const std::string& path) const { return replication_->IsSpawnable(path); }
void NetworkSession::RegisterAllSpawnables() { replication_->RegisterAllSpawnables(); }

uint32_t NetworkSession::NetIdOf(const SceneObject* obj) const { return replication_->NetIdOf(obj); }
SceneObject* NetworkSession::ObjectOf(uint32_t netId) const {
    NetworkIdentity* id = replication_->Find(netId);
    return id ? &id->object() : nullptr;
}
void NetworkSession::QueueDirty(NetworkComponent& comp) { replication_->QueueDirty(comp); }
void NetworkSession::IdentityDestroyed(NetworkIdentity& id) { replication_->IdentityDestroyed(id); }


// ---- frame steps -----------------------------------------------------------------------

void NetworkSession::ReceiveStep() {
    // Match-making answers are delivered from inside Poll, so a callback may start or stop a
    // session here. The tests below come afterwards and see the new state.
    if (matchmaker_) matchmaker_->Poll();
    // Has to follow Poll: a callback may have retired the very client being polled, which must
    // live until Poll returns.
    retiredMatchmakers_.clear();
    if (server_->active()) server_->Receive();
    if (client_->connection()) client_->Receive();
}

// Doomed connections go first, so no changed values are written for them. SynchroniseDirty then
// fills the batches, and pings join them before the flush, so a value changed in this frame leaves
// in this frame.
void NetworkSession::SendStep() {
    if (server_->active()) {
        server_->RemoveDoomed();
        replication_->SynchroniseDirty();
        // The map is walked directly, so nothing called in this loop may add or remove a
        // connection.
        for (auto& [cid, conn] : server_->all()) {
            if (conn->local_ || conn->closing_) continue;
            if (conn->welcomed_) SendPing(*conn, false);
            FlushConnection(*conn, *serverTransport_);
        }
        serverTransport_->Flush();
    }
    NetworkConnection* conn = client_->connection();
    if (conn && clientTransport_) {
        if (conn->welcomed_) SendPing(*conn, false);
        FlushConnection(*conn, *clientTransport_);
        clientTransport_->Flush();
    }
}


// ---- system and helpers ----------------------------------------------------------------

void NetworkSystem::NetworkReceive() {
    // session_ is a Ref and reads null once the component is destroyed, so this and the other
    // hooks below do nothing when the session has gone before the world.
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

// Both calls return early when nothing is running, so OnDestroy can repeat them afterwards without
// effect.
void NetworkSession::Shutdown() {
    ShutdownClient(false, false);
    ShutdownServer();
}

// An object without an identity, or whose identity belongs to no session, is destroyed in its own
// world alone.
void NetworkDestroy(SceneObject& obj) {
    auto* id = obj.GetComponent<NetworkIdentity>();
    NetworkSession* s = id ? id->session() : nullptr;
    if (s) s->Destroy(obj);
    else obj.world().Destroy(obj);
}

// Requesting each type through TypeOf is what registers it; the results are not needed. Call it
// before loading scenes or templates that use these components.
void RegisterNetTypes() {
    TypeOf<NetworkSession>();
    TypeOf<NetworkIdentity>();
    TypeOf<NetworkComponent>();
}

}  // namespace vantor::net
