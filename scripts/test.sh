#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

export QT_QPA_PLATFORM=offscreen
# The 200-kill crash runs (label "stress") are run on their own: ctest -L stress
# The end-to-end flows (label "e2e") start first and run in two lanes of
# their own (tests/CMakeLists.txt), beside the other tests; more slots than
# cores made flows that wait on a loaded window miss their states.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 -LE stress
