#!/usr/bin/env bash
# The server's capacity: vantor-server on one core at 30 Hz joined by 16, 64, 128 and 256 bots
# (vantor-bots, on the other cores), then 64 bots with a horde of 1,000 walkers on greyfield.
# Prints for each step: median and 99th-percentile tick time over the last 300 frames, bytes
# per second per client downstream on the UDP wire (IP headers included) and the server's memory.
#
# Runs in a network namespace of its own, so the loopback counters see only this test.
# Settings (environment): BUILD (build/release), LEVEL (greyfield), COUNTS ("0 16 64 128 256"),
# HORDE (1000, 0: skip), HORDE_BOTS (64), CORE (the server's core, the last one this shell may use),
# WARMUP (seconds after the last join, 20), WINDOW (seconds measured, 10), BOT_PROCS (bot processes,
# one per other core, at most 16).
# Bots that fall behind send their backlog in bursts, which shows as server tick spikes: the
# "bots CPU" column (per bot process, 100 = one core) and "late %" (the share of frames the
# worst bot process finished after the next was due, from its log) tell whether they kept up.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${VANTOR_CAPACITY_NETNS:-}" != "1" ]; then
    exec env VANTOR_CAPACITY_NETNS=1 unshare -n bash "$0" "$@"
fi
ip link set lo up

BUILD="${BUILD:-build/release}"
export LEVEL="${LEVEL:-greyfield}" COUNTS="${COUNTS-0 16 64 128 256}" HORDE="${HORDE:-1000}"
CORES=($(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))'))
export HORDE_BOTS="${HORDE_BOTS:-64}" CORE="${CORE:-${CORES[-1]}}" WARMUP="${WARMUP:-20}" WINDOW="${WINDOW:-10}"
OTHER=$(( ${#CORES[@]} > 1 ? ${#CORES[@]} - 1 : 1 ))
export BOT_PROCS="${BOT_PROCS:-$(( OTHER < 16 ? OTHER : 16 ))}"
export SERVER="$BUILD/apps/vantor-server/vantor-server" BOTS="$BUILD/apps/vantor-bots/vantor-bots"
for exe in "$SERVER" "$BOTS"; do
    [ -x "$exe" ] || { echo "no $exe: build it first (bash scripts/build.sh release --target vantor-server vantor-bots)" >&2; exit 2; }
done
export WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

python3 - <<'EOF'
import json, os, re, subprocess, sys, time, urllib.request

env = os.environ
work, level = env["WORK"], env["LEVEL"]
core, warmup, window = env["CORE"], float(env["WARMUP"]), float(env["WINDOW"])
others = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)) if str(c) != core) or core
PORT, METRICS = 7777, 9109

def metrics():
    text = urllib.request.urlopen(f"http://127.0.0.1:{METRICS}/metrics", timeout=5).read().decode()
    out = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            out[name] = float(value)
    return out

def wire_bytes():
    # Loopback: every packet counted once, as sent.
    link = json.loads(subprocess.check_output(["ip", "-s", "-j", "link", "show", "lo"]))
    return link[0]["stats64"]["tx"]["bytes"]

def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0

def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0

PACE = re.compile(r"bots: [0-9.]+ frames per second at a tick rate of [0-9.]+, ([0-9]+) of ([0-9]+) late")

def late_share(log):
    # The latest 10 s report of a bot process, in per cent of its frames.
    try:
        with open(log) as f:
            found = PACE.findall(f.read())
    except OSError:
        return 0.0
    if not found:
        return 0.0
    late, frames = map(int, found[-1])
    return 100.0 * late / frames if frames else 0.0

