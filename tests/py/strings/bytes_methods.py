# The bytes methods: the same table as str, counting bytes instead of code
# points, plus hex, fromhex and decode.


def t(f):
    try:
        print(repr(f()))
    except KeyError:
        print("KeyError")
    except IndexError:
        print("IndexError")
    except UnicodeError:
        print("UnicodeError")
    except ValueError:
        print("ValueError")
    except TypeError:
        print("TypeError")


b = b"h\xc3\xa9llo w\xc3\xb6rld"

print("find")
t(lambda: b"hello".find(b"l"))
t(lambda: b"hello".rfind(b"l"))
t(lambda: b"hello".find(b"z"))
t(lambda: b"hello".find(b"l", 3))
t(lambda: b"hello".find(b"l", 1, 3))
t(lambda: b.find(b"\xc3\xb6"))
t(lambda: b.find(b"l", 3))
t(lambda: b.rfind(b"\xc3"))
t(lambda: b"hello".index(b"e"))
t(lambda: b"hello".index(b"z"))
t(lambda: b"hello".rindex(b"l"))
t(lambda: b"hello".find("l"))

print("count")
t(lambda: b"aaa".count(b"a"))
t(lambda: b"aaa".count(b"aa"))
t(lambda: b"aaa".count(b""))
t(lambda: b.count(b""))
t(lambda: b.count(b"\xc3"))
t(lambda: b.count(b"l", 4))

print("join")
t(lambda: b",".join([b"a", b"b"]))
t(lambda: b"".join((b"x", b"y")))
t(lambda: b"-".join([]))
t(lambda: b",".join([b"a", "b"]))

print("split")
t(lambda: b"a,b,c".split(b","))
t(lambda: b"a,b,c".split(b",", 1))
t(lambda: b"".split(b","))
t(lambda: b" a  b ".split())
t(lambda: b" a b  c ".split(None, 1))
t(lambda: b"a,b,c".rsplit(b",", 1))
t(lambda: b"a,b,c".rsplit(b","))
t(lambda: b"x".split(b""))
t(lambda: b"a b".split(" "))
t(lambda: b"a\nb\r\nc".splitlines())
t(lambda: b"a\nb\r\nc\n".splitlines(True))

print("affixes")
t(lambda: b"hello".startswith(b"he"))
t(lambda: b"hello".startswith((b"x", b"h")))
t(lambda: b"hello".endswith(b"lo"))
t(lambda: b"hello".endswith(b"ll", 0, 4))
t(lambda: b.startswith(b"h\xc3", 0))
t(lambda: b.startswith(b"\xa9", 2))

print("strip")
t(lambda: b"  hi  ".strip())
t(lambda: b"  hi  ".lstrip())
t(lambda: b"  hi  ".rstrip())
t(lambda: b"xyhiyx".strip(b"xy"))
t(lambda: b"   ".strip())
t(lambda: b"\xc3\xa9hi\xc3\xa9".strip(b"\xc3"))
t(lambda: b"\xc3\xa9hi\xc3\xa9".strip(b"\xc3\xa9"))
t(lambda: b"hi".strip("h"))

print("replace")
t(lambda: b"hello".replace(b"l", b"L"))
t(lambda: b"hello".replace(b"l", b"L", 1))
t(lambda: b"abc".replace(b"", b"-"))
t(lambda: b"\xc3\xa9".replace(b"", b"-"))
t(lambda: b"aaaa".replace(b"aa", b"b"))
t(lambda: b"abc".replace(b"b", "x"))

print("partition")
t(lambda: b"a=b=c".partition(b"="))
t(lambda: b"a=b=c".rpartition(b"="))
t(lambda: b"abc".partition(b"="))
t(lambda: b"abc".rpartition(b"="))
t(lambda: b"abc".partition(b""))

print("case and classes")
t(lambda: b"Hello".lower())
t(lambda: b"Hello".upper())
t(lambda: b"h\xc3\xa9".upper())
t(lambda: b" \t".isspace())
t(lambda: b"abc".isalpha())
t(lambda: b"a\xc3\xa9".isalpha())
t(lambda: b"123".isdigit())
t(lambda: b"".isdigit())
t(lambda: b"AB1".isupper())
t(lambda: b"ab1".islower())
t(lambda: b"12".islower())

print("center")
t(lambda: b"ab".center(6))
t(lambda: b"ab".center(1))

print("hex and fromhex")
t(lambda: b"".hex())
t(lambda: b"\x01\xff\x10".hex())
t(lambda: b"\x01\xff\x10".hex(":"))
t(lambda: b"\x01".hex("-"))
t(lambda: b"".fromhex("01 ff"))
t(lambda: b"".fromhex(""))
t(lambda: b"".fromhex("  0a1B  ff "))
t(lambda: b"".fromhex("0"))
t(lambda: b"".fromhex("0g"))
t(lambda: b"".fromhex("0 1"))

print("decode")
t(lambda: b"abc".decode())
t(lambda: b"h\xc3\xa9".decode())
t(lambda: b"h\xc3\xa9".decode("utf-8"))
t(lambda: b"\xff".decode())
t(lambda: b"\xc3".decode("utf-8"))
t(lambda: len(b.decode()))
