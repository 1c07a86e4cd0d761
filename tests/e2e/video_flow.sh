#!/usr/bin/env bash
# A video on the canvas in the real executable under a private X server: a
# clip is imported and lands selected; Alt+Ctrl+C at its start adds a
# 1280 × 720 still that matches ffmpeg's own first frame (PSNR ≥ 40 dB);
# the play button starts it and the picture moves; Space pauses; a press on
# the slider moves the position; after two seconds paused the player and
# its playback link are gone and the tile offers "Resume video"; playing
# again resumes there; another X client taking the focus stops playback.
# (Xvfb runs no window manager, so nothing can minimise the window here;
# the minimise rule is covered by the media visibility tests.)
#
#   tests/e2e/video_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, xmessage, ffmpeg, sqlite3, ImageMagick, a session bus
# (dbus-run-session) and AT-SPI for python3 (python3-gi, gir1.2-atspi-2.0).
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"
title='^Motion — Quorvel$'

playback_links() { find "$scratch" -maxdepth 6 -type d -name 'quorvel-playback-*' 2>/dev/null | wc -l; }
# The bounding box (x y w h, screen) of the canvas's selection outline.
selection_box() {
  import -window root "$scratch/probe.png"
  convert "$scratch/probe.png" -fuzz 6% -fill black +opaque "rgb(10,132,255)" -trim -format "%X %Y %w %h" info: | tr -d '+'
  echo
}
# The video's picture above the control bar, left of the capture button.
picture() {
  import -window root -crop "$((bw - 100))x$((bh - 90))+$((bx + 20))+$((by + 20))" "$scratch/$1.png"
}
# Whether the picture changes from snapshot $1 within a few seconds (the
# machine may be loaded; nothing here is timed).
moves_from() {
  for _ in $(seq 1 15); do
    picture now
    differs "$1" now && return 0
    sleep 0.2
  done
  return 1
}
# Waits until the board holds `$1` live elements.
await_elements() { await_db board_db "SELECT count(*) FROM elements WHERE deleted_at IS NULL" "$1" 60; }
# Waits until the video's tile (or its player) shows a control of that name.
await_control() { await_named "$title" '^push button$' "$1"; }
await_video_selected() { await_count_of "$title" '^image$' '^Video: clip\.mp4$' selected 1 >/dev/null; }
# Waits until the canvas shows the selection outline; sets bx by bw bh.
await_selection_box() {
  for _ in $(seq 1 100); do
    read -r bx by bw bh < <(selection_box) || true
    [ -n "${bw:-}" ] && return 0
    sleep 0.1
  done
  return 1
}
differs() { [ "$( (compare -metric AE -fuzz 2% "$scratch/$1.png" "$scratch/$2.png" null: 2>&1 || true) | cut -d" " -f1)" -gt 100 ]; }

clip="$scratch/clip.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=6 -f lavfi -i sine=frequency=440:duration=6 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$clip"

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Reels Motion)"

# The clip through the file dialog; it lands selected in the middle.
eval "$(xdotool getwindowgeometry --shell "$board")"
await_focus "$board" || fail "the board window did not take the focus"
xdotool mousemove --window "$board" $((WIDTH / 2 + 100)) $((HEIGHT / 2 + 80)); xdotool click 1
xdotool key i
dialog="$(await_window '^Add Images$')" || fail "no file dialog"
await_focus "$dialog" || fail "the file dialog did not take the focus"
await_focused '^Add Images$' '^text$' '' || fail "the file dialog's name field does not have the keys"
xdotool type --delay 10 "$clip"
await_field '^Add Images$' '^text$' '' 'clip\.mp4$' || fail "the file dialog's name field does not hold the clip's path"
xdotool key Return
await_elements 1 || fail "the clip was not imported"
await_video_selected || fail "the imported clip is not selected"
await_control '^Capture video frame as image$' || fail "the selected clip offers no capture button"
await_focus "$board" || fail "the board window did not take the focus back"
await_selection_box || fail "the imported clip is not selected"
shot 01-video

