#!/usr/bin/env bash
# AI changes undone, kept and filed, with the running application as the
# user sees it: under a private X server, with a throw-away data folder and
# workspace, the user makes a board "Mine" with a picture on it and allows
# AI edits; one AI application (the official MCP SDK client, one connection
# for the whole run) then
#   - adds three notes, rewrites one of them in a second change set, and
#     undoes the first set: "partial", the rewritten note stays, the other
#     two go, the set reads partiallyReverted; the same request again is a
#     replay that undoes nothing more;
#   - copies the user's picture, removes its copy and undoes the removal: the
#     copy is back with its id, place, stacking order and a file whose
#     SHA-256 is its name;
#   - creates two draft boards; the user writes a note on one; undoing both
#     keeps that one ("“T” has content the user added, so it was kept.")
#     and moves the empty one to the Trash;
#   - adds notes the user keeps from the changes list of the connect window
#     (the notes become the user's own);
#   - puts three items in the Waiting Room and suggests where they belong;
#     the user sees a chip on each card, accepts one (it moves, as a change
#     set "Accepted a suggestion" by "You") and undoes it from the changes
#     list (it is back in the Waiting Room with its own id); the AI then
#     files the three directly and the Waiting Room is empty of them; the
#     user keeps that change set.
# Every step waits for what the window shows (read through accessibility)
# or what lands on disk.
#
#   tests/e2e/ai_undo_filing_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, node with tests/mcp/node_modules, sqlite3, jq,
# python3-gi with AT-SPI, ImageMagick and xclip.
set -euo pipefail
e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

source "$(dirname "$0")/ai_board_checks.sh"
changeset_status() {
  at '.result.changeset.status' "$(ai quorvel_get_changes '{"changeset_id":"'"$1"'"}')"
}

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio Mine)"
mine_id="$(python3 -c "import json; print(json.load(open('$workspace/Studio/Mine.quorvel/manifest.json'))['boardID'])")"

# The user's picture, pasted onto the board.
picture="$scratch/picture.png"
convert -size 240x160 gradient:'#2a6fdb'-'#9be3c1' "$picture"
xclip -selection clipboard -t image/png -i "$picture"
await_clipboard_target image/png || fail "the clipboard does not offer the picture"
await_focus "$board" || fail "the board window did not take the focus"
eval "$(xdotool getwindowgeometry --shell "$board")"
xdotool mousemove --window "$board" $((WIDTH / 2)) $((HEIGHT / 2)) click 1
xdotool key ctrl+v
await_value 'live_count "$mine_id"' 1 || fail "the pasted picture was not committed"
picture_id="$(sqlite3 "$(board_db "$mine_id")" "SELECT id FROM elements WHERE deleted_at IS NULL")"

# Edit with undo, from the AI menu (AI Access is its first item).
for _ in $(seq 1 300); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || fail "the bridge socket did not appear"
coproc AI { exec node "$driver" "$socket" "Claude" 2>>"${QUORVEL_E2E_AI_LOG:-$scratch/ai.log}"; }
pids+=("$AI_PID")
writes() { at .isError "$(ai quorvel_create_board '{"title":"Probe","request_key":"probe","dry_run":true}')"; }
for _ in 1 2 3 4 5; do
  choose_ai_access "$main" 3 && await_value writes false && break
done
[ "$(writes)" = false ] || fail "AI edits were not allowed"

# ---- Undo keeps what changed afterwards ----
added="$(ai quorvel_add_references '{"board_id":"'"$mine_id"'","request_key":"r1","changeset_title":"Three notes",
  "items":[{"note_text":"One"},{"note_text":"Two"},{"note_text":"Three"}]}')"
expect .result.status ok "$added" "adding three notes"
first_set="$(at .result.changeset_id "$added")"
mapfile -t notes < <(at '.result.created[].reference_id' "$added")
[ "${#notes[@]}" = 3 ] || fail "three notes: $added"
edited="$(ai quorvel_update_references '{"request_key":"r2","changeset_title":"Rewrite",
  "updates":[{"reference_id":"'"${notes[1]}"'","note_text":"Two, rewritten"}]}')"
