# Loops of every kind: while and for with break, continue and else, nested
# loops, loops over empty sequences and over iterators whose __next__ raises
# StopIteration, and conditional expressions with and/or.


class Count:
    def __init__(self, n):
        self.n = n
        self.i = 0

    def __iter__(self):
        return self

    def __next__(self):
        if self.i >= self.n:
            raise StopIteration
        self.i += 1
        return self.i - 1


i = 0
while i < 10:
    i += 1
    if i == 2:
        continue
    if i == 5:
        break
    print("while", i)
else:
    print("not reached")

while i < 7:
    i += 1
else:
    print("while else", i)

for x in [1, 2, 3]:
    if x == 2:
        continue
    print("for", x)
else:
    print("for else")

for x in [1, 2, 3]:
    if x == 2:
        break
else:
    print("not reached")
print("broke at", x)

for x in []:
    print("not reached")
else:
    print("empty else")

for a in [1, 2]:
    for b in [10, 20, 30]:
        if b == 30:
            break
        if a == 2 and b == 10:
            continue
        print("nested", a, b)

for v in Count(3):
    print("count", v)

total = 0
for v in Count(100):
    total += v
print("total", total)

print(1 and 2, 0 and 2, 1 or 2, 0 or 2, not 0, not 1)
print("yes" if [] else "no", "yes" if [0] else "no")

# A for loop's variable keeps its last value; an empty loop leaves it alone.
k = "before"
for k in []:
    pass
print(k)

# Deep nesting of loops with break at each level.
found = None
for p in [1, 2, 3]:
    for q in [1, 2, 3]:
        for r in [1, 2, 3]:
            if p * q * r == 12:
                found = (p, q, r)
                break
        if found:
            break
    if found:
        break
print("found", found)
