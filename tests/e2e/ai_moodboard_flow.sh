#!/usr/bin/env bash
# An AI application builds a moodboard the way the build_moodboard prompt
# writes it, with the short notes that prompt suggests: in a network
# namespace with a TLS site on a public-looking address (see
# ai_collect_flow.sh), under a private X server, one session of the official
# MCP SDK client collects the site's page, creates a draft board, adds 30
# references in three sections ("Imagery": ten pictures, "Words": ten notes
# of a few words, "Colour": ten palettes), renders the board, arranges the
# three sections, and checks that every named reference is still on the
# board and that each section's members read back together under their
# heading. Then it undoes the whole change set: every other board's rows are
# as they were and the draft board is in the Trash. The app time of the road
# (the tool calls, as the client waits for them) is printed.
#
#   tests/e2e/ai_moodboard_flow.sh <quorvel executable> [screenshot folder]
#
# Needs unshare, Xvfb, xdotool, openssl, node with tests/mcp/node_modules,
# sqlite3, python3 and ImageMagick's identify.
set -euo pipefail

site_address=203.0.113.10
if [ -z "${QUORVEL_E2E_NETNS:-}" ]; then
  export QUORVEL_E2E_NETNS=1
  exec unshare -r -n -m -- bash -c "ip link set lo up && ip addr add $site_address/32 dev lo && exec \"\$0\" \"\$@\"" "$0" "$@"
fi

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"
source "$(dirname "$0")/ai_session.sh"

start_test_site

start_app_with_edit_access Studio Mine

# Every live and deleted row of every board's working copy but the one
# named, one line per row.
rows_except() {
  local db
  find "$QUORVEL_DATA_HOME" -path '*Working*' -name canvas.sqlite | sort | while read -r db; do
    case "$db" in *"$1"*) continue ;; esac
    echo "== ${db#"$QUORVEL_DATA_HOME"}"
    sqlite3 "$db" "SELECT hex(id), deleted_at, CAST(payload AS TEXT) FROM elements ORDER BY 1"
  done
}
app_ms=0
# session_call, timed: the client's wait for each call is the app's time.
road_call() {
  local start end
  start=$(date +%s%N)
  answer="$(session_call "$@")"
  end=$(date +%s%N)
  app_ms=$((app_ms + (end - start) / 1000000))
}

session_start

# ---- Collect ----
road_call quorvel_collect_from_url '{"urls":["'"$site"'/moodboard.html"]}'
collected="$answer"
[ "$(reply "$collected" "['status']")" = ok ] || fail "collect: $collected"

# ---- A draft board ----
road_call quorvel_create_board '{"title":"Warm paper moodboard","project_name":"Studio","request_key":"c1"}'
created="$answer"
[ "$(reply "$created" "['status']")" = ok ] || fail "create_board: $created"
board_id="$(reply "$created" "['board_id']")"
before="$(rows_except "$board_id")"
[ -n "$before" ] || fail "no other board's working copy to compare"

# ---- Thirty references in three sections, as the prompt suggests them ----
items="$(echo "$collected" | python3 -c "
import json, sys
candidates = json.load(sys.stdin)['result']['candidates']
items = [{'candidate_id': c['candidate_id'], 'section': 'Imagery'} for c in candidates if c['kind'] == 'image']
for name in ['photo', 'p1', 'p2', 'p3', 'p4', 'p5']:
    items.append({'image_url': '$site/%s.png' % name, 'page_url': '$site/moodboard.html', 'section': 'Imagery'})
words = ['quiet warm paper', 'soft morning light', 'linen and clay', 'faded summer print', 'slow hand lettering',
         'sun on plaster', 'muted terracotta tones', 'grainy film warmth', 'open airy margins', 'honest rough edges']
items += [{'note_text': 'Word %d: %s' % (i + 1, w), 'section': 'Words'} for i, w in enumerate(words)]
palettes = [['#F5EFE6', '#E0C9A6', '#3B3A36'], ['#F2E3D5', '#D9A47E', '#5A3E2B'], ['#EFE8DC', '#C9B79C', '#6B5B4B'],
            ['#FAF3E0', '#E8C07D', '#8C5A3C'], ['#F4ECE1', '#D7B98E', '#4E4238'], ['#F7EBDD', '#CFA37A', '#704B34'],
            ['#F1E9DA', '#BFA58A', '#3E3A34'], ['#FBF5EA', '#E3CBA8', '#7A6650'], ['#EEE4D3', '#C8A27C', '#52402F'],
            ['#F6EFE3', '#DDBB94', '#62503D']]