expect .result.status ok "$edited" "rewriting a note in a second set"
[ "$(at .result.changeset_id "$edited")" != "$first_set" ] || fail "the rewrite joined the first set"
undone="$(ai quorvel_undo_changes '{"changeset_id":"'"$first_set"'","request_key":"u1"}')"
expect .result.status partial "$undone" "undoing the first set"
expect '.result.skipped | join("|")' "An item the user changed afterwards was kept." "$undone" "the skip entry"
expect .result.message "Items the user changed afterwards were kept as they are." "$undone" "the message"
[ "$(is_live "$mine_id" "$(element_of "${notes[1]}")")" = yes ] || fail "the rewritten note went"
element "$mine_id" "$(element_of "${notes[1]}")" | grep -q 'Two, rewritten' || fail "the rewritten note lost its text"
for gone in "${notes[0]}" "${notes[2]}"; do
  [ "$(is_live "$mine_id" "$(element_of "$gone")")" = no ] || fail "an untouched note stayed: $gone"
done
[ "$(changeset_status "$first_set")" = partiallyReverted ] || fail "the set does not read partiallyReverted"
again="$(ai quorvel_undo_changes '{"changeset_id":"'"$first_set"'","request_key":"u1"}')"
expect .result.replayed true "$again" "the same request again"
[ "$(is_live "$mine_id" "$(element_of "${notes[1]}")")" = yes ] || fail "the replay undid the rewritten note"
shot 01-partial-undo

# ---- A removed picture comes back as it was ----
copied="$(ai quorvel_add_references '{"board_id":"'"$mine_id"'","request_key":"p1","changeset_title":"Copy",
  "items":[{"existing_reference_id":"'"$mine_id:$picture_id"'"}],"allow_duplicates":true}')"
expect .result.status ok "$copied" "copying the user's picture"
copy="$(element_of "$(at '.result.created[0].reference_id' "$copied")")"
before="$(element "$mine_id" "$copy")"
[ -n "$before" ] || fail "the copy is not on the board"
removed="$(ai quorvel_remove_references '{"request_key":"p2","changeset_title":"Remove the copy","reference_ids":["'"$mine_id:$copy"'"]}')"
expect .result.status ok "$removed" "removing the AI's copy"
[ "$(is_live "$mine_id" "$copy")" = no ] || fail "the copy was not removed"
back="$(ai quorvel_undo_changes '{"changeset_id":"'"$(at .result.changeset_id "$removed")"'","request_key":"p3"}')"
expect .result.status ok "$back" "undoing the removal"
after="$(element "$mine_id" "$copy")"
[ -n "$after" ] || fail "the picture did not come back with its id"
for key in x y width height zIndex; do
  [ "$(jq -c ".$key" <<<"$before")" = "$(jq -c ".$key" <<<"$after")" ] || fail "the picture's $key changed"
done
hash="$(sqlite3 "$(board_db "$mine_id")" "SELECT hash FROM assets" | head -1)"
[ -n "$hash" ] || fail "no asset row"
asset="$(find "$(dirname "$(board_db "$mine_id")")" -type f -name "$hash*" | head -1)"
[ -n "$asset" ] || fail "the picture's file is missing"
[ "$(sha256sum "$asset" | cut -d' ' -f1)" = "$hash" ] || fail "the picture's file does not match its hash"

