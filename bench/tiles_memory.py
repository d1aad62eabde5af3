"""The tile pyramid of a grid larger than the workers' memory.

    python bench/tiles_memory.py [--size N] [--workers 2] [--memory-limit 1GiB] [--dir DIR]

Writes (once, then reuses) DIR/grid.npy, a float32 terrain of N x N cells
(default 46000: 8.5 GB), then builds its pyramid (256-pixel tiles) with
viroved.tiles on the .npy's memory map (read a 4096 x 4096 chunk at a time,
as `python -m viroved tiles` reads it) on a local dask.distributed cluster of
worker processes, each limited to --memory-limit (the nanny ends a worker
that goes past 95 % of it). Reports the wall time, the tiles written, and the memory high-water
marks (VmHWM) of each worker and of the client (which also runs the
scheduler and the nannies), and the largest sum of the processes' resident memory
seen every 0.2 s; writes them as JSON to out/bench/tiles_memory.json.
"""
from __future__ import annotations

import argparse
import json
import os
import threading
import time

import numpy as np


def high_water_kib(pid: int | None = None) -> int:
    with open(f"/proc/{pid or 'self'}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def write_grid(path: str, n: int) -> None:
    """A smooth terrain with ridges, written band by band (the whole grid is
    never in this process's memory)."""
    grid = np.lib.format.open_memmap(path + ".part", mode="w+", dtype=np.float32, shape=(n, n))
    x = np.linspace(0.0, 40.0, n, dtype=np.float32)
    across = np.sin(x) * 300.0 + np.cos(x * 0.37) * 200.0
    band = 2048
    for i0 in range(0, n, band):
        i = x[i0 : i0 + band, None]
        grid[i0 : i0 + band] = across[None, :] + np.cos(i * 0.8) * 250.0 + i * 20.0
        grid.flush()
    del grid
    os.replace(path + ".part", path)


class Sampler(threading.Thread):
    """The largest sum of resident memory of this process and its children."""

    def __init__(self) -> None:
        super().__init__(daemon=True)
        import psutil

        self.me = psutil.Process()
        self.peak = 0
        self.stopped = threading.Event()

    def run(self) -> None:
        import psutil

        while not self.stopped.wait(0.2):
            total = 0
            for p in [self.me, *self.me.children(recursive=True)]:
                try:
                    total += p.memory_info().rss
                except psutil.Error:
                    pass
            self.peak = max(self.peak, total)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=46000)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--memory-limit", default="1GiB")
    parser.add_argument("--tile", type=int, default=256)
    parser.add_argument("--dir", default="build/tiles-memory")
    parser.add_argument("--json", default="out/bench/tiles_memory.json")
    args = parser.parse_args()

    from dask.utils import format_bytes, parse_bytes
    from distributed import Client, LocalCluster

    import viroved

    os.makedirs(args.dir, exist_ok=True)
    path = os.path.join(args.dir, "grid.npy")
    if not os.path.exists(path) or np.load(path, mmap_mode="r").shape != (args.size, args.size):
        print(f"writing {path} ({format_bytes(4 * args.size**2)})", flush=True)
        write_grid(path, args.size)
    # the memory map as it is: viroved.tiles reads it a chunk at a time
    grid = np.load(path, mmap_mode="r")
    rgb = np.array([[0.1, 0.35, 0.15, 1.0], [0.55, 0.7, 0.3, 1.0], [0.75, 0.6, 0.4, 1.0], [1.0, 1.0, 1.0, 1.0]])
    values = np.array([-500.0, 0.0, 600.0, 1300.0])

    sampler = Sampler()
    sampler.start()
    limit = parse_bytes(args.memory_limit)
    with LocalCluster(
        n_workers=args.workers, threads_per_worker=1, processes=True, memory_limit=limit, dashboard_address=":0"
    ) as cluster, Client(cluster) as client:
        print(f"dashboard: {client.dashboard_link}", flush=True)
        started = time.perf_counter()
        description = viroved.tiles(
            grid, rgb, values, os.path.join(args.dir, "pyramid"), tile=args.tile, client=client
        )
        wall = time.perf_counter() - started
        workers = client.run(high_water_kib)
    sampler.stopped.set()
    sampler.join()
    tiles = sum(
        (-(-args.size // (args.tile << (description["maxzoom"] - z)))) ** 2 for z in range(description["maxzoom"] + 1)
    )
    report = {
        "grid": f"{args.size}x{args.size} float32",
        "grid_bytes": 4 * args.size**2,
        "workers": args.workers,
        "memory_limit_per_worker": limit,
        "wall_s": round(wall, 1),
        "tiles": tiles,
        "levels": description["maxzoom"] + 1,
        "worker_high_water_bytes": {w: kib * 1024 for w, kib in workers.items()},
        "client_and_scheduler_high_water_bytes": high_water_kib() * 1024,
        "largest_sum_of_resident_bytes": sampler.peak,
    }
    print(
        f"{report['grid']} ({format_bytes(report['grid_bytes'])}): {tiles} tiles in {report['levels']} levels, "
        f"{wall:.0f} s on {args.workers} workers limited to {format_bytes(limit)} each"
    )
    for worker, used in report["worker_high_water_bytes"].items():
        print(f"  worker {worker}: high-water {format_bytes(used)}")
    print(f"  client and scheduler: high-water {format_bytes(report['client_and_scheduler_high_water_bytes'])}")
    print(f"  all processes together: at most {format_bytes(sampler.peak)} resident at once (sampled every 0.2 s)")
    os.makedirs(os.path.dirname(args.json), exist_ok=True)
    with open(args.json, "w") as f:
        json.dump(report, f, indent=2)


if __name__ == "__main__":
    main()
