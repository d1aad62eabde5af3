"""The image path's benchmark: viroved.rgba side by side with its peers.

    python bench/rgba.py [--quick] [--json PATH] [--module-dir DIR] [--no-mesa]

Imports viroved as installed (scripts/bench.sh --rgba builds it into .venv)
or from --module-dir, then measures in this one run, best of several
repetitions:

  images   ns per cell for a 2000x2000 float32 grid (8 classes interpolated,
           8 classes stepped, 256 classes interpolated, the 8-class grid again
           held [i, j] in C order) and a uint8 class grid (one class per
           value), into a preallocated RGBA uint8 array, next to
             - numpy.copyto of the grid's bytes, and of an array of the
               output's size: the memory floors;
             - matplotlib: LinearSegmentedColormap + Normalize (interpolated),
               ListedColormap + BoundaryNorm (stepped), bytes=True;
             - pyqtgraph's makeARGB with a 256-entry lookup table;
             - numpy written plainly: interp per channel, searchsorted + take;
             - GDAL's colour relief (gdal.DEMProcessing, format MEM), in the
               system interpreter when this one cannot import osgeo;
           then rgba on 1 and on 2 threads, once per SIMD target this
           processor runs (viroved.simd_targets()).
  frames   in the headless Mesa context (llvmpipe): a 2000x2000 grid in a
           1000x1000 viewport, one frame as rgba at the view's step +
           glTexSubImage2D + one textured quad, against addme_pal at the same
           step, at steps 1, 2 and 4 (ms per frame, glFinish included).

Prints every figure with its ratios and the targets (PASS/FAIL), rgba on one
thread: float32 8 classes interpolated at least 2x pyqtgraph's speed on AVX3,
1.2x on AVX2; 256 classes at least pyqtgraph's speed on AVX3, matplotlib's on
AVX2; 8 classes stepped at least 5x pyqtgraph's on AVX3 and AVX2; the C-ordered
grid within 1.3x of the other layout on each target; the uint8 class grid
within 1.2x of the output-size copy; AVX2 within 1.8x of AVX3 and SSE4 within
3x on every row; 2 threads at least 1.8x one thread on the float rows; a frame
at step 1 at least 20x faster than immediate mode.
The machine's cores may be shared: rerun when figures look disturbed.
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

# (row, target): (peer, least peer ns over rgba ns, one thread)
PEER_TARGETS = {
    ("f32-8", "AVX3"): ("pyqtgraph", 2.0), ("f32-8", "AVX2"): ("pyqtgraph", 1.2),
    ("f32-256", "AVX3"): ("pyqtgraph", 1.0), ("f32-256", "AVX2"): ("matplotlib", 1.0),
    ("f32-8-stepped", "AVX3"): ("pyqtgraph", 5.0), ("f32-8-stepped", "AVX2"): ("pyqtgraph", 5.0),
}
LAYOUT_MAX = 1.3  # C-ordered grid over the same grid along i, each target
OUT_COPY_MAX_8BIT = 1.2  # rgba over the output-size copy, uint8 class grid
VERSUS_AVX3_MAX = {"AVX2": 1.8, "SSE4": 3.0}  # a target's ns over AVX3's, every row
THREADS_MIN = 1.8  # rgba on 1 thread over rgba on 2, float rows
FRAME_MIN = 20.0  # immediate-mode frame over image frame, step 1


def log(*parts: object) -> None:
    print("[bench rgba]", *parts, file=sys.stderr, flush=True)


def best_ns(fn, cells: int, reps: int) -> float:
    fn()  # warm: first-touch page faults, lazy imports, caches
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times) / cells * 1e9


# --- the cases ---------------------------------------------------------------


class Case:
    """One row: a grid in image order (rows along y), its palette and the
    peers' set-ups. rgba reads grid.T, the same memory as [i, j]."""

    def __init__(self, key: str, label: str, grid: np.ndarray, limits: np.ndarray, rgb: np.ndarray, stepped: bool,
                 c_order: bool = False):
        self.key, self.label, self.grid, self.limits, self.rgb, self.stepped = key, label, grid, limits, rgb, stepped
        # what rgba reads: grid.T (cells along i side by side), or a C-ordered copy of it
        self.array = np.ascontiguousarray(grid.T) if c_order else grid.T

    def rgba(self, viroved, out, threads):
        return lambda: viroved.rgba(self.array, self.rgb, self.limits, stepped=self.stepped, out=out, threads=threads)


