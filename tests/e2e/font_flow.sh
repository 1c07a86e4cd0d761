#!/usr/bin/env bash
# Drives the real executable through the font paths: F opens the font panel,
# its file import adds DejaVu Sans as one font element whose file is stored
# byte for byte and whose tile reads its family, kind, style and size; a
# variable font's weight slider in the editor changes the specimen, Save
# stores the weight in the board database and one Ctrl+Z takes it back; a
# font address on the machine itself is refused before any connection;
# --font-lab shows a font file, and the placeholder for a missing path and
# for /dev/zero.
#
#   tests/e2e/font_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, xclip, ImageMagick (convert, import), tesseract,
# python3, a session bus (dbus-run-session) and AT-SPI for python3
# (python3-gi, gir1.2-atspi-2.0).
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -f "$font" ] || fail "fonts-dejavu-core is not installed"
variable=/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf
[ -f "$variable" ] || fail "fonts-inter-variable is not installed"

# What the tile at the middle of the board's canvas says, read off its
# pixels one line at a time (title, kind badge, style, footer), each
# enlarged: the captions are small.
tile_text() {
  eval "$(xdotool getwindowgeometry --shell "$board")"
  local left=$((X + (WIDTH + 267) / 2 - 185)) top=$((Y + HEIGHT / 2 - 135)) line=""
  local crops=() i=0
  import -window root "$scratch/screen.png"
  : >"$scratch/lines.txt"
  for line in 180x26+24+31 92x24+260+32 110x20+24+56 130x22+20+231; do
    local size="${line%%+*}" offset="${line#*+}"
    crops+=(\( -clone 0 -crop "$size+$((left + ${offset%%+*}))+$((top + ${offset#*+}))" +repage
      -colorspace gray -resize 400% -sharpen 0x1 -write "$scratch/line$i.png" +delete \))
    echo "$scratch/line$i.png" >>"$scratch/lines.txt"
    i=$((i + 1))
  done
  # One process each for the crops and for the reading (a list of images,
  # each read as one line): starting them dominates on a busy machine.
  convert "$scratch/screen.png" "${crops[@]}" null:
  # One thread: on a busy machine its parallel passes only wait on each other.
  OMP_THREAD_LIMIT=1 tesseract "$scratch/lines.txt" - --psm 7 2>/dev/null
}
# Fails unless the tile shows every one of the texts (letter case aside:
# the reader takes a capital I for a small one).
# Reads again while the tile is still being drawn (up to 30 s).
expect_tile_texts() {
  local what="$1" read="" missing="" end=$((SECONDS + 30))
  shift
  while :; do
    read="$(tile_text)"
    missing=""
    for text in "$@"; do
      grep -qiF -- "$text" <<<"$read" || { missing="$text"; break; }
    done
    [ -z "$missing" ] && return 0
    [ "$SECONDS" -lt "$end" ] || fail "$what does not read \"$missing\"; it reads: $read"
    sleep 0.2
  done
}
# The live font elements of every open board's working copy.
font_count() {
  local db total=0 n
  for db in $(find "$QUORVEL_DATA_HOME" -path '*Working*' -name canvas.sqlite); do
    n="$(sqlite3 "$db" "SELECT count(*) FROM elements WHERE deleted_at IS NULL AND CAST(payload AS TEXT) LIKE '%\"font\"%'" 2>/dev/null || echo 0)"
    total=$((total + n))
  done
  echo "$total"
}
# The share of dark pixels in a rectangle of the screen: x y width height.
dark_share() {
  import -window root -crop "$3x$4+$1+$2" "$scratch/area.png"
  convert "$scratch/area.png" -colorspace gray -threshold 50% -negate -format "%[fx:mean]" info:
}
# Waits (at most 15 s) until the share of dark pixels in a rectangle of the
# screen meets a condition on `v`, a Python expression; prints the last
# share. Drawing follows work done off the main thread, so it may lag.
await_share() {
  local condition="$1" share=0
  shift
  for _ in $(seq 1 60); do
    share="$(dark_share "$@")"
    python3 -c "import sys; v = float(sys.argv[1]); sys.exit(0 if $condition else 1)" "$share" && break
    sleep 0.25
  done
  echo "$share"
}
# The stored axes of the only font element of a board database.
stored_axes() {
  python3 - "$1" <<'PY'
import sqlite3, sys, json
rows = [json.loads(p) for (p,) in sqlite3.connect(sys.argv[1]).execute("select payload from elements where deleted_at is null")]
fonts = [r["kind"]["font"]["_0"] for r in rows if "font" in r.get("kind", {})]
axes = {tag: float(value) for tag, value in fonts[0]["settings"]["axes"].items()} if len(fonts) == 1 else None
print(json.dumps(axes, sort_keys=True) if axes is not None else f"{len(fonts)} font elements")
PY
}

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
board="$(new_project_and_board Type Faces)"
package="$workspace/Type/Faces.quorvel"

