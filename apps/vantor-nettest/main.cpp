// A small server and client over real ENet sockets, for the network layer's end-to-end test.
//   vantor-nettest server [--port 0] [--timeout 30]   prints "PORT <n>", serves one client,
//                                                      exits 0 once it has left
//   vantor-nettest client --port N                     connects, checks spawn, sync and calls
// The last line printed is one JSON object with the figures.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "engine/world.h"
#include "net/enet_transport.h"
#include "net/network_session.h"
#include "net/testing/net_probe.h"

using namespace vantor;
using namespace vantor::net;
using namespace vantor::net::testing;

namespace {

// Greets each client's player: a value to synchronise and a call only its owner gets.
class NetTestSession : public NetworkSession {
    VANTOR_COMPONENT(NetTestSession, NetworkSession)
public:
    // Counts greetings. RunServer exits with 0 only if this is exactly 1, so a second greeted
    // client, or a player without a NetProbe, fails the run.
    int served = 0;
    void OnServerReady(NetworkConnection& conn) override {
        // The base class handles the ready connection first, and the player is read from the
        // connection after that. With no player, or no probe on it, the method returns without
        // counting.
        NetworkSession::OnServerReady(conn);
        SceneObject* player = conn.playerObject();
        auto* probe = player ? player->GetComponent<NetProbe>() : nullptr;
        if (!probe) return;
        // The client's first wait needs both of these: Label equal to "welcome" and an entry in
        // told.
        probe->Label = "welcome";
        probe->Target(&NetProbe::TargetTold, std::string("hello owner"));
        ++served;
    }
};

// Server and client both build their world here, so the two ends agree on the probe types and
// templates. The caller owns the world.
std::unique_ptr<World> MakeWorld(const char* name) {
    WorldOptions o;
    o.name = name;
    auto w = std::make_unique<World>(std::move(o));
    RegisterProbeTypes();
    TypeOf<NetTestSession>();
    DefineProbeTemplates(*w);
    return w;
}

// Advances the world by 10 ms but sleeps only about 2 ms, so simulated time can run up to five
// times faster than real time. The sleep keeps the polling loops from occupying a core while
// packets travel. Timeouts are measured on the steady clock, not in these ticks.
void Frame(World& w) {
    w.Tick(0.01f);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Exit codes: 0 when one client was greeted and has left, 1 when the port could not be opened, 2
// on timeout, 3 when the clients left but the number of greetings was not one.
int RunServer(int port, double timeout) {
    auto world = MakeWorld("server");
    World::Scope scope(*world);
    auto& session = world->CreateObject("Session").AddComponent<NetTestSession>();
    session.playerTemplate = TemplateRef{"probe/player"};
    session.networkAddress = "127.0.0.1";
    session.serverBindToAddress = true;
    session.networkPort = port;
    if (!session.StartServer()) {
        std::cout << "{\"ok\": false, \"error\": \"cannot listen\"}" << std::endl;
        return 1;
    }
    // The session's own port is printed, since --port 0 leaves the choice open. std::endl flushes,
    // so a script reading the pipe gets the number before the loop starts.
    std::cout << "PORT " << session.listenPort() << std::endl;
    auto start = std::chrono::steady_clock::now();
    // An empty connection list can mean that nobody has come yet or that everybody has left; this
    // flag tells the two apart.
    bool seen = false;
    int commands = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < timeout) {
        Frame(*world);
        size_t n = session.connections().size();
        // The count is copied out in each frame because it is printed after the client has gone,
        // when its connection is no longer in the list to be asked.
        for (auto* c : session.connections())
            if (c->playerObject())
                commands = static_cast<int>(c->playerObject()->GetComponent<NetProbe>()->commands.size());
        if (n > 0) seen = true;
        if (seen && n == 0) {
            for (int i = 0; i < 5; ++i) Frame(*world);
            std::cout << "{\"ok\": true, \"served\": " << session.served << ", \"commands\": " << commands << "}"
                      << std::endl;
            session.StopServer();
            return session.served == 1 ? 0 : 3;
        }
    }
    std::cout << "{\"ok\": false, \"error\": \"timed out\"}" << std::endl;
    return 2;
}

int RunClient(const std::string& address, int port, double timeout) {
    auto world = MakeWorld("client");
    World::Scope scope(*world);
    auto& session = world->CreateObject("Session").AddComponent<NetworkSession>();
    session.playerTemplate = TemplateRef{"probe/player"};
    if (!session.StartClient(std::make_unique<EnetTransport>(), address, static_cast<uint16_t>(port))) return 1;
    // Taken once, so all the waits share one deadline: with --timeout 30 and 12 s spent on the
    // spawn, the later steps have 18 s left between them.
    auto start = std::chrono::steady_clock::now();
    // Tests the condition before each frame, so one that already holds costs no tick. Gives false
    // once the deadline has passed.
    auto waitFor = [&](auto&& done) {
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < timeout) {
            if (done()) return true;
            Frame(*world);
        }
        return false;
    };
    // Looked up afresh on each call, because the connection and the player appear only after some
    // frames; until then the result is null.
    auto probe = [&]() -> NetProbe* {
        NetworkConnection* c = session.clientConnection();
        SceneObject* p = c ? c->playerObject() : nullptr;
        return p ? p->GetComponent<NetProbe>() : nullptr;
    };
    bool ok = waitFor([&] { return probe() && probe()->Label.get() == "welcome" && !probe()->told.empty(); });
    // Each step is sent only if the one before it succeeded, and ok stays false after the first
    // failure. The next wait needs Counter to read 5 and an entry in hookValues.
    if (ok) probe()->Command(&NetProbe::CmdAdd, 5);
    ok = ok && waitFor([&] { return probe()->Counter.get() == 5 && !probe()->hookValues.empty(); });
    if (ok) probe()->Command(&NetProbe::CmdSay, std::string("ping"));
    ok = ok && waitFor([&] { return !probe()->said.empty(); });
    // Read before StopClient, while the connection can still be asked; 0 is reported when there is
    // none.
    float rtt = session.clientConnection() ? session.clientConnection()->stats().roundTripMs : 0.0f;
    session.StopClient();
    std::cout << "{\"ok\": " << (ok ? "true" : "false") << ", \"rtt_ms\": " << rtt << "}" << std::endl;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Network layer end-to-end test peer"};
    app.require_subcommand(1);
    // Both subcommands bind the same variables. Exactly one subcommand is accepted, so the two
    // never compete for a value.
    int port = 0;
    double timeout = 30;
    std::string address = "127.0.0.1";
    auto* server = app.add_subcommand("server", "serve one client, then exit");
    server->add_option("--port", port, "UDP port (0: any free one)");
    server->add_option("--timeout", timeout, "seconds before giving up");
    auto* client = app.add_subcommand("client", "join, check spawn, sync and calls, leave");
    client->add_option("--address", address, "server address");
    client->add_option("--port", port, "server port")->required();
    client->add_option("--timeout", timeout, "seconds before giving up");
    CLI11_PARSE(app, argc, argv);
    SetLogLevel("warn");
    // A subcommand converts to true when it was given. As one is required, not being the server
    // means being the client.
    if (*server) return RunServer(port, timeout);
    return RunClient(address, port, timeout);
}