items += [{'palette_colors': p, 'section': 'Colour'} for p in palettes]
assert len(items) == 30, len(items)
print(json.dumps(items))")" || fail "the road's items: $collected"
road_call quorvel_add_references '{"board_id":"'"$board_id"'","request_key":"a1","items":'"$items"'}'
added="$answer"
[ "$(reply "$added" "['status']")" = ok ] || fail "add_references: $added"
[ "$(reply "$added" "['created_count']")" = 30 ] || fail "not thirty references: $added"
changeset="$(reply "$added" "['changeset_id']")"
[ "$(reply "$created" "['changeset_id']")" = "$changeset" ] || fail "the board and the addition are in different change sets: $created"

# ---- Rendered ----
road_call quorvel_render_board '{"board_id":"'"$board_id"'","mark_ids":true}' "$scratch/render.jpg"
rendered="$answer"
[ "$(reply "$rendered" "['status']")" = ok ] || fail "render_board: $rendered"
identify "$scratch/render.jpg" >/dev/null || fail "the render does not decode"
[ -n "$shots" ] && { mkdir -p "$shots"; cp "$scratch/render.jpg" "$shots/01-added.jpg"; }

# ---- Arranged into the three sections ----
sections="$(echo "$added" | python3 -c "
import json, sys
created = json.load(sys.stdin)['result']['created']
layouts = {'Imagery': 'grid', 'Words': 'auto', 'Colour': 'row'}
print(json.dumps([{'title': t, 'layout': layouts[t], 'reference_ids': [c['reference_id'] for c in created if c['section'] == t]}
                  for t in ['Imagery', 'Words', 'Colour']]))")"
road_call quorvel_arrange_board '{"board_id":"'"$board_id"'","request_key":"r1","sections":'"$sections"'}'
arranged="$answer"
[ "$(reply "$arranged" "['status']")" = ok ] || fail "arrange_board: $arranged"
[ "$(reply "$arranged" "['updated'].__len__()")" = 30 ] || fail "arrange did not place the 30 references: $arranged"
# Only the three headings the addition wrote are replaced, and told.
[ "$(reply "$arranged" "['removed_headings']" | python3 -c "import ast,sys; print(' '.join(sorted(h['text'] for h in ast.literal_eval(sys.stdin.read()))))")" \
  = "Colour Imagery Words" ] || fail "arrange removed other notes than the old headings: $arranged"
road_call quorvel_render_board '{"board_id":"'"$board_id"'","mark_ids":true}' "$scratch/arranged.jpg"
[ "$(reply "$answer" "['status']")" = ok ] || fail "render_board after arranging: $answer"
[ -n "$shots" ] && cp "$scratch/arranged.jpg" "$shots/02-arranged.jpg"

# Every named reference is on the board, and each section reads back as one
# group under its heading, apart from the other sections.
check_sections() {
  local board
  board="$(session_call quorvel_get_board '{"board_id":"'"$board_id"'"}')"
  python3 - "$board" "$sections" <<'PY'
import json, sys
board = json.loads(sys.argv[1])['result']
wanted = json.loads(sys.argv[2])
live = {e['reference_id'].upper() for e in board['elements']}
boxes = {}
for section in wanted:
    ids = {i.upper() for i in section['reference_ids']}
    missing = ids - live
    if missing:
        sys.exit('%s: %d named references are gone' % (section['title'], len(missing)))
    read = [s for s in board['sections'] if s.get('heading') == section['title']]
    if len(read) != 1 or not ids <= {m.upper() for m in read[0]['member_ids']}:
        sys.exit('%s does not read back as one group: %s' % (section['title'], json.dumps(read)))
    b = read[0]['bounds']
    boxes[section['title']] = (b['x'], b['y'], b['x'] + b['width'], b['y'] + b['height'])
titles = list(boxes)
for i, a in enumerate(titles):
    for b in titles[i + 1:]:
        p, q = boxes[a], boxes[b]
        if p[0] < q[2] and q[0] < p[2] and p[1] < q[3] and q[1] < p[3]:
            sys.exit('%s and %s overlap' % (a, b))
print('ok')
PY
}
await_true "check_sections >/dev/null 2>&1" 20 || fail "the sections after arranging: $(check_sections 2>&1 || true)"

# ---- The whole change set undone ----
road_call quorvel_undo_changes '{"changeset_id":"'"$changeset"'","request_key":"u1"}'
undone="$answer"
[ "$(reply "$undone" "['status']")" = ok ] || fail "undo_changes: $undone"
session_end

[ "$(rows_except "$board_id")" = "$before" ] || fail "another board's rows changed: $(diff <(echo "$before") <(rows_except "$board_id") | head -20)"
[ ! -e "$workspace/Studio/Warm paper moodboard.quorvel" ] || fail "the draft board is still in the project"
ls "$HOME/.local/share/Trash/files" | grep -q '^Warm paper moodboard' || fail "the draft board is not in the Trash"

echo "road app time: $app_ms ms (collect, create, add 30, render, arrange, render, undo)"
quit_app
echo "PASS ai_moodboard_flow"
