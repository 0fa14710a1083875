for i in range(10):
    while i:
        try:
            break
        except (ValueError, TypeError) as e:
            raise RuntimeError from e
        finally:
            continue
    else:
        pass
with open("x") as a, open("y") as b:
    del a[1:2, ...]
assert i, "message"
global q
