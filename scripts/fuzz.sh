#!/usr/bin/env bash
# Builds the fuzz targets (clang) and runs all of them at once for longer than CI does, then
# prints each target's executions per second and the total executions.
# Usage: scripts/fuzz.sh [seconds per target, default 600] [cores, default 4] [target regex]
# The runs share `cores` CPUs (taskset), so the machine keeps its other cores. New inputs stay
# in build/fuzz/fuzz/corpus_<name>; logs and any crashing input go to build/fuzz/fuzz-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
seconds="${1:-600}"
cores="${2:-4}"
filter="${3:-.}"

VANTOR_JOBS="${VANTOR_JOBS:-$cores}" bash scripts/build.sh fuzz >/dev/null
dir=build/fuzz/fuzz
logs=build/fuzz/fuzz-logs
mkdir -p "$logs"

pin=()
if command -v taskset >/dev/null && [ "$cores" -lt "$(nproc)" ]; then
  pin=(taskset -c "0-$((cores - 1))")
fi

targets=()
for a in "$dir"/fuzz_*.args; do
  name=$(basename "$a" .args)
  if [[ $name =~ $filter ]]; then targets+=("$name"); fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz target matches '$filter'" >&2
  exit 2
fi

echo "=== fuzzing ${#targets[@]} targets for ${seconds} s on ${cores} cores"
pids=()
for name in "${targets[@]}"; do
  { read -r args; read -r corpora; } <"$dir/$name.args"
  # shellcheck disable=SC2086  # the argument lists are meant to split
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" nice -n 5 "${pin[@]}" \
    "$dir/$name" -max_total_time="$seconds" $args -print_final_stats=1 -artifact_prefix="$logs/$name-" \
    $corpora >"$logs/$name.log" 2>&1 &
  pids+=($!)
done

status=0
total=0
printf '%-22s %12s %14s  %s\n' target "exec/s" executions result
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  execs=$(grep 'stat::number_of_executed_units:' "$logs/$name.log" | tail -1 | awk '{print $2}')
  rate=$(grep 'stat::average_exec_per_sec:' "$logs/$name.log" | tail -1 | awk '{print $2}')
  result=ok
  if [ "$rc" -ne 0 ]; then
    result="FAILED (exit $rc, see $logs/$name.log)"
    status=1
  fi
  printf '%-22s %12s %14s  %s\n' "$name" "${rate:-?}" "${execs:-?}" "$result"
  total=$((total + ${execs:-0}))
done
echo "total executions: $total"
exit $status
