# -2**31 is a machine int, so ranges may start there.
r = range(-2**31, 0)
print(len(r), r[0], r[-1])
print(list(range(-2**31, -2**31 + 3)))
