#!/usr/bin/env bash
# An animated GIF on a board, driven as a person would under a private X
# server: it plays once added; a click on its GIF button pauses it (the
# screen stands still) and another resumes it (the screen moves again);
# minimising the window or giving the keyboard to another X client stops the
# animation and releases its playback, and coming back plays it again.
#
#   tests/e2e/gif_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, python3 and ImageMagick (convert, compare, import,
# display).
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

source "$(dirname "$0")/e2e_common.sh"

# No window manager runs here, so minimising is done the way one does it:
# the window is marked iconic (WM_STATE) and unmapped; restoring marks it
# normal and maps it again.
wm_state() {
  python3 - "$1" "$2" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_void_p, ctypes.c_int]
x.XMapWindow.argtypes = x.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
window, iconic = int(sys.argv[1]), sys.argv[2] == "iconic"
atom = x.XInternAtom(d, b"WM_STATE", 0)
data = (ctypes.c_long * 2)(3 if iconic else 1, 0)
x.XChangeProperty(d, window, atom, atom, 32, 0, ctypes.cast(data, ctypes.c_void_p), 2)
(x.XUnmapWindow if iconic else x.XMapWindow)(d, window)
x.XFlush(d)
x.XCloseDisplay(d)
PY
}

grab() { import -window root "$1"; }
# Waits until the tile moves (any two samples within 1.2 s, three loops of
# the GIF, differ) or stands still (no change for 1.2 s); at most 20 s.
tile_moving() { python3 "$(dirname "$0")/screen_motion.py" "$tx" "$ty" "$tw" "$th" moving 1.2; }
tile_still() { python3 "$(dirname "$0")/screen_motion.py" "$tx" "$ty" "$tw" "$th" still 1.2; }
log_count() { grep -c "$1" "$scratch/log" || true; }
# Waits (up to 30 s) until the log holds more than `$2` lines matching `$1`.
await_log() {
  for _ in $(seq 1 300); do
    [ "$(log_count "$1")" -gt "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

gif="$scratch/blink.gif"
# Without dithering ImageMagick writes the four flat frames at once (with
# it, tens of seconds on a busy machine).
convert -delay 10 -size 320x220 xc:'#e03030' xc:'#30b050' xc:'#3050e0' xc:'#e0c020' +dither -layers Optimize -loop 0 "$gif"

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
pids+=("$!")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Motion Loops)"
focus "$board"
xdotool key i
dialog="$(await_window '^Add Images$')" || fail "no file dialog"
focus "$dialog"; xdotool type --delay 10 "$gif"; xdotool key Return
await_log 'GIF playback loaded' 0 || fail "no playback was loaded"
focus "$board"
xdotool mousemove 5 5

# Where the tile is: wherever the screen keeps changing while it plays
# (the selection's panels appearing change it once).
box="$(python3 "$(dirname "$0")/screen_motion.py" 0 0 1400 900 box 2.4 || true)"
[[ "$box" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "the GIF does not move on screen ($box)"
tw="${BASH_REMATCH[1]}"; th="${BASH_REMATCH[2]}"; tx="${BASH_REMATCH[3]}"; ty="${BASH_REMATCH[4]}"
[ "$tw" -ge 150 ] && [ "$th" -ge 100 ] || fail "the moving area is too small for the tile: $box"
[ "$(log_count 'GIF playback loaded')" -ge 1 ] || fail "no playback was loaded"
shot 01-gif-playing
echo "tile at ${tw}x${th}+${tx}+${ty}" >&2
# The button sits 8 points in from the tile's bottom-right corner.
bx=$((tx + tw - 8 - 29)); by=$((ty + th - 8 - 12))

# Pause: the tile stands still; resume: it moves again.
xdotool mousemove "$bx" "$by" click 1
xdotool mousemove 5 5
tile_still || fail "the GIF still moves after the pause click"
shot 02-gif-paused
xdotool mousemove "$bx" "$by" click 1
xdotool mousemove 5 5
tile_moving || fail "the GIF does not move after the resume click"

# Minimised: the playback goes; restored: it plays again.
released="$(log_count 'GIF playback released')"
loaded="$(log_count 'GIF playback loaded')"
wm_state "$board" iconic
await_log 'media may run: false' 0 || fail "minimising did not stop media"
await_log 'GIF playback released' "$released" || fail "minimising kept the playback"
wm_state "$board" normal
focus "$board"
await_log 'GIF playback loaded' "$loaded" || fail "the playback did not come back after restoring"
tile_moving || fail "the GIF does not move after restoring the window"
shot 03-gif-restored

# Another X client takes the keyboard: this application is no longer active.
display -title other -size 200x120 xc:gray &
pids+=("$!")
other="$(await_window '^other')" || fail "no other client window"
released="$(log_count 'GIF playback released')"
loaded="$(log_count 'GIF playback loaded')"
focus "$other"
await_log 'GIF playback released' "$released" || fail "deactivating kept the playback"
tile_still || fail "the GIF still moves while another client is active"
shot 04-gif-inactive
focus "$board"
await_log 'GIF playback loaded' "$loaded" || fail "the playback did not come back on activation"
tile_moving || fail "the GIF does not move once the window is active again"

focus "$board"
xdotool key ctrl+q
wait "${pids[0]}" 2>/dev/null || true
echo "gif flow passed"
