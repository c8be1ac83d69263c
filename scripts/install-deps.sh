#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: does nothing when all are present.
set -euo pipefail

PACKAGES=(
  cmake g++ pkg-config ninja-build ccache clang libclang-rt-14-dev lld
  libsdl2-dev libsdl2-mixer-dev libimgui-dev libepoxy-dev libstb-dev libglm-dev
  libbullet-dev librecast-dev libenet-dev libsqlite3-dev sqlite3 libsodium-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libcli11-dev libhiredis-dev redis-server
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth libgl1-mesa-dri imagemagick netcat-openbsd
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
