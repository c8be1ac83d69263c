#pragma once
// Operator metrics: text in the Prometheus exposition format, and a tiny HTTP/1.0 responder on a
// non-blocking socket that the owner polls from its main loop (no threads).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantor::net {

// Cumulative buckets of observed values (e.g. milliseconds).
struct Histogram {
    explicit Histogram(std::vector<double> upperBounds) : bounds(std::move(upperBounds)), counts(bounds.size(), 0) {}
    void Observe(double v);
    std::vector<double> bounds;
    std::vector<uint64_t> counts;  // per bucket, not cumulative
    double sum = 0;
    uint64_t count = 0;
};

// Builds one exposition text. Names must be [a-zA-Z_:][a-zA-Z0-9_:]*; label values are escaped.
class MetricsText {
public:
    void Counter(const std::string& name, const std::string& help, double value);
    void Gauge(const std::string& name, const std::string& help, double value);
    // One sample of a family already started with Family (e.g. several labelled values).
    void Family(const std::string& name, const std::string& type, const std::string& help);
    void Sample(const std::string& name, double value, const std::string& labelName = "",
                const std::string& labelValue = "");
    void Histo(const std::string& name, const std::string& help, const Histogram& h);
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A metric value as text: integers without a fraction, else the shortest exact form; "." always.
std::string MetricNumber(double v);

class MetricsHttpServer {
public:
    MetricsHttpServer() = default;
    ~MetricsHttpServer();
    MetricsHttpServer(const MetricsHttpServer&) = delete;
    MetricsHttpServer& operator=(const MetricsHttpServer&) = delete;

    // Listens on address:port (IPv4 text; port 0 picks a free one). False with `error` set.
    bool Start(const std::string& address, uint16_t port, std::string& error);
    uint16_t port() const { return port_; }
    bool running() const { return fd_ >= 0; }
    // Accepts, reads and answers without blocking. `render` makes the text of GET /metrics.
    void Poll(const std::function<std::string()>& render);
    void Stop();

    static constexpr size_t kMaxRequestBytes = 4096;
    static constexpr int kMaxClients = 16;

private:
    struct Client {
        int fd = -1;
        std::string in, out;
        size_t sent = 0;
        double deadline = 0;
        bool answered = false;
    };
    void Answer(Client& c, const std::function<std::string()>& render);
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<Client> clients_;
};

}  // namespace vantor::net
