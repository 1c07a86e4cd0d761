#!/usr/bin/env bash
# A measured run of the real application on a fresh board of generated
# pictures: makes the board (bench_large_board), opens it in the application
# under a private X server, and every 10 s samples the resident memory of
# the application and of its helper processes, the CPU both have used, and
# how many of the board's analysis jobs (image properties, palettes,
# recognised text) have finished, until every job has finished.
#
#   bench/store/measure_large_board.sh <quorvel executable> <bench_large_board executable> \
#       [pictures = 10000] [output folder = ./large-board-run]
#
# Writes <output>/samples.csv (seconds, app_kb, helpers_kb, total_kb,
# helper_count, finished, failed, total, app_cpu_s, helpers_cpu_s),
# <output>/processors.csv (finished jobs per processor), <output>/threads.csv
# (the application's CPU by thread name at the end) and <output>/summary.txt (time to
# finish, largest resident memory of the first ten minutes against the last
# hour, or against the last ten minutes of a shorter run, and first against
# last fifth; for the application with its helpers and for the application
# alone), the floor (the same analysis run bare on the same gates and
# threads, before and after; wall and CPU) with the ratios, and screenshots
# of the window at the first sample, after a minute and at the end (each also
# with all of the board in view). Between samples it pans and zooms the board, as a person
# looking at it would.
#
# QUORVEL_MEASURE_INTERVAL (10 s) sets the sampling period and
# QUORVEL_MEASURE_LIMIT (6 h) the longest run. Pin it like every benchmark:
#   taskset -c 2-7 bench/store/measure_large_board.sh build/src/quorvel build/bench/bench_large_board
# Needs Xvfb (xvfb-run), xdotool, sqlite3 and ImageMagick (import).
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,28p' "$0" >&2
  exit 2
fi
exe="$(realpath "$1")"
maker="$(realpath "$2")"
pictures="${3:-10000}"
out="$(mkdir -p "${4:-large-board-run}" && realpath "${4:-large-board-run}")"
interval="${QUORVEL_MEASURE_INTERVAL:-10}"
limit="${QUORVEL_MEASURE_LIMIT:-21600}"

if [ -z "${QUORVEL_MEASURE_INSIDE:-}" ]; then
  export QUORVEL_MEASURE_INSIDE=1
  exec xvfb-run -n $((200 + RANDOM % 600)) -a -s "-screen 0 1400x900x24 -noreset" "$0" "$exe" "$maker" "$pictures" "$out"
fi

export QT_QPA_PLATFORM=xcb
scratch="$(mktemp -d)"
app=""
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch"' EXIT
export QUORVEL_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home"
mkdir -p "$HOME" "$scratch/workspace/Studio"
package="$scratch/workspace/Studio/Large Board.quorvel"

echo "making a board of $pictures pictures…"
"$maker" "$package" "$pictures" >/dev/null
# Studio is a project of the workspace, so the board given on the command
# line is one of the workspace's boards and opens in place.
printf '{"format":"quorvel.project","formatVersion":1,"projectID":"%s"}\n' \
  "$(cat /proc/sys/kernel/random/uuid | tr a-z A-Z)" >"$scratch/workspace/Studio/.quorvel-project.json"

# The floor: the same processors bare over the same pictures on the
# application's own gates and extraction threads, before and after the
# application's run (their mean, so a change of the machine's load weighs
# on both sides alike); "wall seconds, CPU seconds".
# Each processor's CPU in a floor run goes to <output>/floor-<when>.txt.
floor_run() { "$maker" --floor "$package" 2> >(grep -E '^image\.' >"$out/floor-$1.txt") | tail -1; }
echo "the floor: the analysis run bare…"
read -r floor_before floor_before_cpu <<<"$(floor_run before)"
echo "  ${floor_before}s, ${floor_before_cpu}s CPU"

