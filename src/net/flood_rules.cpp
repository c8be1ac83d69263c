/*
 * Limits what one peer's messages and repeated audit lines can cost. The bucket has no timer: it
 * refills from the time passed since the last take. Audit events enter through Note, Flush closes
 * the intervals that are over, and Forget empties a closed connection's entries.
 */
#include "net/flood_rules.h"

#include <algorithm>

namespace vantor::net {

void TokenBucket::Configure(double rate, double burst) {
    rate_ = rate;
    burst_ = std::max(1.0, burst);
    tokens_ = burst_;
    started_ = false;
}

bool TokenBucket::Take(double now) {
    if (rate_ <= 0.0) return true;
    if (!started_) {
        started_ = true;
        last_ = now;
    }
    // A clock that steps back refills nothing. At rate 2 and burst 5, one token left and 1.5
    // seconds passed give min(5, 1 + 3) = 4.
    if (now > last_) {
        tokens_ = std::min(burst_, tokens_ + (now - last_) * rate_);
        last_ = now;
    }
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
}

bool AuditAggregator::Note(int connection, std::string_view kind, double now) {
    std::pair<int, std::string> key(connection, std::string(kind));
    auto it = keys_.find(key);
    if (it == keys_.end()) {
        keys_.emplace(std::move(key), Key{now, 1, 0});
        return true;
    }
    // The insert above counted the first line, so a burst of 20 writes 20 lines and holds the 21st
    // event.
    if (it->second.written < burst_) {
        ++it->second.written;
        return true;
    }
    ++it->second.held;
    return false;
}

void AuditAggregator::Flush(double now, const Summary& out) {
    for (auto it = keys_.begin(); it != keys_.end();) {
        Key& k = it->second;
        if (now - k.since < interval_) {
            ++it;
            continue;
        }
        if (k.held == 0) {
            it = keys_.erase(it);
            continue;
        }
        if (out) out(it->first.first, it->first.second, k.held, now - k.since);
        k.held = 0;
        k.written = burst_;  // still busy: summaries only
        k.since = now;
        ++it;
    }
}

void AuditAggregator::Forget(int connection, double now, const Summary& out) {
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first.first != connection) {
            ++it;
            continue;
        }
        if (it->second.held > 0 && out) out(connection, it->first.second, it->second.held, now - it->second.since);
        it = keys_.erase(it);
    }
}

}  // namespace vantor::net
