#!/usr/bin/env bash
# Play over a slow, lossy link: a dedicated server and 16 bots in two network namespaces joined
# by a VDE wire (vde_switch on each side, wirefilter between them) that delays, jitters, drops
# and duplicates packets; then the same through the match-making service with a private match
# (the service beside the bots, the host alone across the wire: its registration, heartbeats and
# the relayed game all cross it). Needs root (ip netns) and Debian's vde2 (installed here with
# apt-get when missing); the kernel needs no netem.
#
# Settings (environment): BUILD (build/dev), DURATION (seconds each run plays, 900), BOTS (16),
# DELAY (one-way ms, 450: with the switches and the jitter, a round trip of about 1 s), JITTER (ms either way, 50), LOSS (% each way, 25),
# DUP (% duplicated, 2), RUNS ("direct online"), RECONNECT (bot reconnect attempts, 5),
# KEEP (1: keep the logs folder).
# Passes (exit 0) when every run has every bot joined and each drop back within 10 s.
# Not run in CI: it takes half an hour with the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "run as root: it builds network namespaces" >&2; exit 2; }

BUILD="${BUILD:-build/dev}" DURATION="${DURATION:-900}" BOTS="${BOTS:-16}"
DELAY="${DELAY:-450}" JITTER="${JITTER:-50}" LOSS="${LOSS:-25}" DUP="${DUP:-2}"
RUNS="${RUNS:-direct online}" RECONNECT="${RECONNECT:-5}"
SERVER="$BUILD/apps/vantor-server/vantor-server"
BOTSEXE="$BUILD/apps/vantor-bots/vantor-bots"
MM="$BUILD/apps/vantor-matchmaker/vantor-matchmaker"
for exe in "$SERVER" "$BOTSEXE" "$MM"; do
    [ -x "$exe" ] || { echo "no $exe: build it first (bash scripts/build.sh dev)" >&2; exit 2; }
done
if ! command -v vde_switch >/dev/null || ! command -v wirefilter >/dev/null; then
    echo "installing vde2 (vde_switch, wirefilter)"
    DEBIAN_FRONTEND=noninteractive apt-get install -y vde2 >/dev/null
fi

