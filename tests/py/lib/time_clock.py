# time.monotonic, monotonic_ns and sleep. Expected output written by hand; the
# board's clock is virtual, so only properties of the differences are printed.
import time

print(type(time.monotonic()).__name__, type(time.monotonic_ns()).__name__)
t0 = time.monotonic_ns()
m0 = time.monotonic()
time.sleep(0.25)
d = time.monotonic_ns() - t0
print(250000000 <= d < 260000000, abs(time.monotonic() - m0 - 0.25) < 0.01)
t0 = time.monotonic_ns()
time.sleep(0.0004)  # rounds to 0 ms
time.sleep(0)
time.sleep(-0.0004)  # also 0 ms, not negative
print(time.monotonic_ns() - t0 < 1000000)
t0 = time.monotonic_ns()
time.sleep(1)
print(1000000000 <= time.monotonic_ns() - t0 < 1010000000)
# -0.001 s is -0.5 ms, which truncates to 0: not negative.
for bad in (-1, -0.001, float('nan'), float('-inf'), float('inf'), 1e30, 2**80, 'x', None):
    try:
        time.sleep(bad)
        print('slept')
    except Exception as e:
        print(type(e).__name__)
