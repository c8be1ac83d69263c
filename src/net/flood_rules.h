#pragma once
// Pure rules that keep one peer from costing the server without bound: a token bucket for its
// message rate, an aggregator that turns a stream of like audit lines into one line per
// interval with a count, and peer text made safe for a log line.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace vantor::net {

// `rate` tokens a second, at most `burst` saved up; a message takes one. rate <= 0: no limit.
class TokenBucket {
public:
    TokenBucket() = default;
    TokenBucket(double rate, double burst) { Configure(rate, burst); }
    void Configure(double rate, double burst);
    // Takes a token at time `now` (seconds); false when none is left.
    bool Take(double now);
    double tokens() const { return tokens_; }
    // The tokens there would be at `now`, taking none.
    double Peek(double now) const;
    // Takes every token at `now`.
    void Drain(double now);

private:
    double rate_ = 0.0;
    double burst_ = 0.0;
    double tokens_ = 0.0;
    double last_ = 0.0;
    bool started_ = false;
};

// Per (connection, kind): the first `burst` events of an interval write their lines; the rest are
// counted and written as one summary when the interval is over. After an interval with a summary
// only summaries follow, until the key stays quiet for a whole interval.
class AuditAggregator {
public:
    using Summary = std::function<void(int connection, const std::string& kind, uint64_t count, double seconds)>;

    explicit AuditAggregator(double interval = 5.0, uint64_t burst = 20) : interval_(interval), burst_(burst) {}
    void SetInterval(double seconds) { interval_ = seconds; }
    // True: write the line now. False: counted for the next summary.
    bool Note(int connection, std::string_view kind, double now);
    // Writes the summaries of every interval that is over.
    void Flush(double now, const Summary& out);
    // Writes what is held back for the connection at once and forgets it (it closed).
    void Forget(int connection, double now, const Summary& out);
    size_t tracked() const { return keys_.size(); }

private:
    struct Key {
        double since = 0.0;    // start of the current interval
        uint64_t written = 0;  // lines written in it
        uint64_t held = 0;     // events counted, not written, in it
    };
    double interval_;
    uint64_t burst_;
    std::map<std::pair<int, std::string>, Key> keys_;
};

// The code point at `pos` (moved past it), or -1 with `pos` moved one byte on when the bytes
// there are no well-formed UTF-8 (cut short, overlong, a surrogate, past U+10FFFF).
int32_t NextCodePoint(std::string_view text, size_t& pos);

// Characters that change how text around them shows rather than showing themselves: C0 and C1
// controls, DEL, line and paragraph separators, zero-width and direction marks, the byte-order mark.
bool IsControlCodePoint(int32_t cp);

// Text from a peer as a log line may carry it: control characters written as escapes (\n, \r,
// \t, \e, \xNN, \u{NNNN}), backslashes doubled, bytes that are no UTF-8 as \xNN; at most
// `maxCodePoints`, then "..." and the full length in bytes.
std::string EscapeForLog(std::string_view text, size_t maxCodePoints = 160);

}  // namespace vantor::net