# Alt+Ctrl+C at the start: a still beside the video, the frame ffmpeg reads at 0.
xdotool key ctrl+alt+c
await_elements 2 || fail "the capture added no image"
still=""
for f in $(find "$QUORVEL_DATA_HOME" -path '*Working*' -path '*assets*' -type f); do
  [ "$(identify -format '%m %w %h' "$f" 2>/dev/null)" = "PNG 1280 720" ] && still="$f"
done
[ -n "$still" ] || fail "no 1280 x 720 PNG among the board's assets"
ffmpeg -v error -y -ss 0 -i "$clip" -frames:v 1 "$scratch/reference.png"
psnr="$( (compare -metric PSNR "$still" "$scratch/reference.png" null: 2>&1 || true) | cut -d" " -f1)"
awk -v p="$psnr" 'BEGIN { exit !(p == "inf" || p >= 40) }' || fail "the still's PSNR is $psnr dB"
echo "capture PSNR $psnr dB"
shot 02-captured

# Select the video again and press its play button: the picture moves.
xdotool mousemove $((bx + 30)) $((by + 30)); xdotool click 1
await_video_selected || fail "a click did not select the video again"
await_control '^Play video$' || fail "the video offers no play button"
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)); xdotool click 1
await_control '^Pause video$' || fail "the play button did not start the video"
picture a
moves_from a || fail "the picture does not move while playing"
[ "$(playback_links)" = "1" ] || fail "no playback link while playing"
shot 03-playing

# Space pauses: the picture stands still.
xdotool key space
await_control '^Resume video$' || fail "Space did not pause the video"
still=""
for _ in $(seq 1 20); do
  picture c; sleep 0.5; picture d
  differs c d || { still=1; break; }
done
[ -n "$still" ] || fail "the picture moves after Space"
shot 04-paused

# A press on the slider jumps (the bar lies along the bottom edge).
xdotool mousemove $((bx + bw * 3 / 5)) $((by + bh - 30)) mousedown 1
xdotool mousemove $((bx + bw * 3 / 5 + 10)) $((by + bh - 30)) mouseup 1
moves_from d || fail "the slider did not move the picture"

# Two seconds paused: the player and its link are gone, the paused frame stays.
for _ in $(seq 1 150); do [ "$(playback_links)" = "0" ] && break; sleep 0.1; done
[ "$(playback_links)" = "0" ] || fail "the playback link outlived the pause"
await_unnamed "$title" '' '^Video player$' || fail "the player outlived the pause"
await_control '^Resume video$' || fail "the tile does not offer \"Resume video\""
picture f
mean="$(convert "$scratch/f.png" -colorspace Gray -format '%[fx:mean]' info:)"
awk -v m="$mean" 'BEGIN { exit !(m > 0.2) }' || fail "the paused frame is not shown (mean $mean)"
shot 05-resume

# Play resumes there; another client taking the focus stops it.
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)); xdotool click 1
for _ in $(seq 1 50); do [ "$(playback_links)" = "1" ] && break; sleep 0.2; done
[ "$(playback_links)" = "1" ] || fail "play did not resume"
picture g
moves_from g || fail "the resumed picture does not move"
xmessage -geometry +10+10 "elsewhere" &
pids+=("$!")
other="$(await_window '^xmessage$')" || fail "no other client"
timeout 5 xdotool windowactivate --sync "$other" 2>/dev/null || timeout 5 xdotool windowfocus --sync "$other"
released=""
for _ in $(seq 1 50); do
  [ "$(playback_links)" = "0" ] && { released=1; break; }
  sleep 0.2
done
[ -n "$released" ] || fail "playback went on with another client active"
shot 06-deactivated

xdotool windowactivate "$board" 2>/dev/null || true
await_focus "$board" || fail "the board window did not take the focus back"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"
echo "video flow passed"
