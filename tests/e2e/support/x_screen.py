#!/usr/bin/env python3
"""Looks at the screen of an X display (Xvfb) through Xlib, for the native benchmark.

  x_screen.py watch DISPLAY TIMEOUT_S [FILE.png]
                                       prints "painted <CLOCK_MONOTONIC ms>" once rows across the
                                       screen show a window with more than one colour in it (and
                                       writes the screen then), or "timeout"; the root must be
                                       black (Xvfb -br).
  x_screen.py shot DISPLAY FILE.png    writes the whole screen as a PNG.
"""

import ctypes
import struct
import sys
import time
import zlib

ZPIXMAP = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as bytes_per_line and bits_per_pixel.
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XFree.argtypes = [ctypes.c_void_p]


def open_display(name):
    display = x11.XOpenDisplay(name.encode())
    if not display:
        sys.exit(f"cannot open display {name}")
    return display


def grab(display, x, y, width, height):
    """The pixels of a rectangle of the root as rows of 0xRRGGBB integers (24/32-bit visuals)."""
    image = x11.XGetImage(display, x11.XDefaultRootWindow(display), x, y, width, height, ALL_PLANES, ZPIXMAP)
    if not image:
        return []
    img = image.contents
    raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    rows = []
    for r in range(img.height):
        line = raw[r * img.bytes_per_line : r * img.bytes_per_line + width * 4]
        rows.append([v & 0xFFFFFF for v in struct.unpack(f"<{width}I", line)])
    # XDestroyImage is a macro; for an image from XGetImage it frees the data and the structure.
    x11.XFree(ctypes.cast(img.data, ctypes.c_void_p))
    x11.XFree(ctypes.cast(image, ctypes.c_void_p))
    return rows


def painted(rows):
    """True when some row crosses a window (non-black run) that holds more than one colour."""
    for row in rows:
        inside = {v for v in row if v != 0}
        if len(inside) > 1:
            return True
    return False


def watch(name, timeout_s, path=None):
    display = open_display(name)
    width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
    ys = [height * k // 8 for k in range(1, 8)]
    end = time.monotonic() + timeout_s
    while time.monotonic() < end:
        rows = [grab(display, 0, y, width, 1)[0] for y in ys]
        if painted(rows):
            print(f"painted {time.clock_gettime(time.CLOCK_MONOTONIC) * 1000:.1f}", flush=True)
            if path:
                shot(name, path)
            return
        time.sleep(0.01)
    print("timeout", flush=True)


def shot(name, path):
    display = open_display(name)
    width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
    rows = grab(display, 0, 0, width, height)
    raw = b"".join(b"\x00" + b"".join(struct.pack(">I", v)[1:] for v in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
    print("shot", path, flush=True)


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and sys.argv[1] == "watch":
        watch(sys.argv[2], float(sys.argv[3]), sys.argv[4] if len(sys.argv) == 5 else None)
    elif len(sys.argv) == 4 and sys.argv[1] == "shot":
        shot(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
