# list slicing: loads with any step, assignment and deletion with step 1
def err(f):
    try:
        f()
    except IndexError:
        return "IndexError"
    except ValueError:
        return "ValueError"
    except TypeError:
        return "TypeError"
    return "no error"

a = [1, 2, 3]
a[1:2] = [7, 8, 9]
print(a)
del a[0:2]
print(a)
a = [1, 7, 8, 9, 3]
print(a[5:9], a[::-1], a[::2], a[1::2], a[-2:], a[:-2], a[3:1], a[3:1:-1], a[-100:100])
print(a[::-2], a[4:0:-2], a[::3], a[10::-1], a[:-10:-1])

def zero_step():
    return a[::0]
print(err(zero_step))

b = [1, 2]
b[0:0] = b
print(b)
b = [1, 2, 3]
b[:] = b
print(b)
b[1:] = b
print(b)
b[len(b):] = (4, 5)
print(b)
b[1:3] = []
print(b)
b[:0] = [0]
print(b)
b[100:] = [6]
print(b)
b[-2:-1] = ()
print(b)
del b[:]
print(b)

def bad_value():
    c = [1, 2]
    c[0:1] = 5
print(err(bad_value))

c = list(range(10))
del c[2:8]
print(c)
c[1:1] = [9] * 5
print(c, len(c))
c[0:6] = [0]
print(c)
