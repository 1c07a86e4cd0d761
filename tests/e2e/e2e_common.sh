# Shared by the end-to-end scripts: sourced after `set -euo pipefail`, with
# the script's own arguments (<quorvel executable> [screenshot folder]).
# Re-runs the script under a private X server, gives it a throw-away data,
# cache, config, home and workspace folder, and the helpers every run uses.
# A script that sets `e2e_accessibility=1` before sourcing this file also
# runs on a private session bus with the application's accessibility
# interface on, and reads its windows with `window_holds` and the waits of
# tests/e2e/e2e_waits.sh (tests/e2e/accessible.py, accessible_wait.py).

# QUORVEL_E2E_TRACE=1 traces every step with the seconds since the start.
[ -n "${QUORVEL_E2E_TRACE:-}" ] && PS4='+${SECONDS}s '
exe="$(realpath "$1")"
shots="${2:-}"
e2e_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ -z "${DISPLAY:-}" ] || [ -z "${QUORVEL_E2E_INSIDE:-}" ]; then
  export QUORVEL_E2E_INSIDE=1
  bus=()
  if [ -n "${e2e_accessibility:-}" ]; then
    bus=(dbus-run-session --)
    # The accessibility bus keeps its socket in the runtime folder: runs
    # side by side each get their own, or they answer each other's calls.
    XDG_RUNTIME_DIR="$(mktemp -d)"
    export XDG_RUNTIME_DIR QUORVEL_E2E_RUNTIME="$XDG_RUNTIME_DIR"
  fi
  # xvfb-run -a takes the first display number without a lock file from
  # where it starts looking (and the next one when its server cannot
  # start); runs started together would all pick the same one, so each
  # starts looking somewhere else. A server that started but cannot be
  # reached (a number whose socket another server, or what a killed run
  # left behind, still answers) makes the run give up at once with status
  # 75, before it starts anything: the flow then starts again on another
  # display, twice at most. So does a server that stops answering during
  # the run; the run then leaves a mark, since xvfb-run answers 1 when its
  # server is gone, whatever the run answered.
  # The server never resets (-noreset): an X server resets when its last
  # client leaves and drops whoever connects meanwhile, and the application
  # starts right after short-lived clients (xdpyinfo, xdotool) have left.
  QUORVEL_E2E_LOST_DISPLAY="$(mktemp -u)"
  export QUORVEL_E2E_LOST_DISPLAY
  for attempt in 1 2 3; do
    status=0
    "${bus[@]}" xvfb-run -n $((200 + RANDOM % 600)) -a -s "-screen 0 1400x900x24 -noreset" "$0" "$@" || status=$?
    if [ -e "$QUORVEL_E2E_LOST_DISPLAY" ]; then
      rm -f "$QUORVEL_E2E_LOST_DISPLAY"
      status=75
    fi
    [ "$status" = 75 ] || break
    echo "the private X server could not be reached; starting again on another display" >&2
  done
  [ -n "${QUORVEL_E2E_RUNTIME:-}" ] && rm -rf "$QUORVEL_E2E_RUNTIME"
  exit "$status"
fi
# The X server answers, or the run starts again on another one (above).
timeout 20 xdpyinfo >/dev/null 2>&1 || exit 75

export QT_QPA_PLATFORM=xcb
if [ -n "${e2e_accessibility:-}" ]; then
  # Qt answers on the accessibility bus without a screen reader running.
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
fi
scratch="$(mktemp -d)"
# Processes the script starts in the background; ended with the script.
pids=()
# The application saves on its way out: its folders go once it has ended
# (or after ten seconds, killed), and the clean-up never changes what the
# run answered.
end_run() {
  local status=$? p alive tries=0
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  while [ "$tries" -lt 100 ]; do
    alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    tries=$((tries + 1))
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$scratch" ${QUORVEL_E2E_RUNTIME:+"$QUORVEL_E2E_RUNTIME"} 2>/dev/null || true
  exit "$status"
}
trap end_run EXIT
# Debian's interpreter first on PATH (scripts/install-deps.sh installs it):
# a version manager's shim costs seconds a call on a busy machine, and the
# scripts call it in their waiting loops. A link rather than a shell
# function, so `python3 … &` leaves the server's own pid in $! for the
# clean-up above.
if [ -x /usr/bin/python3 ]; then
  mkdir -p "$scratch/bin" && ln -s /usr/bin/python3 "$scratch/bin/python3" && export PATH="$scratch/bin:$PATH"
fi
export QUORVEL_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home"
mkdir -p "$HOME"
workspace="$scratch/workspace"
mkdir -p "$workspace"

# A private X server that stops answering during a flow (seen on a machine
# running several suites at once) is no failure of the flow: the run starts
# again on another display, as when the server could not be reached at the
# start. What is known of the server is kept on standard error.
restart_if_display_lost() {
  timeout 10 xdpyinfo >/dev/null 2>&1 && return 0
  local number="${DISPLAY#:}"
  number="${number%%.*}"
  echo "the private X server $DISPLAY stopped answering; starting again on another display" >&2
  { ls -l "/tmp/.X$number-lock" "/tmp/.X11-unix/X$number"; pgrep -a -f "Xvfb :$number( |\$)"; } >&2 2>&1 || true
  [ -n "${QUORVEL_E2E_LOST_DISPLAY:-}" ] && : >"$QUORVEL_E2E_LOST_DISPLAY"
  exit 75
}
fail() { restart_if_display_lost; echo "FAIL: $*" >&2; [ -f "$scratch/log" ] && tail -60 "$scratch/log" >&2; exit 1; }
shot() { if [ -n "$shots" ] && command -v import >/dev/null; then mkdir -p "$shots"; import -window root "$shots/$1.png"; fi; }

# What the showing windows of the application `$app` whose title matches
# hold, one element a line: role, name, description, text (tab-separated).
window_holds() { /usr/bin/python3 "$e2e_dir/accessible.py" "$app" "$1" dump 2>/dev/null; }
# The screen rectangle ("x y width height") of the first showing element
# of the role `$2` whose name matches `$3`, in a window whose title matches.
element_box() { /usr/bin/python3 "$e2e_dir/accessible.py" "$app" "$1" box "$2" "$3" 2>/dev/null; }
# Clicks (button `$4`, default 1) the middle of the element `await_place`
# finds.
click_element() {
  local place
  place="$(await_place "$1" "$2" "$3")" || return 1
  xdotool mousemove $place click "${4:-1}"
}
# --sync waits for the focus to arrive and never gives up on a window that
# cannot take it (gone, or not yet mapped): bounded, so a lost focus shows as
# the step that needed it failing rather than as a silent hang.
# Keys sent afterwards reach the window's focused widget: the server hands
# them over in order, after the focus change.
focus() {
  timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null || true
  for _ in $(seq 1 50); do [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0; sleep 0.1; done
  return 0
}

# Whether a window whose title matches `$1` (empty: any top-level window,
# popup menus too) shows an element whose role matches `$2` in whole and
# whose name matches `$3` (and that is in the AT-SPI state `$4`, such as
# "selected", when given); prints its role, name and text.
holds_element() { /usr/bin/python3 "$e2e_dir/accessible.py" "$app" "$1" has "$2" "$3" ${4:+"$4"} 2>/dev/null; }
# The application's showing pop-up windows (menus, popovers: they bypass
# the window manager, and are not tool tips), one id a line. The
# accessibility tree leaves pop-ups out.
popups() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP && continue
    echo "$w"
  done
}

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

# Every wait a flow uses.
source "$e2e_dir/e2e_waits.sh"
if [ -n "${e2e_accessibility:-}" ]; then a11y_serve; fi
