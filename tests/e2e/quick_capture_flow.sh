#!/usr/bin/env bash
# Quick Capture in the real executable under a private X server, where no
# tray runs: the File menu's Quick Capture (Ctrl+Alt+I) opens the capture
# panel, a note is half written, the user works in the window (clicks the
# board, opens another board) and comes back with Quick Capture: the note
# is still there and Ctrl+Return saves it into the Waiting Room.
#
#   tests/e2e/quick_capture_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, sqlite3 and (for screenshots) ImageMagick's import.
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

# The live notes of every open board, one text a line.
notes() {
  local db
  for db in $(find "$QUORVEL_DATA_HOME" -path '*Working*' -name canvas.sqlite); do
    sqlite3 "$db" "SELECT json_extract(CAST(payload AS TEXT), '\$.kind.note._0') FROM elements
      WHERE deleted_at IS NULL AND json_extract(CAST(payload AS TEXT), '\$.kind.note._0') IS NOT NULL"
  done
}
open_panel() {
  focus "$1"
  xdotool key ctrl+alt+i
  panel="$(await_window '^Quorvel Waiting Room$')" || fail "Quick Capture opened no capture panel"
  eval "$(xdotool getwindowgeometry --shell "$panel" | sed 's/^/P/')"
}

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio First)"

# The panel's compose button sits at its bottom-right corner.
open_panel "$board"
shot 01-panel
xdotool mousemove $((PX + PWIDTH - 31)) $((PY + PHEIGHT - 31)); xdotool click 1
capture_field() { holds_element '^Quorvel Waiting Room$' 'text|entry|paragraph' '^Note, link or hex colors$'; }
await_focused '^Quorvel Waiting Room$' 'text|entry|paragraph' '^Note, link or hex colors$' || fail "the capture field does not have the keyboard"
xdotool type --delay 25 "Half written idea"
await_true 'capture_field | grep -q "Half written idea"' || fail "the capture field did not take the text"
shot 02-half-written

# Back to work: a click on the board, then another board in the window.
eval "$(xdotool getwindowgeometry --shell "$board")"
xdotool mousemove $((X + WIDTH / 2 + 100)) $((Y + HEIGHT / 2)); xdotool click 1
focus "$board"
xdotool key ctrl+n
sheet="$(await_window '^New Board$')" || fail "no New Board sheet"
focus "$sheet"; xdotool key ctrl+a; xdotool type --delay 20 "Second"; xdotool key Return
second="$(await_window '^Second')" || fail "the second board did not open"

# Coming back finds the note as it was left; Ctrl+Return saves it.
open_panel "$second"
shot 03-back-to-the-note
focus "$panel"
xdotool key ctrl+Return
await_true 'notes | grep -qx "Half written idea"' || true
notes | grep -qx "Half written idea" || { notes >&2; fail "the half-written note was not saved into the Waiting Room"; }
shot 04-saved

focus "$second"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"
echo "quick capture flow passed"
