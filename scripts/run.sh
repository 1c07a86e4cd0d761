#!/usr/bin/env bash
# Installs what is missing, builds Quorvel and starts the application; any
# arguments are passed on to it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exec "$build/src/quorvel" "$@"