def make_cases(n: int) -> list[Case]:
    rng = np.random.default_rng(2024)
    field = rng.uniform(-5.0, 105.0, (n, n)).astype(np.float32)
    classes = rng.integers(0, 256, (n, n), dtype=np.uint8)
    cases = []
    for key, label, k, stepped in (("f32-8", "float32, 8 classes interpolated", 8, False),
                                   ("f32-8-stepped", "float32, 8 classes stepped", 8, True),
                                   ("f32-256", "float32, 256 classes interpolated", 256, False)):
        cases.append(Case(key, label, field, np.linspace(0.0, 100.0, k), rng.uniform(0.0, 1.0, (k, 4)), stepped))
    eight = cases[0]
    cases.append(Case("f32-8-c-order", "float32, 8 classes interpolated, [i, j] in C order", field, eight.limits,
                      eight.rgb, False, c_order=True))
    cases.append(Case("u8-classes", "uint8 class grid (256 classes)", classes, np.arange(256.0),
                      rng.uniform(0.0, 1.0, (256, 4)), True))
    return cases


def copy_floor(case: Case):
    dst = np.empty_like(case.grid)
    return lambda: np.copyto(dst, case.grid)


def output_copy_floor(case: Case):
    src = np.ones(case.grid.shape + (4,), np.uint8)
    dst = np.empty_like(src)
    return lambda: np.copyto(dst, src)


def numpy_plain(case: Case):
    """The straightforward numpy: interp per channel, or searchsorted + take."""
    grid, limits, rgb = case.grid, case.limits, case.rgb
    if case.stepped:
        lut = np.clip(np.floor(rgb * 255.0 + 0.5), 0, 255).astype(np.uint8)
        if grid.dtype == np.uint8:
            return lambda: lut[grid]
        return lambda: lut[np.clip(np.searchsorted(limits, grid, side="left") - 1, 0, len(limits) - 1)]

    def interp():
        out = np.empty(grid.shape + (4,), np.uint8)
        for c in range(4):
            out[..., c] = np.interp(grid, limits, rgb[:, c]) * 255.0 + 0.5
        return out

    return interp


def matplotlib_peer(case: Case):
    from matplotlib import colors

    grid, limits, rgb = case.grid, case.limits, case.rgb
    if case.stepped and grid.dtype == np.uint8:
        cmap = colors.ListedColormap(rgb)
        return lambda: cmap(grid, bytes=True)
    if case.stepped:
        cmap = colors.ListedColormap(rgb[:-1])
        norm = colors.BoundaryNorm(limits, cmap.N)
        return lambda: cmap(norm(grid), bytes=True)
    positions = (limits - limits[0]) / (limits[-1] - limits[0])
    cmap = colors.LinearSegmentedColormap.from_list("bench", list(zip(positions, rgb)), N=256)
    norm = colors.Normalize(limits[0], limits[-1])
    return lambda: cmap(norm(grid), bytes=True)


def pyqtgraph_peer(case: Case):
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    from pyqtgraph import functions as fn

    positions = np.linspace(case.limits[0], case.limits[-1], 256)
    lut = np.stack([np.interp(positions, case.limits, case.rgb[:, c]) for c in range(4)], axis=1)
    lut = np.clip(np.floor(lut * 255.0 + 0.5), 0, 255).astype(np.uint8)
    grid = case.grid
    if grid.dtype == np.uint8:
        return lambda: fn.makeARGB(grid, lut=lut, useRGBA=True)
    levels = (float(case.limits[0]), float(case.limits[-1]))
    return lambda: fn.makeARGB(grid, lut=lut, levels=levels, useRGBA=True)


