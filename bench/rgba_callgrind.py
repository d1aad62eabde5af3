"""Instructions per cell of rgba on one SIMD target, counted by callgrind:
independent of the machine's load, unlike the timings of bench/rgba.py.

    python bench/rgba_callgrind.py TARGET [CASE ...]

TARGET is a name of viroved.simd_targets() that valgrind runs (AVX2 and
below: valgrind has no AVX-512); CASEs of f32-8, f32-8-stepped, f32-256,
f32-8-c-order (a 1000x1000 float32 grid, uint8 pixels, one thread), all by
default. Each is counted as (4 calls - 1 call) / 3 / cells, which leaves the
start-up and the first call's set-up out. Needs valgrind (Debian's).
"""
from __future__ import annotations

import re
import subprocess
import sys

CASES = {"f32-8": (8, False, False), "f32-8-stepped": (8, True, False), "f32-256": (256, False, False),
         "f32-8-c-order": (8, False, True)}
N = 1000


def run_calls(target: str, case: str, calls: int) -> None:
    import numpy as np

    import viroved

    classes, stepped, c_order = CASES[case]
    rng = np.random.default_rng(2024)
    field = rng.uniform(-5.0, 105.0, (N, N)).astype(np.float32)
    limits, rgb = np.linspace(0.0, 100.0, classes), rng.uniform(0.0, 1.0, (classes, 4))
    array = np.ascontiguousarray(field.T) if c_order else field.T
    out = np.empty((N, N, 4), np.uint8)
    viroved._pin_simd(target)
    for _ in range(calls):
        viroved.rgba(array, rgb, limits, stepped=stepped, out=out, threads=1)


def count(target: str, case: str, calls: int) -> int:
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", sys.executable, __file__,
                        "--calls", target, case, str(calls)], capture_output=True, text=True, check=True)
    return int(re.search(r"Collected : (\d+)", r.stderr).group(1))


def main() -> int:
    if sys.argv[1] == "--calls":
        run_calls(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return 0
    target, cases = sys.argv[1], sys.argv[2:] or list(CASES)
    for case in cases:
        per_cell = (count(target, case, 4) - count(target, case, 1)) / 3 / (N * N)
        print(f"{target:<8} {case:<16} {per_cell:7.2f} instructions per cell")
    return 0


if __name__ == "__main__":
    sys.exit(main())
