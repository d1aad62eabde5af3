"""A real, headless OpenGL context: EGL surfaceless (Mesa's llvmpipe).

The demo, the tests and the benchmarks draw with viroved into it; an
application would use its own window's context instead.

The context is a compatibility-profile one, so immediate mode works, made
current with no surface for the duration of each render; drawing goes into a
framebuffer object sized per render. Everything here goes through ctypes
handles on libEGL.so.1 and libGL.so.1 opened RTLD_LOCAL: lookups on those
handles find libGL's own functions, never the recorder's, so the context's
own set-up calls are not recorded.
"""
from __future__ import annotations

import ctypes
import os
from collections.abc import Callable
from ctypes import POINTER, byref, c_char_p, c_double, c_float, c_int, c_uint, c_ubyte, c_void_p

import numpy as np

EGL_NONE = 0x3038
EGL_SUCCESS = 0x3000
EGL_EXTENSIONS = 0x3055
EGL_SURFACE_TYPE = 0x3033
EGL_PBUFFER_BIT = 0x0001
EGL_RENDERABLE_TYPE = 0x3040
EGL_OPENGL_BIT = 0x0008
EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE = 0x3024, 0x3023, 0x3022, 0x3021
EGL_OPENGL_API = 0x30A2
EGL_PLATFORM_SURFACELESS_MESA = 0x31DD
EGL_CONTEXT_OPENGL_PROFILE_MASK = 0x30FD
EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT = 0x0002

GL_NO_ERROR = 0
GL_COLOR_BUFFER_BIT = 0x4000
GL_ALL_ATTRIB_BITS = 0x000FFFFF
GL_PROJECTION = 0x1701
GL_MODELVIEW = 0x1700
GL_RGBA = 0x1908
GL_RGBA8 = 0x8058
GL_UNSIGNED_BYTE = 0x1401
GL_PACK_ALIGNMENT = 0x0D05
GL_FRAMEBUFFER = 0x8D40
GL_RENDERBUFFER = 0x8D41
GL_COLOR_ATTACHMENT0 = 0x8CE0
GL_FRAMEBUFFER_COMPLETE = 0x8CD5
GL_RENDERER = 0x1F01
GL_VERSION = 0x1F02
GL_BLEND = 0x0BE2
GL_SRC_ALPHA = 0x0302
GL_ONE_MINUS_SRC_ALPHA = 0x0303

# GL 1.x entry points taken from libGL.so.1 itself: (restype, argtypes).
_GL_FUNCTIONS = {
    "glGetError": (c_uint, ()),
    "glGetString": (c_char_p, (c_uint,)),
    "glViewport": (None, (c_int, c_int, c_int, c_int)),
    "glMatrixMode": (None, (c_uint,)),
    "glLoadIdentity": (None, ()),
    "glOrtho": (None, (c_double,) * 6),
    "glClearColor": (None, (c_float,) * 4),
    "glClear": (None, (c_uint,)),
    "glPushAttrib": (None, (c_uint,)),
    "glPopAttrib": (None, ()),
    "glEnable": (None, (c_uint,)),
    "glDisable": (None, (c_uint,)),
    "glBlendFunc": (None, (c_uint, c_uint)),
    "glPixelStorei": (None, (c_uint, c_int)),
    "glReadPixels": (None, (c_int, c_int, c_int, c_int, c_uint, c_uint, c_void_p)),
    "glFinish": (None, ()),
    "glBegin": (None, (c_uint,)),
    "glEnd": (None, ()),
    "glVertex2d": (None, (c_double, c_double)),
    "glColor4f": (None, (c_float,) * 4),
    "glColor4ub": (None, (c_ubyte,) * 4),
    "glNormal3f": (None, (c_float,) * 3),
}

# Framebuffer-object entry points, GL 3.0, found through eglGetProcAddress.
_GL_EXTENDED = {
    "glGenFramebuffers": (None, (c_int, POINTER(c_uint))),
    "glBindFramebuffer": (None, (c_uint, c_uint)),
    "glGenRenderbuffers": (None, (c_int, POINTER(c_uint))),
    "glBindRenderbuffer": (None, (c_uint, c_uint)),
    "glRenderbufferStorage": (None, (c_uint, c_uint, c_int, c_int)),
    "glFramebufferRenderbuffer": (None, (c_uint, c_uint, c_uint, c_uint)),
    "glCheckFramebufferStatus": (c_uint, (c_uint,)),
}


