"""Shared fixtures: the GL call recorder and a real headless GL context.

The recorder is loaded here, at import, because pytest imports this file
before any test module: viroved's GL symbols bind when it is first imported,
and must find the recorder in the global scope by then.
"""
from __future__ import annotations

import os

import pytest

from support import gl

RECORDER = gl.load_recorder()


class GLCalls:
    """Calling it returns the GL calls recorded so far in this test."""

    def __call__(self) -> list[gl.Call]:
        return RECORDER.calls()

    def clear(self) -> None:
        RECORDER.clear()

    def count(self) -> int:
        return RECORDER.count()


@pytest.fixture
def gl_calls() -> GLCalls:
    RECORDER.clear()
    return GLCalls()


@pytest.fixture(scope="session")
def gl_context():
    from support.egl import EGLUnavailable, GLContext

    try:
        context = GLContext()
    except EGLUnavailable as e:
        reason = str(e)
    else:
        yield context
        context.close()
        return
    pytest.fail(f"no headless OpenGL context (EGL surfaceless, Mesa): {reason}", pytrace=False)


@pytest.fixture(scope="session")
def x_display():
    """An X display for the Qt tests: DISPLAY if it answers, else a private
    Xvfb for the session. Qt is told to use it (xcb), not a headless platform."""
    from support.xvfb import Xvfb, answers

    saved = {name: os.environ.get(name) for name in ("DISPLAY", "QT_QPA_PLATFORM")}
    server = None if answers(saved["DISPLAY"]) else Xvfb()
    if server is not None:
        os.environ["DISPLAY"] = server.display
    os.environ["QT_QPA_PLATFORM"] = "xcb"
    yield os.environ["DISPLAY"]
    if server is not None:
        server.release()
    for name, value in saved.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value


@pytest.fixture(scope="module")
def cluster():
    """A client of a local dask.distributed cluster of two worker processes,
    one per test module: the same code path as a scheduler's address. Not
    the default client, so tests that do not ask for it run on threads."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=50
    ) as local, distributed.Client(local, set_as_default=False) as client:
        yield client
