#!/usr/bin/env bash
# Installs what is missing, builds the dev and asan presets and runs every test of both,
# then builds the fuzz targets (clang) and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache reuse objects across checkouts in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
bash scripts/install-deps.sh

export SDL_AUDIODRIVER=dummy
jobs="${VANTOR_JOBS:-$(nproc)}"
# Each stage's name, when it began (seconds since the start) and, at the next one, how long the last took.
began=$SECONDS
stage_name=""
stage_at=$SECONDS
stage() {
  if [ -n "$stage_name" ]; then
    echo "=== $stage_name took $((SECONDS - stage_at)) s"
    timings+=("$(printf '%-12s %5d s' "$stage_name" $((SECONDS - stage_at)))")
  fi
  stage_name="$1"
  stage_at=$SECONDS
  [ -n "$1" ] && echo "=== $1 (at $((SECONDS - began)) s)"
  return 0
}
timings=()
# Tests that open a window need a display; give them a virtual one when there is none.
run_ctest() {
  local preset="$1"
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x720x24" ctest --preset "$preset" -j "$jobs" --timeout 600
  else
    ctest --preset "$preset" -j "$jobs" --timeout 600
  fi
}

status=0
for preset in dev asan; do
  stage "build $preset"
  bash scripts/build.sh "$preset"
  stage "test $preset"
  run_ctest "$preset" || status=1
done

fuzz_seconds="${VANTOR_FUZZ_SECONDS:-60}"
if [ "${VANTOR_SKIP_FUZZ:-}" != "1" ]; then
  stage "build fuzz"
  cmake --preset fuzz -DVANTOR_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
  bash scripts/build.sh fuzz
  stage "run fuzz"
  ctest --preset fuzz -j "$jobs" --timeout 900 || status=1
fi
stage ""
echo "=== stages:"
printf '  %s\n' "${timings[@]}"
echo "  total        $((SECONDS - began)) s"

if [ $status -ne 0 ]; then
  echo "test.sh: some tests failed"
fi
exit $status