# The resident memory (kB) of a process, 0 once it is gone.
rss() { awk '/^VmRSS:/ { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# CPU seconds (user and system) a process has used itself, and those of
# its ended children, "own children"; "0 0" once it is gone.
tick=$(getconf CLK_TCK)
cpu() { awk -v tick="$tick" '{ sub(/^.*\) /, ""); printf "%.2f %.2f\n", ($12 + $13) / tick, ($14 + $15) / tick }' "/proc/$1/stat" 2>/dev/null || echo "0 0"; }
# Every process below the application (its metadata helpers).
descendants() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null || true); do
    echo "$child"
    descendants "$child"
  done
}
# The board's working database once the application has opened the board:
# of the working copies (the Waiting Room has one too), the one with jobs.
board_db() {
  local db
  while IFS= read -r db; do
    if [ "$(sqlite3 "file:$db?mode=ro" 'SELECT count(*) FROM metadata_jobs' 2>/dev/null || echo 0)" -gt 0 ]; then
      echo "$db"
      return
    fi
  done < <(find "$QUORVEL_DATA_HOME" -path '*Working*' -name canvas.sqlite 2>/dev/null)
}
# "seconds,processor,finished" of each processor's jobs, a line each.
processor_counts() {
  local db
  db="$(board_db)"
  [ -n "$db" ] || return 0
  sqlite3 -separator , "file:$db?mode=ro" \
    "SELECT '$seconds',processor,sum(state NOT IN ('queued','running','retryWaiting')) FROM metadata_jobs GROUP BY processor" 2>/dev/null || true
}
# "finished failed total" of the board's analysis jobs.
jobs_counts() {
  local db
  db="$(board_db)"
  if [ -z "$db" ]; then
    echo "0 0 0"
    return
  fi
  sqlite3 -separator ' ' "file:$db?mode=ro" \
    "SELECT (SELECT count(*) FROM metadata_jobs WHERE state NOT IN ('queued','running','retryWaiting')),
            (SELECT count(*) FROM metadata_jobs WHERE state='failed'),
            (SELECT count(*) FROM metadata_jobs)" 2>/dev/null || echo "0 0 0"
}

QUORVEL_MCP_QA_WORKSPACE="$scratch/workspace" "$exe" "$package" >"$out/app.log" 2>&1 &
app=$!
start=$(date +%s.%N)

# A person at the board while it is analysed: between samples the pointer
# pans the canvas with the wheel and zooms it out and in (Control and the
# wheel) over the middle of the window.
window_id() { xdotool search --pid "$app" --onlyvisible --class quorvel 2>/dev/null | head -1 || true; }
move_around() {
  local win
  win="$(window_id)"
  [ -n "$win" ] || return 0
  eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)" || return 0
  xdotool mousemove --window "$win" $((WIDTH * 3 / 5)) $((HEIGHT / 2)) 2>/dev/null || return 0
  xdotool click --repeat 6 --delay 40 5 click --repeat 6 --delay 40 4 2>/dev/null || true
  xdotool keydown ctrl click --repeat 4 --delay 60 5 click --repeat 4 --delay 60 4 keyup ctrl 2>/dev/null || true
}
# A screenshot of the window as it is, then one with all of the board in
# view ("<name>-overview.png", Fit All Content), where many cards and their
# pictures show; then back to actual size, so the pans between samples stay
# at a zoom where a few cards are drawn whole (at the whole-board zoom every
# pan and zoom redraws the overview of all of them, which is not analysis).
shoot() {
  local win
  import -window root "$out/$1.png" 2>/dev/null || true
  win="$(window_id)"
  [ -n "$win" ] || return 0
  xdotool windowfocus --sync "$win" key --clearmodifiers ctrl+shift+1 2>/dev/null || true
  sleep 2
  import -window root "$out/$1-overview.png" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+0 2>/dev/null || true
}
echo "seconds,app_kb,helpers_kb,total_kb,helper_count,finished,failed,total,app_cpu_s,helpers_cpu_s" >"$out/samples.csv"
echo "seconds,processor,finished" >"$out/processors.csv"
shot_taken=""
minute_taken=""
finished_at=""
while :; do
  now=$(date +%s.%N)
  seconds=$(awk -v a="$start" -v b="$now" 'BEGIN { printf "%.1f", b - a }')
  if ! kill -0 "$app" 2>/dev/null; then
    echo "the application ended before the analysis finished" >&2
    tail -40 "$out/app.log" >&2
    exit 1
  fi
  app_kb=$(rss "$app")
  read -r app_cpu helpers_cpu <<<"$(cpu "$app")"
  helpers_kb=0
  helper_count=0
  for helper in $(descendants "$app"); do
    helpers_kb=$((helpers_kb + $(rss "$helper")))
    helper_count=$((helper_count + 1))
    read -r own ended <<<"$(cpu "$helper")"
    helpers_cpu=$(awk -v a="$helpers_cpu" -v b="$own" -v c="$ended" 'BEGIN { printf "%.2f", a + b + c }')
  done
  read -r finished failed total <<<"$(jobs_counts)"
  processor_counts >>"$out/processors.csv"
  echo "$seconds,$app_kb,$helpers_kb,$((app_kb + helpers_kb)),$helper_count,$finished,$failed,$total,$app_cpu,$helpers_cpu" >>"$out/samples.csv"
  echo "  ${seconds}s: $finished of $total jobs ($failed failed), app $((app_kb / 1024)) MB + $helper_count helpers $((helpers_kb / 1024)) MB, CPU app ${app_cpu}s + helpers ${helpers_cpu}s"
  if [ -z "$shot_taken" ] && [ "$total" -gt 0 ]; then
    shoot first
    shot_taken=1
  fi
  if [ -z "$minute_taken" ] && awk -v s="$seconds" 'BEGIN { exit !(s >= 60) }'; then
    shoot minute
    minute_taken=1
  fi
  if [ "$total" -gt 0 ] && [ "$finished" -ge "$total" ]; then
    finished_at="$seconds"
    shoot end
    break
  fi
  if awk -v s="$seconds" -v l="$limit" 'BEGIN { exit !(s > l) }'; then
    echo "stopped after ${limit}s with $finished of $total jobs" >&2
    break
  fi
  move_around
  sleep "$interval"
