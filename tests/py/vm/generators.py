# Generators: iteration, send, throw, close, yield from (with send, throw
# and close forwarded to the delegate), return values, and the errors of
# misuse.


def gen(n):
    for i in [1, 2, 3]:
        if i > n:
            return
        yield i


print(list(gen(2)), list(gen(5)))
g = gen(5)
print(next(g), next(g), next(g))
try:
    next(g)
except StopIteration:
    print("exhausted")
try:
    next(g)
except StopIteration:
    print("still exhausted")


def acc():
    total = 0
    while True:
        x = yield total
        if x is None:
            break
        total += x
    return total


a = acc()
print(a.send(None), a.send(5), a.send(7))
try:
    a.send(None)
except StopIteration as e:
    print("returned", e.value)


def one():
    yield 1


try:
    one().send(1)
except TypeError:
    print("can't send to a new generator")


def catcher():
    while True:
        try:
            yield 1
        except ValueError as e:
            print("caught", e)
            yield "recovered"


c = catcher()
print(next(c), c.throw(ValueError("x")), next(c))
print(c.throw(ValueError, ValueError("y")))
try:
    c.throw(KeyError)
except KeyError:
    print("throw propagated")
print(list(c))


def cleanup():
    try:
        yield 1
        yield 2
    finally:
        print("cleanup")


cl = cleanup()
print(next(cl), cl.close(), cl.close(), list(cl))
print(cleanup().close())


def stubborn():
    try:
        yield 1
    finally:
        yield 2


s = stubborn()
next(s)
try:
    s.close()
except RuntimeError:
    print("ignored GeneratorExit")


def inner():
    x = yield "i1"
    print("inner got", x)
    yield "i2"
    return "inner result"


def outer():
    r = yield from inner()
    print("r =", r)
    yield "o1"


o = outer()
print(next(o), o.send("hello"), next(o), list(o))


def flat():
    yield from [1, 2]
    yield from ()
    yield from range(3, 5)


print(list(flat()))


def inner_catches():
    try:
        yield 1
    except ValueError:
        print("inner caught")
        yield 2


def outer_forwards():
    yield from inner_catches()
    yield 3


of = outer_forwards()
print(next(of), of.throw(ValueError), next(of))


def inner_closes():
    try:
        yield 1
    finally:
        print("inner closed")


def outer_closes():
    try:
        yield from inner_closes()
    finally:
        print("outer closed")


oc = outer_closes()
next(oc)
oc.close()


def swallows():
    try:
        yield 1
    except GeneratorExit:
        print("inner swallows GeneratorExit")


def outer_of_swallower():
    try:
        yield from swallows()
        print("not reached")
    except GeneratorExit:
        print("outer still exits")
        raise


os_ = outer_of_swallower()
next(os_)
os_.close()


def raises_stop():
    yield 1
    raise StopIteration


rs = raises_stop()
next(rs)
try:
    next(rs)
except RuntimeError:
    print("StopIteration became RuntimeError")


def reenter():
    next(me)
    yield 1


me = reenter()
try:
    next(me)
except ValueError:
    print("already running")


def with_args(a, b=10, *rest, k=100):
    yield a
    yield b
    yield rest
    yield k


print(list(with_args(1)), list(with_args(1, 2, 3, 4, k=5)))
print(list(x * 2 for x in range(5) if x % 2))


def in_loop():
    for i in [1, 2, 3]:
        try:
            yield i
        finally:
            print("finally", i)


il = in_loop()
for x in il:
    if x == 2:
        break
il.close()
print("closed after break")
