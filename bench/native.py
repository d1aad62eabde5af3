"""Compiles the benchmarks' native helpers on demand.

Each helper (null GL, reference loops, no-op extension, callgrind control)
is built once per change of its source or flags into build/bench-support/,
with the system's C or C++ compiler ($CC / $CXX, else cc / c++), and reused
by later runs.
"""

from __future__ import annotations

import hashlib
import os
import subprocess
import sysconfig
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
OUT = ROOT / "build" / "bench-support"

_C_FLAGS = ["-O2", "-g", "-fPIC", "-shared", "-Wall", "-Wextra", "-Werror"]
# -ffp-contract=off as in the module: no fused multiply-add may change a rounding.
_CXX_FLAGS = ["-std=c++20", "-O2", "-g", "-fPIC", "-shared", "-Wall", "-Wextra", "-Werror", "-ffp-contract=off"]


def build(source: str, *, python_ext: bool = False, libs: tuple[str, ...] = ()) -> Path:
    """Build bench/<source> into a shared object (or extension module) and return its path."""
    src = HERE / source
    cxx = src.suffix == ".cpp"
    compiler = os.environ.get("CXX", "c++") if cxx else os.environ.get("CC", "cc")
    flags = list(_CXX_FLAGS if cxx else _C_FLAGS)
    if python_ext:
        flags.append("-I" + sysconfig.get_paths()["include"])
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
    else:
        suffix = ".so"
    key = hashlib.sha256(src.read_bytes() + " ".join([compiler, *flags, *libs]).encode()).hexdigest()[:12]
    out_dir = OUT / key
    target = out_dir / (src.stem + suffix)
    if not target.exists():
        out_dir.mkdir(parents=True, exist_ok=True)
        tmp = target.with_suffix(f".{os.getpid()}.tmp")
        subprocess.run([compiler, *flags, str(src), "-o", str(tmp), *[f"-l{lib}" for lib in libs]], check=True)
        os.replace(tmp, target)
    return target


def build_all(callgrind: bool = False) -> dict[str, Path]:
    """Every helper a run needs, by name."""
    out = {
        "nullgl": build("nullgl.c"),
        "floor": build("floor.cpp", libs=("GL",)),
        "noop": build("noop.c", python_ext=True),
    }
    if callgrind:
        out["cgctl"] = build("cgctl.c")
    return out
