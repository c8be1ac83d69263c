/*
 * Checks metrics text line by line, gathers its samples into a map, and fetches such text over a
 * plain socket. A caller chains HttpAsk, HttpBody and ParseMetrics, then looks at `error` before
 * it trusts Get. A failed connection passes through as empty text, which gives no error and no
 * samples, so only Get's fallback shows it.
 */
#pragma once
// A small checker of Prometheus exposition text, and a plain HTTP/1.0 GET for the tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace e2e {

struct Metrics {
    // Labels are kept exactly as written, so a key given to Get needs the same labels in the same
    // order.
    std::map<std::string, double> samples;  // "name" or "name{labels}" -> value
    std::map<std::string, std::string> types;
    std::string error;  // "" when the text is well formed
    // The default of -1 cannot be mistaken for a counter's value, since ParseMetrics reports
    // negative counters as errors.
    double Get(const std::string& key, double fallback = -1) const {
        auto it = samples.find(key);
        return it == samples.end() ? fallback : it->second;
    }
};

inline Metrics ParseMetrics(const std::string& text) {
    Metrics m;
    // Stricter than the format itself: a blank line, a timestamp after the value or a comment
    // other than HELP and TYPE counts as an error.
    static const std::regex sample(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\.)*"(?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\.)*")*\})? (-?[0-9]+(?:\.[0-9]+)?(?:e[-+]?[0-9]+)?|\+Inf|-Inf|NaN)$)");
    static const std::regex type(R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)$)");
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        std::smatch s;
        if (line.rfind("# HELP ", 0) == 0) continue;
        if (std::regex_match(line, s, type)) {
            if (m.types.count(s[1])) m.error = "line " + std::to_string(n) + ": second TYPE of " + s[1].str();
            m.types[s[1]] = s[2];
            continue;
        }
        if (!std::regex_match(line, s, sample)) {
            if (m.error.empty()) m.error = "line " + std::to_string(n) + " is not a sample: " + line;
            continue;
        }
        std::string name = s[1];
        std::string family = name;
        // A histogram declares its TYPE under the base name: "lat_sum" belongs to "lat". The
        // suffix is cut only when the full name has no TYPE, so a counter that is itself called
        // "x_count" keeps its name.
        for (const char* suffix : {"_bucket", "_sum", "_count"})
            if (!m.types.count(family) && name.size() > std::strlen(suffix) &&
                name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                family = name.substr(0, name.size() - std::strlen(suffix));
        if (!m.types.count(family) && m.error.empty()) m.error = "line " + std::to_string(n) + ": no TYPE for " + name;
        if (m.types[family] == "counter" && std::stod(s[3]) < 0 && m.error.empty())
            m.error = "negative counter " + name;
        // An unlabelled sample has an empty second group, so its key is the bare name. +Inf is
        // stored as a huge finite number.
        m.samples[name + s[2].str()] = s[3] == "+Inf" ? 1e300 : std::stod(s[3]);
    }
    // Histograms: cumulative buckets, the +Inf one equal to the count.
    for (const auto& [family, kind] : m.types) {
        if (kind != "histogram") continue;
        // Lies below any count, so the first bucket passes. Values 3, 5, 5 are accepted, while 3,
        // 2 is reported.
        double last = -1;
        // In text order (the map's keys sort as text).
        std::istringstream again(text);
        while (std::getline(again, line)) {
            if (line.rfind(family + "_bucket{", 0) != 0) continue;
            double v = std::stod(line.substr(line.rfind(' ') + 1));
            if (v < last && m.error.empty()) m.error = family + " buckets are not cumulative";
            last = v;
        }
        // Looks up the series whose only label is `le`. A histogram without samples gives -1 on
        // both sides and passes.
        if (m.Get(family + "_bucket{le=\"+Inf\"}") != m.Get(family + "_count") && m.error.empty())
            m.error = family + ": the +Inf bucket is not the count";
    }
    return m;
}

// The whole answer (head and body) to `request` sent to 127.0.0.1:port; "" when it cannot connect.
inline std::string HttpAsk(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    // Limits each recv to five seconds, so a peer that neither answers nor closes cannot hang the
    // test.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return {};
    }
    (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // The end of the answer is the peer closing the connection, as with HTTP/1.0. A timeout or an
    // error also ends the loop, and what has arrived so far is returned.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// Splits at the first blank line. An answer without one, such as the empty string from a failed
// connection, gives an empty body.
inline std::string HttpBody(const std::string& answer) {
    size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

}  // namespace e2e
