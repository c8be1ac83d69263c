// vantor-bots: joins a server with N bot players for load tests and demos. Exit code 0 when every
// bot joined and none lost its link for good, 3 when some never joined, 5 when some lost their
// link and did not come back.
#include <CLI/CLI.hpp>

#include <string>

#include "engine/log.h"
#include "game/app/app.h"

// Reads the flags into one BotOptions and hands it to RunBots, whose return value becomes the exit
// code of the process. Each flag is bound to the field it fills, so the defaults are those
// BotOptions starts with, except where main sets one itself. Bad flags end the program while
// parsing, before any bot is started.
int main(int argc, char** argv) {
    CLI::App app{"Vantor bot players"};
    vantor::game::BotOptions o;
    std::string logLevel = "warn";
    app.add_option("--count", o.count, "Bots to join, each its own connection")->check(CLI::Range(1, 1000))->capture_default_str();
    app.add_option("--connect", o.connect, "Join the session at HOST:PORT");
    app.add_option("--join-match", o.joinMatch, "Join the match of this name on the match-making service");
    app.add_option("--matchmaker", o.matchmaker, "Match-making service as HOST:PORT (with --join-match)");
    app.add_option("--password", o.password, "Password of a private match");
    app.add_option("--seed", o.seed, "Seed of the bots' scripts: the same seed plays the same moves")->capture_default_str();
    app.add_option("--duration", o.duration, "Seconds to play after the first bot joined (0: until stopped)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--tick-rate", o.tickRate, "Frames per second of every bot")->check(CLI::Range(1.0, 240.0))->capture_default_str();
    app.add_option("--preset", o.preset, "Character preset of the bots")->check(CLI::NonNegativeNumber)->capture_default_str();
    // Set before the option is added, because capture_default_str reads the field at that moment:
    // the help text and a run without --reconnect then both use 0, whatever BotOptions starts
    // with.
    o.reconnectAttempts = 0;
    app.add_option("--reconnect", o.reconnectAttempts,
                   "A bot whose link is lost joins again up to this many times (waits of 1, 2, 4, 8 s; 0: never)")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    app.add_option("--join-timeout", o.joinTimeout, "Seconds a join may take (or 60 round trips when longer)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--link-timeout", o.linkTimeout,
                   "Seconds a link may stay silent before it counts as lost (0: the built-in 15, or 20 round trips)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--assets", o.assets, "Assets folder (default: the one this build was made from)");
    app.add_option("--log-level", logLevel, "trace, debug, info, warn, error, critical or off")
        ->capture_default_str()
        ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}));
    // Returns from main on --help or on a value its check refuses, such as --count 0 or --count
    // 1001, so RunBots sees counts and rates inside the ranges above.
    CLI11_PARSE(app, argc, argv);
    vantor::SetLogLevel(logLevel);
    return vantor::game::RunBots(o);
}
