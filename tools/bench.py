#!/usr/bin/env python3
"""The benchmark table: each program of bench/ on the board and on CPython.

    tools/bench.py TARVIK [--python PY] [--repeat N] [--scale F] [--callgrind]
                   [--markdown FILE] [NAME ...]

Runs every bench/*.py (or those named) with `TARVIK run` and with CPython
(3.11 expected; --python, else the python3 running this script), checks that
both print the same result (approximately, to 0.1 %, for programs marked
"# compare: approx", since the board's floats are single precision), and
prints for each the two times, their ratio (board / CPython: below 1 the
board is faster) and at the end the geometric mean of the ratios.

Times are wall-clock times of the process, the best of --repeat runs
(default 3), less the time of an empty program on the same interpreter
(its start-up: about 10 ms on the board, 50 ms for CPython here), so that
the figures compare the running of the programs; --with-startup keeps it.
--callgrind counts instructions under valgrind's callgrind instead: a
figure that noise does not move (slow; --scale shrinks the work, 0.2 by
default in that mode). --scale multiplies each program's
SCALE. --markdown writes the table as Markdown, with the date and the
machine, for bench/RESULTS.md. Exits 1 when a program fails or the results
differ.
"""
import argparse
import datetime
import math
import os
import platform
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(os.path.dirname(HERE), "bench")
SCALE_LINE = re.compile(r"^SCALE = ([0-9.]+)$", re.M)
NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")


def programs(names):
    found = sorted(f[:-3] for f in os.listdir(BENCH) if f.endswith(".py") and not f.startswith("_"))
    return [n for n in found if not names or n in names]


def scaled_copy(name, scale, tmp):
    with open(os.path.join(BENCH, name + ".py")) as f:
        text = f.read()
    if scale != 1:
        m = SCALE_LINE.search(text)
        if not m:
            raise SystemExit("bench/%s.py has no 'SCALE = n' line" % name)
        text = SCALE_LINE.sub("SCALE = %r" % (float(m.group(1)) * scale), text, count=1)
    path = os.path.join(tmp, name + ".py")
    with open(path, "w") as f:
        f.write(text)
    return path, "# compare: approx" in text


def same_output(a, b, approx):
    if not approx:
        return a == b
    ta, tb = NUMBER.split(a), NUMBER.split(b)
    na, nb = NUMBER.findall(a), NUMBER.findall(b)
    if ta != tb or len(na) != len(nb):
        return False
    return all(math.isclose(float(x), float(y), rel_tol=1e-3, abs_tol=1e-6) for x, y in zip(na, nb))


def run_timed(cmd, repeat):
    best, out = None, None
    for _ in range(repeat):
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        t = time.perf_counter() - t0
        if p.returncode != 0:
            return None, p.stdout + p.stderr
        best = t if best is None else min(best, t)
        out = p.stdout
    return best, out


def run_callgrind(cmd):
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *cmd],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    m = re.search(rb"Collected\s*:\s*(\d+)", p.stderr)
    if p.returncode != 0 or not m:
        return None, p.stdout + p.stderr
    return int(m.group(1)), p.stdout


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%s, %d CPUs, %s %s" % (cpu, os.cpu_count() or 1, platform.system(), platform.release())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("tarvik")
    ap.add_argument("--python", default=sys.executable)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--scale", type=float)
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--markdown")
    ap.add_argument("--with-startup", action="store_true")
    ap.add_argument("names", nargs="*")
    a = ap.parse_intermixed_args()
    scale = a.scale if a.scale is not None else (0.2 if a.callgrind else 1.0)
    unit = "Minstr" if a.callgrind else "s"
    pyver = subprocess.run([a.python, "-c", "import sys; print(sys.version.split()[0])"],
                           stdout=subprocess.PIPE, text=True).stdout.strip()
    rows, ratios, failed = [], [], False
    print("%-12s %12s %12s %8s  %s" % ("benchmark", "tarvik " + unit, "CPython " + unit, "ratio", "check"))
    with tempfile.TemporaryDirectory() as tmp:
        measure = (lambda cmd: run_callgrind(cmd)) if a.callgrind else (lambda cmd: run_timed(cmd, a.repeat))
        base_t = base_c = 0
        if not a.with_startup:
            empty = os.path.join(tmp, "empty.py")
            with open(empty, "w") as f:
                f.write("pass\n")
            base_t = measure([a.tarvik, "run", empty])[0] or 0
            base_c = measure([a.python, empty])[0] or 0
            if a.callgrind:
                print("start-up subtracted: tarvik %.1f M, CPython %.1f M instructions" % (base_t / 1e6, base_c / 1e6))
            else:
                print("start-up subtracted: tarvik %.3f s, CPython %.3f s" % (base_t, base_c))
        for name in programs(a.names):
            path, approx = scaled_copy(name, scale, tmp)
            tv, tout = measure([a.tarvik, "run", path])
            cv, cout = measure([a.python, path])
            if tv is None or cv is None:
                failed = True
                which = "tarvik" if tv is None else "CPython"
                print("%-12s failed on %s:\n%s" % (name, which, (tout if tv is None else cout).decode(
                    "utf-8", "replace")[-1500:]))
                continue
            ok = same_output(tout.decode("utf-8", "replace"), cout.decode("utf-8", "replace"), approx)
            failed |= not ok
            tv, cv = max(tv - base_t, 1e-9), max(cv - base_c, 1e-9)
            if a.callgrind:
                tv, cv = tv / 1e6, cv / 1e6
            ratio = tv / cv
            ratios.append(ratio)
            rows.append((name, tv, cv, ratio, ok))
            fmt = "%-12s %12.0f %12.0f %8.2f  %s" if a.callgrind else "%-12s %12.3f %12.3f %8.2f  %s"
            print(fmt % (name, tv, cv, ratio, "same result" if ok else "RESULTS DIFFER"))
            sys.stdout.flush()
    geo = math.exp(sum(math.log(r) for r in ratios) / len(ratios)) if ratios else float("nan")
    worst = max(rows, key=lambda r: r[3]) if rows else None
    print("geometric mean of the ratios: %.2f (worst %s %.2f)" % (geo, worst[0] if worst else "-",
                                                                    worst[3] if worst else 0))
    if a.markdown:
        write_markdown(a, rows, geo, scale, unit, pyver)
    return 1 if failed else 0


def write_markdown(a, rows, geo, scale, unit, pyver):
    mode = "instructions (callgrind), scale %g" % scale if a.callgrind else \
        "wall-clock seconds, best of %d, scale %g" % (a.repeat, scale)
    if not a.with_startup:
        mode += ", start-up subtracted"
    lines = ["### %s: %s" % (datetime.date.today().isoformat(), mode), "",
             "Machine: %s. CPython %s." % (machine(), pyver), "",
             "| benchmark | tarvik %s | CPython %s | ratio |" % (unit, unit), "|---|---:|---:|---:|"]
    for name, tv, cv, ratio, ok in rows:
        v = ("%.0f" % tv, "%.0f" % cv) if a.callgrind else ("%.3f" % tv, "%.3f" % cv)
        lines.append("| %s | %s | %s | %.2f%s |" % (name, v[0], v[1], ratio, "" if ok else " (results differ)"))
    lines += ["| **geometric mean** | | | **%.2f** |" % geo, ""]
    with open(a.markdown, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    sys.exit(main())
