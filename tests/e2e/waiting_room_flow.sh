#!/usr/bin/env bash
# The Waiting Room screen in the real executable under a private X server.
# The composer ("Note or Link…") saves a note, a link and a palette of three
# colours; a search word leaves one card, Kind → Palette only the palette;
# Delete removes a card and Ctrl+Z brings it back; a card dragged onto a
# board in the sidebar moves there. After quitting, both packages on disk
# hold what they should.
#
#   tests/e2e/waiting_room_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, sqlite3, python3 and ImageMagick.
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

# The working copy of the board whose live elements mention `$1`.
working_db() {
  local db
  for db in $(find "$QUORVEL_DATA_HOME" -path '*Working*' -name canvas.sqlite); do
    [ "$(sqlite3 "$db" "SELECT count(*) FROM elements WHERE deleted_at IS NULL AND CAST(payload AS TEXT) LIKE '%$1%'")" != "0" ] \
      && { echo "$db"; return; }
  done
}
live_count() { sqlite3 "$1" "SELECT count(*) FROM elements WHERE deleted_at IS NULL"; }
# Waits (up to 30 s) until `$1` (a command) prints `$2`.
await_value() {
  local value="" end=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$end" ]; do
    value="$(eval "$1" 2>/dev/null || true)"
    [ "$value" = "$2" ] && return 0
    sleep 0.1
  done
  echo "last value: $value" >&2
  return 1
}
# The centre (x y, screen) of an area of one colour in the Waiting Room's
# grid (right of the sidebar, below the header), or nothing. Stray pixels
# (the edges of text and swatches) are worn away first.
colour_centre() {
  import -window root "$scratch/probe.png"
  convert "$scratch/probe.png" -crop 900x640+270+130 +repage -fuzz "${2:-3%}" -fill black +opaque "$1" \
    -fill white -opaque "$1" -morphology Erode Square:3 -trim \
    -format "%[fx:page.x+w/2+270] %[fx:page.y+h/2+130] %w %h" info: 2>/dev/null \
    | awk '$3 > 8 && $4 > 8 { printf "%d %d\n", $1, $2 }'
}
shows() { [ -n "$(colour_centre "$1" "${2:-3%}")" ]; }
note_colour="rgb(43,48,59)"
palette_colour="rgb(68,85,102)" # 445566

# The Waiting Room's windows, and the roles of its editable fields.
room='Waiting Room|Quorvel$'
composer='^Save to the Waiting Room$'
field='text|entry|paragraph'
# Waits (up to 30 s) until the colour `$1` shows (or, after "!", until it
# no longer does): a search or filter applies a moment after its key.
painted() {
  if [ "$1" = "!" ]; then await_true "! shows '$2'"; else await_true "shows '$1'"; fi
}

# Writes `$1` in the composer (lines separated by "|") and saves it.
compose() {
  focus "$main"
  xdotool mousemove $((WIDTH - 46)) 99; xdotool click 1
  await_popup || fail "the Add menu did not open"
  xdotool key Down Down Down Return
  local sheet
  sheet="$(await_window "$composer")" || fail "no composer"
  focus "$sheet"
  await_focused "$composer" "$field" || fail "the composer's field does not have the keyboard"
  local first=1 line
  IFS='|' read -ra lines <<<"$1"
  for line in "${lines[@]}"; do
    [ "$first" = 1 ] || xdotool key Return
    first=0
    xdotool type --delay 15 "$line"
  done
  shot "composer-$2"
  eval "$(xdotool getwindowgeometry --shell "$sheet" | sed 's/^/S/')"
  xdotool mousemove $((SX + SWIDTH - 50)) $((SY + SHEIGHT - 36)); xdotool click 1
  await_no_window "$composer" || fail "Save did not close the composer"
}

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
main="$(await_window 'Quorvel$')" || fail "no window appeared"
new_project_and_board Studio Moodboard >/dev/null
focus "$main"; xdotool key ctrl+shift+i
await_window '^Waiting Room' >/dev/null || fail "the Waiting Room did not open"
await_element "$room" 'push button' '^Add to the Waiting Room$' || fail "the Waiting Room shows no Add button"
eval "$(xdotool getwindowgeometry --shell "$main")"

# ---- The composer saves a note, a link and a palette ----
compose "Lighting for the lobby" note
compose "https://example.com/studio" link
compose "#abc, 112233|445566" palette
inbox_db="$(working_db 'Lighting for the lobby')"
[ -n "$inbox_db" ] || fail "the note was not saved into the Waiting Room"
await_value "live_count '$inbox_db'" 3 || fail "the Waiting Room does not hold three items"
swatches="$(sqlite3 "$inbox_db" "SELECT CAST(payload AS TEXT) FROM elements WHERE deleted_at IS NULL AND CAST(payload AS TEXT) LIKE '%\"palette\"%'" \
  | python3 -c "import json,sys; d=json.loads(sys.stdin.read()); print(len(d['kind']['palette']['_1']))")"
