# Shared by the end-to-end scripts: sourced after `set -euo pipefail`, with
# the script's own arguments (<quorvel executable> [screenshot folder]).
# Re-runs the script under a private X server, gives it a throw-away data,
# cache, config, home and workspace folder, and the helpers every run uses.

exe="$(realpath "$1")"
shots="${2:-}"

if [ -z "${DISPLAY:-}" ] || [ -z "${QUORVEL_E2E_INSIDE:-}" ]; then
  export QUORVEL_E2E_INSIDE=1
  # xvfb-run -a takes the first display number without a lock file from
  # where it starts looking; runs started together would all pick the same
  # one, so each starts looking somewhere else.
  exec xvfb-run -n $((200 + RANDOM % 600)) -a -s "-screen 0 1400x900x24" "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb
scratch="$(mktemp -d)"
# Processes the script starts in the background; ended with the script.
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$scratch"' EXIT
export QUORVEL_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home"
mkdir -p "$HOME"
workspace="$scratch/workspace"
mkdir -p "$workspace"

fail() { echo "FAIL: $*" >&2; [ -f "$scratch/log" ] && tail -60 "$scratch/log" >&2; exit 1; }
shot() { if [ -n "$shots" ] && command -v import >/dev/null; then mkdir -p "$shots"; import -window root "$shots/$1.png"; fi; }

# Waits until a window whose name matches appears (up to 30 s: a loaded
# machine starts the application slowly); prints its id.
await_window() {
  local pattern="$1" id=""
  for _ in $(seq 1 300); do
    id="$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | tail -1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# --sync waits for the focus to arrive and never gives up on a window that
# cannot take it (gone, or not yet mapped): bounded, so a lost focus shows as
# the step that needed it failing rather than as a silent hang.
focus() { timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null || true; sleep 0.2; }

# The working copy of the first board that holds a live element (a script
# that needs another rule defines its own after sourcing this file).
board_db() {
  local db
  for db in $(find "$QUORVEL_DATA_HOME" -path '*Working*' -name canvas.sqlite); do
    [ "$(sqlite3 "$db" "SELECT count(*) FROM elements WHERE deleted_at IS NULL")" != "0" ] && { echo "$db"; return; }
  done
}

# Makes a project and a board in it through the window `$main`; prints the
# board's window id.
new_project_and_board() {
  local project="$1" board="$2" sheet=""
  focus "$main"
  xdotool key ctrl+shift+n
  sheet="$(await_window '^New Project$')" || fail "no New Project sheet"
  focus "$sheet"; xdotool key ctrl+a; xdotool type --delay 20 "$project"; xdotool key Return
  # Made off the main thread: a loaded machine takes a while.
  for _ in $(seq 1 100); do [ -d "$workspace/$project" ] && break; sleep 0.1; done
  [ -d "$workspace/$project" ] || fail "the project folder was not created"
  focus "$main"
  xdotool key ctrl+n
  sheet="$(await_window '^New Board$')" || fail "no New Board sheet"
  focus "$sheet"; xdotool key ctrl+a; xdotool type --delay 20 "$board"; xdotool key Return
  await_window "^$board" || fail "the board did not open"
}
