"""An X display for the GUI tests: the one in DISPLAY when it answers, or
a private Xvfb started for the session (Debian's xvfb).

The private server runs with -terminate: it ends when its last client goes.
It holds one connection of its own until release(), so it outlives a
QApplication that is still connected then and ends when the test process
does, without a server killed under a live Qt connection.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import tempfile
import time


def _xcb() -> ctypes.CDLL | None:
    name = ctypes.util.find_library("xcb")
    if name is None:
        return None
    xcb = ctypes.CDLL(name)
    xcb.xcb_connect.restype = ctypes.c_void_p
    xcb.xcb_connect.argtypes = (ctypes.c_char_p, ctypes.c_void_p)
    xcb.xcb_connection_has_error.argtypes = (ctypes.c_void_p,)
    xcb.xcb_disconnect.argtypes = (ctypes.c_void_p,)
    return xcb


def answers(display: str | None) -> bool:
    """Whether an X server accepts a connection on `display` (through libxcb)."""
    xcb = _xcb()
    if not display or xcb is None:
        return False
    connection = xcb.xcb_connect(display.encode(), None)
    try:
        return xcb.xcb_connection_has_error(connection) == 0
    finally:
        xcb.xcb_disconnect(connection)


# Servers started here, kept referenced: one may outlive the session (see
# above), and a collected Popen of a running process warns.
_started: list[Xvfb] = []


class Xvfb:
    """A virtual X server on the first free display, ready when constructed."""

    def __init__(self, screen: str = "1600x1200x24", timeout: float = 30.0) -> None:
        executable = shutil.which("Xvfb")
        xcb = _xcb()
        if executable is None or xcb is None:
            raise RuntimeError("no X display and no Xvfb: install Debian's xvfb (scripts/test.sh does)")
        read, write = os.pipe()
        # Not the test process's preloads (the sanitizer run's libasan): Xvfb is not built for them.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [executable, "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp", "-terminate"],
            pass_fds=(write,), env=env, stdout=subprocess.DEVNULL, stderr=self.log, start_new_session=True)
        os.close(write)
        number = b""
        deadline = time.monotonic() + timeout
        with os.fdopen(read, "rb") as pipe:
            os.set_blocking(pipe.fileno(), False)
            while not number.endswith(b"\n") and time.monotonic() < deadline and self.process.poll() is None:
                number += pipe.read() or b""
                time.sleep(0.02)
        if not number.endswith(b"\n"):
            self.process.kill()
            self.process.wait()
            self.log.seek(0)
            raise RuntimeError(f"Xvfb did not start: {self.log.read().decode(errors='replace')[-2000:]}")
        self.display = f":{int(number)}"
        self._xcb = xcb
        self._hold = xcb.xcb_connect(self.display.encode(), None)
        _started.append(self)

    def release(self) -> None:
        """Drops the server's own connection: it ends with its last client."""
        if self._hold is not None:
            self._xcb.xcb_disconnect(self._hold)
            self._hold = None
        self.log.close()
