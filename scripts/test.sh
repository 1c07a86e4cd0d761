#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

export QT_QPA_PLATFORM=offscreen
# The 200-kill crash runs (label "stress") are run on their own: ctest -L stress
# The end-to-end flows (label "e2e") mostly wait on their windows and run in
# two lanes of their own (tests/CMakeLists.txt), hence two slots beyond the
# cores.
ctest --test-dir "$build" --output-on-failure -j"$(( $(nproc) + 2 ))" --timeout 300 -LE stress
