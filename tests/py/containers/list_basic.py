# list: construction, indexing, methods and their errors
def err(f):
    try:
        f()
    except IndexError:
        return "IndexError"
    except KeyError:
        return "KeyError"
    except ValueError:
        return "ValueError"
    except TypeError:
        return "TypeError"
    except NotImplementedError:
        return "NotImplementedError"
    return "no error"

a = [1, 2, 3]
print(a, len(a), a[0], a[-1], repr([]))
print(list(), list((4, 5)), list(range(3)), list("ab"))
print(err(lambda: a[3]), err(lambda: a[-4]), err(lambda: a["x"]))
a.append(4)
a.extend([5, 6])
a.extend((7,))
a.extend(range(8, 10))
print(a)
a += [10]
print(a)
print(a.pop(), a.pop(0), a.pop(-2), a)
x = []
print(err(lambda: x.pop()), err(lambda: [1, 2, 3].pop(-4)), err(lambda: [1].pop(1)))
b = [1]
b.insert(-10, 0)
b.insert(10, 2)
b.insert(1, 9)
b.insert(-1, 8)
print(b)
b.remove(9)
print(b, err(lambda: b.remove(99)))
c = [3, 1, 3, 2, 3]
print(c.count(3), c.count(7), c.index(3), c.index(3, 1), c.index(3, 3), c.index(3, -1))
print(err(lambda: c.index(3, 1, 2)), err(lambda: c.index(7)))
d = c.copy()
d.reverse()
print(d, c, d is c)
d.clear()
print(d, len(d))
e = [1, 2]
e.extend(e)
print(e)
print([1, 2, 3][::-1])
print(err(lambda: list(1, 2)), err(lambda: [].append()))
a[0] = 100
a[-1] = 200
print(a)
del a[0]
del a[-1]
print(a)
def store50():
    a[50] = 1
def del50():
    del a[50]
print(err(store50), err(del50), a)
