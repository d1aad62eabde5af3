"""The package's Python-level functions, joined to the top of ``viroved``.

The extension is the package's ``__init__``; its start-up imports this module
once its own functions are in place and adds every name of ``__all__`` to the
package, so ``viroved.<name>`` reaches them beside the drawing functions.
Heavy dependencies (matplotlib, dask, rasterio) are imported by the functions
that need them, never here.
"""
from __future__ import annotations

from viroved.georef import grid
from viroved.palettes import palette, palette_file
from viroved.pyramid import tiles

__all__: list[str] = ["grid", "palette", "palette_file", "tiles"]
