#!/usr/bin/env bash
# Copy and paste in the real executable under a private X server, with the
# desktop's clipboard in between: a note copied with Ctrl+C offers its text
# to other programs (xclip reads it) and pastes back as the same note, on
# the same board and on another one; an annotated image pastes onto the
# other board with its annotation; text put on the clipboard by another
# program becomes a palette or a link, and plain words make nothing. A file
# that only looks like an image is refused with the "Media could not be
# added" alert, and the pasted image is cropped from its Crop button. The
# pasted image keeps its file name, and the cropped one, copied back onto the
# first board, arrives as its whole original with the same crop.
#
#   tests/e2e/copy_paste_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, xclip, sqlite3 and ImageMagick (convert, import).
set -euo pipefail
[ -n "${QUORVEL_E2E_TRACE:-}" ] && set -x

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

# The working copies of the open boards, which every commit reaches at once.
board_dbs() { find "$QUORVEL_DATA_HOME" -path '*Working*' -name canvas.sqlite | sort; }
# Kinds of the live elements of every open board, one line per element:
# "<database> <kind> <annotation count> <note text>".
live_elements() {
  local db
  for db in $(board_dbs); do
    sqlite3 -separator ' ' "$db" "SELECT '$db', (SELECT key FROM json_each(CAST(payload AS TEXT), '\$.kind') LIMIT 1),
      coalesce(json_array_length(CAST(payload AS TEXT), '\$.annotations'), 0),
      replace(coalesce(json_extract(CAST(payload AS TEXT), '\$.kind.note._0'), ''), char(10), '|')
      FROM elements WHERE deleted_at IS NULL"
  done
}
count_kind() { live_elements | awk -v k="$1" '$2 == k' | wc -l; }
# Waits (up to 30 s) until `count_kind KIND` reaches N.
await_kind() {
  local end=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$end" ]; do
    [ "$(count_kind "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  live_elements >&2
  fail "expected $2 $1 element(s)"
}
# The bounding box (x y w h, screen) of the canvas's selection outline.
selection_box() {
  import -window root "$scratch/probe.png"
  convert "$scratch/probe.png" -fuzz 6% -fill black +opaque "rgb(10,132,255)" -trim -format "%X %Y %w %h" info: \
    | tr -d '+'
  echo
}
# The roles of editable text fields.
field='text|entry|paragraph'
# Whether the clipboard offers the type `$1`.
clipboard_offers() { xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx -- "$1"; }
# Puts `$1` on the clipboard from another program and waits until it is
# there.
clip_text() {
  printf '%s' "$1" | xclip -i -selection clipboard
  await_true "[ \"\$(xclip -o -selection clipboard 2>/dev/null)\" = '$1' ]" || fail "the clipboard did not take '$1'"
}
canvas_centre() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  cx=$((X + WIDTH / 2 + 150)); cy=$((Y + HEIGHT / 2 + 120))
}

image="$scratch/swatch.png"
convert -size 240x160 gradient:'#2a6fdb'-'#9be3c1' "$image"

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio First)"

# A note: the note tool, two lines of text, Escape ends typing and leaves it
# selected.
focus "$board"
canvas_centre "$board"
xdotool mousemove "$cx" "$cy"; xdotool click 1
xdotool key n
await_focused '^First' "$field" '^Note text$' || fail "the new note does not take the keyboard"
xdotool type --delay 20 "Copy me"; xdotool key Return; xdotool type --delay 20 "twice"
xdotool key Escape
await_kind note 1
shot 01-note

# Ctrl+C: other programs see the text; the item list carries the card.
clip_text 'nothing yet'
xdotool key ctrl+c
await_true "clipboard_offers com.quorvel.pasteboard-items" || true
targets="$(xclip -o -selection clipboard -t TARGETS 2>/dev/null || true)"
grep -q '^com.quorvel.pasteboard-items$' <<<"$targets" || fail "the clipboard offers no item list: $targets"
xclip -o -selection clipboard -t com.quorvel.pasteboard-items >"$scratch/items" 2>/dev/null || true
# Format names are UTF-16 inside the list.
tr -d '\000' <"$scratch/items" | grep -qa 'com.quorvel.canvas-element' || fail "the copied item carries no card record"
[ "$(xclip -o -selection clipboard -t text/plain 2>/dev/null)" = "$(printf 'Copy me\ntwice')" ] || fail "the clipboard's text is not the note's"

# Ctrl+V on the same board: a second note with the same text.
xdotool key ctrl+v
await_kind note 2
[ "$(live_elements | awk '$2 == "note"' | cut -d' ' -f4- | sort -u)" = "Copy me|twice" ] || fail "the pasted note's text differs"
shot 02-note-pasted

