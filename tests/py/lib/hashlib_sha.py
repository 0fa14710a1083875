# hashlib: SHA-1 and SHA-256. Expected output from CPython 3.11 except where
# marked.
import hashlib

h = hashlib.new('sha256')
print(h.digest_size, h.digest().hex())
print(h.digest() == h.digest())
h.update(b'abc')
print(h.digest().hex())
h.update(b'def')  # update after digest continues the same hash
print(h.digest() == hashlib.new('sha256', b'abcdef').digest())
s = hashlib.new('sha1', b'abc')
print(s.digest_size, s.digest().hex())
s = hashlib.new('sha1')
for chunk in (b'a' * 63, b'a', b'a' * 1000, bytearray(b'xyz'), memoryview(b'0123456789')):
    s.update(chunk)
print(s.digest().hex())
m = hashlib.new('sha256', data=b'a' * 1000)
for i in range(999):
    m.update(b'a' * 1000)
print(m.digest().hex())  # a million times 'a'
print(type(h.digest()).__name__)


def check(f, *args):
    try:
        f(*args)
        print('ok')
    except Exception as e:
        print(type(e).__name__)


# Only the two names, exactly (CPython knows more and ignores case: by hand).
check(hashlib.new, 'md5')
check(hashlib.new, 'SHA256')
check(hashlib.new, 'sha256', 5)
check(h.update, 'text')  # a str is a readable buffer here (CPython: TypeError)
check(h.update, None)
