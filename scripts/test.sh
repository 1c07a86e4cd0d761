#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVEL_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

export QT_QPA_PLATFORM=offscreen
# The 200-kill crash runs (label "stress") are run on their own: ctest -L stress
# The end-to-end flows (label "e2e") spend most of their time waiting for a
# window: they run in two lanes of their own (tests/CMakeLists.txt), one flow
# at a time in each, in a CTest run of their own beside the other tests,
# which take one slot per core. The other tests run at a lower priority, so a
# flow waiting on its window gets a core as soon as it needs one (a flow
# that shared the cores evenly with busy tests missed its states).
# The suites' test lists are written when CTest first starts after a build;
# listing them once here keeps the two runs below from writing them at once.
ctest --test-dir "$build" -N > /dev/null
lanes_log="$build/Testing/e2e-lanes.log"
mkdir -p "$(dirname "$lanes_log")"
ctest --test-dir "$build" --output-on-failure -j2 --timeout 300 -L e2e -LE stress > "$lanes_log" 2>&1 &
lanes=$!
status=0
nice -n 10 ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 -LE 'stress|e2e' || status=$?
wait "$lanes" || status=$?
echo "--- the end-to-end flows ---"
cat "$lanes_log"
exit "$status"
