#!/usr/bin/env bash
# An AI application tidies a board and a person approves a deletion, as they
# would meet it: in a network namespace with a TLS site on a public-looking
# address (see ai_collect_flow.sh), under a private X server with the
# application's accessibility interface on. The user adds an image to their
# own board through the window; one session of the official MCP SDK client
# adds three images from the site to a draft board, arranges them into one
# "justified" section and annotates a point on one of them (screenshots
# before and after, the AI badge read through accessibility). Then it asks
# to remove the user's image: the call answers APPROVAL_REQUIRED, the person
# presses Approve on the board's banner, the image goes, and the removal is
# undone through the tool: the same id, geometry and stacking, with its
# picture hash-checked in the package.
#
#   tests/e2e/ai_edit_flow.sh <quorvel executable> [screenshot folder]
#
# Needs unshare, Xvfb, xdotool, openssl, node with tests/mcp/node_modules,
# sqlite3, python3 with AT-SPI (tests/e2e/accessible.py) and ImageMagick.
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

# The geometry, stacking and picture hashes of one element row, as JSON.
element_state() {
  sqlite3 "$1" "SELECT CAST(payload AS TEXT) FROM elements WHERE id = '$2' AND deleted_at IS NULL" | python3 -c "
import json, re, sys
text = sys.stdin.read()
if not text.strip():
    sys.exit(1)
e = json.loads(text)
keep = {k: v for k, v in e.items() if k in ('id', 'x', 'y', 'width', 'height', 'rotation') or k.lower().startswith('z')}
keep['hashes'] = sorted(set(re.findall(r'[0-9a-f]{64}', text)))
print(json.dumps(keep, sort_keys=True))"
}

start_app_with_edit_access Studio Mine
mine_id="$(python3 -c "import json; print(json.load(open('$workspace/Studio/Mine.quorvel/manifest.json'))['boardID'])")"
mine_db() { find "$QUORVEL_DATA_HOME" -path "*Working*$mine_id*" -name canvas.sqlite | head -1; }

# ---- The user's own image, added through the window ----
focus "$board_window"
eval "$(xdotool getwindowgeometry --shell "$board_window")"
xdotool mousemove --window "$board_window" $((WIDTH / 2)) $((HEIGHT / 2)); xdotool click 1
xdotool key i
dialog="$(await_window '^Add Images$')" || fail "no file dialog"
focus "$dialog"; xdotool type --delay 10 "$scratch/site/files/photo.png"; xdotool key Return
for _ in $(seq 1 200); do
  user_image="$(sqlite3 "$(mine_db)" "SELECT id FROM elements WHERE deleted_at IS NULL AND CAST(payload AS TEXT) LIKE '%image%'" 2>/dev/null | head -1 || true)"
  [ -n "$user_image" ] && break
  sleep 0.1
done
[ -n "$user_image" ] || fail "the user's image was not committed"
db="$(mine_db)"
for _ in $(seq 1 100); do before="$(element_state "$db" "$user_image" || true)"; [ -n "$before" ] && break; sleep 0.1; done
[ "$(echo "$before" | python3 -c "import json,sys; print(len(json.load(sys.stdin)['hashes']))")" -ge 1 ] || fail "the user's image names no picture: $before"
photo_hash="$(sha256sum "$scratch/site/files/photo.png" | cut -d' ' -f1)"
echo "$before" | grep -q "$photo_hash" || fail "the user's image is not the photo: $before"

# ---- Three AI images arranged into one justified section ----
session_start
created="$(session_call quorvel_create_board '{"title":"Poster layout","project_name":"Studio","request_key":"c1"}')"
[ "$(reply "$created" "['status']")" = ok ] || fail "create_board: $created"
layout_id="$(reply "$created" "['board_id']")"
added="$(session_call quorvel_add_references '{"board_id":"'"$layout_id"'","request_key":"a1","show_in_app":true,"items":[
  {"image_url":"'"$site"'/a.png","section":"Loose","size":"medium"},
  {"image_url":"'"$site"'/b.png","section":"Loose","size":"medium"},
  {"image_url":"'"$site"'/c.png","section":"Loose","size":"medium"}]}')"
