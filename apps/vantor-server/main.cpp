// vantor-server: a headless host. Loads a scene and ticks it at a fixed rate.
#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "engine/templates.h"
#include "engine/text.h"
#include "engine/world.h"
#if VANTOR_HAVE_GAME
#include "game/app/app.h"
#endif

namespace {
// Reads settings from flags and an optional config file, then runs a host in one of two ways
// chosen at build time. With the game built in, everything is handed to RunServer and its result
// is the exit code. Without it, main loads the scene into a World itself and ticks it at a fixed
// rate until the frame limit or a signal. This flag links the signal handler to that loop, which
// reads it before each frame.
volatile std::sig_atomic_t g_stop = 0;
// Writing a volatile sig_atomic_t is something the language allows a handler to do; quitting and
// flushing are left to main.
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Vantor dedicated server"};
    // One file holds any of the settings below, by the flag's long name (TOML: `port = 7777`, or
    // INI); a flag given as well wins. packaging/vantor-server.toml lists every one.
    app.set_config("--config", "", "Read settings from this TOML or INI file (flags override it)")
        ->check(CLI::ExistingFile);
    app.allow_config_extras(CLI::config_extras_mode::error);  // a misspelt setting is an error, not ignored
    std::string scene = "greyfield";
#if VANTOR_HAVE_GAME
    scene = "mainmenu";  // the game boots from its menu scene and hosts --level from there
#endif
    std::string prefsPath;
    std::string assets;
    std::string logLevel = "info";
    double tickRate = 50.0;
    long long frames = 0;
    app.add_option("--scene", scene, "Scene to load from assets/scenes")->capture_default_str();
    app.add_option("--prefs", prefsPath, "Preferences store file (default: server.db beside the player's prefs.db)");
    app.add_option("--assets", assets, "Assets folder (default: the one this build was made from)");
    app.add_option("--tick-rate", tickRate, "Frames per second")->check(CLI::Range(1.0, 1000.0))->capture_default_str();
    app.add_option("--frames", frames, "Stop after this many frames (0: run until stopped)")->check(CLI::NonNegativeNumber);
    app.add_option("--log-level", logLevel, "trace, debug, info, warn, error, critical or off")
        ->capture_default_str()
        ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}));
#if VANTOR_HAVE_GAME
    vantor::game::ServerOptions game;
    app.add_option("--level", game.level, "Level to host (its scene name)")->capture_default_str();
    app.add_option("--mode", game.mode, "lan, solo (one connection) or online (through the match-making service)")
        ->check(CLI::IsMember({"lan", "solo", "online"}))
        ->capture_default_str();
    app.add_option("--address", game.address, "Address to listen on")->capture_default_str();
    app.add_option("--port", game.port, "Port to listen on (0: any free one)")->check(CLI::Range(0, 65535))->capture_default_str();
    app.add_option("--max-connections", game.maxConnections, "Most connections, the host's own included")
        ->check(CLI::Range(1, 1024))
        ->capture_default_str();
    app.add_option("--max-per-address", game.maxConnectionsPerAddress,
                   "Most connections from one remote address (0: any number, for load tests from one machine)")
        ->check(CLI::Range(0, 1024))
        ->capture_default_str();
    app.add_option("--max-placed-per-player", game.maxPlacedPerPlayer,
                   "Most placed objects (walls, boxes, fires) one player may have in a level (0: any number)")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    std::string passwordFile;
    app.add_option("--password", game.password,
                   std::string("Password of an online match (shows in the process list: prefer --password-file or $") +
                       vantor::game::kPasswordVariable + ")");
    app.add_option("--password-file", passwordFile, "Read the match password from the first line of this file")
        ->check(CLI::ExistingFile);
    app.footer(std::string("Environment: ") + vantor::game::kPasswordVariable +
               " gives the match password when neither --password nor --password-file does.");
    app.add_option("--match-name", game.matchName, "Name of an online match");
    app.add_option("--matchmaker", game.matchmaker, "Match-making service as HOST:PORT");
    app.add_option("--admin-socket", game.adminSocket,
                   "Serve the console on this Unix socket too (owner only; `help` lists the commands)");
    bool noConsole = false;
    app.add_flag("--no-console", noConsole, "Do not read console commands from standard input");
    app.add_option("--metrics-port", game.metricsPort, "Serve metrics (Prometheus text) on this TCP port (0: any free one)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--metrics-address", game.metricsAddress, "Address of the metrics page")->capture_default_str();
