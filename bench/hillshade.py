"""hillshade's benchmark: viroved.hillshade against GDAL's hillshade.

    python bench/hillshade.py [--quick] [--json PATH] [--module-dir DIR] [--rounds N]

Imports the viroved installed in this interpreter (scripts/bench.sh builds
it into .venv as the tests do) unless --module-dir names a build, then
measures ns per cell for a 2000x2000 float32 DEM (30 m
cells) shaded into uint8, best of several repetitions:
  - viroved.hillshade on 1 thread and on all threads, into a preallocated
    array laid out like the grid, for Horn, multidirectional and
    ZevenbergenThorne;
  - GDAL's gdal.DEMProcessing('', ds, 'hillshade', format='MEM') on the same
    grid in image order (a MEM dataset), in the system interpreter when this
    one cannot import osgeo (Debian's python3-gdal).
The rounds alternate viroved and GDAL and each keeps its best, so that a
machine whose cores are shared disturbs both alike. Prints every figure and
the target: GDAL at least 5x slower than hillshade on one thread (Horn).
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

GDAL_MIN = 5.0  # GDAL's ns per cell over hillshade's, one thread, Horn
CASES = {  # label: hillshade's keywords, gdal.DEMProcessing's
    "Horn": ({}, {}),
    "multidirectional": ({"multidirectional": True}, {"multiDirectional": True}),
    "ZevenbergenThorne": ({"algorithm": "ZevenbergenThorne"}, {"alg": "ZevenbergenThorne"}),
}


def log(*parts: object) -> None:
    print("[bench hillshade]", *parts, file=sys.stderr, flush=True)


def best_ns(fn, cells: int, reps: int) -> float:
    fn()  # warm: first-touch page faults, lazy set-up
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times) / cells * 1e9


def dem(n: int) -> np.ndarray:
    """A north-up DEM in image order: smooth relief plus noise, in metres."""
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:n, 0:n] / n
    relief = 800 * np.sin(3 * x) * np.cos(2 * y) + 300 * np.sin(11 * x + 5 * y) + 1200
    return (relief + rng.normal(0, 2, (n, n))).astype(np.float32)


GDAL_SCRIPT = textwrap.dedent("""
    import json, sys, time
    import numpy as np
    from osgeo import gdal
    gdal.UseExceptions()
    path, cell, reps = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    options = json.loads(sys.argv[4])
    raster = np.load(path)
    src = gdal.GetDriverByName("MEM").Create("", raster.shape[1], raster.shape[0], 1, gdal.GDT_Float32)
    src.SetGeoTransform([0.0, cell, 0.0, 0.0, 0.0, -cell])
    src.GetRasterBand(1).WriteArray(raster)
    def run():
        gdal.DEMProcessing("", src, "hillshade", format="MEM", **options)
    run()
    times = []
    for _ in range(reps):
        t = time.perf_counter(); run(); times.append(time.perf_counter() - t)
    print(json.dumps({"ns": min(times) / raster.size * 1e9, "version": gdal.__version__}))
""")


def gdal_python() -> str | None:
    for python in (sys.executable, "/usr/bin/python3"):
        r = subprocess.run([python, "-c", "import osgeo.gdal"], capture_output=True)
        if r.returncode == 0:
            return python
    return None


def gdal_ns(python: str, path: Path, cell: float, reps: int, options: dict) -> tuple[float, str]:
    r = subprocess.run([python, "-c", GDAL_SCRIPT, str(path), str(cell), str(reps), json.dumps(options)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("bench: GDAL failed: " + (r.stderr.strip().splitlines() or ["?"])[-1])
    result = json.loads(r.stdout)
    return result["ns"], result["version"]


def measure(viroved, n: int, reps: int, rounds: int) -> dict:
    raster = dem(n)
    cell = 30.0
    grid = raster[::-1].T  # [i, j], j north: the same memory, i contiguous
    out = np.empty(grid.shape, np.uint8, order="F")
    python = gdal_python()
    results: dict = {"cases": {}, "gdal": None}
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "dem.npy"
        np.save(path, raster)
        for label, (ours, theirs) in CASES.items():
            row = {"1 thread": np.inf, "all threads": np.inf, "GDAL": np.inf}
            for r in range(rounds):
                log(f"{label}: round {r + 1} of {rounds}")
                for key, threads in (("1 thread", 1), ("all threads", None)):
                    def call(threads=threads, ours=ours):
                        viroved.hillshade(grid, cell, cell, out=out, threads=threads, **ours)

                    ns = best_ns(call, grid.size, reps)
                    row[key] = min(row[key], ns)
                if python is not None:
                    ns, version = gdal_ns(python, path, cell, reps, theirs)
                    row["GDAL"] = min(row["GDAL"], ns)
                    results["gdal"] = f"GDAL {version} in {python}"
            if python is None:
                row.pop("GDAL")
            results["cases"][label] = row
    return results


def report(results: dict) -> list[str]:
    meta = results["meta"]
    lines = [f"hillshade, {meta['grid']}x{meta['grid']} float32 into uint8, ns per cell (best of each), "
             f"{meta['cpus']} cores, SIMD target {meta['target']}",
             f"  peer: {results['gdal'] or 'GDAL not found (install Debian python3-gdal)'}"]
    targets = []
    for label, row in results["cases"].items():
        one = row["1 thread"]
        lines.append(f"  {label}")
        lines.append(f"    hillshade, 1 thread        {one:8.3f}")
        lines.append(f"    hillshade, all threads     {row['all threads']:8.3f}   "
                     f"{one / row['all threads']:5.2f}x 1 thread")
        if "GDAL" in row:
            lines.append(f"    GDAL DEMProcessing         {row['GDAL']:8.3f}   {row['GDAL'] / one:5.2f}x hillshade")
            if label == "Horn":
                ratio = row["GDAL"] / one
                targets.append((f"{label}: GDAL / hillshade on 1 thread", ratio, ratio >= GDAL_MIN))
    lines.append("Targets")
    for name, value, ok in targets:
        lines.append(f"  {'PASS' if ok else 'FAIL'}  {name:<44} {value:6.2f}  (>= {GDAL_MIN})")
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a 500x500 grid and fewer repetitions")
    parser.add_argument("--json", type=Path, default=ROOT / "out" / "bench" / "hillshade.json")
    parser.add_argument("--module-dir", type=Path, help="a folder holding the viroved to import")
    parser.add_argument("--rounds", type=int, default=3, help="alternations of viroved and GDAL")
    args = parser.parse_args()

    if args.module_dir is not None:
        sys.path.insert(0, str(args.module_dir))
    import viroved

    n = 500 if args.quick else 2000
    reps = 3 if args.quick else 7
    target = viroved.simd_target() if hasattr(viroved, "simd_target") else "dispatched (best available)"
    results = measure(viroved, n, reps, 1 if args.quick else args.rounds)
    results["meta"] = {"grid": n, "cpus": os.cpu_count(), "machine": platform.machine(),
                       "python": platform.python_version(), "numpy": np.__version__, "module": viroved.__file__,
                       "target": target}
    lines = report(results)
    args.json.parent.mkdir(parents=True, exist_ok=True)
    args.json.write_text(json.dumps(results, indent=1))
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
