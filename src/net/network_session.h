#pragma once
// The session manager: starts and stops a host (server and local client in one world), a
// server or a client, loads the session scene on every peer, spawns objects on the clients and
// routes synchronised values and calls. It is a component (kept alive across scene loads) and
// drives itself through NetworkSystem, a WorldSystem: receive at NetworkReceive, synchronise
// and send at EndOfFrame.
//
// Kinds of session manager extend it through the virtual callbacks below.
//
// It is made of three parts, each a class of its own beside the component: SessionServer (the
// server's connections, their hello and commands), SessionClient (the connection to a server,
// joining, applying what the server sends) and Replication (spawned objects, net ids, templates,
// owners, changed values). The component keeps the settings, the public API below, starting and
// stopping, match-making, and the wire every part sends and receives through.
//
// Internet matches: SetMatchmakingClient (or the process-wide SetMatchmakingClientFactory)
// provides the service's client; CreateMatch / ListMatches / JoinMatch answer through
// OnMatchCreate / OnMatchList / OnMatchJoined. StartHost(MatchInfo) and StartClient(MatchInfo)
// carry the session over the service's relay: they ask the match transport factory (set
// process-wide by the match-making layer with SetMatchTransportFactory, or per session with
// SetSessionMatchTransportFactory) for a Transport bound to that match, then Listen /
// Connect on it with the match's relay address and port.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/component.h"
#include "engine/world.h"
#include "net/flood_rules.h"
#include "net/matchmaking_client.h"
#include "net/network_component.h"
#include "net/network_identity.h"
#include "net/protocol.h"
#include "net/transport.h"
#include "net/wire.h"