# ---- Draft boards: the user's content keeps one, the other goes to the Trash ----
kept_board="$(ai quorvel_create_board '{"title":"T","project_name":"Studio","request_key":"d1","changeset_title":"Draft T"}')"
expect .result.status ok "$kept_board" "creating T"
empty_board="$(ai quorvel_create_board '{"title":"Empty","project_name":"Studio","request_key":"d2","changeset_title":"Draft Empty"}')"
expect .result.status ok "$empty_board" "creating Empty"
t_id="$(at .result.board_id "$kept_board")"
# The user opens T from the sidebar and writes a note on it.
await_focus "$main" || fail "the main window did not take the focus"
click_element 'Quorvel' filler '^T$' || fail "T is not in the sidebar"
t_window="$(await_window '^T — Quorvel')" || fail "T did not open"
await_focus "$t_window" || fail "T's window did not take the focus"
eval "$(xdotool getwindowgeometry --shell "$t_window")"
xdotool mousemove --window "$t_window" $((WIDTH / 2)) $((HEIGHT / 2)) click 1
xdotool key n
await_focused '^T — Quorvel' '^text$' '^Note text' || fail "no note editor on T"
xdotool type --delay 20 "Mine now"
await_field '^T — Quorvel' '^text$' '^Note text' '^Mine now$' || fail "the note editor on T did not take the typed text"
xdotool key Escape
await_value 'live_count "$t_id"' 1 || fail "the user's note on T was not committed"
kept="$(ai quorvel_undo_changes '{"changeset_id":"'"$(at .result.changeset_id "$kept_board")"'","request_key":"d3"}')"
expect .result.status partial "$kept" "undoing T"
expect '.result.skipped[0]' "“T” has content the user added, so it was kept." "$kept" "T's skip entry"
[ -d "$workspace/Studio/T.quorvel" ] || fail "T went although it holds the user's note"
trashed="$(ai quorvel_undo_changes '{"changeset_id":"'"$(at .result.changeset_id "$empty_board")"'","request_key":"d4"}')"
expect .result.status ok "$trashed" "undoing Empty"
[ ! -e "$workspace/Studio/Empty.quorvel" ] || fail "Empty is still in the project"
ls "$HOME/.local/share/Trash/files" | grep -q '^Empty' || fail "Empty is not in the Trash"
shot 02-draft-boards

# ---- Keep from the changes list ----
# The changes list lives in the connect window; AI > AI Changes… opens it.
open_changes() {
  await_focus "$main" || fail "the main window did not take the focus"
  xdotool key alt+a
  click_element '' 'menu item' '^AI Changes' || fail "no AI Changes… item"
  changes="$(await_window "$changes_title")" || fail "the changes list did not open"
}
changes_title='^Connect AI Tools$'
close_changes() {
  await_focus "$changes" || fail "the changes list did not take the focus"
  xdotool key Escape
  await_unmapped_window "$changes" || fail "Escape did not close the changes list"
}
keepers="$(ai quorvel_add_references '{"board_id":"'"$mine_id"'","request_key":"k1","changeset_title":"Keepers",
  "items":[{"note_text":"Keep me"},{"note_text":"Keep me too"}]}')"
expect .result.status ok "$keepers" "adding notes to keep"
keep_set="$(at .result.changeset_id "$keepers")"
open_changes
await_line "$changes_title" 'label	Keepers' || fail "the set is not listed"
shot 03-changes-list
# The newest set is first: its Keep.
click_element "$changes_title" 'push button' '^Keep$' || fail "no Keep button"
await_value 'changeset_status "$keep_set"' kept || fail "the set was not kept"
for ref in $(at '.result.created[].reference_id' "$keepers"); do
  element "$mine_id" "$(element_of "$ref")" | jq -e '.provenance.adoptedAt' >/dev/null || fail "a kept note is not the user's: $ref"
done
await_line "$changes_title" 'label	Keepers' || fail "the kept set left the list"
shot 04-kept
close_changes

# ---- Filing: suggestions on the cards, one accepted and undone, the rest filed ----
collected="$(ai quorvel_add_references '{"destination":"waiting_room","request_key":"w1","changeset_title":"Collected",
  "items":[{"note_text":"Blue sky"},{"note_text":"Red barn"},{"note_text":"Green field"}]}')"
