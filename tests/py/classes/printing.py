# Written by hand: exception reprs here show the arguments tuple
# ("E('x',)").
class E(Exception):
    pass


class Custom(Exception):
    def __str__(self):
        return "custom text"


print(repr(E("x")), repr(E()), repr(E(1, 2)))
print(str(E("x")), str(E()), str(Custom("ignored")))
print(repr(Custom("c")))
print([E("in list")])


class C:
    pass


c = C()
r = repr(c)
print(r.startswith("<C object at "), r.endswith(">"))
s = repr(super(C, c))
print(s.startswith("<super: <class 'C'>, <C object at "))
print(repr(object()).startswith("<object object at "))
print(C, type(C), E)

