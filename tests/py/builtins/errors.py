# The exception type each built-in raises for bad arguments (messages are
# the system's own, so only the types are compared with CPython's).


def kind(f):
    try:
        f()
    except Exception as e:
        return type(e).__name__
    return "no error"


class NoAttrs:
    pass


cases = [
    ("abs of a str", lambda: abs("x")),
    ("all of an int", lambda: all(1)),
    ("any of None", lambda: any(None)),
    ("bin of a float", lambda: bin(1.5)),
    ("hex of a str", lambda: hex("a")),
    ("oct of None", lambda: oct(None)),
    ("chr too big", lambda: chr(0x110000)),
    ("chr negative", lambda: chr(-1)),
    ("chr of a str", lambda: chr("a")),
    ("ord of two characters", lambda: ord("ab")),
    ("ord of an empty str", lambda: ord("")),
    ("ord of an int", lambda: ord(1)),
    ("ord of two bytes", lambda: ord(b"ab")),
    ("divmod by zero", lambda: divmod(1, 0)),
    ("divmod of strs", lambda: divmod("a", "b")),
    ("len of an int", lambda: len(5)),
    ("iter of an int", lambda: iter(5)),
    ("next of a list", lambda: next([1])),
    ("hash of a list", lambda: hash([])),
    ("getattr missing", lambda: getattr(NoAttrs(), "x")),
    ("getattr name not a str", lambda: getattr(NoAttrs(), 1)),
    ("setattr on an int", lambda: setattr(1, "x", 2)),
    ("delattr missing", lambda: delattr(NoAttrs(), "x")),
    ("min of nothing", lambda: min([])),
    ("max of nothing", lambda: max(())),
    ("max of no arguments", lambda: max()),
    ("min of unorderable", lambda: min(1, "a")),
    ("sorted with two positionals", lambda: sorted([1], None)),
    ("sorted of unorderable", lambda: sorted([1, "a"])),
    ("sum of strs", lambda: sum(["a", "b"])),
    ("sum of a non-iterable", lambda: sum(5)),
    ("pow 0 to a negative", lambda: pow(0, -1)),
    ("pow mod 0", lambda: pow(2, 3, 0)),
    ("pow mod of floats", lambda: pow(2.0, 3, 5)),
    ("round of a str", lambda: round("a")),
    ("round of nan", lambda: round(float("nan"))),
    ("round of inf", lambda: round(float("inf"))),
    ("isinstance with a non-type", lambda: isinstance(1, 2)),
    ("issubclass of a non-class", lambda: issubclass(1, int)),
    ("eval with a non-dict", lambda: eval("1", [])),
    ("exec with non-dict locals", lambda: exec("1", {}, 5)),
    ("eval of an int", lambda: eval(5)),
    ("compile mode", lambda: compile("1", "f", "bogus")),
    ("compile syntax error", lambda: compile("1 +", "f", "exec")),
    ("eval of a statement", lambda: eval("x = 1")),
    ("exec raising", lambda: exec("1 // 0")),
    ("print with a bad keyword", lambda: print(1, bogus=2)),
    ("print sep not a str", lambda: print(1, sep=5)),
    ("enumerate of an int", lambda: enumerate(5)),
    ("enumerate start not an int", lambda: enumerate([], "a")),
    ("filter with one argument", lambda: filter(None)),
    ("map with one argument", lambda: map(abs)),
    ("map of a non-iterable", lambda: map(abs, 5)),
    ("zip of a non-iterable", lambda: zip([1], 5)),
    ("reversed of a set, iterated", lambda: list(reversed({1}))),
    ("reversed of an int", lambda: reversed(5)),
]
try:
    __import__("no_such_module_here")
except ImportError:
    print("import of nothing: ImportError")
for name, f in cases:
    print(name + ":", kind(f))
