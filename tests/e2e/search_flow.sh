#!/usr/bin/env bash
# Finding references in the real executable under a private X server: three
# pictures and a note on a board; Ctrl+F, a word, Filters → Image, the grid
# and the list with their thumbnails and preview; Down, Down, Return reveals
# the third result selected and centred and closes the panel; reopened, the
# panel offers the word among the recent searches; a result's menu starts a
# related search and hides a suggestion, which stays hidden after a restart;
# a colour's code then finds the picture of that colour.
#
#   tests/e2e/search_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, ImageMagick (convert, import), sqlite3, a session bus
# (dbus-run-session) and AT-SPI for python3 (python3-gi, gir1.2-atspi-2.0).
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

panel_title='^Find References$'
# Waits until the panel holds a line matching the expression (accessible.py:
# role, name, description and text, tab-separated).
await_text() { await_line "$panel_title" "$1"; }
# The names of the panel's result rows, one a line.
result_rows() { awk -F'\t' '$1 == "list item" { print $2 }' <<<"$(window_holds "$panel_title")"; }
# Waits (up to `$2` seconds, default 30) until the panel lists exactly `$1`
# results.
await_rows() { await_count_of "$panel_title" '^list item$' '' '' "$1" "${2:-30}" >/dev/null; }
# Waits until the result rows include (or, with "!", leave out) a title (a
# plain word: it is read as a regular expression).
await_row() {
  if [ "$1" = "!" ]; then await_unnamed "$panel_title" '^list item$' "$2"
  else await_named "$panel_title" '^list item$' "$1"; fi
}
# Types into the search field once it has the keys, and waits until it
# holds what was typed.
type_query() {
  await_focused "$panel_title" '^(text|entry)$' '^referenceSearchField$' || fail "the search field does not have the keys"
  xdotool type --delay 40 "$1"
  await_field "$panel_title" '^(text|entry)$' '^referenceSearchField$' "^$1\$" || fail "the search field does not hold \"$1\""
}
# The bounding box (x y w h, screen) of the canvas's selection outline.
selection_box() {
  import -window root "$scratch/probe.png"
  convert "$scratch/probe.png" -fuzz 6% -fill black +opaque "rgb(10,132,255)" -trim -format "%X %Y %w %h" info: \
    | tr -d '+'
  echo
}
# Waits until the revealed picture is selected in the middle half of the
# board window (the view may still be moving there).
await_centred() {
  local end=$((SECONDS + 20)) bx by bw bh
  while [ "$SECONDS" -lt "$end" ]; do
    read -r bx by bw bh < <(selection_box) || true
    if [ -n "${bw:-}" ]; then
      eval "$(xdotool getwindowgeometry --shell "$board")"
      cx=$((bx + bw / 2 - X)); cy=$((by + bh / 2 - Y))
      [ "$cx" -gt $((WIDTH / 4)) ] && [ "$cx" -lt $((WIDTH * 3 / 4)) ] && [ "$cy" -gt $((HEIGHT / 4)) ] \
        && [ "$cy" -lt $((HEIGHT * 3 / 4)) ] && return 0
    fi
    sleep 0.2
  done
  return 1
}
click_at() { xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}"; }
open_panel() {
  await_focus "$board" || fail "the board window did not take the focus"
  xdotool key ctrl+f
  panel="$(await_window "$panel_title")" || fail "no search panel"
  await_focus "$panel" || fail "the search panel did not take the focus"
  await_line "$panel_title" $'^(text|entry)\treferenceSearchField\t' || fail "the search panel holds no search field"
}
# Pop-ups (menus, the filters) are left out of the accessibility tree and
# carry no window name of their own: each is found as the new top-level
# window that the action `$@` maps.
popup_after() { await_new_window "$@"; }
await_unmapped() { await_unmapped_window "$1"; }
# Right-clicks the first result and chooses entry number `$1` of its menu
# (Find Related, Copy Reference, then Hide Suggestion in a related search).
first_result_menu() {
  local place menu
  place="$(await_place "$panel_title" "list item" "^Reveal ")" || fail "no result to open the menu of"
  menu="$(popup_after xdotool mousemove $place click 3)" || fail "the result's menu did not open"
  for _ in $(seq 1 "$1"); do xdotool key Down; done
  xdotool key Return
  await_unmapped "$menu" || fail "the result's menu stayed open"
}
live_count() { sqlite3 "$(board_db)" "SELECT count(*) FROM elements WHERE deleted_at IS NULL" 2>/dev/null || true; }
await_count() {
  local end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do
    [ "$(live_count)" = "$1" ] && return 0
    sleep 0.2
  done
  return 1
}