[ "$swatches" = "3" ] || fail "the palette has $swatches colours, not 3"
[ "$(sqlite3 "$inbox_db" "SELECT count(*) FROM elements WHERE deleted_at IS NULL AND CAST(payload AS TEXT) LIKE '%example.com/studio%'")" = "1" ] \
  || fail "the link was not saved"
painted "$note_colour" && painted "$palette_colour" || fail "the note and the palette do not both show"
shot 01-three-items

# ---- A search word leaves one card ----
xdotool mousemove 430 99; xdotool click 1
await_focused "$room" "$field" '^inbox.search$' || fail "the search field does not have the keyboard"
xdotool type --delay 30 "lobby"
painted ! "$palette_colour" || fail "the palette still shows while searching for the note"
painted "$note_colour" || fail "the searched note does not show"
shot 02-search
xdotool key ctrl+a BackSpace
painted "$palette_colour" || fail "clearing the search did not bring the palette back"

# ---- Kind → Palette ----
xdotool mousemove $((WIDTH - 90)) 99; xdotool click 1
await_popup || fail "the filter menu did not open"
xdotool key Down Down Right
await_popup 1 || fail "the Kind menu did not open"
xdotool key Down Down Down Down Return
painted ! "$note_colour" || fail "the note still shows under Kind → Palette"
painted "$palette_colour" || fail "the palette does not show under Kind → Palette"
shot 03-kind-palette
xdotool mousemove $((WIDTH - 90)) 99; xdotool click 1
await_popup || fail "the filter menu did not open again"
xdotool key Up Return
painted "$note_colour" || fail "Reset Filters did not bring the note back"

# ---- Delete, then Ctrl+Z ----
read -r px py < <(colour_centre "$palette_colour")
[ -n "$px" ] || fail "the palette card is not on screen"
xdotool mousemove "$px" "$py"; xdotool click 1
await_focused "$room" 'list' '^Waiting Room$' || fail "the grid does not have the keyboard"
xdotool key Delete
await_value "live_count '$inbox_db'" 2 || fail "Delete did not remove the palette"
shot 04-deleted
await_focused "$room" 'list' '^Waiting Room$' || fail "the grid lost the keyboard when its card was deleted"
# The removal shows in the package at its commit, but the Waiting Room
# takes no Undo until the removal has finished (its save runs after the
# commit): the banner's Undo button is enabled from then on.
await_element "$room" 'push button' '^Undo$' enabled || fail "the Waiting Room did not finish the removal"
xdotool key ctrl+z
await_value "live_count '$inbox_db'" 3 || fail "Ctrl+Z did not bring the palette back"

# ---- A card dragged onto a board in the sidebar moves there ----
xdotool mousemove 21 179; xdotool click 1   # opens Studio
await_element "$room" '.*' '^Moodboard$' || fail "the sidebar does not show the Moodboard board"
shot 05-sidebar
read -r nx ny < <(colour_centre "$note_colour")
[ -n "$nx" ] || fail "the note card is not on screen"
# The moves are steps of one gesture; the server hands them over in order,
# so the drop lands where the last one ended.
xdotool mousemove "$nx" "$ny"; xdotool mousedown 1
for step in $(seq 1 12); do
  xdotool mousemove $((nx - (nx - 110) * step / 12)) $((ny - (ny - 215) * step / 12)); sleep 0.05
done
xdotool mouseup 1
await_value "live_count '$inbox_db'" 2 || fail "the dragged note did not leave the Waiting Room"
shot 06-dragged
[ -z "$(working_db 'Lighting for the lobby')" ] && fail "the note is on no board"
[ "$(working_db 'Lighting for the lobby')" != "$inbox_db" ] || fail "the note is still in the Waiting Room"

# ---- Quit; both packages on disk ----
focus "$main"; xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"
package_db() { find "$1" -name canvas.sqlite | head -1; }
count_like() { sqlite3 "$(package_db "$1")" "SELECT count(*) FROM elements WHERE deleted_at IS NULL AND CAST(payload AS TEXT) LIKE '%$2%'"; }
moodboard="$workspace/Studio/Moodboard.quorvel"
inbox_package="$(find "$workspace" -maxdepth 2 -name Inbox.quorvel | head -1)"
[ -n "$inbox_package" ] || fail "no Waiting Room package in the workspace"
[ "$(count_like "$moodboard" 'Lighting for the lobby')" = "1" ] || fail "the Moodboard package lacks the note"
[ "$(count_like "$inbox_package" 'Lighting for the lobby')" = "0" ] || fail "the Waiting Room package still has the note"
[ "$(count_like "$inbox_package" '"palette"')" = "1" ] || fail "the Waiting Room package lacks the palette"
[ "$(count_like "$inbox_package" 'example.com/studio')" = "1" ] || fail "the Waiting Room package lacks the link"
echo "PASS: composed, searched, filtered, removed and restored, dragged to a board, and saved"
