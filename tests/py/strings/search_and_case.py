# Substring search (first-byte candidates, then the rest), counting, case
# conversion at the edges of the letter ranges, and the formatting paths that
# insert str arguments and read format specs in place.

print("find / rfind / count / in")
hay = "aaab-abab-aab-ééa-b"
for needle in ["a", "aab", "ab", "b", "é", "éa", "-b", "aaab", "b-ab", "x", "hay" * 10]:
    print(repr(needle), hay.find(needle), hay.rfind(needle), hay.count(needle), needle in hay,
          hay.find(needle, 3), hay.rfind(needle, 0, 6), hay.count(needle, 2, 12))
print("".find(""), "abc".find(""), "abc".rfind(""), "abc".count(""), "".count("a"))
print("aaaa".count("aa"), "abababab".count("abab"), "ééé".count("é"), "aXbXc".count("X", 2))
print(b"\x00\x01\x00\x01".find(b"\x00\x01", 1), b"\xff\xfe\xff".rfind(b"\xff"), b"abc".count(b"c"))
print(bytearray(b"xyxyx").count(b"xyx"), bytearray(b"xyxyx").find(b"yx"))
print("a,b,,c".split(","), "a--b--".split("--"), "abc".replace("b", "XYZ"), "aaa".replace("a", "b", 2))

print("upper / lower")
edges = "@AZ[`az{ 09~"
print(edges.upper(), edges.lower(), b"@AZ[`az{".upper(), bytearray(b"MiXeD").lower())
print("Grüße".upper(), "ÉCOLE".lower())

print("% with str arguments")
for v in ["", "ab", "héllo"]:
    print("[%s|%5s|%-5s|%.2s|%3.1s]" % (v, v, v, v, v))
print("%s and %r" % ("x", "y"), b"%s|%5s" % (b"ab", b"c"), "%s" % ["list"], "%s %s" % (1, "é"))

print("format specs, in place and nested")
for spec in ["{:>6}", "{:<6}|", "{:^7}", "{:*>4}", "{:.2}", "{:{}}", "{:>{}}", "{:{}{}}"]:
    args = ("ab", 5, ">") if spec == "{:{}{}}" else ("ab", 5)
    print(spec, repr(spec.format(*args)))
print("{:08.3f}|{:x}|{:,}|{!r:>6}".format(-3.14159, 255, 1234567, "q"))
w = 9
print(f"{'mid':^{w}}|{12:>{w}}|{'x':{w - 5}}|")

print("join and str of small ints")
class S(str):
    pass
print("-".join([S("ab"), "cd", S("")]), "".join(reversed("abc")), ", ".join(map(str, range(-2, 3))))
print([str(v) for v in (0, -1, 9, 10, -1073741824, 1073741823, 2**30, -(2**40))])
