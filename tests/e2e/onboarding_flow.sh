#!/usr/bin/env bash
# A newcomer's first minutes, as a person would have them: a plain automated
# run first shows no onboarding and writes no onboarding setting but the
# launch count. Then, on a fresh profile and an empty workspace with
# onboarding forced on, the welcome appears, "Explore a sample" opens the
# sample board framed in the window, a tip appears by its control and "Got
# it" retires it, and the getting-started checklist ticks off a note, an
# image, an annotation and a search; after a relaunch it comes back whole
# inside the sidebar, a label renamed everywhere says so in a message that
# wraps and reads whole, the AI menu ticks the AI step and the Waiting Room
# row the last one.
#
#   tests/e2e/onboarding_flow.sh <quorvel executable> [screenshot folder]
#
# Needs Xvfb, xdotool, ImageMagick, python3-gi with the AT-SPI bindings and
# a session bus (dbus-run-session).
set -euo pipefail
e2e_accessibility=1

source "$(dirname "$0")/e2e_common.sh"

settings() { echo "$QUORVEL_DATA_HOME/Settings.conf"; }
# The onboarding keys the settings file holds, sorted, on one line.
onboarding_keys() { grep -o '^onboarding\.[A-Za-z]*' "$(settings)" 2>/dev/null | sort -u | tr '\n' ' ' || true; }
# Waits (up to 30 s) until the settings line of `key` matches.
await_setting() {
  local key="$1" expression="$2" end=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$end" ]; do
    grep -qE -- "^$key=.*$expression" "$(settings)" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
await_feature() { await_setting 'onboarding\.featuresUsed' "$1"; }

# A plain automated run: no welcome, no checklist, no tip, one key.
plain="$scratch/plain-workspace"
mkdir -p "$plain"
QUORVEL_MCP_QA_WORKSPACE="$plain" "$exe" >"$scratch/log-plain" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared in the plain run"
await_holds 'Quorvel$' 'Waiting Room' || fail "the plain run's sidebar did not appear"
await_setting 'onboarding\.launchCount' '1' || fail "the launch was not counted"
holds="$(window_holds 'Quorvel$')"
grep -q 'Welcome to Quorvel' <<<"$holds" && fail "a plain automated run showed the welcome"
grep -q 'Getting started' <<<"$holds" && fail "a plain automated run showed the checklist"
focus "$main"
xdotool key ctrl+q
wait "$app" || true
[ "$(onboarding_keys)" = "onboarding.launchCount " ] || fail "the plain run wrote: $(onboarding_keys)"

# A fresh profile with onboarding forced on.
export QUORVEL_DATA_HOME="$scratch/data-newcomer" XDG_CONFIG_HOME="$scratch/config-newcomer"
image="$scratch/meadow.png"
convert -size 480x320 gradient:'#9fc7a0'-'#3d6b4a' "$image"
QUORVEL_FORCE_ONBOARDING=1 QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
await_holds 'Quorvel$' 'Welcome to Quorvel' || fail "the welcome did not appear"
await_holds 'Quorvel$' $'push button\tExplore a sample' || fail "the welcome offers no sample"
shot 01-welcome

click_element 'Quorvel$' 'push button' '^Explore a sample$' || fail "could not press Explore a sample"
board="$(await_window '^Sample Board')" || fail "the sample board did not open"
await_setting 'onboarding\.sampleInstalled' 'true' || fail "the sample was not recorded as installed"
await_holds '^Sample Board' 'Getting started, 0 of 6 done' || fail "the checklist did not appear"
[ -d "$workspace/Welcome" ] || fail "no Welcome project folder"
# The sample's working copy holds its seven elements (the Waiting Room's
# copy holds none).
sample_db=""
for _ in $(seq 1 300); do
  for db in $(find "$QUORVEL_DATA_HOME" -path '*Working*' -name canvas.sqlite); do
    [ "$(sqlite3 "$db" "SELECT count(*) FROM elements WHERE deleted_at IS NULL" 2>/dev/null)" = "7" ] && sample_db="$db"
  done
  [ -n "$sample_db" ] && break
  sleep 0.1
done
[ -n "$sample_db" ] || fail "the sample board does not hold seven elements"
shot 02-sample

# Seven elements, nothing selected and the sidebar shown: the sample has
# retired the annotate and search tips, so the Waiting Room tip points at
# the sidebar's Waiting Room row.
# The tip hides itself 14 s after it shows: press Got it as soon as it is
# there, before any other reading of the window.
got_it="$(await_place '^Sample Board' 'push button' '^Got it$')" || fail "no tip appeared"
shot 03-tip
xdotool mousemove $got_it click 1
await_setting 'onboarding\.retiredTips' 'inbox' || fail "the shown tip was not retired"
await_gone '^Sample Board' 'Tip: Save now, sort later' || fail "Got it left the tip up"

# The checklist ticks as each first step is taken.
focus "$board"
xdotool key Escape
xdotool key n
await_feature noteAdded || fail "adding a note was not recorded"
xdotool key Escape
focus "$board"
xdotool key i
dialog="$(await_window '^Add Images$')" || fail "no file dialog"
focus "$dialog"; xdotool type --delay 10 "$image"; xdotool key Return
await_feature imageAdded || fail "adding an image was not recorded"
focus "$board"
xdotool key a Return
await_focused '^Sample Board' 'text|entry|paragraph' '^Annotation text$' || fail "the annotation's editor does not take the keyboard"
xdotool type --delay 30 "Soft green"
xdotool key ctrl+Return
await_feature annotationCreated || fail "saving an annotation was not recorded"
focus "$board"
xdotool key ctrl+f
await_feature searchOpened || fail "opening search was not recorded"
xdotool key Escape
await_holds '^Sample Board' 'Getting started, 4 of 6 done' || { shot 04-checklist; fail "the checklist does not show 4 of 6"; }
shot 04-checklist

# A relaunch: the board comes back with its checklist, the rows drawn once,
# the card no wider than the sidebar and its hide button inside the window.
focus "$board"
xdotool key ctrl+q
wait "$app" || true
QUORVEL_FORCE_ONBOARDING=1 QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >>"$scratch/log" 2>&1 &
app=$!
pids+=("$app")
board="$(await_window '^Sample Board')" || fail "the sample board did not come back after a relaunch"
await_holds '^Sample Board' 'Getting started, 4 of 6 done' || fail "the checklist did not come back after a relaunch"
await_place '^Sample Board' 'push button' '^Hide getting started checklist$' >/dev/null || fail "no hide button after a relaunch"
read -r hx hy hw hh <<<"$(element_box '^Sample Board' 'push button' '^Hide getting started checklist$')"
read -r fx fy fw fh <<<"$(element_box '^Sample Board' 'text' '^Filter projects and boards$')"
eval "$(xdotool getwindowgeometry --shell "$board")"
{ [ "$hx" -ge "$X" ] && [ $((hx + hw)) -le $((X + WIDTH)) ] && [ "$hy" -ge "$Y" ] && [ $((hy + hh)) -le $((Y + HEIGHT)) ]; } \
  || fail "the hide button ($hx $hy $hw $hh) is not inside the window ($X $Y $WIDTH $HEIGHT)"
[ $((hx + hw)) -le $((fx + fw + 16)) ] || fail "the checklist reaches past the sidebar ($hx + $hw beside the filter field's $fx + $fw)"
rows="$(window_holds '^Sample Board' | grep -c $'\tOpen the Waiting Room, not done yet\t' || true)"
[ "$rows" = 1 ] || fail "the checklist shows its Waiting Room row $rows times"
shot 05-relaunch

# A label renamed everywhere from the inspector: the outcome is longer than
# the message card can be wide, so it wraps, and it is read whole through
# accessibility, its card grown to hold every line inside the window.
old_label='Moodboard for the autumn shoot in old Lisbon'
new_label='Moodboard for the winter shoot by the north sea'
focus "$board"
xdotool key Escape n
await_focused '^Sample Board' 'text|entry|paragraph' '^Note text' || fail "no note editor for the labelled note"
xdotool type --delay 10 "Shoot plan"
xdotool key Escape
focus "$board"
xdotool key ctrl+i
# The inspector may still be settling into place: the field is pressed
# again until it holds the keyboard.
for _ in 1 2 3 4 5; do
  click_element '^Sample Board' 'text' '^Add label$' || fail "the inspector shows no label field"
  await_focused '^Sample Board' 'text' '^Add label$' 5 && break
done
await_focused '^Sample Board' 'text' '^Add label$' 1 || fail "the label field does not take the keyboard"
xdotool type --delay 10 "$old_label"
xdotool key Return
chip="$(await_place '^Sample Board' 'push button' "^Remove label $old_label\$")" || fail "the label was not added"
read -r cx cy <<<"$chip"
# The chip is built again when the board's commit of the label comes back:
# its menu is opened on the chip that stays.
label_stored() {
  local db
  for db in $(find "$QUORVEL_DATA_HOME" -path '*Working*' -name canvas.sqlite); do
    [ "$(sqlite3 "$db" "SELECT count(*) FROM elements WHERE deleted_at IS NULL AND CAST(payload AS TEXT) LIKE '%$old_label%'" 2>/dev/null)" = 1 ] && return 0
  done
  return 1
}
await_true label_stored || fail "the label was not stored"
chip="$(await_place '^Sample Board' 'push button' "^Remove label $old_label\$")" || fail "the label's chip went away"
read -r cx cy <<<"$chip"
# The chip's words lie left of its remove button. Its menu is a pop-up the
# accessibility tree leaves out: its one item, Rename Everywhere…, is taken
# by the keyboard.
xdotool mousemove $((cx - 24)) "$cy" click 3
await_popup || fail "the chip offers no menu"
xdotool key Down Return
await_focused '' 'text' '^Label$' || fail "the rename sheet's field does not take the keyboard"
xdotool key ctrl+a
xdotool type --delay 10 "$new_label"
renamed="Renamed “$old_label” to “$new_label” everywhere."
# The message shows for four seconds: read as soon as it is there.
xdotool key Return
placed="$(await_placed '^Sample Board' 'label' '^Renamed “')" || { shot 05b-no-message; fail "no message line after the rename"; }
message="$(sed -n 1p <<<"$placed")"
[ "$(cut -f2 <<<"$message")" = "$renamed" ] || fail "the message line reads '$(cut -f2 <<<"$message")'"
IFS=$'\t' read -r text_box card_box _ <<<"$(sed -n 2p <<<"$placed")"
read -r tx ty tw th <<<"$text_box"
read -r kx ky kw kh <<<"$card_box"
eval "$(xdotool getwindowgeometry --shell "$board")"
{ [ "$tx" -ge "$kx" ] && [ $((tx + tw)) -le $((kx + kw)) ] && [ "$ty" -ge "$ky" ] && [ $((ty + th)) -le $((ky + kh)) ]; } \
  || fail "the message text ($text_box) is not inside its card ($card_box)"
{ [ "$kx" -ge "$X" ] && [ $((kx + kw)) -le $((X + WIDTH)) ] && [ "$ky" -ge "$Y" ] && [ $((ky + kh)) -le $((Y + HEIGHT)) ]; } \
  || fail "the message card ($card_box) is not inside the window ($X $Y $WIDTH $HEIGHT)"
# Longer than the card can be wide (at most 520 pixels), the text wraps:
# its box holds two lines of its 12-pixel type at least.
[ "$kw" -le 520 ] || fail "the message card is $kw pixels wide"
[ "$th" -ge 28 ] || fail "the wrapped message has one line's room ($text_box)"
shot 05b-wrapped-message
focus "$board"
xdotool key ctrl+i

# The AI menu's Connect AI Tools ticks "See AI access" as the row does.
focus "$board"
await_new_window xdotool key alt+a >/dev/null || fail "Alt+A did not open the AI menu"
click_element '' 'menu item' '^Connect AI Tools' || fail "no Connect AI Tools item"
connect="$(await_window 'Connect AI Tools')" || fail "the AI menu did not open Connect AI Tools"
await_feature aiOpened || fail "opening Connect AI Tools from the AI menu did not tick See AI access"
focus "$connect"
xdotool key Escape
await_holds '^Sample Board' 'Getting started, 5 of 6 done' || fail "the checklist does not show 5 of 6"
click_element 'Quorvel$' 'push button' '^Open the Waiting Room' || fail "no Waiting Room row"
await_feature inboxOpened || fail "opening the Waiting Room was not recorded"
# Shown a moment before it goes: a narrow query catches it.
await_element 'Quorvel$' '.*' 'You’re all set, 6 of 6|Getting started, 6 of 6 done' || fail "the checklist is not complete"
shot 06-all-set
await_gone 'Quorvel$' 'Getting started, 6 of 6 done' || fail "the completed checklist stayed"
await_setting 'onboarding\.checklistDismissed' 'true' || fail "the completed checklist was not dismissed"

focus "$main"
xdotool key ctrl+q
wait "$app" || true
echo "onboarding flow passed"
