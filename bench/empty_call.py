"""The instructions one empty-block addme call costs, counted by callgrind.

    valgrind --tool=callgrind --callgrind-out-file=cg.out python bench/empty_call.py 200000
    callgrind_annotate --inclusive=yes cg.out | grep entry_point

The entry point's inclusive count divided by the calls is the per-call cost
of binding, conversion and the body's checks (PYTHONHASHSEED=0 keeps runs
repeatable). Compare two builds by putting each first on PYTHONPATH.
"""
import sys

import numpy as np

import viroved

calls = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
z = np.zeros((3, 3), np.float32)
rgb = np.zeros((3, 3, 3))
addme = viroved.addme
for _ in range(calls):
    addme(z, rgb, 0.0, 0.0, 1.0, 1.0, 0, 0, 0, 0, 1, -99.0, 1.0)
