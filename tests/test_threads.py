"""Threads: drawing threads and threads that resize, replace and write the
same arrays, with the interpreter switching between them as often as it can,
and a thread colouring images with rgba, which releases the lock meanwhile.

The scenario (tests/support/thread_scenario.py) runs in a process of its own,
with tests/support/native/glcheck.c in place of libGL: this process has the GL
recorder loaded already. The checker verifies, inside every GL call, that
the calling thread holds the interpreter lock and that glBegin and glEnd pair
up. The child inherits the environment, so under the sanitizer stage it runs
under the sanitizers too.
"""
from __future__ import annotations

import ctypes
import json
import subprocess
import sys
from pathlib import Path

import pytest

import viroved
from support.build import build_shared

SECONDS = 3.0
SUPPORT = Path(__file__).resolve().parent / "support"
# What a thread may raise: refusals of arrays changed under it, and the
# refusal of a resize while an array is held.
ORDINARY = {"ValueError", "IndexError", "TypeError", "ZeroDivisionError", "BufferError", "OverflowError"}


@pytest.fixture(scope="module")
def glcheck() -> Path:
    return build_shared("glcheck.c")


def dynamic_symbols(path: str, *options: str) -> set[str]:
    out = subprocess.run(["nm", "-D", *options, path], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip()}


def test_checker_takes_every_gl_call_of_the_module(glcheck):
    wanted = {s for s in dynamic_symbols(viroved.__file__, "--undefined-only") if s.startswith("gl")}
    assert wanted, "viroved imports no GL function"
    assert wanted <= dynamic_symbols(str(glcheck), "--defined-only")


def test_checker_counts_what_it_must(glcheck):
    """The checker itself, loaded privately: a call without the lock, a
    nested glBegin and a glEnd without glBegin are each a violation."""
    unlocked = ctypes.CDLL(str(glcheck))  # ctypes releases the lock around the call
    locked = ctypes.PyDLL(str(glcheck))
    unlocked.glcheck_violations.restype = ctypes.c_long
    unlocked.glcheck_first.restype = ctypes.c_char_p
    locked.glBegin(7)
    locked.glVertex2d(ctypes.c_double(0.0), ctypes.c_double(0.0))
    locked.glEnd()
    assert unlocked.glcheck_violations() == 0
    unlocked.glNormal3f(ctypes.c_float(0), ctypes.c_float(0), ctypes.c_float(1))
    assert unlocked.glcheck_violations() == 1
    assert unlocked.glcheck_first() == b"glNormal3f: called without the interpreter lock"
    locked.glBegin(7)
    locked.glBegin(7)
    locked.glEnd()
    locked.glEnd()
    locked.glVertex2d(ctypes.c_double(0.0), ctypes.c_double(0.0))
    assert unlocked.glcheck_violations() == 4


def test_drawing_while_other_threads_change_the_arrays(glcheck):
    child = subprocess.run(
        [sys.executable, str(SUPPORT / "thread_scenario.py"), str(glcheck), str(SECONDS), "1"],
        capture_output=True, text=True, timeout=120 + 20 * SECONDS,
    )
    assert child.returncode == 0 and child.stdout, f"the thread scenario failed ({child.returncode}):\n{child.stderr}"
    assert "Sanitizer" not in child.stderr and "runtime error" not in child.stderr, child.stderr
    result = json.loads(child.stdout)
    threads = result["threads"]
    summary = json.dumps({k: {"ok": v["ok"], "quads": v["quads"], "errors": v["errors"]} for k, v in threads.items()})

    assert result["violations"] == 0, f"{result['violations']} GL violations, first: {result['first_violation']}"
    assert len(threads) == 8, summary
    for label, counts in threads.items():
        assert not counts["unexpected"], f"thread {label}:\n" + "\n".join(counts["unexpected"])
        assert set(counts["errors"]) <= ORDINARY, f"thread {label}: {counts['messages']}"
        assert counts["ok"] > 0, f"thread {label} never succeeded: {summary}"
        assert not counts["open_begin"], f"thread {label} ended inside glBegin"
    for label in result["drawing"]:
        assert threads[label]["quads"] > 0, f"no quad drawn by thread {label}: {summary}"
    assert threads["image"]["quads"] == 0, f"rgba made GL calls: {summary}"
    assert result["quads"] == sum(t["quads"] for t in threads.values())
    assert result["gl_calls"] >= 8 * result["quads"]
    print(f"threads: {len(threads)}, quads drawn: {result['quads']}, {summary}")
