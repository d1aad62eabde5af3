"""Sample rasters that no one here wrote, fetched once into the shared cache
(VIROVED_CACHE, else ~/.cache/viroved).

terra_elev(): the elevation model of Luxembourg that R's terra package ships
as ex/elev.tif (95 x 90 cells of 30", int16, nodata -32768, WGS 84). Debian's
r-cran-terra carries it: `apt-get download` fetches the package without
installing it (nor R), `dpkg -x` unpacks it.

    python tests/support/samples.py    # fetches it, prints its path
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


if __name__ == "__main__":
    try:
        print(terra_elev())
    except Unavailable as e:
        sys.exit(str(e))
