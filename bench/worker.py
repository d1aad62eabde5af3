"""One part of the benchmarks, in a process of its own.

    python bench/worker.py TASK --out FILE [--grid N] [--reps R] [--families K,K]

viroved's GL symbols bind when it is imported, so each GL back end needs its
own process, set up before the import:

  nullgl     the no-op GL library is loaded RTLD_GLOBAL first; the families
             (module and reference loop alternating), the cost of a call that
             visits no cell, and mapColor against numpy.interp
  mesa       a headless EGL context (Mesa llvmpipe, examples/headless_gl.py)
             made current first; the families drawn into a framebuffer
             object, and a pure-Python PyOpenGL loop against viroved on a
             small grid
  memory     no-op GL; peak RSS and tracemalloc growth of calls on a small
             and a large grid
  verify     the tests' GL recorder loaded first; module and reference loop
             must make identical call streams on small grids
  callgrind  no-op GL, run under valgrind by run.py; each measured call sits
             between a zeroing and a labelled dump of callgrind's counters

Results go to --out as JSON; progress goes to stderr.
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import json
import os
import statistics
import sys
import time
import timeit
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
sys.path.insert(1, str(ROOT / "tests"))  # support.gl (the GL recorder)

import families as fam  # noqa: E402
import native  # noqa: E402
import numpy as np  # noqa: E402

GL_CALLS_PER_CELL = 8  # glBegin, colour, 4 vertices, normal, glEnd


def log(*parts: object) -> None:
    print("[worker]", *parts, file=sys.stderr, flush=True)


class Fail(RuntimeError):
    """A set-up check failed: the figures would mean nothing."""


# --- GL back ends ----------------------------------------------------------


def load_nullgl(path: Path) -> ctypes.CDLL:
    if "viroved" in sys.modules:
        raise Fail("viroved was imported before the no-op GL library was loaded")
    lib = ctypes.CDLL(str(path), mode=os.RTLD_GLOBAL)
    lib.nullgl_calls.restype = ctypes.c_uint64
    return lib


def check_null_binding(nullgl: ctypes.CDLL, viroved, floor: ctypes.CDLL) -> None:
    """Both the module and the reference loops must call the no-op library."""
    data = fam.make(fam.BY_KEY["addme"], 3, 2, seed=5)
    for who, call in (
        ("viroved", lambda: viroved.addme(*data.module_args)),
        ("floor", lambda: floor.floor_addme(*data.floor_args())),
    ):
        before = nullgl.nullgl_calls()
        call()
        got = nullgl.nullgl_calls() - before
        if got != GL_CALLS_PER_CELL * data.drawn:
            made = GL_CALLS_PER_CELL * data.drawn
            raise Fail(f"{who}'s GL calls did not bind to the no-op GL library ({got} counted, {made} made)")


# --- timing ----------------------------------------------------------------


def alternate(module_call, floor_call, reps: int, finish=None) -> tuple[list[int], list[int]]:
    """Module, floor, module, floor, ...: the ns of each call (plus `finish`)."""
    module_ns, floor_ns = [], []
    gc.disable()
    try:
        for _ in range(reps):
            for call, out in ((module_call, module_ns), (floor_call, floor_ns)):
                t0 = time.perf_counter_ns()
                call()
                if finish is not None:
                    finish()
                out.append(time.perf_counter_ns() - t0)
    finally:
        gc.enable()
    return module_ns, floor_ns


def time_families(viroved, floor, keys: list[str], grid: int, reps: int, finish=None, counter=None) -> dict:
    out = {}
    for key in keys:
        f = fam.BY_KEY[key]
        data = fam.make(f, grid, grid)
        fn = getattr(viroved, f.function)
        floor_fn = getattr(floor, f.floor)
        module_args, floor_args = data.module_args, data.floor_args()

        def module_call():
            fn(*module_args)

        def floor_call():
            return floor_fn(*floor_args)

        # Warm-up pair, checking that both draw what they should.
        before = counter() if counter else 0
        module_call()
        if counter and counter() - before != GL_CALLS_PER_CELL * data.drawn:
            raise Fail(f"{key}: viroved made {counter() - before} GL calls, expected {GL_CALLS_PER_CELL * data.drawn}")
        drawn = floor_call()
        if drawn != data.drawn:
            raise Fail(f"{key}: the reference loop drew {drawn} cells, expected {data.drawn}")
        if finish is not None:
            finish()
        module_ns, floor_ns = alternate(module_call, floor_call, reps, finish)
        out[key] = {
            "function": f.function,
            "what": fam.describe(f),
            "cells": grid * grid,
            "drawn": data.drawn,
            "module_ns": module_ns,
            "floor_ns": floor_ns,
        }
        best_module, best_floor = min(module_ns) / data.drawn, min(floor_ns) / data.drawn
        log(f"{key:22s} module {best_module:8.2f} ns/cell  floor {best_floor:8.2f} ns/cell")
    return out


def best_per_call(stmts: dict[str, str], namespace: dict, number: int, rounds: int) -> dict:
    """Per-call ns of each statement: several rounds, alternating, best round kept."""
    timers = {name: timeit.Timer(stmt, globals=namespace) for name, stmt in stmts.items()}
    samples: dict[str, list[float]] = {name: [] for name in stmts}
    for t in timers.values():
        t.timeit(number // 10 or 1)  # warm-up
    for _ in range(rounds):
        for name, t in timers.items():
            samples[name].append(t.timeit(number) * 1e9 / number)
    return {name: {"ns": min(v), "median_ns": statistics.median(v), "samples": v} for name, v in samples.items()}


def call_overhead(viroved, number: int, rounds: int) -> dict:
    noop = __import__("noop")
    grid = np.zeros((4, 4), dtype=np.float32, order="F")
    rgb = np.zeros((4, 4, 3))
    namespace = {
        "f": viroved.addme,
        "g": noop.noop,
        "a": grid,
        "r": rgb,
        "ox": fam.OX,
        "oy": fam.OY,
        "dx": fam.DX,
        "dy": fam.DY,
        "js": 0,
        "je": 0,
        "i0": 0,
        "i1": 4,
        "cs": 1,
        "nv": -9999.0,
        "al": fam.ALPHA,
    }
    if viroved.addme(grid, rgb, fam.OX, fam.OY, fam.DX, fam.DY, 0, 0, 0, 4, 1, -9999.0, fam.ALPHA) != 0.0:
        raise Fail("addme with an empty block did not return 0.0")
    positional = "{}(a, r, ox, oy, dx, dy, js, je, i0, i1, cs, nv, al)"
    keywords = (
        "{}(array=a, rgb=r, ox=ox, oy=oy, dx=dx, dy=dy, jstart=js, jend=je, istart=i0, iend=i1,"
        " cursize=cs, nullvalue=nv, alpha=al)"
    )
    stmts = {
        "addme_positional": positional.format("f"),
        "addme_keywords": keywords.format("f"),
        "noop_positional": positional.format("g"),
        "noop_keywords": keywords.format("g"),
    }
    out = best_per_call(stmts, namespace, number, rounds)
    for name, r in out.items():
        log(f"{name:22s} {r['ns']:8.1f} ns/call")
    return out


def map_colour(viroved, number: int, rounds: int) -> dict:
    limits = np.linspace(0.0, 1000.0, 8)
    palette = np.random.default_rng(3).uniform(0.0, 1.0, (8, 4))
    columns = [np.ascontiguousarray(palette[:, c]) for c in range(4)]
    z = 437.5  # inside the fourth class: an interpolated colour
    got = viroved.mapColor(z, limits, 8, palette, 0)
    want = [float(np.interp(z, limits, c)) for c in columns]
    if not np.allclose(list(got), want, rtol=1e-6, atol=1e-6):
        raise Fail(f"mapColor({z}) gave {list(got)}, numpy.interp {want}")
    namespace = {
        "m": viroved.mapColor,
        "least": __import__("noop").least_map_colour,
        "interp": np.interp,
        "z": z,
        "lim": limits,
        "pal": palette,
        "c0": columns[0],
        "c1": columns[1],
        "c2": columns[2],
        "c3": columns[3],
    }
    stmts = {
        "mapColor": "m(z, lim, 8, pal, 0)",
        "least_map_colour": "least(z, lim, 8, pal, 0)",
        "numpy_interp_x4": "(interp(z, lim, c0), interp(z, lim, c1), interp(z, lim, c2), interp(z, lim, c3))",
    }
    out = best_per_call(stmts, namespace, number, rounds)
    for name, r in out.items():
        log(f"{name:22s} {r['ns']:8.1f} ns/call")
    return out


# --- tasks -----------------------------------------------------------------


def task_nullgl(args, paths) -> dict:
    nullgl = load_nullgl(paths["nullgl"])
    import viroved

    floor = fam.load_floor(paths["floor"])
    check_null_binding(nullgl, viroved, floor)
    sys.path.insert(0, str(paths["noop"].parent))
    out = {"module_file": viroved.__file__}
    out["families"] = time_families(viroved, floor, args.families, args.grid, args.reps, counter=nullgl.nullgl_calls)
    number = 20_000 if args.quick else 100_000
    rounds = 5 if args.quick else 9
    out["calls"] = call_overhead(viroved, number, rounds)
    out["mapColor"] = map_colour(viroved, number, rounds)
    return out


def pyopengl_loop(ctx, viroved, grid: int, reps: int) -> dict:
    os.environ.setdefault("PYOPENGL_PLATFORM", "egl")
    try:
        import OpenGL

        OpenGL.ERROR_CHECKING = False  # the fastest PyOpenGL set-up: no glGetError per call
        from OpenGL import GL
    except Exception as e:  # noqa: BLE001 - any import failure means: skipped
        return {
            "skipped": f"PyOpenGL not importable ({type(e).__name__}: {e}); "
            "python3 -m venv --system-site-packages .venv-bench"
            " && .venv-bench/bin/pip install -r bench/requirements.txt"
        }
    data = fam.make(fam.BY_KEY["addme"], grid, grid)
    args = data.module_args
    array, rgb, ox, oy, dx, dy, jstart, jend, istart, iend, cursize, nullvalue, alpha = args
    glBegin, glEnd, glColor4f, glVertex2d, glNormal3f = GL.glBegin, GL.glEnd, GL.glColor4f, GL.glVertex2d, GL.glNormal3f
    GL_QUADS = GL.GL_QUADS

    def python_loop():
        w, h = cursize * dx, cursize * dy
        for j in range(jstart, jend, cursize):
            y0 = j * dy + oy
            y1 = y0 + h
            for i in range(istart, iend, cursize):
                if float(array[i, j]) == nullvalue:
                    continue
                x0 = i * dx + ox
                x1 = x0 + w
                glBegin(GL_QUADS)
                glColor4f(rgb[i, j, 0], rgb[i, j, 1], rgb[i, j, 2], alpha)
                glVertex2d(x0, y0)
                glVertex2d(x1, y0)
                glVertex2d(x1, y1)
                glVertex2d(x0, y1)
                glNormal3f(0.0, 0.0, 1.0)
                glEnd()

    def module_call():
        viroved.addme(*args)

    world = (fam.OX, fam.OX + grid * fam.DX, fam.OY, fam.OY + grid * fam.DY)
    pictures, times = {}, {}
    for name, call in (("viroved", module_call), ("pyopengl", python_loop)):

        def draw(call=call, name=name):
            ns = []
            for _ in range(reps):
                t0 = time.perf_counter_ns()
                call()
                ctx.gl.glFinish()
                ns.append(time.perf_counter_ns() - t0)
            times[name] = ns

        pictures[name] = ctx.render(draw, world=world, size=(grid, grid))
    same = bool(np.array_equal(pictures["viroved"], pictures["pyopengl"]))
    if not same:
        raise Fail("the PyOpenGL loop and viroved drew different pictures")
    log(
        f"pyopengl {grid}x{grid}: python {min(times['pyopengl']) / data.drawn:.0f} ns/cell, "
        f"viroved {min(times['viroved']) / data.drawn:.1f} ns/cell"
    )
    return {
        "grid": grid,
        "drawn": data.drawn,
        "pyopengl_version": OpenGL.__version__,
        "pyopengl_ns": times["pyopengl"],
        "module_ns": times["viroved"],
        "same_picture": same,
    }


def task_mesa(args, paths) -> dict:
    sys.path.insert(0, str(ROOT / "examples"))
    try:
        from headless_gl import GLContext
    except ImportError:
        from support.egl import GLContext

    ctx = GLContext()
    import viroved

    floor = fam.load_floor(paths["floor"])
    out = {"renderer": ctx.renderer, "version": ctx.version, "module_file": viroved.__file__}
    size = min(args.grid, 1024)
    world = (fam.OX, fam.OX + args.grid * fam.DX, fam.OY, fam.OY + args.grid * fam.DY)
    result = {}

    def draw():
        result.update(time_families(viroved, floor, args.families, args.grid, args.reps, finish=ctx.gl.glFinish))

    ctx.render(draw, world=world, size=(size, size))
    out["families"] = result
    out["framebuffer"] = [size, size]
    try:
        out["pyopengl"] = pyopengl_loop(ctx, viroved, 256, max(1, args.reps - 1))
    except Fail as e:
        out["pyopengl"] = {"error": str(e)}
    ctx.close()
    return out


def _status_kib() -> dict[str, int]:
    out = {}
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                key, value = line.split(":")
                out[key] = int(value.split()[0])
    return out


def task_memory(args, paths) -> dict:
    import resource
    import tracemalloc

    load_nullgl(paths["nullgl"])
    import viroved

    sizes = (250, args.grid)
    keys = ["addme", "addme_pal/256", "addme_uint8_pal/32", "addme_pal_mask/8"]
    datasets = {(k, n): fam.make(fam.BY_KEY[k], n, n) for k in keys for n in sizes}
    can_reset_peak = True
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        can_reset_peak = False

    def growth(call) -> tuple[int, int, int]:
        """Peak RSS (KiB), tracemalloc peak and retained bytes gained during `call`."""
        gc.collect()
        if can_reset_peak:
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")
        before = _status_kib()
        maxrss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        tracemalloc.reset_peak()
        traced_before = tracemalloc.get_traced_memory()[0]
        call()
        traced_now, traced_peak = tracemalloc.get_traced_memory()
        after = _status_kib()
        maxrss_after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        rss = after["VmHWM"] - before["VmRSS"] if can_reset_peak else maxrss_after - maxrss_before
        return rss, traced_peak - traced_before, traced_now - traced_before

    tracemalloc.start()
    out = {"sizes": list(sizes), "peak_reset": can_reset_peak, "families": {}}
    for key in keys:
        fn = getattr(viroved, fam.BY_KEY[key].function)
        empty_args = datasets[(key, sizes[-1])].block(0, 0, 0, sizes[-1], 1).module_args
        fn(*datasets[(key, sizes[0])].block(0, 2, 0, 2, 1).module_args)  # first-call costs out of the way
        fn(*empty_args)
        rows = {}
        for n in sizes:
            data = datasets[(key, n)]
            # Net of the same measurement around a call that visits no cell.
            base = growth(lambda: fn(*empty_args))
            full = growth(lambda: fn(*data.module_args))
            rows[str(n)] = {
                "cells": n * n,
                "drawn": data.drawn,
                "peak_rss_growth_kib": full[0] - base[0],
                "traced_peak_growth_bytes": full[1] - base[1],
                "traced_retained_bytes": full[2] - base[2],
            }
        out["families"][key] = rows
        log(
            f"memory {key:20s} "
            + "  ".join(
                f"{n}²: {r['peak_rss_growth_kib']:+d} KiB rss, {r['traced_peak_growth_bytes']:+d} B traced"
                for n, r in rows.items()
            )
        )
    tracemalloc.stop()
    return out


def task_verify(args, paths) -> dict:
    from support import gl

    recorder = gl.load_recorder()
    import viroved

    floor = fam.load_floor(paths["floor"])
    ni, nj = 23, 17
    blocks = {
        "whole": (0, nj, 0, ni, 1),
        "step 3": (1, nj, 2, ni, 3),
        "step -2": (nj - 1, -1, ni - 1, -1, -2),
    }
    checked = []
    for f in fam.FAMILIES + fam.VERIFY_ONLY:
        base = fam.make(f, ni, nj, seed=11, specials=True)
        for block_name, block in blocks.items():
            data = base.block(*block)
            recorder.clear()
            getattr(viroved, f.function)(*data.module_args)
            module_calls = recorder.calls()
            recorder.clear()
            drawn = getattr(floor, f.floor)(*data.floor_args())
            floor_calls = recorder.calls()
            try:
                if drawn * GL_CALLS_PER_CELL != len(floor_calls):
                    raise AssertionError(f"the reference loop says {drawn} cells but made {len(floor_calls)} calls")
                if block_name == "whole" and drawn != base.drawn:
                    raise AssertionError(f"{drawn} cells drawn, {base.drawn} expected")
                gl.assert_calls(module_calls, floor_calls)
            except AssertionError as e:
                raise Fail(f"{f.key}, block {block_name}: viroved and the reference loop differ:\n{e}") from None
            checked.append({"family": f.key, "block": block_name, "calls": len(module_calls)})
    log(f"verify: {len(checked)} call streams identical (viroved vs reference loops)")
    return {"checked": checked}


def task_callgrind(args, paths) -> dict:
    nullgl = load_nullgl(paths["nullgl"])
    import viroved

    floor = fam.load_floor(paths["floor"])
    cg = ctypes.CDLL(str(paths["cgctl"]))
    cg.cg_dump.argtypes = (ctypes.c_char_p,)
    if not cg.cg_running():
        raise Fail("the callgrind task must run under valgrind --tool=callgrind")
    check_null_binding(nullgl, viroved, floor)
    out = {}
    for _ in range(2):  # the first zero and dump pay for lazy binding and set-up
        cg.cg_zero()
        cg.cg_dump(b"warm-up")
    gc.disable()
    for key in args.families:
        f = fam.BY_KEY[key]
        data = fam.make(f, args.grid, args.grid)
        empty = data.block(0, 0, 0, args.grid, 1)
        fn, floor_fn = getattr(viroved, f.function), getattr(floor, f.floor)
        calls = {
            "module|empty": (fn, empty.module_args),
            "module|full": (fn, data.module_args),
            "floor|empty": (floor_fn, empty.floor_args()),
            "floor|full": (floor_fn, data.floor_args()),
        }
        for call, call_args in calls.values():  # warm-up: first-call costs out of the counts
            call(*call_args)
        # Twice each: run.py keeps the lower count of the two.
        for round_ in (1, 2):
            for label, (call, call_args) in calls.items():
                cg.cg_zero()
                call(*call_args)
                cg.cg_dump(f"{key}|{label}|{round_}".encode())
        out[key] = {"drawn": data.drawn, "cells": args.grid * args.grid, "what": fam.describe(f)}
        log(f"callgrind {key} done")
    gc.enable()
    return out


TASKS = {
    "nullgl": task_nullgl,
    "mesa": task_mesa,
    "memory": task_memory,
    "verify": task_verify,
    "callgrind": task_callgrind,
}


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("task", choices=TASKS)
    p.add_argument("--out", required=True)
    p.add_argument("--grid", type=int, default=1000)
    p.add_argument("--reps", type=int, default=5)
    p.add_argument("--families", default=",".join(f.key for f in fam.FAMILIES))
    p.add_argument("--quick", action="store_true")
    args = p.parse_args()
    args.families = [k for k in args.families.split(",") if k]
    unknown = [k for k in args.families if k not in fam.BY_KEY]
    if unknown:
        p.error(f"unknown families: {', '.join(unknown)}")
    paths = native.build_all(callgrind=args.task == "callgrind")
    try:
        result = TASKS[args.task](args, paths)
    except Fail as e:
        result = {"error": str(e)}
        log("FAILED:", e)
    Path(args.out).write_text(json.dumps(result))
    return 1 if "error" in result else 0


if __name__ == "__main__":
    sys.exit(main())