# A file that only looks like an image is refused, and the user is told.
printf 'not a picture' >"$scratch/fake.png"
before="$(live_elements | wc -l)"
xdotool mousemove "$cx" "$((cy - 200))"; xdotool click 1
xdotool key i
dialog="$(await_window '^Add Images$')" || fail "no file dialog"
focus "$dialog"; xdotool type --delay 10 "$scratch/fake.png"; xdotool key Return
alert="$(await_window '^Media could not be added$')" || fail "the refused file was not told"
shot 02b-refused-file
focus "$alert"; xdotool key Return
await_no_window '^Media could not be added$' || true
xdotool search --onlyvisible --name '^Media could not be added$' >/dev/null 2>&1 && fail "OK did not close the alert"
[ "$(live_elements | wc -l)" = "$before" ] || fail "the refused file added an element"
focus "$board"

# An image with an annotation.
xdotool mousemove "$cx" "$((cy - 200))"; xdotool click 1
xdotool key i
dialog="$(await_window '^Add Images$')" || fail "no file dialog"
focus "$dialog"; xdotool type --delay 10 "$image"; xdotool key Return
await_kind image 1
await_no_window '^Add Images$' || fail "the file dialog did not close"
focus "$board"
xdotool key a Return
await_focused '^First' "$field" '^Annotation text$' || fail "the annotation's editor does not take the keyboard"
xdotool type --delay 30 "Cool gradient"
xdotool key ctrl+Return
await_true "[ \"\$(live_elements | awk '\$2 == \"image\" {print \$3}')\" = 1 ]" || true
[ "$(live_elements | awk '$2 == "image" {print $3}')" = "1" ] || fail "the image has no annotation"
shot 03-image-annotated

# The image is still selected after its annotation closes, and the canvas
# still has the keyboard: copy it and paste it onto a second board.
clip_text 'nothing yet'
xdotool key ctrl+c
await_true "clipboard_offers image/png" || true
shot 03b-after-copy
xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -q '^image/png$' || fail "the image was not copied"
second="$(new_project_and_board Archive Second)"
focus "$second"
canvas_centre "$second"
xdotool mousemove "$cx" "$cy"; xdotool click 1
xdotool key ctrl+v
await_kind image 2
await_true '[ -n "$(selection_box | cut -d" " -f3)" ]' || true
read -r ix iy iw ih < <(selection_box)
[ -n "$iw" ] || fail "the pasted image is not selected"
[ "$(board_dbs | wc -l)" -ge 2 ] || fail "the second board has no working copy"
second_db="$(for db in $(board_dbs); do
  [ "$(sqlite3 "$db" "SELECT count(*) FROM elements WHERE deleted_at IS NULL")" -le 3 ] && echo "$db"; done | tail -1)"
shot 04-second-board

# Text from another program: colours make a palette, an address a link,
# plain words nothing.
clip_text '#E4572E, #29335C, #F3A712'
focus "$second"
xdotool key ctrl+v
await_kind palette 1
clip_text 'https://example.org/reading'
focus "$second"
xdotool key ctrl+v
await_kind link 1
before="$(live_elements | wc -l)"
# The words are served by an xclip that logs every request it answers: the
# clipboard may change again only once the paste has read them (its types,
# then its text), or the paste would read what comes after them.
words_log="$scratch/words-clipboard.log"
printf '%s' 'just some words' | xclip -i -selection clipboard -verbose -loops 100 >"$words_log" 2>&1 &
pids+=("$!")
await_true "[ \"\$(xclip -o -selection clipboard 2>/dev/null)\" = 'just some words' ]" || fail "the clipboard did not take the words"
served() { grep -c 'Waiting for selection request' "$words_log"; }
focus "$second"
served_before="$(served)"
xdotool key ctrl+v
await_true '[ "$(served)" -gt "$served_before" ]' 20 || fail "the paste did not read the words from the clipboard"
# Their text follows their types at once, unless the types were known.
await_true '[ "$(served)" -ge $((served_before + 2)) ]' 2 || true
# Pastes are taken in turn: once a second link from after the words has
# arrived, the words had their turn.
clip_text 'https://example.org/after-the-words'
xdotool key ctrl+v
await_kind link 2
[ "$(live_elements | wc -l)" = "$((before + 1))" ] || { live_elements >&2; fail "plain words made an element"; }
shot 05-from-other-programs

