"""Sample rasters from elsewhere, for the viewer's tests and pictures.

terra_elev(): the elevation model of Luxembourg that R's terra package ships
as ex/elev.tif (95 x 90 cells of 30", int16, nodata -32768, WGS 84), fetched
once into the shared cache (VIROVED_CACHE, else ~/.cache/viroved). Debian's
r-cran-terra carries it: `apt-get download` fetches the package without
installing it (nor R), `dpkg -x` unpacks it.

write_jacksboro(path): matplotlib's sample DEM of the Jacksboro fault
(403 x 344 cells of 3", WGS 84) as a float32 GeoTIFF, a corner of it NaN
for nodata.

    python tests/support/samples.py                    # fetches elev.tif, prints its path
    python tests/support/samples.py jacksboro OUT.tif  # writes the DEM
"""
from __future__ import annotations

import glob
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

PACKAGE = "r-cran-terra"
MEMBER = "usr/lib/R/site-library/terra/ex/elev.tif"


def cache() -> Path:
    root = os.environ.get("VIROVED_CACHE") or Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "viroved"
    return Path(root)


class Unavailable(RuntimeError):
    pass


def _run(command: list[str], cwd: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, check=False)


def _as_root(command: list[str]) -> list[str]:
    if os.geteuid() == 0 or shutil.which("sudo") is None:
        return command
    return ["sudo", *command]


def terra_elev() -> Path:
    """The path of elev.tif in the cache, fetched on first use."""
    target = cache() / PACKAGE / "elev.tif"
    if target.is_file():
        return target
    target.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=target.parent) as work:
        work_dir = Path(work)
        os.chmod(work_dir, 0o755)  # apt-get download hands the file to its _apt user
        done = _run(["apt-get", "download", PACKAGE], work_dir)
        if done.returncode != 0:  # a fresh machine may have no package lists yet
            _run(_as_root(["apt-get", "update", "-q"]), work_dir)
            done = _run(["apt-get", "download", PACKAGE], work_dir)
        debs = glob.glob(str(work_dir / f"{PACKAGE}_*.deb"))
        if done.returncode != 0 or not debs:
            raise Unavailable(f"apt-get download {PACKAGE} failed: {done.stderr.strip() or done.stdout.strip()}")
        unpacked = work_dir / "root"
        done = _run(["dpkg", "-x", debs[0], str(unpacked)], work_dir)
        member = unpacked / MEMBER
        if done.returncode != 0 or not member.is_file():
            raise Unavailable(f"dpkg -x {Path(debs[0]).name} gave no {MEMBER}: {done.stderr.strip()}")
        os.replace(member, target)  # atomic: a reader never sees half a file
    return target


def write_jacksboro(path: str | os.PathLike[str]) -> None:
    import numpy as np
    import rasterio
    from affine import Affine
    from matplotlib import cbook

    dem = cbook.get_sample_data("jacksboro_fault_dem.npz")
    z = dem["elevation"].astype(np.float32)
    z[:30, :50] = np.nan
    top = max(float(dem["ymin"]), float(dem["ymax"]))  # the file names its y bounds the other way round
    transform = Affine(float(dem["dx"]), 0, float(dem["xmin"]), 0, -float(dem["dy"]), top)
    with rasterio.open(path, "w", driver="GTiff", width=z.shape[1], height=z.shape[0], count=1, dtype="float32",
                       crs="EPSG:4326", nodata=np.nan, transform=transform) as f:
        f.write(z, 1)


if __name__ == "__main__":
    if sys.argv[1:2] == ["jacksboro"] and len(sys.argv) == 3:
        write_jacksboro(sys.argv[2])
        sys.exit()
    try:
        print(terra_elev())
    except Unavailable as e:
        sys.exit(str(e))
