"""The headless GL context that the demo uses (examples/headless_gl.py)."""
from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "examples"))

from headless_gl import EGLUnavailable, GLContext  # noqa: E402

__all__ = ["EGLUnavailable", "GLContext"]
