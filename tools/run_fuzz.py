#!/usr/bin/env python3
"""Runs the libFuzzer targets of a fuzzing build (make fuzz).

    tools/run_fuzz.py BUILD_DIR [--seconds S] [--jobs J] [TARGET ...]

Reads BUILD_DIR/fuzz/targets.txt (name, program, seed folders), runs each
target for S seconds (FUZZ_SECONDS, default 60), up to J at once (default:
the number of CPUs), and prints one line per target: executions, coverage,
corpus size and the verdict. A target's working corpus is kept in
BUILD_DIR/fuzz-corpus/<name> (so later runs start where earlier ones ended;
the seeds in the repository are only read) and anything it finds goes to
BUILD_DIR/fuzz-findings/<name>/. Exits 1 if any target found something.

A finding becomes a regression test: minimise it (the program with
-minimize_crash=1 -runs=10000 FILE), fix the fault, and put the input in
fuzz/regress/<name>/, which ctest replays in every build.
"""
import argparse
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def read_manifest(build):
    path = os.path.join(build, "fuzz", "targets.txt")
    targets = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts:
                targets.append((parts[0], parts[1], [p for p in parts[2:] if os.path.isdir(p)]))
    return targets


def run_target(build, name, program, seeds, seconds, results):
    work = os.path.join(build, "fuzz-corpus", name)
    findings = os.path.join(build, "fuzz-findings", name)
    os.makedirs(work, exist_ok=True)
    os.makedirs(findings, exist_ok=True)
    log_path = os.path.join(build, "fuzz-findings", name + ".log")
    cmd = [program, "-max_total_time=%d" % seconds, "-timeout=10", "-rss_limit_mb=2048",
           "-max_len=65536", "-print_final_stats=1", "-artifact_prefix=" + findings + "/", work, *seeds]
    dictionary = os.path.join(ROOT, "fuzz", "dict", name + ".dict")
    if os.path.exists(dictionary):
        cmd.insert(1, "-dict=" + dictionary)
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1:symbolize=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    start = time.time()
    with open(log_path, "w") as log:
        status = subprocess.call(cmd, stdout=log, stderr=subprocess.STDOUT, env=env)
    with open(log_path, errors="replace") as log:
        text = log.read()
    stats = {}
    for key in ("number_of_executed_units", "average_exec_per_sec", "peak_rss_mb"):
        m = re.search(r"stat::%s:\s*(\d+)" % key, text)
        stats[key] = int(m.group(1)) if m else 0
    m = re.findall(r"cov: (\d+) ft: (\d+) corp: (\d+)", text)
    cov, ft, corp = (int(x) for x in m[-1]) if m else (0, 0, 0)
    found = sorted(f for f in os.listdir(findings) if not f.startswith("."))
    results[name] = dict(status=status, seconds=time.time() - start, cov=cov, ft=ft, corp=corp,
                         found=found, log=log_path, **stats)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build")
    ap.add_argument("--seconds", type=int, default=int(os.environ.get("FUZZ_SECONDS", "60")))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("targets", nargs="*")
    a = ap.parse_intermixed_args()
    targets = [t for t in read_manifest(a.build) if not a.targets or t[0] in a.targets]
    results = {}
    pending = list(targets)
    running = []
    while pending or running:
        while pending and len(running) < max(1, a.jobs):
            name, program, seeds = pending.pop(0)
            th = threading.Thread(target=run_target, args=(a.build, name, program, seeds, a.seconds, results))
            th.start()
            running.append(th)
        time.sleep(0.2)
        running = [th for th in running if th.is_alive()]
    bad = 0
    print("%-10s %10s %8s %7s %7s %6s  %s" % ("target", "execs", "exec/s", "cov", "ft", "corpus", "result"))
    for name, _, _ in targets:
        r = results[name]
        ok = r["status"] == 0 and not r["found"]
        bad += not ok
        verdict = "ok" if ok else "FOUND %s (status %d, log %s)" % (" ".join(r["found"]) or "-", r["status"], r["log"])
        print("%-10s %10d %8d %7d %7d %6d  %s" % (name, r["number_of_executed_units"], r["average_exec_per_sec"],
                                                 r["cov"], r["ft"], r["corp"], verdict))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
