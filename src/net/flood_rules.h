#pragma once
// Pure rules that keep one peer from costing the server without bound: a token bucket for its
// message rate, and an aggregator that turns a stream of like audit lines into one line per
// interval with a count.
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

}  // namespace vantor::net
