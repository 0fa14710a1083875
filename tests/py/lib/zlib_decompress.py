# zlib.decompress: raw, zlib and gzip streams (made with CPython's zlib), the
# error statuses and the result type. Expected output written by hand: CPython
# returns bytes and raises zlib.error where this module raises
# ValueError(status).
import zlib

text = b'hello hello hello hello, the quick brown fox'
Z = b"x\x9c\xcbH\xcd\xc9\xc9W\xc8@'u\x14J2R\x15\nK3\x93\xb3\x15\x92\x8a\xf2\xcb\xf3\x14\xd2\xf2+\x00l.\x100"
R = b"\xcbH\xcd\xc9\xc9W\xc8@'u\x14J2R\x15\nK3\x93\xb3\x15\x92\x8a\xf2\xcb\xf3\x14\xd2\xf2+\x00"
G = (b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcbH\xcd\xc9\xc9W\xc8@'u\x14J2R\x15\nK3\x93\xb3\x15"
     b"\x92\x8a\xf2\xcb\xf3\x14\xd2\xf2+\x00g\xc5\x02u,\x00\x00\x00")
E = b'x\x9c\x03\x00\x00\x00\x00\x01'
BIG = (b'x\xda\xed\xc2\x01\t\x00\x00\x00\x02\xa0\xad\xf5\x7fD;\x02\xd14\x00\x00\x00\x00\x00\x00'
       b'\x00\x00\x00po.]\xe1k')
STORED = b'x\x01\x01\x0c\x00\xf3\xffstored block\x1f\x80\x04\xbd'
BACK = b'\x03\x02\x00'  # a fixed-code block that starts with a back-reference

r = zlib.decompress(Z)
print(type(r).__name__, r == text, len(r))
print(zlib.decompress(Z, 15) == text, zlib.decompress(R, -15) == text, zlib.decompress(G, 31) == text)
print(zlib.decompress(bytearray(Z), wbits=9) == text, zlib.decompress(memoryview(G), 16) == text)
print(zlib.decompress(E), zlib.decompress(STORED))
big = zlib.decompress(BIG)
print(len(big), big == b'ab' * 5000)
big[0] = 0x41  # the result is a bytearray of its own
print(big[:4])


def status(data, *args):
    try:
        zlib.decompress(data, *args)
        print('ok')
    except ValueError as e:
        print('ValueError', e.args)


status(G, 15)            # a gzip stream read as zlib: bad header
status(Z, 31)            # and the other way round
status(Z[:-1] + bytes([Z[-1] ^ 1]))   # the Adler-32 trailer altered
status(G[:-5] + bytes([G[-5] ^ 0x80]) + G[-4:], 31)  # the CRC-32 altered
status(Z[:20])           # truncated
status(Z[:-2])           # trailer cut short
status(G[:12], 31)
status(b'', 0)
status(b'', -15)
status(BACK, -15)        # reaches before the start of the output
status(b'\xff' * 40, -15)
try:
    zlib.decompress(5)
except TypeError:
    print('TypeError')
