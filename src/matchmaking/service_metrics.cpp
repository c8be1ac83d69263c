/*
 * Turns one service's current numbers into a single block of metrics text. Each call starts an
 * empty collector, reads the service's counts and statistics, adds them in a fixed order and
 * returns the joined text. Nothing is kept between calls, so running totals must live in the
 * service and its store.
 */
#include "matchmaking/service_metrics.h"

#include "matchmaking/match_service.h"
#include "net/metrics.h"

namespace vantor::matchmaking {

std::string ServiceMetricsText(const MatchService& s) {
    const ServiceStats& st = s.stats();
    net::MetricsText m;
    // Gauges because both counts can fall again as matches end and links close; a counter that
    // falls is read by Prometheus as a restart.
    m.Gauge("vantor_mm_matches", "Matches this instance carries", double(s.matchCount()));
    m.Gauge("vantor_mm_links", "Links (control and relay) open on this instance", double(s.peerCount()));
    m.Counter("vantor_mm_requests_total", "Control requests", double(st.requests));
    m.Counter("vantor_mm_creates_total", "Matches created", double(st.creates));
    m.Counter("vantor_mm_joins_total", "Joins admitted", double(st.joins));
    m.Counter("vantor_mm_remote_joins_total", "Joins admitted to matches other instances carry", double(st.remoteJoins));
    m.Counter("vantor_mm_refused_total", "Requests refused (rate, malformed, out of bounds, wrong password)",
              double(st.refused));
    m.Counter("vantor_mm_wrong_passwords_total", "Joins with a wrong match password", double(st.wrongPasswords));
    m.Counter("vantor_mm_password_attempts_refused_total", "Password attempts refused while slowed or locked out",
              double(st.passwordAttemptsRefused));
    m.Counter("vantor_mm_relay_packets_total", "Packets carried by the relay", double(st.relayedPackets));
    // A double holds whole numbers exactly up to 2^53, about 9 petabytes here; larger totals are
    // rounded.
    m.Counter("vantor_mm_relay_bytes_total", "Bytes carried by the relay", double(st.relayedBytes));
    m.Counter("vantor_mm_relay_dropped_total", "Relay packets dropped (over rate, or to nobody)", double(st.relayDropped));
    m.Counter("vantor_mm_renewals_total", "Host heartbeats for their matches", double(st.renewals));
    m.Counter("vantor_mm_renewals_missed_total", "Matches closed because their host stopped renewing",
              double(st.renewalsMissed));
    // Adds the service's own failures to those the store counted: 3 and 2 give 5, or 3 when there
    // is no store.
    m.Counter("vantor_mm_store_errors_total", "Shared match table calls that failed",
              double(st.storeErrors + (s.store() ? s.store()->errors() : 0)));
    // Without a store this still reports 0, so the series does not vanish from the output.
    m.Counter("vantor_mm_store_bad_records_total", "Malformed records in the shared match table, skipped",
              double(s.store() ? s.store()->badRecords() : 0));
    return m.text();
}

}  // namespace vantor::matchmaking
