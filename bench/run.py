"""viroved's benchmarks, in one command.

    python bench/run.py [--quick] [--json PATH] [--callgrind] [--verify]
                        [--families KEY,KEY] [--module-dir DIR]

Builds viroved (CMake, Release, into build/bench; --module-dir uses an
existing build instead) and the native helpers of bench/ (into
build/bench-support), then runs, each part in a process of its own
(bench/worker.py):

  verify     module and reference loops (floor.cpp) make identical GL call
             streams on small grids, recorded by the tests' GL recorder; the
             run stops if they differ (--verify: only this)
  null GL    every family on a 1000x1000 grid against a no-op GL library:
             module and floor alternating, ns per drawn cell and their ratio;
             the cost of a call that visits no cell next to a no-op
             extension function; mapColor next to four numpy.interp calls
  Mesa       the families again in a headless EGL context (llvmpipe), drawing
             into a framebuffer object; a pure-Python PyOpenGL loop next to
             viroved on a 256x256 grid (needs PyOpenGL: python3 -m venv
             --system-site-packages .venv-bench && .venv-bench/bin/pip install
             -r bench/requirements.txt; the line is skipped without it)
  memory     peak RSS and tracemalloc growth of one call, 250x250 vs 1000x1000
  callgrind  (--callgrind) instructions per drawn cell under valgrind, module
             and floor, net of a call that visits no cell

It prints the figures with the targets (PASS/FAIL) and writes the same
figures as JSON (default out/bench/results.json). --quick uses a 500x500
grid and fewer repetitions. Exit status: 0 when everything ran (whatever the
targets say), 1 when a part failed.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import families as fam  # noqa: E402
import native  # noqa: E402

PARTS = ("nullgl", "mesa", "memory", "callgrind")

# Thresholds, checked on the null-GL figures (and on instruction counts under --callgrind).
DIRECT_MAX = 1.05  # module/floor, direct colours
PALETTE8_MAX = 1.05  # module/floor, 8 classes
PALETTE256_MAX = 0.3  # module/floor, 256 classes (the floor walks the classes linearly)
EIGHT_BIT_MAX = 1.2  # 8-bit grid palettes, module ns/cell over addme's floor ns/cell
EMPTY_CALL_MAX = 5.0  # addme visiting no cell over the no-op function
KEYWORDS_MAX = 1.4  # addme by keyword over addme positional
MAPCOLOR_MIN = 20.0  # four numpy.interp calls over one mapColor call
RSS_SLACK_KIB = 256  # memory: larger grid may grow peak RSS at most this much more
TRACED_SLACK_BYTES = 4096  # ... and tracemalloc's peak at most this much more


def log(*parts: object) -> None:
    print("[bench]", *parts, file=sys.stderr, flush=True)


# --- running the parts -----------------------------------------------------


def build_module() -> Path:
    build_dir = ROOT / "build" / "bench"
    if not (build_dir / "CMakeCache.txt").exists():
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        configure = [
            "cmake",
            "-S",
            str(ROOT),
            "-B",
            str(build_dir),
            *generator,
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DCMAKE_BUILD_TYPE=Release",
        ]
        _run_quiet(configure, "configuring viroved")
    _run_quiet(["cmake", "--build", str(build_dir)], "building viroved")
    # The extension is the package's __init__: lay the package out as an
    # install would (the built extension beside the Python modules of
    # src/viroved) and hand back the folder that holds it.
    package = build_dir / "importable" / "viroved"
    shutil.rmtree(package.parent, ignore_errors=True)
    package.mkdir(parents=True)
    for source in [*build_dir.glob("__init__.*.so"), *(ROOT / "src" / "viroved").iterdir()]:
        (package / source.name).symlink_to(source.resolve())
    return package.parent


def _run_quiet(cmd: list[str], what: str) -> None:
    log(what)
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stdout + r.stderr)
        raise SystemExit(f"bench: {what} failed ({' '.join(cmd)})")


def bench_python() -> tuple[str, str]:
    """The interpreter for the Mesa part: .venv-bench's (PyOpenGL) when it is the same Python."""
    venv = ROOT / ".venv-bench" / "bin" / "python"
    if venv.exists():
        r = subprocess.run([str(venv), "-c", "import sys; print(sys.version_info[:2])"], capture_output=True, text=True)
        if r.returncode == 0 and r.stdout.strip() == str(sys.version_info[:2]):
            return str(venv), ".venv-bench"
    return sys.executable, "no .venv-bench"


