"""viroved.dask: lazy colouring and hill shading equal to the in-memory calls,
for any chunking, on the threaded scheduler and on a local cluster of worker
processes (what a scheduler address reaches)."""
from __future__ import annotations

import pickle
import sys

import numpy as np
import pytest

import viroved

da = pytest.importorskip("dask.array")
vdask = pytest.importorskip("viroved.dask")

PALETTE = (
    np.array([[0.1, 0.2, 0.7, 1.0], [0.3, 0.8, 0.2, 0.9], [0.9, 0.7, 0.1, 0.6], [1.0, 1.0, 1.0, 1.0]]),
    np.array([-1.0, 0.0, 0.5, 2.0]),
)


# (scheduler, seed of the grid and its chunking): the cluster runs the same
# graphs as the threads, so one random case each is enough there.
RUNS = [("threads", 0), ("threads", 1), ("threads", 2), ("processes", 3)]


@pytest.fixture(params=RUNS, ids=[f"{s}-{seed}" for s, seed in RUNS])
def run(request):
    """(compute, rng): computes a dask array on the threaded scheduler, or on
    the cluster's worker processes through a client."""
    scheduler, seed = request.param
    rng = np.random.default_rng(seed)
    if scheduler == "threads":
        return (lambda array: array.compute(scheduler="threads")), rng
    client = request.getfixturevalue("cluster")
    return (lambda array: client.compute(array).result()), rng


def random_chunks(rng: np.random.Generator, n: int) -> tuple[int, ...]:
    """Cuts n cells into chunks from 1 cell to the whole axis, uneven."""
    kind = rng.integers(4)
    if kind == 0:
        return (n,)
    if kind == 1:
        return (1,) * n
    cuts = np.sort(rng.choice(np.arange(1, n), size=rng.integers(1, min(n - 1, 6) + 1), replace=False))
    return tuple(np.diff(np.concatenate([[0], cuts, [n]])).tolist())


def grid(rng: np.random.Generator, shape=(14, 11)) -> np.ndarray:
    z = rng.uniform(-1.5, 2.5, shape).astype(np.float32)
    z[rng.random(shape) < 0.1] = -9999.0
    z[rng.random(shape) < 0.05] = np.nan
    return z


RGBA_CASES = {
    "whole grid": {},
    "step 3, nulls": {"cursize": 3, "nullvalue": -9999.0},
    "step 4 from an odd corner": {"block": (1, 11, 3, 14), "cursize": 4},
    "backwards step": {"block": (10, -1, 13, 0), "cursize": -2},
    "step larger than the grid": {"block": (5, 11, 7, 14), "cursize": 30},
    "NaN left out, float colours": {"nullvalue": float("nan"), "dtype": "float32", "stepped": True},
    "alpha": {"alpha": 0.5, "cursize": 2},
    "north up": {"origin": "upper", "cursize": 3, "block": (1, 11, 0, 14)},
    "north up, backwards step": {"origin": "upper", "block": (10, -1, 13, 0), "cursize": -2},
}


@pytest.mark.parametrize("case", RGBA_CASES.values(), ids=RGBA_CASES.keys())
def test_rgba_equals_the_whole_grid_call(run, case):
    compute, rng = run
    z = grid(rng)
    chunks = (random_chunks(rng, z.shape[0]), random_chunks(rng, z.shape[1]))
    lazy = vdask.rgba(da.from_array(z, chunks=chunks), *PALETTE, **case)
    expected = viroved.rgba(z, *PALETTE, **case)
    got = compute(lazy)
    assert lazy.shape == expected.shape and lazy.dtype == expected.dtype
    assert got.dtype == expected.dtype
    np.testing.assert_array_equal(got, expected)


def test_rgba_mask_as_dask_array_chunked_otherwise(run):
    compute, rng = run
    z = grid(rng)
    mask = rng.random(z.shape) < 0.3
    lazy_mask = da.from_array(mask, chunks=(random_chunks(rng, z.shape[0]), random_chunks(rng, z.shape[1])))
    lazy = vdask.rgba(da.from_array(z, chunks=(5, 4)), *PALETTE, mask=lazy_mask, cursize=2, block=(1, 11, 0, 14))
    np.testing.assert_array_equal(
        compute(lazy), viroved.rgba(z, *PALETTE, mask=mask, cursize=2, block=(1, 11, 0, 14))
    )


@pytest.mark.parametrize("dtype", ["uint8", "float32"])
def test_rgba_shade_as_dask_array(run, dtype):
    compute, rng = run
    z = grid(rng)
    shade = (rng.random(z.shape) * 255).astype(np.uint8) if dtype == "uint8" else rng.random(z.shape).astype(np.float32)
    lazy_shade = da.from_array(shade, chunks=(random_chunks(rng, z.shape[0]), random_chunks(rng, z.shape[1])))
    lazy = vdask.rgba(da.from_array(z, chunks=(4, 5)), *PALETTE, shade=lazy_shade, cursize=2, origin="upper")
    np.testing.assert_array_equal(compute(lazy), viroved.rgba(z, *PALETTE, shade=shade, cursize=2, origin="upper"))


