# rainbowio.colorwheel: expected output written by hand from the wheel's rule.
from rainbowio import colorwheel

for pos in (0, 1, 42.5, 85, 100, 170, 200, 255.9, 256, 256 + 42.5, 2**40):
    print(pos, '0x%06x' % colorwheel(pos))
print(colorwheel(256) == colorwheel(0), type(colorwheel(3)).__name__)
# A negative position is not wrapped; it gives the wheel's starting red.
print('0x%06x' % colorwheel(-1), '0x%06x' % colorwheel(-1000.5))
for bad in (float('inf'), float('-inf'), float('nan'), 'red', None):
    try:
        colorwheel(bad)
    except Exception as e:
        print(type(e).__name__)