def run_worker(task: str, module_dir: Path, *, python: str = sys.executable, prefix: list[str] = (), **options) -> dict:
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        out = Path(f.name)
    cmd = [*prefix, python, str(HERE / "worker.py"), task, "--out", str(out)]
    for name, value in options.items():
        if value is True:
            cmd.append(f"--{name}")
        elif value not in (None, False):
            cmd += [f"--{name}", str(value)]
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (str(module_dir), env.get("PYTHONPATH", "")) if p)
    t0 = time.monotonic()
    r = subprocess.run(cmd, env=env)
    try:
        result = json.loads(out.read_text() or "{}")
    except json.JSONDecodeError:
        result = {}
    finally:
        out.unlink(missing_ok=True)
    if r.returncode != 0 and "error" not in result:
        result = {"error": f"worker {task} exited with status {r.returncode}"}
    result["seconds"] = round(time.monotonic() - t0, 1)
    return result


def run_callgrind(module_dir: Path, grid: int, keys: list[str]) -> dict:
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        return {"error": "valgrind not found"}
    out_dir = Path(tempfile.mkdtemp(prefix="callgrind-", dir=native.OUT.parent))
    prefix = [
        valgrind,
        "--tool=callgrind",
        "-q",
        f"--callgrind-out-file={out_dir}/cg.out",
        "--dump-instr=no",
        "--dump-line=no",
    ]
    result = run_worker("callgrind", module_dir, prefix=prefix, grid=grid, families=",".join(keys))
    if "error" not in result:
        counts: dict[str, int] = {}
        trigger = "desc: Trigger: Client Request: "
        for path in out_dir.glob("cg.out.*"):
            label = total = None
            for line in path.read_text(errors="replace").splitlines():
                if line.startswith(trigger):
                    label = line[len(trigger) :].strip()
                elif line.startswith("summary:"):
                    total = int(line.split()[1])
            if label and total is not None and label != "warm-up":
                name, _, _round = label.rpartition("|")
                counts[name] = min(total, counts.get(name, total))
        for key in keys:
            r = result.get(key)
            if r is None:
                continue
            c = {
                part: counts.get(f"{key}|{part}")
                for part in ("module|empty", "module|full", "floor|empty", "floor|full")
            }
            if None in c.values():
                r["error"] = "missing callgrind dumps"
                continue
            r["instructions"] = c
            r["module_per_cell"] = (c["module|full"] - c["module|empty"]) / r["drawn"]
            r["floor_per_cell"] = (c["floor|full"] - c["floor|empty"]) / r["drawn"]
            r["ratio"] = r["module_per_cell"] / r["floor_per_cell"]
    shutil.rmtree(out_dir, ignore_errors=True)
    return result


# --- figures ---------------------------------------------------------------


def summarise_families(part: dict) -> None:
    """Adds ns per drawn cell (best and median of the samples) and the ratio to each family."""
    for r in part.get("families", {}).values():
        d = r["drawn"]
        r["module_ns_per_cell"] = min(r["module_ns"]) / d
        r["floor_ns_per_cell"] = min(r["floor_ns"]) / d
        r["module_median_ns_per_cell"] = statistics.median(r["module_ns"]) / d
        r["floor_median_ns_per_cell"] = statistics.median(r["floor_ns"]) / d
        r["ratio"] = r["module_ns_per_cell"] / r["floor_ns_per_cell"]


