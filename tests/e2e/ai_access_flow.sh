#!/usr/bin/env bash
# The AI menu and the bridge as a person and an AI application meet them:
# under a private X server, with a throw-away data folder and workspace, the
# official MCP SDK client connects `quorvel --mcp` to the running
# application's socket; the AI access level is chosen from the AI menu with
# the keyboard, survives a restart and a rename of the workspace folder; an
# unsafe file at the socket path is left alone, and a socket left by a
# killed run is replaced.
#
#   tests/e2e/ai_access_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, node with tests/mcp/node_modules and (for
# screenshots) ImageMagick's import.
set -euo pipefail

source "$(dirname "$0")/e2e_common.sh"

client="$(cd "$(dirname "$0")/../mcp" && pwd)/ai_access_client.mjs"
export QUORVEL_BIN="$exe"
socket="$QUORVEL_DATA_HOME/MCP/bridge.sock"

start_app() {
  QUORVEL_MCP_QA_WORKSPACE="$1" "$exe" >>"$scratch/log" 2>&1 &
  app=$!
  pids+=("$app")
  main="$(await_window 'Quorvel$')" || fail "no window appeared"
}
await_socket() {
  for _ in $(seq 1 300); do [ -S "$socket" ] && return 0; sleep 0.1; done
  fail "the bridge socket did not appear"
}
quit_app() {
  await_focus "$main" || fail "the main window did not take the focus"
  xdotool key ctrl+q
  for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || return 0; sleep 0.1; done
  fail "the application did not quit"
}
tools() { node "$client" tools "$socket" | sed -n 's/.*"count":\([0-9]*\).*/\1/p'; }
call() { node "$client" call "$socket" "$1" "${2:-{\}}"; }
# Opens the AI menu (Alt+A), waiting for it to show: `$menu`.
open_ai_menu() {
  await_focus "$main" || fail "the main window did not take the focus"
  menu="$(await_new_window xdotool key alt+a)" || fail "Alt+A did not open the AI menu"
}
# Opens the AI menu and its access picker: `$picker`.
open_access_picker() {
  open_ai_menu
  picker="$(await_new_window xdotool key Return)" || fail "Return did not open the access picker"
}
# Closes the open menus with Escape, waiting until they are gone.
close_menus() {
  local popup
  for popup in "$@"; do
    xdotool key Escape
    await_unmapped_window "$popup" || fail "Escape did not close a menu"
  done
}
# Picks the level at position $1 (1 = Off ... 4 = Edit with undo).
choose_level() {
  open_access_picker
  for _ in $(seq 2 "$1"); do xdotool key Down; done
  xdotool key Return
  await_unmapped_window "$picker" && await_unmapped_window "$menu" || fail "choosing a level left the menus open"
}

start_app "$workspace"
await_socket
[ "$(stat -c %a "$socket")" = 600 ] || fail "the socket is not private: $(stat -c %a "$socket")"
[ "$(stat -c %a "$(dirname "$socket")")" = 700 ] || fail "the socket's folder is not private"

open_access_picker
shot 01-ai-menu-edit-with-undo
close_menus "$picker" "$menu"

[ "$(tools)" = 18 ] || fail "Edit with undo should list 18 tools"
call quorvel_find_references '{"query":"chair"}' >/dev/null
open_ai_menu
shot 02-ai-menu-last-activity
close_menus "$menu"

choose_level 2
[ "$(tools)" = 9 ] || fail "Read only should list 9 tools"
answer="$(call quorvel_create_board '{"title":"New","request_key":"k1"}')"
echo "$answer" | grep -q '"status":"WRITE_ACCESS_DENIED"' || fail "creating a board at Read only: $answer"

choose_level 1
answer="$(call quorvel_find_references '{"query":"chair"}')"
echo "$answer" | grep -q '"status":"ACCESS_DENIED"' || fail "a read tool while Off: $answer"

choose_level 2
quit_app
start_app "$workspace"
await_socket
open_access_picker
shot 03-after-restart-read-only
close_menus "$picker" "$menu"
[ "$(tools)" = 9 ] || fail "Read only did not survive a restart"
quit_app

mv "$workspace" "$scratch/renamed"
start_app "$scratch/renamed"
await_socket
open_access_picker
shot 04-after-rename-read-only
close_menus "$picker" "$menu"
[ "$(tools)" = 9 ] || fail "Read only did not survive renaming the workspace folder"

# A run killed outright leaves its socket behind; the next start replaces it.
kill -9 "$app"
# Gone only once reaped: until then it may still hold the instance lock.
wait "$app" 2>/dev/null || true
[ -S "$socket" ] || fail "the killed run's socket should still be there"
start_app "$scratch/renamed"
# The killed run's file is there from the start, so its presence says
# nothing: the new run must answer on it.
replaced=""
for _ in $(seq 1 150); do
  [ "$(tools 2>/dev/null)" = 9 ] && { replaced=1; break; }
  sleep 0.2
done
[ -n "$replaced" ] || fail "the stale socket was not replaced"
quit_app

# Something that is not a socket at the path is never removed.
rm -f "$socket"
printf 'not a socket' >"$socket"
start_app "$scratch/renamed"
for _ in $(seq 1 300); do grep -q "AI bridge unavailable: Unsafe existing bridge" "$scratch/log" && break; sleep 0.1; done
grep -q "AI bridge unavailable: Unsafe existing bridge" "$scratch/log" || fail "no unavailable status for an unsafe path"
[ "$(cat "$socket")" = "not a socket" ] || fail "the file at the socket path was changed"
shot 05-unsafe-path
quit_app
echo "PASS: AI access flow"
