#!/usr/bin/env bash
# On a desktop where nothing answers the launchers (xdg-open, gio and the
# file manager's D-Bus service all fail), the real executable under a
# private X server says so in its window: "Show in File Manager" on a board
# and a link card's "Open ↗" each bring up an alert. A link to a site that
# cannot be reached says "Preview unavailable" within the fetch's time
# rather than spinning through every later try.
#
#   tests/e2e/launcher_failure_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, sqlite3, ImageMagick and the accessibility bus
# (python3-gi, gir1.2-atspi-2.0, dbus).
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x
e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

# Launchers that are there but fail, as on a desktop without a browser or
# file manager; each records that it was asked.
stubs="$scratch/launchers"
mkdir -p "$stubs"
for launcher in xdg-open:3 gio:2 dbus-send:1; do
  name="${launcher%%:*}"
  printf '#!/bin/sh\necho "$*" >> "%s/%s.log"\nexit %s\n' "$stubs" "$name" "${launcher##*:}" >"$stubs/$name"
  chmod +x "$stubs/$name"
done

PATH="$stubs:$PATH" QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio First)"

# A link to a host that no resolver knows: the offline case.
await_focus "$board" || fail "the board window did not take the focus"
eval "$(xdotool getwindowgeometry --shell "$board")"
xdotool mousemove --window "$board" $((WIDTH / 2 + 130)) $((HEIGHT / 2 + 200)); xdotool click 1
xdotool key l
await_focused_line '' $'^text\t' || fail "L opened no link field with the keys"
xdotool type --delay 10 "https://quorvel-offline.invalid/notes"
await_focused_line '' $'^text\t.*\thttps://quorvel-offline\.invalid/notes$' || fail "the link field does not hold the address"
xdotool key Return
added=$SECONDS

# The fetch fails at once (no such host); the card says so without waiting
# for the later tries of the fetch.
fetch_state() {
  local db
  db="$(board_db)"
  [ -n "$db" ] && sqlite3 "$db" "SELECT state FROM metadata_jobs WHERE processor='link.fetch'" 2>/dev/null || true
}
for _ in $(seq 1 300); do
  case "$(fetch_state)" in retryWaiting|failed) break ;; esac
  sleep 0.1
done
case "$(fetch_state)" in retryWaiting|failed) ;; *) fail "the fetch of the offline link never ended (state: $(fetch_state))" ;; esac
# The card: its grey-green picture area, whose bottom-right corner holds Open.
# Only the canvas's middle is searched: the sidebar's field and the
# overlays at its edges have light greys of their own.
card_picture() {
  local x y w h
  eval "$(xdotool getwindowgeometry --shell "$board")"
  x=$((X + 280)); y=$((Y + 160)); w=$((WIDTH - 280 - 20)); h=$((HEIGHT - 160 - 120))
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$scratch/probe.png"
  convert "$scratch/probe.png" -fuzz 0.5% -fill black +opaque "rgb(232,237,235)" -trim -format "%X %Y %w %h" info: \
    | tr -d '+' | awk -v x="$x" -v y="$y" '{ print $1 + x, $2 + y, $3, $4 }'
}
# The failure row: "Preview unavailable" beside a Retry button, whose light
# grey fill is counted below the picture (a loading card has neither).
retry_fill() {
  local px py pw ph
  read -r px py pw ph < <(card_picture)
  [ -n "${pw:-}" ] || { echo 0; return; }
  import -window root -crop "${pw}x130+${px}+$((py + ph))" "$scratch/row.png"
  convert "$scratch/row.png" -fuzz 0.6% -fill black +opaque "rgb(237,237,237)" -fill white -opaque "rgb(237,237,237)" \
    -colorspace gray -format "%[fx:int(mean*w*h)]" info:
}
shown=""
while [ $((SECONDS - added)) -le 40 ]; do
  [ "$(retry_fill)" -gt 120 ] && { shown=1; break; }
  sleep 0.2
done
shot 01-offline-link
[ -n "$shown" ] || fail "the offline card never said it could not be fetched"
echo "the offline link said so after $((SECONDS - added)) s"
[ $((SECONDS - added)) -le 25 ] || fail "the offline link took longer than its fetch time to say so"

# Open ↗ on the card: no browser answers, and the window says so.
read -r px py pw ph < <(card_picture)
[ -n "${pw:-}" ] || fail "the link card was not found"
xdotool mousemove $((px + pw - 9 - 28)) $((py + ph - 9 - 12)) click 1
alert="$(await_window 'Open Link$')" || fail "a link no browser opened was not told"
shot 02-open-failed
grep -q 'quorvel-offline.invalid/notes' "$stubs/xdg-open.log" || fail "xdg-open was not asked"
grep -q 'quorvel-offline.invalid/notes' "$stubs/gio.log" || fail "gio was not asked after xdg-open failed"
await_holds 'Open Link$' 'No web browser answered' || fail "the alert does not say what happened"
await_focus "$alert" || fail "the alert did not take the focus"
xdotool key Return
await_unmapped_window "$alert" || fail "Return did not close the alert"

# Show in File Manager on the board's row in the sidebar.
place=""
for role in 'push button' 'filler' 'panel' 'list item' 'unknown'; do
  place="$(/usr/bin/python3 "$e2e_dir/accessible.py" "$app" 'Quorvel' where "$role" '^First$' 2>/dev/null)" && break
  place=""
done
[ -n "$place" ] || { window_holds 'Quorvel' >&2; fail "the board's row was not found"; }
await_focus "$board" || fail "the board window did not take the focus"
menu="$(await_new_window xdotool mousemove $place click 3)" || fail "the board's row opened no menu"
# From the menu's foot: "Delete Board…", the board's AI access, then
# "Show in File Manager".
xdotool key Up Up Up Return
alert="$(await_window 'Show in File Manager$')" || fail "a board no file manager showed was not told"
shot 03-reveal-failed
grep -q 'org.freedesktop.FileManager1.ShowItems' "$stubs/dbus-send.log" || fail "the file manager service was not asked"
grep -q "$workspace/Studio" "$stubs/xdg-open.log" || fail "the board's folder was not opened after the service failed"
await_holds 'Show in File Manager$' 'First\.quorvel' || fail "the alert does not say where the board is"
await_focus "$alert" || fail "the alert did not take the focus"
xdotool key Return
await_unmapped_window "$alert" || fail "Return did not close the alert"

await_focus "$board" || fail "the board window did not take the focus"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"
echo "launcher failure flow passed"
