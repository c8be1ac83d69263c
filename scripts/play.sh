#!/usr/bin/env bash
# Installs what is missing, builds a release and starts the game.
# Usage: scripts/play.sh [arguments for the game]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
client=build/release/apps/vantor/vantor
server=build/release/apps/vantor-server/vantor-server
if [ -x "$client" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$client" "$@"
fi
echo "play.sh: no window available (or no client built): starting vantor-server on the default level instead"
exec "$server" "$@"
