#!/usr/bin/env python3
"""Wraps the menu icon (resources/tolmirlogger.png, 128 x 128) into the Windows
program icon resources/tolmirlogger.ico: one entry holding the PNG as it is,
which Windows reads from Vista on. Run it again after changing the PNG."""
import pathlib
import struct

root = pathlib.Path(__file__).resolve().parent.parent
png = (root / "resources" / "tolmirlogger.png").read_bytes()
width, height = struct.unpack(">II", png[16:24])
assert png[:8] == b"\x89PNG\r\n\x1a\n" and width <= 256 and height <= 256
header = struct.pack("<HHH", 0, 1, 1)
# Width and height 0 mean 256 in an icon directory.
entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
(root / "resources" / "tolmirlogger.ico").write_bytes(header + entry + png)
