#!/usr/bin/env bash
# Annotating an image in the real executable under a private X server: A
# starts placing, Return places on the selected image's centre, the note is
# typed and saved with Ctrl+Return; the board database then holds the
# annotation and its full-text row. Clicking the pin opens the note, Delete
# removes it, Ctrl+Z brings back the same annotation.
#
#   tests/e2e/annotation_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, sqlite3 and ImageMagick (convert, import).
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

# The bounding box (x y w h, screen) of the canvas's selection outline.
selection_box() {
  import -window root "$scratch/probe.png"
  convert "$scratch/probe.png" -fuzz 6% -fill black +opaque "rgb(10,132,255)" -trim -format "%X %Y %w %h" info: \
    | tr -d '+'
  echo
}
# The open board's working copy, which every commit reaches at once.
query() { sqlite3 "$(board_db)" "$1"; }

image="$scratch/light.png"
convert -size 400x300 gradient:'#f6d28b'-'#c0703a' "$image"

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio Light)"

# An image through the tool's file dialog; it lands selected in the middle.
eval "$(xdotool getwindowgeometry --shell "$board")"
xdotool mousemove --window "$board" $((WIDTH / 2 + 100)) $((HEIGHT / 2 + 80)); xdotool click 1
xdotool key i
dialog="$(await_window '^Add Images$')" || fail "no file dialog"
focus "$dialog"; xdotool type --delay 10 "$image"; xdotool key Return
await_true '[ -n "$(board_db)" ]' || fail "the image was not added"
await_no_window '^Add Images$' || fail "the file dialog did not close"
await_true '[ -n "$(selection_box | cut -d" " -f3)" ]' || true
shot 01-image

# A places, Return lands on the selected image's centre, the body is typed.
focus "$board"
xdotool key a
shot 02-placing
xdotool key Return
await_focused '^Light' 'text|entry|paragraph' '^Annotation text$' || fail "the annotation's editor does not take the keyboard"
xdotool type --delay 30 "Warm light"
shot 03-editing
xdotool key ctrl+Return
await_db "$(board_db)" "SELECT count(*) FROM annotation_search" 1 || true
shot 04-saved

rows="$(query "SELECT count(*) FROM annotation_search")"
[ "$rows" = "1" ] || fail "annotation_search holds $rows rows"
ids="$(query "SELECT annotation_id || ' ' || element_id FROM annotation_search")"
[ "$ids" = "${ids^^}" ] || fail "ids are not upper case: $ids"
for word in warm 'wärm'; do
  [ "$(query "SELECT count(*) FROM annotation_fts WHERE annotation_fts MATCH '$word'")" = "1" ] || fail "no match for $word"
done
region="$(query "SELECT json_extract(CAST(payload AS TEXT),'\$.annotations[0].anchor.region') FROM elements WHERE CAST(payload AS TEXT) LIKE '%annotations%'")"
[ "$region" = '{"height":0,"width":0,"x":0.5,"y":0.5}' ] || fail "region is $region"
saved_id="$(query "SELECT annotation_id FROM annotation_search")"

# The pin sits at the middle of the selected image: open it, Delete, Ctrl+Z.
read -r bx by bw bh < <(selection_box)
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)); xdotool click 1
await_element '^Light' 'push button' '^Close annotation$' || fail "the pin did not open its annotation"
shot 05-opened
xdotool key Delete
await_db "$(board_db)" "SELECT count(*) FROM annotation_search" 0 || true
[ "$(query "SELECT count(*) FROM annotation_search")" = "0" ] || fail "Delete left the annotation"
xdotool key ctrl+z
await_db "$(board_db)" "SELECT annotation_id FROM annotation_search" "$saved_id" || true
[ "$(query "SELECT annotation_id FROM annotation_search")" = "$saved_id" ] || fail "undo did not restore $saved_id"
shot 06-restored

focus "$board"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"
echo "annotation flow passed"
