#!/usr/bin/env python3
"""Checks the split of the virtual board: only host-side bottom files
(vboard/**/<name>_bottom.cpp) may include operating-system headers (POSIX,
Linux, sockets, terminals). Firmware code, the board side of the RTOS and
the host models see only the C and C++ standard libraries. Tests (any
tests/ folder) and host tools are exempt. Exits 1 and lists the offending lines otherwise."""
import pathlib
import re
import sys

OS_HEADERS = {
    "unistd.h", "fcntl.h", "pthread.h", "termios.h", "pty.h", "poll.h", "signal.h",
    "csignal", "dlfcn.h", "ucontext.h", "sched.h", "semaphore.h", "dirent.h", "netdb.h",
    "spawn.h", "syslog.h", "utmp.h", "pwd.h", "grp.h", "glob.h", "fnmatch.h", "libgen.h",
    "time.h", "mqueue.h", "aio.h", "termio.h", "wait.h", "link.h", "execinfo.h",
}
OS_PREFIXES = ("sys/", "arpa/", "netinet/", "net/", "linux/", "asm/", "bits/")
EXEMPT_TOP = {"tests", "tools", "bench", "fuzz", ".git", ".ci"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def is_os_header(name: str) -> bool:
    return name in OS_HEADERS or name.startswith(OS_PREFIXES)


def allowed(rel: pathlib.PurePath) -> bool:
    return rel.parts[0] == "vboard" and rel.stem.endswith("_bottom")


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    bad = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".c", ".cpp", ".h", ".hpp") or not path.is_file():
            continue
        rel = path.relative_to(root)
        if rel.parts[0] in EXEMPT_TOP or rel.parts[0].startswith("build"):
            continue
        if "tests" in rel.parts[:-1]:
            continue  # test code, wherever its area keeps it
        if allowed(rel):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and is_os_header(m.group(1)):
                bad.append(f"{rel}:{number}: includes <{m.group(1)}>")
    for line in bad:
        print(line, file=sys.stderr)
    if bad:
        print("only vboard/**/*_bottom.cpp may include operating-system headers",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
