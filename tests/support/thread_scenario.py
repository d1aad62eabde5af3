"""Thread scenario of tests/test_threads.py, run in a process of its own:

    python thread_scenario.py GLCHECK_LIBRARY SECONDS SEED

Loads the GL checker into the global scope, then imports viroved so that
the module's GL calls bind to it. Drawing threads (palette, mask, direct
colours, and one whose number arguments run Python code in the middle of
the call) share a set of arrays with threads that resize them in place,
put new arrays in their place and write into them, with the interpreter
switching threads as often as it can. Prints one JSON object: per thread,
the successful operations and the exceptions by type, then the checker's
counts. A thread colouring images with rgba (no GL call, the interpreter
lock released while colouring) runs beside them, on arrays the write thread
writes into meanwhile and on copies of the shared ones.
"""
from __future__ import annotations

import ctypes
import json
import os
import random
import sys
import threading
import time
import traceback

checker = ctypes.CDLL(sys.argv[1], mode=os.RTLD_GLOBAL)
for reader in ("glcheck_violations", "glcheck_quads", "glcheck_calls", "glcheck_thread_quads"):
    getattr(checker, reader).restype = ctypes.c_long
checker.glcheck_first.restype = ctypes.c_char_p
checker.glcheck_open.restype = ctypes.c_int

import numpy as np  # noqa: E402

import viroved  # noqa: E402

SECONDS = float(sys.argv[2])
SEED = int(sys.argv[3])

# Arrays stay under 500 elements: NumPy then keeps the interpreter lock for
# their whole copies and fills, so a resize (refcheck=False) in one thread
# never frees memory that NumPy code in another is still writing.
GRIDS = {"f4": "z", "i2": "z16", "u1": "z8", "f8": "zd"}
CLASSES = 5


def fresh(key: str, rng: random.Random):
    n, m = rng.randint(1, 8), rng.randint(1, 8)
    if key in GRIDS.values():
        dtype = next(t for t, k in GRIDS.items() if k == key)
        return (np.arange(n * m) % 40 - 5).reshape(n, m).astype(dtype)
    if key == "rgb":
        return np.full((n, m, 3), 0.5)
    if key == "rgb8":
        return np.full((n, m, 3), 128, np.uint8)
    if key == "mask":
        return (np.arange(n * m).reshape(n, m) % 3 == 0).astype(np.uint8)
    if key == "pal":
        return np.linspace(0.0, 1.0, CLASSES * 4).reshape(CLASSES, 4)
    if key == "lim":
        return np.linspace(0.0, 30.0, CLASSES)
    raise KeyError(key)


KEYS = (*GRIDS.values(), "rgb", "rgb8", "mask", "pal", "lim")
shared = {k: fresh(k, random.Random(k)) for k in KEYS}
stop = threading.Event()
report: dict[str, dict] = {}


def block(*arrays):
    """The block covering every array's first two axes, read now (another
    thread may change the arrays before the call)."""
    present = [a for a in arrays if a is not None]
    ni = min((a.shape[0] for a in present), default=2)
    nj = min((a.shape[1] for a in present), default=2)
    return 0, nj, 0, ni


def palette_call(rng, name, grid_key, masked):
    grid, pal, lim = shared[grid_key], shared["pal"], shared["lim"]
    mask = shared["mask"] if masked else None
    jstart, jend, istart, iend = block(grid, *([mask] if masked else []))
    args = [grid, pal, lim, 0.0, 0.0, 1.0, 1.0, jstart, jend, istart, iend, rng.choice((1, 1, 2, -1)), -5.0]
    args += [0.5, rng.randint(0, 1)]
    if grid_key == "z":
        args.append(0.0)  # hillshade
    if masked:
        args.append(mask)
    if args[11] < 0:  # a negative step walks the block backwards
        args[7:11] = [jend - 1, jstart - 1, iend - 1, istart - 1]
    return getattr(viroved, name)(*args)


PALETTE = [(f"{form}{t}_pal", key) for form in ("addme", "addmeall")
           for t, key in (("", "z"), ("_int16", "z16"), ("_uint8", "z8"), ("_double", "zd"))]


def draw_palette(rng):
    name, key = rng.choice(PALETTE)
    return palette_call(rng, name, key, False)


def draw_mask(rng):
    name, key = rng.choice(PALETTE)
    return palette_call(rng, name + "_mask", key, True)