GDAL_SCRIPT = textwrap.dedent("""
    import json, sys, time
    import numpy as np
    from osgeo import gdal
    gdal.UseExceptions()
    grid_path, colours_path, exact, reps = sys.argv[1], sys.argv[2], sys.argv[3] == "1", int(sys.argv[4])
    grid = np.load(grid_path)
    kind = gdal.GDT_Byte if grid.dtype == np.uint8 else gdal.GDT_Float32
    src = gdal.GetDriverByName("MEM").Create("", grid.shape[1], grid.shape[0], 1, kind)
    src.GetRasterBand(1).WriteArray(grid)
    options = gdal.DEMProcessingOptions(format="MEM", addAlpha=True, colorFilename=colours_path,
                                        colorSelection="nearest_color_entry" if exact else "linear_interpolation")
    def run():
        out = gdal.DEMProcessing("", src, "color-relief", options=options)
        out.ReadAsArray()
    run()
    times = []
    for _ in range(reps):
        t = time.perf_counter(); run(); times.append(time.perf_counter() - t)
    print(json.dumps({"ns": min(times) / grid.size * 1e9, "version": gdal.__version__}))
""")


def gdal_python() -> str | None:
    for python in (sys.executable, "/usr/bin/python3"):
        r = subprocess.run([python, "-c", "import osgeo.gdal"], capture_output=True)
        if r.returncode == 0:
            return python
    return None


def gdal_peer(case: Case, reps: int) -> tuple[float | None, str]:
    python = gdal_python()
    if python is None:
        return None, "no osgeo (install Debian's python3-gdal)"
    with tempfile.TemporaryDirectory() as tmp:
        grid_path, colours_path = Path(tmp) / "grid.npy", Path(tmp) / "colours.txt"
        np.save(grid_path, case.grid)
        bytes_ = np.clip(np.floor(case.rgb * 255.0 + 0.5), 0, 255).astype(int)
        colours_path.write_text("".join(f"{v!r} {r} {g} {b} {a}\n" for v, (r, g, b, a) in zip(case.limits, bytes_)))
        r = subprocess.run([python, "-c", GDAL_SCRIPT, str(grid_path), str(colours_path),
                            "1" if case.stepped else "0", str(reps)], capture_output=True, text=True)
    if r.returncode != 0:
        return None, "failed: " + (r.stderr.strip().splitlines() or ["?"])[-1]
    result = json.loads(r.stdout)
    where = "this interpreter" if python == sys.executable else python
    return result["ns"], f"GDAL {result['version']} in {where}"


def measure_images(viroved, n: int, reps: int) -> dict:
    results = {}
    for case in make_cases(n):
        log(f"images: {case.label}")
        cells = case.grid.size
        out = np.empty(case.grid.shape + (4,), np.uint8)
        row = {"label": case.label, "cells": cells}
        row["copy"] = best_ns(copy_floor(case), cells, reps * 3)
        row["output copy"] = best_ns(output_copy_floor(case), cells, reps * 3)
        row["rgba"] = best_ns(case.rgba(viroved, out, None), cells, reps * 2)
        row["rgba, new array"] = best_ns(lambda: viroved.rgba(case.array, case.rgb, case.limits,
                                                              stepped=case.stepped), cells, reps)
        best = viroved.simd_target()
        row["targets"] = {}
        for target in viroved.simd_targets():
            viroved._pin_simd(target)
            row["targets"][target] = {"1": best_ns(case.rgba(viroved, out, 1), cells, reps * 2),
                                      "2": best_ns(case.rgba(viroved, out, 2), cells, reps * 2)}
        viroved._pin_simd(best)
        if case.key == "f32-8-c-order":  # peers read the same values as the other layout's
            row["peers"], row["notes"] = {}, {}
            results[case.key] = row
            continue
        peers, notes = {}, {}
        for name, make in (("numpy", numpy_plain), ("matplotlib", matplotlib_peer), ("pyqtgraph", pyqtgraph_peer)):
            try:
                peers[name] = best_ns(make(case), cells, reps)
            except ImportError as e:
                notes[name] = f"not installed ({e.name})"
        ns, note = gdal_peer(case, reps)
        if ns is not None:
            peers["GDAL"] = ns
        notes["GDAL"] = note
        row["peers"], row["notes"] = peers, notes
        results[case.key] = row
    return results


