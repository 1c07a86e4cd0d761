#!/usr/bin/env bash
# Drives the real executable with two video-site links, in a network
# namespace that holds only the loopback device. A local HTTPS page stands in
# for the embed page (the one loopback origin the application accepts for
# it) and logs every request; a fake xdg-open logs what would go to the
# browser. Loading the first tile's player shows the stand-in page with the
# client origin as Referer; loading the second tile returns the first to its
# load card; "Open on YouTube" hands over the canonical address.
#
#   tests/e2e/video_site_flow.sh <quorvel executable> [screenshot folder]
set -euo pipefail

if [ -z "${QUORVEL_E2E_NETNS:-}" ]; then
  export QUORVEL_E2E_NETNS=1
  # -r: a user namespace of its own, so no privilege is needed.
  exec unshare -r -n -- bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

e2e_accessibility=1
source "$(dirname "$0")/e2e_common.sh"
title='^Clips — Quorvel$'
mkdir -p "$scratch/site" "$scratch/bin"

# What the browser would get.
cat > "$scratch/bin/xdg-open" <<SH
#!/bin/sh
echo "\$@" >> "$scratch/opened.log"
SH
chmod +x "$scratch/bin/xdg-open"
: > "$scratch/opened.log"

# The stand-in embed page over TLS, with a certificate of its own.
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 \
  -keyout "$scratch/site/key.pem" -out "$scratch/site/cert.pem" 2>/dev/null