def draw_direct(rng):
    name = rng.choice(("addme", "addmeall", "addme_uint8", "addmeall_uint8", "mapColor"))
    if name == "mapColor":
        # A copy of the palette: a row view holds its buffer between calls,
        # which a resize with refcheck=False would not respect.
        palette = np.array(shared["pal"]) if shared["pal"] is not None else None
        row = viroved.mapColor(rng.uniform(-5.0, 35.0), shared["lim"], CLASSES, palette, rng.randint(0, 1))
        if not isinstance(row, list):
            # Draw with the row view as the limits.
            grid = shared["zd"]
            jstart, jend, istart, iend = block(grid)
            viroved.addme_double_pal(grid, shared["pal"], row, 0.0, 0.0, 1.0, 1.0, jstart, jend, istart, iend, 1,
                                     -5.0, 0.5, 0)
        return 0.0
    grid, rgb = shared["z"], shared["rgb8" if name.endswith("uint8") else "rgb"]
    jstart, jend, istart, iend = block(grid, rgb)
    alpha = 255 if name.endswith("uint8") else 0.5
    return getattr(viroved, name)(grid, rgb, 0.0, 0.0, 1.0, 1.0, jstart, jend, istart, iend, 1, -5.0, alpha)


class Switching:
    """A number whose conversion runs Python code, so that the interpreter
    switches to other threads, which enter the module in turn, in the
    middle of a call whose arrays are already taken; it also tries to resize
    one of those arrays, which the call's hold on it must prevent."""

    def __init__(self, rng, target):
        self.rng, self.target = rng, target

    def __float__(self):
        total = sum(range(self.rng.randint(1, 64)))
        try:
            self.target.resize((self.target.size + 1,))
        except (ValueError, BufferError):
            pass
        else:
            raise AssertionError("an array taken by the call resized under it")
        return float(total % 2)


def draw_reentrant(rng):
    # Arrays of this thread's own: the other threads resize theirs with
    # refcheck=False, which is only safe while no call is holding them.
    grid = (np.arange(16) % 7).reshape(4, 4).astype(np.float32)
    rgb = np.full((4, 4, 3), 0.25)
    name = rng.choice(("addme", "addmeall"))
    n = rng.randint(0, 4)
    getattr(viroved, name)(grid, rgb, Switching(rng, grid), 0.0, 1.0, 1.0, 0, n, 0, n, 1, -5.0, 0.5)
    return 0.0


def resize(rng):
    # refcheck=False: the arrays are shared, so the reference check would
    # always refuse. NumPy then ignores buffer exports too, which is safe
    # here only because the module holds the interpreter lock for the whole
    # of every call on the shared arrays (no Python code runs inside them),
    # and nothing else keeps a view or an export of them between calls.
    key = rng.choice(KEYS)
    a = shared[key]
    if a is None:
        shared[key] = fresh(key, rng)
        return 0.0
    shape = (rng.randint(1, 8),) + tuple(rng.randint(1, 8) for _ in range(a.ndim - 1))
    if key in ("rgb", "rgb8"):
        shape = shape[:2] + (3,)
    if key == "pal":
        shape = (rng.randint(1, CLASSES), 4)
    a.resize(shape, refcheck=False)
    return 0.0


def reassign(rng):
    key = rng.choice(KEYS)
    a = fresh(key, rng)
    choice = rng.random()
    if choice < 0.1:
        a = a.astype(np.float32 if a.dtype != np.float32 else np.float64)  # wrong type
    elif choice < 0.2:
        a.flags.writeable = False
    elif choice < 0.3:
        a = a[::-1]  # a view of an array nobody else holds
    elif choice < 0.35:
        a = None
    shared[key] = a
    return 0.0


def write(rng):
    key = rng.choice(KEYS)
    a = shared[key]
    if a is None or not a.flags.writeable or a.size == 0:
        shared[key] = fresh(key, rng)
        return 0.0
    value = rng.choice((0, 1, -5, 7, 30, 255, float("nan"), float("inf"), -1e30))
    if a.dtype.kind in "iu":
        value = int(value) if value == value and abs(value) < 1e9 else 0
        value = max(np.iinfo(a.dtype).min, min(np.iinfo(a.dtype).max, value))
    index = tuple(rng.randrange(d) for d in a.shape)
    if rng.random() < 0.2:
        a.fill(value)
    else:
        a[index] = value
    return 0.0


# rgba's own arrays: written by the write thread while rgba colours them
# with the interpreter lock released, never resized nor replaced (a resize
# with refcheck=False would free memory the colouring threads still read).
colouring = {"z": fresh("z", random.Random(1)), "zd": fresh("zd", random.Random(2)),
             "z8": fresh("z8", random.Random(3)), "pal": fresh("pal", random.Random(4)),
             "lim": fresh("lim", random.Random(5))}
