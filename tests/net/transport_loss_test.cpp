// A server whose own transport goes away stops instead of looking active to nobody.
#include <gtest/gtest.h>

#include "engine/log.h"
#include "net/testing/test_session.h"
#include "net/transport.h"

namespace vantor::net {
namespace {

// Passes everything through, and on demand reports that the listening link itself closed.
class LosableTransport : public Transport {
public:
    // The flag is held by reference so the test can still trip it after ownership of this object
    // has moved into the session.
    LosableTransport(std::unique_ptr<Transport> inner, bool& lose) : inner_(std::move(inner)), lose_(lose) {}
    bool Listen(const std::string& a, uint16_t p, int n) override { return inner_->Listen(a, p, n); }
    bool Connect(const std::string& a, uint16_t p) override { return inner_->Connect(a, p); }
    void Send(ConnectionId to, Channel c, std::span<const uint8_t> b) override { inner_->Send(to, c, b); }
    void Disconnect(ConnectionId who) override { inner_->Disconnect(who); }
    // The inner transport's events go out first, so traffic that is already waiting comes before
    // the loss. Clearing the flag makes one trip yield one event rather than one per poll.
    // Connection -1 stands for the listening link itself, not a peer.
    void Poll(std::vector<TransportEvent>& out) override {
        inner_->Poll(out);
        if (!lose_) return;
        lose_ = false;
        TransportEvent ev;
        ev.kind = TransportEvent::Kind::Disconnected;
        ev.connection = -1;
        ev.reason = "relay link closed";
        out.push_back(std::move(ev));
    }
    void Flush() override { inner_->Flush(); }
    void Shutdown() override { inner_->Shutdown(); }

private:
    std::unique_ptr<Transport> inner_;
    bool& lose_;
};

TEST(NetTransportLoss, AServerWhoseListeningLinkClosesStopsAndSaysWhy) {
    testing::TestSession s{.clients = 0};
    testing::TestPeer& h = s.AddIdleClient();  // a second world, hosting on its own port
    LogCapture log(h.world());
    bool lose = false;
    {
        World::Scope scope(h.world());
        // One above the first session's port, so the two servers on the shared hub do not claim
        // the same one.
        h.session().networkPort = uint16_t(s.state->port + 1);
        ASSERT_TRUE(h.session().StartHost(std::make_unique<LosableTransport>(s.hub().CreateTransport(), lose)));
    }
    // Run with the flag down first: unless the server is seen active here, finding it inactive
    // later would prove nothing.
    s.TickAll(3);
    ASSERT_TRUE(h.session().isServerActive());
    lose = true;
    s.TickAll(3);
    EXPECT_FALSE(h.session().isServerActive());
    // A host is server and client at once, so losing the link has to end both roles.
    EXPECT_FALSE(h.session().isClientActive());
    EXPECT_NE(h.session().lastError().find("relay link closed"), std::string::npos) << h.session().lastError();
    EXPECT_TRUE(log.Contains("Server transport closed: relay link closed"));
}

}  // namespace
}  // namespace vantor::net
