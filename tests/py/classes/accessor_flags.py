# Written by hand: a class records whether it or a base holds special
# accessors (properties, objects with __get__, __set__ or __delete__) so
# that plain attribute access need not look for them. Subclasses copy the
# mark when they are made, so adding the first accessor to a class that
# already has subclasses raises AttributeError (Python allows it).
class Parent:
    pass


class Child(Parent):
    pass


try:
    Parent.q = property(lambda self: 1)
except AttributeError:
    print("AttributeError subclassed")


class Desc:
    def __get__(self, obj, objtype=None):
        return "desc"


try:
    Parent.d = Desc()
except AttributeError:
    print("AttributeError descriptor")

# Plain values are still fine, and seen through subclasses.
Parent.plain = 5
print(Child.plain, Child().plain)


# A class that already has accessors takes more, subclassed or not.
class HasProp:
    @property
    def a(self):
        return "a"


class SubProp(HasProp):
    pass


HasProp.b = property(lambda self: "b")
print(SubProp().a, SubProp().b)

# Before any subclass exists, the first accessor is accepted.
class Fresh:
    pass


Fresh.p = property(lambda self: "fresh")
Fresh.d = Desc()
print(Fresh().p, Fresh().d)


class FreshChild(Fresh):
    pass


print(FreshChild().p, FreshChild().d)

# An instance's __dict__ is a read-only copy of its attributes.
f = Fresh()
f.x = 1
d = f.__dict__
try:
    d["y"] = 2
except TypeError:
    print("TypeError dict copy")
f.z = 3
print(sorted(d), sorted(f.__dict__))