colouring["mask"] = (np.arange(colouring["z"].size).reshape(colouring["z"].shape) % 3 == 0).astype(np.uint8)


def colour_image(rng):
    """rgba with threads=None or 1: on its own arrays while they are being
    written, or on copies of the shared ones (which the others resize and
    replace) taken now; into a new image or an `out` of its own."""
    if rng.random() < 0.5:
        key = rng.choice(("z", "zd", "z8"))
        grid, pal, lim = colouring[key], colouring["pal"], colouring["lim"]
        mask = colouring["mask"] if key == "z" and rng.random() < 0.5 else None
    else:
        key = rng.choice(tuple(GRIDS.values()))
        copies = [None if shared[k] is None else np.array(shared[k]) for k in (key, "pal", "lim", "mask")]
        grid, pal, lim, mask = copies
        mask = mask if rng.random() < 0.3 else None
    jstart, jend, istart, iend = block(grid, mask)
    cursize = rng.choice((1, 1, 2, -1))
    if cursize < 0:
        jstart, jend, istart, iend = jend - 1, jstart - 1, iend - 1, istart - 1
    dtype = rng.choice((np.uint8, np.float32))
    rows, columns = len(range(jstart, jend, cursize)), len(range(istart, iend, cursize))
    out = np.empty((rows, columns, 4), dtype) if rng.random() < 0.3 else None
    image = viroved.rgba(grid, pal, lim, stepped=rng.random() < 0.5, nullvalue=rng.choice((None, -5.0, float("nan"))),
                         mask=mask, alpha=rng.choice((None, 0.5)), block=(jstart, jend, istart, iend),
                         cursize=cursize, dtype=dtype, out=out, threads=rng.choice((None, 1)))
    if out is not None and image is not out:
        raise AssertionError("rgba returned another array than 'out'")
    if image.shape != (rows, columns, 4) or image.dtype != dtype or not image.flags.c_contiguous:
        raise AssertionError(f"rgba returned {image.dtype} {image.shape}, not {np.dtype(dtype)} {(rows, columns, 4)}")
    return 0.0


def write_colouring(rng):
    """Values written into rgba's arrays while it may be colouring them."""
    a = colouring[rng.choice(tuple(colouring))]
    value = rng.choice((0, 1, -5, 7, 30, 255, float("nan"), float("inf"), -1e30))
    if a.dtype.kind in "iu":
        value = int(value) if value == value and abs(value) < 1e9 else 0
        value = max(np.iinfo(a.dtype).min, min(np.iinfo(a.dtype).max, value))
    index = tuple(rng.randrange(d) for d in a.shape)
    a[index] = value
    return 0.0


def write_either(rng):
    return write_colouring(rng) if rng.random() < 0.3 else write(rng)


DRAWING = {"palette": draw_palette, "mask": draw_mask, "direct": draw_direct, "reentrant": draw_reentrant}
IMAGING = {"image": colour_image}  # rgba: no GL call; the lock released while colouring
MUTATING = {"resize": resize, "reassign": reassign, "write": write_either}


def run(label, work, seed):
    rng = random.Random(seed)
    counts = {"ok": 0, "errors": {}, "messages": {}, "unexpected": []}
    try:
        while not stop.is_set():
            try:
                result = work(rng)
            except (ValueError, IndexError, TypeError, ZeroDivisionError, BufferError, OverflowError) as e:
                kind = type(e).__name__
                counts["errors"][kind] = counts["errors"].get(kind, 0) + 1
                messages = counts["messages"].setdefault(kind, [])
                if len(messages) < 8 and str(e) not in messages:
                    messages.append(str(e))
                continue
            except Exception:
                if len(counts["unexpected"]) < 5:
                    counts["unexpected"].append(traceback.format_exc())
                continue
            if result != 0.0:
                counts["unexpected"].append(f"returned {result!r}")
            counts["ok"] += 1
    finally:
        counts["open_begin"] = checker.glcheck_open()
        counts["quads"] = checker.glcheck_thread_quads()
        report[label] = counts


def main():
    sys.setswitchinterval(1e-6)
    threads = [threading.Thread(target=run, args=(label, work, SEED * 100 + k), name=label)
               for k, (label, work) in enumerate({**DRAWING, **IMAGING, **MUTATING}.items())]
    for t in threads:
        t.start()
    time.sleep(SECONDS)
    stop.set()
    for t in threads:
        t.join()
    print(json.dumps({
        "threads": report,
        "drawing": list(DRAWING),
        "violations": checker.glcheck_violations(),
        "first_violation": checker.glcheck_first().decode(),
        "quads": checker.glcheck_quads(),
        "gl_calls": checker.glcheck_calls(),
    }))


main()
