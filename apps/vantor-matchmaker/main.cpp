// vantor-matchmaker: the internet match-making and relay service.
// Prints "listening <address> <port>" on stdout once it serves; logs go to stderr.
#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>

#include "matchmaking/matchmaker_server.h"

namespace {

// Turns the command line into ServerOptions, starts a MatchmakerServer and runs it with a stop
// flag that SIGINT and SIGTERM set. Flags whose option field has another type or unit go through a
// local: it starts from the field's default, is parsed and range-checked, and is converted back
// after parsing. The server is constructed after those conversions because it is given the
// finished options. The exit code is 1 when Start fails and 0 after a requested stop.
std::atomic<bool> g_stop{false};

// Sets the flag and nothing else, because a handler can interrupt the program anywhere and must
// not log, lock or allocate. The shutdown itself happens in main, once Run has returned.
void OnSignal(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
    using vantor::matchmaking::MatchmakerServer;
    using vantor::matchmaking::ServerOptions;

    ServerOptions opt;
    std::string logLevel = "info";
    // Parsed as int so that the range check sees the number as typed: 70000 is rejected, where a
    // 16-bit value could not even hold it. The narrowing cast comes after the check.
    int port = opt.port;
    int maxPeers = static_cast<int>(opt.maxPeers);

    CLI::App app{"Vantor match-making and relay service"};
    app.add_option("--port", port, "UDP port to serve on (0 picks a free one)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--bind", opt.bind, "Address to bind (0.0.0.0 for every interface)")->capture_default_str();
    app.add_option("--relay-address", opt.relayAddress,
                   "Address of the relay as clients should reach it (default: the bind address)");
    app.add_option("--max-matches", opt.service.maxMatches, "Most matches open at once")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    app.add_option("--max-match-size", opt.service.maxMatchSize, "Most players in one match, host included")
        ->capture_default_str()
        ->check(CLI::Range(1, 4096));
    app.add_option("--max-peers", maxPeers, "Most links (control and relay) at once")
        ->capture_default_str()
        ->check(CLI::Range(2, 4095));
    app.add_option("--request-rate", opt.service.requestsPerSecond, "Requests per second one link may make")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    // A reference, not a copy: the options bound to cfg below write straight into opt.service.
    auto& cfg = opt.service;
    // The options hold milliseconds and the flags take seconds. Each double starts from the
    // current default, so a flag left out converts back to the same value: 1500 ms becomes 1.5 s
    // and then 1500 ms again.
    double pendingJoinS = cfg.pendingJoinTimeoutMs / 1000.0;
    double passwordDelayS = cfg.passwordPerAddress.delayMs / 1000.0;
    double lockoutS = cfg.passwordPerAddress.lockoutMs / 1000.0;
    double matchLockoutS = cfg.passwordPerMatch.lockoutMs / 1000.0;
    double failureLogS = cfg.failureLogIntervalMs / 1000.0;
    app.add_option("--max-hosted-per-address", cfg.maxHostedPerAddress,
                   "Most matches open at once for all links of one address")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    app.add_option("--max-pending-joins-per-address", cfg.maxPendingJoinsPerAddress,
                   "Most admitted joins of one address still waiting to reach the relay")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    app.add_option("--pending-join-timeout", pendingJoinS,
                   "Seconds an admitted join has to reach the relay before it is dropped")
        ->capture_default_str()
        ->check(CLI::Range(0.05, 3600.0));
    app.add_option("--password-free-failures", cfg.passwordPerAddress.freeFailures,
                   "Wrong match passwords from one address before its attempts are slowed")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000000));
    app.add_option("--password-delay", passwordDelayS,
                   "Seconds a slowed address waits between attempts; doubles with each further wrong password")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 86400.0));
    app.add_option("--password-lockout-failures", cfg.passwordPerAddress.lockoutFailures,
                   "Wrong match passwords from one address before its attempts are refused for a while")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    app.add_option("--password-lockout", lockoutS, "Seconds an address's password attempts stay refused")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 86400.0 * 7));
    app.add_option("--match-password-lockout-failures", cfg.passwordPerMatch.lockoutFailures,
                   "Wrong passwords for one match, from every address, before its attempts are refused for a while")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    app.add_option("--match-password-lockout", matchLockoutS, "Seconds a match's password attempts stay refused")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 86400.0 * 7));
    app.add_option("--failure-log-interval", failureLogS,
                   "Seconds between the summary lines of repeated failures (wrong passwords of a match, refused links)")
        ->capture_default_str()
        ->check(CLI::Range(0.001, 86400.0));
    app.add_option("--log-level", logLevel, "trace, debug, info, warn, error, critical or off")
        ->capture_default_str()
        ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}));
    CLI11_PARSE(app, argc, argv);

    // Rounds instead of truncating, because many decimal fractions have no exact binary form:
    // 1.005 * 1000 comes out just under 1005, which a plain cast would turn into 1004. The
    // smallest value the checks let through, 0.001 s, becomes 1 ms, so none of these times ends up
    // as zero.
    auto ms = [](double seconds) { return static_cast<int64_t>(std::llround(seconds * 1000.0)); };
    cfg.pendingJoinTimeoutMs = ms(pendingJoinS);
    cfg.passwordPerAddress.delayMs = ms(passwordDelayS);
    cfg.passwordPerAddress.lockoutMs = ms(lockoutS);
    // Keeps the window at least as long as the lockout, so it must follow the line that sets
    // lockoutMs. With --password-lockout 7200 the lockout is 7200000 ms and a shorter window is
    // raised to that; a longer one stays.
    cfg.passwordPerAddress.windowMs = std::max(cfg.passwordPerAddress.windowMs, cfg.passwordPerAddress.lockoutMs);
    cfg.passwordPerMatch.lockoutMs = ms(matchLockoutS);
    // The same rule for the limit per match. The cap on freeFailures below cannot drop under zero,
    // since the range check keeps lockoutFailures at 1 or more: with 1, the cap is 0.
    cfg.passwordPerMatch.windowMs = std::max(cfg.passwordPerMatch.windowMs, cfg.passwordPerMatch.lockoutMs);
    // A match slows down later than an address, so one address cannot slow a match for everyone.
    cfg.passwordPerMatch.freeFailures = std::min(cfg.passwordPerMatch.freeFailures,
                                                 cfg.passwordPerMatch.lockoutFailures - 1);
    cfg.failureLogIntervalMs = ms(failureLogS);
    opt.port = static_cast<uint16_t>(port);
    opt.maxPeers = static_cast<size_t>(maxPeers);
    // The burst covers at least two seconds of requests at the chosen rate: --request-rate 50
    // raises a smaller burst to 100, and a larger one is kept.
    opt.service.requestBurst = std::max(opt.service.requestBurst, opt.service.requestsPerSecond * 2);

    auto log = spdlog::stderr_color_mt("matchmaker");
    log->set_level(spdlog::level::from_str(logLevel));
    // Lines at info and above are flushed as they are written, so they are not lost in a buffer if
    // the process ends abruptly.
    log->flush_on(spdlog::level::info);

    MatchmakerServer server(opt, log);
    std::string error;
    if (!server.Start(&error)) {
        log->error("cannot start: {}", error);
        return 1;
    }
    // Installed once Start has succeeded. Until then Ctrl+C ends the process in the default way;
    // from here on it leads through Run and Stop.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    log->info("serving on {}:{} (max {} matches of up to {} players)", opt.bind, server.port(),
              opt.service.maxMatches, opt.service.maxMatchSize);
    // Uses the port the server reports, not opt.port, so --port 0 prints the number really picked.
    // The flush is needed because stdout is usually fully buffered on a pipe: a script waiting for
    // this line would not see it while Run blocks.
    std::printf("listening %s %u\n", opt.bind.c_str(), static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    server.Run(g_stop);
    log->info("stopping");
    server.Stop();
    return 0;
}