expect .result.status ok "$collected" "adding to the Waiting Room"
mapfile -t waiting < <(at '.result.created[].reference_id' "$collected")
[ "${#waiting[@]}" = 3 ] || fail "three Waiting Room items: $collected"
room_id="$(at .result.board_id "$(ai quorvel_get_board '{"board_id":"waiting_room"}')")"
assignments="$(for ref in "${waiting[@]}"; do
  jq -cn --arg r "$ref" --arg b "$mine_id" '{reference_id: $r, board_id: $b, section: "Ideas", labels: ["sky"], reason: "Fits the mood"}'
done | jq -cs .)"
suggested="$(ai quorvel_file_waiting_room '{"mode":"suggest","request_key":"f1","assignments":'"$assignments"'}')"
expect .result.status ok "$suggested" "suggesting"
expect .result.summary "Suggested where 3 Waiting Room items belong" "$suggested" "the suggestion's summary"
[ "$(live_count "$room_id")" = 3 ] || fail "suggesting moved something"

await_focus "$main" || fail "the main window did not take the focus"
xdotool key ctrl+shift+i
room="$(await_window '^Waiting Room')" || fail "the Waiting Room did not open"
chips() { await_count_of '^Waiting Room' '' "$1" '' "$2" >/dev/null; }
chips '^Suggested: Mine / Ideas$' 3 || fail "not a chip on each card"
shot 05-suggestion-chips
click_element '^Waiting Room' 'push button' '^Accept suggestion$' || fail "no Accept button"
await_value 'live_count "$room_id"' 2 || fail "accepting did not file the item"
accepted=""
for ref in "${waiting[@]}"; do
  [ "$(is_live "$room_id" "$(element_of "$ref")")" = no ] && accepted="$(element_of "$ref")"
done
[ -n "$accepted" ] || fail "no item left the Waiting Room"
chips '^Suggested: Mine / Ideas$' 2 || fail "the accepted chip stayed"
shot 06-accepted

# The user undoes the accepted filing from the changes list: the item is
# back in the Waiting Room under its own id.
open_changes
await_line "$changes_title" 'label	Accepted a suggestion' || fail "no \"Accepted a suggestion\" set"
await_line "$changes_title" 'label	You · 1 filed' || fail "the accepted set is not the user's"
shot 07-accepted-in-list
click_element "$changes_title" 'push button' '^Undo$' || fail "no Undo button"
await_value 'is_live "$room_id" "$accepted"' yes || fail "the accepted item did not come back"
await_line "$changes_title" 'label	Undone' || fail "the accepted set does not read Undone"
close_changes

# The AI files the three directly into a new board under a section.
filing="$(for ref in "${waiting[@]}"; do
  jq -cn --arg r "$ref" '{reference_id: $r, new_board_title: "Refs", section: "Ideas"}'
done | jq -cs .)"
filed="$(ai quorvel_file_waiting_room '{"mode":"apply","request_key":"f2","changeset_title":"Filing","assignments":'"$filing"'}')"
expect .result.status ok "$filed" "filing directly"
expect .result.summary "Filed 3 Waiting Room items" "$filed" "the filing's summary"
for ref in "${waiting[@]}"; do
  [ "$(is_live "$room_id" "$(element_of "$ref")")" = no ] || fail "a filed item stayed in the Waiting Room: $ref"
done
refs_id="$(python3 -c "import json; print(json.load(open('$workspace/Studio/Refs.quorvel/manifest.json'))['boardID'])" 2>/dev/null \
  || python3 -c "import json,glob; print(json.load(open(glob.glob('$workspace/*/Refs.quorvel/manifest.json')[0]))['boardID'])")"
await_value 'live_count "$refs_id"' 4 || fail "Refs does not hold three copies and a heading"
chips '^Suggested: ' 0 || fail "chips stayed after filing"
shot 08-filed
open_changes
await_line "$changes_title" 'label	Filing' || fail "the filing set is not listed"
click_element "$changes_title" 'push button' '^Keep$' || fail "no Keep for the filing"
await_value "changeset_status $(at .result.changeset_id "$filed")" kept || fail "the filing was not kept"
shot 09-filing-kept

echo "PASS ai_undo_filing_flow"
