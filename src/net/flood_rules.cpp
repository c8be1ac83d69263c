/*
 * Limits what one peer can cost: a token bucket decides whether a message may pass, an aggregator
 * folds repeated audit events into counted summaries, and an escaper makes peer text fit for a log
 * line. No clock is read here; callers pass `now` in seconds. EscapeForLog walks its text with
 * NextCodePoint and asks IsControlCodePoint what to escape.
 */
#include "net/flood_rules.h"

#include <algorithm>
#include <cstdio>

namespace vantor::net {

void TokenBucket::Configure(double rate, double burst) {
    rate_ = rate;
    // At least one token must fit, or Take, which needs a whole one, would refuse for ever.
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
    // Refill is worked out from the time passed: at rate 2 and burst 5, 1 token left and 1.5 s
    // gone give min(5, 1 + 3) = 4. A `now` that runs backwards adds nothing and leaves `last_`
    // alone, so no span is credited twice.
    if (now > last_) {
        tokens_ = std::min(burst_, tokens_ + (now - last_) * rate_);
        last_ = now;
    }
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
}

double TokenBucket::Peek(double now) const {
    if (rate_ <= 0.0) return burst_;
    if (!started_ || now <= last_) return tokens_;
    return std::min(burst_, tokens_ + (now - last_) * rate_);
}

void TokenBucket::Drain(double now) {
    // Counts as a start, so the next Take refills from this moment.
    started_ = true;
    last_ = now;
    tokens_ = 0.0;
}

bool AuditAggregator::Note(int connection, std::string_view kind, double now) {
    std::pair<int, std::string> key(connection, std::string(kind));
    auto it = keys_.find(key);
    if (it == keys_.end()) {
        // The first event is written whatever the burst, and its time starts the interval. Only
        // Flush ends an interval; until then a key past its burst stays held back.
        keys_.emplace(std::move(key), Key{now, 1, 0});
        return true;
    }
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
        // Nothing was held back: dropping the key frees its entry and gives the next event a fresh
        // burst.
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

int32_t NextCodePoint(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    size_t n = 0;
    int32_t cp = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) n = 1, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 2, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 3, cp = b0 & 0x07, min = 0x10000;
    // n is still 0 for a stray continuation byte or an invalid lead; otherwise pos + n, the
    // sequence's last byte, must lie inside the text.
    if (n == 0 || pos + n >= text.size()) {
        ++pos;
        return -1;
    }
    for (size_t i = 1; i <= n; ++i) {
        const uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return -1;
        }
        // Six bits a byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = cp << 6 | (b & 0x3F);
    }
    // `min` catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return -1;
    }
    pos += n + 1;
    return cp;
}

bool IsControlCodePoint(int32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

std::string EscapeForLog(std::string_view text, size_t maxCodePoints) {
    std::string out;
    out.reserve(std::min<size_t>(text.size(), maxCodePoints * 4) + 16);
    size_t pos = 0, shown = 0;
    char buf[16];
    while (pos < text.size()) {
        // Tested before decoding, so text of exactly `maxCodePoints` gets no suffix.
        if (shown == maxCodePoints) {
            out += "... (" + std::to_string(text.size()) + " bytes)";
            break;
        }
        const size_t at = pos;
        const int32_t cp = NextCodePoint(text, pos);
        ++shown;
        if (cp < 0) {
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(text[at])));
            out += buf;
        } else if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == 0x1B) {
            out += "\\e";
        } else if (cp < 0x80 && IsControlCodePoint(cp)) {
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
            out += buf;
        } else if (IsControlCodePoint(cp)) {
            std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(text.substr(at, pos - at));
        }
    }
    return out;
}

}  // namespace vantor::net