# F opens the font panel with the keys in its address field (known by its
# placeholder).
open_font_panel() {
  await_focus "$board" || fail "the board window did not take the focus"
  eval "$(xdotool getwindowgeometry --shell "$board")"
  xdotool mousemove --window "$board" $((WIDTH / 2 + $1)) $((HEIGHT / 2 + 150)); xdotool click 1
  xdotool key f
  await_focused_line '' $'^text\t\tfonts\.google\.com/specimen/Inter\t' || fail "F opened no font panel with the keys in its address field"
}
# "Import font files…" (the button before the address field of the open
# font panel), then the file.
import_font_file() {
  local before
  before="$(font_count)"
  xdotool key shift+Tab
  await_focused '' '^push button$' '^Import font files' || fail "Shift+Tab did not reach \"Import font files…\""
  xdotool key space
  dialog="$(await_window '^Add Fonts$')" || fail "no font file dialog"
  await_focus "$dialog" || fail "the font file dialog did not take the focus"
  await_focused '^Add Fonts$' '^text$' '' || fail "the font file dialog's name field does not have the keys"
  xdotool type --delay 10 "$1"
  await_field '^Add Fonts$' '^text$' '' "$(basename "$1" | sed 's/[.]/\\./g')\$" || fail "the font file dialog's name field does not hold the path"
  xdotool key Return
  for _ in $(seq 1 300); do [ "$(font_count)" -gt "$before" ] && return 0; sleep 0.1; done
  fail "$1 was not added to the board"
}
# A double click on the new tile (it lands at the middle of the canvas,
# right of the sidebar) opens the font editor titled with the family.
open_editor() {
  eval "$(xdotool getwindowgeometry --shell "$board")"
  editor=""
  for dx in 0 -40 40; do
    xdotool mousemove $((X + (WIDTH + 267) / 2 + dx)) $((Y + HEIGHT / 2)) click --repeat 2 --delay 80 1
    editor="$(await_window "^$1\$" || true)"
    [ -n "$editor" ] && break
  done
  [ -n "$editor" ] || fail "a double click on the $1 tile opened no editor"
}

# F, then the file import.
open_font_panel 0
shot 01-font-panel
import_font_file "$font"
shot 02-font-tile
expect_tile_texts "the DejaVu Sans tile" "DejaVu Sans" "TYPEFACE" "Book" "48 PX" "1 STYLE"

# The editor; Escape closes it unsaved.
open_editor "DejaVu Sans"
shot 02b-font-editor
# "Copy CSS" (top right of the preview pane) puts the exact block on the
# clipboard.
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
# A click that came before the sheet was laid out is made again.
copied=""
for _ in 1 2 3; do
  await_focus "$editor" || fail "the font editor did not take the focus"
  xdotool mousemove --window "$editor" 940 135 click 1
  for _ in $(seq 1 30); do
    copied="$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)"
    [ "$copied" = "$expected_css" ] && break 2
    sleep 0.1
  done
done
[ "$copied" = "$expected_css" ] || fail "Copy CSS gave: $copied"
await_focus "$editor" || fail "the font editor did not take the focus"
xdotool key Escape
await_unmapped_window "$editor" || fail "Escape did not close the font editor"

