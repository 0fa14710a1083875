print("running mod_a, named", __name__)
value = 7


def double(x):
    return 2 * x


_private = "hidden from *"
