"""Compile the tests' own C helpers (native/: the GL recorder, the buffer
exporter, the interpreter-lock checker) on demand.

Each helper is built once per source change into build/test-support/, with
the system's C compiler, and reused by later runs.
"""
from __future__ import annotations

import hashlib
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

HERE = Path(__file__).resolve().parent
OUT = HERE.parent.parent / "build" / "test-support"


def build_shared(source: str, *, python_ext: bool = False, libs: tuple[str, ...] = ()) -> Path:
    """Build tests/support/native/<source> into a shared object and return its path.

    With python_ext the result is an importable extension module named after
    the source file's stem.
    """
    src = HERE / "native" / source
    flags = ["-O2", "-g", "-fPIC", "-shared", "-Wall", "-Wextra", "-Werror"]
    if python_ext:
        flags += ["-I" + sysconfig.get_paths()["include"]]
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
    else:
        suffix = ".so"
    key = hashlib.sha256(src.read_bytes() + " ".join(flags + list(libs)).encode()).hexdigest()[:12]
    out_dir = OUT / key
    target = out_dir / (src.stem + suffix)
    if not target.exists():
        out_dir.mkdir(parents=True, exist_ok=True)
        cc = os.environ.get("CC", "cc")
        tmp = target.with_suffix(f".{os.getpid()}.tmp")
        subprocess.run([cc, *flags, str(src), "-o", str(tmp), *[f"-l{lib}" for lib in libs]], check=True)
        os.replace(tmp, target)
    if python_ext and str(out_dir) not in sys.path:
        sys.path.insert(0, str(out_dir))
    return target


def load_extension(source: str, name: str):
    """Build tests/support/native/<source> as the extension module `name` and import it."""
    import importlib.util

    path = build_shared(source, python_ext=True)
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