def check(
    targets: list, name: str, value: float | None, limit: float, *, at_least: bool = False, source: str = "null GL"
) -> None:
    if value is None:
        status = "n/a"
    else:
        status = "PASS" if (value >= limit if at_least else value <= limit) else "FAIL"
    targets.append(
        {"target": name, "value": value, "limit": limit, "at_least": at_least, "status": status, "source": source}
    )


def evaluate(results: dict) -> list[dict]:
    """Every target whose part ran, with its figure and PASS, FAIL or n/a (family left out)."""
    targets: list[dict] = []
    if "families" in results.get("nullgl", {}):
        null = results["nullgl"]
        fams = null["families"]

        def ratio(key):
            return fams[key]["ratio"] if key in fams else None

        for key in ("addme", "addme_uint8"):
            check(targets, f"{key}: module/floor (direct colours)", ratio(key), DIRECT_MAX)
        for key in ("addme_pal/8", "addme_pal/8/cst"):
            check(targets, f"{key}: module/floor", ratio(key), PALETTE8_MAX)
        for key in ("addme_pal/256", "addme_pal/256/cst"):
            check(targets, f"{key}: module/linear-walk floor", ratio(key), PALETTE256_MAX)
        direct_floor = fams.get("addme", {}).get("floor_ns_per_cell")
        for key in ("addme_int8_pal/32", "addme_uint8_pal/32"):
            v = fams[key]["module_ns_per_cell"] / direct_floor if key in fams and direct_floor else None
            check(targets, f"{key}: module / addme's floor (ns per cell)", v, EIGHT_BIT_MAX)
        calls, mc = null["calls"], null["mapColor"]
        check(
            targets,
            "addme, empty block / no-op function (positional)",
            calls["addme_positional"]["ns"] / calls["noop_positional"]["ns"],
            EMPTY_CALL_MAX,
        )
        check(
            targets,
            "addme, empty block: keywords / positional",
            calls["addme_keywords"]["ns"] / calls["addme_positional"]["ns"],
            KEYWORDS_MAX,
        )
        check(
            targets,
            "mapColor: times faster than 4 numpy.interp calls",
            mc["numpy_interp_x4"]["ns"] / mc["mapColor"]["ns"],
            MAPCOLOR_MIN,
            at_least=True,
        )

    mem = results.get("memory", {})
    for key, rows in mem.get("families", {}).items():
        small, large = (rows[str(n)] for n in mem["sizes"])
        rss = large["peak_rss_growth_kib"] - small["peak_rss_growth_kib"]
        traced = large["traced_peak_growth_bytes"] - small["traced_peak_growth_bytes"]
        retained = large["traced_retained_bytes"]
        ok = rss <= RSS_SLACK_KIB and traced <= TRACED_SLACK_BYTES and retained <= TRACED_SLACK_BYTES
        targets.append(
            {
                "target": f"memory, {key}: nothing grows with the cells",
                "value": {"rss_kib": rss, "traced_bytes": traced, "retained_bytes": retained},
                "limit": {"rss_kib": RSS_SLACK_KIB, "traced_bytes": TRACED_SLACK_BYTES},
                "status": "PASS" if ok else "FAIL",
                "source": "memory",
            }
        )

    cg = results.get("callgrind", {})
    if cg and "error" not in cg:

        def per_cell(key, what):
            return cg.get(key, {}).get(what)

        for key, limit in (
            ("addme", DIRECT_MAX),
            ("addme_uint8", DIRECT_MAX),
            ("addme_pal/8", PALETTE8_MAX),
            ("addme_pal/8/cst", PALETTE8_MAX),
            ("addme_pal/256", PALETTE256_MAX),
            ("addme_pal/256/cst", PALETTE256_MAX),
        ):
            check(targets, f"{key}: module/floor", per_cell(key, "ratio"), limit, source="callgrind")
        base = per_cell("addme", "floor_per_cell")
        for key in ("addme_int8_pal/32", "addme_uint8_pal/32"):
            module = per_cell(key, "module_per_cell")
            v = module / base if module is not None and base else None
            check(targets, f"{key}: module / addme's floor", v, EIGHT_BIT_MAX, source="callgrind")
    return targets


