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
# Needs Xvfb, xdotool, xmessage, ffmpeg, sqlite3 and ImageMagick.
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

source "$(dirname "$0")/e2e_common.sh"

elements() { local db; db="$(board_db)"; [ -n "$db" ] && sqlite3 "$db" "SELECT count(*) FROM elements WHERE deleted_at IS NULL" || echo 0; }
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
differs() { [ "$( (compare -metric AE -fuzz 2% "$scratch/$1.png" "$scratch/$2.png" null: 2>&1 || true) | cut -d" " -f1)" -gt 100 ]; }

clip="$scratch/clip.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=6 -f lavfi -i sine=frequency=440:duration=6 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$clip"

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
sleep 0.5
board="$(new_project_and_board Reels Motion)"
sleep 0.5

# The clip through the file dialog; it lands selected in the middle.
eval "$(xdotool getwindowgeometry --shell "$board")"
xdotool mousemove --window "$board" $((WIDTH / 2 + 100)) $((HEIGHT / 2 + 80)); xdotool click 1; sleep 0.3
xdotool key i
dialog="$(await_window '^Add Images$')" || fail "no file dialog"
focus "$dialog"; xdotool type --delay 10 "$clip"; xdotool key Return
for _ in $(seq 1 50); do [ "$(elements)" = "1" ] && break; sleep 0.2; done
[ "$(elements)" = "1" ] || fail "the clip was not imported"
sleep 1
focus "$board"
read -r bx by bw bh < <(selection_box)
[ -n "${bw:-}" ] || fail "the imported clip is not selected"
shot 01-video

# Alt+Ctrl+C at the start: a still beside the video, the frame ffmpeg reads at 0.
xdotool key ctrl+alt+c
for _ in $(seq 1 50); do [ "$(elements)" = "2" ] && break; sleep 0.2; done
[ "$(elements)" = "2" ] || fail "the capture added no image"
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
xdotool mousemove $((bx + 30)) $((by + 30)); xdotool click 1; sleep 0.3
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)); xdotool click 1
sleep 1
picture a
moves_from a || fail "the picture does not move while playing"
[ "$(playback_links)" = "1" ] || fail "no playback link while playing"
shot 03-playing

# Space pauses: the picture stands still.
xdotool key space
still=""
for _ in $(seq 1 20); do
  picture c; sleep 0.5; picture d
  differs c d || { still=1; break; }
done
[ -n "$still" ] || fail "the picture moves after Space"
shot 04-paused

# A press on the slider jumps (the bar lies along the bottom edge).
xdotool mousemove $((bx + bw * 3 / 5)) $((by + bh - 30)); xdotool mousedown 1; sleep 0.1
xdotool mousemove $((bx + bw * 3 / 5 + 10)) $((by + bh - 30)); sleep 0.1; xdotool mouseup 1
moves_from d || fail "the slider did not move the picture"

# Two seconds paused: the player and its link are gone, the paused frame stays.
for _ in $(seq 1 150); do [ "$(playback_links)" = "0" ] && break; sleep 0.1; done
[ "$(playback_links)" = "0" ] || fail "the playback link outlived the pause"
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
focus "$board"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"
echo "video flow passed"
