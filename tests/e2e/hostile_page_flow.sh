#!/usr/bin/env bash
# A board whose first link is a hostile page (2 MiB of 400,000 nested <div>)
# and whose second is an ordinary page: the ordinary card gets its preview
# within its own fetch time, and both pages' snapshots are saved.
#
#   tests/e2e/hostile_page_flow.sh <quorvel executable> [screenshot folder]
set -euo pipefail

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"
mkdir -p "$scratch/site"

convert -size 320x180 xc:'#2a6fdb' "$scratch/site/preview.png"
convert -size 32x32 xc:'#e0452b' "$scratch/site/icon.png"
python3 - "$scratch/site/hostile.html" <<'PY'
import sys
open(sys.argv[1], "w").write("<!doctype html><html><head><title>Deep</title></head><body>" + "<div>" * 400000 + "bottom")
PY
cat > "$scratch/site/page.html" <<'HTML'
<html lang="en"><head><title>Local page</title>
<meta property="og:title" content="Harbour at dusk">
<meta property="og:site_name" content="Local Harbour">
<meta property="og:image" content="/preview.png">
<link rel="icon" href="/icon.png">
</head><body><main><h1>Harbour</h1><p>The evening light over the cranes.</p></main></body></html>
HTML
python3 - "$scratch/site" "$scratch/site.port" "$scratch/site.log" <<'PY' &
import http.server, socketserver, sys, os, time
folder, portfile, logfile = sys.argv[1:4]
os.chdir(folder)
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        with open(logfile, "a") as log:
            log.write("%.3f %s\n" % (time.time(), fmt % args))
socketserver.ThreadingTCPServer.daemon_threads = True
with socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler) as server:
    open(portfile, "w").write(str(server.server_address[1]))
    server.serve_forever()
PY
pids+=($!)
: > "$scratch/site.log"
for _ in $(seq 1 50); do [ -s "$scratch/site.port" ] && break; sleep 0.1; done
port="$(cat "$scratch/site.port")"

QUORVEL_TEST_ADMIT_LOOPBACK="127.0.0.1:$port" QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=($app)
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board_window="$(new_project_and_board Web Hostile)"
package="$workspace/Web/Hostile.quorvel"

# L opens the link field with the keys; the address typed there, Return.
add_link() {
  await_focus "$board_window" || fail "the board window did not take the focus"
  eval "$(xdotool getwindowgeometry --shell "$board_window")"
  xdotool mousemove --window "$board_window" $((WIDTH / 2 + $2)) $((HEIGHT / 2 + 200))
  xdotool click 1
  xdotool key l
  await_focused_line '' $'^text\t' || fail "L opened no link field with the keys"
  xdotool type --delay 10 "$1"
  await_focused_line '' $'^text\t.*\t'"$(sed 's/[.]/\\./g' <<<"$1")"'$' || fail "the link field does not hold $1"
  xdotool key Return
}
add_link "http://127.0.0.1:$port/hostile.html" -250
for _ in $(seq 1 100); do grep -q '"GET /hostile.html' "$scratch/site.log" && break; sleep 0.1; done
grep -q '"GET /hostile.html' "$scratch/site.log" || fail "the hostile page was never asked for"
add_link "http://127.0.0.1:$port/page.html" 250
started="$(date +%s.%N)"

# The ordinary card is ready once its preview image and icon have come: the
# fetch's own time limit (20 s) bounds the wait.
ready=""
for _ in $(seq 1 200); do
  if grep -q '"GET /icon.png' "$scratch/site.log" && grep -q '"GET /preview.png' "$scratch/site.log"; then ready=1; break; fi
  sleep 0.1
done
[ -n "$ready" ] || fail "the ordinary card was not ready within its fetch time"
python3 -c "import sys; print('ordinary card ready after %.2f s' % (float(sys.argv[1]) - float(sys.argv[2])))" "$(date +%s.%N)" "$started"
# Both cards show what their pages said before the board is saved.
await_named '^Hostile — Quorvel$' '^image$' '^Link preview: Harbour at dusk' || fail "the ordinary card does not show its page's title"
await_named '^Hostile — Quorvel$' '^image$' '^Link preview: Deep' || fail "the hostile card does not show its page's title"
shot 01-cards

await_focus "$board_window" || fail "the board window did not take the focus"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"

db="$package/canvas.sqlite"
[ -f "$db" ] || db="$(find "$package" -name '*.sqlite' | head -1)"
[ -n "$db" ] && [ -f "$db" ] || fail "the package has no board database"
python3 - "$db" <<'PY' || fail "the saved package lacks the pages' snapshots"
import sqlite3, sys, json
con = sqlite3.connect(sys.argv[1])
rows = con.execute("select processor, payload from metadata_results").fetchall()
titles = sorted({json.loads(p)["fields"][0]["value"] for name, p in rows if name == "link.fetch"})
print("stored results:", sorted({p for p, _ in rows}), "fetched titles:", titles)
sys.exit(0 if "Harbour at dusk" in titles and "Deep" in titles else 1)
PY
echo "PASS: a hostile page held up no other card ($package)"