echo "--- elements"; live_elements
# The second board holds the pasted image with its annotation and the notes.
second_image="$(live_elements | awk -v db="$second_db" '$1 != "" && $2 == "image"' | wc -l)"
[ "$second_image" -ge 2 ] || fail "the image was not pasted onto the second board"
[ "$(live_elements | awk '$2 == "image" && $3 == 1' | wc -l)" -ge 2 ] || fail "the pasted image lost its annotation"

# Every image, the pasted one too, goes by the file's name.
names="$(for db in $(board_dbs); do sqlite3 "$db" "SELECT coalesce(json_extract(CAST(payload AS TEXT), '\$.originalFilename'), '-')
  FROM elements WHERE deleted_at IS NULL AND json_extract(CAST(payload AS TEXT), '\$.kind.image') IS NOT NULL"; done | sort -u)"
[ "$names" = "swatch.png" ] || fail "a pasted image lost its name: $names"

# The Crop button of the pasted image opens crop mode; the keys shrink the
# crop from its bottom-right corner and Return keeps it. The crop reaches
# the package with the board's next save. Under load the button can show a
# moment after the selection: a try whose crop never arrived is made again.
crop_width=""
for attempt in 1 2 3; do
  focus "$second"
  xdotool mousemove $((ix + 20)) $((iy + 40)); xdotool click 1
  await_true '[ -n "$(selection_box | cut -d" " -f3)" ]' || true
  # Pasting may have scrolled the new card into sight: the Crop button is
  # found from where the selected image stands now.
  read -r sx sy _ _ < <(selection_box)
  [ -n "$sy" ] && { ix=$sx; iy=$sy; }
  xdotool mousemove $((ix + 35)) $((iy - 21)); xdotool click 1
  [ "$attempt" = 1 ] && shot 06-crop-mode
  for _ in 1 2 3 4 5; do xdotool key alt+shift+Left; done
  for _ in 1 2 3; do xdotool key alt+shift+Up; done
  xdotool key Return
  for _ in $(seq 1 $((attempt * 40))); do
    # Only the pasted image is ever cropped, whichever package holds it.
    crop_width="$(for db in $(board_dbs); do sqlite3 "$db" "SELECT json_extract(CAST(payload AS TEXT), '\$.imageCrop.width')
      FROM elements WHERE deleted_at IS NULL AND json_extract(CAST(payload AS TEXT), '\$.imageCrop.width') IS NOT NULL"; done | head -1)"
    [ -n "$crop_width" ] && break
    sleep 0.25
  done
  [ -n "$crop_width" ] && break
  xdotool key Escape
done
shot 07-cropped
python3 -c "import sys; sys.exit(0 if 0 < float('${crop_width:-0}') < 1 else 1)" || fail "the image was not cropped (width $crop_width)"

# The cropped image copied back onto the first board: the same picture
# behind it (hash and pixel size), the same crop and the same name.
cropped_images() {
  local db
  for db in $(board_dbs); do
    sqlite3 -separator ' ' "$db" "SELECT json_extract(p, '\$.kind.image._1'), json_extract(p, '\$.kind.image._2'),
      json_extract(p, '\$.kind.image._3'), json_extract(p, '\$.imageCrop.x'), json_extract(p, '\$.imageCrop.y'),
      json_extract(p, '\$.imageCrop.width'), json_extract(p, '\$.imageCrop.height'), json_extract(p, '\$.originalFilename')
      FROM (SELECT CAST(payload AS TEXT) AS p FROM elements WHERE deleted_at IS NULL)
      WHERE json_extract(p, '\$.imageCrop.width') IS NOT NULL"
  done
}
focus "$second"
clip_text 'nothing yet'
xdotool key ctrl+c
await_true "clipboard_offers com.quorvel.pasteboard-items" || fail "the cropped image was not copied"
focus "$board"
canvas_centre "$board"
xdotool mousemove "$cx" "$((cy + 160))"; xdotool click 1
xdotool key ctrl+v
for _ in $(seq 1 50); do [ "$(cropped_images | wc -l)" -ge 2 ] && break; sleep 0.2; done
shot 08-crop-pasted
echo "--- cropped images"; cropped_images
[ "$(cropped_images | wc -l)" -ge 2 ] || fail "the cropped image did not paste with its crop"
[ "$(cropped_images | sort -u | wc -l)" = 1 ] || fail "the pasted crop differs from the copied one"
[ "$(cropped_images | head -1 | cut -d' ' -f2-3)" = "240 160" ] || fail "the pasted crop lost its whole original"

focus "$second"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"
echo "copy and paste flow passed"