namespace vantor::net {

struct ChannelCounters {
    uint64_t messagesSent = 0;
    uint64_t bytesSent = 0;
    uint64_t messagesReceived = 0;
    uint64_t bytesReceived = 0;
};

struct ConnectionStats {
    ChannelCounters channel[2];
    uint64_t malformed = 0;
    uint64_t refused = 0;   // commands dropped: unknown net id, object not owned, ready twice, refused by a handler
    uint64_t overRate = 0;  // messages dropped past the message rate
    float roundTripMs = 0.0f;
};

// One peer as the session sees it: on a server one per client (the host's own is local), on a
// client the one towards its server.
class NetworkConnection {
public:
    int connectionId() const { return id_; }
    bool isReady() const { return ready_; }
    bool isLocal() const { return local_; }
    // Server: the connection has asked to join (said ready): it holds a player slot. Before
    // that it is only joining, and counts against the caps of unready connections instead.
    bool holdsSlot() const { return local_ || ready_ || readyRequested_; }
    const std::string& address() const { return address_; }
    SceneObject* playerObject() const { return player_.get(); }
    const ConnectionStats& stats() const { return stats_; }
    const std::string& refusedReason() const { return refused_; }
    double connectedAt() const { return connectedAt_; }  // realtimeSinceStartup of the server's world
    // When its last packet came (realtimeSinceStartup of this peer's world; its connecting, before any).
    double lastHeardAt() const { return std::max(connectedAt_, lastHeardAt_); }
    // Why the transport closed it ("" while open, or when the session closed it itself).
    const std::string& closeReason() const { return closeReason_; }
    // It said goodbye on purpose (rather than going silent).
    bool left() const { return closeReason_ == kPeerLeft; }

private:
    friend class NetworkSession;
    friend class SessionServer;
    friend class SessionClient;
    friend class Replication;
    int id_ = 0;
    ConnectionId transportId_ = -1;
    bool local_ = false;
    bool ready_ = false;
    bool welcomed_ = false;  // server: hello accepted; client: welcome received
    bool readyRequested_ = false;
    bool closing_ = false;
    uint64_t strikes_ = 0;  // malformed, refused and over-rate messages: the budget malformedLimit caps
    TokenBucket rate_;
    TokenBucket refusals_;  // refused commands, when the connection has no address to keep them by
    std::string address_;
    std::string refused_;
    std::string closeReason_;
    double lastHeardAt_ = 0;
    Ref<SceneObject> player_;
    ConnectionStats stats_;
    std::vector<uint8_t> out_[2];
    size_t reliableBatch_ = 0;  // bytes at which a reliable batch is sent; 0 until first asked
    // The target of the last Call in each batch being filled; a call to the same one goes as CallAgain.
    // One integer, so building, copying and comparing it cost no more than a register.
    struct CallTarget {
        uint64_t key = 0;  // valid << 48 | net id << 16 | component << 8 | call
        static CallTarget Of(uint32_t netId, uint8_t component, uint8_t call) {
            return {uint64_t{1} << 48 | uint64_t{netId} << 16 | uint64_t{component} << 8 | call};
        }
        bool valid() const { return key != 0; }
        void Clear() { key = 0; }
        uint32_t netId() const { return static_cast<uint32_t>(key >> 16); }
        uint8_t component() const { return static_cast<uint8_t>(key >> 8); }
        uint8_t call() const { return static_cast<uint8_t>(key); }
        bool operator==(const CallTarget&) const = default;
    } lastCall_[2];
    double connectedAt_ = 0.0;
    double lastPing_ = 0.0;
};

using MatchTransportFactory = std::function<std::unique_ptr<Transport>(const MatchInfo& match, bool server)>;
using MatchmakingClientFactory = std::function<std::unique_ptr<MatchmakingClient>()>;

class NetworkSystem;
class SessionServer;
class SessionClient;
class Replication;

class NetworkSession : public Component {
    VANTOR_COMPONENT(NetworkSession, Component)
public:
    // Settings (scene setup).
    std::string networkAddress = "127.0.0.1";
    int networkPort = 7777;
    int maxConnections = 8;  // the host's own client counts as one
    std::string matchName = "default";
    int matchSize = 8;
    std::string sessionScene;   // loaded by every peer when the session starts ("" = stay)
    std::string offlineScene;   // loaded when the session stops ("" = stay)
    TemplateRef playerTemplate;
    std::vector<TemplateRef> spawnableTemplates;
    std::vector<Channel> channels{Channel::Reliable, Channel::Unreliable};  // delivery of channel 0, 1
    bool dontDestroyOnLoad = true;
    bool serverBindToAddress = false;  // listen on networkAddress only (else on every interface)
    int malformedLimit = 10;        // malformed, refused or over-rate messages before a connection is closed
    // Seconds a new connection has to say hello: short, as connections still joining are few, but
    // long enough for a hello to cross a slow, lossy link more than once.
    float handshakeTimeout = 8.0f;
    float joinTimeout = 10.0f;      // seconds a new connection has to become ready (0: none) ...
    float joinTimeoutRoundTrips = 40.0f;  // ... or this many of its round trips, when longer
    float linkTimeout = 15.0f;      // seconds a link may go unacknowledged before it counts as lost ...
    float linkTimeoutRoundTrips = 20.0f;  // ... or this many of its round trips, when longer
    int maxConnectionsPerAddress = 4;  // connections of one remote address (0: any number)
    int maxUnreadyConnections = 8;     // connections still joining, in all; they hold no player slot (0: any number)
    int maxUnreadyPerAddress = 2;      // ... and of one remote address (0: any number)
    float refusalRate = 2.0f;       // commands a second a handler may refuse a client on average ...
    float refusalBurst = 40.0f;     // ... and at once; past that the connection is closed (rate 0: never)
    float refusalMemory = 60.0f;    // seconds an address keeps its refusal budget after its connections close
    float messageRate = 200.0f;     // messages a second a client may send on average (0: any number)
    float messageBurst = 400.0f;    // ... and at once
    float auditInterval = 5.0f;     // like audit lines of one connection beyond a few are summed up over this
    float pingInterval = 1.0f;
    Vec3 levelOrigin{0.0f};         // packed positions travel relative to it (every peer the same)

    // Not scene settings.
    uint16_t protocolVersion = kProtocolVersion;
    WireLimits limits;
    // Asked with the remote address before a new connection takes a slot: a reason refuses it.
    std::function<std::string(const std::string& address)> admission;

    static void Reflect(Reflector<NetworkSession>& r);

    NetworkSession();
    ~NetworkSession() override;
    void Awake() override;
    void OnDestroy() override;

