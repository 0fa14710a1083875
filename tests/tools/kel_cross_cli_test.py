#!/usr/bin/env python3
"""The kel-cross command line: compiling, errors and their exit statuses,
and --dump. Usage: kel_cross_cli_test.py PATH/TO/kel-cross"""
import os
import subprocess
import sys
import tempfile

KEL = sys.argv[1]
failures = []


def run(*args):
    p = subprocess.run([KEL, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def check(name, cond, detail=""):
    if not cond:
        failures.append("%s: %s" % (name, detail))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


with tempfile.TemporaryDirectory() as d:
    good = os.path.join(d, "good.py")
    write(good, "def f(a, b=2):\n    return a + b\nx = f(1) * 1.5\nprint(x, 'text', b'raw', 10**30)\n")
    bad = os.path.join(d, "bad.py")
    write(bad, "x = 1\ndef f(:\n    pass\n")

    # A good source: the file is written, beside the source by default.
    out = os.path.join(d, "out.kel")
    rc, so, se = run(good, "-o", out)
    check("compile", rc == 0 and se == "", (rc, se))
    check("header", os.path.exists(out) and read(out)[:4] == b"T\x06\x03\x1f")
    rc, so, se = run(good)
    check("default output", rc == 0 and read(os.path.join(d, "good.kel")) == read(out), (rc, se))

    # --dump lists the header, the tables and every code block.
    rc, so, se = run("--dump", out)
    check("dump status", rc == 0, (rc, se))
    for text in ("magic 'T', version 6, sub-version 3, arch 0, small-int bits 31",
                 "qstrs ", "objects ", "float 1.5", "int 1000000000000000000000000000000",
                 "bytes b'raw'", "code <module> (file %s)" % good, "code f (file %s)" % good,
                 "args a b", "RETURN_VALUE"):
        check("dump shows %r" % text, text in so, so)

    # -s sets the file name tracebacks show; the bytes differ only there.
    named = os.path.join(d, "named.kel")
    rc, so, se = run(good, "-o", named, "-s", "lib/good.py")
    rc2, so, se = run("--dump", named)
    check("source name", rc == 0 and rc2 == 0 and "code f (file lib/good.py)" in so, so)

    # -O3 drops the line-number tables.
    opt = os.path.join(d, "opt.kel")
    rc, so, se = run(good, "-o", opt, "-O", "3")
    check("-O3", rc == 0 and len(read(opt)) < len(read(out)), (rc, se))

    # A syntax error: the board's error text with its location, status 1,
    # and no file written.
    bad_out = os.path.join(d, "bad.kel")
    rc, so, se = run(bad, "-o", bad_out)
    check("syntax error status", rc == 1, rc)
    check("syntax error text", 'File "%s", line 2' % bad in se and "SyntaxError:" in se, se)
    check("syntax error writes nothing", not os.path.exists(bad_out))

    # Other errors a compiler can meet: a nesting too deep for the stack
    # is an error, not a crash.
    deep = os.path.join(d, "deep.py")
    write(deep, "x = " + "[" * 20000 + "]" * 20000 + "\n")
    rc, so, se = run(deep, "-o", os.path.join(d, "deep.kel"))
    check("deep nesting", rc == 0 or (rc == 1 and "Error:" in se), (rc, se[-300:]))

    # Files that cannot be read or written.
    rc, so, se = run(os.path.join(d, "missing.py"))
    check("missing input", rc == 1 and "cannot read" in se, (rc, se))
    rc, so, se = run(good, "-o", os.path.join(d, "no", "such", "dir.kel"))
    check("unwritable output", rc == 1 and "cannot write" in se, (rc, se))

    # Bad command lines: status 2 and the usage.
    for args in ([], ["-x", good], ["-o"], [good, good], [good, "-O", "7"],
                 ["--dump", out, "-o", "x"]):
        rc, so, se = run(*args)
        check("usage %r" % args, rc == 2 and "usage:" in se, (rc, se))
    rc, so, se = run("--help")
    check("help", rc == 0 and "usage:" in so, (rc, so))

    # --dump of files that are not good .kel files: the loader's ValueError.
    trunc = os.path.join(d, "trunc.kel")
    write(trunc, read(out)[:-3])
    rc, so, se = run("--dump", trunc)
    check("dump truncated", rc == 1 and "ValueError: truncated .kel file" in se, (rc, se))
    rc, so, se = run("--dump", good)
    check("dump source", rc == 1 and "ValueError: incompatible .kel file" in se, (rc, se))
    foreign = os.path.join(d, "foreign.kel")
    write(foreign, b"K\x06\x00\x1f" + read(out)[4:])
    rc, so, se = run("--dump", foreign)
    check("dump foreign", rc == 1 and "another interpreter" in se, (rc, se))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
