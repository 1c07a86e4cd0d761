#!/usr/bin/env bash
# The Waiting Room's sheets in the real executable under a private X server.
# Two pasted notes, both selected, go to a board through "Move to Board…"
# and its destination sheet; the banner offers "Show Board" and "Undo", and
# Undo brings both back. A pasted palette opened in its detail sheet is
# renamed there: the Waiting Room's package holds the new name, and Ctrl+Z
# in the sheet undoes the rename and nothing of the Waiting Room's own
# history.
#
#   tests/e2e/inbox_sheets_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, xclip, sqlite3, python3, ImageMagick, a session bus
# (dbus-run-session) and AT-SPI for python3 (python3-gi, gir1.2-atspi-2.0).
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"
room_title='^Waiting Room'

# The Waiting Room's package, found as the application finds it: the one
# package in the system folder whose name does not start with a dot (a save
# stages the next version beside it under a hidden name, then swaps it in).
inbox_db() {
  local package
  for package in "$workspace/.quorvel-system"/*.quorvel; do
    [ -f "$package/canvas.sqlite" ] && { echo "$package/canvas.sqlite"; return; }
  done
}
moodboard_db() { echo "$workspace/Studio/Moodboard.quorvel/canvas.sqlite"; }
live_count() { sqlite3 "$1" "SELECT count(*) FROM elements WHERE deleted_at IS NULL"; }
# Waits (up to a minute: saves come later on a loaded machine) until the
# live elements of the package that `$1` (inbox_db or moodboard_db) names,
# looked up afresh each time, number $2.
await_count() {
  local end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do
    [ "$(live_count "$("$1")" 2>/dev/null || true)" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
palette_name() {
  sqlite3 "$(inbox_db)" "SELECT CAST(payload AS TEXT) FROM elements WHERE deleted_at IS NULL AND CAST(payload AS TEXT) LIKE '%\"palette\"%'" \
    | python3 -c "import json,sys; print(json.loads(sys.stdin.read())['kind']['palette']['_0'])"
}
await_palette_name() {
  local end=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$end" ]; do
    [ "$(palette_name 2>/dev/null || true)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# The Waiting Room's cards (their names: title, kind) in the AT-SPI state
# `$1` ("" for any) number `$2`.
await_cards() { await_count_of "$room_title" '^image$' ', ' "$1" "$2" >/dev/null; }
paste_text() {
  printf '%s' "$1" | xclip -selection clipboard
  await_clipboard "$1" || fail "the clipboard does not hold the text to paste"
  # A click on an empty part of the grid takes the keys from the sidebar.
  await_focus "$room" || fail "the Waiting Room did not take the focus"
  xdotool mousemove --window "$room" $((WIDTH - 80)) $((HEIGHT - 120)); xdotool click 1
  await_focused "$room_title" '^list$' '^Waiting Room$' || fail "the click left the grid without the keys"
  xdotool key ctrl+v
}
quit_app() {
  focus "$room"; xdotool key ctrl+q
  for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
  wait "$app" || fail "the application exited with status $?"
}

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio Moodboard)"
focus "$board"; xdotool key ctrl+shift+i
room="$(await_window '^Waiting Room')" || fail "the Waiting Room did not open"
xdotool windowsize --sync "$room" 1200 800
eval "$(xdotool getwindowgeometry --shell "$room")"

# ---- Two notes, both selected, moved through the destination sheet ----
paste_text "first thought"
await_count inbox_db 1 || fail "the first note was not saved"
paste_text "second thought"
await_count inbox_db 2 || fail "the second note was not saved"
xdotool key ctrl+a
await_cards selected 2 || fail "Ctrl+A did not select both notes"
await_named "$room_title" '^push button$' '^Move to Board' || fail "no selection bar"
shot 01-two-selected
# "Move to Board…" is the last button of the selection bar, at the bottom right.
xdotool mousemove --window "$room" $((WIDTH - 15 - 45)) $((HEIGHT - 15 - 14)); xdotool click 1
picker="$(await_window '^Move to Board$')" || fail "no destination sheet"
await_named '^Move to Board$' '^push button$' '^Moodboard$' || fail "the destination sheet does not offer Moodboard"
shot 02-picker
await_focus "$picker" || fail "the destination sheet did not take the focus"
# The first board of the list: "Moodboard" under "Studio".
xdotool mousemove --window "$picker" 120 128; xdotool click 1
await_count moodboard_db 2 || fail "the two notes did not reach Moodboard"
await_count inbox_db 0 || fail "the two notes stayed in the Waiting Room"
# The banner's "Undo", right of "Show Board" and left of its close button.
await_named "$room_title" '^push button$' '^Undo$' || fail "no banner offering Undo"
await_named "$room_title" '^push button$' '^Show Board$' || fail "the banner does not offer Show Board"
shot 03-moved-banner
await_focus "$room" || fail "the Waiting Room did not take the focus back"
xdotool mousemove --window "$room" $((WIDTH - 88)) 150; xdotool click 1
await_count inbox_db 2 || fail "Undo did not bring the notes back"
await_count moodboard_db 0 || fail "Undo left the notes in Moodboard"
await_cards '' 2 || fail "the Waiting Room does not show the two notes after Undo"
shot 04-undone

# ---- A palette renamed in its detail sheet, undone there alone ----
paste_text "#abc, 112233
445566"
await_count inbox_db 3 || fail "the palette was not saved"
original="$(palette_name)"
[ -n "$original" ] || fail "no palette in the Waiting Room"
# The newest item comes first: step onto it and open its sheet.
await_cards '' 3 || fail "the Waiting Room does not show the palette"
await_focus "$room" || fail "the Waiting Room did not take the focus"
xdotool key Escape
await_cards selected 0 || fail "Escape did not clear the selection"
xdotool key Right
await_count_of "$room_title" '^image$' "^$original, " selected 1 >/dev/null || fail "Right did not step onto the palette"
xdotool key Return
sheet="$(await_window "^$original\$")" || fail "no detail sheet for the palette"
await_focus "$sheet" || fail "the detail sheet did not take the focus"
shot 05-sheet
# The palette's name in its footer, at the preview's top-left.
xdotool mousemove --window "$sheet" 60 263; xdotool click 1
await_focused "^$original\$" '^text$' '^Palette name$' || fail "the palette's name did not open for editing"
xdotool key ctrl+a; xdotool type --delay 30 "Evening"
await_field "^$original\$" '^text$' '^Palette name$' '^Evening$' || fail "the name field did not take the typed name"
xdotool key Return
await_palette_name "Evening" || fail "the rename did not reach the Waiting Room (name: $(palette_name))"
shot 06-renamed
await_focus "$sheet" || fail "the detail sheet lost the focus"
xdotool key ctrl+z
await_palette_name "$original" || fail "Ctrl+Z in the sheet did not undo the rename (name: $(palette_name))"
[ "$(live_count "$(inbox_db)")" = "3" ] || fail "Ctrl+Z in the sheet changed the Waiting Room's items"
shot 07-rename-undone
await_focus "$sheet" || fail "the detail sheet lost the focus"
xdotool key Escape
await_unmapped_window "$sheet" || fail "Escape did not close the detail sheet"

quit_app
[ "$(live_count "$(inbox_db)")" = "3" ] || fail "the Waiting Room's package does not hold its three items"
[ "$(live_count "$(moodboard_db)")" = "0" ] || fail "Moodboard's package holds filed items after Undo"
[ "$(palette_name)" = "$original" ] || fail "the palette's stored name is $(palette_name)"
echo "PASS"