# --- printing --------------------------------------------------------------

NOISY = 1.15  # median over best of a family's samples beyond which its figures are flagged


def _f(v, digits=1):
    return "-" if v is None else f"{v:.{digits}f}"


def print_report(results: dict, targets: list[dict]) -> None:
    meta = results["meta"]
    w = sys.stdout.write
    null, mesa, cg = results.get("nullgl", {}), results.get("mesa", {}), results.get("callgrind", {})
    w(
        f"\nviroved benchmarks: {meta['grid']}x{meta['grid']} grid, first axis contiguous; "
        f"best of {meta['reps_nullgl']} (null GL) / {meta['reps_mesa']} (Mesa) alternating module/floor calls\n"
    )
    w(f"module {meta['module']} ({meta['module_source']})\n")
    w(f"{meta['cpu']}, {meta['cores']} cores; Python {meta['python']}, NumPy {meta['numpy']}\n")
    if "renderer" in mesa:
        width, height = mesa["framebuffer"]
        w(f"Mesa: {mesa['renderer']}, {mesa['version']}, {width}x{height} framebuffer\n")

    keys = [f.key for f in fam.FAMILIES if any(f.key in part.get("families", {}) for part in (null, mesa))]
    if keys:
        w("\nDrawing, ns per drawn cell (floor: plain C++ loop, same GL calls, linear walk over the classes)\n")
        w(f"{'':70s}{'---------- null GL ---------':>28s}   {'----------- Mesa -----------':>28s}\n")
        columns = f"{'module':>9s} {'floor':>9s} {'ratio':>7s}"
        w(f"{'family':20s} {'what':48s} {columns}   {columns}\n")
        noisy = []
        for key in keys:
            row = f"{key:20s} {fam.describe(fam.BY_KEY[key]):48s}"
            for name, part in (("null GL", null), ("Mesa", mesa)):
                r = part.get("families", {}).get(key, {})
                module, floor = _f(r.get("module_ns_per_cell")), _f(r.get("floor_ns_per_cell"))
                row += f" {module:>9s} {floor:>9s} {_f(r.get('ratio'), 2):>7s}"
                row += "  " if name == "null GL" else ""
                if (
                    r
                    and max(
                        r["module_median_ns_per_cell"] / r["module_ns_per_cell"],
                        r["floor_median_ns_per_cell"] / r["floor_ns_per_cell"],
                    )
                    > NOISY
                ):
                    noisy.append(f"{key} ({name})")
            w(row + "\n")
        if noisy:
            w(f"  noisy (median > {NOISY:g} x best): {', '.join(noisy)}\n")
    for part, name in ((null, "null GL"), (mesa, "Mesa")):
        if "error" in part:
            w(f"  {name}: FAILED: {part['error']}\n")

    if "calls" in null:
        calls, mc = null["calls"], null["mapColor"]
        w("\nCalls, ns per call (null GL)\n")
        pos, noop = calls["addme_positional"]["ns"], calls["noop_positional"]["ns"]
        m, i4 = mc["mapColor"]["ns"], mc["numpy_interp_x4"]["ns"]
        rows = [
            ("addme, block visiting no cell, positional", pos, f"{pos / noop:5.2f} x no-op positional"),
            (
                "addme, block visiting no cell, keywords",
                calls["addme_keywords"]["ns"],
                f"{calls['addme_keywords']['ns'] / pos:5.2f} x addme positional",
            ),
            ("no-op METH_FASTCALL|METH_KEYWORDS, 13 args, positional", noop, ""),
            ("no-op METH_FASTCALL|METH_KEYWORDS, 13 args, keywords", calls["noop_keywords"]["ns"], ""),
            ("mapColor, 8 classes, interpolated value", m, ""),
            ("numpy.interp x 4 (one per component), same value", i4, f"{i4 / m:5.1f} x mapColor"),
        ]
        if "least_map_colour" in mc:
            least = mc["least_map_colour"]["ns"]
            rows.append(
                (
                    "least mapColor work: 2 buffer requests + list of 4",
                    least,
                    f"{i4 / least:5.1f} x, the most any mapColor can reach",
                )
            )
        for label, ns, note in rows:
            w(f"  {label:56s} {ns:8.1f}   {note}\n")

    py = mesa.get("pyopengl")
    if py is not None:
        w("\nPure-Python PyOpenGL loop vs viroved (Mesa, addme, 256x256)\n")
        if "skipped" in py:
            w(f"  skipped: {py['skipped']}\n")
        elif "error" in py:
            w(f"  FAILED: {py['error']}\n")
        else:
            p, v = min(py["pyopengl_ns"]) / py["drawn"], min(py["module_ns"]) / py["drawn"]
            w(
                f"  PyOpenGL {py['pyopengl_version']} (error checking off) {p:8.0f} ns/cell   viroved {v:6.1f} ns/cell"
                f"   viroved {p / v:.1f}x faster; same picture: {'yes' if py['same_picture'] else 'NO'}\n"
            )

    mem = results.get("memory", {})
    if mem.get("families"):
        a, b = mem["sizes"]
        w(
            "\nMemory, growth during one call beyond a call visiting no cell (null GL):\n"
            "peak RSS (KiB) / tracemalloc peak (B) / tracemalloc retained (B)\n"
        )
        w(f"  {'family':22s} {f'{a}x{a}':>20s} {f'{b}x{b}':>20s}\n")
        for key, rows in mem["families"].items():
            cells = [
                f"{r['peak_rss_growth_kib']} / {r['traced_peak_growth_bytes']} / {r['traced_retained_bytes']}"
                for r in (rows[str(a)], rows[str(b)])
            ]
            w(f"  {key:22s} {cells[0]:>20s} {cells[1]:>20s}\n")
        if not mem.get("peak_reset"):
            w("  (peak RSS could not be reset per call: growth read from ru_maxrss)\n")
    elif "error" in mem:
        w(f"\nMemory: FAILED: {mem['error']}\n")

    if cg:
        g = meta["callgrind_grid"]
        w(f"\nCallgrind (null GL, {g}x{g}), instructions per drawn cell, net of a call visiting no cell\n")
        if "error" in cg:
            w(f"  FAILED: {cg['error']}\n")
        else:
            w(f"  {'family':20s} {'module':>9s} {'floor':>9s} {'ratio':>7s}\n")
            for key in [f.key for f in fam.FAMILIES if "ratio" in cg.get(f.key, {})]:
                r = cg[key]
                w(f"  {key:20s} {r['module_per_cell']:9.1f} {r['floor_per_cell']:9.1f} {r['ratio']:7.2f}\n")

    w("\nTargets\n")
    for t in targets:
        v = t["value"]
        if isinstance(v, dict):
            shown = f"{v['rss_kib']:+d} KiB RSS, {v['traced_bytes']:+d} B traced, {v['retained_bytes']} B kept"
            limit = f"(1000x1000 vs 250x250; <= +{RSS_SLACK_KIB} KiB, +{TRACED_SLACK_BYTES} B)"
        else:
            shown = _f(v, 3)
            limit = (">= " if t.get("at_least") else "<= ") + f"{t['limit']:g}"
        source = "" if t["source"] in ("null GL", "memory") else f"[{t['source']}] "
        w(f"  {t['status']:4s}  {source + t['target']:60s} {shown:>8s}  {limit}\n")
    w(f"\nfigures written to {meta['json']}\n")


