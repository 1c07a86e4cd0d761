#!/usr/bin/env bash
# Connecting an AI assistant as a person does it: under a private X server,
# with a throw-away home, data folder and workspace and a stand-in "claude"
# on PATH, the one-time offer appears on the first start and "Set Up" opens
# "Connect AI Tools"; the row finds the assistant, Connect registers the
# launcher with it, Test reports the server working, then (with AI access
# Off from the window's picker) reports access Off; the offer never comes
# back on the next start, and AI > Connect AI Tools opens the window.
#
#   tests/e2e/connect_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, python3-gi with AT-SPI and (for screenshots)
# ImageMagick's import.
set -euo pipefail

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

fakes="$scratch/fakes"
mkdir -p "$fakes"
export PATH="$fakes:$PATH"
log="$scratch/claude.log"
state="$scratch/claude.state"
cat >"$fakes/claude" <<FAKE
#!/bin/sh
echo "\$*" >> '$log'
case "\$1 \$2" in
"--version "*) echo "2.0.14 (Claude Code)"; exit 0 ;;
"mcp get") if [ -f '$state' ]; then echo "quorvel:"; cat '$state'; exit 0; fi
  echo "No MCP server found with name: quorvel" >&2; exit 1 ;;
"mcp add") shift 2; while [ "\$1" != "--" ]; do shift; done; shift
  echo "  Command: \$1" > '$state'; echo "  Args: --mcp" >> '$state'; exit 0 ;;
"mcp remove") [ -f '$state' ] || { echo "No MCP server found with name: quorvel" >&2; exit 1; }
  rm -f '$state'; exit 0 ;;
esac
exit 1
FAKE
chmod 755 "$fakes/claude"

start_app() {
  QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >>"$scratch/log" 2>&1 &
  app=$!
  pids+=("$app")
  main="$(await_window 'Quorvel$')" || fail "no window appeared"
}
quit_app() {
  kill "$app"
  for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || return 0; sleep 0.1; done
  fail "the application did not quit"
}

start_app
# The offer: Claude Code is here and not connected.
await_holds 'Quorvel' $'Connect Claude Code and Codex\\?' || fail "the connect offer did not appear"
shot 01-connect-offer
click_element 'Quorvel' 'push button' '^Set Up$' || fail "no Set Up button"
connect_window="$(await_window 'Connect AI Tools')" || fail "Set Up did not open Connect AI Tools"

await_holds 'Connect AI Tools' 'Found on this computer' || { shot 02-not-found; fail "the Claude Code row did not find the stand-in"; }
shot 02-found
click_element 'Connect AI Tools' 'push button' '^Connect$' || fail "no Connect button"
# The name in whole: the window's introduction starts with "Connected" too.
await_holds 'Connect AI Tools' $'^label\tConnected\t' || fail "the row did not turn connected"
grep -q "Command: $QUORVEL_DATA_HOME/bin/quorvel-mcp" "$state" || fail "the launcher was not registered: $(cat "$state")"
[ "$(stat -c %a "$QUORVEL_DATA_HOME/bin/quorvel-mcp")" = 755 ] || fail "the launcher is not executable"
shot 03-connected

# A test's result shows for five seconds: listened for before the click.
await_appearing_start 'Connect AI Tools' '' 'Working\. [0-9]+ tools are available\.' || fail "cannot listen for the test's result"
click_element 'Connect AI Tools' 'push button' '^Test$' || fail "no Test button"
await_appearing >/dev/null || fail "the test did not report working"
shot 04-test-working

# AI access Off from the window's own picker, then test again.
levels="$(await_new_window click_element 'Connect AI Tools' 'combo box' '^Edit with undo$')" || fail "no level picker"
xdotool key Home Return
await_unmapped_window "$levels" || fail "Return did not close the level picker"
await_holds 'Connect AI Tools' "Off\\. AI tools can't read or change anything\\." || fail "the level did not turn Off"
await_appearing_start 'Connect AI Tools' '' 'Connected, but AI access is Off\. Choose a level at the top of this window\.' \
  || fail "cannot listen for the test's result"
click_element 'Connect AI Tools' 'push button' '^Test$' || fail "no Test button"
await_appearing >/dev/null || fail "the test did not report access Off"
shot 05-test-access-off

quit_app
: >"$log"
start_app
# The menu opens the window; the offer stays away.
await_focus "$main" || fail "the main window did not take the focus"
await_new_window xdotool key alt+a >/dev/null || fail "Alt+A did not open the AI menu"
click_element 'Quorvel' 'menu item' '^Connect AI Tools' || fail "no Connect AI Tools item"
await_window 'Connect AI Tools' >/dev/null || fail "the menu did not open Connect AI Tools"
await_holds 'Connect AI Tools' $'^label\tConnected\t' || fail "the row did not show the registration after a restart"
if grep -qE -- $'Connect Claude Code and Codex' <<<"$(window_holds 'Quorvel')"; then fail "the offer came back"; fi
shot 06-second-start
echo "connect flow: ok"
