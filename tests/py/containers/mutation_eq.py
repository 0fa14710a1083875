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
