#!/usr/bin/env bash
# Installs what is missing, builds the app it starts (release) and starts the game.
# Usage: scripts/play.sh [arguments for the game]          the client (a window, or --headless)
#        scripts/play.sh --server [arguments for the server]   the dedicated server
#        scripts/play.sh --matchmaker [arguments]              the match-making service
# Without a display and without arguments it starts the server on the default level.
set -euo pipefail
cd "$(dirname "$0")/.."
app=vantor
if [ "${1:-}" = "--server" ]; then
  app=vantor-server
  shift
elif [ "${1:-}" = "--matchmaker" ]; then
  app=vantor-matchmaker
  shift
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=no
  for a in "$@"; do [ "$a" = "--headless" ] && headless=yes; done
  if [ "$headless" = no ]; then
    if [ $# -gt 0 ]; then
      echo "play.sh: no display for a window; add --headless to join without one, or start with --server" >&2
      exit 2
    fi
    echo "play.sh: no display for a window: starting vantor-server on the default level instead"
    app=vantor-server
  fi
fi
bash scripts/install-deps.sh
bash scripts/build.sh release --target "$app"
exec "build/release/apps/$app/$app" "$@"