convert -size 640x480 gradient:'#1d4e89'-'#f2c572' -fill white -draw 'circle 320,240 320,140' "$scratch/harbour-seed.png"
convert "$scratch/harbour-seed.png" -resize 50% "$scratch/harbour-copy.png"
convert -size 640x480 xc:'#2f7d32' -fill '#c62828' -draw 'rectangle 60,60 300,420' "$scratch/harbour-other.png"

start_app() {
  QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >>"$scratch/log" 2>&1 &
  app=$!
  pids+=("$app")
}
quit_app() {
  focus "$board"
  xdotool key ctrl+q
  for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
  wait "$app" || fail "the application exited with status $?"
}

start_app
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio Harbour)"
eval "$(xdotool getwindowgeometry --shell "$board")"
offset=0
added=0
for name in harbour-seed harbour-copy harbour-other; do
  await_focus "$board" || fail "the board window did not take the focus"
  click_at "$board" $((WIDTH / 2 - 300 + offset)) $((HEIGHT / 2 + 200))
  xdotool key i
  dialog="$(await_window '^Add Images$')" || fail "no file dialog"
  await_focus "$dialog" || fail "the file dialog did not take the focus"
  await_focused '^Add Images$' '^text$' '' || fail "the file dialog's name field does not have the keys"
  xdotool type --delay 10 "$scratch/$name.png"
  await_field '^Add Images$' '^text$' '' "$name\\.png\$" || fail "the file dialog's name field does not hold the file's path"
  xdotool key Return
  added=$((added + 1))
  await_count "$added" || fail "$name was not added to the board"
  offset=$((offset + 250))
done
await_focus "$board" || fail "the board window did not take the focus"
click_at "$board" $((WIDTH / 2 + 250)) $((HEIGHT / 2 - 250))
xdotool key n
await_focused '^Harbour' '^text$' '^Note text' || fail "no note editor"
xdotool type --delay 30 "harbour notes"
await_field '^Harbour' '^text$' '^Note text' '^harbour notes$' || fail "the note editor did not take the typed text"
xdotool key Escape
await_count 4 || fail "the note was not added to the board"
noted=""
for _ in $(seq 1 150); do
  [ "$(sqlite3 "$(board_db)" "SELECT count(*) FROM elements WHERE deleted_at IS NULL AND CAST(payload AS TEXT) LIKE '%harbour notes%'" 2>/dev/null)" = 1 ] \
    && { noted=1; break; }
  sleep 0.2
done
[ -n "$noted" ] || fail "the note's text did not reach the board"
shot 01-board

# A word, then only the pictures.
open_panel
type_query "harbour"
# The index takes in the new references in the background: on a busy
# machine that can take a while.
await_rows 4 90 || fail "the word did not find the four references"
shot 02-results
place="$(await_place "$panel_title" "push button" "^Filters$")" || fail "no Filters button"
filters="$(popup_after xdotool mousemove $place click 1)" || fail "the filters did not open"
# "Image", the second kind, below "Note" at the pop-up's top left.
click_at "$filters" 26 90
await_rows 3 || fail "the Image filter did not leave the three pictures"
xdotool key Escape
await_unmapped "$filters" || fail "Escape did not close the filters"
await_focus "$panel" || fail "the search panel did not take the focus back"
await_rows 3 || fail "closing the filters changed the results"
shot 03-images