done

# Where the application's own CPU went: seconds per thread name (threads of
# one pool share a name), taken before it quits.
ticks=$(getconf CLK_TCK)
echo "thread,cpu_s" >"$out/threads.csv"
for task in /proc/"$app"/task/*; do
  stat="$(cat "$task/stat" 2>/dev/null)" || continue
  name="$(tr ' ,' '__' <"$task/comm" 2>/dev/null)" || continue
  # utime and stime are the 12th and 13th fields after the "(name) " part.
  read -r -a fields <<<"${stat##*) }"
  echo "$name ${fields[11]} ${fields[12]}"
done | awk -v ticks="$ticks" '{ cpu[$1] += ($2 + $3) / ticks }
  END { for (n in cpu) printf "%s,%.2f\n", n, cpu[n] }' | sort -t, -k2 -rn >>"$out/threads.csv"

kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=""
echo "the floor again…"
read -r floor_after floor_after_cpu <<<"$(floor_run after)"
echo "  ${floor_after}s, ${floor_after_cpu}s CPU"

awk -F, -v finished_at="${finished_at:-}" -v pictures="$pictures" -v floor_before="$floor_before" -v floor_after="$floor_after" \
    -v floor_before_cpu="$floor_before_cpu" -v floor_after_cpu="$floor_after_cpu" '
  NR == 1 { next }
  { t[NR] = $1; app[NR] = $2; total[NR] = $4; jobs[NR] = $8; done[NR] = $6; failed[NR] = $7; cpu[NR] = $9 + $10; n = NR
    if (opened == "" && $8 > 0) { opened = $1; cpuOpened = $9 + $10 } }
  END {
    end = t[n]
    window = end - 600 >= 3600 + 600 ? 3600 : 600
    for (i = 2; i <= n; i++) {
      if (t[i] <= 600 && total[i] > first) first = total[i]
      if (t[i] >= end - window && total[i] > last) last = total[i]
      if (t[i] <= 600 && app[i] > appFirst) appFirst = app[i]
      if (t[i] >= end - window && app[i] > appLast) appLast = app[i]
    }
    printf "pictures: %d, analysis jobs: %d (%d failed)\n", pictures, jobs[n], failed[n]
    printf "board open with jobs at: %.0f s after start\n", opened
    floor = (floor_before + floor_after) / 2
    if (finished_at != "") {
      printf "analysis finished at: %.0f s after start (%.0f s after the board opened)\n", finished_at, finished_at - opened
      printf "floor (the same processors bare on the same gates and threads): %.0f s before, %.0f s after; analysis %.2fx the mean by wall\n", floor_before, floor_after, (floor > 0 ? (finished_at - opened) / floor : 0)
      floorCpu = (floor_before_cpu + floor_after_cpu) / 2
      # From the launch: the jobs finished before the first sample that shows
      # the board (the quick ones) are in it, and so are the start and the
      # opening of the board.
      analysisCpu = cpu[n]
      printf "CPU of app and helpers from the launch to the end: %.0f s (%.0f s from the board opening); floor %.0f s before, %.0f s after; run %.2fx the mean by CPU\n", analysisCpu, cpu[n] - cpuOpened, floor_before_cpu, floor_after_cpu, (floorCpu > 0 ? analysisCpu / floorCpu : 0)
      printf "wall from the launch: %.2fx the floor\n", (floor > 0 ? finished_at / floor : 0)
      printf "CPU beyond the floor per finished job: %.2f ms\n", (jobs[n] > 0 ? (analysisCpu - floorCpu) / jobs[n] * 1000 : 0)
    } else
      printf "analysis NOT finished: %d of %d jobs at %.0f s\n", done[n], jobs[n], end
    printf "resident memory (app + helpers), largest of the first 10 min: %.0f MB\n", first / 1024
    printf "resident memory (app + helpers), largest of the last %d min: %.0f MB (%.2fx the first)\n", window / 60, last / 1024, (first > 0 ? last / first : 0)
    # A run shorter than twenty minutes: its first and last ten minutes
    # overlap, so the first and last fifths of the analysis (from when the
    # board opened) are compared too.
    fifth = (end - opened) / 5
    for (i = 2; i <= n; i++) {
      if (t[i] < opened) continue
      if (t[i] <= opened + fifth && total[i] > fifthFirst) fifthFirst = total[i]
      if (t[i] >= end - fifth && total[i] > fifthLast) fifthLast = total[i]
      if (t[i] <= opened + fifth && app[i] > appFifthFirst) appFifthFirst = app[i]
      if (t[i] >= end - fifth && app[i] > appFifthLast) appFifthLast = app[i]
    }
    printf "resident memory (app + helpers), largest of the first fifth: %.0f MB, of the last fifth: %.0f MB (%.2fx)\n", fifthFirst / 1024, fifthLast / 1024, (fifthFirst > 0 ? fifthLast / fifthFirst : 0)
    printf "resident memory (app alone), largest of the first fifth: %.0f MB, of the last fifth: %.0f MB (%.2fx)\n", appFifthFirst / 1024, appFifthLast / 1024, (appFifthFirst > 0 ? appFifthLast / appFifthFirst : 0)
    # The helpers come and go; the application alone shows what it holds on to.
    printf "resident memory (app alone), largest of the first 10 min: %.0f MB\n", appFirst / 1024
    printf "resident memory (app alone), largest of the last %d min: %.0f MB (%.2fx the first)\n", window / 60, appLast / 1024, (appFirst > 0 ? appLast / appFirst : 0)
  }' "$out/samples.csv" | tee "$out/summary.txt"

# When each processor's jobs had all finished (from the board opening),
# beside its own CPU in the floor (the mean of both runs).
awk -F, -v opened="$(awk -F, 'NR > 1 && $8 > 0 { print $1; exit }' "$out/samples.csv")" '
  FNR == 1 { file++ }
  file <= 2 && /^image\./ { split($0, parts, ": "); floor[parts[1]] += parts[2] / 2; next }
  file == 3 && FNR > 1 { if (!($2 in most) || $3 > most[$2]) { most[$2] = $3; ended[$2] = $1 } }
  END {
    for (p in most)
      printf "%s: %d jobs, all finished %.0f s after the board opened; %.0f s CPU bare\n", p, most[p], ended[p] - opened, floor[p]
  }' "$out/floor-before.txt" "$out/floor-after.txt" "$out/processors.csv" | sort | tee -a "$out/summary.txt"