: > "$scratch/site.log"
python3 - "$scratch/site" "$scratch/site.port" "$scratch/site.log" <<'PY' &
import http.server, socketserver, ssl, sys
folder, portfile, logfile = sys.argv[1:4]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(logfile, "a") as log:
            log.write("GET %s referer=%s\n" % (self.path, self.headers.get("Referer")))
        video = self.path.split("/embed/")[-1][:11]
        colour = "#1d6b3a" if video.startswith("dQw") else "#6b1d5e"
        body = ("<html><body style='margin:0;background:%s;color:white;font:28px sans-serif'>"
                "<div style='padding:30px'>Stand-in embed %s</div></body></html>" % (colour, video)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(folder + "/cert.pem", folder + "/key.pem")
server.socket = context.wrap_socket(server.socket, server_side=True)
open(portfile, "w").write(str(server.server_address[1]))
server.serve_forever()
PY
pids+=($!)
for _ in $(seq 1 50); do [ -s "$scratch/site.port" ] && break; sleep 0.1; done
port="$(cat "$scratch/site.port")"

PATH="$scratch/bin:$PATH" QUORVEL_TEST_EMBED_ORIGIN="https://127.0.0.1:$port" QTWEBENGINE_DISABLE_SANDBOX=1 \
  QTWEBENGINE_CHROMIUM_FLAGS="--ignore-certificate-errors --disable-gpu" \
  QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
app=$!
pids+=($app)
main="$(await_window 'Quorvel$')" || fail "no window appeared"
board_window="$(new_project_and_board Videos Clips)"

# A link typed into the canvas's link field (L); the board then holds `$3`
# video tiles.
add_link() {
  await_focus "$board_window" || fail "the board window did not take the focus"
  eval "$(xdotool getwindowgeometry --shell "$board_window")"
  xdotool mousemove --window "$board_window" $((WIDTH / 2 + $2)) $((HEIGHT - 120))
  xdotool click 1
  xdotool key l
  await_focused_line '' $'^text\t' || fail "L opened no link field with the keys"
  xdotool type --delay 10 "$1"
  await_focused_line '' $'^text\t.*\t'"$(sed 's/[.?]/\\&/g' <<<"$1")"'$' || fail "the link field does not hold $1"
  xdotool key Return
  await_count_of "$title" '^image$' '^YouTube video: ' '' "$3" >/dev/null || fail "no tile for $1"
}
# The stored x of the board's only element.
first_x() { sqlite3 "$(board_db)" "SELECT json_extract(CAST(payload AS TEXT), '$.x') FROM elements WHERE deleted_at IS NULL" 2>/dev/null; }
# The colour of the pixel at x, y of the screen.
pixel() { import -window root "$scratch/screen.png" && convert "$scratch/screen.png" -crop "1x1+$1+$2" txt:- | tail -1 | grep -o '#[0-9A-F]\{6\}'; }

# At 75 % the two tiles fit side by side and are still large enough to play
# (their media areas are 360 by 202 pixels).
await_focus "$board_window" || fail "the board window did not take the focus"
xdotool key ctrl+minus
await_named "$title" '^label$' '^75%$' || fail "Ctrl+minus did not zoom to 75 %"
eval "$(xdotool getwindowgeometry --shell "$board_window")"
cx=$((X + 730)); cy=$((Y + 409))   # the camera centre, right of the sidebar
add_link "https://www.youtube.com/watch?v=dQw4w9WgXcQ" 0 1
# The first tile moves left by its footer; the second lands at the centre.
await_db board_db "SELECT count(*) FROM elements WHERE deleted_at IS NULL" 1 || fail "the first tile was not stored"
placed="$(first_x)"
xdotool mousemove $((cx - 160)) $((cy + 110)) mousedown 1
for step in 1 2 3 4 5 6 7 8; do xdotool mousemove $((cx - 160 - 380 * step / 8)) $((cy + 110)); sleep 0.05; done
xdotool mouseup 1
for _ in $(seq 1 300); do [ "$(first_x)" != "$placed" ] && break; sleep 0.1; done
[ "$(first_x)" != "$placed" ] || fail "the first tile was not moved"
add_link "https://www.youtube.com/watch?v=9bZkp7q19f0" 0 2
ax=$((cx - 380)); bx=$cx
media_y=$((cy - 95))
shot 01-two-tiles
[ "$(pixel $((ax + 120)) $media_y)" = "#1F242B" ] || fail "the first tile does not show its load card"

# Load the first tile's player: the stand-in page is asked for once, with the
# client origin as Referer, and shows over the tile.
xdotool mousemove $ax $((cy - 11)) click 1
for _ in $(seq 1 100); do grep -q "GET /embed/dQw4w9WgXcQ" "$scratch/site.log" && break; sleep 0.1; done
grep -q "GET /embed/dQw4w9WgXcQ?playsinline=1&autoplay=0&start=0&origin=https://com.quorvel.canvas referer=https://com.quorvel.canvas/" \
  "$scratch/site.log" || fail "the embed page was not asked for with the client origin"
for _ in $(seq 1 100); do [ "$(pixel $((ax + 120)) $media_y)" = "#1D6B3A" ] && break; sleep 0.1; done
shot 02-first-player
[ "$(pixel $((ax + 120)) $media_y)" = "#1D6B3A" ] || fail "the first player does not show the stand-in page"

# Loading the second tile returns the first to its load card.
xdotool mousemove $bx $((cy - 11)) click 1
for _ in $(seq 1 100); do [ "$(pixel $((bx + 120)) $media_y)" = "#6B1D5E" ] && [ "$(pixel $((ax + 120)) $media_y)" = "#1F242B" ] && break; sleep 0.1; done
shot 03-second-player
[ "$(pixel $((bx + 120)) $media_y)" = "#6B1D5E" ] || fail "the second player does not show the stand-in page"
[ "$(pixel $((ax + 120)) $media_y)" = "#1F242B" ] || fail "the first tile did not return to its load card"

# "Open on YouTube" of the first tile hands the watch page to the browser.
xdotool mousemove $((ax + 159)) $((cy + 101)) click 1
for _ in $(seq 1 50); do [ -s "$scratch/opened.log" ] && break; sleep 0.1; done
grep -qx "https://www.youtube.com/watch?v=dQw4w9WgXcQ" "$scratch/opened.log" || fail "Open on YouTube did not reach the browser"
[ "$(pixel $((bx + 120)) $media_y)" = "#6B1D5E" ] || fail "opening the watch page stopped the player"

# The player's page holds the keyboard in a window of its own: the focus
# is asked for as is, and the quit below shows whether Ctrl+Q arrived.
focus "$board_window"
xdotool key ctrl+q
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && { kill -KILL "$app"; fail "the application did not quit"; }
wait "$app" || fail "the application exited with status $?"
# Only the embed pages (and the engine's own icon request) reached the server.
grep -v -e "GET /embed/" -e "GET /favicon.ico" "$scratch/site.log" && fail "the player asked the stand-in server for something else"
echo "PASS: the players loaded the stand-in page one at a time and the watch page went to the browser"
