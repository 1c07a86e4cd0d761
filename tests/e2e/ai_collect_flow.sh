#!/usr/bin/env bash
# An AI application gathers references from the web for a user, as it would
# on the real internet: in a network namespace that holds only the loopback
# device, a TLS site on a public documentation address (203.0.113.10) serves
# a page with images; its throw-away certificate authority stands in for the
# system's trusted ones (bound over the trust store inside the namespace, so
# the application runs unchanged). Under a private X server the user makes a
# project and a board and allows AI edits; then one session of the official
# MCP SDK client collects the page, creates a draft board, adds the staged
# images, the page's link card and an image by its address, reads the board
# back, renders it (the JPEG is decoded and looked at), lists the Waiting
# Room and the change history, and undoes the additions through the tool.
#
#   tests/e2e/ai_collect_flow.sh <quorvel executable> [screenshot folder]
#
# Needs unshare, Xvfb, xdotool, openssl, node with tests/mcp/node_modules,
# sqlite3, python3 and ImageMagick's identify (import for screenshots).
set -euo pipefail

site_address=203.0.113.10
if [ -z "${QUORVEL_E2E_NETNS:-}" ]; then
  export QUORVEL_E2E_NETNS=1
  # -r: a user namespace of its own, so no privilege is needed; -m: a mount
  # namespace, so the trust store can be replaced for this run alone.
  exec unshare -r -n -m -- bash -c "ip link set lo up && ip addr add $site_address/32 dev lo && exec \"\$0\" \"\$@\"" "$0" "$@"
fi

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"
source "$(dirname "$0")/ai_session.sh"

# ---- The web site, trusted through the system's trust store ----
start_test_site

start_app_with_edit_access Studio Mine

# ---- Collect ----
session_start
collected="$(session_call quorvel_collect_from_url '{"urls":["'"$site"'/moodboard.html"]}' "$scratch/thumb.jpg")"
[ "$(reply "$collected" "['status']")" = ok ] || fail "collect: $collected"
kinds="$(reply "$collected" "['candidates']" | python3 -c "import ast,sys; print(' '.join(sorted(c['kind'] for c in ast.literal_eval(sys.stdin.read()))))")"
[ "$kinds" = "image image image image link" ] || fail "collect staged $kinds: $collected"
identify "$scratch/thumb.jpg" >/dev/null || fail "the first thumbnail does not decode"
[ -n "$shots" ] && { mkdir -p "$shots"; cp "$scratch/thumb.jpg" "$shots/01-collect-thumbnail.jpg"; }
for name in og a b c; do grep -q "GET /$name.png" "$scratch/site/requests.log" || fail "the site was never asked for $name.png"; done
grep -q "GET /small.png" "$scratch/site/requests.log" && grep -q "GET /logo.png" "$scratch/site/requests.log" && fail "the logo was fetched"

# ---- A draft board filled from the staged candidates ----
created="$(session_call quorvel_create_board '{"title":"Summer posters","project_name":"Studio","request_key":"c1"}')"
[ "$(reply "$created" "['status']")" = ok ] || fail "create_board: $created"
board_id="$(reply "$created" "['board_id']")"
items="$(echo "$collected" | python3 -c "
import json, sys
candidates = json.load(sys.stdin)['result']['candidates']
items = [{'candidate_id': c['candidate_id'], 'section': 'Sources' if c['kind'] == 'link' else 'Posters'} for c in candidates]
items.append({'image_url': '$site/photo.png', 'page_url': '$site/moodboard.html', 'section': 'Posters'})
print(json.dumps(items))")"
added="$(session_call quorvel_add_references '{"board_id":"'"$board_id"'","request_key":"a1","show_in_app":true,"items":'"$items"'}')"
[ "$(reply "$added" "['status']")" = ok ] || fail "add_references: $added"
[ "$(reply "$added" "['created_count']")" = 6 ] || fail "not six references: $added"
changeset="$(reply "$added" "['changeset_id']")"
grep -q "GET /photo.png" "$scratch/site/requests.log" || fail "the image by address was not fetched"

