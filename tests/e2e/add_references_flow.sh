#!/usr/bin/env bash
# An AI application builds a board as it would for a user: under a private X
# server, with a throw-away data folder and workspace, the user makes a
# project, a board and a note in it through the window and allows AI edits
# from the AI menu; then the official MCP SDK client, through `quorvel
# --mcp`, creates a draft board with a description, adds a brief's worth of
# notes and palettes and a copy of the user's note in three sections, and
# adds a section to the user's own board. The boards' working copies are
# checked on disk: the sections land as groups under their headings, and no
# added element covers the user's note.
#
#   tests/e2e/add_references_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, node with tests/mcp/node_modules, sqlite3, python3
# and (for screenshots) ImageMagick's import.
set -euo pipefail

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

client="$(cd "$(dirname "$0")/../mcp" && pwd)/ai_access_client.mjs"
export QUORVEL_BIN="$exe"
socket="$QUORVEL_DATA_HOME/MCP/bridge.sock"

call() { node "$client" call "$socket" "$1" "$2"; }
field() { python3 -c "import json,sys; print(json.load(sys.stdin)['result']$1)"; }
# The working copy of the board with this id.
board_db() { find "$QUORVEL_DATA_HOME" -path "*Working*$1*" -name canvas.sqlite | head -1; }
live_elements() {
  sqlite3 -json "$(board_db "$1")" "SELECT CAST(payload AS TEXT) AS p FROM elements WHERE deleted_at IS NULL" 2>/dev/null || echo "[]"
}

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio Mine)"
eval "$(xdotool getwindowgeometry --shell "$board")"
xdotool mousemove --window "$board" $((WIDTH / 2)) $((HEIGHT / 2)); xdotool click 1
xdotool key n
await_focused '^Mine' 'text|entry|paragraph' '^Note text$' || fail "the new note does not take the keyboard"
xdotool type --delay 20 "My own note"; xdotool key Escape

mine_id="$(python3 -c "import json; print(json.load(open('$workspace/Studio/Mine.quorvel/manifest.json'))['boardID'])")"
for _ in $(seq 1 100); do
  note_id="$(sqlite3 "$(board_db "$mine_id")" "SELECT id FROM elements WHERE deleted_at IS NULL" 2>/dev/null | head -1 || true)"
  [ -n "$note_id" ] && break
  sleep 0.1
done
[ -n "$note_id" ] || fail "the user's note was not committed"

# Edit with undo, from the AI menu.
for _ in $(seq 1 100); do [ -S "$socket" ] && break; sleep 0.1; done
focus "$main"
xdotool key alt+a
await_popup || fail "the AI menu did not open"
xdotool key Return
await_popup 1 || fail "the AI Access menu did not open"
xdotool key Down Down Down Return
await_no_popup || fail "the AI menu did not close"

# ---- A draft board from a brief ----
created="$(call quorvel_create_board '{"title":"Summer brief","project_name":"Studio","request_key":"b1",
  "description":"A calm summer reading app: warm paper, soft serif type, long evenings."}')"
[ "$(echo "$created" | field "['status']")" = ok ] || fail "create_board: $created"
brief_id="$(echo "$created" | field "['board_id']")"

items='[
 {"note_text":"Warm paper and ink","section":"Mood"},
 {"note_text":"Long evenings outside","section":"Mood"},
 {"note_text":"Soft shadows, no hard edges","section":"Mood","note_style":"butter"},
 {"palette_colors":["#F5EFE6","#E0C9A6","#3B3A36"],"palette_name":"Paper","section":"Palette"},
 {"palette_colors":["#C8553D","#F28F3B","#FFD5C2","#588B8B"],"palette_name":"Sunset","section":"Palette"},
 {"palette_colors":["#2D3047","#93B7BE"],"palette_name":"Night","section":"Palette"},
 {"existing_reference_id":"'"$mine_id:$note_id"'","section":"From my board","labels":["user pick"]},
 {"note_text":"Keep the reading column narrow","section":"From my board"},
 {"note_text":"Type at 18 points","section":"From my board"}]'
added="$(call quorvel_add_references '{"board_id":"'"$brief_id"'","request_key":"a1","show_in_app":true,"items":'"$items"'}')"
[ "$(echo "$added" | field "['status']")" = ok ] || fail "add_references: $added"
[ "$(echo "$added" | field "['created_count']")" = 9 ] || fail "not nine references: $added"
live_count() { sqlite3 "$(board_db "$1")" "SELECT count(*) FROM elements WHERE deleted_at IS NULL" 2>/dev/null || echo 0; }
await_true '[ "$(live_count "$brief_id")" -ge 9 ]' || fail "the draft board's working copy lacks the references"
# Open the new board from the sidebar and fit its content to the window
# (the zoom leaves 100%).
focus "$main"
await_element 'Quorvel' '.*' '^Summer brief$' || fail "the sidebar does not list the draft board"
xdotool mousemove --window "$main" 107 243 click 1
await_window '^Summer brief' >/dev/null || fail "the draft board did not open"
xdotool key Escape ctrl+shift+1
await_true "! holds_element '^Summer brief' 'push button' '^100%\$'" 5 || true
shot 01-summer-brief

# ---- A section on the user's own board, clear of the user's note ----
more="$(call quorvel_add_references '{"board_id":"Mine","request_key":"a2","show_in_app":true,"items":[
 {"note_text":"An idea beside yours","section":"Ideas"},{"note_text":"And another","section":"Ideas"},
 {"palette_colors":["#112233","#445566","#778899"],"section":"Ideas"}]}')"
[ "$(echo "$more" | field "['status']")" = ok ] || fail "add_references on the user's board: $more"
await_true '[ "$(live_count "$mine_id")" -ge 5 ]' || fail "the user's board's working copy lacks the section"
focus "$main"
xdotool mousemove --window "$main" 107 211 click 1
await_window '^Mine' >/dev/null || fail "the user's board did not open again"
xdotool key Escape ctrl+shift+1
await_true "! holds_element '^Mine' 'push button' '^100%\$'" 5 || true
shot 02-user-board

# On disk: every section's heading sits above its items, and nothing added
# covers anything else on either board.
for id in "$brief_id" "$mine_id"; do
  live_elements "$id" | python3 -c "
import json, sys
rows = [json.loads(r['p']) for r in json.load(sys.stdin)]
def rect(e): return (e['x'], e['y'], e['x'] + e['width'], e['y'] + e['height'])
def meets(a, b): return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]
for i, a in enumerate(rows):
    for b in rows[i + 1:]:
        if meets(rect(a), rect(b)):
            sys.exit('overlap on $id: %s and %s' % (a['id'], b['id']))
sections = {}
for e in rows:
    s = (e.get('provenance') or {}).get('section')
    if s: sections.setdefault(s, []).append(e)
for s, members in sections.items():
    heads = [e for e in members if (e.get('noteStyle') or {}).get('transparentBackground')]
    items = [e for e in members if e not in heads]
    if len(heads) != 1: sys.exit('section %s has %d headings' % (s, len(heads)))
    if heads[0]['y'] + heads[0]['height'] > min(e['y'] for e in items): sys.exit('heading of %s is not above it' % s)
print('ok', len(rows), sorted(sections))
" || fail "the layout on disk"
done
echo "PASS add_references_flow"
