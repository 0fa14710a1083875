#!/usr/bin/env python3
"""Expected values for the library corpus test, computed with CPython.

    corpus_gen.py CORPORA_DIR OUT_DIR

writes
  OUT_DIR/json_expected.txt  one line per JSONTestSuite y_ file: the file name,
                             a tab, and the value CPython's json parses from it
                             written as a Python literal for the board, with
                             the module's documented difference applied:
                             floats are single precision (and the object word
                             keeps 30 of their bits, see py/obj.h);
  OUT_DIR/msgpack_cases.py   a script for the board that checks every value of
                             msgpack-test-suite: each listed encoding unpacks
                             to the value, and packing gives a listed encoding
                             or bytes that unpack to the value again. It prints
                             one summary line, and a line per failure.
"""
import json
import math
import os
import struct
import sys


def f32(x):
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def boxed(f):
    """A float as the board's object word gives it back: the two low mantissa
    bits are refilled from the two above them."""
    if math.isinf(f) or math.isnan(f):
        return f
    b = struct.unpack('<I', struct.pack('<f', f))[0]
    b = (b & ~3) | ((b >> 2) & 3)
    return struct.unpack('<f', struct.pack('<I', b))[0]


def float_literal(x):
    v = boxed(f32(x))
    if math.isinf(v):
        return "float('inf')" if v > 0 else "float('-inf')"
    if v == 0:
        return '-0.0' if math.copysign(1, v) < 0 else '0.0'
    text = '%.9g' % v
    return text if '.' in text or 'e' in text else text + '.0'


def literal(v):
    if v is None or isinstance(v, bool):
        return repr(v)
    if isinstance(v, int):
        return repr(v)
    if isinstance(v, float):
        return float_literal(v)
    if isinstance(v, str):
        return ascii(v)
    if isinstance(v, bytes):
        return repr(v)
    if isinstance(v, list):
        return '[' + ', '.join(literal(x) for x in v) + ']'
    if isinstance(v, dict):
        return '{' + ', '.join(literal(k) + ': ' + literal(x) for k, x in v.items()) + '}'
    raise TypeError(type(v))


def json_expected(corpora, out):
    folder = os.path.join(corpora, 'json', 'test_parsing')
    with open(os.path.join(out, 'json_expected.txt'), 'w', encoding='ascii') as f:
        for name in sorted(os.listdir(folder)):
            if not name.startswith('y_'):
                continue
            with open(os.path.join(folder, name), 'rb') as src:
                value = json.loads(src.read())
            f.write(name + '\t' + literal(value) + '\n')


# ---- msgpack ------------------------------------------------------------------------------

def suite_value(entry):
    """The entry's value as the board sees it, and whether packing applies."""
    if 'nil' in entry:
        return 'None', True
    if 'bool' in entry:
        return repr(entry['bool']), True
    if 'binary' in entry:
        return repr(bytes.fromhex(entry['binary'].replace('-', ''))), True
    if 'bignum' in entry or 'number' in entry:
        n = int(entry['bignum']) if 'bignum' in entry else entry['number']
        if isinstance(n, float):
            return float_literal(n), True
        # Only small ints (31 bits) pack without a default handler.
        return repr(n), -2**30 <= n < 2**30
    if 'string' in entry:
        return ascii(entry['string']), True
    if 'array' in entry:
        return literal(entry['array']), True
    if 'map' in entry:
        return literal(entry['map']), True
    if 'ext' in entry:
        code, data = entry['ext']
        return 'msgpack.ExtType(%d, %r)' % (code, bytes.fromhex(data.replace('-', ''))), True
    if 'timestamp' in entry:
        return None, True  # the extension record itself, per encoding
    raise ValueError(entry)


def encoding_value(value, enc):
    """What this encoding must unpack to: the value, except that a float
    encoding of a number gives a float, and a timestamp stays the extension
    record it is (type -1)."""
    if value is None:
        if enc[0] in (0xd6, 0xd7):
            data = enc[2:]
        else:
            data = enc[3:]  # ext 8 with a length byte
        return 'EXT(-1, %r)' % data
    if enc[0] == 0xca:
        return float_literal(struct.unpack('>f', enc[1:])[0])
    if enc[0] == 0xcb:
        return float_literal(struct.unpack('>d', enc[1:])[0])
    return value


CHECKER = '''

def same(a, b):
    if type(b) is tuple and len(b) == 3 and b[0] == 'ext':
        return type(a) is msgpack.ExtType and a.code == b[1] and same(a.data, b[2])
    if type(a) is not type(b):
        return False
    if type(a) in (list, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if type(a) is dict:
        return len(a) == len(b) and all(k in b and same(a[k], b[k]) for k in a)
    if type(a) is float:
        return repr(a) == repr(b)
    if type(a) is msgpack.ExtType:
        return a.code == b.code and same(a.data, b.data)
    return a == b


def unpack_all(data):
    s = BytesIO(data)
    v = msgpack.unpack(s)
    if s.read() != b'':
        raise ValueError('bytes left over')
    return v


failures = 0
encodings = 0
for group, value, packable, encs in CASES:
    for hexenc, want in encs:
        encodings += 1
        try:
            got = unpack_all(bytes.fromhex(hexenc))
            ok = same(got, want)
        except Exception as e:
            got = e
            ok = False
        if not ok:
            failures += 1
            print('unpack', group, hexenc, repr(got), repr(want))
    if 'timestamp' in group:
        # No timestamp type here: the record is packed as it was unpacked.
        value = unpack_all(bytes.fromhex(encs[0][0]))
    b = BytesIO()
    try:
        msgpack.pack(value, b)
        out = b.getvalue()
        ok = packable and (out.hex() in [e for e, w in encs] or same(unpack_all(out), value))
    except ValueError:
        ok = not packable
        out = b''
    if not ok:
        failures += 1
        print('pack', group, repr(value), out.hex())
print('msgpack: %d values, %d encodings, %d failures' % (len(CASES), encodings, failures))
'''


def msgpack_cases(corpora, out):
    with open(os.path.join(corpora, 'msgpack', 'msgpack-test-suite.json'), encoding='utf-8') as f:
        suite = json.load(f)
    lines = ['CASES = [']
    for group, entries in suite.items():
        for entry in entries:
            value, packable = suite_value(entry)
            encs = []
            for hexenc in entry['msgpack']:
                enc = bytes.fromhex(hexenc.replace('-', ''))
                encs.append('(%r, %s)' % (enc.hex(), encoding_value(value, enc)))
            lines.append('    (%r, %s, %r, [%s]),' % (group, value, packable, ', '.join(encs)))
    lines.append(']')
    with open(os.path.join(out, 'msgpack_cases.py'), 'w', encoding='ascii') as f:
        f.write('# Generated by tests/unit/library/corpus_gen.py from msgpack-test-suite.\n')
        f.write('import msgpack\nfrom io import BytesIO\n\n\n')
        f.write('def EXT(code, data):  # an extension record Python code could not make\n')
        f.write("    return ('ext', code, data)\n\n\n")
        f.write('\n'.join(lines) + '\n' + CHECKER)


def main():
    corpora, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    json_expected(corpora, out)
    msgpack_cases(corpora, out)


if __name__ == '__main__':
    main()
