"""A user's script with typical mistakes. scripts/typecheck.sh requires
`mypy --strict` (and pyright) to report an error on each line whose comment
starts with "error:" (followed by words of mypy's message), and on no other
line. Never run."""
from __future__ import annotations

import numpy as np

import viroved

z = np.zeros((40, 30), np.float32)
depth = np.zeros((40, 30))  # float64, where the float32 functions need float32
rgb = np.zeros((40, 30, 3))
limits = np.array([0.0, 10.0, 100.0])
palette = np.ones((3, 4))


def mistakes() -> None:
    viroved.addme(depth, rgb, 0.0, 0.0, 1.0, 1.0, 0, 30, 0, 40, 1, -9999.0, 1.0)  # error: Argument 1 to "addme" has incompatible type
    viroved.addme_pal(z, palette, limits, 0.0, 0.0, 1.0, 1.0, 0, 30, 0, 40, 1, -9999.0, 1.0, 0, hilshade=0.0)  # error: Unexpected keyword argument "hilshade"
    viroved.addmeall(z, rgb, 0.0, 0.0, 1.0, 1.0, 0, 30, 0, 40, 1, -9999.0)  # error: Missing positional argument "alpha"
    viroved.mapColor(5.0, limits, 3, palette)  # error: Missing positional argument "cstcmap"
    viroved.addme_uint8(z, rgb, 0.0, 0.0, 1.0, 1.0, 0, 30, 0, 40, 1, -9999.0, 255)  # error: Argument 2 to "addme_uint8" has incompatible type
    total: int = viroved.addme(z, rgb, 0.0, 0.0, 1.0, 1.0, 0, 30, 0, 40, 1, -9999.0, 1.0)  # error: Incompatible types in assignment
    print(total, viroved.addme_pall)  # error: Module has no attribute "addme_pall"
