/* Test-only extension module _exporter: Exporter objects export a writable,
 * zero-filled buffer whose format, itemsize, shape, strides, suboffsets and
 * length are exactly what the test chose, to reach format and layout cases
 * that NumPy never produces.
 *
 *   Exporter(format, itemsize, shape, strides=None, suboffsets=None, nbytes=None)
 *
 * format None exports a null format; strides or suboffsets None export null
 * pointers; nbytes defaults to itemsize times the product of the extents.
 * `exports` counts the buffers currently handed out.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

/* format is bytes or NULL. shape, strides and suboffsets share one zeroed block of 3*ndim+1
   entries that starts at shape; strides and suboffsets stay NULL unless they were given. data
   holds nbytes+1 zero bytes. */
typedef struct {
  PyObject_HEAD
  PyObject *format; /* bytes or NULL */
  Py_ssize_t itemsize;
  int ndim;
  Py_ssize_t *shape; /* ndim each, one allocation */
  Py_ssize_t *strides;
  Py_ssize_t *suboffsets;
  char *data;
  Py_ssize_t nbytes;
  Py_ssize_t exports;
} Exporter;

/* Fills `out` from a sequence of ndim ints; `what` names it in errors. */
static int read_sizes(PyObject *seq, int ndim, Py_ssize_t *out, const char *what) {
  /* PySequence_Fast yields a list or tuple from any sequence or iterable and uses `what` as the
     TypeError text. The length must equal ndim exactly. */
  PyObject *fast = PySequence_Fast(seq, what);
  if (fast == NULL) return -1;
  if (PySequence_Fast_GET_SIZE(fast) != ndim) {
    PyErr_Format(PyExc_ValueError, "%s must have %d entries", what, ndim);
    Py_DECREF(fast);
    return -1;
  }
  for (int i = 0; i < ndim; ++i) {
    /* PyLong_AsSsize_t returns -1 with an exception set for a non-int or an overflow. A -1 without
       an exception is a legal value, such as a negative stride. */
    out[i] = PyLong_AsSsize_t(PySequence_Fast_GET_ITEM(fast, i));
    if (out[i] == -1 && PyErr_Occurred()) {
      Py_DECREF(fast);
      return -1;
    }
  }
  Py_DECREF(fast);
  return 0;
}

