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
    int maxConnectionsPerAddress = 4;  // 0: any number (load tests from one machine)
    int maxPlacedPerPlayer = 150;      // placed objects one player may have in a level (0: any number)
    std::string password;     // online matches
    std::string matchName;    // online matches ("" = the scene's)
    std::string matchmaker;   // HOST:PORT of the match-making service
    std::string prefsPath;    // "" = DefaultServerPreferencesPath()
    std::string assets;       // "" = the build's assets folder
    std::string menuScene = "mainmenu";
    double tickRate = 50.0;
    long long frames = 0;     // 0 = until stopped
    // Operator's side (see server_ops.h).
    bool stdinConsole = true;
    std::string adminSocket;  // "" = none
    int metricsPort = -1;     // -1 = none
    std::string metricsAddress = "127.0.0.1";
};

// How a client joins: by address or by match name (at most one of the two).
struct JoinOptions {
    std::string connect;      // HOST:PORT
    std::string joinMatch;    // match name on the match-making service
    std::string password;
    std::string matchmaker;   // HOST:PORT
    // A joined session whose link is lost is joined again this many times (0: never), after
    // waits of 1, 2, 4, 8 s.
    int reconnectAttempts = 5;
    double joinTimeout = 30.0;  // seconds a join may take, or 60 round trips when longer
    double linkTimeout = 0;     // seconds a link may stay silent before it is lost (0: the session's own)
};

// Which of the device's characters to play: the one of that name, created from the preset when
// the device has none ("" = whatever the menu chooses).
struct CharacterChoice {
    std::string name;
    int preset = 0;
};

struct HeadlessClientOptions : JoinOptions {
    CharacterChoice character;
    std::string prefsPath;
    std::string assets;
    std::string menuScene = "mainmenu";
    std::string inputScript;  // played into the world ("" = none)
    double tickRate = 50.0;
    double fixedStep = 1.0 / 60.0;  // with an input script: game seconds a frame (0: the machine's clock)
    long long frames = 0;     // 0 = until the session ends
};

// Bot players for load tests and demos: each its own world and connection, walking, turning,
// jumping and shooting by a script drawn from the seed.
struct BotOptions : JoinOptions {
    int count = 16;
    uint64_t seed = 1;
    double duration = 60.0;   // seconds after the first join (0: until stopped)
    double tickRate = 30.0;
    int preset = 0;
    std::string assets;
    std::string menuScene = "mainmenu";
};

// How well a bot process keeps its tick rate: frames run, and how many ended after the next
// one was due (the process fell behind, so its bots' input reaches the server late).
struct FramePace {
    double tickRate = 30.0;
    long long frames = 0, late = 0;
    void Count(bool wasLate) {
        ++frames;
        late += wasLate ? 1 : 0;
    }
    // E.g. "29.9 frames per second at a tick rate of 30, 3 of 299 late".
    std::string Report(double seconds) const;
};

// Hosts a session on the level; returns the process exit code.
int RunServer(const ServerOptions& options);
// Joins a session without a window; returns the process exit code.
int RunHeadlessClient(const HeadlessClientOptions& options);
// Joins `count` bots and plays them for `duration`; 0 when every bot joined.
int RunBots(const BotOptions& options);

// The reason the join flags do not go together, or "" when they do. `needOne`: a headless
// client has nothing to do without one of --connect and --join-match.
std::string CheckJoinOptions(const JoinOptions& options, bool needOne);
// Windowed client: joins as the flags say once the menu has booted (nothing when they name no session).
void JoinFromMenu(World& world, const JoinOptions& options);

// Plays as the chosen character: once the menu has booted it is found on the device (or created),
// and every character manager of the scenes to come is set to it. Nothing when no name is given.
void PlayAs(World& world, const CharacterChoice& choice);

// At debug level, logs once a second every character of the world: name, id, "mine" for the
// local player's, position, facing and the owner's item-list text.
void ReportCharacters(World& world);

// The conditions input scripts of this world may wait for ("wait until NAME"): "spawned", this
// peer's own character is in the scene and alive.
void DefineScriptConditions(World& world);

// Makes every session of this process reach the match-making service at HOST:PORT ("" leaves
// them as they are). False, with the error in the world's log, when the text is not HOST:PORT.
bool UseMatchmaker(World& world, const std::string& hostPort);

// "host:port" → parts. False when the text is not of that form or the port is out of range.
bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port);

// The password from --password, else the first line of --password-file, else $VANTOR_PASSWORD.
// False with `error` set when the file cannot be read or both flags are given.
bool ResolvePassword(std::string& password, const std::string& passwordFile, std::string& error);
inline constexpr const char* kPasswordVariable = "VANTOR_PASSWORD";

// The server's own store, beside the player's (a host must not write into a player's progress).
std::string DefaultServerPreferencesPath();

// What a stopping server tells its players.
inline constexpr const char* kShuttingDown = "the server is shutting down";

// Asks the running app to stop (signal handlers call it).
void RequestStop();
// Stores the placed objects of the level this world hosts (nothing on a client).
void SaveLevel(World& w);

}  // namespace vantor::game
