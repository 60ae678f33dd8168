"""The virtual X server's screen as a PNG picture: Xvfb started with -fbdir DIR keeps its screen in
DIR/Xvfb_screen0 (XWD, 24 or 32 bits a pixel); convert() turns that into a PNG file."""
import struct
import zlib


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)


def convert(xwd_path, png_path):
    data = open(xwd_path, "rb").read()
    h = struct.unpack(">25I", data[:100])
    header_size, width, height = h[0], h[4], h[5]
    byte_order, bits, per_line, colours = h[7], h[11], h[12], h[19]
    step = bits // 8
    offset = header_size + colours * 12
    rows = []
    for y in range(height):
        line = data[offset + y * per_line: offset + y * per_line + width * step]
        rgb = bytearray(width * 3)
        if byte_order == 0:  # least significant byte first: B G R (X)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::step], line[1::step], line[0::step]
        else:
            rgb[0::3], rgb[1::3], rgb[2::3] = line[step - 3::step], line[step - 2::step], line[step - 1::step]
        rows.append(b"\0" + bytes(rgb))
    png = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += _chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + _chunk(b"IEND", b"")
    open(png_path, "wb").write(png)
