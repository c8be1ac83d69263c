/*
 * Carries game traffic through a relay service while looking like an ordinary transport to the
 * game, with one class for the host and one for a joining client. Both open a single link, send an
 * attach message with the match's token from Poll once the link is up, and pass no game data until
 * the relay accepts it. The host shares its link among all peers and translates between the
 * relay's node ids and its own connection ids; the client knows only connection 0. What happens on
 * the link is queued as events and handed out by Poll, so Poll must be called regularly.
 */
#include "matchmaking/relay_transport.h"

#include <arpa/inet.h>

#include "matchmaking/protocol.h"

namespace vantor::matchmaking {

namespace {

net::TransportEvent Ev(net::TransportEvent::Kind kind, net::ConnectionId c, std::string reason = {}) {
    net::TransportEvent e;
    e.kind = kind;
    e.connection = c;
    e.reason = std::move(reason);
    return e;
}

// Magic and version come from the message's defaults. Encode returns nothing for a token over the
// limit, which is why Listen and Connect check its length before opening the link.
std::vector<uint8_t> AttachFor(const net::MatchInfo& m) {
    RelayAttachMsg a;
    a.networkId = m.networkId;
    a.nodeId = m.nodeId;
    a.token = m.accessToken;
    return Encode(a);
}

// A numeric IPv4 or IPv6 address in its usual spelling; "" for anything else.
std::string CanonicalAddress(const std::string& text) {
    // Sixteen bytes hold either kind, as IPv6 needs 16 and IPv4 needs 4. Going through the binary
    // form gives one address one spelling, whatever letter case or leading zeros were sent.
    unsigned char raw[16];
    char buf[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, text.c_str(), raw) == 1) return inet_ntop(AF_INET, raw, buf, sizeof buf) ? buf : "";
    if (inet_pton(AF_INET6, text.c_str(), raw) == 1) return inet_ntop(AF_INET6, raw, buf, sizeof buf) ? buf : "";
    return {};
}

uint8_t ChannelByte(net::Channel c) { return c == net::Channel::Reliable ? 0 : 1; }
net::Channel ChannelOf(uint8_t c) { return c == 0 ? net::Channel::Reliable : net::Channel::Unreliable; }

}  // namespace

// ---------------------------------------------------------------- host

RelayHostTransport::RelayHostTransport(net::MatchInfo match, std::unique_ptr<Link> link)
    : match_(std::move(match)), link_(link ? std::move(link) : std::make_unique<EnetLink>()) {}
RelayHostTransport::~RelayHostTransport() { link_->Close(50); }

// The address and port are ignored, since the relay's come from the match. True only means that
// the link was started; a relay that is unreachable or refuses is reported later by Poll as a
// Disconnected event for connection -1.
bool RelayHostTransport::Listen(const std::string&, uint16_t, int maxConnections) {
    maxConnections_ = maxConnections;
    if (link_->open()) {
        error_ = "already listening";
        return false;
    }
    if (match_.networkId == 0 || match_.accessToken.empty()) {
        error_ = "no match to host";
        return false;
    }
    if (match_.accessToken.size() > kMaxTokenBytes) {
        error_ = "access token is too long";
        return false;
    }
    listening_ = link_->Open(match_.relayAddress, match_.relayPort, &error_);
    return listening_;
}

bool RelayHostTransport::Connect(const std::string&, uint16_t) {
    error_ = "a relay host does not connect";
    return false;
}

// Drops the message silently before the relay has accepted us, when it is over the relay limit, or
// for an unknown connection.
void RelayHostTransport::Send(net::ConnectionId to, net::Channel channel, std::span<const uint8_t> bytes) {
    if (!attached_ || bytes.size() > kMaxRelayPayload) return;
    auto it = nodeOf_.find(to);
    if (it == nodeOf_.end()) return;
    link_->Send(ChannelByte(channel), EncodeRelayDataFor(it->second, bytes));
}

void RelayHostTransport::Disconnect(net::ConnectionId who) {
    auto it = nodeOf_.find(who);
    if (it == nodeOf_.end()) return;
    link_->Send(0, EncodeRelayNode(MsgType::RelayKick, it->second));
    // The caller has forgotten this connection: no Disconnected event follows.
    byNode_.erase(it->second);
    nodeOf_.erase(it);
    addressOf_.erase(who);
}

std::string RelayHostTransport::PeerAddress(net::ConnectionId who) const {
    auto it = addressOf_.find(who);
    return it == addressOf_.end() ? std::string() : it->second;
}

