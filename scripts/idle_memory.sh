#!/usr/bin/env bash
# The memory of the application idle with a board of 50 photographs, beside
# a bare Qt Widgets window, both on a private X server of 1400 × 900:
# resident (RSS) and proportional (PSS) sizes, split into heap, anonymous
# memory and mapped files, after the board's analysis has finished and its
# helper processes have left. Prints one line for each program and the ratio.
#
#   scripts/idle_memory.sh <build folder> [photos] [heaptrack output folder] [screenshot folder]
#
# With a third argument (not empty) the application runs under heaptrack,
# and the allocations still live when it idles are written there
# (heaptrack_print reads them); its own figures then include heaptrack's
# overhead, and the script prints the share of them that decoded pictures
# (posters, card faces) hold. With a fourth, it saves the idle board at
# zoom 1 and, after the measurement, zoomed in twice.
# Needs Xvfb, xdotool, sqlite3 and ImageMagick (scripts/install-deps.sh).
set -euo pipefail
if [ -z "${QUORVEL_E2E_INSIDE:-}" ]; then
  # Kept for the run under the private X server, which gets the executable.
  export idle_build="$(realpath "${1:?build folder}")" idle_photos="${2:-50}" idle_heap="${3:-}" idle_shots="${4:-}"
fi
build="$idle_build" photos="$idle_photos" heap_out="$idle_heap"
set -- "$build/src/quorvel" ${idle_shots:+"$idle_shots"}
source "$(dirname "$0")/../tests/e2e/e2e_common.sh"

# Figures of a process in kB: RSS PSS heap-RSS anonymous-RSS file-RSS.
memory_of() {
  local pid="$1"
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { heap = ($NF == "[heap]"); anon = (NF < 6 || $6 ~ /^\[/) }
    /^Rss:/ { rss += $2; if (heap) hr += $2; if (anon) ar += $2; else fr += $2 }
    /^Pss:/ { pss += $2 }
    END { printf "%d %d %d %d %d\n", rss, pss, hr, ar, fr }' "/proc/$pid/smaps"
}
# Waits until a process's RSS stays within 1 % for three samples a second
# apart (at most 60 s), then prints its figures.
settled_memory() {
  local pid="$1" last=0 steady=0 now
  for _ in $(seq 1 60); do
    now="$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")"
    if [ "$last" -gt 0 ] && [ $(( (now - last) * 100 / last )) -eq 0 ] && [ $(( (last - now) * 100 / last )) -eq 0 ]; then
      steady=$((steady + 1))
      [ "$steady" -ge 3 ] && break
    else
      steady=0
    fi
    last="$now"
    sleep 1
  done
  memory_of "$pid"
}

folder="$scratch/photos"
mkdir -p "$folder"
names=""
for i in $(seq 1 "$photos"); do
  # Photograph-like pictures: a gradient with noise, 3,000 × 2,000 pixels.
  convert -size 3000x2000 "gradient:rgb($((i * 37 % 256)),90,40)-rgb(20,$((i * 53 % 256)),200)" \
    -attenuate 0.3 +noise Gaussian -quality 88 "$folder/photo-$i.jpg"
  names="$names \"photo-$i.jpg\""
done

runner=()
[ -n "$heap_out" ] && runner=(heaptrack -o "$(realpath "$heap_out")/quorvel-idle")
QUORVEL_MCP_QA_WORKSPACE="$workspace" "${runner[@]}" "$exe" >"$scratch/log" 2>&1 &
pids+=("$!")
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board="$(new_project_and_board Studio Photos)"
# The application's own process (under heaptrack, a child of its script),
# told from other runs by its data folder.
for candidate in $(pgrep -f "^$exe\$"); do
  tr '\0' '\n' <"/proc/$candidate/environ" 2>/dev/null | grep -qx "QUORVEL_DATA_HOME=$QUORVEL_DATA_HOME" && app="$candidate"
done
[ -n "${app:-}" ] || fail "the application's process was not found"
eval "$(xdotool getwindowgeometry --shell "$board")"
xdotool mousemove --window "$board" $((WIDTH / 2)) $((HEIGHT / 2)); xdotool click 1
xdotool key i
dialog="$(await_window '^Add Images$')" || fail "no file dialog"
focus "$dialog"; xdotool type --delay 5 "$folder/"; xdotool key Return
sleep 0.5
xdotool type --delay 2 "${names# }"; xdotool key Return

