#pragma once
// What the apps run once they have parsed their flags.
#include <cstdint>
#include <string>

namespace vantor {
class World;
}

namespace vantor::game {

struct ServerOptions {
    std::string level = "greyfield";
    std::string mode = "lan";  // lan | solo | online
    std::string address = "0.0.0.0";
    int port = 7777;
    int maxConnections = 8;
    std::string password;     // online matches
    std::string matchName;    // online matches ("" = the scene's)
    std::string matchmaker;   // HOST:PORT of the match-making service
    std::string prefsPath;
    std::string assets;       // "" = the build's assets folder
    std::string menuScene = "mainmenu";
    double tickRate = 50.0;
    long long frames = 0;     // 0 = until stopped
};

struct HeadlessClientOptions {
    std::string connect;      // HOST:PORT
    std::string joinMatch;    // match name on the match-making service
    std::string password;
    std::string matchmaker;   // HOST:PORT
    std::string prefsPath;
    std::string assets;
    std::string menuScene = "mainmenu";
    double tickRate = 50.0;
    long long frames = 0;     // 0 = until the session ends
};

// Hosts a session on the level; returns the process exit code.
int RunServer(const ServerOptions& options);
// Joins a session without a window; returns the process exit code.
int RunHeadlessClient(const HeadlessClientOptions& options);

// Makes every session of this process reach the match-making service at HOST:PORT ("" leaves
// them as they are). False, with the error in the world's log, when the text is not HOST:PORT.
bool UseMatchmaker(World& world, const std::string& hostPort);

// "host:port" → parts. False when the text is not of that form or the port is out of range.
bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port);

// Asks the running app to stop (signal handlers call it).
void RequestStop();

}  // namespace vantor::game
