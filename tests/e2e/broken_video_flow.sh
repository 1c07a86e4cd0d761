#!/usr/bin/env bash
# A video whose stored file breaks off after its header, in the real
# executable under a private X server: a ten-second clip is imported, its
# stored copy is then cut to its header and a fraction of a second of data
# (as a damaged disk or an interrupted copy leaves it); pressing play ends
# at once in "Video unavailable" with the "Retry video" button, the player
# and its playback link are gone, and a press on the button tries again.
#
#   tests/e2e/broken_video_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, ffmpeg, sqlite3, ImageMagick, a session bus
# (dbus-run-session) and AT-SPI for python3 (python3-gi, gir1.2-atspi-2.0).
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"
title='^Reels — Quorvel$'

# Waits until the board holds `$1` live elements.
await_elements() { await_db board_db "SELECT count(*) FROM elements WHERE deleted_at IS NULL" "$1" 60; }
# Waits until the video's tile shows a control of that name.
await_control() { await_named "$title" '^push button$' "$1"; }
playback_links() { find "$scratch" -maxdepth 6 -type d -name 'quorvel-playback-*' 2>/dev/null | wc -l; }
selection_box() {
  import -window root "$scratch/probe.png"
  convert "$scratch/probe.png" -fuzz 6% -fill black +opaque "rgb(10,132,255)" -trim -format "%X %Y %w %h" info: | tr -d '+'
  echo
}
# The band below the centre button, where the tile says "Video
# unavailable", as picture $1; and how many of its pixels differ from the
# band before playing.
band() { import -window root -crop "$((bw - 40))x30+$((bx + 20))+$((by + bh / 2 + 28))" "$scratch/$1.png"; }
message_pixels() {
  band now
  (compare -metric AE -fuzz 10% "$scratch/before.png" "$scratch/now.png" null: 2>&1 || true) | cut -d" " -f1
}

clip="$scratch/clip.mp4"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 -f lavfi -i sine=frequency=440:duration=10 \
  -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -movflags +faststart "$clip"
size="$(stat -c %s "$clip")"

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Damage Reels)"

await_focus "$board" || fail "the board window did not take the focus"
eval "$(xdotool getwindowgeometry --shell "$board")"
xdotool mousemove --window "$board" $((WIDTH / 2 + 100)) $((HEIGHT / 2 + 80)); xdotool click 1
xdotool key i
dialog="$(await_window '^Add Images$')" || fail "no file dialog"
await_focus "$dialog" || fail "the file dialog did not take the focus"
await_focused '^Add Images$' '^text$' '' || fail "the file dialog's name field does not have the keys"
xdotool type --delay 10 "$clip"
await_field '^Add Images$' '^text$' '' 'clip\.mp4$' || fail "the file dialog's name field does not hold the clip's path"
xdotool key Return
await_elements 1 || fail "the clip was not imported"
await_count_of "$title" '^image$' '^Video: clip\.mp4$' selected 1 >/dev/null || fail "the imported clip is not selected"
await_control '^Play video$' || fail "the imported clip offers no play button"
await_focus "$board" || fail "the board window did not take the focus back"
for _ in $(seq 1 100); do
  read -r bx by bw bh < <(selection_box) || true
  [ -n "${bw:-}" ] && break
  sleep 0.1
done
[ -n "${bw:-}" ] || fail "the imported clip is not selected"

# Every copy the application keeps of the clip (the board's stored asset,
# and the import's private copy the element may still read), cut inside
# its media data: the header still promises ten seconds.
copies=()
for _ in $(seq 1 50); do
  copies=()
  while IFS= read -r f; do
    [ "$f" != "$clip" ] && [ "$(stat -c %s "$f")" = "$size" ] && cmp -s "$f" "$clip" && copies+=("$f")
  done < <(find "$scratch" -type f -size +100k)
  [ "${#copies[@]}" -gt 0 ] && break
  sleep 0.2
done
[ "${#copies[@]}" -gt 0 ] || fail "no stored copy of the clip"
# The movie box comes first (faststart), so the first "mdat" in the file is
# the media data box's type; a twentieth of its payload is kept.
for stored in "${copies[@]}"; do
  type_at="$(grep -obUa mdat "$stored" | head -1 | cut -d: -f1)"
  [ -n "$type_at" ] || fail "no media data in $stored"
  box_size="$(od -An -tu4 --endian=big -j $((type_at - 4)) -N4 "$stored" | tr -d ' ')"
  truncate -s $((type_at + 4 + (box_size - 8) / 20)) "$stored"
done
echo "cut ${#copies[@]} copies"
band before
shot 01-imported

# Play: the tile fails at once and says so.
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)); xdotool click 1
failed=""
for _ in $(seq 1 100); do
  [ "$(message_pixels)" -gt 150 ] && [ "$(playback_links)" = "0" ] && { failed=1; break; }
  sleep 0.2
done
[ -n "$failed" ] || fail "no \"Video unavailable\" after playing the broken file"
await_control '^Retry video$' || fail "the failed tile offers no \"Retry video\""
grep -q "Video playback failed" "$scratch/log" || fail "the failure was not logged"
shot 02-unavailable

# Retry tries again and fails the same way.
xdotool click 1
for _ in $(seq 1 100); do
  [ "$(grep -c "Video playback failed" "$scratch/log")" -ge 2 ] && [ "$(playback_links)" = "0" ] && break
  sleep 0.2
done
[ "$(grep -c "Video playback failed" "$scratch/log")" -ge 2 ] || fail "the retry did not play again"
[ "$(message_pixels)" -gt 150 ] || fail "the retry did not end in \"Video unavailable\""
await_control '^Retry video$' || fail "the retried tile offers no \"Retry video\""
shot 03-retried

await_focus "$board" || fail "the board window did not take the focus"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"
echo "broken video flow passed"
