# open(): which mode strings are accepted, what each valid mode does to an
# existing and to a missing file, and the file methods. Expected output from
# CPython 3.11 run in an empty folder.
import os

MODES = ["r", "w", "x", "a", "r+", "w+", "x+", "a+", "rb", "wb", "xb", "ab", "rt", "wt", "r+b", "rb+", "br",
         "+r", "tr+", "ab+", "rw", "ra", "wx", "r++", "rbt", "bb", "tt", "", "z", "rU", "r ", "R", "w+x"]


def put(name, data):
    with open(name, "wb") as f:
        f.write(data)


def get(name):
    with open(name, "rb") as f:
        return f.read()


def use(mode, exists):
    """Opens f in mode, writes if it may, reads from the start if it may."""
    if exists:
        put("f", b"abc")
    elif "f" in os.listdir():
        os.remove("f")
    try:
        f = open("f", mode)
    except OSError as e:
        return "OSError %d" % e.errno
    binary = "b" in mode
    out = []
    with f:
        out.append(f.read() if "r" in mode and "+" not in mode else "")
        if "r" not in mode or "+" in mode:
            out.append(f.write(b"XY" if binary else "XY"))
        if "+" in mode:
            f.seek(0)
            out.append(f.read())
    try:
        out.append(get("f"))
    except OSError as e:
        out.append("OSError %d" % e.errno)
    return repr(out)


os.mkdir("t")
os.chdir("t")
for mode in MODES:
    try:
        print(repr(mode), "existing:", use(mode, True), "missing:", use(mode, False))
    except ValueError:
        print(repr(mode), "ValueError")

# Reading and writing the wrong way round.
put("f", b"line 1\nline 2\n\nlast")
with open("f", "r") as f:
    try:
        f.write("x")
    except OSError:
        print("write on a reading file: OSError")
with open("f", "a") as f:
    try:
        f.read()
    except OSError:
        print("read on an appending file: OSError")

# Lines, iteration, readinto, seek and tell.
put("f", b"line 1\nline 2\n\nlast")
with open("f") as f:
    print(repr(f.readline()), repr(f.readline()), repr(f.readline()), repr(f.readline()), repr(f.readline()))
with open("f") as f:
    print(f.readlines())
with open("f") as f:
    print([line for line in f])
with open("f", "rb") as f:
    buf = bytearray(5)
    print(f.readinto(buf), buf, f.tell())
    print(f.seek(2), f.read(3), f.tell())
    print(f.seek(-4, 2), f.read(), f.tell())
    print(f.seek(-3, 1), f.read(2), f.seek(0, 1))
with open("f", "r+b") as f:
    print(f.seek(3), f.write(b"E 1"), f.tell())
    f.flush()
print(get("f"))
with open("f", "wb") as f:
    f.write(b"")
print(get("f"), os.stat("f")[6])

# Append mode writes at the end whatever seek came before.
put("f", b"abc")
with open("f", "a+") as f:
    f.seek(0)
    print(repr(f.read(1)), f.write("XY"), f.tell())
    f.seek(1)
    f.write("Z")
    f.seek(0)
    print(repr(f.read()))
with open("f", "ab") as f:
    f.seek(0)
    f.write(b"!")
print(get("f"))
with open(file="f", mode="rb") as f:
    print(f.read(2))

# Text and binary types.
with open("f", "w") as f:
    print(f.write("text"))
with open("f") as f:
    print(type(f.read()).__name__)
with open("f", "rb") as f:
    print(type(f.read()).__name__)
with open("f", mode="rb", buffering=-1) as f:
    print(f.read(2))
with open("f", "r", encoding="utf-8") as f:
    print(f.read())

# A closed file can be closed again.
f = open("f")
f.close()
f.close()
print("closed twice")

# A big file through both kinds of write.
data = bytes(i * 7 & 255 for i in range(5000))
with open("big", "wb") as f:
    for i in range(0, 5000, 333):
        f.write(data[i:i + 333])
with open("big", "ab") as f:
    f.write(data)
with open("big", "rb") as f:
    print(f.read() == data + data)
with open("big", "rb") as f:
    f.seek(4999)
    print(f.read(2) == data[4999:] + data[:1])

for name in os.listdir():
    os.remove(name)
os.chdir("..")
os.rmdir("t")