def step(bots, horde):
    tag = f"{bots}-{horde}"
    fifo = f"{work}/console-{tag}"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDWR)  # read-write: opening does not wait for the other side
    server = subprocess.Popen(
        ["taskset", "-c", core, env["SERVER"], "--level", level, "--mode", "lan", "--address", "127.0.0.1",
         "--port", str(PORT), "--prefs", f"{work}/server-{tag}.db", "--tick-rate", "30",
         "--max-connections", "1024", "--max-per-address", "0", "--metrics-port", str(METRICS), "--log-level", "warn"],
        stdin=reader, stdout=open(f"{work}/server-{tag}.log", "w"), stderr=subprocess.STDOUT)
    console = open(fifo, "w")
    bots_running = []
    try:
        deadline = time.time() + 60
        while True:
            try:
                metrics()
                break
            except Exception:
                if time.time() > deadline or server.poll() is not None:
                    sys.exit(f"the server did not come up: see {work}/server-{tag}.log")
                time.sleep(0.5)
        if horde:
            console.write(f"horde {horde}\n")
            console.flush()
        procs = min(int(env["BOT_PROCS"]), bots)
        for k in range(procs):
            share = bots // procs + (1 if k < bots % procs else 0)
            bots_running.append(subprocess.Popen(
                ["taskset", "-c", others, env["BOTS"], "--count", str(share), "--connect", f"127.0.0.1:{PORT}",
                 "--seed", str(7 + k), "--duration", "0", "--log-level", "info"],
                stdout=open(f"{work}/bots-{tag}-{k}.log", "w"), stderr=subprocess.STDOUT))
        deadline = time.time() + 60 + bots * 0.5
        while metrics().get("vantor_players", 0) < bots:
            if time.time() > deadline or any(b.poll() is not None for b in bots_running):
                sys.exit(f"only {int(metrics().get('vantor_players', 0))} of {bots} bots joined")
            time.sleep(1)
        time.sleep(warmup)
        m0, w0, t0 = metrics(), wire_bytes(), time.time()
        c0 = [cpu_seconds(b.pid) for b in bots_running]
        time.sleep(window)
        m1, w1, t1 = metrics(), wire_bytes(), time.time()
        c1 = [cpu_seconds(b.pid) for b in bots_running]
        bot_cpu = max((b - a for a, b in zip(c0, c1)), default=0.0) / (t1 - t0) * 100.0
        late = max((late_share(f"{work}/bots-{tag}-{k}.log") for k in range(procs)), default=0.0)
        seconds = t1 - t0
        down = m1["vantor_bytes_out_total"] - m0["vantor_bytes_out_total"]
        up = m1["vantor_bytes_in_total"] - m0["vantor_bytes_in_total"]
        share = down / (down + up) if down + up > 0 else 0.0
        per_client = (w1 - w0) * share / seconds / bots if bots else 0.0
        return {"bots": bots, "horde": horde, "players": int(m1.get("vantor_players", 0)),
                "median": m1["vantor_recent_tick_median_milliseconds"],
                "p99": m1["vantor_recent_tick_p99_milliseconds"], "down": per_client, "rss": rss_mb(server.pid),
                "bot_cpu": bot_cpu, "procs": procs, "late": late}
    finally:
        for b in bots_running:
            b.terminate()
        for b in bots_running:
            b.wait(timeout=30)
        console.write("stop\n")
        console.flush()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
        console.close()
        os.close(reader)

print(f"vantor-server on core {core} at 30 Hz, level {level}; bots on cores {others}; "
      f"{warmup:g} s warm-up, {window:g} s measured")
print(f"{'bots':>5} {'horde':>6} {'median ms':>10} {'p99 ms':>8} {'B/s per client':>15} {'memory MB':>10} {'bots CPU % (busiest of)':>24} {'late %':>7}")
rows = []
plan = [(int(c), 0) for c in env["COUNTS"].split()]
if int(env["HORDE"]) > 0:
    plan.append((int(env["HORDE_BOTS"]), int(env["HORDE"])))
for bots, horde in plan:
    r = step(bots, horde)
    rows.append(r)
    print(f"{r['bots']:>5} {r['horde']:>6} {r['median']:>10.2f} {r['p99']:>8.2f} {r['down']:>15.0f} {r['rss']:>10.1f}"
          f" {r['bot_cpu']:>17.0f} ({r['procs']:>2}) {r['late']:>7.1f}", flush=True)
    if r["players"] < r["bots"]:
        print(f"      only {r['players']} of {r['bots']} bots were still connected at the end: the figures above undercount", flush=True)

base = next((r for r in rows if r["bots"] == 0 and r["horde"] == 0), None)
by = {r["bots"]: r for r in rows if r["horde"] == 0}
if 16 in by and 128 in by:
    def per(r):
        return (r["median"] - (base["median"] if base else 0.0)) / r["bots"]
    if per(by[16]) > 0:
        print(f"cost per player (median tick above the empty server's), 128 against 16: {per(by[128]) / per(by[16]):.2f}")
EOF
