#!/usr/bin/env bash
# What the user sees of an AI application at work, in the running
# application under a private X server with a throw-away data folder and
# workspace. The AI application is the official MCP SDK client, one
# connection for the whole run, and calls itself "<b>x</b>" so that every
# place that names it shows that text as it is, never as markup.
#   - With "Follow AI" on, the AI adds notes to the open board: the live chip
#     and the arrival highlights show, the first-write notice names the
#     client, the window selects the first new note, and the inspector's
#     provenance line says who added it.
#   - The AI asks to remove the user's own note: a banner, its review card,
#     Decline (the note stays); asked again, Approve (the note goes and the
#     message line says so).
#   - In the changes list of the connect window the user undoes the removal
#     (the note is back) and keeps the added notes (they become the user's).
#   - The sidebar: the AI's draft boards carry "AI draft".
# Screenshots of each state go to the screenshot folder when one is given.
#
#   tests/e2e/ai_review_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, node with tests/mcp/node_modules, sqlite3, jq,
# python3-gi with AT-SPI and (for screenshots) ImageMagick's import.
set -euo pipefail
e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

source "$(dirname "$0")/ai_board_checks.sh"
client='<b>x</b>'

# "Follow AI" is on from an earlier session.
mkdir -p "$QUORVEL_DATA_HOME"
printf '[General]\nquorvel.ai.follow="[true]"\n' >"$QUORVEL_DATA_HOME/Settings.conf"

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio Mine)"
mine_id="$(python3 -c "import json; print(json.load(open('$workspace/Studio/Mine.quorvel/manifest.json'))['boardID'])")"
title='^Mine — Quorvel$'

# The user's own note.
await_focus "$board" || fail "the board window did not take the focus"
eval "$(xdotool getwindowgeometry --shell "$board")"
xdotool mousemove --window "$board" $((WIDTH / 2)) $((HEIGHT / 2)) click 1
xdotool key n
await_focused "$title" '^text$' '^Note text' || fail "no note editor"
xdotool type --delay 20 "My own note"
await_field "$title" '^text$' '^Note text' '^My own note$' || fail "the note editor did not take the typed text"
xdotool key Escape
await_value 'live_count "$mine_id"' 1 || fail "the user's note was not committed"
note_id="$(sqlite3 "$(board_db "$mine_id")" "SELECT id FROM elements WHERE deleted_at IS NULL")"

for _ in $(seq 1 300); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || fail "the bridge socket did not appear"
coproc AI { exec node "$driver" "$socket" "$client" 2>>"${QUORVEL_E2E_AI_LOG:-$scratch/ai.log}"; }
pids+=("$AI_PID")
writes() { at .isError "$(ai quorvel_create_board '{"title":"Probe","request_key":"probe","dry_run":true}')"; }
for _ in 1 2 3 4 5; do
  choose_ai_access "$main" 3 && await_value writes false && break
done
[ "$(writes)" = false ] || fail "AI edits were not allowed"

# ---- The AI adds notes to the open board ----
# The chip stays 1.5 s after the write, the highlights 5 s: the chip is
# listened for before the write starts, so a window too busy to answer a
# query meanwhile cannot hide it.
await_appearing_start "$title" '' '^<b>x</b> is adding ' || fail "cannot listen for the live chip"
ai_send quorvel_add_references '{"board_id":"'"$mine_id"'","request_key":"a1","changeset_title":"Ideas",
  "items":[{"note_text":"First idea","section":"Ideas"},{"note_text":"Second idea","section":"Ideas"},
           {"note_text":"Third idea","section":"Ideas"}]}'
