# Every wait of the end-to-end flows, sourced by e2e_common.sh: for the
# state the next step of a flow needs, never for a fixed time. A window
# shown or gone, what a window reports through its accessibility interface
# (tests/e2e/accessible_wait.py, polled inside one process, so a state
# shown for a moment is caught), a value in a package's SQLite file, the
# clipboard, the keyboard focus of a window, a pop-up menu. Each gives up
# after a bound (30 s unless told) and returns 1, so the step that needed
# the state fails with its own message.

# ---- Windows and pop-ups ----

# await_window <title regex>: until a showing window's name matches (a
# loaded machine starts the application slowly); prints its id.
await_window() {
  local pattern="$1" id=""
  for _ in $(seq 1 300); do
    id="$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | tail -1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# await_no_window <title regex>: until no showing window's name matches.
await_no_window() {
  await_true "! xdotool search --onlyvisible --name '$1' >/dev/null 2>&1"
}
# await_popup [n]: until more of the application's pop-ups (see `popups`)
# show than n (default none): a menu or popover shows, and has the keyboard.
await_popup() { await_true "[ \$(popups | wc -l) -gt ${1:-0} ]"; }
# await_no_popup [n]: until no more pop-ups show than n (default none).
await_no_popup() { await_true "[ \$(popups | wc -l) -le ${1:-0} ]"; }

# ---- Any state ----

# await_true <shell command> [seconds]: until the command succeeds; polls
# fast, so a state that shows only briefly is caught.
await_true() {
  local end=$((SECONDS + ${2:-30}))
  while [ "$SECONDS" -lt "$end" ]; do
    eval "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# ---- What the windows report ----

# await_holds <window title regex> <regex>: until the window holds an
# element whose line (as `window_holds` prints it) matches.
await_holds() { await_a11y "$1" 30 dump-holds "$2" >/dev/null; }
# await_gone <window title regex> <regex>: until no window whose title
# matches holds such a line.
await_gone() { await_a11y "$1" 30 dump-gone "$2" >/dev/null; }
# await_element <window title regex> <role regex> <name regex> [state]:
# until an element that `holds_element` would find shows.
await_element() { await_a11y "$1" 30 element "$2" "$3" ${4:+"$4"} >/dev/null; }
# await_no_element <window title regex> <role regex> <name regex> [state]:
# until no such element shows.
await_no_element() { await_a11y "$1" 30 no-element "$2" "$3" ${4:+"$4"} >/dev/null; }
# await_place <window title regex> <role> <name regex>: the screen position
# ("x y") of the first showing element of that role whose name matches.
await_place() { await_a11y "$1" 30 where "$2" "$3"; }

# A flow with the accessibility interface on asks one accessible_wait.py
# for all its waits (started by e2e_common.sh, see `a11y_serve`): the
# interpreter and the accessibility library start once a flow rather than
# once a wait, which on a loaded machine took longer than the states.
a11y_ask=""
a11y_answer=""
a11y_serve() {
  mkfifo "$scratch/a11y.ask" "$scratch/a11y.answer"
  /usr/bin/python3 "$e2e_dir/accessible_wait.py" serve <"$scratch/a11y.ask" >"$scratch/a11y.answer" 2>"$scratch/a11y.log" &
  pids+=("$!")
  exec {a11y_ask}>"$scratch/a11y.ask" {a11y_answer}<"$scratch/a11y.answer"
}
# await_a11y <window title regex> <seconds> <check> <arguments>… (see
# accessible_wait.py): asked of the flow's waiter, else of a process of its
# own; prints what the check prints (the element's line).
await_a11y() {
  if [ -z "$a11y_ask" ]; then
    /usr/bin/python3 "$e2e_dir/accessible_wait.py" "${app:-0}" "$@" 2>/dev/null
    return
  fi
  local IFS=$'\x1f' line
  printf '%s\n' "${app:-0}$IFS$*" >&"$a11y_ask"
  while IFS= read -r line <&"$a11y_answer"; do
    [[ "$line" == $'\x1e'* ]] && return "${line#?}"
    printf '%s\n' "$line"
  done
  return 1
}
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
# await_focused <window title regex> <role regex> [<name regex> [seconds]]:
# until the element that has the keyboard focus has a role matching in
# whole and a matching name (default: any), so keys typed next reach it.
await_focused() { await_a11y "$1" "${4:-30}" focused "$2" "${3:-}" >/dev/null; }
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
# await_new_window <command…>: runs the command and waits until a
# top-level window that was not shown before is (a menu, a pop-up card, a
# dialog); prints its id.
await_new_window() {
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
  menu="$(await_new_window xdotool key alt+a)" || return 1
  submenu="$(await_new_window xdotool key Return)" || { xdotool key Escape; return 1; }
  local _i
  for ((_i = 0; _i < $2; _i++)); do xdotool key Down; done
  xdotool key Return
  await_unmapped_window "$submenu" && await_unmapped_window "$menu"
}

# await_count_of <window title regex> <role regex> <name regex> <state> <n>
# [seconds]: until exactly n showing elements of that role and name are
# there, each in the AT-SPI state (e.g. "selected"; "" for any); prints
# their names, one a line.
await_count_of() { await_a11y "$1" "${6:-30}" count "$2" "$3" "$4" "$5"; }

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
# await_placed <window title regex> <role regex> <name regex>: until such an
# element shows (up to 30 s); prints its line, then, once its place has
# settled, the screen rectangles of the element, its parent and its first
# and last characters (x y width height, tab-separated, "-" when not known).
await_placed() { /usr/bin/python3 "$e2e_dir/accessible_wait.py" "$app" "$1" 30 placed "$2" "$3" 2>/dev/null; }

# await_focused_line <window title regex> <line regex> [seconds]: until the
# element with the keyboard focus has a matching line (role, name,
# description, text): for a field known by its placeholder alone.
await_focused_line() { await_a11y "$1" "${3:-30}" focused-line "$2" >/dev/null; }
