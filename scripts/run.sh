#!/usr/bin/env bash
# Installs what is missing, builds Quorvel and starts the application.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
echo "Quorvel is built (libraries, tests and benchmarks in $build)."
echo "The windowed application shell is not built yet: the executable opens a placeholder window."
exec "$build/src/quorvel" "$@"