# Grid, then list again; both with the pictures and the preview.
click_element "$panel_title" "push button" "^Grid view$" || fail "no Grid view button"
await_text $'^push button\tList view\t' || fail "the panel did not switch to the grid"
await_row "harbour-seed" || fail "the grid lost the pictures"
shot 04-grid
click_element "$panel_title" "push button" "^List view$" || fail "no List view button"
await_text $'^push button\tGrid view\t' || fail "the panel did not switch back to the list"
await_row "harbour-seed" || fail "the list lost the pictures"
shot 05-list

# Down, Down, Return reveals the third picture and closes the panel.
await_focus "$panel" || fail "the search panel did not take the focus"
xdotool key Down Down Return
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name "$panel_title" >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --onlyvisible --name "$panel_title" >/dev/null 2>&1 && fail "the panel stayed open after the reveal"
await_centred || fail "the revealed picture is not selected in the middle of the board ($(selection_box))"
shot 06-revealed

# Reopened with the field cleared, the word is among the recent searches.
open_panel
await_focused "$panel_title" '^(text|entry)$' '^referenceSearchField$' || fail "the search field does not have the keys"
xdotool key ctrl+a BackSpace
await_field "$panel_title" '^(text|entry)$' '^referenceSearchField$' '^$' || fail "the search field was not cleared"
recent="$(await_row_of "$panel_title" "Recent:" '\bharbour\b')" \
  || fail "the word is not among the recent searches (the row reads: $(/usr/bin/python3 "$e2e_dir/accessible.py" "$app" "$panel_title" row "Recent:" 2>/dev/null))"
shot 07-recent

# A related search from the result's menu, then one suggestion hidden.
type_query "seed"
await_rows 1 || fail "the seed picture was not found alone"
first_result_menu 1
await_text $'^(text|entry)\treferenceSearchField\tRelated references\t' || fail "Find Related did not start a related search"
await_row "harbour-copy" || fail "the rescaled copy is not among the related references"
shot 08-related
# The first related result is the rescaled copy; its menu's "Hide
# Suggestion" hides it for this seed, in the index's own file.
first_row="$(result_rows)"; first_row="${first_row%%$'\n'*}"
grep -qF "harbour-copy" <<<"$first_row" || fail "the first related result is not the rescaled copy ($first_row)"
first_result_menu 3
index_db="$(find "$QUORVEL_DATA_HOME" -name '*.sqlite' -path '*Search*' | head -1)"
for _ in $(seq 1 100); do
  [ "$(sqlite3 "$index_db" "SELECT count(*) FROM dismissed" 2>/dev/null)" = "1" ] && break
  sleep 0.1
done
[ "$(sqlite3 "$index_db" "SELECT count(*) FROM dismissed")" = "1" ] || fail "Hide Suggestion recorded no dismissal"
await_row ! "harbour-copy" || fail "Hide Suggestion left the result listed"
shot 09-hidden
xdotool key Escape
quit_app

# After a restart the same related search still leaves it out.
start_app
board="$(await_window '^Harbour')" || board="$(await_window 'Quorvel$')" || fail "no window after the restart"
open_panel
type_query "seed"
await_rows 1 || fail "the seed picture was not found after the restart"
first_result_menu 1
await_text $'^(text|entry)\treferenceSearchField\tRelated references\t' || fail "Find Related did not start a related search after the restart"
await_row "harbour-other" || fail "the related search lost its other result after the restart"
grep -qF "harbour-copy" <<<"$(result_rows)" && fail "the hidden suggestion came back after the restart"
shot 10-after-restart
xdotool key Escape

# A colour by its code after the restart: the reopened index made its colour
# boxes again from its file, and finds the picture with the red rectangle.
open_panel
xdotool key ctrl+a BackSpace
await_field "$panel_title" '^(text|entry)$' '^referenceSearchField$' '^$' || fail "the search field was not cleared"
type_query "color:#c62828"
await_named "$panel_title" '^list item$' "harbour-other" 90 || fail "the colour's code did not find the red picture after the restart"
grep -qF "harbour-seed" <<<"$(result_rows)" && fail "the colour's code found the picture without red"
shot 11-colour-after-restart
xdotool key Escape
quit_app
echo "search flow passed"
