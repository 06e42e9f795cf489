#!/usr/bin/env python3
"""Converts the XWD frame buffer that Xvfb keeps (-fbdir) into a PNG.

Usage: xwd_to_png.py Xvfb_screen0 out.png [width height]
Handles the 24/32-bit TrueColor layout Xvfb writes; crops to width x height.
"""
import struct
import sys
import zlib


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    ncolors = header[19]
    if bits_per_pixel != 32:
        sys.exit("only 32 bits per pixel are handled")
    offset = header_size + ncolors * 12
    crop_w = int(sys.argv[3]) if len(sys.argv) > 3 else width
    crop_h = int(sys.argv[4]) if len(sys.argv) > 4 else height
    rows = []
    for y in range(crop_h):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + crop_w * 4]
        out = bytearray(b"\x00")
        for x in range(crop_w):
            px = line[x * 4: x * 4 + 4]
            b, g, r = (px[0], px[1], px[2]) if byte_order == 0 else (px[3], px[2], px[1])
            out += bytes((r, g, b))
        rows.append(bytes(out))
    raw = b"".join(rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", crop_w, crop_h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(dst, "wb").write(png)


if __name__ == "__main__":
    main()