# --- frames in Mesa ----------------------------------------------------------


def measure_frames(viroved, n: int, viewport: int, steps=(1, 2, 4), reps: int = 3) -> dict:
    sys.path.insert(0, str(ROOT / "examples"))
    sys.path.insert(0, str(ROOT / "tests"))
    from headless_gl import GLContext
    from support.rgba_gl import Textures

    rng = np.random.default_rng(7)
    field = rng.uniform(-5.0, 105.0, (n, n)).astype(np.float32)
    array = field.T  # [i, j], i along x, read contiguously by both
    limits, rgb = np.linspace(0.0, 100.0, 8), rng.uniform(0.0, 1.0, (8, 4))
    context = GLContext()
    textures = Textures(context)
    gl = context.gl
    world = (0.0, float(n), 0.0, float(n))
    results = {"renderer": context.renderer}
    for step in steps:
        log(f"frames: step {step}")
        rows = columns = len(range(0, n, step))
        image = np.empty((rows, columns, 4), np.uint8)
        texture_box = {}

        def make_texture():
            texture_box["name"] = textures.new_texture(columns, rows)

        context.render(make_texture, world=world, size=(viewport, viewport))
        texture = texture_box["name"]
        timings = {"immediate": [], "image": []}

        def immediate():
            t = time.perf_counter()
            viroved.addme_pal(array, rgb, limits, 0.0, 0.0, 1.0, 1.0, 0, n, 0, n, step, -999.0, 0.0, 0, 0.0)
            gl.glFinish()
            timings["immediate"].append(time.perf_counter() - t)

        def textured():
            t = time.perf_counter()
            viroved.rgba(array, rgb, limits, nullvalue=-999.0, cursize=step, out=image)
            textures.upload(texture, image)
            textures.quad(texture, 0.0, 0.0, float(columns * step), float(rows * step))
            gl.glFinish()
            timings["image"].append(time.perf_counter() - t)

        for _ in range(reps):
            context.render(textured, world=world, size=(viewport, viewport))
        for _ in range(2 if step == 1 else reps):
            context.render(immediate, world=world, size=(viewport, viewport))
        context.render(lambda: textures.delete(texture), world=world, size=(viewport, viewport))
        results[str(step)] = {k: min(v) * 1e3 for k, v in timings.items()}
    return results


# --- report ------------------------------------------------------------------


def verdict(ok: bool) -> str:
    return "PASS" if ok else "FAIL"


