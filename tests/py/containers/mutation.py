# user code run by a list operation (a sort key, a comparison) that changes
# the list itself: never a crash; sort reports the change with ValueError
def err(f):
    try:
        f()
    except ValueError:
        return "ValueError"
    except IndexError:
        return "IndexError"
    return "no error"

# a key that appends to the list being sorted
a = [5, 3, 9, 1, 7]
def grow(x):
    a.append(x)
    return x
print(err(lambda: a.sort(key=grow)))
print(a)

# a key that clears it
b = [4, 2, 8, 6]
def clear(x):
    b.clear()
    return x
print(err(lambda: b.sort(key=clear)))
print(b)

# a key that sees the list while it is sorted: it looks empty
c = [3, 1, 2]
seen = []
def look(x):
    seen.append(len(c))
    return x
c.sort(key=look)
print(c, sorted(set(seen)))

# a key that raises: the items are all still there
d = [3, 1, 2, 0]
def boom(x):
    if x == 0:
        raise IndexError
    return x
print(err(lambda: d.sort(key=boom)), sorted(d))

# iteration sees items appended during the loop
e = [1, 2]
for x in e:
    if x < 5:
        e.append(x + 2)
print(e)
