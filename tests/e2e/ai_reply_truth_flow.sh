#!/usr/bin/env bash
# What an AI application is told is what happened, with the running
# application: under a private X server, with a throw-away data folder and
# workspace, the user makes a board "Mine" and allows AI edits; one AI
# application (the official MCP SDK client) then
#   - adds a note and annotates it with a quote whose 2000th UTF-16 unit is
#     the first half of an emoji: the change set lists the annotation's step,
#     the undo answers "Undid 1 change" and the annotation is gone from the
#     board's working copy;
#   - adds a palette "##123456": refused, nothing added;
#   - creates a board whose title holds a NUL: the reply names the board
#     that exists ("xy"), and quorvel_get_board finds it by that id;
#   - collects 10,000 URLs: answered with the limit of urls, not as a closed
#     application;
#   - adds a note, ends its connection and connects again under the same
#     client name: the set made before is undone.
#
#   tests/e2e/ai_reply_truth_flow.sh <quorvel executable>
#
# Needs Xvfb, xdotool, node with tests/mcp/node_modules, sqlite3, jq and
# python3.
set -euo pipefail
source "$(dirname "$0")/e2e_common.sh"
source "$(dirname "$0")/ai_board_checks.sh"

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio Mine)"
mine_id="$(python3 -c "import json; print(json.load(open('$workspace/Studio/Mine.quorvel/manifest.json'))['boardID'])")"
for _ in $(seq 1 300); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || fail "the bridge socket did not appear"

connect() {
  coproc AI { exec node "$driver" "$socket" "Claude" 2>>"$scratch/ai.log"; }
  pids+=("$AI_PID")
}
disconnect() {
  exec {AI[1]}>&-
  wait "$AI_PID" 2>/dev/null || true
}
connect
writes() { at .isError "$(ai quorvel_create_board '{"title":"Probe","request_key":"probe","dry_run":true}')"; }
for _ in 1 2 3 4 5; do
  choose_ai_access "$main" 3 && await_value writes false && break
done
[ "$(writes)" = false ] || fail "AI edits were not allowed"

# ---- A quote cut at an emoji is stored whole, listed and undone exactly ----
added="$(ai quorvel_add_references '{"board_id":"'"$mine_id"'","request_key":"n1","changeset_title":"A note",
  "items":[{"note_text":"A passage to quote"}]}')"
expect .result.status ok "$added" "adding a note"
note="$(at '.result.created[0].reference_id' "$added")"
quote="$(python3 -c 'print("a" * 1999 + "\U0001F600" + "b")')"
annotated="$(ai quorvel_annotate_references "$(jq -cn --arg ref "$note" --arg quote "$quote" \
  '{request_key: "q1", changeset_title: "Astral quote", annotations: [{reference_id: $ref, body: "Look here", text_quote: $quote}]}')")"
expect .result.status ok "$annotated" "annotating with the quote"
quoted_set="$(at .result.changeset_id "$annotated")"
await_value "element '$mine_id' '$(element_of "$note")' | jq '.annotations | length'" 1 || fail "the annotation was not committed"
stored_quote="$(element "$mine_id" "$(element_of "$note")" | jq -r '.annotations[0].anchor.text.exact')"
[ "$stored_quote" = "${quote%b}" ] || fail "the quote was not cut after the emoji: ...${stored_quote: -4}"
listed="$(ai quorvel_get_changes '{"changeset_id":"'"$quoted_set"'"}')"
expect '.result.changeset.ops | length' 1 "$listed" "the annotation's step in the change set"
undone="$(ai quorvel_undo_changes '{"changeset_id":"'"$quoted_set"'","request_key":"u1"}')"
expect .result.status ok "$undone" "undoing the annotation"
expect .result.summary "Undid 1 change" "$undone" "undoing the annotation"
await_value "element '$mine_id' '$(element_of "$note")' | jq '.annotations // [] | length'" 0 || fail "the annotation stayed after the undo"

# ---- A palette with a second "#" is refused ----
palette="$(ai quorvel_add_references '{"board_id":"'"$mine_id"'","request_key":"p1","items":[{"palette_colors":["##123456"]}]}')"
expect .result.created_count 0 "$palette" "a palette of ##123456"
expect '.result.skipped[0].code' INVALID_ARGUMENT "$palette" "a palette of ##123456"

# ---- A title with a NUL names the board that exists ----
created="$(ai quorvel_create_board '{"title":"x\u0000y","request_key":"t1"}')"
expect .result.status ok "$created" "creating a board with a NUL in its title"
expect .result.board_title xy "$created" "the cleaned title"
read_back="$(ai quorvel_get_board '{"board_id":"'"$(at .result.board_id "$created")"'"}')"
expect .isError false "$read_back" "reading the new board by its id"
[ -d "$workspace/Studio/xy.quorvel" ] || fail "no package for the board: $(ls "$workspace/Studio")"
[ ! -e "$workspace/Studio/x" ] || fail "a folder named before the NUL was left"

# ---- 10,000 URLs get the limit, not "Open Quorvel" ----
# The call is larger than one command-line argument may be: it goes to the
# client from a file.
python3 -c 'import json; print(json.dumps({"tool": "quorvel_collect_from_url", "args": {"request_key": "c1",
  "urls": ["https://example.com/page/%d" % i for i in range(10000)]}}))' >"$scratch/urls.json"
cat "$scratch/urls.json" >&"${AI[1]}"
collected="$(ai_answer quorvel_collect_from_url)"
expect .result.status INVALID_ARGUMENT "$collected" "collecting 10,000 URLs"
expect .result.message "urls allows at most 10 items." "$collected" "collecting 10,000 URLs"

# ---- After a reconnect the same client undoes what it made before ----
before="$(ai quorvel_add_references '{"board_id":"'"$mine_id"'","request_key":"b1","changeset_title":"Before the reconnect",
  "items":[{"note_text":"Made before the reconnect"}]}')"
expect .result.status ok "$before" "adding before the reconnect"
before_set="$(at .result.changeset_id "$before")"
before_note="$(element_of "$(at '.result.created[0].reference_id' "$before")")"
disconnect
connect
for attempt in $(seq 1 50); do
  again="$(ai quorvel_undo_changes '{"changeset_id":"'"$before_set"'","request_key":"after-'"$attempt"'"}')"
  [ "$(at .result.status "$again")" = ok ] && break
  sleep 0.1 # the earlier connection's process may still be ending
done
expect .result.status ok "$again" "undoing after the reconnect"
expect .result.summary "Undid 1 change" "$again" "undoing after the reconnect"
await_value "is_live '$mine_id' '$before_note'" no || fail "the note made before the reconnect stayed"
disconnect
echo "PASS"
