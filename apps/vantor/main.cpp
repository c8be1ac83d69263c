// vantor: the game client. Opens a window and plays the default scene, or the one named.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <iostream>
#include <string>

#include "engine/client/client_app.h"
#include "engine/log.h"
#if VANTOR_HAVE_GAME
#include "game/app/app.h"
#include "game/register.h"
#endif

int main(int argc, char** argv) {
    CLI::App app{"Vantor game client"};
    vantor::ClientOptions opts;
    std::string logLevel = "info";
    app.add_option("--width", opts.width, "Window width in pixels")->check(CLI::Range(64, 16384))->capture_default_str();
    app.add_option("--height", opts.height, "Window height in pixels")->check(CLI::Range(64, 16384))->capture_default_str();
    app.add_flag("--fullscreen", opts.fullscreen, "Fill the screen");
    app.add_flag("--vsync", opts.vsync, "Wait for the display's refresh");
    app.add_option("--screenshot", opts.screenshot, "Write the framebuffer as PNG after --frames frames, then exit");
    app.add_option("--frames", opts.frames, "Stop after this many frames (0: until the window closes)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--scene", opts.scene, "Scene to open (default: the game's first scene)");
    app.add_option("--prefs", opts.prefs, "Preferences store file");
    app.add_option("--assets", opts.assets, "Assets folder (default: the one this build was made from)");
    app.add_option("--camera", opts.camera, "Look through the camera on this object (a name or path in the scene)");
    app.add_flag("--stats", opts.stats, "Print frame-time figures as one JSON object on the last line");
    app.add_option("--log-level", logLevel, "trace, debug, info, warn, error")->capture_default_str();
#if VANTOR_HAVE_GAME
    bool headless = false;
    vantor::game::HeadlessClientOptions joinOpts;
    app.add_flag("--headless", headless, "Join a session without a window (with --connect or --join-match)");
    app.add_option("--connect", joinOpts.connect, "Join the session at HOST:PORT");
    app.add_option("--join-match", joinOpts.joinMatch, "Join the match of this name on the match-making service");
    app.add_option("--password", joinOpts.password, "Password of a private match");
    app.add_option("--matchmaker", joinOpts.matchmaker,
                   "Match-making service as HOST:PORT (hosting online and finding matches from the menu, or "
                   "--join-match)");
#endif
    CLI11_PARSE(app, argc, argv);

    vantor::SetLogLevel(logLevel);
#if VANTOR_HAVE_GAME
    if (headless) {
        joinOpts.prefsPath = opts.prefs;
        joinOpts.assets = opts.assets;
        joinOpts.frames = opts.frames;
        return vantor::game::RunHeadlessClient(joinOpts);
    }
    // Refused before a window opens.
    std::string mmHost;
    uint16_t mmPort = 0;
    if (!joinOpts.matchmaker.empty() && !vantor::game::ParseHostPort(joinOpts.matchmaker, mmHost, mmPort)) {
        std::cerr << "--matchmaker wants HOST:PORT, not '" << joinOpts.matchmaker << "'\n";
        return 2;
    }
#endif
    // The game registers its component types and systems in this callback, and points the
    // menu's sessions at the match-making service as the headless client does.
    return vantor::RunClient(opts, [&](vantor::World& world) {
#if VANTOR_HAVE_GAME
        vantor::game::RegisterGameTypes();
        vantor::game::UseMatchmaker(world, joinOpts.matchmaker);
#else
        (void)world;
#endif
    });
}
