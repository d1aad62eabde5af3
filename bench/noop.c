/* A do-nothing extension function with viroved's calling convention
 * (METH_FASTCALL | METH_KEYWORDS): it binds and converts nothing and returns
 * 0.0. The benchmarks call it with addme's 13 arguments to price the
 * interpreter's share of a call.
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

static PyMethodDef methods[] = {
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
