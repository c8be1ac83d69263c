#!/usr/bin/env bash
# Builds one preset (default: dev). Usage: scripts/build.sh [dev|release|asan|fuzz] [cmake --build args...]
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache reuse objects across checkouts in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
preset="${1:-dev}"
shift || true
if [ "${CI:-}" = "true" ]; then
  export VANTOR_WERROR=ON
  # Line tables keep stack traces and sanitizer reports whole at a fraction of the build time.
  export VANTOR_DEBUG_INFO="${VANTOR_DEBUG_INFO-line-tables}"
fi
jobs="${VANTOR_JOBS:-$(nproc)}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs" "$@"
