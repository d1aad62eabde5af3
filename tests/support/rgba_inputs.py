"""Inputs and expectations for the image path: randomised palettes and grids
in the exactness tests' style, the image a recorded GL stream describes, and
GL's 8-bit conversion written plainly."""
from __future__ import annotations

import numpy as np

from support import model

def random_block(rng, shape):
    """(jstart, jend, istart, iend) and a cursize, either sign, inside `shape`."""
    cursize = int(rng.choice([1, 1, 2, 3, -1, -2]))
    j0, j1 = sorted(int(x) for x in rng.integers(0, shape[1] + 1, 2))
    i0, i1 = sorted(int(x) for x in rng.integers(0, shape[0] + 1, 2))
    if cursize < 0:
        return (j1 - 1, j0 - 1, i1 - 1, i0 - 1), cursize
    return (j0, j1, i0, i1), cursize


def image_shape(block, cursize):
    return len(range(block[0], block[1], cursize)), len(range(block[2], block[3], cursize))


def stream_image(calls, block, cursize):
    """The float32 image (as uint32 bits) that a recorded palette draw over
    `block` describes: a drawn cell's glColor4f bits at its pixel, zeros
    elsewhere; and which pixels were drawn. The draw used ox = oy = 0 and
    dx = dy = 1, so a quad's first vertex is (i, j)."""
    rows, columns = image_shape(block, cursize)
    bits = np.zeros((rows, columns, 4), np.uint32)
    drawn = np.zeros((rows, columns), bool)
    assert len(calls) % 8 == 0
    for k in range(0, len(calls), 8):
        colour, corner = calls[k + 1], calls[k + 2]
        assert colour[0] == "glColor4f" and corner[0] == "glVertex2d"
        i, j = int(corner[1]), int(corner[2])
        r, c = (j - block[0]) // cursize, (i - block[2]) // cursize
        bits[r, c] = colour.bits
        drawn[r, c] = True
    return bits, drawn


def model_image(array, rgb, values, block, cursize, *, nullvalue, mask, stepped, alpha):
    """The float32 image of the plain model (None alpha: the palette's), as
    uint32 bits, and the ZeroDivisionError that ends the walk."""
    walk = model.Block(*block, cursize)
    cells, error = model.palette_cells(
        array, rgb, values, walk, null_test=nullvalue is not None, nullvalue=nullvalue, mask=mask,
        cst_cmap=int(stepped), alpha_from_palette=alpha is None, alpha=alpha)
    image = np.zeros(image_shape(block, cursize) + (4,), np.float32)
    for i, j, colour in cells:
        image[(j - block[0]) // cursize, (i - block[2]) // cursize] = colour
    return image.view(np.uint32), error


def gl_bytes(colours: np.ndarray) -> np.ndarray:
    """GL's conversion to 8 bits, plainly: clamp to [0, 1] (NaN to 0), then the
    integer nearest c x 255 (halves up), computed in double precision."""
    c = np.nan_to_num(np.asarray(colours, np.float64), nan=0.0)
    return np.floor(np.clip(c, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8)


def drawing_args(name, array, rgb, values, block, cursize, *, nullvalue, alpha, cst_cmap, mask):
    """Positional arguments of palette function `name` over `block`, one world unit per cell."""
    args = [array, rgb, values, 0.0, 0.0, 1.0, 1.0, *block, cursize, nullvalue, alpha, cst_cmap]
    if model.pair_of(name).alpha_from_palette:
        args.append(0.0)  # hillshade
    if name.endswith("_mask"):
        args.append(mask)
    return args

