# Waits for the state the next step of a flow needs, sourced after
# e2e_common.sh: what the window reports through its accessibility
# interface (tests/e2e/accessible_wait.py, polled inside one process, so a
# state shown for a moment is caught), a value in a package's SQLite file,
# the clipboard, the keyboard focus of a window. Each gives up after a
# bound (30 s unless told) and returns 1, so the step that needed the state
# fails with its own message.

# await_a11y <window title regex> <seconds> <check> <arguments>… (see
# accessible_wait.py); prints the element's line.
await_a11y() { /usr/bin/python3 "$e2e_dir/accessible_wait.py" "$app" "$@" 2>/dev/null; }
# await_named <window title regex> <role regex> <name regex> [seconds]:
# until a showing element of that role and name is there.
await_named() { await_a11y "$1" "${4:-30}" named "$2" "$3" >/dev/null; }
# await_unnamed <window title regex> <role regex> <name regex> [seconds]:
# until no showing element of that role and name is there.
await_unnamed() { await_a11y "$1" "${4:-30}" gone "$2" "$3" >/dev/null; }
# await_line <window title regex> <line regex> [seconds]: until a showing
# element's line (role, name, description, text) matches; `await_holds`
# that stops at the first match.
await_line() { await_a11y "$1" "${3:-30}" holds "$2" >/dev/null; }
# await_focused <window title regex> <role regex> <name regex> [seconds]:
# until the element that has the keyboard focus is that one, so keys typed
# next reach it.
await_focused() { await_a11y "$1" "${4:-30}" focused "$2" "$3" >/dev/null; }
# await_field <window title regex> <role regex> <name regex> <text regex>
# [seconds]: until that element holds a matching text (what was typed
# arrived).
await_field() { await_a11y "$1" "${5:-30}" text "$2" "$3" "$4" >/dev/null; }

# await_db <sqlite file or command printing its path> <sql> <expected>
# [seconds]: until the query prints the expected value; the file is looked
# up afresh on every poll (a save swaps in a new one).
await_db() {
  local end=$((SECONDS + ${4:-30})) db value=""
  while :; do
    db="$1"
    [ -f "$db" ] || db="$(eval "$1" 2>/dev/null || true)"
    value="$( [ -n "$db" ] && sqlite3 "$db" "$2" 2>/dev/null || true)"
    [ "$value" = "$3" ] && return 0
    [ "$SECONDS" -ge "$end" ] && { echo "last value of [$2]: $value" >&2; return 1; }
    sleep 0.1
  done
}

# await_clipboard <text>: until the desktop's clipboard hands out the text
# (xclip serves it from a process of its own that takes the selection a
# moment after it starts).
await_clipboard() {
  for _ in $(seq 1 300); do
    [ "$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)" = "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# Whether the keyboard focus is on the window `$1` or on a window inside it
# (a web page's view has a native window of its own).
focus_within() {
  local focused
  focused="$(xdotool getwindowfocus -f 2>/dev/null || true)"
  [ -n "$focused" ] || return 1
  [ "$focused" = "$1" ] && return 0
  xwininfo -tree -id "$1" 2>/dev/null | grep -qiE "^ +$(printf '0x%x' "$focused") "
}
# await_focus <window id>: until the window has the keyboard focus (asked
# again while it has not), so the keys sent next go to it.
await_focus() {
  for _ in $(seq 1 100); do
    focus_within "$1" && return 0
    timeout 5 xdotool windowfocus --sync "$1" 2>/dev/null || true
    focus_within "$1" && return 0
    sleep 0.1
  done
  return 1
}

# await_unmapped_window <window id>: until the window is no longer shown.
await_unmapped_window() {
  for _ in $(seq 1 300); do
    xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}

# The top-level windows shown, one id a line (menus and other pop-ups, which
# the accessibility tree leaves out, are among them).
mapped_windows() { xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | sort || true; }
# await_popup <command…>: runs the command and waits until a top-level
# window that was not shown before is; prints its id.
await_popup() {
  local before id=""
  before="$(mapped_windows)"
  "$@"
  for _ in $(seq 1 300); do
    id="$(comm -13 <(echo "$before") <(mapped_windows) | tail -1)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.05
  done
  return 1
}

# choose_ai_access <downs> in the window `$1`: opens the AI menu (Alt+A),
# its first item "AI Access" and, once each pop-up is shown, steps `$2`
# times down the levels and chooses that one; waits until the menus close.
choose_ai_access() {
  local menu submenu
  await_focus "$1" || return 1
  menu="$(await_popup xdotool key alt+a)" || return 1
  submenu="$(await_popup xdotool key Return)" || { xdotool key Escape; return 1; }
  local _i
  for ((_i = 0; _i < $2; _i++)); do xdotool key Down; done
  xdotool key Return
  await_unmapped_window "$submenu" && await_unmapped_window "$menu"
}

# await_count_of <window title regex> <role regex> <name regex> <state> <n>
# [seconds]: until exactly n showing elements of that role and name are
# there, each in the AT-SPI state (e.g. "selected"; "" for any); prints
# their names, one a line.
await_count_of() { /usr/bin/python3 "$e2e_dir/accessible_wait.py" "$app" "$1" "${6:-30}" count "$2" "$3" "$4" "$5"; }

# await_clipboard_target <MIME type>: until the desktop's clipboard offers
# that type.
await_clipboard_target() {
  for _ in $(seq 1 300); do
    timeout 5 xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.05
  done
  return 1
}

# await_row <window title regex> <name> <regex> [seconds]: until the names
# of the showing element called <name> and its showing siblings (a caption
# and its buttons), space-separated, match; prints them.
await_row_of() { await_a11y "$1" "${4:-30}" row "$2" "$3"; }

# A state the window shows for a moment only (a chip shown while an AI
# application writes): listen for it before the step that shows it, then
# wait. await_appearing_start <window title regex> <role regex> <name regex>
# returns once the listener listens; await_appearing waits (up to 60 s)
# until the element was shown and prints its line.
await_appearing_start() {
  appearing="$scratch/appearing.$RANDOM"
  /usr/bin/python3 "$e2e_dir/accessible_wait.py" "$app" "$1" 60 appears "$2" "$3" >"$appearing" 2>/dev/null &
  appearing_pid=$!
  pids+=("$appearing_pid")
  for _ in $(seq 1 600); do
    grep -qx ready "$appearing" 2>/dev/null && return 0
    kill -0 "$appearing_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
await_appearing() {
  wait "$appearing_pid" || return 1
  sed -n 2p "$appearing"
}

# await_focused_line <window title regex> <line regex> [seconds]: until the
# element with the keyboard focus has a matching line (role, name,
# description, text): for a field known by its placeholder alone.
await_focused_line() { await_a11y "$1" "${3:-30}" focused-line "$2" >/dev/null; }
