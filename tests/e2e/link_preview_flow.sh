#!/usr/bin/env bash
# Drives the real executable with links to a local web server that the one
# loopback test admission lets it reach: a link card gets its preview, the
# page's metadata is saved in the package, a 404 page stays unavailable and a
# loopback server that was not admitted is never contacted.
#
#   tests/e2e/link_preview_flow.sh <quorvel executable> [screenshot folder]
set -euo pipefail

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"
title='^Links — Quorvel$'
mkdir -p "$scratch/site" "$scratch/hidden"

# The site: a page with its preview tags, its image and its icon.
convert -size 320x180 xc:'#2a6fdb' "$scratch/site/preview.png"
convert -size 32x32 xc:'#e0452b' "$scratch/site/icon.png"
cat > "$scratch/site/page.html" <<'HTML'
<html lang="en"><head><title>Local page</title>
<meta property="og:title" content="Harbour at dusk">
<meta property="og:description" content="Boats, cranes and a long evening light.">
<meta property="og:site_name" content="Local Harbour">
<meta property="og:image" content="/preview.png">
<link rel="icon" href="/icon.png">
<style>h1 { font-family: "Harbour Sans", serif; }</style>
</head><body><main><h1>Harbour</h1><p>The evening light over the cranes.</p></main></body></html>
HTML
serve() { # folder, port file, log file
  python3 - "$1" "$2" "$3" <<'PY' &
import http.server, socketserver, sys, os, time
folder, portfile, logfile = sys.argv[1:4]
os.chdir(folder)
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        # A page that never answers: the application quits while fetching it.
        if self.path == "/stalled.html":
            with open(logfile, "a") as log:
                log.write("STALLED " + self.path + "\n")
            time.sleep(3600)
            return
        super().do_GET()
    def log_message(self, fmt, *args):
        with open(logfile, "a") as log:
            log.write((fmt % args) + "\n")
# Threads, so the stalled page holds up no other request.
socketserver.ThreadingTCPServer.daemon_threads = True
with socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler) as server:
    open(portfile, "w").write(str(server.server_address[1]))
    server.serve_forever()
PY
  pids+=($!)
}
: > "$scratch/site.log"; : > "$scratch/hidden.log"
serve "$scratch/site" "$scratch/site.port" "$scratch/site.log"
serve "$scratch/hidden" "$scratch/hidden.port" "$scratch/hidden.log"
for _ in $(seq 1 50); do [ -s "$scratch/site.port" ] && [ -s "$scratch/hidden.port" ] && break; sleep 0.1; done
port="$(cat "$scratch/site.port")"; hidden="$(cat "$scratch/hidden.port")"


QUORVEL_TEST_ADMIT_LOOPBACK="127.0.0.1:$port" QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=($app)
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board_window="$(new_project_and_board Web Links)"
package="$workspace/Web/Links.quorvel"

# Each link through the canvas's link entry (the "l" key): typed in and
# confirmed; the card then shows with the address.
add_link() {
  local address
  address="$(sed 's/[.]/\\./g' <<<"$1")"
  await_focus "$board_window" || fail "the board window did not take the focus"
  eval "$(xdotool getwindowgeometry --shell "$board_window")"
  xdotool mousemove --window "$board_window" $((WIDTH / 2 + $2)) $((HEIGHT / 2 + 200))
  xdotool click 1
  xdotool key l
  await_focused_line '' $'^text\t' || fail "L opened no link field with the keys"
  xdotool type --delay 10 "$1"
  await_focused_line '' $'^text\t.*\t'"$address"'$' || fail "the link field does not hold $1"
  xdotool key Return
  await_named "$title" '^image$' "^Link preview: .*$address\$" || fail "no card for $1"
}
add_link "http://127.0.0.1:$port/page.html" -300
add_link "http://127.0.0.1:$port/missing.html" 0
add_link "http://127.0.0.1:$hidden/secret.html" 300

for _ in $(seq 1 150); do
  grep -q '"GET /icon.png' "$scratch/site.log" && break
  sleep 0.2
