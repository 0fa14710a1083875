#!/usr/bin/env python3
"""The memory-exhaustion sweep: every Python test script at a ladder of heap sizes.

    tools/heap_sweep.py TARVIK [--jobs J] [--timeout S] [SCRIPT_OR_FOLDER ...]

Each script of tests/py (or those named) with its .exp file runs with
`tarvik run --heap-fixed N` for N on a geometric ladder from 1.5 KiB up
(each size --ratio times the last, 1.04 unless given),
until it passes and for two sizes more. A run must end in one of two ways:
  - its normal output and exit status (as tools/run_py_test.py checks), or
  - MemoryError: exit status 1, the output a prefix of the normal output,
    then the uncaught MemoryError (its traceback, if any, and its line).
A script that ends in another uncaught exception may print it without its
traceback or message when memory is short (degraded). A script that
catches the MemoryError itself may print something else from
that point: that is reported (caught) but allowed when the divergent text
mentions MemoryError. Anything else is a failure: a crash (a signal, a board
fault, a sanitizer report), a hang (the time-out), a wrong result, or a
script that still fails at the largest heap. Exits 1 on any failure.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import run_py_test  # noqa: E402  (directives, drive_file)

LARGEST = 256 * 1024  # the board's port heap holds about 270 KiB


def ladder(ratio):
    """Heap sizes from 1.5 KiB, each `ratio` times the last, up to LARGEST."""
    sizes, size = [], 1536.0
    while size < LARGEST:
        sizes.append(int(size) & ~15)
        size *= ratio
    return sizes + [LARGEST]


LADDER = ladder(1.04)
# An uncaught exception at the end of the output: its traceback, if any, and its line.
EXCEPTION_END = re.compile(rb"(?:^|\n)((?:Traceback \(most recent call last\):\n(?:  .*\n)*)?([A-Za-z_]\w*)(?::[^\n]*)?\n?)$")
CRASH_TEXT = (b"board fault", b"AddressSanitizer", b"runtime error:", b"LeakSanitizer", b"safe mode")


def scripts(paths):
    found = []
    for p in paths:
        if os.path.isdir(p):
            for d, _, files in os.walk(p):
                if "/_files" in d or d.endswith("_files"):
                    continue
                found += [os.path.join(d, f) for f in files if f.endswith(".py")]
        else:
            found.append(p)
    return sorted(f for f in found if os.path.exists(f + ".exp"))


def classify(run, expected, status):
    """ok, memory, caught, or a failure word."""
    out, err = run.stdout, run.stderr
    if run.returncode < 0 or (run.returncode >= 128 and run.returncode != status) or \
            any(t in err for t in CRASH_TEXT):
        return "crash"
    if out == expected and run.returncode == status:
        return "ok"
    m = EXCEPTION_END.search(out)
    if m and run.returncode == 1 and expected.startswith(out[:m.start(1)]):
        if m.group(2) == b"MemoryError":
            return "memory"
        # The exception the script ends with, short of memory for its
        # traceback or message (creating an exception never fails).
        e = EXCEPTION_END.search(expected)
        if e and status == 1 and e.group(2) == m.group(2) and out[:m.start(1)] == expected[:e.start(1)]:
            return "degraded"
    # Where the output leaves the expected text, the script saw MemoryError itself.
    n = 0
    while n < len(out) and n < len(expected) and out[n] == expected[n]:
        n += 1
    if b"MemoryError" in out[n:]:
        return "caught"
    return "wrong"


def sweep_one(tarvik, script, timeout):
    """(script, [(size, verdict)], failure or None)."""
    meta = run_py_test.directives(script)
    here = os.path.dirname(script)
    extra = [run_py_test.drive_file(here, f) for f in meta.get("files", "").split()]
    status = int(meta.get("exit", "0"))
    with open(script + ".exp", "rb") as f:
        expected = f.read()
    results, passed_at = [], None
    for size in LADDER:
        try:
            run = subprocess.run([tarvik, "run", "--heap-fixed", str(size), script, *extra],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
            verdict = classify(run, expected, status)
        except subprocess.TimeoutExpired:
            run, verdict = None, "hang"
        results.append((size, verdict))
        if verdict in ("crash", "hang", "wrong"):
            detail = ""
            if run is not None:
                detail = ("--- got (status %d)\n%s--- stderr\n%s" % (
                    run.returncode, run.stdout.decode("utf-8", "replace")[-2000:],
                    run.stderr.decode("utf-8", "replace")[-2000:]))
            return script, results, "%s at --heap-fixed %d\n%s" % (verdict, size, detail)
        if verdict == "ok" and passed_at is None:
            passed_at = len(results)
        if passed_at is not None and len(results) >= passed_at + 2:
            return script, results, None
    if passed_at is None:
        return script, results, "never passes, even at --heap-fixed %d" % LADDER[-1]
    return script, results, None


def heap_is_fixed(tarvik):
    """True when a 64 KiB allocation fails on a fixed 16 KiB heap (else the sweep proves nothing)."""
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        probe = os.path.join(d, "probe.py")
        with open(probe, "w") as f:
            f.write("x = bytearray(65536)\nprint('allocated')\n")
        run = subprocess.run([tarvik, "run", "--heap-fixed", "16384", probe], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
    return run.returncode == 1 and b"MemoryError" in run.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("tarvik")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--timeout", type=int, default=60)
    ap.add_argument("--ratio", type=float, default=1.04, help="step between heap sizes (default 1.04)")
    ap.add_argument("paths", nargs="*")
    a = ap.parse_intermixed_args()
    global LADDER
    LADDER = ladder(a.ratio)
    if not heap_is_fixed(a.tarvik):
        print("heap sweep: %s run --heap-fixed does not fix the heap's size" % a.tarvik)
        return 1
    todo = scripts(a.paths or [os.path.join(ROOT, "tests", "py")])
    os.environ.setdefault("TARVIK_KEL_FIXTURES",
                          os.path.join(os.path.dirname(os.path.abspath(a.tarvik)), "kel-fixtures"))
    failures, runs, counts = [], 0, {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for script, results, failure in pool.map(lambda s: sweep_one(a.tarvik, s, a.timeout), todo):
            runs += len(results)
            for _, v in results:
                counts[v] = counts.get(v, 0) + 1
            first_ok = next((s for s, v in results if v == "ok"), None)
            rel = os.path.relpath(script, ROOT)
            if failure:
                failures.append((rel, failure))
                print("FAIL %s: %s" % (rel, failure.splitlines()[0]))
            elif any(v == "caught" for _, v in results):
                print("note %s: caught its own MemoryError below %s bytes" % (rel, first_ok))
    print("heap sweep: %d scripts, %d runs: %s" % (len(todo), runs, ", ".join(
        "%d %s" % (counts[k], k) for k in sorted(counts))))
    for rel, failure in failures:
        print("\n=== %s\n%s" % (rel, failure))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
