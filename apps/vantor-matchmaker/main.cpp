// vantor-matchmaker: the internet match-making and relay service.
// Prints "listening <address> <port>" on stdout once it serves; logs go to stderr.
#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "matchmaking/matchmaker_server.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
    using vantor::matchmaking::MatchmakerServer;
    using vantor::matchmaking::ServerOptions;

    ServerOptions opt;
    std::string logLevel = "info";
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
    app.add_option("--log-level", logLevel, "trace, debug, info, warn, error, critical or off")
        ->capture_default_str()
        ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}));
    CLI11_PARSE(app, argc, argv);

    opt.port = static_cast<uint16_t>(port);
    opt.maxPeers = static_cast<size_t>(maxPeers);
    opt.service.requestBurst = std::max(opt.service.requestBurst, opt.service.requestsPerSecond * 2);

    auto log = spdlog::stderr_color_mt("matchmaker");
    log->set_level(spdlog::level::from_str(logLevel));
    log->flush_on(spdlog::level::info);

    MatchmakerServer server(opt, log);
    std::string error;
    if (!server.Start(&error)) {
        log->error("cannot start: {}", error);
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    log->info("serving on {}:{} (max {} matches of up to {} players)", opt.bind, server.port(),
              opt.service.maxMatches, opt.service.maxMatchSize);
    std::printf("listening %s %u\n", opt.bind.c_str(), static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    server.Run(g_stop);
    log->info("stopping");
    server.Stop();
    return 0;
}