done
# The page's card shows what the page said, and the link's metadata is in
# the board's working copy.
await_named "$title" '^image$' '^Link preview: Harbour at dusk, Local Harbour\.' || fail "the page's card does not show its title"
await_db board_db "SELECT count(DISTINCT processor) FROM metadata_results WHERE processor IN
  ('link.fetch', 'link.general', 'link.text', 'link.palette', 'link.typography')" 5 60 || fail "the link's metadata was not stored"
shot 01-previews

# The missing page appears; Retry on its card (the top one) fetches it again.
sed -e 's/Harbour at dusk/Found on retry/' "$scratch/site/page.html" > "$scratch/site/missing.html"
eval "$(xdotool getwindowgeometry --shell "$board_window")"
# The top card sits above the camera centre of the 1200-pixel-wide window,
# moved up by the scroll that brought the last link added wholly into sight.
# Retry stands right after the "Preview unavailable" line; the points tried
# cover the button whatever the font's exact width and the scroll's exact size.
retry_x=$((X + WIDTH / 2 + 139)); retry_y=$((Y + HEIGHT / 2 - 158))
card_found=""
for point in "0 -52" "0 -44" "0 -60" "-14 -52" "14 -52" "0 -36" "0 -68" "0 0"; do
  set -- $point
  xdotool mousemove $((retry_x + $1)) $((retry_y + $2)) click 1
  for _ in $(seq 1 40); do
    if grep -q '"GET /missing.html HTTP/1.1" 200' "$scratch/site.log"; then card_found=1; break; fi
    sleep 0.1
  done
  [ -n "$card_found" ] && break
done
[ -n "$card_found" ] || fail "Retry did not fetch the page again"
await_named "$title" '^image$' '^Link preview: Found on retry' || fail "the retried card does not show the page's title"
shot 02-retried

# Quitting while a fetch waits on a server that never answers: the fetch is
# cancelled, so the application quits well before the fetch's own time limit.
add_link "http://127.0.0.1:$port/stalled.html" 600
for _ in $(seq 1 100); do grep -q '^STALLED' "$scratch/site.log" && break; sleep 0.1; done
grep -q '^STALLED' "$scratch/site.log" || fail "the stalled page was never asked for"
shot 03-stalled
await_focus "$board_window" || fail "the board window did not take the focus"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"

grep -q '"GET /page.html' "$scratch/site.log" || fail "the page was never fetched"
grep -q '"GET /preview.png' "$scratch/site.log" || fail "the preview image was never fetched"
[ -s "$scratch/hidden.log" ] && fail "the loopback server that was not admitted was contacted"

db="$package/canvas.sqlite"
[ -f "$db" ] || db="$(find "$package" -name '*.sqlite' | head -1)"
[ -n "$db" ] && [ -f "$db" ] || fail "the package has no board database"
python3 - "$db" <<'PY' || fail "the saved package lacks the link's metadata"
import sqlite3, sys, json
con = sqlite3.connect(sys.argv[1])
rows = con.execute("select processor, payload from metadata_results").fetchall()
processors = {p for p, _ in rows}
print("stored results:", sorted(processors))
need = {"link.fetch", "link.general", "link.text", "link.palette", "link.typography"}
missing = need - processors
fetch = [json.loads(p) for name, p in rows if name == "link.fetch"]
fields = {f["key"]: f["value"] for f in fetch[0]["fields"]} if fetch else {}
roles = [a["role"] for a in fetch[0]["artifacts"]] if fetch else []
print("title:", fields.get("title"), "site:", fields.get("site"), "artifacts:", roles)
titles = sorted({json.loads(p)["fields"][0]["value"] for name, p in rows if name == "link.fetch"})
print("fetched titles:", titles)
ok = not missing and "Found on retry" in titles and fields.get("title") in ("Harbour at dusk", "Found on retry") and fields.get("site") == "Local Harbour" \
    and fields.get("description") and roles == ["html", "preview", "favicon"]
if missing:
    print("missing:", sorted(missing))
sys.exit(0 if ok else 1)
PY
echo "PASS: link previews and their metadata saved in $package"
