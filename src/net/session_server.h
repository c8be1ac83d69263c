#pragma once
// The server side of a session: the connections (the host's own local one included), their
// hello, their commands (each checked against the object's owner before its handler runs), their
// timeouts and refusals, and their leaving. It owns the connection table and the counters of the
// connections already closed; the transport, the batches and the settings stay with the session.
// Internal to the session's source files.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/network_session.h"

namespace vantor::net {

class SessionServer {
public:
    using ConnectionMap = std::map<int, std::unique_ptr<NetworkConnection>>;

    explicit SessionServer(NetworkSession& session) : session_(session) {}

    // A server runs (from its start until it stops).
    bool active() const { return active_; }
    // Counts the starts: a handler that stops and starts the server again leaves a new run.
    uint64_t run() const { return runs_; }
    bool host() const { return host_; }
    // The session scene is still loading: ready connections wait for it.
    bool sceneLoading() const { return sceneLoading_; }
    void SetSceneLoading(bool loading) { sceneLoading_ = loading; }

    // Starts with no connections.
    void Open(bool host);
    // Stops: empties the table and hands its connections over, to be closed by the caller.
    ConnectionMap Close();

    // Every connection, closing ones included, by id.
    const ConnectionMap& all() const { return connections_; }
    NetworkConnection* local() const { return local_; }
    NetworkConnection* Find(int connectionId) const {
        auto it = connections_.find(connectionId);
        return it == connections_.end() ? nullptr : it->second.get();
    }
    // The host's own connection (id 0).
    NetworkConnection& AddLocal(std::unique_ptr<NetworkConnection> conn);

    // Transport events, then connections too slow to join.
    void Receive();
    void Message(NetworkConnection& conn, Channel ch, Reader& r, MsgKind kind);
    // Tells the client why, then closes the connection. `quiet`: the caller has written (or
    // counted) the audit line.
    void Refuse(NetworkConnection& conn, const std::string& reason, bool quiet = false);
    // The connection is closed for flooding the server with malformed or refused messages: its
    // address waits as after a flood of refused commands.
    void FloodedFrom(const NetworkConnection& conn);
    // A command its handler refused (see NetworkSession::RefuseCommand).
    void RefuseCommand(NetworkConnection& conn, std::string_view kind, std::string_view line, bool counts);
    // Closes a remote connection at once (its batches sent first).
    void CloseConnection(NetworkConnection& conn, const std::string& reason);
    // Drops the connections closed during the frame.
    void RemoveDoomed();

    const ConnectionStats& closedStats() const { return closedStats_; }
    uint64_t refusedConnections() const { return refusedConnections_; }

private:
    float JoinDeadline(const NetworkConnection& conn) const;
    World& world() const { return session_.world(); }
    void Clear();
    void Connected(ConnectionId tid);
    void Disconnected(NetworkConnection& conn);
    void Hello(NetworkConnection& conn, Reader& r);
    bool CheckFingerprints(NetworkConnection& conn, Reader& r);
    void Call(NetworkConnection& conn, Reader& r, bool again);
    void RemoveConnection(int id);
    // Refusals past the budget, and the audit lines of a flood, are kept by remote address, so
    // reconnecting resets neither; connections without one (the host's own, some relays) keep
    // their own.
    struct AddressRecord {
        TokenBucket refusals;
        double seen = 0.0;  // last connection or refusal
        int key = 0;        // its key in addressAudits_
        bool cooling = false;  // closed for refusals: no new connection until half the budget is back
    };
    AddressRecord* Record(const std::string& address, double now, bool create);
    void ForgetOldRecords(double now);
    TokenBucket& RefusalBudget(NetworkConnection& conn, double now);
    // Whether a line of this kind about the connection is written now: counted by address when it has one.
    bool NoteLine(const NetworkConnection& conn, std::string_view kind, double now);
    void FlushAddressAudit(double now);
    // Why a new connection may not stay ("" = it may).
    std::string ArrivalRefusal(const NetworkConnection& c, double now);

    NetworkSession& session_;
    bool active_ = false;
    uint64_t runs_ = 0;
    bool host_ = false;
    bool sceneLoading_ = false;
    ConnectionMap connections_;
    std::map<ConnectionId, int> byTransport_;
    std::vector<int> doomed_;  // closed this frame, removed at its end
    int nextConnectionId_ = 1;
    NetworkConnection* local_ = nullptr;
    ConnectionStats closedStats_;
    uint64_t refusedConnections_ = 0;
    // Outlive the runs: a server stopped and started again still knows who flooded it.
    std::map<std::string, AddressRecord> addresses_;
    std::map<int, std::string> addressOfKey_;
    AuditAggregator addressAudits_;
    int nextAddressKey_ = 1;
};

}  // namespace vantor::net
