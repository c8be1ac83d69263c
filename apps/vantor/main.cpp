// vantor: the game client. Opens a window and plays the default scene, or the one named.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <iostream>
#include <string>

#include "engine/client/client_app.h"
#include "engine/log.h"
#if VANTOR_HAVE_GAME
#include "game/app/app.h"
#include "game/environment/time_of_day.h"
#include "game/register.h"
#endif

// Parses the flags into ClientOptions and, when the game is built in, into the options for joining
// a session. After parsing, the fixed step and the password are settled, since both ways of
// running need them. --headless then goes to RunHeadlessClient; otherwise the join options are
// checked and RunClient opens the window, calling back to set up the game in its world. Either
// runner's result is the exit code, and refused settings give 2.
int main(int argc, char** argv) {
    CLI::App app{"Vantor game client"};
    vantor::ClientOptions opts;
    std::string logLevel = "info";
    app.add_option("--width", opts.width, "Window width in pixels")->check(CLI::Range(64, 16384))->capture_default_str();
    app.add_option("--height", opts.height, "Window height in pixels")->check(CLI::Range(64, 16384))->capture_default_str();
    app.add_flag("--fullscreen", opts.fullscreen, "Fill the screen");
    app.add_flag("--vsync", opts.vsync, "Wait for the display's refresh");
    app.add_option("--screenshot", opts.screenshot,
                   "Write the framebuffer as PNG after --frames frames (or at the input script's 'screenshot' step), "
                   "then exit");
    app.add_option("--frames", opts.frames, "Stop after this many frames (0: until the window closes)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--scene", opts.scene, "Scene to open (default: the game's first scene)");
    app.add_option("--prefs", opts.prefs, "Preferences store file (default: ~/.local/share/vantor/prefs.db)");
    app.add_option("--assets", opts.assets, "Assets folder (default: the one this build was made from)");
    app.add_option("--input-script", opts.inputScript,
                   "Play this input script (timed keys, axes, pointer moves and clicks; see README) as if typed");
    // A negative value means the flag was not given. The check allows 0 to 1, so a user cannot
    // pass one, and 0 keeps its own meaning. The option shows no captured default because the real
    // one depends on other flags.
    double fixedStep = -1;
    app.add_option("--fixed-step", fixedStep,
                   "Game seconds each frame advances (0: the machine's clock; default 1/60 with --input-script or "
                   "--screenshot, so that a script's waits are the same frames on any machine)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--camera", opts.camera, "Look through the camera on this object (a name or path in the scene)");
    app.add_flag("--stats", opts.stats, "Print frame-time figures as one JSON object on the last line");
    app.add_option("--log-level", logLevel, "trace, debug, info, warn, error, critical or off")
        ->capture_default_str()
        ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}));
#if VANTOR_HAVE_GAME
    bool headless = false;
    std::string passwordFile;
    // Used by both ways of running: passed whole to the headless client, or read by the setup
    // callback of the windowed one.
    vantor::game::HeadlessClientOptions joinOpts;
    // Below zero means the day is left to run; 0 would not do as the mark, because it is dawn.
    float timeOfDay = -1;
    app.add_option("--time-of-day", timeOfDay, "Hold the level's day at this time (0 dawn, 0.25 noon, 0.5 dusk, 0.75 night)")
        ->check(CLI::Range(0.0f, 1.0f));
    app.add_flag("--headless", headless, "Join a session without a window (with --connect or --join-match)");
    app.add_option("--connect", joinOpts.connect, "Join the session at HOST:PORT");
    app.add_option("--join-match", joinOpts.joinMatch, "Join the match of this name on the match-making service");
    app.add_option("--password", joinOpts.password,
                   std::string("Password of a private match (shows in the process list: prefer --password-file or $") +
                       vantor::game::kPasswordVariable + ")");
    app.add_option("--password-file", passwordFile, "Read the match password from the first line of this file")
        ->check(CLI::ExistingFile);
    app.add_option("--character", joinOpts.character.name,
                   "Play as this character of the device (created from --preset when there is none)");
    app.add_option("--preset", joinOpts.character.preset, "Preset of a character that --character creates")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--matchmaker", joinOpts.matchmaker,
                   "Match-making service as HOST:PORT (hosting online and finding matches from the menu, or "
                   "--join-match)");
    app.add_option("--reconnect", joinOpts.reconnectAttempts,
                   "A session joined from the flags whose link is lost is joined again up to this many times (0: never)")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    app.add_option("--join-timeout", joinOpts.joinTimeout, "Seconds a join may take (or 60 round trips when longer)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--link-timeout", joinOpts.linkTimeout,
                   "Seconds a link may stay silent before it counts as lost (0: the built-in 15, or 20 round trips)")
        ->check(CLI::NonNegativeNumber);
    app.footer(std::string("Environment: ") + vantor::game::kPasswordVariable +
               " gives the match password when neither --password nor --password-file does.");
