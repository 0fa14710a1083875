# Deliberate differences from CPython 3.11; the expected output is written by
# hand:
# - lists: assignment to and deletion of a slice with a step other than 1
#   raise NotImplementedError, as does slicing a tuple with such a step;
# - printing a list that holds itself recurses until RuntimeError (maximum
#   recursion depth) instead of printing [[...]];
# - ranges compare by identity and are unhashable;
# - OrderedDict prints as OrderedDict({...}); `|` on dicts takes anything
#   update() takes;
# - & of two frozensets is a plain set; symmetric_difference of a sequence
#   counts each element once;
# - deque needs its maxlen, takes a flags argument (bit 0: raise IndexError
#   when full instead of discarding), has no item deletion and prints with
#   the default object form.
from collections import OrderedDict, deque

def err(f):
    try:
        f()
    except NotImplementedError:
        return "NotImplementedError"
    except RuntimeError:
        return "RuntimeError"
    except IndexError:
        return "IndexError"
    except ValueError:
        return "ValueError"
    except TypeError:
        return "TypeError"
    return "no error"

a = [1, 2, 3, 4]
def step_store():
    a[::2] = [0, 0]
def step_del():
    del a[::2]
print(err(step_store), err(step_del), err(lambda: (1, 2, 3)[::2]), err(lambda: (1, 2, 3)[::-1]), a)
r = [1]
r.append(r)
print(err(lambda: repr(r)))
print(range(3) == range(3), err(lambda: hash(range(3))))
print(OrderedDict([(1, 2)]), repr(OrderedDict()))
print({1: 2} | [(3, 4)] == {1: 2, 3: 4})
print(frozenset({1, 2}) & frozenset({2, 3}))
print(sorted({1}.symmetric_difference([2, 2])))
print(err(lambda: deque()), err(lambda: deque([1])))
q = deque((), 2, 1)
q.append(1)
q.append(2)
print(err(lambda: q.append(3)), err(lambda: q.appendleft(0)), list(q))
def delete():
    del q[0]
print(err(delete), repr(q))
