# io.BytesIO: a binary stream in memory.
import io

b = io.BytesIO(b"abc")
b.seek(5)
b.write(b"x")
print(b.getvalue(), b.tell())
b = io.BytesIO()
print(b.write(b"12345"), b.write(bytearray(b"67")), b.getvalue())
b.seek(1)
print(b.read(2), b.read(100), b.read(), b.read(3))
b.seek(0)
buf = bytearray(3)
print(b.readinto(buf), buf, b.readinto(buf), buf)
b.seek(0)
print(b.readline(), b.readlines())
b = io.BytesIO(b"line1\nline2\n")
print(list(b))
b = io.BytesIO(b"\xc3\xa9\x00")
print(b.read(1), b.read())
data = b"shared"
b = io.BytesIO(data)
b.write(b"S")
print(b.getvalue(), data)
b = io.BytesIO(bytearray(b"copied"))
print(b.read())
b.seek(-1, 2)
print(b.read(), b.seek(0, 1), b.seek(-2, 1), b.read(1), b.seek(-100, 1), b.seek(1, 2), b.read())
b.close()
try:
    b.read()
except ValueError:
    print("closed: ValueError")
try:
    io.BytesIO("text")
except TypeError:
    print("BytesIO of str: TypeError")
w = io.BytesIO()
print(w.write(memoryview(b"view")), w.getvalue())
# A large count asks for no more room than the data needs.
print(io.BytesIO(b"abc").read(10**6), io.StringIO("abc").read(10**6), io.StringIO("ab\ncd").readline(10**6))
big = io.StringIO("x" * 1000 + "é" * 300)
print(len(big.read(1200)), big.read(200) == "é" * 100)
