/*
 * Builds the loggers that worlds use and routes the free helpers to the current world's, or to one
 * shared fallback logger when no world is current. All of them write to a single stderr sink, and
 * a list of weak references lets a level change reach loggers that already exist. LogCapture hooks
 * an extra sink into a world's two loggers and reads it back under that sink's own mutex.
 */
#include "engine/log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "engine/world.h"

namespace vantor {

namespace {
spdlog::level::level_enum& DefaultLevel() {
    static spdlog::level::level_enum level = spdlog::level::info;
    return level;
}
std::shared_ptr<spdlog::sinks::sink> ConsoleSink() {
    static auto sink = [] {
        auto s = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        s->set_pattern("[%H:%M:%S.%e] [%n] [%l] %v");
        s->set_level(DefaultLevel());
        return s;
    }();
    return sink;
}
std::vector<std::weak_ptr<spdlog::logger>>& AllLoggers() {
    static std::vector<std::weak_ptr<spdlog::logger>> all;
    return all;
}
// Made on first use through MakeWorldLogger, so it joins the list and follows SetLogLevel too.
spdlog::logger& Fallback() {
    static auto logger = MakeWorldLogger("vantor");
    return *logger;
}
spdlog::logger& CurrentLog() {
    World* w = World::Current();
    return w ? w->log() : Fallback();
}
}  // namespace

std::shared_ptr<spdlog::logger> MakeWorldLogger(const std::string& name) {
    auto logger = std::make_shared<spdlog::logger>(name, ConsoleSink());
    logger->set_level(DefaultLevel());
    logger->flush_on(spdlog::level::warn);
    auto& all = AllLoggers();
    // Drops entries whose loggers are gone, or the list would grow with each world made.
    all.erase(std::remove_if(all.begin(), all.end(), [](auto& w) { return w.expired(); }), all.end());
    all.push_back(logger);
    return logger;
}

void SetLogLevel(std::string_view level) {
    auto l = spdlog::level::from_str(std::string(level));
    // Set first, so a sink or logger created from here on starts at the new level.
    DefaultLevel() = l;
    ConsoleSink()->set_level(l);
    for (auto& w : AllLoggers())
        if (auto lg = w.lock()) lg->set_level(l);
}

namespace Debug {
// Developer chatter: below info, which is for the operator's events.
void Log(std::string_view text) { CurrentLog().debug("{}", text); }
void LogWarning(std::string_view text) { CurrentLog().warn("{}", text); }
void LogError(std::string_view text) { CurrentLog().error("{}", text); }
}  // namespace Debug

void Audit(std::string_view text) {
    World* w = World::Current();
    (w ? w->audit() : Fallback()).warn("{}", text);
}

// base_sink holds its mutex while it calls sink_it_, so readers taking the same mutex through
// lock() never see a half-added line.
struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
    std::mutex& lock() { return mutex_; }
};

LogCapture::LogCapture(World& world) : world_(world), sink_(std::make_shared<Sink>()) {
    world_.logger()->sinks().push_back(sink_);
    world_.auditLogger()->sinks().push_back(sink_);
    // Capture everything, whatever the console shows.
    world_.logger()->set_level(spdlog::level::trace);
    // The console sink keeps its own level, so opening the loggers up to trace adds lines to the
    // capture but none to the console.
    world_.auditLogger()->set_level(spdlog::level::trace);
    sink_->set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
    for (auto* lg : {world_.logger().get(), world_.auditLogger().get()}) {
        auto& sinks = lg->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard guard(sink_->lock());
    return sink_->lines;
}

bool LogCapture::Contains(std::string_view text) const { return Count(text) > 0; }

size_t LogCapture::Count(std::string_view text) const {
    std::lock_guard guard(sink_->lock());
    size_t n = 0;
    // Counts lines, not occurrences: a line holding the text twice adds one.
    for (auto& l : sink_->lines)
        if (l.find(text) != std::string::npos) ++n;
    return n;
}

void LogCapture::Clear() {
    std::lock_guard guard(sink_->lock());
    sink_->lines.clear();
}

}  // namespace vantor