static int exporter_init(Exporter *self, PyObject *args, PyObject *kwds) {
  /* format, itemsize and shape are required, with "n" reading itemsize as Py_ssize_t. strides,
     suboffsets and nbytes default to None. */
  static char *names[] = {"format", "itemsize", "shape", "strides", "suboffsets", "nbytes", NULL};
  PyObject *format, *shape, *strides = Py_None, *suboffsets = Py_None, *nbytes = Py_None;
  Py_ssize_t itemsize;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "OnO|OOO", names, &format, &itemsize, &shape, &strides,
                                   &suboffsets, &nbytes))
    return -1;
  /* Refuses a second __init__ once an earlier call has allocated shape or data. */
  if (self->shape != NULL || self->data != NULL) {
    PyErr_SetString(PyExc_TypeError, "Exporter is initialised once");
    return -1;
  }
  if (format != Py_None && !PyBytes_Check(format) && !PyUnicode_Check(format)) {
    PyErr_SetString(PyExc_TypeError, "format must be str, bytes or None");
    return -1;
  }
  Py_ssize_t ndim = PySequence_Size(shape);
  if (ndim < 0) return -1;
  /* 64 is CPython's buffer-protocol dimension limit (PyBUF_MAX_NDIM). */
  if (ndim > 64) {
    PyErr_SetString(PyExc_ValueError, "too many dimensions");
    return -1;
  }
  self->ndim = (int)ndim;
  /* For example, with ndim 2 the block has 7 entries: shape in [0..1], strides in [2..3] and
     suboffsets in [4..5]. The +1 keeps the request nonzero when ndim is 0. */
  self->shape = PyMem_Calloc(3 * (size_t)ndim + 1, sizeof(Py_ssize_t));
  if (self->shape == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  if (read_sizes(shape, self->ndim, self->shape, "shape") < 0) return -1;
  if (strides != Py_None) {
    self->strides = self->shape + ndim;
    if (read_sizes(strides, self->ndim, self->strides, "strides") < 0) return -1;
  }
  if (suboffsets != Py_None) {
    self->suboffsets = self->shape + 2 * ndim;
    if (read_sizes(suboffsets, self->ndim, self->suboffsets, "suboffsets") < 0) return -1;
  }
  /* None exports a NULL format, and bytes are kept as they are. A str is encoded strictly as
     latin-1, so any character above U+00FF fails init. */
  if (format == Py_None)
    self->format = NULL;
  else if (PyBytes_Check(format))
    self->format = Py_NewRef(format);
  else if ((self->format = PyUnicode_AsEncodedString(format, "latin-1", "strict")) == NULL)
    return -1;
  self->itemsize = itemsize;
  if (nbytes != Py_None) {
    self->nbytes = PyLong_AsSsize_t(nbytes);
    if (self->nbytes == -1 && PyErr_Occurred()) return -1;
  } else {
    /* With itemsize 4 and shape (2, 3), nbytes is 24. With ndim 0 it is just itemsize. */
    self->nbytes = itemsize;
    for (int i = 0; i < self->ndim; ++i) self->nbytes *= self->shape[i];
  }
  if (self->nbytes < 0) {
    PyErr_SetString(PyExc_ValueError, "nbytes must not be negative");
    return -1;
  }
  /* The +1 gives zero nbytes a non-null pointer, and getbuffer treats a non-null data as
     initialised. */
  self->data = PyMem_Calloc((size_t)self->nbytes + 1, 1);
  if (self->data == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  return 0;
}

/* Freeing shape also frees strides and suboffsets, which live in the same block. The final
   Py_DECREF drops the reference that instances of a heap type hold on their type. */
static void exporter_dealloc(Exporter *self) {
  Py_XDECREF(self->format);
  PyMem_Free(self->shape);
  PyMem_Free(self->data);
  PyTypeObject *type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

/* Every field is exported whatever flags ask for, except format, which is given only with
   PyBUF_FORMAT. view->obj takes a new reference that PyBuffer_Release drops. shape and the other
   arrays point into this object. */
static int exporter_getbuffer(Exporter *self, Py_buffer *view, int flags) {
  if (self->data == NULL) {
    PyErr_SetString(PyExc_ValueError, "Exporter is not initialised");
    return -1;
  }
  view->obj = Py_NewRef(self);
  view->buf = self->data;
  view->len = self->nbytes;
  view->readonly = 0;
  view->itemsize = self->itemsize;
  view->format = (flags & PyBUF_FORMAT) && self->format != NULL ? PyBytes_AS_STRING(self->format) : NULL;
  view->ndim = self->ndim;
  view->shape = self->shape;
  view->strides = self->strides;
  view->suboffsets = self->suboffsets;
  view->internal = NULL;
  /* Decremented in exporter_releasebuffer, so exports shows the views not yet released. */
  ++self->exports;
  return 0;
}

static void exporter_releasebuffer(Exporter *self, Py_buffer *view) {
  (void)view;
  --self->exports;
}

static PyMemberDef exporter_members[] = {
    {"exports", T_PYSSIZET, offsetof(Exporter, exports), READONLY, "buffers currently exported"},
    {NULL, 0, 0, 0, NULL},
};

/* PyType_GenericNew leaves every field zeroed, so shape and data stay NULL until init. Both the
   once-only check and getbuffer rely on this. */
static PyType_Slot exporter_slots[] = {
    {Py_tp_new, PyType_GenericNew},
    {Py_tp_init, exporter_init},
    {Py_tp_dealloc, exporter_dealloc},
    {Py_tp_members, exporter_members},
    {Py_bf_getbuffer, exporter_getbuffer},
    {Py_bf_releasebuffer, exporter_releasebuffer},
    {0, NULL},
};

static PyType_Spec exporter_spec = {
    .name = "_exporter.Exporter",
    .basicsize = sizeof(Exporter),
    .flags = Py_TPFLAGS_DEFAULT,
    .slots = exporter_slots,
};

/* PyModule_AddObjectRef adds its own reference, so the local one is dropped whether or not adding
   succeeded. */
static int exporter_exec(PyObject *module) {
  PyObject *type = PyType_FromModuleAndSpec(module, &exporter_spec, NULL);
  if (type == NULL) return -1;
  int rc = PyModule_AddObjectRef(module, "Exporter", type);
  Py_DECREF(type);
  return rc;
}

static PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, exporter_exec},
    {0, NULL},
};

/* Uses multi-phase initialisation with no per-module state; exporter_exec creates the type. */
static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    .m_name = "_exporter",
    .m_doc = "Buffer exporter with chosen fields, for tests.",
    .m_size = 0,
    .m_slots = module_slots,
};

/* PyModuleDef_Init returns the definition, and the interpreter then runs the Py_mod_exec slot. */
PyMODINIT_FUNC PyInit__exporter(void) { return PyModuleDef_Init(&module_def); }