#endif
    CLI11_PARSE(app, argc, argv);

    vantor::SetLogLevel(logLevel);
    // Needs the parsed script and screenshot flags. A plain run gets 0.0, the machine's clock; one
    // with --screenshot gets 1/60, so 60 frames are one game second. An explicit --fixed-step 0 is
    // not negative and therefore stays 0 even with a script.
    if (fixedStep < 0) fixedStep = opts.inputScript.empty() && opts.screenshot.empty() ? 0.0 : 1.0 / 60.0;
    opts.fixedStep = fixedStep;
#if VANTOR_HAVE_GAME
    // Done ahead of the headless branch, so both ways of running get the resolved password, and a
    // failure is reported before either starts.
    if (std::string error; !vantor::game::ResolvePassword(joinOpts.password, passwordFile, error)) {
        std::cerr << error << "\n";
        return 2;
    }
    // The flags shared with the windowed client were parsed into opts, so those that still mean
    // something without a window are copied across. Size, vsync, screenshot, camera and stats are
    // not passed on. fixedStep already holds its final value here.
    if (headless) {
        joinOpts.prefsPath = opts.prefs;
        joinOpts.assets = opts.assets;
        joinOpts.frames = opts.frames;
        joinOpts.inputScript = opts.inputScript;
        joinOpts.fixedStep = fixedStep;
        return vantor::game::RunHeadlessClient(joinOpts);
    }
    // Refused before a window opens.
    if (std::string why = vantor::game::CheckJoinOptions(joinOpts, false); !why.empty()) {
        // The check answers with the reason for a refusal, and an empty string means the options
        // are accepted. It is printed straight to stderr, so it shows even with --log-level off.
        std::cerr << why << "\n";
        return 2;
    }
#endif
    // The game registers its component types and systems in this callback, points the menu's
    // sessions at the match-making service and joins from the menu as the flags say.
    return vantor::RunClient(opts, [&](vantor::World& world) {
#if VANTOR_HAVE_GAME
        // Registration comes first, so the calls after it find the game's types known. The
        // callback holds main's locals by reference, which is fine because they live until
        // RunClient returns.
        vantor::game::RegisterGameTypes();
        // Tests for zero or more, so that --time-of-day 0 holds dawn while the untouched -1
        // changes nothing.
        if (timeOfDay >= 0) vantor::game::HoldTimeOfDay(world, timeOfDay);
        // The service and the character are set before JoinFromMenu, so both are in place by the
        // time a join is asked for. Keep that order when adding steps.
        vantor::game::UseMatchmaker(world, joinOpts.matchmaker);
        vantor::game::PlayAs(world, joinOpts.character);
        vantor::game::JoinFromMenu(world, joinOpts);
        vantor::game::ReportCharacters(world);
        vantor::game::DefineScriptConditions(world);
#else
        (void)world;
#endif
    });
}