    // Starting and stopping. Without a transport, ENet on networkAddress:networkPort.
    bool StartHost();
    // A host nobody outside this machine can reach: ENet on 127.0.0.1, on any free port.
    bool StartLocalHost();
    bool StartHost(std::unique_ptr<Transport> transport);
    bool StartHost(const MatchInfo& match);
    bool StartServer();
    bool StartServer(std::unique_ptr<Transport> transport);
    bool StartServer(const MatchInfo& match);
    bool StartClient();
    bool StartClient(std::unique_ptr<Transport> transport);  // towards networkAddress:networkPort
    bool StartClient(std::unique_ptr<Transport> transport, const std::string& address, uint16_t port);
    bool StartClient(const MatchInfo& match);
    void StopHost();
    void StopServer();
    void StopClient();
    void Stop();  // whatever runs

    bool isServerActive() const;
    bool isClientActive() const;
    bool isHost() const;
    bool isNetworkActive() const;
    // Client: the welcome has arrived (the session scene is loaded).
    bool isClientConnected() const;
    const std::string& lastError() const { return lastError_; }
    // Why the transport closed the last joined session's link ("" when it did not: still
    // running, refused, or stopped here). Cleared when a client starts.
    const std::string& lastDrop() const { return lastDrop_; }
    uint16_t listenPort() const;
    Transport* serverTransport() const { return serverTransport_.get(); }
    Transport* clientTransport() const { return clientTransport_.get(); }

    // Objects (server).
    // Makes the object known to every ready client (with its current state).
    bool Spawn(SceneObject& obj, NetworkConnection* owner = nullptr);
    // Instantiates a template (registering it as spawnable) and spawns it.
    SceneObject* SpawnTemplate(const TemplateRef& tmpl, const Vec3& position, const Quat& rotation,
                               NetworkConnection* owner = nullptr);
    // Destroys on the server and on every client.
    void Destroy(SceneObject& obj);
    // Makes `obj` the connection's player object (spawning it if needed); the old one stays.
    bool ReplacePlayerForConnection(NetworkConnection& conn, SceneObject& obj);
    // Creates the connection's player object from the player template.
    SceneObject* AddPlayerForConnection(NetworkConnection& conn);
    void DestroyPlayerForConnection(NetworkConnection& conn);
    // The connection stops having a player object; the object stays spawned (nobody's).
    void ReleasePlayerForConnection(NetworkConnection& conn);
    // The link settings above as the transports take them.
    LinkTimeouts linkTimeouts() const;
    // Server: marks the connection ready and sends it every spawned object.
    void SetClientReady(NetworkConnection& conn);

    SceneObject* FindLocalObject(uint32_t netId) const;
    NetworkIdentity* FindIdentity(uint32_t netId) const;
    std::vector<NetworkIdentity*> spawnedObjects() const;
    // Adds a template clients may be asked to make (idempotent).
    void RegisterSpawnable(const TemplateRef& tmpl);
    bool IsSpawnable(const std::string& path) const;
    // Registers the player template and every spawnable template (done again at each start).
    void RegisterAllSpawnables();

    // Connections.
    // Client side: the connection to the server (on a host, its own local connection).
    NetworkConnection* clientConnection() const;
    NetworkConnection* localConnection() const;  // host's own
    NetworkConnection* FindConnection(int connectionId) const;
    std::vector<NetworkConnection*> connections() const;  // server side, the local one included
    void Disconnect(NetworkConnection& conn, const std::string& reason);
    // Tells the client why, then closes the connection.
    void Kick(NetworkConnection& conn, const std::string& reason);
    // Server: a command handler refused what the connection asked. The line goes to the audit
    // log with its peer text escaped, aggregated with the others of its kind; with `counts`, the
    // refusal takes from the connection's refusal budget (kept by its address across
    // reconnects), and a connection past it is closed. Safe to call with the local connection
    // (audited, never closed).
    void RefuseCommand(NetworkConnection& conn, std::string_view kind, std::string_view line, bool counts = true);
    // Server: counters of the connections already closed, and how many were refused on arrival.
    const ConnectionStats& closedStats() const;
    uint64_t refusedConnections() const;

