"""Runs build/tarvik (or another board executable) as a test subject.

A TarvikBoard starts the process with its console on stdio pipes or on a
pseudo-terminal, and optionally with a control socket through which the
test holds and advances the board's virtual clock, reads the status LED and
pin traces, the flash counters and the RTOS console, and resets the board.
Python standard library only.
"""
import os
import pty  # noqa: F401  (documents that ptys are used; os.open opens the slave)
import select
import socket
import subprocess
import tempfile
import termios
import time
import tty


class ControlError(RuntimeError):
    pass


class Control:
    """The board's control socket: one command per line, one reply each."""

    def __init__(self, path, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        self.sock.settimeout(timeout)
        self.file = self.sock.makefile("rw", encoding="ascii", newline="\n")

    def command(self, line):
        """Sends a command; returns the text after "ok", raises on "err"."""
        self.file.write(line + "\n")
        self.file.flush()
        reply = self.file.readline()
        if not reply:
            raise ControlError(f"{line}: the board closed the control socket")
        reply = reply.rstrip("\n")
        if reply == "ok":
            return ""
        if reply.startswith("ok "):
            return reply[3:]
        raise ControlError(f"{line}: {reply}")

    def advance(self, ms):
        return int(self.command(f"advance {ms}"))

    def time_ns(self):
        host, uptime = self.command("time").split()
        return int(host), int(uptime)

    def trace(self, command="led"):
        """[(host_ns, level)] with level 1, 0 or -1 (not driven)."""
        out = []
        for item in self.command(command).split():
            when, level = item.split(":")
            out.append((int(when), int(level)))
        return out

    def rtos_log(self):
        return bytes.fromhex(self.command("rtos-log")).decode("utf-8", "replace")

    def console_write(self, data, channel=0):
        self.command(f"console-write {channel} {bytes(data).hex()}")

    def console_read(self, channel=0):
        return bytes.fromhex(self.command(f"console-read {channel}"))

    def flash(self):
        return {k: int(v) for k, v in (item.split("=") for item in self.command("flash").split())}

    # -- the computer's side of the USB drive ----------------------------------------------

    def usb_info(self):
        return {k: int(v) for k, v in (item.split("=") for item in self.command("usb-info").split())}

    def usb_read(self, lba, count=1):
        out = b""
        while count > 0:  # replies stay well inside a line
            n = min(count, 64)
            out += bytes.fromhex(self.command(f"usb-read {lba} {n}"))
            lba += n
            count -= n
        return out

    def usb_write(self, lba, data):
        for i in range(0, len(data), 1024):  # two sectors a command line
            self.command(f"usb-write {lba + i // 512} {data[i:i + 1024].hex()}")

    def usb_sync(self):
        self.command("usb-sync")

    def usb_vbus(self, present):
        """Plugs the USB cable in (True) or pulls it out."""
        self.command(f"usb-vbus {1 if present else 0}")

    def close(self):
        self.file.close()
        self.sock.close()


def settle(trace):
    """Collapses changes made within one instant to the level they left,
    with times in milliseconds."""
    out = []
    for when, level in trace:
        ms = when // 1000000
        if out and out[-1][0] == ms:
            out[-1] = (ms, level)
        else:
            out.append((ms, level))
    return out


class TarvikBoard:
    def __init__(self, exe, flash=None, console="stdio", control=True, extra=()):
        self.tmp = tempfile.TemporaryDirectory(prefix="tarvik-test-")
        self.flash = flash or os.path.join(self.tmp.name, "flash.img")
        self.control_path = os.path.join(self.tmp.name, "control.sock") if control else None
        args = [exe, "--flash", self.flash, "--console", console]
        if self.control_path:
            args += ["--control", self.control_path]
        args += list(extra)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.pty_fd = None
        if console == "pty":
            line = self.proc.stdout.readline().decode()
            path = line.strip().rsplit(" ", 1)[-1]
            if not path.startswith("/dev/"):
                raise RuntimeError(f"no pty path in {line!r}")
            self.pty_path = path
        self.control = Control(self.control_path) if self.control_path else None
        self.result = None

    # -- console over stdio ---------------------------------------------------------------

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def read_until(self, marker, timeout=10.0, stream=None):
        """Reads the console (stdout, or the pty) until marker appears."""
        fd = self.pty_fd if self.pty_fd is not None else (stream or self.proc.stdout).fileno()
        got = b""
        deadline = time.monotonic() + timeout
        while marker not in got:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no {marker!r} in {got!r}")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise EOFError(f"console closed before {marker!r}; got {got!r}")
                got += chunk
        return got

    # -- console over the pseudo-terminal ------------------------------------------------------

    def open_pty(self):
        self.pty_fd = os.open(self.pty_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.pty_fd, termios.TCSANOW)
        return self.pty_fd

    def pty_write(self, data):
        os.write(self.pty_fd, data)

    # -- ending ----------------------------------------------------------------------------

    def quit(self, timeout=10.0):
        """Ends the board (once); returns (exit status, stderr text)."""
        if self.result is not None:
            return self.result
        if self.control:
            try:
                self.control.command("quit")
            except (ControlError, OSError):
                pass
            self.control.close()
        else:
            self.proc.terminate()
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        err = self.proc.stderr.read().decode("utf-8", "replace")
        if self.pty_fd is not None:
            os.close(self.pty_fd)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.tmp.cleanup()
        self.result = (status, err)
        return self.result

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.quit()
