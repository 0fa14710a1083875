#!/usr/bin/env python3
"""Runs one Python test script on the virtual board and compares its console
output with the expected output committed beside it (SCRIPT.exp).

A script may carry directives in its first lines:
    # exit: N          expected exit status of `tarvik run` (default 0)
    # files: a.py b/c.py   extra files (relative to the script) put on the drive

A listed .kel file that is not in the source tree is the compiled form of the
.py of the same name, which the build makes with kel-cross into the folder
named by TARVIK_KEL_FIXTURES (mirroring the source tree).
"""
import os
import subprocess
import sys


def directives(path):
    found = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if not line.startswith("#"):
                break
            key, sep, value = line[1:].strip().partition(":")
            if sep:
                found[key.strip()] = value.strip()
    return found


def drive_file(here, name):
    path = os.path.join(here, name)
    fixtures = os.environ.get("TARVIK_KEL_FIXTURES")
    if not os.path.exists(path) and name.endswith(".kel") and fixtures:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        path = os.path.join(fixtures, os.path.relpath(os.path.abspath(path), root))
    return path


def main():
    tarvik, script = sys.argv[1], sys.argv[2]
    meta = directives(script)
    here = os.path.dirname(script)
    extra = [drive_file(here, f) for f in meta.get("files", "").split()]
    expected_status = int(meta.get("exit", "0"))
    with open(script + ".exp", "rb") as f:
        expected = f.read()
    run = subprocess.run([tarvik, "run", script, *extra], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=120)
    ok = run.stdout == expected and run.returncode == expected_status
    if not ok:
        sys.stdout.write("--- expected (status %d)\n" % expected_status)
        sys.stdout.write(expected.decode("utf-8", "replace"))
        sys.stdout.write("--- got (status %d)\n" % run.returncode)
        sys.stdout.write(run.stdout.decode("utf-8", "replace"))
        if run.stderr:
            sys.stdout.write("--- stderr\n" + run.stderr.decode("utf-8", "replace"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
