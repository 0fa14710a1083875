# struct and json: packing and unpacking records in several byte orders,
# and dumping and loading JSON documents.
SCALE = 3
import json
import struct


def main(scale):
    total = 0
    fmt = "<HhIiB3s"
    for i in range(int(45000 * scale)):
        b = struct.pack(fmt, i & 0xFFFF, -(i & 0x7FFF), i * 3, -i, i & 0xFF, b"abc")
        vals = struct.unpack(fmt, b)
        total += vals[0] + vals[3] + len(b)
        total += struct.unpack_from(">I", struct.pack(">I", i), 0)[0] & 0xFF
    for i in range(int(4500 * scale)):
        doc = {"id": i, "name": "item%d" % i, "tags": ["a", "b", str(i % 7)], "ok": i % 2 == 0,
               "nested": {"x": i * 2, "y": None}}
        text = json.dumps(doc)
        back = json.loads(text)
        total += len(text) + back["nested"]["x"] + len(back["tags"])
    print(total)


main(SCALE)
