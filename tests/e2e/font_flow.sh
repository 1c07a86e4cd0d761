#!/usr/bin/env bash
# Drives the real executable through the font paths: F opens the font panel,
# its file import adds DejaVu Sans as one font element whose file is stored
# byte for byte; a font address on the machine itself is refused before any
# connection; --font-lab shows a font file, and the placeholder for a missing
# path and for /dev/zero.
#
#   tests/e2e/font_flow.sh <quorvel executable> [screenshot folder]
set -euo pipefail

source "$(dirname "$0")/e2e_common.sh"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$font" ] || fail "fonts-dejavu-core is not installed"

# A listener that must never see a connection.
mkdir -p "$scratch/hidden"
python3 - "$scratch/hidden.port" "$scratch/hidden.log" <<'PY' &
import socket, sys
portfile, logfile = sys.argv[1:3]
server = socket.socket(); server.bind(("127.0.0.1", 0)); server.listen(5)
open(portfile, "w").write(str(server.getsockname()[1]))
while True:
    connection, _ = server.accept()
    open(logfile, "a").write("connection\n")
    connection.close()
PY
pids+=($!)
for _ in $(seq 1 50); do [ -s "$scratch/hidden.port" ] && break; sleep 0.1; done
hidden="$(cat "$scratch/hidden.port")"

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=($app)
main="$(await_window 'Quorvel$')" || fail "no window appeared"
sleep 0.5
board="$(new_project_and_board Type Faces)"
package="$workspace/Type/Faces.quorvel"
sleep 0.5

open_font_panel() {
  focus "$board"
  eval "$(xdotool getwindowgeometry --shell "$board")"
  xdotool mousemove --window "$board" $((WIDTH / 2 + $1)) $((HEIGHT / 2 + 150)); xdotool click 1; sleep 0.3
  xdotool key f
  sleep 0.6
}

# F, then "Import font files…" (the button before the address field).
open_font_panel 0
shot 01-font-panel
xdotool key shift+Tab space
dialog="$(await_window '^Add Fonts$')" || fail "no font file dialog"
focus "$dialog"; xdotool type --delay 10 "$font"; xdotool key Return
sleep 3
shot 02-font-tile

# A double click on the new tile (it lands at the middle of the canvas,
# right of the sidebar) opens the font editor; Escape closes it unsaved.
eval "$(xdotool getwindowgeometry --shell "$board")"
editor=""
for dx in 0 -40 40; do
  xdotool mousemove $((X + (WIDTH + 267) / 2 + dx)) $((Y + HEIGHT / 2)) click --repeat 2 --delay 80 1
  editor="$(await_window '^DejaVu Sans$' || true)"
  [ -n "$editor" ] && break
done
[ -n "$editor" ] || fail "a double click on the font tile opened no editor"
sleep 1.5
shot 02b-font-editor
# "Copy CSS" (top right of the preview pane) puts the exact block on the
# clipboard.
focus "$editor"
xdotool mousemove --window "$editor" 940 135 click 1
sleep 0.5
expected_css='font-family: "DejaVu Sans", sans-serif;
font-weight: 400;
font-style: normal;
font-size: 48.0px;
line-height: 1.2;
letter-spacing: 0.0em;
font-optical-sizing: auto;
color: #30363D;
background-color: #FAF9F6;
text-align: left;'
copied="$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)"
[ "$copied" = "$expected_css" ] || fail "Copy CSS gave: $copied"
focus "$editor"; xdotool key Escape
sleep 0.5

# A font address on the machine itself.
open_font_panel 250
xdotool type --delay 10 "http://127.0.0.1:$hidden/font.ttf"
xdotool key Return
sleep 2
shot 03-refused-address
# The refusal is an alert with the web layer's text; dismissed with Return.
xdotool key Return
sleep 0.5

focus "$board"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"
[ -s "$scratch/hidden.log" ] && fail "the machine's own listener was contacted"

db="$package/canvas.sqlite"
[ -f "$db" ] || db="$(find "$package" -name '*.sqlite' | head -1)"
[ -n "$db" ] && [ -f "$db" ] || fail "the package has no board database"
expected="$(sha256sum "$font" | cut -d' ' -f1)"
python3 - "$db" "$package" "$font" "$expected" <<'PY' || fail "the font element was not stored as expected"
import sqlite3, sys, json, os, filecmp
db, package, font, expected = sys.argv[1:5]
rows = [json.loads(p) for (p,) in sqlite3.connect(db).execute("select payload from elements where deleted_at is null")]
fonts = [r["kind"]["font"]["_0"] for r in rows if "font" in r.get("kind", {})]
assert len(fonts) == 1, f"{len(fonts)} font elements"
record = fonts[0]
assert record["family"] == "DejaVu Sans", record["family"]
assert record["faces"][0]["hash"] == expected, record["faces"][0]["hash"]
asset = os.path.join(package, "assets", expected[:2], expected)
assert filecmp.cmp(asset, font, shallow=False), "the asset differs from the file"
print("font element stored:", record["family"], expected)
PY

# The font lab: a font file, a missing path and an endless device.
for target in "$font" "$scratch/missing.ttf" /dev/zero; do
  name="$(basename "$target")"
  "$exe" --font-lab "$target" >"$scratch/lab.log" 2>&1 &
  lab=$!
  window="$(await_window '^Font lab$')" || { kill "$lab"; fail "no font lab for $target"; }
  sleep 1.5
  shot "04-lab-$name"
  kill "$lab"; wait "$lab" 2>/dev/null || true
done
echo "font flow passed"
