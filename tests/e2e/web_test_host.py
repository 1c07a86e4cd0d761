#!/usr/bin/env python3
"""A public-looking web site for the end-to-end AI runs, served over TLS.

    web_test_host.py <folder> <address> <port>

Makes a throw-away certificate authority and a certificate for <address>
signed by it (<folder>/ca.pem is the authority to trust), then serves:

  /moodboard.html   a page with an og:image, three distinct 800 x 600
                    images, one small image and a logo
  /og.png, /a.png, /b.png, /c.png, /small.png, /logo.png
  /photo.png        a fourth distinct 800 x 600 image no page links to
  /p1.png … /p5.png five more distinct 400 x 300 images no page links to

The served pictures are also written to <folder>/files/ for checks. Every
request is appended to <folder>/requests.log; <folder>/ready is written
once the server listens.
"""
import http.server
import os
import socketserver
import ssl
import struct
import subprocess
import sys
import zlib

folder, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def path(name):
    return os.path.join(folder, name)


run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Throw-away test authority", "-days", "1",
    "-keyout", path("ca.key"), "-out", path("ca.pem"))
run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + address, "-keyout", path("site.key"), "-out", path("site.csr"))
with open(path("site.ext"), "w") as ext:
    ext.write("subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n" % address)
run("openssl", "x509", "-req", "-in", path("site.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"), "-CAcreateserial",
    "-days", "1", "-extfile", path("site.ext"), "-out", path("site.pem"))


def png(width, height, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


# Pictures far apart by a difference hash: a horizontal ramp, a vertical
# ramp, big checks, diagonal stripes, and a plain square for the logo.
files = {
    "og.png": png(800, 600, lambda x, y: (x * 255 // 800, 80, 200 - x * 200 // 800)),
    "a.png": png(800, 600, lambda x, y: (230, y * 255 // 600, 40)),
    "b.png": png(800, 600, lambda x, y: (20, 120, 200) if (x // 100 + y // 100) % 2 else (240, 220, 180)),
    "c.png": png(800, 600, lambda x, y: (40, 160, 90) if ((x + y) // 60) % 2 else (250, 250, 250)),
    "photo.png": png(800, 600, lambda x, y: (255 - y * 255 // 600, 200 - x * 150 // 800, 120)),
    "small.png": png(64, 64, lambda x, y: (200, 30, 30)),
    "logo.png": png(400, 400, lambda x, y: (10, 10, 10)),
    # Checks and stripes of other sizes and colours, for boards of ten pictures.
    "p1.png": png(400, 300, lambda x, y: (200, 60, 60) if (x // 25 + y // 25) % 2 else (250, 240, 200)),
    "p2.png": png(400, 300, lambda x, y: (60, 60, 200) if (x // 40) % 2 else (220, 230, 250)),
    "p3.png": png(400, 300, lambda x, y: (30, 140, 60) if (y // 30) % 2 else (240, 250, 230)),
    "p4.png": png(400, 300, lambda x, y: (x * 255 // 400, y * 255 // 300, 128)),
    "p5.png": png(400, 300, lambda x, y: (90, 40, 120) if ((x - y) // 45) % 2 else (250, 210, 90)),
}
os.makedirs(path("files"), exist_ok=True)
for name, body in files.items():
    with open(os.path.join(path("files"), name), "wb") as out:
        out.write(body)
page = b"""<!doctype html>
<html><head><title>Warm summer posters</title>
<meta property="og:title" content="Warm summer posters">
<meta property="og:image" content="/og.png">
</head><body>
<h1>Warm summer posters</h1>
<img src="/logo.png" alt="Studio logo" class="logo" width="400" height="400">
<img src="/a.png" alt="Orange ramp" width="800" height="600">
<img src="/b.png" alt="Blue checks" width="800" height="600">
<img src="/c.png" alt="Green stripes" width="800" height="600">
<img src="/small.png" alt="Small red square" width="64" height="64">
</body></html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(path("requests.log"), "a") as log:
            log.write("GET %s\n" % self.path)
        name = self.path.split("?")[0].lstrip("/")
        if name == "moodboard.html":
            body, kind = page, "text/html; charset=utf-8"
        elif name in files:
            body, kind = files[name], "image/png"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server((address, port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(path("site.pem"), path("site.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
open(path("ready"), "w").close()
server.serve_forever()
