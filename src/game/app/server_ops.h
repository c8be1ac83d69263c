#pragma once
// What an operator has on a running server: the console (standard input and an admin socket),
// the ban list checked before a connection takes a slot, and the metrics page.
#include <memory>
#include <string>

namespace vantor {
class World;
}

namespace vantor::game {

class GameNetwork;

struct OperatorOptions {
    bool stdinConsole = true;
    std::string adminSocket;               // "" = none
    int metricsPort = -1;                  // -1 = none, 0 = any free port
    std::string metricsAddress = "127.0.0.1";
};

class ServerOperator {
public:
    ServerOperator(World& world, GameNetwork& session, OperatorOptions options);
    ~ServerOperator();

    // Opens the socket and the metrics page, and puts the ban check in front of the session.
    bool Start(std::string& error);
    // Once a frame, after the tick that took `tickMs`.
    void Frame(double tickMs);
    // A stop command ran and its goodbyes have had time to leave.
    bool stopped() const;
    // One console line (what stdin and the socket feed); the answer.
    std::string Execute(const std::string& line);
    std::string MetricsText() const;
    uint16_t metricsPort() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::game
