#pragma once
// Logging through spdlog. Each world has its own logger (named after the world) and an audit
// logger for refused or suspicious requests; code reaches the current world's through these helpers.
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

class World;

namespace Debug {
void Log(std::string_view text);  // at debug level
void LogWarning(std::string_view text);
void LogError(std::string_view text);
}  // namespace Debug

void Audit(std::string_view text);  // the current world's audit channel

std::shared_ptr<spdlog::logger> MakeWorldLogger(const std::string& name);
// Sets the level of every logger made from now on, and of the existing ones ("info", "debug", ...).
void SetLogLevel(std::string_view level);

// Collects every line a world logs (both channels) while it lives. For tests.
class LogCapture {
public:
    explicit LogCapture(World& world);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;  // message text only
    bool Contains(std::string_view text) const;
    size_t Count(std::string_view text) const;
    void Clear();

private:
    struct Sink;
    World& world_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace vantor