WORK="$(mktemp -d /tmp/vantor-lossy-XXXXXX)"
NS_SRV=vlossy-srv NS_CLI=vlossy-cli
SRV_IP=10.77.0.1 CLI_IP=10.77.0.2
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for f in "$WORK"/*.pid; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true; done
    sleep 0.5
    ip netns del "$NS_SRV" 2>/dev/null || true
    ip netns del "$NS_CLI" 2>/dev/null || true
    if [ "${KEEP:-0}" = 1 ]; then echo "logs kept in $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# Two namespaces, each with a switch whose tap is its only interface; the wire joins the switches.
for ns in "$NS_SRV" "$NS_CLI"; do
    ip netns del "$ns" 2>/dev/null || true
    ip netns add "$ns"
    ip netns exec "$ns" ip link set lo up
done
ip netns exec "$NS_SRV" vde_switch -s "$WORK/srv.ctl" -t tapv0 -d -p "$WORK/sw-srv.pid" >/dev/null
ip netns exec "$NS_CLI" vde_switch -s "$WORK/cli.ctl" -t tapv0 -d -p "$WORK/sw-cli.pid" >/dev/null
for i in $(seq 50); do [ -e "$WORK/srv.ctl/ctl" ] && [ -e "$WORK/cli.ctl/ctl" ] && break; sleep 0.1; done
ip netns exec "$NS_SRV" ip addr add "$SRV_IP/24" dev tapv0
ip netns exec "$NS_CLI" ip addr add "$CLI_IP/24" dev tapv0
ip netns exec "$NS_SRV" ip link set tapv0 up
ip netns exec "$NS_CLI" ip link set tapv0 up
# Fixed neighbours: address resolution over the lossy wire would hold packets back for seconds.
MAC_SRV=$(ip netns exec "$NS_SRV" cat /sys/class/net/tapv0/address)
MAC_CLI=$(ip netns exec "$NS_CLI" cat /sys/class/net/tapv0/address)
ip netns exec "$NS_SRV" ip neigh replace "$CLI_IP" lladdr "$MAC_CLI" dev tapv0 nud permanent
ip netns exec "$NS_CLI" ip neigh replace "$SRV_IP" lladdr "$MAC_SRV" dev tapv0 nud permanent
# Delay as "value+jitter" (uniform), loss and duplication in each direction.
dpipe vde_plug "$WORK/srv.ctl" = wirefilter -d "${DELAY}+${JITTER}" -l "$LOSS" -D "$DUP" = vde_plug "$WORK/cli.ctl" \
    >"$WORK/wire.log" 2>&1 &
pids+=($!)
sleep 1
echo "link: ${DELAY} ms each way (+-${JITTER} ms), ${LOSS} % lost and ${DUP} % duplicated each way"
# Round trips of 40 UDP probes across it (an echo in the server's namespace), as a check of the wire.
ip netns exec "$NS_SRV" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("0.0.0.0", 7999)); s.settimeout(30)
try:
    while True:
        d, a = s.recvfrom(64); s.sendto(d, a)
except socket.timeout:
    pass' &
pids+=($!)
sleep 0.5
ip netns exec "$NS_CLI" python3 -c '
import socket, statistics, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(0.05)
sent, back = {}, {}
for i in range(40):
    sent[i] = time.monotonic(); s.sendto(str(i).encode(), (sys.argv[1], 7999)); time.sleep(0.05)
end = time.monotonic() + 3
while time.monotonic() < end:
    try:
        d, _ = s.recvfrom(64); i = int(d); back.setdefault(i, time.monotonic() - sent[i])
    except socket.timeout:
        pass
rt = sorted(back.values())
print(f"probe: {len(back)} of 40 came back, median round trip {statistics.median(rt) * 1000:.0f} ms" if rt else "probe: none came back")
' "$SRV_IP"

status=0
summary=()
bots_run() {  # name, bot flags...
    local name=$1; shift
    local start end
    start=$(date +%s)
    ip netns exec "$NS_CLI" "$BOTSEXE" --count "$BOTS" --duration "$DURATION" --reconnect "$RECONNECT" \
        --tick-rate 20 --log-level info "$@" >"$WORK/bots-$name.log" 2>&1 && rc=0 || rc=$?
    end=$(date +%s)
    local line joined
    line=$(grep -E "^bots: [0-9]+ stayed" "$WORK/bots-$name.log" | tail -1 || true)
    joined=$(grep -E "^bots: [0-9]+ joined" "$WORK/bots-$name.log" | tail -1 || true)
    local worst
    worst=$(grep -oE "Reconnected to .* after [0-9.]+ s" "$WORK/bots-$name.log" | grep -oE "[0-9.]+ s$" |
        sort -n | tail -1 || true)
    local lost
    lost=$(grep -c "the session's link was lost" "$WORK/bots-$name.log" || true)
    echo "$name: exit $rc after $((end - start)) s; $joined; $line; drops seen $lost, longest time back ${worst:-none}"
    summary+=("$name: exit $rc; $joined; $line")
    if [ "$rc" != 0 ]; then status=1; fi
    if [ -n "$worst" ] && awk -v w="${worst% s}" 'BEGIN { exit !(w > 10) }'; then
        echo "$name: a drop took longer than 10 s to come back"
        status=1
    fi
}

server_wait() {  # log, pattern
    for i in $(seq 600); do grep -qE "$2" "$1" 2>/dev/null && return 0; sleep 0.2; done
    echo "the server did not come up: see $1" >&2
    return 1
}

for run in $RUNS; do
    case "$run" in
    direct)
        ip netns exec "$NS_SRV" "$SERVER" --level greyfield --mode lan --address 0.0.0.0 --port 7777 \
            --max-connections $((BOTS + 4)) --max-per-address 0 --prefs "$WORK/server-direct.db" --no-console \
            --tick-rate 30 >"$WORK/server-direct.log" 2>&1 &
        echo $! >"$WORK/server-direct.pid"
        server_wait "$WORK/server-direct.log" "hosting greyfield"
        bots_run direct --connect "$SRV_IP:7777"
        kill "$(cat "$WORK/server-direct.pid")" 2>/dev/null || true
        wait "$(cat "$WORK/server-direct.pid")" 2>/dev/null || true
        echo "direct: server dropped-character lines: $(grep -c 'dropped (' "$WORK/server-direct.log" || true)," \
            "characters taken back: $(grep -c 'takes its character back' "$WORK/server-direct.log" || true)," \
            "not ready in time: $(grep -c 'did not finish joining' "$WORK/server-direct.log" || true)"
        ;;
    online)
        ip netns exec "$NS_CLI" "$MM" --port 7700 --bind 0.0.0.0 --relay-address "$CLI_IP" \
            --max-pending-joins-per-address $((BOTS * 2)) --log-level info >"$WORK/mm.log" 2>&1 &
        echo $! >"$WORK/mm.pid"
        sleep 1
        echo "night owls" >"$WORK/pw"
        ip netns exec "$NS_SRV" "$SERVER" --level greyfield --mode online --matchmaker "$CLI_IP:7700" \
            --match-name "Lossy Hill" --password-file "$WORK/pw" --max-connections $((BOTS + 4)) \
            --max-per-address 0 --prefs "$WORK/server-online.db" --no-console --tick-rate 30 \
            >"$WORK/server-online.log" 2>&1 &
        echo $! >"$WORK/server-online.pid"
        server_wait "$WORK/server-online.log" "Server started without a port"
        sleep 2
        bots_run online --join-match "Lossy Hill" --matchmaker "$CLI_IP:7700" --password "night owls"
        kill "$(cat "$WORK/server-online.pid")" 2>/dev/null || true
        wait "$(cat "$WORK/server-online.pid")" 2>/dev/null || true
        echo "online: host re-registrations: $(grep -c 'registering the match again' "$WORK/server-online.log" || true)," \
            "heartbeats not taken: $(grep -c "did not take the match's heartbeat" "$WORK/server-online.log" || true)"
        kill "$(cat "$WORK/mm.pid")" 2>/dev/null || true
        ;;
    *) echo "unknown run '$run' (direct, online)" >&2; exit 2 ;;
    esac
done

echo "---"
echo "lossy link: ${DELAY} ms +-${JITTER} each way, ${LOSS} % loss, ${DUP} % duplication, $BOTS bots, $DURATION s each"
for s in "${summary[@]}"; do echo "$s"; done
exit $status
