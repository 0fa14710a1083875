# The stream errors that are this system's own (so the expected output is
# written by hand): a negative absolute seek is OSError(22), as is writing
# to or printing into something that is not a writable stream; the console
# refuses the wrong direction with EPERM; a text stream's position counts
# bytes; StringIO(n) is an empty stream with room for n bytes.
import io
import sys

for stream in (io.StringIO("abc"), io.BytesIO(b"abc")):
    try:
        stream.seek(-1)
    except OSError as e:
        print(type(stream).__name__, "seek(-1): OSError", e.args[0])
    print(stream.seek(-1, 2), stream.read())
s = io.StringIO("h\u00e9llo")
s.read(2)
print("position after two characters", s.tell())
for target in (5, "text", [1]):
    try:
        print("x", file=target)
    except OSError:
        print("print to", type(target).__name__ + ": OSError")
try:
    sys.stdin.write("x")
except OSError as e:
    print("writing stdin: OSError", e.args[0])
try:
    sys.stderr.read(1)
except OSError as e:
    print("reading stderr: OSError", e.args[0])
print(sys.stdin, sys.stdout, sys.stderr)
print(repr(io.StringIO()).startswith("<io.StringIO 0x"), repr(io.BytesIO()).startswith("<io.BytesIO 0x"))
# An integer gives an empty stream of that capacity.
s = io.StringIO(10)
print(repr(s.getvalue()), s.write("grows past it"), s.getvalue())
# write(buf, n) writes the first n bytes, write(buf, offset, n) n bytes from
# offset (clamped to the buffer); readinto(buf, n) fills at most n.
b = io.BytesIO()
print(b.write(b"abcdef", 2), b.write(b"abcdef", 3, 2), b.write(b"abcdef", 10, 5), b.write(b"xy", -1))
print(b.getvalue())
b.seek(0)
buf = bytearray(5)
print(b.readinto(buf, 3), buf)