// Ends the session: each peer gets a Disconnected event, then the listener itself gets one with
// connection -1. Two peers therefore give three events.
void RelayHostTransport::LinkLost(const std::string& reason) {
    // Reported even when the relay was never reached or turned us away before attaching.
    bool was = listening_;
    listening_ = false;
    attached_ = false;
    for (auto& [conn, node] : nodeOf_) events_.push_back(Ev(net::TransportEvent::Kind::Disconnected, conn, reason));
    nodeOf_.clear();
    byNode_.clear();
    addressOf_.clear();
    announcedNode_ = 0;
    // Makes the final event come once. When OnData closes the link and calls this, a later
    // disconnect from the link finds listening_ already false.
    if (was) {
        error_ = reason;
        events_.push_back(Ev(net::TransportEvent::Kind::Disconnected, -1, reason));
    }
}

// Until the relay has accepted us, the first message must be a positive RelayAttached; anything
// else ends the session with the relay's reason. Afterwards frames that do not decode are skipped
// and the link stays up.
void RelayHostTransport::OnData(uint8_t channel, std::span<const uint8_t> data) {
    if (data.empty()) return;
    auto type = static_cast<MsgType>(data[0]);
    if (!attached_) {
        auto m = type == MsgType::RelayAttached ? DecodeStatus(type, data) : std::nullopt;
        if (m && m->ok) {
            attached_ = true;
        } else {
            std::string why = m ? m->info : "unexpected answer from relay";
            link_->Close(0);
            LinkLost(why);
        }
        return;
    }
    auto frame = DecodeHostFrame(data);
    if (!frame) return;
    uint64_t node = frame->node;
    switch (frame->type) {
        case MsgType::RelayPeerAddress:
            // Only an address that reads as one; anything else leaves the peer without an address.
            announcedAddress_ = CanonicalAddress(frame->address);
            // Zero stands for no announcement. A later announcement replaces an earlier one that
            // was not used.
            announcedNode_ = announcedAddress_.empty() ? 0 : node;
            return;
        case MsgType::RelayPeerJoined: {
            std::string address;
            // The address counts only for the node it was announced for. It is forgotten in either
            // case, so it cannot end up on a peer that joins later.
            if (announcedNode_ == node && node != 0) address = std::move(announcedAddress_);
            announcedNode_ = 0;
            announcedAddress_.clear();
            // A repeated join keeps the existing connection and raises no second Connected event.
            if (byNode_.count(node)) return;
            // With a limit of 2 and two peers present, a third is kicked before it gets a
            // connection id, so the game never hears of it.
            if (static_cast<int>(byNode_.size()) >= maxConnections_) {
                link_->Send(0, EncodeRelayNode(MsgType::RelayKick, node));
                return;
            }
            // Ids count upwards and are not reused after a peer leaves, so an old id held by the
            // game does not reach a newer peer.
            net::ConnectionId c = nextConnection_++;
            byNode_[node] = c;
            nodeOf_[c] = node;
            if (!address.empty()) addressOf_[c] = std::move(address);
            events_.push_back(Ev(net::TransportEvent::Kind::Connected, c));
            return;
        }
        case MsgType::RelayPeerLeft: {
            auto it = byNode_.find(node);
            if (it == byNode_.end()) return;
            // Copied first, because erasing the entry from byNode_ invalidates `it`.
            net::ConnectionId c = it->second;
            nodeOf_.erase(c);
            addressOf_.erase(c);
            byNode_.erase(it);
            events_.push_back(Ev(net::TransportEvent::Kind::Disconnected, c, frame->reason));
            return;
        }
        case MsgType::RelayData: {
            auto it = byNode_.find(node);
            if (it == byNode_.end()) return;
            net::TransportEvent e = Ev(net::TransportEvent::Kind::Data, it->second);
            e.channel = ChannelOf(channel);
            // The payload is a view into the packet, so it is copied into the event, which
            // outlives this call.
            e.data.assign(frame->payload.begin(), frame->payload.end());
            events_.push_back(std::move(e));
            return;
        }
        default: return;
    }
}

// Runs the link's callbacks, which add to events_, then moves the whole queue to the caller in
// order. Events queued since the last call come first.
void RelayHostTransport::Poll(std::vector<net::TransportEvent>& out) {
    link_->Service([&](Link::Event e, uint8_t channel, std::span<const uint8_t> data, uint32_t code) {
        switch (e) {
            case Link::Event::Connected: link_->Send(0, AttachFor(match_)); break;
            case Link::Event::Received: OnData(channel, data); break;
            // Code 0 carries no reason from the service and is reported as an unreachable relay.
            case Link::Event::Disconnected: LinkLost(code == 0 ? "cannot reach the relay" : CloseCodeText(code)); break;
        }
    });
    for (auto& e : events_) out.push_back(std::move(e));
    events_.clear();
}