await_appearing >/dev/null || fail "no live chip naming the client as it is"
shot 01-chip-and-highlights
added="$(ai_answer)"
expect .result.status ok "$added" "adding notes"
add_set="$(at .result.changeset_id "$added")"
first_added="$(element_of "$(at '.result.created[0].reference_id' "$added")")"
await_line "$title" "^label	<b>x</b> added 3 references to “Mine”	" || fail "the notice does not show the client's name as text"
# The live chip stays a moment after the write ends, then leaves and the
# status stack below it moves up.
await_no_element "$title" '.*' '^<b>x</b> is adding ' || fail "the live chip stays after the write"
# Followed: the first new note is selected, so the inspector shows it.
click_element "$title" filler '^Show selection metadata$' || true
await_line "$title" "Added by <b>x</b> · " || fail "no provenance line naming the client"
shot 02-followed-provenance
xdotool key Escape

# ---- A request to remove the user's note: declined, then approved ----
asked="$(ai quorvel_remove_references '{"request_key":"r1","changeset_title":"Tidy","reference_ids":["'"$mine_id:$note_id"'"]}')"
expect .result.status APPROVAL_REQUIRED "$asked" "removing the user's note"
await_line "$title" '^push button	Review' || fail "no approval banner"
shot 03-approval-banner
# The review card is a popup that the accessibility tree does not reach:
# its lines are checked by the widget tests; here it is looked at.
card="$(await_new_window click_element "$title" 'push button' '^Review$')" || fail "no review card from the Review button"
shot 04-review-card
xdotool key Escape
await_unmapped_window "$card" || fail "Escape did not close the review card"
click_element "$title" 'push button' '^Decline$' || fail "no Decline button"
await_value "at .result.state \"\$(ai quorvel_get_changes '{\"proposal_id\":\"$(at .result.proposal_id "$asked")\"}')\"" declined \
  || fail "the proposal was not declined"
await_gone "$title" '^push button	Decline' || fail "the banner stayed"
[ "$(is_live "$mine_id" "$note_id")" = yes ] || fail "declining removed the note"

asked="$(ai quorvel_remove_references '{"request_key":"r2","changeset_title":"Tidy","reference_ids":["'"$mine_id:$note_id"'"]}')"
expect .result.status APPROVAL_REQUIRED "$asked" "asking again"
# The message line shows for four seconds: listened for before the click.
await_appearing_start "$title" '^label$' '^Removed 1 ' || fail "cannot listen for the message line"
click_element "$title" 'push button' '^Approve$' || fail "no Approve button"
await_value 'is_live "$mine_id" "$note_id"' no || fail "approving did not remove the note"
await_appearing >/dev/null || fail "no message line"
shot 05-approved-message

# ---- The changes list: undo the removal, keep the notes ----
focus "$main"
xdotool key alt+a
click_element '' 'menu item' '^AI Changes' || fail "no AI Changes… item"
changes_title='^Connect AI Tools$'
changes="$(await_window "$changes_title")" || fail "the connect window did not open"
await_line "$changes_title" '^label	AI CHANGES' || fail "no changes list in the connect window"
await_line "$changes_title" "^label	<b>x</b> · 1 removed" || fail "the removal is not listed"
shot 06-changes-list
# Newest first: the removal's Undo, then the notes' Keep.
click_element "$changes_title" 'push button' '^Undo$' || fail "no Undo"
await_value 'is_live "$mine_id" "$note_id"' yes || fail "undoing the removal did not bring the note back"
await_line "$changes_title" '^label	Undone' || fail "the removal does not read Undone"
click_element "$changes_title" 'push button' '^Keep$' || fail "no Keep"
await_value "at .result.changeset.status \"\$(ai quorvel_get_changes '{\"changeset_id\":\"$add_set\"}')\"" kept || fail "the notes were not kept"
element "$mine_id" "$first_added" | jq -e '.provenance.adoptedAt' >/dev/null || fail "a kept note is not the user's"
shot 07-undone-and-kept
focus "$changes"; xdotool key Escape

# ---- The sidebar marks the AI's draft board ----
draft="$(ai quorvel_create_board '{"title":"Draft","project_name":"Studio","request_key":"b1"}')"
expect .result.status ok "$draft" "creating a draft board"
await_line "$title" '^label	AI draft' || fail "no AI draft marker"
shot 08-sidebar-markers

echo "PASS ai_review_flow"
