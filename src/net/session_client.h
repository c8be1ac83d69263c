#pragma once
// The client side of a session: the connection towards the server, joining (hello, welcome, the
// session scene, ready) and applying what the server sends: spawns, changed values, destroys,
// remote calls and owner changes. It owns that connection, whether a client runs (also the host's
// own), and the session scene's networked objects held back until the server's state for them
// arrives. The transport and the batches stay with the session; spawned objects are kept by
// Replication. Internal to the session's source files.
#include <memory>
#include <string>
#include <vector>

#include "net/network_session.h"

namespace vantor::net {

class SessionClient {
public:
    explicit SessionClient(NetworkSession& session) : session_(session) {}

    // A client runs: towards a remote server, or the host's own.
    bool active() const { return active_; }
    void SetActive(bool active) { active_ = active; }
    // The connection towards a remote server, or null (also on a host).
    NetworkConnection* connection() const { return conn_.get(); }
    // The welcome named a session scene that is still loading.
    bool sceneWait() const { return sceneWait_; }

    // A client towards `address` starts.
    NetworkConnection& Open(const std::string& address, double now);
    // It stops: hands its connection over (null if none), to be flushed and closed by the caller.
    std::unique_ptr<NetworkConnection> Close();
    void ForgetSceneObjects() { sceneObjects_.clear(); }

    // Transport events.
    void Receive();
    void Message(Channel ch, Reader& r, MsgKind kind);
    // The session scene is in: the client reports ready.
    void FinishJoin();

private:
    World& world() const { return session_.world(); }
    void Welcome(Reader& r);
    void PrepareSceneObjects();
    void Spawn(Reader& r);
    void Update(Reader& r, bool useHooks);
    void Destroy(Reader& r);
    void Call(Reader& r, bool again);
    void Owner(Reader& r);
    void StartOnClient(NetworkIdentity& id, bool wasLocalPlayer, bool wasOwned);

    NetworkSession& session_;
    std::unique_ptr<NetworkConnection> conn_;
    bool active_ = false;
    bool sceneWait_ = false;
    std::vector<Ref<NetworkIdentity>> sceneObjects_;  // by scene index; null: server-only
};

}  // namespace vantor::net