class EGLUnavailable(RuntimeError):
    pass


class GLFunctions:
    """Typed ctypes functions of the real libGL, e.g. gl.glEnable(GL_BLEND)."""


def _load(name: str) -> ctypes.CDLL:
    try:
        return ctypes.CDLL(name, mode=os.RTLD_LOCAL)
    except OSError as e:
        raise EGLUnavailable(f"cannot load {name} ({e}); install Debian's libegl1 libgl1 libegl-mesa0 libgl1-mesa-dri") from None


class GLContext:
    """An offscreen compatibility-profile GL context.

    It is current only inside render(), so GL calls made elsewhere in the
    tests find no current context and do nothing.
    """

    def __init__(self) -> None:
        self.egl = egl = _load("libEGL.so.1")
        self.libgl = _load("libGL.so.1")
        egl.eglGetProcAddress.restype = c_void_p
        egl.eglGetProcAddress.argtypes = (c_char_p,)
        egl.eglGetError.restype = c_int
        egl.eglQueryString.restype = c_char_p
        egl.eglQueryString.argtypes = (c_void_p, c_int)
        egl.eglInitialize.argtypes = (c_void_p, POINTER(c_int), POINTER(c_int))
        egl.eglBindAPI.argtypes = (c_uint,)
        egl.eglChooseConfig.argtypes = (c_void_p, POINTER(c_int), POINTER(c_void_p), c_int, POINTER(c_int))
        egl.eglCreateContext.restype = c_void_p
        egl.eglCreateContext.argtypes = (c_void_p, c_void_p, c_void_p, POINTER(c_int))
        egl.eglMakeCurrent.argtypes = (c_void_p, c_void_p, c_void_p, c_void_p)
        egl.eglDestroyContext.argtypes = (c_void_p, c_void_p)
        egl.eglTerminate.argtypes = (c_void_p,)

        client_ext = (egl.eglQueryString(None, EGL_EXTENSIONS) or b"").decode()
        if "EGL_MESA_platform_surfaceless" not in client_ext.split():
            raise EGLUnavailable(f"EGL has no EGL_MESA_platform_surfaceless (client extensions: {client_ext!r}); install Debian's libegl-mesa0")
        get_display = self._egl_proc("eglGetPlatformDisplayEXT", c_void_p, (c_uint, c_void_p, POINTER(c_int)))
        self.display = get_display(EGL_PLATFORM_SURFACELESS_MESA, None, None)
        if not self.display:
            self._egl_fail("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)")
        major, minor = c_int(), c_int()
        if not egl.eglInitialize(self.display, byref(major), byref(minor)):
            self._egl_fail("eglInitialize")
        if not egl.eglBindAPI(EGL_OPENGL_API):
            self._egl_fail("eglBindAPI(EGL_OPENGL_API)")
        attribs = _attrib_list(
            EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        )
        config, n = c_void_p(), c_int()
        if not egl.eglChooseConfig(self.display, attribs, byref(config), 1, byref(n)) or n.value < 1:
            self._egl_fail("eglChooseConfig (an RGBA8 desktop-OpenGL config)")
        ctx_attribs = _attrib_list(EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT)
        self.context = egl.eglCreateContext(self.display, config, None, ctx_attribs)
        if not self.context:
            self._egl_fail("eglCreateContext (compatibility profile)")
        self._make_current()

        self.gl = gl = GLFunctions()
        for name, (restype, argtypes) in _GL_FUNCTIONS.items():
            fn = getattr(self.libgl, name)
            fn.restype, fn.argtypes = restype, argtypes
            setattr(gl, name, fn)
        for name, (restype, argtypes) in _GL_EXTENDED.items():
            setattr(gl, name, self._egl_proc(name, restype, argtypes))
        self.renderer = gl.glGetString(GL_RENDERER).decode()
        self.version = gl.glGetString(GL_VERSION).decode()

        fbo, rbo = c_uint(), c_uint()
        gl.glGenFramebuffers(1, byref(fbo))
        gl.glGenRenderbuffers(1, byref(rbo))
        self._fbo, self._rbo, self._size = fbo.value, rbo.value, None
        self._release()

    def _egl_proc(self, name: str, restype, argtypes):
        address = self.egl.eglGetProcAddress(name.encode())
        if not address:
            raise EGLUnavailable(f"eglGetProcAddress({name!r}) found nothing")
        return ctypes.CFUNCTYPE(restype, *argtypes)(address)

    def _egl_fail(self, what: str) -> None:
        raise EGLUnavailable(f"{what} failed with EGL error 0x{self.egl.eglGetError():04x}")

    def _gl_errors(self) -> list[str]:
        errors = []
        while (err := self.gl.glGetError()) != GL_NO_ERROR and len(errors) < 8:
            errors.append(f"0x{err:04x}")
        return errors

    def _check_gl(self, what: str) -> None:
        if errors := self._gl_errors():
            raise AssertionError(f"GL errors {', '.join(errors)} {what}")

    def _target(self, width: int, height: int) -> None:
        gl = self.gl
        gl.glBindFramebuffer(GL_FRAMEBUFFER, self._fbo)
        if self._size != (width, height):
            gl.glBindRenderbuffer(GL_RENDERBUFFER, self._rbo)
            gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height)
            gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, self._rbo)
            status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER)
            if status != GL_FRAMEBUFFER_COMPLETE:
                raise AssertionError(f"framebuffer {width}x{height} incomplete: 0x{status:04x}")
            self._size = (width, height)

    def render(
        self,
        draw_fn: Callable[[], object],
        world: tuple[float, float, float, float] = (0.0, 1.0, 0.0, 1.0),
        size: tuple[int, int] = (64, 64),
        clear: tuple[float, float, float, float] = (0.0, 0.0, 0.0, 0.0),
    ) -> np.ndarray:
        """Call draw_fn with world=(left, right, bottom, top) filling a
        size=(width, height) framebuffer cleared to clear; return its pixels.

        The result is a uint8 array of shape (height, width, 4), RGBA, in
        image order: row 0 is the top (world y = top), column 0 the left.
        GL state draw_fn changes (blending, current colour, ...) is restored
        afterwards; any GL error raised while drawing fails the render.
        """
        gl = self.gl
        width, height = size
        self._make_current()
        try:
            self._gl_errors()  # left by an earlier render that raised
            self._target(width, height)
            gl.glViewport(0, 0, width, height)
            gl.glMatrixMode(GL_PROJECTION)
            gl.glLoadIdentity()
            gl.glOrtho(*world, -1.0, 1.0)
            gl.glMatrixMode(GL_MODELVIEW)
            gl.glLoadIdentity()
            gl.glClearColor(*clear)
            gl.glClear(GL_COLOR_BUFFER_BIT)
            gl.glPushAttrib(GL_ALL_ATTRIB_BITS)
            try:
                draw_fn()
            except BaseException:
                gl.glEnd()  # in case draw_fn stopped between glBegin and glEnd
                gl.glPopAttrib()
                raise
            gl.glPopAttrib()
            self._check_gl("while drawing")
            gl.glFinish()
            pixels = np.empty((height, width, 4), dtype=np.uint8)
            gl.glPixelStorei(GL_PACK_ALIGNMENT, 1)
            gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.ctypes.data)
            self._check_gl("reading pixels")
        finally:
            self._release()
        return np.ascontiguousarray(pixels[::-1])

    def _make_current(self) -> None:
        if not self.egl.eglMakeCurrent(self.display, None, None, self.context):
            self._egl_fail("eglMakeCurrent with no surface")

    def _release(self) -> None:
        self.egl.eglMakeCurrent(self.display, None, None, None)

    def __enter__(self) -> GLContext:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        self._release()
        self.egl.eglDestroyContext(self.display, self.context)
        self.egl.eglTerminate(self.display)


def _attrib_list(*values: int):
    return (c_int * (len(values) + 1))(*values, EGL_NONE)
