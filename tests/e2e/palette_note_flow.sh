#!/usr/bin/env bash
# Notes and palettes in the real executable under a private X server.
# A note is styled from its appearance popover ("Butter", no grain, 36
# points) and the board's payload holds exactly that style. A palette made
# with the tool bar takes the colours dragged through in the colour window
# as one undo step; "+" adds a swatch, the name is renamed in place, the
# swatch menu copies the exact hex code, and after a restart the last colour
# leads the saved colours.
#
#   tests/e2e/palette_note_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, xclip, sqlite3, python3 and ImageMagick.
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

# The bounding box (x y w h, screen) of the canvas's selection outline.
selection_box() {
  import -window root "$scratch/probe.png"
  convert "$scratch/probe.png" -fuzz 6% -fill black +opaque "rgb(10,132,255)" -trim -format "%X %Y %w %h" info: \
    | tr -d '+'
  echo
}
board_db() {
  local db
  for db in $(find "$QUORVEL_DATA_HOME" -path '*Working*' -name canvas.sqlite); do
    [ "$(sqlite3 "$db" "SELECT count(*) FROM elements")" != "0" ] && { echo "$db"; return; }
  done
}
query() { sqlite3 "$(board_db)" "$1"; }
# The bounding box (x y w h, screen) of the pixels of one colour.
colour_box() {
  import -window root "$scratch/probe.png"
  convert "$scratch/probe.png" -fuzz 2% -fill black +opaque "$1" -trim -format "%X %Y %w %h" info: | tr -d '+'
  echo
}
live() { query "SELECT CAST(payload AS TEXT) FROM elements WHERE deleted_at IS NULL AND CAST(payload AS TEXT) LIKE '%$1%'"; }
# Runs a Python expression over the element's payload: `d` is the payload,
# `p` the palette (name, swatches) when it is one.
json() {
  python3 -c "import json,sys
d=json.loads(sys.stdin.read())
k=d.get('kind',{}).get('palette') or {}
p={'name':k.get('_0'),'swatches':k.get('_1',[])}
print($1)"
}
# Waits (up to 30 s) until a shell command prints `$1`; the command is the
# rest of the arguments.
await_value() {
  local expected="$1" end=$((SECONDS + 30))
  shift
  while [ "$SECONDS" -lt "$end" ]; do
    [ "$("$@" 2>/dev/null || true)" = "$expected" ] && return 0
    sleep 0.1
  done
  return 1
}
# The board's window and the roles of editable fields.
win='^Swatches'
field='text|entry|paragraph|spin button'
# Waits until the canvas paints a selection outline.
await_selection() { await_true '[ -n "$(selection_box | cut -d" " -f3)" ]'; }
note_style() { live '"note"' | json "json.dumps(d.get('noteStyle'), sort_keys=True)"; }
live_count() { query "SELECT count(*) FROM elements WHERE deleted_at IS NULL"; }
swatch_count() { live '"palette"' | json "len(p['swatches'])"; }
palette_name() { live '"palette"' | json "p['name']"; }
note_size() { live '"note"' | json "int((d.get('noteStyle') or {}).get('fontSize') or 0)"; }
quit_app() {
  focus "$board"; xdotool key ctrl+q
  for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
  wait "$app" || fail "the application exited with status $?"
}

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio Swatches)"
eval "$(xdotool getwindowgeometry --shell "$board")"
xdotool mousemove --window "$board" $((WIDTH / 2 + 100)) $((HEIGHT / 2 + 80)); xdotool click 1

# ---- A note styled from its appearance popover ----
xdotool key n
await_focused "$win" "$field" '^Note text$' || fail "the new note does not take the keyboard"
xdotool type --delay 20 "Warm"; xdotool key Escape
await_value 1 live_count || fail "the note was not added"
await_selection || true
read -r bx by bw bh < <(selection_box)
[ -n "$bw" ] || fail "the note is not selected"
x=$((bx + 5)); y=$((by + 5))
xdotool mousemove $((x + 50)) $((y - 26)); xdotool click 1
await_element "$win" '.*' '^Note appearance$' || fail "the appearance popover did not open"
shot 01-appearance
# The popover opens beside the button: its top-left corner, then its rows.
px=$((x + 72)); py=$((y - 50)); [ "$py" -lt 4 ] && py=4
xdotool mousemove $((px + 72)) $((py + 60)); xdotool click 1                 # Butter
await_true 'note_style | grep -q "\"red\": 0.97"' || fail "Butter did not reach the note"
xdotool mousemove $((px + 22)) $((py + 129)); xdotool click 1                # Background noise off
await_true 'note_style | grep -q "\"noiseEnabled\": false"' || fail "the background noise stayed on"
xdotool mousemove $((px + 218)) $((py + 234)); xdotool click 1               # the size field
await_focused "$win" "$field" '^Font size in points$' || fail "the size field does not have the keyboard"
xdotool key ctrl+a; xdotool type --delay 30 "36"; xdotool key Return
await_value 36 note_size || fail "the note's size did not reach the board (style: $(live '"note"' | json "d.get('noteStyle')"))"
shot 02-styled
style="$(note_style)"
echo "note style: $style"
python3 - "$style" <<'PY' || fail "the note style is $style"
import json, sys
s = json.loads(sys.argv[1])
assert s["background"] == {"red": 0.97, "green": 0.93, "blue": 0.79}, s
assert s["foreground"] == {"red": 0.25, "green": 0.27, "blue": 0.3}, s
assert s["noiseEnabled"] is False and s["fontSize"] == 36, s
PY
# The text stays put between editing and showing: the left half of the
# note (the caret stands after the last letter) is the same picture.
# Escape closes the popover; the clicks after it reach the canvas in turn.
xdotool key Escape
focus "$board"; xdotool mousemove --window "$board" 340 150; xdotool click 1
xdotool mousemove $((x + 20)) $((y + 20)); xdotool click 1
await_selection || true
read -r bx by bw bh < <(selection_box)
crop="$(( (bw - 10) / 2 ))x$((bh - 10))+$((bx + 5))+$((by + 5))"
import -window root "$scratch/shown.png"
xdotool click --repeat 2 --delay 80 1
await_focused "$win" "$field" '^Note text$' || fail "a double click did not start editing the note"
import -window root "$scratch/editing.png"
[ -n "$shots" ] && { mkdir -p "$shots"; cp "$scratch/shown.png" "$shots/02a-note-shown.png"; cp "$scratch/editing.png" "$shots/02b-note-editing.png"; }
convert "$scratch/shown.png" -crop "$crop" +repage "$scratch/shown-crop.png"
convert "$scratch/editing.png" -crop "$crop" +repage "$scratch/editing-crop.png"
moved="$(compare -metric AE -fuzz 8% "$scratch/shown-crop.png" "$scratch/editing-crop.png" null: 2>&1 || true)"
echo "pixels that differ between showing and editing: $moved"
[ "${moved%%.*}" -lt 30 ] || fail "the note's text moved when editing started ($moved pixels)"
xdotool key Escape
focus "$board"; xdotool mousemove --window "$board" 340 150; xdotool click 1

