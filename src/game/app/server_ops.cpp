/*
 * Runs the operator's side of a live server: console commands, the address ban check, the match
 * heartbeat and the metrics page. Start opens what the options ask for and hooks the ban check
 * into the session; from then on Frame drives the rest by polling. Lines from standard input and
 * from the socket both pass through Execute to the command table, whose handlers act on the shared
 * Impl state, and the metrics page is built from that state and the session's counters. The stop
 * command does not end the loop itself: it sets a time that the caller learns of through
 * stopped().
 */
#include "game/app/server_ops.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/log.h"
#include "engine/preferences.h"
#include "engine/text.h"
#include "engine/world.h"
#include "game/app/app.h"
#include "game/app/bans.h"
#include "game/app/console.h"
#include "game/characters/authority.h"
#include "game/characters/character_system.h"
#include "game/session/game_network.h"
#include "game/session/player_spawner.h"
#include "game/world/ai_controller.h"
#include "nav/nav_mesh.h"
#include "net/metrics.h"

namespace vantor::game {

namespace {

// Fractions are cut off, and from one hour on the seconds are dropped: 59.9 gives "59s", 125 gives
// "2m5s" and 3725 gives "1h2m" (3725 % 3600 = 125, 125 / 60 = 2).
std::string Duration(double seconds) {
    int64_t s = static_cast<int64_t>(seconds);
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) return std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s";
    return std::to_string(s / 3600) + "h" + std::to_string(s % 3600 / 60) + "m";
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// The command handlers capture this object's address, so it must stay where it was built;
// ServerOperator holds it by unique_ptr. The world is held by reference and must outlive it, while
// the session is a Ref whose get() can be null.
struct ServerOperator::Impl {
    World& w;
    Ref<GameNetwork> session;
    OperatorOptions o;
    BanList bans;
    CommandTable table;
    StdinConsole in;
    AdminSocket socket;
    net::MetricsHttpServer metrics;
    net::Histogram tickMs{{1, 2, 5, 10, 20, 50, 100, 250}};
    net::Histogram saveMs{{1, 5, 10, 50, 100, 500, 1000}};
    // The latest frames' times, for the median and the 99th percentile.
    static constexpr size_t kRecentFrames = 300;
    // Becomes a ring once it holds kRecentFrames values; recentNext is then the slot of the oldest
    // time, the next to be overwritten.
    std::vector<double> recentTicks;
    size_t recentNext = 0;
    uint64_t saves = 0, saveFailures = 0, bannedRefusals = 0, commands = 0;
    double stopAt = -1;
    double renewAt = 0;
    bool renewWarned = false;
    std::shared_ptr<int> life = std::make_shared<int>(0);  // answers after this is gone are dropped

    Impl(World& world, GameNetwork& s, OperatorOptions options)
        : w(world), session(&s), o(std::move(options)), bans(world.preferences()) {}

    double Now() const { return w.clock().realtimeSinceStartup(); }

    // Builds a fresh vector at each call, so a handler can kick while it walks the result even if
    // that changes the session's own list. The pointers are not owned and are not kept between
    // commands.
    std::vector<NetworkConnection*> Players() const {
        std::vector<NetworkConnection*> out;
        if (GameNetwork* n = session.get())
            for (NetworkConnection* c : n->connections())
                if (!c->isLocal() && c->holdsSlot()) out.push_back(c);  // those still joining are no players yet
        return out;
    }

    // Null also for the id of a local or still joining connection, since the search goes through
    // Players().
    NetworkConnection* Player(const std::string& id) const {
        int n = 0;
        if (!ParseInt(id, n)) return nullptr;
        for (NetworkConnection* c : Players())
            if (c->connectionId() == n) return c;
        return nullptr;
    }

    std::string NameOf(const NetworkConnection& conn) const {
        for (CharacterSystem* c : w.FindObjectsOfType<CharacterSystem>())
            if (NetworkIdentity* id = c->identity(); id && id->ownerConnectionId() == conn.connectionId())
                return c->UserName.get();
        return "-";
    }

