# io.StringIO: a text stream in memory. read(n) counts characters, however
# many bytes each takes.
import io

s = io.StringIO()
print(s.write("hello"), s.write(" world"), s.getvalue(), s.tell())
print(s.seek(0), s.read(5), s.read(1), s.read(), repr(s.read()))
s = io.StringIO("héllo wörld")
print(s.read(1), s.read(2), s.read(4), s.read())
s = io.StringIO("€uro")
print(s.read(1), s.read(1), s.read(5))
s = io.StringIO("🐍 x")
print(s.read(1), s.read(2))
s = io.StringIO("one\ntwo\nthree")
print(repr(s.readline()), repr(s.readline()), repr(s.readline()), repr(s.readline()))
s.seek(0)
print(s.readlines())
s.seek(0)
print([line for line in s])
s.seek(0)
print(repr(s.readline(2)), repr(s.readline(10)))

# Made from a str: shared until the first write, which changes only the
# stream's copy.
text = "abcde"
s = io.StringIO(text)
s.write("X")
print(s.getvalue(), text, s.tell())
s.seek(2)
s.write("YZ")
print(s.getvalue())
print(s.seek(0, 2), s.seek(0, 1), repr(s.read()))

s = io.StringIO("abc")
print(s.seek(100), repr(s.read()))
s.write("d")
print(repr(s.getvalue()[:4]), len(s.getvalue()))

with io.StringIO("ctx") as c:
    print(c.read())
for op in (c.read, c.getvalue, lambda: c.write("x"), lambda: c.seek(0), c.tell):
    try:
        op()
    except ValueError:
        print("closed: ValueError")
c.close()
try:
    io.StringIO(b"bytes")
except TypeError:
    print("StringIO of bytes: TypeError")
