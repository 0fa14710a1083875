# Written by hand: the instance's own attributes are searched before the
# class, so an instance attribute shadows a property for reads (Python lets
# a property win), while stores still go through the property's setter.
# __getattr__ is never asked for __getattr__, __get__, __set__, __delete__
# or __set_name__ (Python would ask).
class C:
    pass


c = C()
c.p = "instance value"
log = []
C.p = property(lambda self: "property value", lambda self, v: log.append(v))
print(c.p, C().p)
c.p = "stored"
print(c.p, log)


class Any:
    def __getattr__(self, name):
        return "dyn:" + name


a = Any()
print(a.foo, a.__len__ if False else "-")
for name in ["__getattr__", "__get__", "__set__", "__delete__", "__set_name__", "__other__"]:
    print(name, hasattr(a, name))


# An object whose class answers every name is still not a descriptor.
class Holder:
    a = Any()


print(Holder().a.bar)
