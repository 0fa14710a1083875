def f(a, b=2, *args, c, d=4, **kw):
    nonlocal_value = [a, b, c, d]
    def g():
        nonlocal nonlocal_value
        nonlocal_value = lambda x, *y: (x, y)
        return nonlocal_value
    return g, args, kw

async def h():
    await f