[ "$(reply "$added" "['status']")" = ok ] || fail "add_references: $added"
[ "$(reply "$added" "['created_count']")" = 3 ] || fail "not three images: $added"
# (A pipeline's parts run in subshells, which do not hold the session's pipes.)
read_back="$(session_call quorvel_get_board '{"board_id":"'"$layout_id"'"}')"
ids="$(echo "$read_back" | python3 -c "
import json, sys
r = json.load(sys.stdin)['result']
print(' '.join(e['reference_id'] for e in r['elements'] if e['kind'] == 'image'))")"
read -r r1 r2 r3 <<<"$ids"
[ -n "$r3" ] || fail "the board does not list three images: $ids"
focus "$main"
await_element 'Quorvel' '.*' '^Poster layout$' || fail "the sidebar does not list the new board"
xdotool mousemove --window "$main" 107 243 click 1
await_window '^Poster layout' >/dev/null || fail "the new board did not open"
# The canvas fits its content at once (no animation): the zoom leaves 100%.
xdotool key Escape ctrl+shift+1
await_true "! holds_element '^Poster layout' 'push button' '^100%\$'" 5 || true
shot 01-before-arrange

arranged="$(session_call quorvel_arrange_board '{"board_id":"'"$layout_id"'","request_key":"r1","sections":[
  {"title":"Moodboard","layout":"justified","reference_ids":["'"$r1"'","'"$r2"'","'"$r3"'"]}]}')"
[ "$(reply "$arranged" "['status']")" = ok ] || fail "arrange_board: $arranged"
[ "$(reply "$arranged" "['summary']")" = "Arranged 3 references on “Poster layout”" ] || fail "arrange summary: $arranged"
read_back="$(session_call quorvel_get_board '{"board_id":"'"$layout_id"'"}')"
echo "$read_back" | python3 -c "
import json, sys
r = json.load(sys.stdin)['result']
by_id = {e['reference_id']: e['bounds'] for e in r['elements']}
a, b, c = (by_id[i] for i in sys.argv[1:4])
sizes = [(round(e['width']), round(e['height'])) for e in (a, b, c)]
assert sizes == [(283, 212), (283, 212), (320, 240)], sizes
assert round(b['x'] - a['x']) == 307 and round(c['y'] - a['y']) == 236, (a, b, c)
heads = [e for e in r['elements'] if e.get('is_heading') and e.get('title') == 'Moodboard']
assert len(heads) == 1, r['elements']
h = heads[0]['bounds']
assert h['y'] + h['height'] <= a['y'], (h, a)
print('arranged', sizes)
" "$r1" "$r2" "$r3" || fail "the arrangement read back"

# ---- A point annotated on an image ----
annotated="$(session_call quorvel_annotate_references '{"request_key":"n1","annotations":[
  {"reference_id":"'"$r1"'","body":"Warm light falls here","point_x":0.25,"point_y":0.5}]}')"
[ "$(reply "$annotated" "['status']")" = ok ] || fail "annotate_references: $annotated"
read_back="$(session_call quorvel_get_board '{"board_id":"'"$layout_id"'"}')"
echo "$read_back" | python3 -c "
import json, sys
r = json.load(sys.stdin)['result']
notes = [a for e in r['elements'] if e['reference_id'] == sys.argv[1] for a in e.get('annotations', [])]
assert [(a['body'], a['author']) for a in notes] == [('Warm light falls here', 'ai')], notes
" "$r1" || fail "get_board does not show the AI note: $read_back"
layout_db="$(find "$QUORVEL_DATA_HOME" -path "*Working*$layout_id*" -name canvas.sqlite | head -1)"
sqlite3 "$layout_db" "SELECT CAST(payload AS TEXT) FROM elements WHERE id = '${r1#*:}'" | python3 -c "
import json, sys
e = json.loads(sys.stdin.read())
notes = [a for a in e.get('annotations', []) if a.get('body') == 'Warm light falls here']
assert len(notes) == 1, e.get('annotations')
anchor = json.dumps(notes[0].get('anchor'))
assert 'image' in anchor and '0.25' in anchor and '0.5' in anchor, notes[0]
print('anchor', anchor)
" || fail "the note is not anchored on the image at (0.25, 0.5)"
focus "$main"
# The keys and the click reach the canvas in turn: the click lands on the
# fitted board.
xdotool key Escape ctrl+shift+1
shot 02-arranged-and-annotated
# The inspector of the annotated image lists the note with its AI mark.
xdotool mousemove 640 400 click 1
xdotool key ctrl+i
await_holds 'Quorvel' 'Written by e2e-session' || { shot 02b-no-badge; fail "the inspector shows no AI mark on the note"; }
shot 02b-inspector-ai-badge
xdotool key ctrl+i
await_gone 'Quorvel' 'Written by e2e-session' || fail "Ctrl+I did not hide the inspector"

