#!/usr/bin/env bash
# Installs everything Quorvel needs to build, test and run on Debian 12.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config mold
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins libqt6svg6
  libgl-dev
  libsqlite3-dev
  libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-quicksand adwaita-icon-theme
  libimagequant-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libheif-dev ffmpeg libvips-tools imagemagick
  libicu-dev
  libssl-dev libcurl4-openssl-dev libgumbo-dev
  xvfb xauth xdotool sqlite3
  x11-utils
  xclip python3
  # The AI end-to-end runs read the SDK client's answers.
  jq
  # End-to-end runs read the windows through their accessibility interface
  # on a private session bus.
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
  libxcb1-dev libxcb-damage0-dev
  time
  libexiv2-dev libtesseract-dev tesseract-ocr-eng libfreetype-dev
  tesseract-ocr
  libharfbuzz-dev libfontconfig-dev fonts-dejavu-core fonts-inter-variable woff2
  # Unpacks a WOFF2 font collection once for all its faces.
  libwoff-dev
  qt6-multimedia-dev
  # The embedded video-site player; its end-to-end run serves a TLS page
  # inside a network namespace that holds only the loopback device.
  qt6-webengine-dev iproute2 openssl
  libsimdjson-dev
  # The sample board's pictures are written with libpng's own filter choice.
  libpng-dev
  # Opens links and folders through the desktop's launcher (`gio open`).
  libglib2.0-bin
  # The board renderer's pinned sans family (metric compatible with Helvetica).
  fonts-liberation2
  # The first-open replay test records a board's file-system operations.
  strace
)

# One query for all of them: one per package took a quarter of a second each
# on a busy machine, most of the script's time when nothing is missing.
declare -A installed=()
while read -r name state; do
  if [ "$state" = "installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The MCP client tests drive the server with the official SDK and the
# Inspector CLI under Node.js (test-only). A Node.js that is already there
# is used as it is: Debian's npm conflicts with other repositories' nodejs.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends nodejs npm
fi
mcp_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/mcp"
if [ -f "$mcp_tests/package-lock.json" ]; then
  stamp="$mcp_tests/node_modules/.lock-installed"
  if [ ! -f "$stamp" ] || ! cmp -s "$mcp_tests/package-lock.json" "$stamp"; then
    (cd "$mcp_tests" && npm ci --no-audit --no-fund)
    cp "$mcp_tests/package-lock.json" "$stamp"
  fi
fi
