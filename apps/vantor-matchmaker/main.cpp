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
#include "matchmaking/match_store.h"
#include "matchmaking/service_metrics.h"
#include "net/metrics.h"

namespace {

// Turns the flags into ServerOptions, starts the server with them and serves from a single loop
// until SIGINT or SIGTERM sets this flag. Durations are given in seconds and kept in milliseconds,
// so they are converted once parsing is done and before the server is built. The start-up order
// matters: the instance name may need the port that Start bound, and the store is attached under
// that name. Refused settings exit with 2, a failed start with 1.
std::atomic<bool> g_stop{false};

// Only sets the flag, since a signal handler may do very little; the loop in main sees it and does
// the actual stopping.
void OnSignal(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
    using vantor::matchmaking::MatchmakerServer;
    using vantor::matchmaking::ServerOptions;

    ServerOptions opt;
    std::string logLevel = "info";
    // An int holds the port until the check has bounded it to 0..65535, so the cast to uint16_t
    // after parsing cannot wrap. maxPeers is handled the same way.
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
        ->check(CLI::Range(1, vantor::matchmaking::kMaxMatchSize));
    app.add_option("--max-peers", maxPeers, "Most links (control and relay) at once")
        ->capture_default_str()
        ->check(CLI::Range(2, 4095));
    app.add_option("--request-rate", opt.service.requestsPerSecond, "Requests per second one link may make")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    // A reference into opt, so what is written through cfg is part of the options the server is
    // built from.
    auto& cfg = opt.service;
    // Each of these starts from the configured milliseconds, so the help text shows the default in
    // seconds and an unused flag converts back to the same value: 1500 ms becomes 1.5 and then
    // 1500 again.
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
    app.add_option("--max-seats-per-address", cfg.maxSeatsPerAddress,
                   "Most places in one match the clients of one address may take (the host's own not counted)")
        ->capture_default_str()
        ->check(CLI::Range(1, vantor::matchmaking::kMaxMatchSize));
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
    std::string storeUrl, metricsAddress = "127.0.0.1";
    // -1 means no metrics page. 0 cannot serve for that, as it asks for any free port, and the
    // range check keeps a user from passing -1.
    int metricsPort = -1;
    double storeTtlS = cfg.storeTtlMs / 1000.0;
    double renewTimeoutS = cfg.renewTimeoutMs / 1000.0;
    app.add_option("--renew-timeout", renewTimeoutS,
                   "Seconds without a heartbeat from a host that renews its match before the match is closed")
        ->capture_default_str()
        ->check(CLI::Range(0.1, 86400.0));
    app.add_option("--store", storeUrl,
                   "Share the match table with other instances in Redis at redis://HOST:PORT (default: in memory)");
    app.add_option("--instance", cfg.instance, "This instance's name in the shared table (default: relay address:port)");
    app.add_option("--store-ttl", storeTtlS,
                   "Seconds a match outlives its instance's last renewal in the shared table (renewed every third of it)")
        ->capture_default_str()
        ->check(CLI::Range(0.3, 3600.0));
    app.add_option("--metrics-port", metricsPort, "Serve metrics (Prometheus text) on this TCP port (0: any free one)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--metrics-address", metricsAddress, "Address of the metrics page")->capture_default_str();
    app.add_option("--log-level", logLevel, "trace, debug, info, warn, error, critical or off")
        ->capture_default_str()
        ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}));
    // Leaves main on --help or a bad flag. The bound variables hold the user's values only after
    // this, so every conversion and cross-check has to come below it.
    CLI11_PARSE(app, argc, argv);

    // Both go into every match's information and the shared table, which refuse longer ones.
    auto printable = [](const std::string& s) {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // fail the comparison. With it 0xC3 passes, while control bytes such as a newline (0x0A)
        // and 0x7F are refused.
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
    };
    // The same fallback that names the instance below: without --relay-address the bind address
    // stands in, so that is the one whose length and bytes are checked.
    const std::string relayShown = opt.relayAddress.empty() ? opt.bind : opt.relayAddress;
    if (relayShown.size() > vantor::matchmaking::kMaxAddressBytes || !printable(relayShown)) {
        std::fprintf(stderr, "--relay-address: at most %zu printable characters\n", vantor::matchmaking::kMaxAddressBytes);
        return 2;
    }
    if (cfg.instance.empty() || cfg.instance.size() > vantor::matchmaking::kMaxInstanceBytes || !printable(cfg.instance)) {
        std::fprintf(stderr, "--instance: 1 to %zu printable characters\n", vantor::matchmaking::kMaxInstanceBytes);
        return 2;
    }

    // Rounds instead of cutting off, because decimal seconds are often not exact in binary: 1.005
    // * 1000 comes out just below 1005, which a plain cast would turn into 1004.
    auto ms = [](double seconds) { return static_cast<int64_t>(std::llround(seconds * 1000.0)); };
    cfg.pendingJoinTimeoutMs = ms(pendingJoinS);
    cfg.passwordPerAddress.delayMs = ms(passwordDelayS);
    cfg.passwordPerAddress.lockoutMs = ms(lockoutS);
    // The window is never shorter than the lockout, so this must follow the conversion above. A
    // lockout of 604800 s gives 604800000 ms and lifts any smaller window to that; a window that
    // is already longer stays.
    cfg.passwordPerAddress.windowMs = std::max(cfg.passwordPerAddress.windowMs, cfg.passwordPerAddress.lockoutMs);
    // The match limits follow the same window rule. freeFailures is then held at least one below
    // lockoutFailures, so slowing starts before refusal: with --match-password-lockout-failures 1
    // it becomes 0.
    cfg.passwordPerMatch.lockoutMs = ms(matchLockoutS);
    cfg.passwordPerMatch.windowMs = std::max(cfg.passwordPerMatch.windowMs, cfg.passwordPerMatch.lockoutMs);
    // A match slows down later than an address, so one address cannot slow a match for everyone.
    cfg.passwordPerMatch.freeFailures = std::min(cfg.passwordPerMatch.freeFailures,
                                                 cfg.passwordPerMatch.lockoutFailures - 1);
    cfg.failureLogIntervalMs = ms(failureLogS);
    cfg.storeTtlMs = ms(storeTtlS);
    cfg.renewTimeoutMs = ms(renewTimeoutS);
    // Taken by comparing with the default name, so --instance matchmaker counts as not named and
    // is replaced by address and port further down.
    const bool namedInstance = cfg.instance != "matchmaker";
    opt.port = static_cast<uint16_t>(port);
    opt.maxPeers = static_cast<size_t>(maxPeers);
    // The burst covers at least two seconds of the allowed rate: --request-rate 50 needs a burst
    // of 100 or more. A low rate leaves the configured burst as it is.
    opt.service.requestBurst = std::max(opt.service.requestBurst, opt.service.requestsPerSecond * 2);

    // Logs go to stderr because stdout carries the "listening" line that another program may read.
    // Flushing from info up makes messages show at once even when stderr is redirected.
    auto log = spdlog::stderr_color_mt("matchmaker");
    log->set_level(spdlog::level::from_str(logLevel));
    log->flush_on(spdlog::level::info);

    MatchmakerServer server(opt, log);
    std::string error;
    if (!server.Start(&error)) {
        log->error("cannot start: {}", error);
        return 1;
    }
    if (!namedInstance) {
        const std::string relay = opt.relayAddress.empty() ? opt.bind : opt.relayAddress;
        server.service().SetInstanceName(relay + ":" + std::to_string(server.port()));
    }
    if (!storeUrl.empty()) {
        // A null store means the open failed and error says why. The service then ends instead of
        // quietly running with a table of its own.
        auto store = vantor::matchmaking::OpenMatchStore(storeUrl, error, log);
        if (!store) {
            log->error("cannot start: {}", error);
            return 1;
        }
        server.service().SetStore(std::move(store));
        log->info("sharing the match table in {} as instance '{}'", storeUrl, server.service().config().instance);
    }
    // Declared outside the if because the loop polls it on every round, whether or not a port was
    // asked for.
    vantor::net::MetricsHttpServer metrics;
    if (metricsPort >= 0) {
        if (!metrics.Start(metricsAddress, static_cast<uint16_t>(metricsPort), error)) {
            log->error("cannot start: {}", error);
            return 1;
        }
        log->info("metrics on http://{}:{}/metrics", metricsAddress, metrics.port());
    }
    // Installed only once start-up is through; until here either signal simply ends the process.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    log->info("serving on {}:{} (max {} matches of up to {} players)", opt.bind, server.port(),
              opt.service.maxMatches, opt.service.maxMatchSize);
    // Printed after the socket is bound, with the port really in use. The flush is needed because
    // stdout is buffered when it is a pipe, and a parent process waiting for this line would not
    // see it.
    std::printf("listening %s %u\n", opt.bind.c_str(), static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    // Relaxed order is enough, as the flag guards no other data. It is read once a round, so
    // stopping waits for the current Service and Poll calls to return.
    while (!g_stop.load(std::memory_order_relaxed)) {
        server.Service(20);
        // Runs on the same thread as Service and between its calls, so the text is built while
        // this loop is not changing the service's state.
        metrics.Poll([&] { return vantor::matchmaking::ServiceMetricsText(server.service()); });
    }
    log->info("stopping");
    server.Stop();
    return 0;
}
