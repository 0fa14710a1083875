# compile, eval and exec: namespaces, modes, code objects run more than once.

print(eval("1 + 2"), eval("x * 2", {"x": 4}), eval("x + y", {"x": 1}, {"y": 10}))
print(eval(b"3 * 3"))
g = {}
exec("y = 5\ndef f():\n    return y\n", g)
print(g["y"], g["f"](), sorted(k for k in g if k != "__builtins__"))
print(exec("z = 1", g), g["z"])

# Without namespaces: the caller's.
w = 10
exec("w = w + 1")
print(w, eval("w * 2"))

# Locals apart from globals: assignments go to the locals.
gl, lo = {"a": 1}, {}
exec("b = a + 1", gl, lo)
print(sorted(k for k in gl if k != "__builtins__"), lo)

# Code objects.
c = compile("40 + 2", "<expr>", "eval")
print(eval(c), eval(c, {}))
c = compile("q = 3\n", "<stmts>", "exec")
exec(c, g)
print(g["q"], eval(compile("q", "<q>", "eval"), g))
s = compile("7", "<single>", "single")
print(type(c).__name__, type(s).__name__)

# One code object run in two namespaces: each function it defines keeps the
# globals of the run that made it.
code = compile("def f():\n    return v\n", "<defs>", "exec")
g1, g2 = {"v": 1}, {"v": 2}
exec(code, g1)
exec(code, g2)
print(g1["f"](), g2["f"]())
exec(code, g1)
print(g1["f"](), g2["f"]())

# An error inside leaves the caller's namespaces in place.
marker = "caller"
try:
    exec("marker = 'inner'\n1 // 0", {})
except ZeroDivisionError:
    print("raised through", marker)
try:
    eval(compile("undefined_name", "<n>", "eval"), {})
except NameError:
    print("NameError, still", marker)