def test_rgba_of_a_masked_array(run):
    compute, rng = run
    z = grid(rng)
    masked = np.ma.masked_array(z, mask=rng.random(z.shape) < 0.3)
    chunks = (random_chunks(rng, z.shape[0]), random_chunks(rng, z.shape[1]))
    lazy = vdask.rgba(da.from_array(masked, chunks=chunks), *PALETTE, cursize=2, nullvalue=-9999.0)
    np.testing.assert_array_equal(compute(lazy), viroved.rgba(masked, *PALETTE, cursize=2, nullvalue=-9999.0))


def test_rgba_of_a_memory_map_and_a_zarr_array(tmp_path):
    zarr = pytest.importorskip("zarr")
    z = grid(np.random.default_rng(7), (40, 30))
    np.save(tmp_path / "z.npy", z.T[::-1])  # image order, as rasters are stored
    mapped = np.load(tmp_path / "z.npy", mmap_mode="r")[::-1].T
    stored = zarr.open_array(str(tmp_path / "z.zarr"), mode="w", shape=z.shape, chunks=(6, 4), dtype=z.dtype)
    stored[...] = z
    expected = viroved.rgba(z, *PALETTE, cursize=3)
    for source in (mapped, stored):
        np.testing.assert_array_equal(vdask.rgba(source, *PALETTE, cursize=3).compute(), expected)
    # the map's tasks name the file: a cluster is not sent its bytes
    tasks = dict(vdask.rgba(mapped, *PALETTE).__dask_graph__()).values()
    assert max(len(pickle.dumps(task)) for task in tasks) < z.nbytes / 4


def test_rgba_empty_block():
    lazy = vdask.rgba(da.zeros((5, 6), np.float32, chunks=2), *PALETTE, block=(3, 3, 0, 5))
    assert lazy.compute().shape == viroved.rgba(np.zeros((5, 6), np.float32), *PALETTE, block=(3, 3, 0, 5)).shape


@pytest.mark.parametrize(
    "keywords, error, message",
    [
        ({"block": (0, 18, 0, 23)}, IndexError, "index 17 is out of bounds for axis 1 of 'array' with size 17"),
        ({"block": (0, 17, -2, 23), "cursize": 2}, IndexError, "index -2 is out of bounds for axis 0"),
        ({"cursize": 0}, ValueError, "must not be zero"),
        ({"out": np.empty((17, 23, 4), np.uint8)}, TypeError, "takes no 'out'"),
        ({"threads": 2}, TypeError, "takes no 'threads'"),
        ({"mask": np.zeros((3, 3), bool)}, ValueError, "mask has shape"),
        ({"dtype": "int16"}, ValueError, "'dtype' must be numpy.uint8 or numpy.float32"),
        ({"stepped": True, "block": (0, 1)}, TypeError, "block must be a sequence of 4"),
    ],
    ids=["block past j", "block before i", "zero step", "out", "threads", "mask shape", "dtype", "block length"],
)
def test_rgba_refuses_at_once(keywords, error, message):
    z = da.zeros((23, 17), np.float32, chunks=5)
    with pytest.raises(error, match=message):
        vdask.rgba(z, *PALETTE, **keywords)


@pytest.mark.parametrize(
    "grid, rgb, error, message",
    [
        (da.zeros((4, 4), np.float32), PALETTE[0][:2], IndexError, "the palette size"),
        (da.zeros((4, 4, 2), np.float32), PALETTE[0], ValueError, "wrong number of dimensions"),
    ],
    ids=["palette too short", "3-D grid"],
)
def test_rgba_refuses_before_computing(grid, rgb, error, message):
    with pytest.raises(error, match=message):
        vdask.rgba(grid, rgb, PALETTE[1])



def test_without_dask_the_error_says_how_to_install(monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "dask.array", None)
    with pytest.raises(ImportError, match=r"pip install 'viroved\[dask\]'"):
        vdask.rgba(np.zeros((2, 2), np.float32), *PALETTE)
    with pytest.raises(ImportError, match=r"pip install 'viroved\[dask\]'"):
        viroved.tiles(np.zeros((2, 2), np.float32), *PALETTE, tmp_path)


HILLSHADE_CASES = {
    "Horn": {},
    "edges, z factor": {"edges": True, "z_factor": 3.0, "azimuth": 30.0},
    "nodata": {"nodata": -9999.0},
    "ZevenbergenThorne, multidirectional, float": {
        "algorithm": "ZevenbergenThorne", "multidirectional": True, "dtype": "float32", "edges": True,
    },
}


@pytest.mark.parametrize("case", HILLSHADE_CASES.values(), ids=HILLSHADE_CASES.keys())
def test_hillshade_equals_the_whole_grid_call(run, case):
    compute, rng = run
    z = grid(rng)
    chunks = (random_chunks(rng, z.shape[0]), random_chunks(rng, z.shape[1]))
    lazy = vdask.hillshade(da.from_array(z, chunks=chunks), 2.0, 3.0, **case)
    expected = viroved.hillshade(z, 2.0, 3.0, **case)
    assert lazy.shape == expected.shape and lazy.dtype == expected.dtype
    np.testing.assert_array_equal(compute(lazy), expected)


@pytest.mark.parametrize("name", ["out", "threads"])
def test_hillshade_refuses(name):
    with pytest.raises(TypeError, match=f"takes no '{name}'"):
        vdask.hillshade(da.zeros((4, 4), np.float32), 1.0, 1.0, **{name: None})
