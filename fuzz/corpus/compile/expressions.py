x = [i * 2 for i in range(3) if i] + [*a, *b]
y = {**d, 'k': 1 if x else 2} | {1, 2, 3}
z = (yield from g) if False else f"{x!r:>{w}} {y=}"
w = not a and b or c < d <= e != f is not g in h
v = 0x1F + 0o17 + 0b101 + 1_000_000 + 1.5e-3 + 2j + b'\x00' r'\d'
u = a[1:2:3], a @ b, ~a ** -b // c % d << e >> f & g ^ h | i
t: "ann" = (x := 5)