# ---- A palette from the tool bar, coloured in the colour window ----
xdotool key c
colours="$(await_window '^Colors$')" || fail "no colour window"
focus "$colours"
eval "$(xdotool getwindowgeometry --shell "$colours" | sed 's/^/C/')"
xdotool mousemove $((CX + 300)) $((CY + 60)); xdotool mousedown 1
for step in $(seq 1 10); do xdotool mousemove $((CX + 300 + step * 12)) $((CY + 60 + step * 10)); sleep 0.05; done
xdotool mouseup 1
shot 03-colour-window
xdotool key Return  # OK keeps the colours picked
await_value 2 live_count || fail "the palette was not added"
await_value 1 swatch_count || fail "the new palette has not one swatch ($(swatch_count))"
focus "$board"; xdotool key ctrl+z
await_value 1 live_count || fail "one Ctrl+Z did not remove the palette"
xdotool key ctrl+shift+z
await_value 2 live_count || fail "redo did not bring the palette back"
await_value 1 swatch_count || fail "redo did not bring the palette's swatch back"

# ---- "+" adds a swatch; the name is renamed in place ----
first="$(live '"palette"' | json "'#%02X%02X%02X' % tuple(round(p['swatches'][0][k] * 255) for k in ('red','green','blue'))")"
read -r sx sy sw sh < <(colour_box "$first")
[ -n "$sw" ] || fail "the swatch $first is not on screen"
xdotool mousemove $((sx + sw / 2)) $((sy + sh / 3)); xdotool click 1
await_element "$win" '.*' '^Active color ' || fail "the swatch opened no colour inspector"
xdotool key Escape
await_selection || true
read -r bx by bw bh < <(selection_box)
[ -n "$bw" ] || fail "the palette is not selected"
x=$((bx + 5)); y=$((by + 5)); w=$((bw - 10)); h=$((bh - 10))
xdotool mousemove $((x + w / 2)) $((y + h / 3))
shot 04-hovered
footer=$(( h * 28 / 100 < 42 ? h * 28 / 100 : 42 ))
xdotool mousemove $((x + w - 12 - 13)) $((y + h - footer / 2)); xdotool click 1
colours="$(await_window '^Colors$')" || fail "+ opened no colour window"
focus "$colours"
xdotool key Return
await_value 2 swatch_count || fail "+ did not add a swatch"
focus "$board"
xdotool mousemove $((x + 30)) $((y + h - footer / 2)); xdotool click 1
await_focused "$win" "$field" '^Palette name$' || fail "the palette's name field does not have the keyboard"
xdotool key ctrl+a; xdotool type --delay 30 "Dusk"; xdotool key Return
await_value Dusk palette_name || fail "the palette was not renamed"
shot 05-renamed

# ---- The swatch menu copies the exact hex code ----
printf 'stale' | xclip -i -selection clipboard
xdotool mousemove $((x + w / 4)) $((y + h / 3)); xdotool click 3
await_popup || fail "no swatch menu"
shot 06-swatch-menu
xdotool key Down Return
expected="$(live '"palette"' | json "'#%02X%02X%02X' % tuple(round(p['swatches'][0][k] * 255) for k in ('red','green','blue'))")"
await_true '[ "$(xclip -o -selection clipboard)" != stale ]' || true
copied="$(xclip -o -selection clipboard)"
[ "$copied" = "$expected" ] || fail "copied '$copied', the first swatch is $expected"

# ---- After a restart the last picked colour leads the saved colours ----
# (the "+" run closed without a pick, which saves nothing of its own)
last="$first"
quit_app
saved="$(python3 -c "import json; print(json.load(open('$QUORVEL_DATA_HOME/SavedColors.clr'))[0])")"
[ "$saved" = "$last" ] || fail "the saved list starts with $saved, the last colour was $last"
QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
main="$(await_window 'Quorvel$')" || fail "no window after the restart"
board="$(await_window '^Swatches')" || board="$main"
focus "$board"
eval "$(xdotool getwindowgeometry --shell "$board")"
xdotool mousemove --window "$board" 340 150; xdotool click 1
xdotool key c
colours="$(await_window '^Colors$')" || fail "no colour window after the restart"
focus "$colours"
shot 07-saved-after-restart
focus "$board"; xdotool key Escape
quit_app
echo "palette and note flow passed"