# --- main ------------------------------------------------------------------


def machine() -> dict:
    cpu = platform.processor() or platform.machine()
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    dirty = subprocess.run(
        ["git", "-C", str(ROOT), "status", "--porcelain", "--", "src"], capture_output=True, text=True
    )
    import numpy

    return {
        "cpu": cpu,
        "cores": os.cpu_count(),
        "python": platform.python_version(),
        "numpy": numpy.__version__,
        "commit": commit.stdout.strip() + (" (src modified)" if dirty.stdout.strip() else ""),
    }


def main() -> int:
    p = argparse.ArgumentParser(description="viroved's benchmarks (see bench/run.py's docstring)")
    p.add_argument("--quick", action="store_true", help="500x500 grid, fewer repetitions")
    p.add_argument("--json", type=Path, default=ROOT / "out" / "bench" / "results.json", help="where the figures go")
    p.add_argument("--callgrind", action="store_true", help="also count instructions per cell under callgrind")
    p.add_argument("--verify", action="store_true", help="only check module and floor against the GL recorder")
    p.add_argument("--only", help="comma-separated parts to run: " + ", ".join(PARTS) + " (verify always runs)")
    p.add_argument("--families", help="comma-separated family keys (default: all): " + ", ".join(fam.BY_KEY))
    p.add_argument("--module-dir", type=Path, help="directory holding a built viroved (skips the CMake build)")
    args = p.parse_args()
    keys = args.families.split(",") if args.families else [f.key for f in fam.FAMILIES]
    parts = args.only.split(",") if args.only else [p for p in PARTS if p != "callgrind" or args.callgrind]
    if any(p not in PARTS for p in parts):
        p.error(f"unknown parts in --only: {args.only}")
    unknown = [k for k in keys if k not in fam.BY_KEY]
    if unknown:
        p.error(f"unknown families: {', '.join(unknown)}")

    started = time.monotonic()
    module_dir = args.module_dir.resolve() if args.module_dir else build_module()
    log("building the native helpers")
    native.build_all(callgrind="callgrind" in parts)

    grid = 500 if args.quick else 1000
    reps_null, reps_mesa = (3, 2) if args.quick else (7, 5)
    cg_grid = 200 if args.quick else 400
    results: dict = {
        "meta": {
            **machine(),
            "grid": grid,
            "reps_nullgl": reps_null,
            "reps_mesa": reps_mesa,
            "callgrind_grid": cg_grid if "callgrind" in parts else None,
            "quick": args.quick,
            "json": str(args.json),
        }
    }

    log("verify: module against the reference loops, through the GL recorder")
    results["verify"] = verify = run_worker("verify", module_dir)
    if "error" in verify:
        log("verify FAILED:", verify["error"])
        return 1
    log(f"verify: {len(verify['checked'])} call streams identical")
    if args.verify:
        return 0

    if "nullgl" in parts:
        log(f"null GL: {len(keys)} families, {grid}x{grid}, {reps_null} pairs each; call costs; mapColor")
        results["nullgl"] = run_worker(
            "nullgl", module_dir, grid=grid, reps=reps_null, families=",".join(keys), quick=args.quick
        )
    if "mesa" in parts:
        python, which = bench_python()
        log(f"Mesa: {len(keys)} families, {reps_mesa} pairs each; PyOpenGL loop ({which})")
        results["mesa"] = run_worker(
            "mesa", module_dir, python=python, grid=grid, reps=reps_mesa, families=",".join(keys)
        )
    if "memory" in parts:
        log("memory: one call on 250x250 and on 1000x1000")
        results["memory"] = run_worker("memory", module_dir, grid=1000)
    if "callgrind" in parts:
        log(f"callgrind: {len(keys)} families, {cg_grid}x{cg_grid} (slow)")
        results["callgrind"] = run_callgrind(module_dir, cg_grid, keys)

    for part in ("nullgl", "mesa"):
        summarise_families(results.get(part, {}))
    results["meta"]["module"] = results.get("nullgl", {}).get("module_file", str(module_dir))
    results["meta"]["module_source"] = (
        f"given with --module-dir; work tree at {results['meta']['commit']}"
        if args.module_dir
        else f"built from the work tree at {results['meta']['commit']}"
    )
    results["targets"] = targets = evaluate(results)
    results["meta"]["seconds"] = round(time.monotonic() - started, 1)

    args.json.parent.mkdir(parents=True, exist_ok=True)
    args.json.write_text(json.dumps(results, indent=1))
    print_report(results, targets)
    failed = [k for k in ("nullgl", "mesa", "memory", "callgrind") if "error" in results.get(k, {})]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