#endif
    // Also applies the --config file. --help, an unknown setting or a value out of range returns
    // from main here, so tickRate is at least 1 when it is divided by below.
    CLI11_PARSE(app, argc, argv);

    vantor::SetLogLevel(logLevel);
#if VANTOR_HAVE_GAME
    // Settled before anything is started: a password that cannot be resolved ends the program with
    // 2, the code for bad settings.
    if (std::string error; !vantor::game::ResolvePassword(game.password, passwordFile, error)) {
        spdlog::error("{}", error);
        return 2;
    }
    // The flags shared by both builds were parsed into locals, so they are copied over once their
    // values are final. --scene becomes the menu scene, while the level to host comes from
    // --level.
    game.stdinConsole = !noConsole;
    game.prefsPath = prefsPath;
    game.assets = assets;
    game.tickRate = tickRate;
    game.frames = frames;
    game.menuScene = scene;
    // A build with the game ends here; the signal handlers and the loop below serve the build
    // without it.
    return vantor::game::RunServer(game);
#endif
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    vantor::WorldOptions opts;
    opts.name = "server";
    opts.assetsDir = assets;
    opts.wallClock = true;
    if (prefsPath.empty()) prefsPath = vantor::DefaultPreferencesPath();
    try {
        // Opening the store may throw. No World exists yet to log through, so the error goes to
        // the default logger.
        opts.preferences = std::make_unique<vantor::SqlitePreferences>(prefsPath);
    } catch (const std::exception& e) {
        spdlog::error("{}", e.what());
        return 1;
    }
    // Moved because opts owns the preferences through a unique_ptr. From here on they are reached
    // through world.preferences(), and opts should not be read again.
    vantor::World world(std::move(opts));
    try {
        world.LoadScene(scene);
    } catch (const std::exception& e) {
        world.log().error("{}", e.what());
        return 1;
    }
    world.log().info("scene {} loaded, ticking at {} Hz", scene, vantor::FormatFloat(tickRate));

    using clock = std::chrono::steady_clock;
    // The length of one frame in whole clock ticks: 50 Hz gives 20 ms. A rate that does not divide
    // evenly is cut to the tick below.
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / tickRate));
    auto next = clock::now();
    auto last = clock::now();
    auto reportAt = clock::now() + std::chrono::seconds(1);
    double worst = 0, sum = 0;
    int count = 0;
    // With --frames 3 the loop runs frames 0, 1 and 2; with 0 only the signal ends it.
    for (long long frame = 0; !g_stop && (frames == 0 || frame < frames); ++frame) {
        auto now = clock::now();
        float dt = std::chrono::duration<float>(now - last).count();
        last = now;
        auto t0 = clock::now();
        // On the first frame, last was taken just before the loop, so dt would be almost zero. It
        // gets the nominal step instead, 0.02 s at 50 Hz; later frames get the time really passed
        // since the previous one began.
        world.Tick(frame == 0 ? float(1.0 / tickRate) : dt);
        double ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
        // Covers the Tick call alone, without the sleep, so it shows how much of the period the
        // world uses.
        worst = std::max(worst, ms);
        sum += ms;
        ++count;
        // count was raised just above, so the average never divides by zero. The figures start
        // afresh after each report.
        if (clock::now() >= reportAt) {
            world.log().debug("frame {}: {} frames, frame time avg {} ms, max {} ms, {} objects", frame, count,
                             vantor::FormatFixed(sum / count, 3), vantor::FormatFixed(worst, 3), world.objectCount());
            worst = sum = 0;
            count = 0;
            // Moves on from the last mark and not from now, so the reports do not drift.
            reportAt += std::chrono::seconds(1);
        }
        // Deadlines are absolute, so lost time is made up: after a 25 ms tick at 50 Hz the sleep
        // is about 15 ms. After a 100 ms stall the next deadlines are already past, and frames run
        // without sleeping until they have caught up.
        next += period;
        std::this_thread::sleep_until(next);
    }
    // Quit comes before Flush, so that preferences changed while quitting are written too.
    world.Quit();
    world.preferences().Flush();
    world.log().info("server stopped");
    return 0;
}