    // Callbacks for kinds of session manager.
    virtual void OnStartHost() {}
    virtual void OnStartServer() {}
    virtual void OnStartClient() {}
    virtual void OnStopHost() {}
    virtual void OnStopServer() {}
    virtual void OnStopClient() {}
    virtual void OnServerConnect(NetworkConnection& conn);
    virtual void OnServerDisconnect(NetworkConnection& conn);  // default: destroys its player object
    virtual void OnServerReady(NetworkConnection& conn);       // default: ready, world, player object
    virtual void OnClientConnect(NetworkConnection& conn);     // the welcome arrived; ready follows
    virtual void OnClientDisconnect(NetworkConnection& conn);  // default: StopClient
    virtual void OnClientError(const std::string& reason);     // refused or could not connect
    virtual void OnMatchCreate(bool success, const std::string& extendedInfo, const MatchInfo& match);
    virtual void OnMatchList(bool success, const std::string& extendedInfo, const std::vector<MatchSummary>& matches);
    virtual void OnMatchJoined(bool success, const std::string& extendedInfo, const MatchInfo& match);

    // Match-making.
    void SetMatchmakingClient(std::unique_ptr<MatchmakingClient> client);
    MatchmakingClient* matchmaker() const { return matchmaker_.get(); }
    // Creates the client from the factory when none is set. False when neither exists.
    bool StartMatchMaker();
    void StopMatchMaker();
    bool CreateMatch(const CreateMatchRequest& req);
    bool ListMatches(const ListMatchesRequest& req);
    bool JoinMatch(const JoinMatchRequest& req);
    bool DropMatchConnection(uint64_t networkId);
    const MatchInfo& matchInfo() const { return matchInfo_; }
    bool hasMatchInfo() const { return matchInfo_.networkId != 0; }
    void ForgetMatchInfo() { matchInfo_ = {}; }
    static void SetMatchTransportFactory(MatchTransportFactory factory);
    static void SetMatchmakingClientFactory(MatchmakingClientFactory factory);
    void SetSessionMatchTransportFactory(MatchTransportFactory factory) { sessionMatchTransport_ = std::move(factory); }

    // The session of a world (the one that started last, else any), or null.
    static NetworkSession* Get(World& world);

    // Object references on the wire.
    uint32_t NetIdOf(const SceneObject* obj) const;
    SceneObject* ObjectOf(uint32_t netId) const;
    const NetResolver& resolver() const { return resolver_; }

    // Driven by NetworkSystem.
    void ReceiveStep();
    void SendStep();
    void SceneLoaded(const std::string& scene);
    // Closes everything at once, without callbacks or scene loads (world teardown).
    void Shutdown();

    // Used by NetworkComponent / NetworkIdentity.
    CallRoute RouteCall(NetworkComponent& comp, NetworkIdentity& id, CallKind kind, CallSite& site);
    void QueueDirty(NetworkComponent& comp);
    bool FinishCall(NetworkComponent& comp, CallSite& site);
    void IdentityDestroyed(NetworkIdentity& id);

private:
    // The parts share the settings, the transports and the wire below.
    friend class SessionServer;
    friend class SessionClient;
    friend class Replication;

    // Starting, stopping, scenes, match-making (network_session.cpp).
    bool BeginServer(std::unique_ptr<Transport> transport, bool host, const std::string& address, uint16_t port);
    bool BeginClient(std::unique_ptr<Transport> transport, const std::string& address, uint16_t port);
    bool LoadSessionScene();
    void FinishServerStart();
    void CollectSceneIdentities(std::vector<NetworkIdentity*>& out);
    void SpawnSceneObjectsOnServer();
    void ConnectLocalClient();
    void ShutdownServer();
    void ShutdownClient(bool loadOffline, bool destroyObjects);
    std::unique_ptr<Transport> MatchTransport(const MatchInfo& match, bool server);
    void ReturnOffline();
    void RegisterSystem();
    std::string Describe(const NetworkConnection& conn) const;

