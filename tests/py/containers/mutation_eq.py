# __eq__ and __lt__ that change the containers they are compared in: the
# operation goes on with the container as it now is, and never crashes
# needs: class C: pass
def err(f):
    try:
        f()
    except ValueError:
        return "ValueError"
    except IndexError:
        return "IndexError"
    except KeyError:
        return "KeyError"
    return "no error"

class Clears:
    # equal to nothing, but empties the list it was given first
    def __init__(self, target):
        self.target = target
    def __eq__(self, other):
        self.target.clear()
        return False
    def __hash__(self):
        return 1

class Grows:
    # grows the list (once) so its storage moves
    def __init__(self, target):
        self.target = target
    def __eq__(self, other):
        if self.target is not None:
            self.target.extend(range(100))
            self.target = None
        return False
    def __hash__(self):
        return 1

a = [1, 2, 3]
print(err(lambda: a.index(Clears(a))), a)
a = [1, 2, 3]
print(a.count(Clears(a)), a)
a = [1, 2, 3]
print(err(lambda: a.remove(Clears(a))), a)
a = [1, 2, 3]
print(a.count(Grows(a)) == 0, len(a) > 3)
a = [1, 2, 3]
print(Clears(a) in a, a)

# comparing two lists while one shrinks under the comparison
a = [Clears(None), 5]
b = [0, 5]
a[0].target = b
print(a == b, b)
a = [1, Clears(None)]
b = [1, 2, 3]
a[1].target = a
print(a < b, a)

class Lt:
    # orders by value; the first comparison empties the list being sorted
    def __init__(self, v, target):
        self.v = v
        self.target = target
    def __lt__(self, other):
        if self.target is not None:
            self.target.append(self)
        return self.v < other.v

s = [Lt(3, None), Lt(1, None), Lt(2, None)]
for x in s:
    x.target = s
print(err(lambda: s.sort()), len(s), sorted([x.v for x in s]))

class Index:
    # an index whose conversion to an int empties the list being indexed
    def __init__(self, target, value):
        self.target = target
        self.value = value
    def __index__(self):
        self.target.clear()
        return self.value
    __int__ = __index__

a = list(range(10))
print(err(lambda: a[Index(a, 5)]), a)
a = list(range(10))
def store():
    a[Index(a, 5)] = 0
print(err(store), a)
a = list(range(10))
def delete():
    del a[Index(a, 5)]
print(err(delete), a)
a = list(range(10))
print(err(lambda: a.pop(Index(a, 5))), a)
a = list(range(10))
def slice_store():
    a[Index(a, 2):Index(a, 8)] = [1]
print(err(slice_store), a)
a = list(range(10))
print(a[Index(a, 2):8], a)
a = list(range(10))
print(err(lambda: a.index(3, Index(a, 1))), a)
a = list(range(10))
a.insert(Index(a, 5), "x")
print(a)

class ClearsAndMatches:
    def __init__(self, target):
        self.target = target
    def __eq__(self, other):
        self.target.clear()
        return True

a = [1, 2, 3]
a.remove(ClearsAndMatches(a))
print(a)
a = [5, 6]
print(a.index(ClearsAndMatches(a)), a, [7].count(ClearsAndMatches([])))