def report(results: dict) -> list[str]:
    lines, targets = [], []
    images = results.get("images", {})
    lines.append("Image path: ns per cell (best of the repetitions), into a preallocated RGBA uint8 array")
    for key, row in images.items():
        rgba = row["rgba"]
        lines.append(f"  {row['label']} ({row['cells']} cells)")
        lines.append(f"    copy of the grid (numpy.copyto)   {row['copy']:9.3f}")
        lines.append(f"    copy of an output-size array      {row['output copy']:9.3f}")
        lines.append(f"    rgba (all cores, best target)     {rgba:9.3f}   {rgba / row['copy']:6.1f}x the grid copy")
        lines.append(f"    rgba, returning a new array       {row['rgba, new array']:9.3f}")
        per = row["targets"]
        for target, t in per.items():
            lines.append(f"    rgba {target:<8} 1 / 2 threads      {t['1']:9.3f} / {t['2']:.3f}   {t['1'] / t['2']:.2f}x"
                         + (f"   {t['1'] / per['AVX3']['1']:.2f}x AVX3" if "AVX3" in per else ""))
        for name, ns in sorted(row["peers"].items(), key=lambda kv: kv[1]):
            ratios = "  ".join(f"{ns / t['1']:6.2f}x {target}" for target, t in per.items())
            lines.append(f"    {name:<34}{ns:9.3f}   peer / rgba on 1 thread: {ratios}")
        for name, note in row["notes"].items():
            if name not in row["peers"] or name == "GDAL":
                lines.append(f"    ({name}: {note})")
        for (row_key, target), (peer, least) in PEER_TARGETS.items():
            if row_key == key and target in per and peer in row["peers"]:
                ratio = row["peers"][peer] / per[target]["1"]
                targets.append((f"{key} {target}: {peer} / rgba", ratio, f">= {least}", ratio >= least))
        if key == "f32-8-c-order" and "f32-8" in images:
            for target, t in per.items():
                ratio = t["1"] / images["f32-8"]["targets"][target]["1"]
                targets.append((f"{key} {target}: / along i", ratio, f"<= {LAYOUT_MAX}", ratio <= LAYOUT_MAX))
        if key == "u8-classes":
            ratio = per[next(iter(per))]["1"] / row["output copy"]
            targets.append((f"{key}: rgba / output-size copy", ratio, f"<= {OUT_COPY_MAX_8BIT}",
                            ratio <= OUT_COPY_MAX_8BIT))
        if "AVX3" in per:
            for target, most in VERSUS_AVX3_MAX.items():
                if target in per:
                    ratio = per[target]["1"] / per["AVX3"]["1"]
                    targets.append((f"{key}: {target} / AVX3", ratio, f"<= {most}", ratio <= most))
        if key.startswith("f32"):
            best = per[next(iter(per))]
            ratio = best["1"] / best["2"]
            targets.append((f"{key}: 1 thread / 2 threads", ratio, f">= {THREADS_MIN}", ratio >= THREADS_MIN))
    frames = results.get("frames")
    if frames:
        lines.append(f"Frames in Mesa ({frames['renderer']}): ms per frame, 2000x2000 grid, 1000x1000 viewport")
        for step in ("1", "2", "4"):
            f = frames.get(step)
            if f is None:
                continue
            ratio = f["immediate"] / f["image"]
            lines.append(f"  step {step}: addme_pal {f['immediate']:9.1f}   rgba + glTexSubImage2D + quad "
                         f"{f['image']:7.1f}   {ratio:6.1f}x")
            if step == "1":
                targets.append(("frame at step 1: immediate / image", ratio, f">= {FRAME_MIN}", ratio >= FRAME_MIN))
    lines.append("Targets")
    for name, value, limit, ok in targets:
        lines.append(f"  {verdict(ok)}  {name:<52} {value:8.2f}  ({limit})")
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="a 500x500 grid and fewer repetitions")
    parser.add_argument("--json", type=Path, default=ROOT / "out" / "bench" / "rgba.json")
    parser.add_argument("--module-dir", type=Path, help="a directory holding a viroved package to import instead")
    parser.add_argument("--no-mesa", action="store_true", help="leave out the frames in Mesa")
    args = parser.parse_args()

    if args.module_dir is not None:
        sys.path.insert(0, str(args.module_dir))
    import viroved  # else the one scripts/bench.sh built into the venv

    n = 500 if args.quick else 2000
    reps = 3 if args.quick else 7
    results = {"meta": {"grid": n, "cpus": os.cpu_count(), "machine": platform.machine(),
                        "python": platform.python_version(), "numpy": np.__version__,
                        "module": viroved.__file__, "simd_targets": viroved.simd_targets()}}
    results["images"] = measure_images(viroved, n, reps)
    if not args.no_mesa:
        results["frames"] = measure_frames(viroved, n, n // 2, reps=2 if args.quick else 3)
    lines = report(results)
    args.json.parent.mkdir(parents=True, exist_ok=True)
    args.json.write_text(json.dumps(results, indent=1))
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
