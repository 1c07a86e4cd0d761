#!/usr/bin/env python3
"""Waits until a rectangle of the X screen moves, or stands still; or finds
where the screen keeps moving.

  screen_motion.py <x> <y> <width> <height> moving|still [period seconds]
  screen_motion.py <x> <y> <width> <height> box [period seconds]
      prints the box ("WxH+X+Y", screen) of the points that changed at least
      three times within `period`: an animation, not a panel that appeared
      once; exit 1 when nothing kept changing within 20 s

Samples a grid of points in the rectangle every few hundredths of a second.
"moving": succeeds as soon as a sample differs from one taken less than
`period` (default 1.2 s) before it. "still": succeeds once every sample for
`period` seconds equals the first of them. Gives up (exit 1) after 20 s.

A period several times an animation's loop makes the answer independent of
where the samples fall in the loop: an animation that runs shows more than
one picture within any stretch of a loop's length.
"""
import ctypes
import sys
import time

COLUMNS, ROWS = 12, 8
STEP = 0.03
GIVE_UP = 20.0
# Channel differences below this are drawing noise, not motion.
NOISE = 24


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    mode = sys.argv[5]
    period = float(sys.argv[6]) if len(sys.argv) > 6 else 1.2
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XGetImage.restype = ctypes.c_void_p
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                               ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]

    class Image(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]
    xlib.XDestroyImage.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        print("no display", file=sys.stderr)
        return 2
    root = xlib.XDefaultRootWindow(display)
    if mode == "box":
        points = [(px, py) for py in range(0, height, 6) for px in range(0, width, 6)]
    else:
        points = [(int((c + 0.5) * width / COLUMNS), int((r + 0.5) * height / ROWS))
                  for r in range(ROWS) for c in range(COLUMNS)]

    def sample():
        image = xlib.XGetImage(display, root, x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        header = ctypes.cast(image, ctypes.POINTER(Image)).contents
        line, step = header.bytes_per_line, header.bits_per_pixel // 8
        data = ctypes.string_at(header.data, line * header.height)
        pixels = [int.from_bytes(data[py * line + px * step:py * line + px * step + 3], "little") for px, py in points]
        xlib.XDestroyImage(image)
        return pixels

    def differs(a, b):
        for p, q in zip(a, b):
            for shift in (0, 8, 16):
                if abs(((p >> shift) & 0xFF) - ((q >> shift) & 0xFF)) > NOISE:
                    return True
        return False

    start = time.monotonic()
    if mode == "box":
        changes = []  # (time, indexes of the points that changed since the sample before)
        last = None
        while time.monotonic() - start < GIVE_UP:
            now, pixels = time.monotonic(), sample()
            if pixels is None:
                time.sleep(STEP)
                continue
            if last is not None:
                changes.append((now, {i for i, (p, q) in enumerate(zip(last, pixels)) if differs([p], [q])}))
                changes = [(t, c) for t, c in changes if now - t < period]
                counts = {}
                for _, changed in changes:
                    for i in changed:
                        counts[i] = counts.get(i, 0) + 1
                kept = [points[i] for i, n in counts.items() if n >= 3]
                if len(kept) >= 16 and now - start >= period:
                    xs, ys = [p[0] for p in kept], [p[1] for p in kept]
                    print(f"{max(xs) - min(xs) + 1}x{max(ys) - min(ys) + 1}+{x + min(xs)}+{y + min(ys)}")
                    return 0
            last = pixels
            time.sleep(STEP)
        return 1
    history = []  # (time, pixels), the last `period` seconds
    still_since = None
    while time.monotonic() - start < GIVE_UP:
        now, pixels = time.monotonic(), sample()
        if pixels is None:
            time.sleep(STEP)
            continue
        if mode == "moving":
            history = [(t, p) for t, p in history if now - t < period]
            if any(differs(p, pixels) for _, p in history):
                return 0
            history.append((now, pixels))
        else:
            if still_since is None or differs(still_since[1], pixels):
                still_since = (now, pixels)
            elif now - still_since[0] >= period:
                return 0
        time.sleep(STEP)
    return 1


if __name__ == "__main__":
    sys.exit(main())