void RelayHostTransport::Flush() { link_->Flush(); }

// Closes without telling the game: queued events are dropped, and with listening_ false a late
// disconnect raises none.
void RelayHostTransport::Shutdown() {
    link_->Close(50);
    attached_ = false;
    listening_ = false;
    nodeOf_.clear();
    byNode_.clear();
    addressOf_.clear();
    announcedNode_ = 0;
    events_.clear();
}

// ---------------------------------------------------------------- client

RelayClientTransport::RelayClientTransport(net::MatchInfo match, std::unique_ptr<Link> link)
    : match_(std::move(match)), link_(link ? std::move(link) : std::make_unique<EnetLink>()) {}
RelayClientTransport::~RelayClientTransport() { link_->Close(50); }

bool RelayClientTransport::Listen(const std::string&, uint16_t, int) {
    error_ = "a relay client does not listen";
    return false;
}

// An empty address means the relay named in the match, and the port argument is then ignored as
// well. True means only that the link was started; Connected follows from Poll once the relay
// accepts the token.
bool RelayClientTransport::Connect(const std::string& address, uint16_t port) {
    if (link_->open()) {
        error_ = "already connecting";
        return false;
    }
    if (match_.networkId == 0 || match_.accessToken.empty()) {
        error_ = "no match to join";
        return false;
    }
    if (match_.accessToken.size() > kMaxTokenBytes) {
        error_ = "access token is too long";
        return false;
    }
    // Lets Lost report again, since an earlier connection may have ended.
    ended_ = false;
    const std::string& host = address.empty() ? match_.relayAddress : address;
    return link_->Open(host, address.empty() ? match_.relayPort : port, &error_);
}

void RelayClientTransport::Send(net::ConnectionId to, net::Channel channel, std::span<const uint8_t> bytes) {
    if (to != 0 || !attached_ || bytes.size() > kMaxRelayPayload) return;
    link_->Send(ChannelByte(channel), EncodeRelayData(bytes));
}

// Reports the end of a connection at most once. The refusal path closes the link and calls this,
// and a disconnect event arriving later stops at ended_.
void RelayClientTransport::Lost(const std::string& reason) {
    attached_ = false;
    if (ended_) return;
    ended_ = true;
    error_ = reason;
    events_.push_back(Ev(net::TransportEvent::Kind::Disconnected, 0, reason));
}

void RelayClientTransport::Disconnect(net::ConnectionId who) {
    if (who != 0 || !link_->open()) return;
    // What was sent still goes out first; no Disconnected event follows for a close we asked for.
    link_->Flush();
    link_->Close(50);
    attached_ = false;
    // Keeps Lost silent if the link still reports its own closing.
    ended_ = true;
    events_.clear();
}

void RelayClientTransport::Poll(std::vector<net::TransportEvent>& out) {
    link_->Service([&](Link::Event e, uint8_t channel, std::span<const uint8_t> data, uint32_t code) {
        switch (e) {
            case Link::Event::Connected: link_->Send(0, AttachFor(match_)); break;
            case Link::Event::Received: {
                if (data.empty()) return;
                auto type = static_cast<MsgType>(data[0]);
                // The first answer decides: only a positive RelayAttached produces Connected;
                // otherwise the link is closed and the relay's reason, if it decoded, goes into
                // the event.
                if (!attached_) {
                    auto m = type == MsgType::RelayAttached ? DecodeStatus(type, data) : std::nullopt;
                    if (m && m->ok) {
                        attached_ = true;
                        events_.push_back(Ev(net::TransportEvent::Kind::Connected, 0));
                    } else {
                        link_->Close(0);
                        Lost(m ? m->info : "unexpected answer from relay");
                    }
                    return;
                }
                if (type != MsgType::RelayData) return;
                net::TransportEvent ev = Ev(net::TransportEvent::Kind::Data, 0);
                ev.channel = ChannelOf(channel);
                // Skips the type byte; the rest is the game's message, copied because the event
                // outlives the packet. A packet of one byte gives an event with no data.
                ev.data.assign(data.begin() + 1, data.end());
                events_.push_back(std::move(ev));
                break;
            }
            case Link::Event::Disconnected:
                Lost(code == 0 ? "cannot reach the relay" : CloseCodeText(code));
                break;
        }
    });
    for (auto& e : events_) out.push_back(std::move(e));
    events_.clear();
}

void RelayClientTransport::Flush() { link_->Flush(); }

// Like Disconnect it raises no event, but it does not flush first and works whether or not the
// link is open.
void RelayClientTransport::Shutdown() {
    link_->Close(50);
    attached_ = false;
    ended_ = true;
    events_.clear();
}

}  // namespace vantor::matchmaking
