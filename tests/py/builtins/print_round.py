# print's keyword options, and round at the edges of a float's precision.
import sys

print()
print("a", "b", 3)
print("a", "b", sep="-")
print("a", "b", sep="")
print("no newline", end="")
print(" <- joined", end="!\n")
print("sep None", "end None", sep=None, end=None)
print("to stdout", file=sys.stdout)
print("flushed", flush=True)
print(*[1, 2, 3], sep=", ")
print(1, [2, "3"], (4,), {"5": 6}, None, True, 1.5)


class Shown:
    def __str__(self):
        return "str form"

    def __repr__(self):
        return "repr form"


print(Shown(), [Shown()])

# round far beyond a float's digits gives the number back (or a zero of its
# sign), never NaN.
for n in (0, 1, 2, 10, 38, 39, 60, 100, 400, -1, -2, -38, -39, -60, -400):
    print(n, round(1.5, n), round(-1.5, n), round(123.25, n))
print(round(0.0, 5), round(-0.0, -5), round(float("inf"), 2), round(float("-inf"), -2))
print(round(float("nan"), 3))
print(round(2**100, -30) == 1267650600228229401496703205376 - 228229401496703205376)
print(round(-5, -1), round(-15, -1), round(5, -1), round(0, -3), round(999, -400))
