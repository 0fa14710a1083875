# msgpack: decoding every format, ExtType and the stream errors. Expected
# output written by hand from the format's byte table.
import msgpack
from io import BytesIO


def unpacked(hexdata, **kw):
    return msgpack.unpack(BytesIO(bytes.fromhex(hexdata)), **kw)


for h in ('00', '7f', 'ff', 'e0', 'cc80', 'ccff', 'cdffff', 'ceffffffff', 'cf0000000100000000',
          'cfffffffffffffffff', 'd080', 'd18000', 'd2fffffffe', 'd280000000', 'd3ffffffff00000000',
          'd38000000000000000', 'c0', 'c2', 'c3', 'ca3fc00000', 'cb3ff8000000000000',
          'cb7ff0000000000000', 'cbc7efffffe0000000', 'a0', 'a3616263', 'd90161', 'da000162',
          'db0000000163', 'c400', 'c50002abcd', 'c600000001ee', '90', '920102', 'dc000201c0',
          'dd0000000191a0', '80', '82a16101a16202', 'de0001a16bc3', 'df00000001c0c0',
          '82a16101a16102', '81c3c2', '8101d4ff00'):
    print(h, repr(unpacked(h)))
print(unpacked('920102', use_list=False), unpacked('9291c0c3', use_list=False))
print(type(unpacked('ceffffffff')).__name__, unpacked('ceffffffff') == 4294967295)

e = unpacked('d4ff00')
print(type(e).__name__, e.code, e.data)
print(unpacked('c70305616263'), unpacked('c8000102ff'), unpacked('c900000000 01'.replace(' ', '')))
print(unpacked('d50a6162', ext_hook=lambda code, data: (code, data)))
for h in ('d6017d1e2f3a', 'd7020102030405060708', 'd8030102030405060708090a0b0c0d0e0f10'):
    x = unpacked(h)
    print(x.code, len(x.data))
print(msgpack.ExtType(3, b'x') == msgpack.ExtType(3, b'x'), msgpack.ExtType(3, b'x') == msgpack.ExtType(4, b'x'))
x = msgpack.ExtType(1, b'q')
x.code = 127
x.data = [1]
print(x.code, x.data)


def check(f, *args, **kw):
    try:
        f(*args, **kw)
        print('ok')
    except Exception as e:
        print(type(e).__name__)


check(setattr, x, 'code', 128)
check(setattr, x, 'code', -1)
check(setattr, x, 'code', '1')
check(msgpack.ExtType, -1, b'')
check(msgpack.ExtType, 128, b'')
check(msgpack.ExtType, 1)
check(msgpack.pack, msgpack.ExtType(1, 5), BytesIO())
check(unpacked, '')          # nothing to read
check(unpacked, 'c1')        # the one unused byte
check(unpacked, 'a36162')    # a short read (the data is cut)
check(unpacked, 'a2ff61')    # not UTF-8
check(unpacked, 'd90200')    # cut inside the string
check(unpacked, 'c4ff00')
check(unpacked, 'dc0001')    # an array whose item is missing
check(unpacked, '8191c0c0')  # an unhashable key
check(unpacked, 'dbffffffff')  # a length no heap can hold
check(unpacked, 'ddffffffff')
check(unpacked, 'dfffffffff')
check(unpacked, 'c6ffffffff')
check(unpacked, '92', ext_hook=str)
check(msgpack.unpack, 5)
check(msgpack.pack, 1, 5)
check(msgpack.pack, 1, BytesIO(), 2)
# A stream keeps the bytes after one value.
b = BytesIO(bytes.fromhex('01a26869c3'))
print(msgpack.unpack(b), msgpack.unpack(b), msgpack.unpack(b))
check(msgpack.unpack, b)
