# json.loads and json.load. Expected output from CPython 3.11 except where
# marked: the reader is lenient where a one-pass reader is (commas, colons
# and closing brackets are not checked) and floats are single precision.
import json
from io import BytesIO, StringIO

print(json.loads('[1, 2.5e1, -3, "x", true, false, null, {"a": [{}]}]'))
print(json.loads('  {"k": "v"}  \n'), json.loads(b'[1]'), json.loads(bytearray(b'"s"')))
print(json.loads('"\\u00e9\\u20ac"'), json.loads('"\\b\\f\\n\\r\\t\\/\\\\\\""') == '\b\f\n\r\t/\\"')
print(json.loads('"\\ud83d\\ude00"') == '\U0001F600', len(json.loads('"\\ud83d\\ude00"')))
print(json.loads('"\\uD834\\uDD1E x"') == '\U0001D11E x')
print(json.loads('123456789012345678901234567890'), json.loads('-0'), json.loads('0'))
print(json.loads('{"a": 1, "a": 2}'), json.loads('[[[[]]]]'), json.loads('"é"'))
print(json.loads('1E2'), json.loads('-0.5'), json.loads('2.5e-1'))

# By hand: what the lenient reader accepts.
print(json.loads('[1 2 3]'), json.loads('{"a" 1}'), json.loads('[1}'), json.loads('{1: 2}'))
print(json.loads('[1,,2]'), json.loads(':1'), json.loads(',[,]'))

# By hand: load reads the first value and leaves the rest of the stream
# (CPython reads it all and refuses the extra data). The reader looks one
# byte ahead, so the byte after the value is taken too.
s = StringIO('1 2')
print(json.load(s), s.readline())
b = BytesIO(b'{"x": [1, 2]} tail')
print(json.load(b), b.readline())


class Reader:
    # readinto in small pieces, as a socket or a file might.
    def __init__(self, data, piece):
        self.data = data
        self.piece = piece

    def readinto(self, buf):
        n = min(self.piece, len(self.data), len(buf))
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n


print(json.load(Reader(b'{"long": "' + b'x' * 200 + b'"}', 7))['long'] == 'x' * 200)
print(json.load(Reader(b'[1, [2, [3]]]', 1)))


class Bad:
    def __init__(self, count):
        self.count = count

    def readinto(self, buf):
        return self.count


def check(f, *args):
    try:
        print(f(*args))
    except Exception as e:
        print(type(e).__name__)


# By hand where CPython differs: a vertical tab counts as white space, and
# NaN is not a number here.
for text in ('', ' ', '[1, 2', '{"a": 1', ']', '[1]]', 'tru', 'nul', 'falsey', '"abc', '1 2',
             '[1] x', '{[1]: 2}', '{{}: 2}', '"\\u12"', '"\\uzzzz"', '"\\u00G0"', '-', '1.2.3',
             '\x01', "'single'", '[1]\n\x0b', 'NaN'):
    check(json.loads, text)
check(json.loads, b'"\xff"')
check(json.loads, 5)
check(json.load, 5)
check(json.load, Bad(None))
check(json.load, Bad(65))
check(json.load, Bad(-1))
check(json.load, Bad(0))
check(json.load, Bad('x'))

# Strings one after another share the reader's buffer: each comes out whole,
# whether its text is interned (a key seen in the source) or not, short or
# longer than any interned name.
long_text = "x" * 300
doc = json.loads('{"name": "item7", "tags": ["a", "b", "' + long_text + '"], "id": "id", "": ""}')
print(doc["name"], doc["tags"][:2], len(doc["tags"][2]), doc["tags"][2] == long_text, doc["id"], repr(doc[""]))
print(json.loads('["\\u00e9t\\u00e9", "caf\\u00e9", "1.5", 1.5, "-2", -2]'))
