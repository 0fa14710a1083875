# The fast paths of string building give what the plain rules give: case
# conversion (several bytes at a time), splitting and joining, slicing,
# concatenation and formatting, over a table of texts with ASCII and
# non-ASCII characters, the empty string, the letters' neighbours and a
# subclass of str. Case conversion is ASCII only (CPython also converts
# the non-ASCII letters, so its output differs on the first line).


class S(str):
    pass


def ref_case(s, upper):
    out = ""
    for c in s:
        if upper and "a" <= c <= "z":
            c = chr(ord(c) - 32)
        elif not upper and "A" <= c <= "Z":
            c = chr(ord(c) + 32)
        out += c
    return out


texts = ["", "a", "Z", "az", "AZ", "@[`{", "abc", "abcd", "abcdefg", "Hello, World!",
         "\u00e9t\u00e9 caf\u00e9", "x\u00e9y\u00dfz", "\u20ac5 and 10 EUR", "MiXeD cAsE 0123456789 _-",
         "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
         "the quick brown fox jumps over the lazy dog " * 3]
bad = 0
for t in texts + [S(t) for t in texts[:6]]:
    for upper in (True, False):
        got = t.upper() if upper else t.lower()
        if got != ref_case(t, upper) or type(got) is not str or len(got) != len(t):
            print("case", repr(t), upper, repr(got))
            bad += 1
    # Slices against a character-by-character build.
    for a in range(-3, len(t) + 2, 2):
        for b in (None, 0, 1, 3, -1, len(t)):
            ref = "".join(t[i] for i in range(*slice(a, b).indices(len(t))))
            if t[a:b] != ref:
                print("slice", repr(t), a, b)
                bad += 1
    # Splitting and joining back.
    for sep in (",", " ", "\u00e9", "ab"):
        parts = t.split(sep)
        if sep.join(parts) != t or len(parts) != t.count(sep) + 1:
            print("split", repr(t), repr(sep), parts)
            bad += 1
    if " ".join(t.split()) != " ".join([w for w in t.split(" ") if w]):
        print("split ws", repr(t))
        bad += 1
    # Concatenation, repetition and formatting.
    s = ""
    for i in range(3):
        s += t
    if s != t * 3 or len(s) != 3 * len(t):
        print("concat", repr(t))
        bad += 1
    if "%s|%s" % (t, t) != t + "|" + t or "{}|{}".format(t, t) != t + "|" + t or f"{t}|{t}" != t + "|" + t:
        print("format", repr(t))
        bad += 1
    # Equality, hashing and dict keys of built texts against the literal.
    built = "".join(list(t))
    if built != t or hash(built) != hash(t) or {t: 1}.get(built) != 1:
        print("hash", repr(t))
        bad += 1
print("bad", bad)

# Built texts equal to names and literals are the same value to every use.
d = {"format": 1, "upper": 2, "alpha": 3}
for k in ("for" + "mat", "UPPER".lower(), "al" + "pha", "x,alpha,y".split(",")[1], "alphabet"[:5]):
    print(k, d[k], k in d, hash(k) == hash(str(k)))
print(getattr("abc", "UP".lower() + "per")())
print("".upper(), "".lower(), repr("".join([])), repr("" + ""), repr(""[0:0]))

# join: short and long item lists (the first pieces are remembered from the
# sizing pass), subclass items, bytes with bytearray items, and the errors.
for n in (0, 1, 2, 15, 16, 17, 40):
    items = ["w%d\u00e9" % i for i in range(n)]
    ref = ""
    for i, w in enumerate(items):
        ref = ref + ("" if i == 0 else "--") + w
    print(n, "--".join(items) == ref, "--".join(tuple(items)) == ref, "--".join(iter(items)) == ref,
          S("--").join(items) == ref, "--".join([S(w) for w in items]) == ref)
print(b"-".join([b"a", bytearray(b"b"), b"c"]), bytearray(b"/").join([b"x", b"y"]))
for bad_items in (["a", 1], ["a", b"b"], [b"a"] * 20 + ["z"]):
    try:
        ("," if isinstance(bad_items[0], str) else b",").join(bad_items)
    except TypeError:
        print("TypeError", len(bad_items))

# strip with default and explicit characters, ASCII and not.
for t in ("", "   ", "  a b  ", "\t\n x \r\f\v", "\u00e9\u00e9x\u00e9", "xyzabcxyz", S("  s  ")):
    print(repr(t.strip()), repr(t.lstrip()), repr(t.rstrip()), repr(t.strip("\u00e9x")),
          repr(t.strip("xyz")), repr(t.rstrip(" \u00e9")))
print(b"  ab\xe9  ".strip(), b"xxabxx".strip(b"x"), bytearray(b" q ").strip())

# replace with a one-byte old text (a byte loop; CPython gives the same),
# over counts, replacement lengths, non-ASCII text, bytes and a subclass.
for t in ("", "a", "aaa", "banana", "\u00e9a\u00e9a\u00e9", "no match here", S("a-a")):
    for new in ("", "x", "\u00e9\u00e9", "long replacement text"):
        row = []
        for count in (-1, 0, 1, 2, 10):
            row.append(t.replace("a", new, count))
        print(repr(t), repr(new), row)
print(b"a.b.c".replace(b".", b"::"), bytearray(b"xyx").replace(b"x", b""), b"q".replace(b"q", b"q"))
print("\u00e9t\u00e9".replace("t", "\u20ac"), "a\u00e9".replace("\u00e9", "e"))

# split on a one-byte separator (counted first) over maxsplit values, empty
# pieces at the ends, non-ASCII text, bytes, bytearray and a subclass.
for t in ("", ",", ",,", "a", "a,b", ",a,b,", "\u00e9,\u20ac,,x\u00e9", "no separator", S("s,t")):
    print(repr(t), [t.split(",", m) for m in (-1, 0, 1, 2, 50)], t.split(",") == t.rsplit(","))
print(b"a b  c".split(b" "), bytearray(b"x;y").split(b";"), b";".split(b";", 1))
print(type(S("s,t").split(",")[0]) is str, "a,b".split(",", -5))