    // A line to every player's chat log, through any character (the call reaches every client).
    bool Say(const std::string& text) {
        std::string line = "<color=yellow>server : </color>" + text;
        // Stops at the first character whose call goes out, or players would see the line once per
        // character. With no character in the level nothing can carry it, and the answer is false.
        for (CharacterSystem* c : w.FindObjectsOfType<CharacterSystem>())
            if (c->identity() && c->Rpc(&CharacterSystem::RpcGotMessage, line)) return true;
        return false;
    }

    // A failure is counted and answered with "error: "; only a successful save is counted in saves
    // and timed in the histogram.
    std::string Save() {
        auto t0 = std::chrono::steady_clock::now();
        std::string problem;
        try {
            SaveLevel(w);
            w.preferences().Flush();
        } catch (const std::exception& e) {
            problem = e.what();
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // Flush can return without throwing while writes are still held in memory, so the store's
        // health is asked too. An exception's own text takes precedence.
        if (problem.empty() && w.preferences().health().unsaved > 0) problem = StoreLine();
        if (!problem.empty()) {
            ++saveFailures;
            w.log().error("save failed: {}", problem);
            return "error: the save failed: " + problem;
        }
        ++saves;
        saveMs.Observe(ms);
        w.log().info("saved the player saves and the placed objects in {} ms", FormatFixed(ms, 1));
        return "saved the player saves and the level's placed objects (the server's store) in " + FormatFixed(ms, 1) +
               " ms";
    }

    // How the store's writes fare, for the console and the log.
    std::string StoreLine() const {
        const StoreHealth h = w.preferences().health();
        if (h.unsaved == 0) return "store ok";
        return "store cannot be written (" + h.problem + "): " + std::to_string(h.unsaved) +
               " writes kept in memory, tried again as space returns (" + std::to_string(h.failedWrites) +
               " failed attempts)";
    }

    // Handlers get the arguments without the command name in `a`, and the whole line, name
    // included, in `line`. Free text is cut from the line rather than joined from `a`, which keeps
    // the spacing inside it. Handlers that read a[0] untested rely on the minimum of 1 argument
    // given in their entry.
    void Register() {
        table.Add({"status", "", "level, uptime and every player: id, name, address, ping, time connected", 0,
                   [this](auto&, std::string_view) {
                       GameNetwork* n = session.get();
                       auto players = Players();
                       std::string text = "level " + w.activeScene() + ", " + std::to_string(players.size()) +
                                          " players, uptime " + Duration(Now()) +
                                          (n && n->isServerActive() ? "" : ", not serving") + "\n" + StoreLine();
                       for (NetworkConnection* c : players)
                           text += "\n" + std::to_string(c->connectionId()) + " " + Quoted(NameOf(*c)) + " " +
                                   (c->address().empty() ? "-" : c->address()) + " ping " +
                                   FormatFixed(c->stats().roundTripMs, 0) + "ms up " + Duration(Now() - c->connectedAt());
                       return text;
                   }});
        table.Add({"say", "TEXT", "a line in every player's chat", 1, [this](auto&, std::string_view line) {
                       std::string text = TextAfterWords(line, 1);
                       w.log().info("console say: {}", text);
                       return Say(text) ? std::string("said") : std::string("nobody is playing to hear it");
                   }});
        table.Add({"kick", "ID [REASON]", "closes a player's connection, telling it why", 1,
                   [this](const std::vector<std::string>& a, std::string_view line) {
                       NetworkConnection* c = Player(a[0]);
                       if (!c) return "error: no player with id " + a[0].substr(0, 16);
                       // Skips the command and the id: "kick 7 too loud" leaves "too loud". The
                       // full text then starts with "kicked", the prefix ClassifyJoinEnd tests
                       // for.
                       std::string reason = TextAfterWords(line, 2);
                       reason = "kicked" + (reason.empty() ? std::string() : ": " + reason);
                       w.log().info("console kick of connection {}: {}", c->connectionId(), reason);
                       session->Kick(*c, reason);
                       return "kicked " + a[0];
                   }});
        table.Add({"ban", "ID|ADDRESS [MINUTES] [REASON]",
                   "refuses an address (for good without MINUTES) and closes its connections", 1,
                   [this](const std::vector<std::string>& a, std::string_view line) {
                       std::string address;
                       // A player id is tried before an address. Even then the ban is on the
                       // address, not the player, so others who share that address are closed and
                       // refused as well.
                       if (NetworkConnection* c = Player(a[0])) {
                           address = BanList::NormaliseAddress(c->address());
                           // A relay that does not pass its players' addresses on.
                           if (address.empty()) return "error: player " + a[0].substr(0, 16) + " has no known address";
                       } else {
                           address = BanList::NormaliseAddress(a[0]);
                       }
                       if (address.empty()) return "error: " + a[0].substr(0, 64) + " is neither a player id nor an address";
                       int minutes = 0;
                       size_t words = 2;
                       // MINUTES is optional, so the second argument decides. "ban 7 90 spam" sets
                       // minutes to 90 and skips three words, leaving "spam"; "ban 7 spam" keeps
                       // minutes at 0 and skips two. A reason that starts with a separate number
                       // is read as a duration: "ban 7 3 warnings" lasts 3 minutes.
                       if (a.size() > 1 && ParseInt(a[1], minutes)) {
                           if (minutes < 0 || minutes > 525600 * 10) return std::string("error: MINUTES must be 0 to 5256000");
                           words = 3;
                       }
                       // The end is an absolute time: 90 minutes gives Now() + 5400. Zero minutes,
                       // typed or left out, gives 0, a ban for good.
                       Ban ban{address, minutes > 0 ? BanList::Now() + int64_t(minutes) * 60 : 0,
                               TextAfterWords(line, words)};
                       // Stored before any connection is closed, so a player who comes straight
                       // back is already refused. When the list is full, nobody is kicked.
                       if (!bans.Add(ban)) return std::string("error: the ban list is full");
                       std::string why = "banned" + (ban.reason.empty() ? std::string() : ": " + ban.reason);
                       int closed = 0;
                       for (NetworkConnection* c : Players())
                           if (BanList::NormaliseAddress(c->address()) == BanList::NormaliseAddress(address)) {
                               session->Kick(*c, why);
                               ++closed;
                           }
                       w.log().info("console ban of {} ({})", address, minutes > 0 ? std::to_string(minutes) + " min" : "for good");
                       return "banned " + address + (minutes > 0 ? " for " + std::to_string(minutes) + " min" : "") +
                              ", closed " + std::to_string(closed) + " connections";
                   }});
        table.Add({"unban", "ADDRESS", "lifts the ban of an address", 1, [this](const std::vector<std::string>& a, auto) {
                       return bans.Remove(a[0]) ? "unbanned " + BanList::NormaliseAddress(a[0])
                                                : "error: " + a[0].substr(0, 64) + " is not banned";
                   }});
        table.Add({"bans", "", "every ban in force", 0, [this](auto&, auto) {
                       auto list = bans.List(BanList::Now());
                       std::string text = CountOf(int64_t(list.size()), "ban", "bans");
                       for (const Ban& b : list)
                           text += "\n" + b.address + " " +
                                   (b.until == 0 ? std::string("for good") : Duration(double(b.until - BanList::Now())) + " left") +
                                   (b.reason.empty() ? "" : " " + Quoted(b.reason));
                       return text;
                   }});
        table.Add({"horde", "COUNT", "load test: COUNT walkers that chase the players, round the spawn points", 1,
                   [this](const std::vector<std::string>& a, auto) {
                       int count = 0;
                       if (!ParseInt(a[0], count) || count < 1 || count > 2000)
                           return std::string("error: COUNT must be 1 to 2000");
                       const int made = Horde(count);
                       w.log().info("console horde: {} walkers", made);
                       return "spawned " + std::to_string(made) + " walkers";
                   }});
        table.Add({"save", "", "writes the player saves and the level's placed objects", 0,
                   [this](auto&, auto) { return Save(); }});
        table.Add({"stop", "", "saves, tells the players and closes the server", 0, [this](auto&, auto) {
                       // The order matters: the save runs while the players are still connected,
                       // and the chat line goes out before their connections are closed. A failed
                       // save does not hold up the stop; its error stands in the answer.
                       std::string saved = Save();
                       Say("the server is stopping");
                       for (NetworkConnection* c : Players()) session->Kick(*c, kShuttingDown);
                       stopAt = Now() + 0.5;  // the goodbyes leave with the next frames
                       w.log().info("console stop");
                       return saved + "\nstopping";
                   }});
    }

    // An online match's heartbeat: the service closes a match whose host stops sending it.
    void Renew() {
        GameNetwork* n = session.get();
        // renewAt starts at 0, so the first heartbeat leaves on the first frame that finds an
        // active server with a match.
        if (!n || !n->isServerActive() || !n->hasMatchInfo() || !n->matchmaker() || Now() < renewAt) return;
        // Moved forward before the request leaves, or each frame until the answer came would send
        // another.
        renewAt = Now() + kRenewSeconds;
        std::weak_ptr<int> alive = life;
        n->matchmaker()->RenewMatch(n->matchInfo().networkId, [this, alive](bool ok, const std::string& why) {
            // The answer can come after this object is gone, when `this` dangles, so the weak
            // pointer is tested before any member is touched.
            if (alive.expired()) return;
            if (ok) {
                renewFailures = 0;
                return;
            }
            // A missed heartbeat goes again soon (1, 2, 4 s), the service keeps the match a while.
            ++renewFailures;
            // Failures 1, 2 and 3 wait 1, 2 and 4 s; from the fourth on the shift gives 8, which
            // kRenewSeconds cuts to 5. Taking the earlier time means a retry can only bring the
            // next heartbeat forward: with renewAt at 105, a first failure at 100.2 moves it to
            // 101.2. The limit on the shift keeps a long outage from overflowing the int.
            renewAt = std::min(renewAt, Now() + std::min(kRenewSeconds, double(1 << std::min(renewFailures - 1, 3))));
            if (renewWarned) return;
            renewWarned = true;  // once: an old service answers every one the same
            w.log().warn("the match-making service did not take the match's heartbeat: {}", why);
        });
    }
    static constexpr double kRenewSeconds = 5.0;
    int renewFailures = 0;

    // Walkers on the level's mesh round the player spawn points, rushing at whoever they see.
    int Horde(int count) {
        GameNetwork* n = session.get();
        if (!n || !n->isServerActive()) return 0;
        World::Scope scope(w);
        nav::NavMeshSystem& nav = nav::NavMeshSystem::Get(w);
        nav.EnsureBuilt();
        std::vector<Vec3> centres;
        for (PlayerSpawner* p : w.FindObjectsOfType<PlayerSpawner>()) centres.push_back(p->transform().position());
        // A level without spawn points uses the origin, which also keeps the modulo below from
        // dividing by zero.
        if (centres.empty()) centres.push_back(Vec3(0, 0, 0));
        const TemplateRef walker{"characters/walker"};
        n->RegisterSpawnable(walker);
        Random& random = w.random();
        int made = 0;
        // Tries are capped at eight per walker asked for, so 100 walkers take 800 tries at most
        // even where little mesh is near, and the result can be fewer than asked. i counts tries,
        // so a missed point also moves on to the next centre.
        for (int i = 0; made < count && i < count * 8; ++i) {
            const Vec3 c = centres[static_cast<size_t>(i) % centres.size()];
            nav::NavMeshHit hit;
            // Picks a point in a square of 50 by 50 units at the centre's height; SamplePosition
            // then looks for mesh within 4 units of it.
            const Vec3 at = c + Vec3(random.Range(-25.0f, 25.0f), 0, random.Range(-25.0f, 25.0f));
            if (!nav.SamplePosition(at, hit, 4.0f)) continue;
            SceneObject* z = n->SpawnTemplate(walker, hit.position, QuatIdentity());
            if (!z) break;
            if (auto* ai = z->GetComponent<AIController>()) ai->RushMode = true;
            ++made;
        }
        return made;
    }

    // Works on its own copy because nth_element reorders it, and the ring must keep its order. k
    // is q times the size, rounded down and held to the last index: with 300 values 0.5 gives
    // index 150 and 0.99 gives 297, with one value both give 0.
    static double Quantile(std::vector<double> v, double q) {
        if (v.empty()) return 0;
        const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        return v[k];
    }

    std::string Metrics() const {
        net::MetricsText m;
        GameNetwork* n = session.get();
        net::ConnectionStats live;
        std::vector<NetworkConnection*> players = Players();
        if (n)
            for (NetworkConnection* c : n->connections())
                for (int ch = 0; ch < 2; ++ch) {
                    // Bytes are kept per channel but the three message counts per connection, so
                    // those are added on channel 0 only, or they would count double.
                    live.channel[ch].bytesSent += c->stats().channel[ch].bytesSent;
                    live.channel[ch].bytesReceived += c->stats().channel[ch].bytesReceived;
                    live.malformed += ch == 0 ? c->stats().malformed : 0;
                    live.refused += ch == 0 ? c->stats().refused : 0;
                    live.overRate += ch == 0 ? c->stats().overRate : 0;
                }
        // A counter must not fall when a player leaves: the figures of closed connections are
        // added to the live sums below.
        net::ConnectionStats closed = n ? n->closedStats() : net::ConnectionStats{};
        auto bytes = [](const net::ConnectionStats& s, bool out) {
            uint64_t t = 0;
            for (const auto& c : s.channel) t += out ? c.bytesSent : c.bytesReceived;
            return double(t);
        };
        m.Gauge("vantor_players", "Players connected (the host's own connection not counted)", double(players.size()));
        m.Gauge("vantor_uptime_seconds", "Seconds since the server started", Now());
        m.Histo("vantor_tick_milliseconds", "Time one frame of the world took", tickMs);
        m.Gauge("vantor_recent_tick_median_milliseconds", "Median frame time of the latest 300 frames",
                Quantile(recentTicks, 0.5));
        m.Gauge("vantor_recent_tick_p99_milliseconds", "99th-percentile frame time of the latest 300 frames",
                Quantile(recentTicks, 0.99));
        m.Counter("vantor_bytes_in_total", "Bytes received from the players", bytes(live, false) + bytes(closed, false));
        m.Counter("vantor_bytes_out_total", "Bytes sent to the players", bytes(live, true) + bytes(closed, true));
        m.Counter("vantor_malformed_messages_total", "Messages that failed to read", double(live.malformed + closed.malformed));
        m.Counter("vantor_refused_messages_total", "Commands refused (not owned, unknown object, repeated)",
                  double(live.refused + closed.refused));
        m.Counter("vantor_over_rate_messages_total", "Messages dropped past the message rate",
                  double(live.overRate + closed.overRate));
        m.Counter("vantor_refused_connections_total", "Connections refused on arrival (banned, full, too many from one address)",
                  double(n ? n->refusedConnections() : 0));
        m.Counter("vantor_banned_connections_total", "Connections refused because their address is banned",
                  double(bannedRefusals));
        m.Family("vantor_refused_game_commands_total", "counter",
                 "Game requests of clients the server refused (moves, interaction, placing, throwing, attacks)");
        const auto& refused = Authority(w).refused;
        // With nothing refused yet, one sample of 0 keeps the family from standing without a
        // series.
        if (refused.empty()) m.Sample("vantor_refused_game_commands_total", 0, "command", "CmdUpdateTransform");
        for (const auto& [command, count] : refused)
            m.Sample("vantor_refused_game_commands_total", double(count), "command", command);
        m.Counter("vantor_saves_total", "Saves written", double(saves));
        m.Counter("vantor_save_failures_total", "Saves that failed", double(saveFailures));
        m.Histo("vantor_save_milliseconds", "Time one save took", saveMs);
        const StoreHealth store = w.preferences().health();
        m.Gauge("vantor_store_unsaved_writes", "Writes the disk refused, kept in memory until it takes them",
                double(store.unsaved));
        m.Counter("vantor_store_failed_writes_total", "Write attempts the store's disk refused (full, read-only, failing)",
                  double(store.failedWrites));
        m.Counter("vantor_console_commands_total", "Console lines run", double(commands));
        return m.text();
    }
};

ServerOperator::ServerOperator(World& world, GameNetwork& session, OperatorOptions options)
    : impl_(std::make_unique<Impl>(world, session, std::move(options))) {
    impl_->Register();
}

ServerOperator::~ServerOperator() {
    // The admission callback refers to Impl and the session can outlive this object, so it is
    // cleared here. If the session is already gone there is nothing to clear.
    if (GameNetwork* n = impl_->session.get()) n->admission = nullptr;
}

// Returns false at the first part that fails. The ban check is installed last, so after a false
// return the session has no callback into this object.
bool ServerOperator::Start(std::string& error) {
    Impl& m = *impl_;
    if (!m.o.adminSocket.empty()) {
        if (!m.socket.Open(m.o.adminSocket, error)) return false;
        m.w.log().info("admin socket on {}", m.o.adminSocket);
    }
    if (m.o.metricsPort >= 0) {
        if (!m.metrics.Start(m.o.metricsAddress, static_cast<uint16_t>(m.o.metricsPort), error)) return false;
        m.w.log().info("metrics on http://{}:{}/metrics", m.o.metricsAddress, m.metrics.port());
    }
    // Answers empty text when no ban is in force. The time is read at each arrival, so a timed ban
    // stops applying by itself, without List having to drop it first.
    m.session->admission = [&m](const std::string& address) -> std::string {
        const Ban* b = m.bans.Find(address, BanList::Now());
        if (!b) return {};
        ++m.bannedRefusals;
        return "banned" + (b->reason.empty() ? std::string() : ": " + b->reason);
    };
    return true;
}

void ServerOperator::Frame(double tickMs) {
    Impl& m = *impl_;
    m.tickMs.Observe(tickMs);
    // recentNext moves even while the vector grows, so at the 300th value it wraps to 0, the
    // oldest slot, and the 301st value overwrites that one.
    if (m.recentTicks.size() < Impl::kRecentFrames) m.recentTicks.push_back(tickMs);
    else m.recentTicks[m.recentNext] = tickMs;
    m.recentNext = (m.recentNext + 1) % Impl::kRecentFrames;
    auto run = [this](const std::string& line) { return Execute(line); };
    if (m.o.stdinConsole) m.in.Poll(run);
    m.socket.Poll(run);
    m.metrics.Poll([this] { return MetricsText(); });
    m.Renew();
}

// The sign is tested first, because the clock is already past the starting value of -1. The caller
// has to keep running frames until this turns true, or the goodbyes may not leave.
bool ServerOperator::stopped() const { return impl_->stopAt >= 0 && impl_->Now() >= impl_->stopAt; }

std::string ServerOperator::Execute(const std::string& line) {
    ++impl_->commands;
    return impl_->table.Execute(line);
}

std::string ServerOperator::MetricsText() const { return impl_->Metrics(); }

uint16_t ServerOperator::metricsPort() const { return impl_->metrics.port(); }

}  // namespace vantor::game
