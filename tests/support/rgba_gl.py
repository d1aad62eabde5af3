"""An image drawn as one textured quad in the headless GL context: the
texture calls the image path's users make, through libGL's own handle."""
from __future__ import annotations

import ctypes
from ctypes import c_float, c_int, c_uint, c_void_p

import numpy as np

GL_TEXTURE_2D = 0x0DE1
GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER = 0x2801, 0x2800
GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T = 0x2802, 0x2803
GL_CLAMP_TO_EDGE = 0x812F
GL_NEAREST = 0x2600
GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE = 0x2300, 0x2200, 0x1E01
GL_RGBA, GL_RGBA8, GL_UNSIGNED_BYTE = 0x1908, 0x8058, 0x1401
GL_UNPACK_ALIGNMENT = 0x0CF5
GL_ALPHA_TEST, GL_GREATER = 0x0BC0, 0x0204
GL_QUADS = 7

_FUNCTIONS = {
    "glGenTextures": (None, (c_int, ctypes.POINTER(c_uint))),
    "glDeleteTextures": (None, (c_int, ctypes.POINTER(c_uint))),
    "glBindTexture": (None, (c_uint, c_uint)),
    "glTexParameteri": (None, (c_uint, c_uint, c_int)),
    "glTexEnvi": (None, (c_uint, c_uint, c_int)),
    "glTexImage2D": (None, (c_uint, c_int, c_int, c_int, c_int, c_int, c_uint, c_uint, c_void_p)),
    "glTexSubImage2D": (None, (c_uint, c_int, c_int, c_int, c_int, c_int, c_uint, c_uint, c_void_p)),
    "glPixelStorei": (None, (c_uint, c_int)),
    "glEnable": (None, (c_uint,)),
    "glDisable": (None, (c_uint,)),
    "glAlphaFunc": (None, (c_uint, c_float)),
    "glBegin": (None, (c_uint,)),
    "glEnd": (None, ()),
    "glTexCoord2f": (None, (c_float, c_float)),
    "glVertex2f": (None, (c_float, c_float)),
    "glFinish": (None, ()),
}


class Textures:
    """Typed texture functions of the libGL that `context` (a GLContext) loaded."""

    def __init__(self, context) -> None:
        for name, (restype, argtypes) in _FUNCTIONS.items():
            fn = getattr(context.libgl, name)
            fn.restype, fn.argtypes = restype, argtypes
            setattr(self, name, fn)

    def new_texture(self, width: int, height: int) -> int:
        """A GL_NEAREST RGBA8 texture of that size; call with the context current."""
        name = c_uint()
        self.glGenTextures(1, ctypes.byref(name))
        self.glBindTexture(GL_TEXTURE_2D, name.value)
        for parameter, value in ((GL_TEXTURE_MIN_FILTER, GL_NEAREST), (GL_TEXTURE_MAG_FILTER, GL_NEAREST),
                                 (GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE), (GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE)):
            self.glTexParameteri(GL_TEXTURE_2D, parameter, value)
        self.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, None)
        return name.value

    def upload(self, texture: int, image: np.ndarray) -> None:
        """glTexSubImage2D of a (rows, columns, 4) uint8 image: row 0 at t = 0."""
        assert image.dtype == np.uint8 and image.flags.c_contiguous
        self.glBindTexture(GL_TEXTURE_2D, texture)
        self.glPixelStorei(GL_UNPACK_ALIGNMENT, 1)
        self.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.shape[1], image.shape[0], GL_RGBA, GL_UNSIGNED_BYTE,
                             image.ctypes.data)

    def quad(self, texture: int, x0: float, y0: float, x1: float, y1: float) -> None:
        """The texture on one quad from (x0, y0) to (x1, y1), texels copied as
        they are (GL_REPLACE), texels of alpha 0 discarded (the alpha test)."""
        self.glBindTexture(GL_TEXTURE_2D, texture)
        self.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE)
        self.glEnable(GL_TEXTURE_2D)
        self.glEnable(GL_ALPHA_TEST)
        self.glAlphaFunc(GL_GREATER, 0.0)
        self.glBegin(GL_QUADS)
        for s, t, x, y in ((0, 0, x0, y0), (1, 0, x1, y0), (1, 1, x1, y1), (0, 1, x0, y1)):
            self.glTexCoord2f(s, t)
            self.glVertex2f(x, y)
        self.glEnd()
        self.glDisable(GL_ALPHA_TEST)
        self.glDisable(GL_TEXTURE_2D)

    def delete(self, texture: int) -> None:
        name = c_uint(texture)
        self.glDeleteTextures(1, ctypes.byref(name))
