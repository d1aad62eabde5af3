/* A do-nothing extension function with viroved's calling convention
 * (METH_FASTCALL | METH_KEYWORDS): it binds and converts nothing and returns
 * 0.0. The benchmarks call it with addme's 13 arguments to price the
 * interpreter's share of a call.
 *
 * Also the least work of one interpolating mapColor call, as its interface
 * fixes it: both arrays' buffers requested as viroved requests them
 * (PyBUF_RECORDS) and given back, and a new list of four floats returned.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyObject *zero;

static PyObject *noop(PyObject *self, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames)
{
    (void)self;
    (void)args;
    (void)nargsf;
    (void)kwnames;
    Py_INCREF(zero);
    return zero;
}

static PyObject *least_map_colour(PyObject *self, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames)
{
    (void)self;
    (void)kwnames;
    if (PyVectorcall_NARGS(nargsf) != 5) {
        PyErr_SetString(PyExc_TypeError, "least_map_colour takes mapColor's 5 arguments by position");
        return NULL;
    }
    Py_buffer limits, colours;
    if (PyObject_GetBuffer(args[1], &limits, PyBUF_RECORDS) < 0)
        return NULL;
    if (PyObject_GetBuffer(args[3], &colours, PyBUF_RECORDS) < 0) {
        PyBuffer_Release(&limits);
        return NULL;
    }
    PyBuffer_Release(&colours);
    PyBuffer_Release(&limits);
    PyObject *list = PyList_New(4);
    for (Py_ssize_t c = 0; list != NULL && c < 4; ++c) {
        PyObject *item = PyFloat_FromDouble(0.25 * (double)c);
        if (item == NULL) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, c, item);
    }
    return list;
}

static PyMethodDef methods[] = {
    {"least_map_colour", (PyCFunction)(void (*)(void))least_map_colour, METH_FASTCALL | METH_KEYWORDS,
     "least_map_colour(zValue, colorValues, paletteSize, colorPalette, cstcmap)\n--\n\n"
     "Requests and gives back both arrays' buffers, returns a list of 4 floats."},
    {"noop", (PyCFunction)(void (*)(void))noop, METH_FASTCALL | METH_KEYWORDS,
     "noop(array, rgb, ox, oy, dx, dy, jstart, jend, istart, iend, cursize, nullvalue, alpha)\n--\n\n"
     "Ignores its arguments and returns 0.0."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "noop", NULL, -1, methods, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_noop(void)
{
    zero = PyFloat_FromDouble(0.0);
    if (zero == NULL)
        return NULL;
    return PyModule_Create(&module);
}