    // Messages both ways: calls leaving, batches, packets arriving, faults, pings (session_wire.cpp).
    // The object, component and call a Call names (and the packet's next CallAgain will).
    bool ReadCallTarget(Reader& r, bool again, NetworkConnection::CallTarget& out);
    void HandlePacket(NetworkConnection& conn, Channel ch, std::span<const uint8_t> bytes, bool server);
    void Malformed(NetworkConnection& conn, const std::string& what, bool server);
    void MalformedKind(NetworkConnection& conn, uint8_t kind, bool server);
    void MalformedMessage(NetworkConnection& conn, uint8_t kind, const Reader& r, bool server);
    void OverRate(NetworkConnection& conn, bool server);
    void Strike(NetworkConnection& conn, bool server);
    // Whether an audit line of this kind for the connection is written now (else it is counted).
    bool AuditNote(const NetworkConnection& conn, const char* kind);
    void FlushAudit();
    void Queue(NetworkConnection& conn, Channel ch, std::span<const uint8_t> msg);
    // Frames the message written into the connection's batch from `start` on (a length byte
    // kept free there) and sends what was batched before it when the batch is full.
    void CommitInPlace(NetworkConnection& conn, Channel ch, size_t start);
    void FlushConnection(NetworkConnection& conn, Transport& t);
    void SendPing(NetworkConnection& conn, bool force);
    void HandlePing(NetworkConnection& conn, Reader& r, bool pong);
    Channel Delivery(Channel ch) const {
        const size_t i = static_cast<size_t>(ch);
        return i < channels.size() ? channels[i] : Channel::Reliable;
    }

    std::unique_ptr<Transport> serverTransport_;
    std::unique_ptr<Transport> clientTransport_;
    // The parts, made with the session and kept as long as it lives.
    std::unique_ptr<SessionServer> server_;
    std::unique_ptr<SessionClient> client_;
    std::unique_ptr<Replication> replication_;

    // Messages.
    std::string lastError_;
    std::string lastDrop_;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> callBuf_;  // a call to several connections, encoded once
    Writer callWriter_;
    // A call to one connection is written straight into its batch, from `start` on.
    struct InPlaceCall {
        NetworkConnection* conn = nullptr;
        Channel channel = Channel::Reliable;
        size_t start = 0;
        bool again = false;  // written as CallAgain
        NetworkConnection::CallTarget target;
    } inPlace_;
    NetworkConnection::CallTarget lastCallIn_;  // of the packet being read
    // The command the packet's repeats are for, resolved at the run's first repeat (session_wire.cpp).
    struct RepeatTarget {
        NetworkConnection* conn = nullptr;  // null: none
        Ref<NetworkIdentity> identity;
        Ref<NetworkComponent> component;
        const CallEntry* entry = nullptr;
    } repeat_;
    void NoteRepeatTarget(NetworkConnection& conn);
    size_t BatchCap(NetworkConnection& conn, Channel delivery);
    CallRoute RefuseCall(const NetworkComponent& comp, const CallEntry& e, const char* kind, const char* why);
    bool RepeatCommand(NetworkConnection& conn, Reader& r);
    std::vector<TransportEvent> events_;
    AuditAggregator audits_;

    std::unique_ptr<MatchmakingClient> matchmaker_;
    std::vector<std::unique_ptr<MatchmakingClient>> retiredMatchmakers_;
    MatchInfo matchInfo_;
    MatchTransportFactory sessionMatchTransport_;
    std::shared_ptr<LifeToken> alive_ = std::make_shared<LifeToken>();
    struct Resolver : NetResolver {
        const NetworkSession* session = nullptr;
        uint32_t NetIdOf(const SceneObject* obj) const override { return session->NetIdOf(obj); }
        SceneObject* ObjectOf(uint32_t id) const override { return session->ObjectOf(id); }
        Vec3 LevelOrigin() const override { return session->levelOrigin; }
    } resolver_;
};

// Hooks the session into the world's frame.
class NetworkSystem : public WorldSystem {
public:
    void NetworkReceive() override;
    void EndOfFrame() override;
    void SceneLoaded(const std::string& scene) override;
    void Shutdown() override;
    void SetSession(NetworkSession* s) { session_ = s; }
    NetworkSession* session() const { return session_.get(); }

private:
    Ref<NetworkSession> session_;
};

// A spawned object's destruction on the server and every client (no-op off the network).
void NetworkDestroy(SceneObject& obj);

// Registers the network layer's component types for scenes and templates.
void RegisterNetTypes();

}  // namespace vantor::net

namespace vantor {
using net::NetworkConnection;
using net::NetworkSession;
}
