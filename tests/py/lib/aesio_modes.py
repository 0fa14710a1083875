# aesio: FIPS-197 and SP 800-38A vectors, chaining across calls, and the
# argument rules. Expected output written by hand from the published vectors.
import aesio

print(aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aesio.block_size, aesio.key_size)

pt = bytes.fromhex('00112233445566778899aabbccddeeff')
for n in (16, 24, 32):
    key = bytes(range(n))
    c = aesio.AES(key)
    out = bytearray(16)
    c.encrypt_into(pt, out)
    back = bytearray(16)
    c.decrypt_into(out, back)
    print(n, out.hex(), back == pt)

key = bytes.fromhex('2b7e151628aed2a6abf7158809cf4f3c')
p1 = bytes.fromhex('6bc1bee22e409f96e93d7e117393172a')
p2 = bytes.fromhex('ae2d8a571e03ac9c9eb76fac45af8e51')

# CBC: two 16-byte calls continue one stream, the same as one 32-byte call.
iv = bytes(range(16))
whole = bytearray(32)
aesio.AES(key, aesio.MODE_CBC, iv).encrypt_into(p1 + p2, whole)
c = aesio.AES(key, aesio.MODE_CBC, iv)
a, b = bytearray(16), bytearray(16)
c.encrypt_into(p1, a)
c.encrypt_into(p2, b)
print(whole.hex(), a + b == whole)
d = aesio.AES(key, mode=aesio.MODE_CBC, IV=iv)
plain = bytearray(32)
d.decrypt_into(whole, plain)
print(plain == p1 + p2)

# CTR: the counter block ends in 0xff, so the second block carries.
ctr = bytes.fromhex('f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff')
out = bytearray(32)
aesio.AES(key, aesio.MODE_CTR, ctr).encrypt_into(p1 + p2, out)
print(out.hex())
back = bytearray(32)
aesio.AES(key, aesio.MODE_CTR, ctr).decrypt_into(out, back)
print(back == p1 + p2)
# Every call starts a fresh keystream block: 10 + 10 bytes is not 20 at once.
c = aesio.AES(key, aesio.MODE_CTR, ctr)
x, y = bytearray(10), bytearray(10)
c.encrypt_into(p1[:10], x)
c.encrypt_into(p1[10:] + p2[:4], y)
ks2 = bytes(a ^ b for a, b in zip(out[16:], p2))
print(x == out[:10], y == out[10:20], y == bytes(a ^ b for a, b in zip(p1[10:] + p2[:4], ks2)))
# A counter of all 0xff bytes wraps to zero.
c = aesio.AES(key, aesio.MODE_CTR, b'\xff' * 16)
z = bytearray(32)
c.encrypt_into(bytes(32), z)
e = bytearray(16)
aesio.AES(key).encrypt_into(bytes(16), e)
print(z[16:] == e)

# In place, and any buffers.
buf = bytearray(p1)
aesio.AES(key).encrypt_into(buf, buf)
print(buf.hex())
mv = memoryview(bytearray(16))
aesio.AES(key).encrypt_into(memoryview(p1), mv)
print(bytes(mv) == buf)

# rekey keeps the mode and resets the chaining value.
c = aesio.AES(bytes(16), aesio.MODE_CBC, bytes(16))
c.rekey(key, iv)
r = bytearray(32)
c.encrypt_into(p1 + p2, r)
print(c.mode, r == whole)
c.rekey(key)
c.encrypt_into(p1 + p2, r)
r2 = bytearray(32)
aesio.AES(key, aesio.MODE_CBC).encrypt_into(p1 + p2, r2)
print(r == r2)
c.mode = aesio.MODE_ECB
print(c.mode)


def check(f, *args, **kw):
    try:
        f(*args, **kw)
        print('ok')
    except Exception as e:
        print(type(e).__name__)


check(aesio.AES, bytes(15))
check(aesio.AES, bytes(15), 3)  # the key length is tested first
check(aesio.AES, bytes(16), 3)
check(aesio.AES, bytes(16), aesio.MODE_CBC, bytes(15))
check(aesio.AES, bytes(16), aesio.MODE_CBC, IV=bytes(16), counter=5, segment_size=128)
check(aesio.AES, 'x' * 16)  # a str offers its bytes as a buffer
check(aesio.AES)
c = aesio.AES(bytes(16))
check(c.encrypt_into, bytes(16), bytearray(15))
check(c.encrypt_into, bytes(32), bytearray(32))
check(c.encrypt_into, bytes(16), bytes(16))
check(c.encrypt_into, 5, bytearray(16))
c = aesio.AES(bytes(16), aesio.MODE_CBC)
check(c.encrypt_into, bytes(20), bytearray(20))
check(c.decrypt_into, bytes(0), bytearray(0))
c = aesio.AES(bytes(16), aesio.MODE_CTR)
check(c.encrypt_into, bytes(7), bytearray(7))
check(c.rekey, bytes(17))
check(setattr, c, 'mode', 4)
