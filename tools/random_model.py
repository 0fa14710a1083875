#!/usr/bin/env python3
"""An independent model of the random module's generator, for its tests.

Prints what tests/py/lib/random_seed.py prints on the board, so that
    python3 tools/random_model.py > tests/py/lib/random_seed.py.exp
regenerates the expected output. The generator is written here from its
definition, not from the firmware's code: three 32-bit words and a byte of
state, one step per output. Floats are modelled as the board holds them:
single precision, stored in an object word that keeps 30 bits (the two low
mantissa bits are refilled from the two above them when read back).
"""
import struct

MASK = 0xFFFFFFFF


def rotl(x, k):
    return ((x << k) | (x >> (32 - k))) & MASK


class Generator:
    def __init__(self, seed):
        self.pad = seed & MASK
        self.n = 69
        self.d = 233
        self.dat = 0

    def next32(self):
        t = (self.dat + self.d * self.n + self.pad) & MASK
        self.pad = rotl(t, 3)
        self.n = self.pad | 2
        self.d ^= rotl(t, 2)
        self.dat = (self.dat ^ (self.d >> 8) ^ self.pad ^ 1) & 0xFF
        return (self.pad ^ (self.pad >> 18) ^ ((self.d << 5) & MASK) ^ (self.dat << 1)) & MASK

    def below(self, m):
        mask = 1
        while mask < m:
            mask = (mask << 1) | 1
        while True:
            r = self.next32() & mask
            if r < m:
                return r

    def randrange(self, start, stop, step=1):
        if step > 0:
            m = (stop - start + step - 1) // step
        else:
            m = (stop - start + step + 1) // step
        return start + step * self.below(m)

    def float01(self):
        bits = 0x3F800000 | (self.next32() & 0x7FFFFF)
        return f32(from_bits(bits) - 1.0)


def from_bits(b):
    return struct.unpack('<f', struct.pack('<I', b))[0]


def to_bits(f):
    return struct.unpack('<I', struct.pack('<f', f))[0]


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def boxed(f):
    """The float as read back from an object word."""
    b = to_bits(f)
    b = (b & ~3) | ((b >> 2) & 3)
    return from_bits(b)


def main():
    g = Generator(5)
    print([g.next32() for _ in range(6)])
    g = Generator(5)
    print(g.next32() & 0xFF, g.next32() & 1, g.next32())
    print([g.randrange(0, 10) for _ in range(10)])
    print([g.randrange(10, 0, -3) for _ in range(10)])
    print([g.randrange(1, 7) for _ in range(10)])  # randint(1, 6)
    print([g.randrange(-5, 5, 2) for _ in range(8)])
    print([int(boxed(g.float01()) * 8388608) for _ in range(5)])
    print(''.join('abc'[g.below(3)] for _ in range(12)))
    print([int(boxed(f32(2.0 + f32(2.0 * g.float01()))) * 1048576) for _ in range(3)])
    # randrange over the largest span a 32-bit draw covers.
    print(g.randrange(0, 2**32) < 2**32)
    g = Generator(5 + 2**32)  # seeds are taken modulo 2^32
    print(g.next32())


if __name__ == '__main__':
    main()
