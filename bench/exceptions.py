# Exceptions: raising and catching in loops, class hierarchies of
# exceptions, try/finally and with-blocks, and exceptions across calls.
SCALE = 2


class AppError(Exception):
    pass


class NotFound(AppError):
    def __init__(self, key):
        super().__init__(key)
        self.key = key


def lookup(d, k):
    try:
        return d[k]
    except KeyError:
        raise NotFound(k)


def deep(n):
    if n == 0:
        raise ValueError("bottom")
    return deep(n - 1)


class Guard:
    entered = 0

    def __enter__(self):
        Guard.entered += 1
        return self

    def __exit__(self, *exc):
        return exc[0] is ZeroDivisionError


def main(scale):
    d = {i: i * 2 for i in range(50)}
    total = 0
    for i in range(int(60000 * scale)):
        try:
            total += lookup(d, i % 100)
        except NotFound as e:
            total += e.key
        except AppError:
            total -= 1
        finally:
            total += 1
    for i in range(int(9000 * scale)):
        try:
            deep(10)
        except ValueError:
            total += 1
    for i in range(int(30000 * scale)):
        with Guard():
            if i % 2:
                total += 1 // (i % 2)
            else:
                total += 1 // 0
    try:
        int("nope")
    except ValueError:
        total += 1
    print(total, Guard.entered)


main(SCALE)