# A variable font on a board of its own: its tile says so, the editor's
# weight slider (End takes it to the axis's maximum) darkens the preview,
# Save stores the weight and one Ctrl+Z takes it back, in the database and
# on the tile.
await_focus "$main" || fail "the main window did not take the focus"
xdotool key ctrl+n
sheet="$(await_window '^New Board$')" || fail "no New Board sheet"
await_focus "$sheet" || fail "the New Board sheet did not take the focus"
xdotool key ctrl+a; xdotool type --delay 20 Variable
await_focused_line '^New Board$' $'^text\t.*\tVariable$' || fail "the New Board sheet's name field does not hold the name"
xdotool key Return
board="$(await_window '^Variable')" || fail "the second board did not open"
variable_db="$workspace/Type/Variable.quorvel/canvas.sqlite"
open_font_panel 0
import_font_file "$variable"
eval "$(xdotool getwindowgeometry --shell "$board")"
tile=($((X + (WIDTH + 267) / 2 - 170)) $((Y + HEIGHT / 2 - 40)) 340 90)
tile_before="$(await_share "v > 0.005" "${tile[@]}")"
shot 05-variable-tile
expect_tile_texts "the Inter tile" "Inter" "VARIABLE" "Regular" "48 PX" "1 STYLE"

open_editor Inter
eval "$(xdotool getwindowgeometry --shell "$editor")"
preview=($((X + 320)) $((Y + 150)) 600 250)
preview_before="$(await_share "v > 0.005" "${preview[@]}")"
# The weight slider's handle, under "VARIABLE AXES" in the controls column.
xdotool mousemove --window "$editor" 110 495 click 1
xdotool key End
preview_after="$(await_share "v > $preview_before * 1.3" "${preview[@]}")"
shot 06-variable-editor-heavy
python3 -c "import sys; a, b = map(float, sys.argv[1:]); sys.exit(0 if b > a * 1.3 else 1)" "$preview_before" "$preview_after" \
  || fail "the weight slider did not darken the specimen ($preview_before -> $preview_after)"
# "Save specimen", top right of the sheet.
xdotool mousemove --window "$editor" 915 47 click 1
saved=""
for _ in $(seq 1 60); do
  saved="$(stored_axes "$variable_db" 2>/dev/null || true)"
  [ "$saved" = '{"wght": 900.0}' ] && break
  sleep 0.25
done
[ "$saved" = '{"wght": 900.0}' ] || fail "Save stored the axes as: $saved"
tile_saved="$(await_share "v > $tile_before * 1.3" "${tile[@]}")"
shot 07-variable-saved
await_focus "$board" || fail "the board window did not take the focus"
xdotool key ctrl+z
tile_undone="$(await_share "abs(v - $tile_before) <= $tile_before * 0.05" "${tile[@]}")"
shot 08-variable-undone
python3 -c "import sys; a, b, c = map(float, sys.argv[1:]); sys.exit(0 if b > a * 1.3 and abs(c - a) <= a * 0.05 else 1)" \
  "$tile_before" "$tile_saved" "$tile_undone" \
  || fail "the tile's specimen did not follow Save and Ctrl+Z ($tile_before, $tile_saved, $tile_undone)"
expect_tile_texts "the Inter tile after Ctrl+Z" "Inter" "VARIABLE" "Regular" "48 PX" "1 STYLE"

# A font address on the machine itself.
open_font_panel 250
xdotool type --delay 10 "http://127.0.0.1:$hidden/font.ttf"
await_focused_line '' $'^text\t.*\thttp://127\.0\.0\.1:'"$hidden"'/font\.ttf$' || fail "the address field does not hold the address"
xdotool key Return
# The refusal is an alert with the web layer's text; dismissed with Return.
alert="$(await_window '^Media could not be added$')" || fail "the address on the machine itself was not refused"
await_line '^Media could not be added$' $'^label\tThis destination is not supported' || fail "the refusal does not say why"
shot 03-refused-address
await_focus "$alert" || fail "the refusal did not take the focus"
xdotool key Return
await_unmapped_window "$alert" || fail "Return did not dismiss the refusal"

await_focus "$board" || fail "the board window did not take the focus"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"
[ -s "$scratch/hidden.log" ] && fail "the machine's own listener was contacted"
restored="$(stored_axes "$variable_db")"
[ "$restored" = '{}' ] || fail "after Ctrl+Z the stored axes are: $restored"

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
  # Time to draw, for the screenshot only.
  [ -n "$shots" ] && sleep 1.5
  shot "04-lab-$name"
  kill "$lab"; wait "$lab" 2>/dev/null || true
done
echo "font flow passed"