# On disk: five pictures whose package files are the site's bytes, by hash.
db="$(find "$QUORVEL_DATA_HOME" -path "*Working*$board_id*" -name canvas.sqlite | head -1)"
[ -n "$db" ] || fail "no working copy of the new board"
# The pictures sit in the board's working copy until its next save, then
# also in the package: both are looked at.
python3 - "$db" "$scratch/site/files" "$workspace" "$QUORVEL_DATA_HOME" <<'PY' || fail "the pictures on the board"
import hashlib, json, os, sqlite3, sys
db, served = sys.argv[1:3]
rows = [json.loads(r[0]) for r in sqlite3.connect(db).execute("SELECT CAST(payload AS TEXT) FROM elements WHERE deleted_at IS NULL")]
kinds = sorted(next(iter(r["kind"])) if isinstance(r.get("kind"), dict) else str(r.get("kind")) for r in rows)
expected = {hashlib.sha256(open(os.path.join(served, n), "rb").read()).hexdigest() for n in ("og.png", "a.png", "b.png", "c.png", "photo.png")}
text = json.dumps(rows)
missing = [h for h in expected if h not in text]
if missing:
    sys.exit("no element names the assets %s: %s" % (missing, kinds))
stored = set()
for folder, _, names in (entry for root in sys.argv[3:] for entry in os.walk(root)):
    for name in names:
        if os.path.splitext(name)[0] in expected:
            stored.add(hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest())
if stored != expected:
    sys.exit("the board holds %d of the 5 pictures, hash-checked" % len(stored & expected))
print("ok", len(rows), kinds)
PY
focus "$main"
await_element 'Quorvel' '.*' '^Summer posters$' || fail "the sidebar does not list the new board"
xdotool mousemove --window "$main" 107 243 click 1
await_window '^Summer posters' >/dev/null || fail "the new board did not open"
# The canvas fits its content at once (no animation): the zoom leaves 100%.
xdotool key Escape ctrl+shift+1
await_true "! holds_element '^Summer posters' 'push button' '^100%\$'" 5 || true
shot 02-summer-posters

# ---- Read it back ----
board="$(session_call quorvel_get_board '{"board_id":"'"$board_id"'"}')"
[ "$(reply "$board" "['status']")" = ok ] || fail "get_board: $board"
echo "$board" | python3 -c "
import json, sys
r = json.load(sys.stdin)['result']
kinds = sorted(e['kind'] for e in r['elements'] if not e.get('is_heading'))
assert kinds == ['image'] * 5 + ['link'], kinds
assert sorted(s['heading'] for s in r['sections']) == ['Posters', 'Sources'], r['sections']
" || fail "get_board read back: $board"
rendered="$(session_call quorvel_render_board '{"board_id":"'"$board_id"'","mark_ids":true}' "$scratch/render.jpg")"
[ "$(reply "$rendered" "['status']")" = ok ] || fail "render_board: $rendered"
[ "$(identify -format '%m %w %h' "$scratch/render.jpg")" = "JPEG $(reply "$rendered" "['width']") $(reply "$rendered" "['height']")" ] \
  || fail "the render is not the JPEG it says: $(identify "$scratch/render.jpg")"
[ -n "$shots" ] && cp "$scratch/render.jpg" "$shots/03-render.jpg"
room="$(session_call quorvel_list_waiting_room '{}')"
[ "$(reply "$room" "['status']")" = empty ] || fail "list_waiting_room: $room"
changes="$(session_call quorvel_get_changes '{}')"
[ "$(reply "$changes" "['status']")" = ok ] || fail "get_changes: $changes"
echo "$changes" | grep -q "$changeset" || fail "get_changes does not list the addition: $changes"

# ---- Undone through the tool ----
# The change set also holds the board's creation: only the addition is undone.
detail="$(session_call quorvel_get_changes '{"changeset_id":"'"$changeset"'"}')"
add_op="$(echo "$detail" | python3 -c "
import json, sys
ops = json.load(sys.stdin)['result']['changeset']['ops']
print([o['op_id'] for o in ops if o['tool'] == 'quorvel_add_references'][0])")" || fail "get_changes of the addition: $detail"
undone="$(session_call quorvel_undo_changes '{"changeset_id":"'"$changeset"'","op_ids":["'"$add_op"'"],"request_key":"u1"}')"
[ "$(reply "$undone" "['status']")" = ok ] || fail "undo_changes: $undone"
# The five pictures, the link card and the two headings.
[ "$(reply "$undone" "['restored_count']")" = 8 ] || fail "undo restored: $undone"
[ "$(sqlite3 "$db" "SELECT count(*) FROM elements WHERE deleted_at IS NULL")" = 0 ] || fail "the board still holds elements after the undo"
board="$(session_call quorvel_get_board '{"board_id":"'"$board_id"'"}')"
[ "$(reply "$board" "['element_count']")" = 0 ] || fail "get_board after the undo: $board"
shot 04-after-undo
session_end

quit_app
echo "PASS ai_collect_flow"
