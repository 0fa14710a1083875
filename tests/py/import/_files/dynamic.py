known = 1


def __getattr__(name):
    if name.startswith("auto_"):
        return "made " + name
    raise AttributeError(name)
