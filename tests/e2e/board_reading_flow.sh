#!/usr/bin/env bash
# The board-reading tools as an AI application meets them: under a private X
# server, with a throw-away data folder and workspace, palettes and a link
# are pasted onto a new board and a note into the Waiting Room, then the official
# MCP SDK client connects `quorvel --mcp` to the running application and
# reads the board, renders it (the JPEG is decoded and its size checked),
# lists the Waiting Room and reads the change history.
#
#   tests/e2e/board_reading_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, xclip, sqlite3, node with tests/mcp/node_modules and
# ImageMagick's identify.
set -euo pipefail

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

client="$(cd "$(dirname "$0")/../mcp" && pwd)/ai_access_client.mjs"
export QUORVEL_BIN="$exe"
socket="$QUORVEL_DATA_HOME/MCP/bridge.sock"

live_count() { sqlite3 "$1" "SELECT count(*) FROM elements WHERE deleted_at IS NULL" 2>/dev/null || echo 0; }
working_db() {
  local db
  for db in $(find "$QUORVEL_DATA_HOME" -path '*Working*' -name canvas.sqlite); do
    [ "$(sqlite3 "$db" "SELECT count(*) FROM elements WHERE deleted_at IS NULL AND CAST(payload AS TEXT) LIKE '%$1%'" 2>/dev/null || echo 0)" != 0 ] \
      && { echo "$db"; return; }
  done
}
await_text() {
  for _ in $(seq 1 240); do [ -n "$(working_db "$1")" ] && return 0; sleep 0.25; done
  return 1
}
# Pastes the text with a click at x y in the window first; `$5` and `$6`
# are the role and name of the element that the click gives the keys to
# (the canvas, the Waiting Room's grid), `$7` the window's title.
paste_into() {
  local window="$1" text="$2" x="$3" y="$4"
  printf '%s' "$text" | xclip -selection clipboard
  await_clipboard "$text" || fail "the clipboard does not hold the text to paste"
  await_focus "$window" || fail "the window did not take the focus"
  xdotool mousemove --window "$window" "$x" "$y"; xdotool click 1
  await_focused "$7" "$5" "$6" || fail "the click did not give the keys to the $6"
  xdotool key ctrl+v
}
on_canvas() { paste_into "$@" '^canvas$' '^Canvas$' '^Moodboard — Quorvel$'; }
call() { node "$client" call "$socket" "$1" "${2:-{\}}"; }
field() { python3 -c "import json,sys; d=json.load(sys.stdin); print(eval('d' + sys.argv[1]))" "$1"; }

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio Moodboard)"
eval "$(xdotool getwindowgeometry --shell "$board")"
# Plain words make nothing on a board; colours make a palette and an
# address a link.
on_canvas "$board" "#e76f51, #2a9d8f, #264653" $((WIDTH / 2)) $((HEIGHT / 2))
for _ in $(seq 1 240); do [ -n "$(board_db)" ] && break; sleep 0.25; done
db="$(board_db)"
[ -n "$db" ] || fail "the palette was not committed"
on_canvas "$board" "#111111, #eeeeee" $((WIDTH / 2 + 250)) $((HEIGHT / 2 + 150))
for _ in $(seq 1 240); do [ "$(live_count "$db")" -ge 2 ] && break; sleep 0.25; done
on_canvas "$board" "https://example.com/warm-posters" $((WIDTH / 2 - 250)) $((HEIGHT / 2 + 200))
for _ in $(seq 1 240); do [ "$(live_count "$db")" -ge 3 ] && break; sleep 0.25; done
[ "$(live_count "$db")" -ge 3 ] || fail "the board holds $(live_count "$db") elements"
shot 01-board

await_focus "$board" || fail "the board window did not take the focus"
xdotool key ctrl+shift+i
room="$(await_window '^Waiting Room')" || fail "the Waiting Room did not open"
await_named '^Waiting Room' '^list$' '^Waiting Room$' || fail "the Waiting Room shows no grid"
eval "$(xdotool getwindowgeometry --shell "$room")"
paste_into "$room" "warm poster type" $((WIDTH - 80)) $((HEIGHT - 120)) '^list$' '^Waiting Room$' '^Waiting Room'
await_text "warm poster type\"" || await_text "warm poster type" || fail "the Waiting Room note was not committed"
for _ in $(seq 1 300); do [ -S "$socket" ] && break; sleep 0.1; done

answer="$(call quorvel_get_board '{"board_id":"Moodboard"}')"
[ "$(echo "$answer" | field "['result']['status']")" = ok ] || fail "get_board: $answer"
[ "$(echo "$answer" | field "['result']['element_count']")" = 3 ] || fail "get_board counted: $answer"
echo "$answer" | grep -q '"kind":"palette"' || fail "get_board has no palette: $answer"

jpeg="$scratch/render.jpg"
answer="$(node "$client" image "$socket" quorvel_render_board '{"board_id":"Moodboard","mark_ids":true}' "$jpeg")"
[ "$(echo "$answer" | field "['result']['status']")" = ok ] || fail "render_board: $answer"
[ "$(echo "$answer" | field "['images']")" = 1 ] || fail "render_board carried no image: $answer"
width="$(echo "$answer" | field "['result']['width']")"
height="$(echo "$answer" | field "['result']['height']")"
[ "$(identify -format '%m %w %h' "$jpeg")" = "JPEG $width $height" ] || fail "the JPEG is not $width x $height: $(identify "$jpeg")"
[ "$(echo "$answer" | field "['result']['marks'][2]['mark']")" = 3 ] || fail "render_board marks: $answer"
[ -n "$shots" ] && { mkdir -p "$shots"; cp "$jpeg" "$shots/02-render.jpg"; }

answer="$(node "$client" image "$socket" quorvel_list_waiting_room '{}' "$scratch/thumb.jpg")"
[ "$(echo "$answer" | field "['result']['status']")" = ok ] || fail "list_waiting_room: $answer"
[ "$(echo "$answer" | field "['result']['total_count']")" = 1 ] || fail "list_waiting_room counted: $answer"
[ "$(echo "$answer" | field "['images']")" = 1 ] || fail "list_waiting_room carried no thumbnail: $answer"
identify "$scratch/thumb.jpg" >/dev/null || fail "the thumbnail does not decode"

answer="$(call quorvel_get_changes '{}')"
[ "$(echo "$answer" | field "['result']['status']")" = ok ] || fail "get_changes: $answer"
[ "$(echo "$answer" | field "['result']['changesets']")" = "[]" ] || fail "get_changes: $answer"
answer="$(call quorvel_get_changes '{"proposal_id":"prp_00000000000000000000"}')"
[ "$(echo "$answer" | field "['result']['status']")" = PROPOSAL_NOT_FOUND ] || fail "get_changes of an unknown proposal: $answer"

await_focus "$main" || fail "the main window did not take the focus"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
echo "PASS"
