/*
 * Converts numbers to text and back through to_chars and from_chars, which ignore the locale, and
 * adds small string helpers. Parsing rests on two routines, one for doubles and one for 64-bit
 * integers, which the narrower and fallback versions call. A parser that returns false leaves its
 * output argument unchanged.
 */
#include "engine/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

namespace vantor {

std::string FormatFloat(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    if (v == 0) return "0";
    char buf[64];
    // Floats travel as float in saves and texts; print the shortest text of the float value.
    float f = float(v);
    // A value that survives the trip through float is printed as a float: 0.1f widened to double
    // gives "0.1", where the double overload would give "0.10000000149011612".
    auto res = (double(f) == v) ? std::to_chars(buf, buf + sizeof buf, f) : std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string FormatFixed(double v, int decimals) {
    char buf[128];
    // Fixed notation can outgrow the buffer: 1e200 needs over 200 digits, so to_chars fails and
    // the shortest form, "1e+200", is returned instead.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, std::clamp(decimals, 0, 17));
    if (res.ec != std::errc()) return FormatFloat(v);
    return std::string(buf, res.ptr);
}

std::string FormatInt(int64_t v) { return std::to_string(v); }

namespace {
// from_chars accepts a leading minus but no plus, so one plus is dropped first.
std::string_view StripPlus(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return s;
}
}  // namespace

bool ParseDouble(std::string_view s, double& out) {
    s = StripPlus(s);
    if (s.empty()) return false;
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end pointer must reach the end of the text, so "1.5x" fails even though 1.5 was read.
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    out = v;
    return true;
}

bool ParseFloat(std::string_view s, float& out) {
    double d = 0;
    if (!ParseDouble(s, d)) return false;
    out = float(d);
    return true;
}

bool ParseInt64(std::string_view s, int64_t& out) {
    s = StripPlus(s);
    if (s.empty()) return false;
    int64_t v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    out = v;
    return true;
}

bool ParseInt(std::string_view s, int& out) {
    int64_t v = 0;
    if (!ParseInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = int(v);
    return true;
}

int ToInt(std::string_view s, int fallback) {
    int v = 0;
    return ParseInt(s, v) ? v : fallback;
}

float ToFloat(std::string_view s, float fallback) {
    float v = 0;
    return ParseFloat(s, v) ? v : fallback;
}

std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            // Also reached for empty text and after a trailing separator, so the result has at
            // least one piece.
            out.emplace_back(s.substr(start));
            break;
        }
        out.emplace_back(s.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

std::string ToLower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative char values, hence the step through unsigned char.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    return ToLower(haystack).find(ToLower(needle)) != std::string::npos;
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string CountOf(int64_t n, std::string_view one, std::string_view many) {
    return FormatInt(n) + " " + std::string(n == 1 || n == -1 ? one : many);
}

}  // namespace vantor
