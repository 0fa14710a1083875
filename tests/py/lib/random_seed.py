# The sequence after seed(5). Expected output: tools/random_model.py, an
# independent model of the generator (python3 tools/random_model.py).
import random

random.seed(5)
print([random.getrandbits(32) for _ in range(6)])
random.seed(5)
print(random.getrandbits(8), random.getrandbits(1), random.getrandbits(32))
print([random.randrange(10) for _ in range(10)])
print([random.randrange(10, 0, -3) for _ in range(10)])
print([random.randint(1, 6) for _ in range(10)])
print([random.randrange(-5, 5, 2) for _ in range(8)])
print([int(random.random() * 8388608) for _ in range(5)])
print(''.join(random.choice('abc') for _ in range(12)))
print([int(random.uniform(2, 4) * 1048576) for _ in range(3)])
print(random.randrange(0, 2**32) < 2**32)
random.seed(5 + 2**32)
print(random.getrandbits(32))
