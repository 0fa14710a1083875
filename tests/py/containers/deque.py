# deque: a fixed ring of maxlen items
from collections import deque

def err(f):
    try:
        f()
    except IndexError:
        return "IndexError"
    except ValueError:
        return "ValueError"
    except TypeError:
        return "TypeError"
    except AttributeError:
        return "AttributeError"
    return "no error"

q = deque((), 2)
q.append(1)
q.append(2)
q.append(3)
print(list(q), len(q), q[0], q[-1], bool(q))
q.appendleft(0)
print(list(q), q[0], q[1], err(lambda: q[2]), err(lambda: q[-3]))
z = deque((), 0)
z.append(1)
z.appendleft(2)
print(list(z), len(z), bool(z), err(lambda: z.pop()), err(lambda: z.popleft()))
print(err(lambda: deque((), -1)), err(lambda: deque([], "a")), err(lambda: deque(1, 2)))
d = deque([1, 2, 3], 5)
d.extend([4, 5, 6])
print(list(d), d.pop(), d.popleft(), list(d))
d[0] = "first"
d[-1] = "last"
print(list(d), d[0], d[-1], len(d))
print(err(lambda: d.nothing), err(lambda: d["a"]), err(lambda: hash(d)))
for x in d:
    print(x)
e = deque([], 3)
print(err(lambda: e.pop()), err(lambda: e.popleft()))
for i in range(10):
    e.append(i)
    if i % 3 == 0:
        e.popleft()
print(list(e))
for i in range(7):
    e.appendleft(-i)
print(list(e), e.pop(), e.pop(), e.pop(), err(lambda: e.pop()))
