# Closures and nonlocal: captured variables are shared cells, rebound by
# nonlocal, captured arguments, nested levels, late binding and global.


def outer(x):
    def inner(y):
        return x + y

    return inner


add5 = outer(5)
print(add5(1), add5(2), outer(10)(1))


def counter():
    n = 0

    def inc():
        nonlocal n
        n += 1
        return n

    return inc


c1 = counter()
print(c1(), c1(), c1())
c2 = counter()
print(c2(), c1())


def shared():
    v = 0

    def get():
        return v

    def put(x):
        nonlocal v
        v = x

    return get, put


get, put = shared()
put(42)
print(get())


def arg_cell(a, b):
    def g():
        return a * b

    a = a + 1
    return g


print(arg_cell(2, 3)())


def many(a, b, c):
    def g(d, e, f, h):
        return a + b + c + d + e + f + h

    return g


print(many(1, 2, 3)(4, 5, 6, 7))


def levels():
    x = 1

    def b():
        y = 2

        def c():
            return x + y

        return c

    return b


print(levels()()())

fs = []
for i in [1, 2, 3]:
    fs.append(lambda: i)
print([f() for f in fs])

fs = []
for i in [1, 2, 3]:
    fs.append(lambda i=i: i)
print([f() for f in fs])

g = 1


def set_global():
    global g
    g = 2


set_global()
print(g)


def in_generator():
    x = 10

    def add(v):
        return v + x

    for i in [1, 2]:
        yield add(i)
        x += 100


print(list(in_generator()))


def comprehension_scope():
    k = 3
    return [k * j for j in range(3)]


print(comprehension_scope())


def unbound_free():
    def inner():
        return z

    r = inner()
    z = 1
    return r


try:
    unbound_free()
except NameError:
    print("NameError")
