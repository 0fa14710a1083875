# msgpack: the encoder's fixed choices and the decoder, over BytesIO.
# Expected output written by hand from the format's byte table.
import msgpack
from io import BytesIO


def packed(obj, **kw):
    b = BytesIO()
    msgpack.pack(obj, b, **kw)
    return b.getvalue().hex()


def unpacked(hexdata, **kw):
    return msgpack.unpack(BytesIO(bytes.fromhex(hexdata)), **kw)


for v in (0, 1, 127, 128, 255, 256, -1, -31, -32, -128, -129, 32767, 32768, -32768, -32769,
          40000, 2**30 - 1, -2**30):
    print(v, packed(v))
for v in ('', 'a', 'x' * 31, 'x' * 32, 'é', None, False, True, 1.5, -0.0, b'', b'\x00\xff',
          bytearray(b'ab'), [], (), [1, 2], (1, [2, (3,)]), {}, {'a': 1}):
    print(repr(v), packed(v))
print(packed('y' * 300)[:6], packed(b'z' * 300)[:6], packed(list(range(16)))[:6])
print(packed(dict((i, i) for i in range(16)))[:6])
for e in (msgpack.ExtType(5, b''), msgpack.ExtType(5, b'ab'), msgpack.ExtType(5, b'abc'),
          msgpack.ExtType(127, b'a'), msgpack.ExtType(1, b'abcd'), msgpack.ExtType(1, bytes(8)),
          msgpack.ExtType(1, bytes(16)), msgpack.ExtType(2, bytearray(300))):
    print(packed(e)[:12])

# Big integers need a default handler; its result is packed without one.
try:
    packed(2**40)
except ValueError:
    print('ValueError')
print(packed(2**40, default=lambda x: str(x)))
print(packed(2**40, default=lambda x: [x & 0xFFFF]))
try:
    packed(2**40, default=lambda x: x + 1)
except ValueError:
    print('ValueError')
try:
    packed({1, 2})
except ValueError:
    print('ValueError')


class Conv:
    def enc(self, obj):
        return 'set'


print(packed({1}, default=Conv().enc))
for bad in (str, Conv, 5, 'f'):
    try:
        packed(2**40, default=bad)
    except ValueError:
        print('ValueError')

# A value packs and unpacks back.
b = BytesIO()
for v in (1, 'two', [3.0, None, True], {'k': (1, 2)}, b'\x01\x02'):
    msgpack.pack(v, b)
b.seek(0)
print([msgpack.unpack(b) for _ in range(5)])
