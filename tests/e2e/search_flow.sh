#!/usr/bin/env bash
# Finding references in the real executable under a private X server: three
# pictures and a note on a board; Ctrl+F, a word, Filters → Image, the grid
# and the list with their thumbnails and preview; Down, Down, Return reveals
# the third result selected and centred and closes the panel; reopened, the
# panel offers the word among the recent searches; a result's menu starts a
# related search and hides a suggestion, which stays hidden after a restart.
#
#   tests/e2e/search_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, ImageMagick (convert, import), tesseract and sqlite3.
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

source "$(dirname "$0")/e2e_common.sh"

# What the panel says, read off its pixels.
panel_text() {
  import -window "$1" "$scratch/panel.png"
  convert "$scratch/panel.png" -resize 200% "$scratch/panel-large.png"
  tesseract "$scratch/panel-large.png" - 2>/dev/null
}
# Waits until the panel shows `text`.
await_text() {
  local window="$1" text="$2"
  for _ in $(seq 1 12); do
    panel_text "$window" | grep -q -- "$text" && return 0
    sleep 0.3
  done
  return 1
}
# The bounding box (x y w h, screen) of the canvas's selection outline.
selection_box() {
  import -window root "$scratch/probe.png"
  convert "$scratch/probe.png" -fuzz 6% -fill black +opaque "rgb(10,132,255)" -trim -format "%X %Y %w %h" info: \
    | tr -d '+'
  echo
}
click_at() { xdotool mousemove --window "$1" "$2" "$3"; sleep 0.1; xdotool click "${4:-1}"; sleep 0.4; }
open_panel() {
  focus "$board"
  xdotool key ctrl+f
  panel="$(await_window '^Find References$')" || fail "no search panel"
  focus "$panel"
}
# Right-clicks the first result and chooses the menu's entry number `$1`.
first_result_menu() {
  click_at "$panel" 300 175 3
  for _ in $(seq 1 "$1"); do xdotool key Down; done
  xdotool key Return
  sleep 1.5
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
sleep 0.5
board="$(new_project_and_board Studio Harbour)"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$board")"
offset=0
for name in harbour-seed harbour-copy harbour-other; do
  click_at "$board" $((WIDTH / 2 - 300 + offset)) $((HEIGHT / 2 + 200))
  xdotool key i
  dialog="$(await_window '^Add Images$')" || fail "no file dialog"
  focus "$dialog"; xdotool type --delay 10 "$scratch/$name.png"; xdotool key Return
  sleep 2
  offset=$((offset + 250))
done
click_at "$board" $((WIDTH / 2 + 250)) $((HEIGHT / 2 - 250))
xdotool key n; sleep 0.5
xdotool type --delay 30 "harbour notes"
xdotool key Escape; sleep 1
shot 01-board

# A word, then only the pictures.
open_panel
xdotool type --delay 40 "harbour"
await_text "$panel" "4 results" || fail "the word did not find the four references"
shot 02-results
click_at "$panel" 60 89
click_at "$panel" 44 199
xdotool key Escape; sleep 1
focus "$panel"
await_text "$panel" "3 results" || fail "the Image filter did not leave the three pictures"
shot 03-images

# Grid, then list again; both with the pictures and the preview.
click_at "$panel" 948 89; sleep 1
shot 04-grid
click_at "$panel" 948 89; sleep 1
shot 05-list

# Down, Down, Return reveals the third picture and closes the panel.
focus "$panel"
xdotool key Down; sleep 0.2; xdotool key Down; sleep 0.2; xdotool key Return
sleep 1.5
xdotool search --onlyvisible --name '^Find References$' >/dev/null 2>&1 && fail "the panel stayed open after the reveal"
shot 06-revealed
read -r bx by bw bh < <(selection_box) || true
[ -n "${bw:-}" ] || fail "nothing is selected after the reveal"
eval "$(xdotool getwindowgeometry --shell "$board")"
cx=$((bx + bw / 2 - X)); cy=$((by + bh / 2 - Y))
[ "$cx" -gt $((WIDTH / 4)) ] && [ "$cx" -lt $((WIDTH * 3 / 4)) ] && [ "$cy" -gt $((HEIGHT / 4)) ] && [ "$cy" -lt $((HEIGHT * 3 / 4)) ] \
  || fail "the revealed picture is not centred ($cx,$cy in ${WIDTH}x${HEIGHT})"

# Reopened with the field cleared, the word is among the recent searches.
open_panel
xdotool key ctrl+a BackSpace
await_text "$panel" "Recent: harbour" || fail "the word is not among the recent searches"
shot 07-recent

# A related search from the result's menu, then one suggestion hidden.
xdotool type --delay 40 "seed"
await_text "$panel" "1 results" || fail "the seed picture was not found alone"
first_result_menu 1
await_text "$panel" "Related references" || fail "Find Related did not start a related search"
seen="$(panel_text "$panel")"
grep -q "harbour-copy" <<<"$seen" || fail "the rescaled copy is not among the related references"
shot 08-related
# The first related result is the rescaled copy; its menu's third entry
# hides it for this seed, in the index's own file.
first_result_menu 3
index_db="$(find "$QUORVEL_DATA_HOME" -name '*.sqlite' -path '*Search*' | head -1)"
[ "$(sqlite3 "$index_db" "SELECT count(*) FROM dismissed")" = "1" ] || fail "Hide Suggestion recorded no dismissal"
panel_text "$panel" | grep -q "harbour-copy" && fail "Hide Suggestion left the result listed"
shot 09-hidden
xdotool key Escape; sleep 0.5
quit_app

# After a restart the same related search still leaves it out.
start_app
board="$(await_window '^Harbour')" || board="$(await_window 'Quorvel$')" || fail "no window after the restart"
sleep 1
open_panel
xdotool type --delay 40 "seed"
await_text "$panel" "1 results" || fail "the seed picture was not found after the restart"
first_result_menu 1
await_text "$panel" "Related references" || fail "Find Related did not start a related search after the restart"
seen="$(panel_text "$panel")"
grep -q "harbour-other" <<<"$seen" || fail "the related search lost its other result after the restart"
grep -q "harbour-copy" <<<"$seen" && fail "the hidden suggestion came back after the restart"
shot 10-after-restart
xdotool key Escape; sleep 0.5
quit_app
echo "search flow passed"
