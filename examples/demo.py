"""Render a synthetic terrain with viroved in a headless OpenGL context.

Six panels, three across and two down, each a 200x150 grid drawn by one
call in a headless Mesa context (EGL, llvmpipe):

  direct colours, cursize 1 | direct colours, cursize 6 | palette, interpolated
  palette, stepped          | water depth, masked       | land-use classes (uint8)

The lake in the middle holds the null value and is left out everywhere.
Each panel gets a short label (Pillow draws the text onto the read-back
pixels).

    python examples/demo.py [out.png]
"""
from __future__ import annotations

import sys
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFont

from headless_gl import GLContext

import viroved

NI, NJ = 200, 150  # cells along x (axis 0) and y (axis 1)
NULL = -9999.0
CELL = 2  # pixels per cell


def terrain() -> np.ndarray:
    """Elevation in metres, with a lake of null cells."""
    x, y = np.meshgrid(np.linspace(0, 1, NI), np.linspace(0, 1, NJ), indexing="ij")
    z = (
        900 * np.exp(-((x - 0.2) ** 2 + (y - 0.75) ** 2) / 0.03)
        + 600 * np.exp(-((x - 0.85) ** 2 + (y - 0.3) ** 2) / 0.05)
        + 120 * np.sin(9 * x) * np.cos(7 * y)
        + 250 * y
        + 200
    )
    lake = (x - 0.5) ** 2 / 0.02 + (y - 0.45) ** 2 / 0.01 < 1
    z[lake] = NULL
    return z.astype(np.float32)


# Class limits (m) and colours (red, green, blue, alpha) of a hypsometric palette.
LIMITS = np.array([0.0, 150.0, 300.0, 450.0, 600.0, 750.0, 900.0, 1100.0])
COLOURS = np.array([
    [0.10, 0.40, 0.20, 1.0],
    [0.30, 0.60, 0.25, 1.0],
    [0.65, 0.75, 0.35, 1.0],
    [0.90, 0.85, 0.45, 1.0],
    [0.80, 0.60, 0.35, 1.0],
    [0.60, 0.40, 0.30, 1.0],
    [0.75, 0.70, 0.70, 1.0],
    [1.00, 1.00, 1.00, 1.0],
])


def direct_colours(z: np.ndarray) -> np.ndarray:
    """Per-cell RGB: the palette evaluated in NumPy, with a little relief shading."""
    rgb = np.stack([np.interp(z, LIMITS, COLOURS[:, c]) for c in range(3)], axis=-1)
    shade = 0.85 + 0.15 * np.clip(np.gradient(z.astype(float), axis=0) / 40, -1, 1)
    return np.clip(rgb * shade[..., None], 0, 1)


LABELS = [
    "addme: direct colours, cursize 1",
    "addme: direct colours, cursize 6",
    "addme_pal: palette, interpolated",
    "addme_pal: palette, stepped (cst_cmap 1)",
    "addme_double_pal_mask: depth, masked",
    "addme_uint8_pal: land-use classes",
]


def font(size: int) -> ImageFont.ImageFont:
    for name in ("DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"):
        try:
            return ImageFont.truetype(name, size)
        except OSError:
            pass
    return ImageFont.load_default()


def labelled(panel: np.ndarray, text: str) -> np.ndarray:
    """The panel with `text` on a pale band across its top-left corner."""
    image = Image.fromarray(panel, "RGBA")
    draw = ImageDraw.Draw(image, "RGBA")
    face = font(13)
    left, top, right, bottom = draw.textbbox((8, 6), text, font=face)
    draw.rectangle((left - 5, top - 4, right + 5, bottom + 4), fill=(255, 255, 255, 215))
    draw.text((8, 6), text, font=face, fill=(20, 20, 20, 255))
    return np.asarray(image)


def main(out: Path) -> None:
    z = terrain()
    rgb = direct_colours(z)
    x, y = np.meshgrid(np.linspace(0, 1, NI), np.linspace(0, 1, NJ), indexing="ij")

    # Water depth after a flood: only cells inside the flooded area are drawn.
    depth = np.clip(500.0 - z.astype(float), 0, None)
    flooded = np.ascontiguousarray((depth <= 0) | (z == NULL))  # bool mask: True leaves a cell out
    depth_limits = np.array([0.0, 50.0, 150.0, 300.0])
    depth_colours = np.array([[0.75, 0.9, 1.0, 1.0], [0.4, 0.7, 1.0, 1.0], [0.1, 0.4, 0.9, 1.0], [0.0, 0.15, 0.5, 1.0]])

    # Land-use classes 0..4 as bytes, 255 for no data, drawn through a stepped palette.
    classes = (np.floor(z / 250).clip(0, 4)).astype(np.uint8)
    classes[(x - 0.7) ** 2 + (y - 0.8) ** 2 < 0.01] = 2
    classes[z == NULL] = 255
    class_limits = np.arange(5.0)
    class_colours = np.array([[0.85, 0.80, 0.45, 1], [0.45, 0.70, 0.30, 1], [0.85, 0.30, 0.25, 1],
                              [0.20, 0.45, 0.25, 1], [0.60, 0.60, 0.60, 1]])

    block = (0.0, 0.0, 1.0, 1.0, 0, NJ, 0, NI)  # ox, oy, dx, dy, jstart, jend, istart, iend
    panels = [
        lambda: viroved.addme(z, rgb, *block, 1, NULL, 1.0),
        lambda: viroved.addme(z, rgb, *block, 6, NULL, 1.0),
        lambda: viroved.addme_pal(z, COLOURS, LIMITS, *block, 1, NULL, 1.0, 0, 0.0),
        lambda: viroved.addme_pal(z, COLOURS, LIMITS, *block, 1, NULL, 1.0, 1, 0.0),
        lambda: viroved.addme_double_pal_mask(depth, depth_colours, depth_limits, *block, 1, NULL, 1.0, 0, flooded),
        lambda: viroved.addme_uint8_pal(classes, class_colours, class_limits, *block, 1, 255.0, 1.0, 1),
    ]
    with GLContext() as gl:
        images = [gl.render(draw, world=(0, NI, 0, NJ), size=(NI * CELL, NJ * CELL), clear=(0.93, 0.93, 0.93, 1.0))
                  for draw in panels]
    images = [labelled(image, text) for image, text in zip(images, LABELS)]
    gap = np.full((NJ * CELL, 8, 4), 255, np.uint8)
    rows = [np.concatenate([images[k], gap, images[k + 1], gap, images[k + 2]], axis=1) for k in (0, 3)]
    picture = np.concatenate([rows[0], np.full((8, rows[0].shape[1], 4), 255, np.uint8), rows[1]], axis=0)
    out.parent.mkdir(parents=True, exist_ok=True)
    Image.fromarray(picture, "RGBA").save(out, optimize=True)
    print(f"wrote {out} ({picture.shape[1]}x{picture.shape[0]})")


if __name__ == "__main__":
    main(Path(sys.argv[1] if len(sys.argv) > 1 else "docs/demo.png"))