# ---- Removing the user's image needs the person's approval ----
focus "$main"
xdotool mousemove --window "$main" 107 210 click 1
await_window '^Mine' >/dev/null || fail "the user's board did not open again"
asked="$(session_call quorvel_remove_references '{"reference_ids":["'"$mine_id:$user_image"'"],"request_key":"d1"}')"
echo "$asked" | python3 -c "
import json, sys
r = json.load(sys.stdin)['result']
assert r['status'] == 'APPROVAL_REQUIRED', r
assert r['approval'] == 'in_app' and r['destructive'] is True, r
assert r['summary'].endswith('wants to delete 1 item of yours.'), r
assert r['message'] == 'Nothing was changed yet. The user must approve this in Quorvel.', r
" || fail "the removal was not held for approval: $asked"
proposal="$(reply "$asked" "['proposal_id']")"
[ "$(element_state "$db" "$user_image")" = "$before" ] || fail "the image changed before the approval"
await_holds 'Quorvel' $'push button\tApprove' || { shot 03-no-banner; fail "no Approve button on the banner"; }
shot 03-approval-banner
click_element 'Quorvel' 'push button' '^Approve$' || fail "could not press Approve"
for _ in $(seq 1 200); do element_state "$db" "$user_image" >/dev/null || break; sleep 0.1; done
element_state "$db" "$user_image" >/dev/null && fail "the approved removal left the image"
shot 04-after-approval
state="$(session_call quorvel_get_changes '{"proposal_id":"'"$proposal"'"}')"
[ "$(reply "$state" "['state']")" = executed ] && [ "$(reply "$state" "['result']['removed_count']")" = 1 ] \
  || fail "the proposal was not carried out: $state"
changeset="$(reply "$state" "['result']['changeset_id']")"
# Only the removal: the same change set may hold the draft board's work.
detail="$(session_call quorvel_get_changes '{"changeset_id":"'"$changeset"'"}')"
undo_args="$(echo "$detail" | python3 -c "
import json, sys
ops = [o['op_id'] for o in json.load(sys.stdin)['result']['changeset']['ops'] if o['board_id'] == '$mine_id']
assert ops
print(json.dumps({'changeset_id': '$changeset', 'op_ids': ops, 'request_key': 'u1'}))")" || fail "no removal op: $detail"
undone="$(session_call quorvel_undo_changes "$undo_args")"
[ "$(reply "$undone" "['status']")" = ok ] || fail "undo_changes: $undone"
for _ in $(seq 1 100); do after="$(element_state "$db" "$user_image" || true)"; [ -n "$after" ] && break; sleep 0.1; done
[ "$after" = "$before" ] || fail "the image came back changed: $before -> $after"
python3 - "$photo_hash" "$workspace/Studio/Mine.quorvel" "$QUORVEL_DATA_HOME" <<'PY' || fail "the picture on disk"
import hashlib, os, sys
expected = sys.argv[1]
found = [os.path.join(d, n) for root in sys.argv[2:] for d, _, names in os.walk(root) for n in names if n.startswith(expected)]
assert found, "no file named by the picture's hash"
for path in found:
    assert hashlib.sha256(open(path, "rb").read()).hexdigest() == expected, path
print("picture", len(found), "copies hash-checked")
PY
shot 05-after-undo
session_end

quit_app
echo "PASS ai_edit_flow"
