#!/usr/bin/env bash
# Drives the real executable as a person would: under a private X server, in
# a throw-away data folder, it creates a project and a board through the
# window, adds a note, finds it again from another board with the search
# panel, quits with Ctrl+Q and checks the saved package.
#
#   tests/e2e/window_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool and (for screenshots) ImageMagick's import.
set -euo pipefail

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"

QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!

main="$(await_window 'Quorvel$')" || fail "no window appeared"
shot 01-start
# The codec and recognition libraries wait for their first call: a window
# that has imported nothing has none of them mapped.
if grep -E '/lib(avcodec|avformat|avutil|swscale|heif|exiv2|tesseract|lept)[.-]' "/proc/$app/maps" >"$scratch/codecs"; then
  fail "mapped at start: $(sed 's|.* ||' "$scratch/codecs" | sort -u | tr '\n' ' ')"
fi
# No window manager runs here: windows are focused directly and get real
# key events (XTEST), which Qt treats like a keyboard's.
focus "$main"

# New Project (Ctrl+Shift+N): the name sheet opens with "Untitled Project".
xdotool key ctrl+shift+n
sheet="$(await_window '^New Project$')" || fail "no New Project sheet"
focus "$sheet"
xdotool key ctrl+a
xdotool type --delay 20 "Moodboards"
shot 02-project-sheet
xdotool key Return
await_true '[ -d "$workspace/Moodboards" ]' || true
[ -d "$workspace/Moodboards" ] || fail "the project folder was not created"

# New Board (Ctrl+N) in the focused project; it opens in the window.
focus "$main"
xdotool key ctrl+n
sheet="$(await_window '^New Board$')" || fail "no New Board sheet"
focus "$sheet"
xdotool key ctrl+a
xdotool type --delay 20 "Spring"
xdotool key Return
board_window="$(await_window '^Spring')" || fail "the board did not open"
package="$workspace/Moodboards/Spring.quorvel"
[ -d "$package" ] || fail "the board package was not created"
shot 03-board

# Click the canvas to give it the keyboard, "n" adds a note and opens its
# editor, the text is typed in and Escape ends the editing.
eval "$(xdotool getwindowgeometry --shell "$board_window")"
xdotool mousemove --window "$board_window" $((WIDTH / 2 + 100)) $((HEIGHT / 2 + 80))
xdotool click 1
xdotool key n
await_focused '^Spring' 'text|entry|paragraph' '^Note text$' || fail "the new note does not take the keyboard"
xdotool type --delay 30 "Hello from e2e"
xdotool key Escape
await_true '[ -n "$(board_db)" ]' || fail "the note was not added"
shot 04-note

# A second board takes the window; the note is found from there: Find in
# Project (Ctrl+Shift+F) opens the search panel, the note's word is typed and
# Return reveals the note on its own board.
focus "$board_window"
xdotool key ctrl+n
sheet="$(await_window '^New Board$')" || fail "no New Board sheet for the second board"
focus "$sheet"
xdotool key ctrl+a
xdotool type --delay 20 "Summer"
xdotool key Return
second="$(await_window '^Summer')" || fail "the second board did not open"
focus "$second"
xdotool key ctrl+shift+f
panel="$(await_window '^Find References$')" || fail "no search panel"
focus "$panel"
await_focused '^Find References$' 'text|entry' '^referenceSearchField$' || fail "the search field does not have the keyboard"
xdotool type --delay 30 "Hello"
await_element '^Find References$' 'list item' 'Hello from e2e' || fail "the note is not among the results"
shot 05-search
xdotool key Return
board_window="$(await_window '^Spring')" || fail "Return did not reveal the note on its board"
await_no_window '^Find References$' || true
shot 06-revealed
if xdotool search --onlyvisible --name '^Find References$' >/dev/null 2>&1; then
  fail "the search panel stayed open after the reveal"
fi

# Ctrl+Q saves every board, then the application ends by itself.
focus "$board_window"
xdotool key ctrl+q
for _ in $(seq 1 100); do
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app" 2>/dev/null; then
  kill -KILL "$app"
  fail "the application did not quit"
fi
wait "$app" || fail "the application exited with status $?"

# The package on disk holds the note.
db="$package/canvas.sqlite"
[ -f "$db" ] || db="$(find "$package" -name '*.sqlite' | head -1)"
[ -n "$db" ] && [ -f "$db" ] || fail "the package has no board database"
python3 - "$db" <<'PY' || fail "the saved board has no note"
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
tables = [r[0] for r in con.execute("select name from sqlite_master where type='table'")]
found = False
for table in tables:
    cols = [r[1] for r in con.execute(f'pragma table_info("{table}")')]
    for col in cols:
        try:
            for (value,) in con.execute(f'select "{col}" from "{table}"'):
                if isinstance(value, (str, bytes)) and b'Hello from e2e' in (value if isinstance(value, bytes) else value.encode()):
                    found = True
        except sqlite3.Error:
            pass
sys.exit(0 if found else 1)
PY
echo "PASS: project, board and note saved in $package"
