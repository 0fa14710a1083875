# str and bytes as values: code-point indexing, slicing, iteration and
# length; concatenation, repetition, comparison, membership; interned and
# heap strings as one value (equality and dict keys).


def t(f):
    try:
        print(repr(f()))
    except IndexError:
        print("IndexError")
    except UnicodeError:
        print("UnicodeError")
    except ValueError:
        print("ValueError")
    except TypeError:
        print("TypeError")
    except OverflowError:
        print("OverflowError")


s = "aé€😀z"
print("indexing")
t(lambda: len(s))
t(lambda: len("é"))
t(lambda: len(""))
t(lambda: [s[i] for i in [0, 1, 2, 3, 4]])
t(lambda: [s[-i] for i in [1, 2, 3, 4, 5]])
t(lambda: "é"[0])
t(lambda: "aé"[-1])
t(lambda: s[5])
t(lambda: s[-6])
t(lambda: "abc"[5])
t(lambda: ""[0])
t(lambda: s["1"])
t(lambda: s[1.0])
t(lambda: s[True])

print("slicing")
t(lambda: s[1:3])
t(lambda: s[:2])
t(lambda: s[2:])
t(lambda: s[-2:])
t(lambda: s[:-1])
t(lambda: s[-100:100])
t(lambda: s[3:1])
t(lambda: s[::1])
t(lambda: s[None:None])
t(lambda: "abc"[1:100])
t(lambda: "abc"[5:])

print("iteration")
for c in s:
    print(c, len(c), ord(c))
t(lambda: [c for c in ""])

print("bytes")
b = b"a\xc3\xa9"
t(lambda: len(b))
t(lambda: b[1])
t(lambda: b[-1])
t(lambda: b[3])
t(lambda: b[1:])
t(lambda: b[:-1])
t(lambda: b[5:9])
t(lambda: [x for x in b])

print("concatenation and repetition")
t(lambda: "ab" + "cd")
t(lambda: "" + "cd")
t(lambda: "ab" + "")
t(lambda: "é" + "€")
t(lambda: "ab" * 3)
t(lambda: 3 * "ab")
t(lambda: "ab" * 0)
t(lambda: "ab" * -2)
t(lambda: "é" * 2)
t(lambda: "ab" * True)
t(lambda: b"ab" * 2)
t(lambda: b"ab" * 0)
t(lambda: b"ab" + b"cd")
t(lambda: "ab" + b"cd")
t(lambda: "ab" + 1)
t(lambda: "ab" * "2")
t(lambda: "ab" * 2.0)
x = "ab"
x += "c"
x += "é"
t(lambda: x)
x *= 2
t(lambda: x)

print("comparison")
t(lambda: "abc" == "abc")
t(lambda: "abc" == "abd")
t(lambda: "abc" != "abd")
t(lambda: "abc" < "abd")
t(lambda: "ab" < "abc")
t(lambda: "abc" <= "abc")
t(lambda: "b" > "abc")
t(lambda: "" < "a")
t(lambda: "é" > "z")
t(lambda: "€" > "é")
t(lambda: "😀" > "€")
t(lambda: b"abc" < b"abd")
t(lambda: b"\xff" > b"a")
t(lambda: "a" == b"a")
t(lambda: "a" == 1)
t(lambda: "a" < 1)
t(lambda: b"a" == b"a")

print("membership")
t(lambda: "b" in "abc")
t(lambda: "bd" in "abc")
t(lambda: "" in "abc")
t(lambda: "é" in "aéb")
t(lambda: "€" not in "aéb")
t(lambda: b"b" in b"abc")
t(lambda: 1 in "abc")
t(lambda: b"a" in "abc")

print("one value")
built = "".join(["for", "mat"])
t(lambda: built == "format")
t(lambda: built is not None)
d = {"format": 1, "heap string " * 2: 2}
t(lambda: d[built])
t(lambda: d["".join(["heap string ", "heap string "])])
t(lambda: {"".join(["a", "bc"]): 3}["abc"])
t(lambda: "yes" if "" else "no")
t(lambda: "yes" if "a" else "no")
t(lambda: "yes" if b"" else "no")
t(lambda: "yes" if b"\x00" else "no")