query() { sqlite3 "$(board_db)" "$1" 2>/dev/null || echo ""; }
for _ in $(seq 1 600); do
  [ -n "$(board_db)" ] && [ "$(query "SELECT count(*) FROM elements WHERE deleted_at IS NULL")" = "$photos" ] && break
  sleep 0.5
done
[ "$(query "SELECT count(*) FROM elements WHERE deleted_at IS NULL")" = "$photos" ] || fail "the photos were not added"
# The analysis ends, then its helper processes leave.
for _ in $(seq 1 1200); do
  [ "$(query "SELECT count(*) FROM metadata_jobs WHERE state NOT IN ('succeeded','failed','skipped')")" = "0" ] && break
  sleep 0.5
done
for _ in $(seq 1 240); do
  [ -z "$(pgrep -P "$app" || true)" ] && break
  sleep 0.5
done
xdotool key --window "$board" ctrl+0 2>/dev/null || true
read -r rss pss heap anon file < <(settled_memory "$app")
shot idle-board

"$build/bench/bench_minimal_window" >/dev/null 2>&1 &
bare=$!
pids+=("$bare")
await_window '^bench_minimal_window$|Quorvel$' >/dev/null || true
sleep 1
read -r brss bpss bheap banon bfile < <(settled_memory "$bare")

printf 'load %s\n' "$(cut -d' ' -f1 /proc/loadavg)"
printf '%-8s %8s %8s %8s %8s %8s  (kB)\n' program RSS PSS heap anon files
printf '%-8s %8d %8d %8d %8d %8d\n' quorvel "$rss" "$pss" "$heap" "$anon" "$file"
printf '%-8s %8d %8d %8d %8d %8d\n' bare "$brss" "$bpss" "$bheap" "$banon" "$bfile"
awk -v a="$rss" -v b="$brss" -v c="$pss" -v d="$bpss" 'BEGIN { printf "ratio    RSS %.2fx  PSS %.2fx\n", a / b, c / d }'

# Zoomed in twice: the cards' pictures follow once the larger posters are
# decoded (the screen stops changing).
if [ -n "$shots" ]; then
  kill "$bare" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$bare" 2>/dev/null || break; sleep 0.1; done
  focus "$board"
  xdotool key --window "$board" ctrl+equal ctrl+equal 2>/dev/null || true
  last=""
  for _ in $(seq 1 60); do
    sleep 0.5
    now="$(import -window root png:- | md5sum)"
    [ "$now" = "$last" ] && break
    last="$now"
  done
  shot idle-board-zoomed
fi

# Under heaptrack the process ends at once, so what it still holds counts
# as leaked: the allocations live while it idled.
kill ${heap_out:+-KILL} "$app" 2>/dev/null || true
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if [ -n "$heap_out" ]; then
  # The bytes still live at the end, all of them and those allocated under
  # the poster decoder, the canvas's card faces and its overview pictures.
  data="$(ls -t "$(realpath "$heap_out")"/quorvel-idle.* 2>/dev/null | head -1)"
  [ -n "$data" ] && heaptrack_print -f "$data" --print-leaks 1 --print-peaks 0 --print-allocators 0 \
      --print-temporary 0 --merge-backtraces 0 >"$scratch/heap.txt" 2>/dev/null || true
  awk '
    function bytes(v) { u = v; sub(/[0-9.]+/, "", u); v += 0
      return v * (u == "K" ? 1e3 : u == "M" ? 1e6 : u == "G" ? 1e9 : 1) }
    /^MEMORY LEAKS/ { on = 1; next }
    on && /^[0-9.]+[KMG]?B? leaked over/ { cur = bytes($1); total += cur; next }
    on && /CanvasImageDecoder::decode|ImageCropRenderer::image/ { if (cur) { posters += cur; cur = 0 } }
    on && /CanvasFaceCache::store/ { if (cur) { faces += cur; cur = 0 } }
    on && /CanvasOverviewAssets/ { if (cur) { overview += cur; cur = 0 } }
    END { printf "live at idle: %.1f MB, posters %.1f MB, card faces %.1f MB, overview pictures %.1f MB\n",
          total / 1e6, posters / 1e6, faces / 1e6, overview / 1e6 }' "$scratch/heap.txt"
fi
