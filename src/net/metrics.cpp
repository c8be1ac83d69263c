/*
 * Formats counters, gauges and histograms as exposition text and serves that text over HTTP from a
 * polled socket. A caller fills a MetricsText and hands the server a render callback, which runs
 * only once a well-formed GET or HEAD for a known path has arrived. Start opens the listener, and
 * each Poll then accepts, reads, answers, sends and drops clients in that order, so a quick
 * request can finish within one call. What a client has sent and still has to receive is kept in
 * its Client entry between polls.
 */
#include "net/metrics.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "engine/text.h"

namespace vantor::net {

namespace {

// The steady clock never jumps with wall-time changes, so client deadlines computed from it stay
// valid.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string EscapeLabel(const std::string& v) {
    std::string out;
    for (char c : v) {
        // The backslash goes in first and the character itself follows below, so a"b becomes a\"b.
        // A newline must not follow that way, because a raw one would end the sample line.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Help text is not quoted, so unlike in EscapeLabel a double quote passes unchanged.
std::string EscapeHelp(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

bool SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The length counts the body alone. Answer relies on the body being the tail of the result when it
// trims a HEAD reply.
std::string Response(const char* status, const std::string& type, const std::string& body) {
    return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// Bounds must ascend, since the first one that is not below v takes the value. With bounds 5 and
// 10, a 7 raises counts[1], while a 12 raises no bucket and shows only in sum and count.
void Histogram::Observe(double v) {
    for (size_t i = 0; i < bounds.size(); ++i)
        if (v <= bounds[i]) {
            ++counts[i];
            break;
        }
    sum += v;
    ++count;
}

std::string MetricNumber(double v) {
    // NaN and infinities go first, because converting them to an integer below would be undefined.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    // Below 9.0e15 a double still holds every integer exactly and fits int64_t, so 3.0 prints as
    // "3" without loss.
    if (v == std::floor(v) && std::fabs(v) < 9.0e15) return FormatInt(static_cast<int64_t>(v));
    return FormatFloat(v);
}

void MetricsText::Family(const std::string& name, const std::string& type, const std::string& help) {
    text_ += "# HELP " + name + " " + EscapeHelp(help) + "\n# TYPE " + name + " " + type + "\n";
}

void MetricsText::Sample(const std::string& name, double value, const std::string& labelName,
                         const std::string& labelValue) {
    text_ += name;
    if (!labelName.empty()) text_ += "{" + labelName + "=\"" + EscapeLabel(labelValue) + "\"}";
    text_ += " " + MetricNumber(value) + "\n";
}

void MetricsText::Counter(const std::string& name, const std::string& help, double value) {
    Family(name, "counter", help);
    Sample(name, value);
}

void MetricsText::Gauge(const std::string& name, const std::string& help, double value) {
    Family(name, "gauge", help);
    Sample(name, value);
}

// Turns the separate bucket counts into running totals. Counts of 2 and 3 with six observations
// give buckets of 2, 5 and, for +Inf, 6: that last one comes from h.count, so it includes values
// above the highest bound.
void MetricsText::Histo(const std::string& name, const std::string& help, const Histogram& h) {
    Family(name, "histogram", help);
    uint64_t cumulative = 0;
    for (size_t i = 0; i < h.bounds.size(); ++i) {
        cumulative += h.counts[i];
        Sample(name + "_bucket", double(cumulative), "le", MetricNumber(h.bounds[i]));
    }
    Sample(name + "_bucket", double(h.count), "le", "+Inf");
    Sample(name + "_sum", h.sum);
    Sample(name + "_count", double(h.count));
}

MetricsHttpServer::~MetricsHttpServer() { Stop(); }

// Any earlier listener and its clients are closed first, even if this start then fails. The
// members are set only after every step has succeeded, so a failure leaves the server not running.
bool MetricsHttpServer::Start(const std::string& address, uint16_t port, std::string& error) {
    Stop();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        error = "the metrics address '" + address + "' is not an IPv4 address";
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot open the metrics socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    // Lets a restarted process bind the port while connections of the previous one still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0 || !SetNonBlocking(fd)) {
        // The text is built before close, which may overwrite errno.
        error = "cannot serve metrics on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    socklen_t len = sizeof sa;
    // Reads back the bound address, because with port 0 the system has chosen the port.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    fd_ = fd;
    return true;
}

void MetricsHttpServer::Stop() {
    for (Client& c : clients_) close(c.fd);
    clients_.clear();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// Looks at the request line alone and ignores the headers. For "GET /metrics HTTP/1.0" the spaces
// are at 3 and 12, so the path is the 8 characters from 4. Paths must match exactly: a query
// string gets a 404.
void MetricsHttpServer::Answer(Client& c, const std::function<std::string()>& render) {
    c.answered = true;
    size_t end = c.in.find('\n');
    std::string line = c.in.substr(0, end == std::string::npos ? c.in.size() : end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) {
        c.out = Response("400 Bad Request", "text/plain", "bad request\n");
        return;
    }
    std::string method = line.substr(0, sp1), path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (method != "GET" && method != "HEAD") {
        c.out = Response("405 Method Not Allowed", "text/plain", "only GET\n");
        return;
    }
    if (path != "/metrics" && path != "/") {
        c.out = Response("404 Not Found", "text/plain", "try /metrics\n");
        return;
    }
    std::string body = render();
    c.out = Response("200 OK", "text/plain; version=0.0.4; charset=utf-8", body);
    // HEAD renders too, so that Content-Length equals that of a GET; only then is the body cut
    // off.
    if (method == "HEAD") c.out.resize(c.out.size() - body.size());
}

void MetricsHttpServer::Poll(const std::function<std::string()>& render) {
    if (fd_ < 0) return;
    const double now = NowSeconds();
    // At the limit, further connections wait in the listen backlog until a slot is free.
    while (static_cast<int>(clients_.size()) < kMaxClients) {
        int cfd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (cfd < 0) break;
        // The two seconds cover the whole exchange and are not extended by progress, so a slow
        // client cannot hold its slot.
        clients_.push_back(Client{cfd, {}, {}, 0, now + 2.0, false});
    }
    for (Client& c : clients_) {
        if (!c.answered) {
            char buf[1024];
            for (;;) {
                ssize_t n = recv(c.fd, buf, sizeof buf, 0);
                if (n > 0) {
                    c.in.append(buf, static_cast<size_t>(n));
                    if (c.in.size() > kMaxRequestBytes) break;
                    continue;
                }
                // A zero deadline is in the past, so the sweep below drops the client in this same
                // poll.
                if (n == 0) c.deadline = 0;  // closed before a full request
                break;
            }
            if (c.in.size() > kMaxRequestBytes) {
                c.answered = true;
                c.out = Response("431 Request Header Fields Too Large", "text/plain", "request too large\n");
            } else if (c.in.find("\r\n\r\n") != std::string::npos || c.in.find("\n\n") != std::string::npos) {
                Answer(c, render);
            }
        }
        if (c.answered && c.sent < c.out.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // could end the process. A partial send continues from c.sent at the next poll.
            ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n > 0) c.sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) c.deadline = 0;
        }
    }
    for (size_t i = 0; i < clients_.size();) {
        Client& c = clients_[i];
        bool done = (c.answered && c.sent >= c.out.size()) || now > c.deadline;
        if (done) {
            close(c.fd);
            // The last client fills the gap, so i stays put to examine it next. Order among
            // clients does not matter.
            clients_[i] = std::move(clients_.back());
            clients_.pop_back();
        } else {
            ++i;
        }
    }
}

}  // namespace vantor::net
