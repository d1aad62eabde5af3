/* GL checker: a test-only no-op GL library for the thread test.
 *
 * Loaded RTLD_GLOBAL before viroved is imported, it takes the module's GL
 * calls in place of libGL and draws nothing. Inside every call it checks
 * that the calling thread holds the interpreter lock, and that glBegin and
 * glEnd pair up on each thread: no glBegin inside a glBegin, no glEnd
 * without one, and only colour, vertex and normal calls in between (and no
 * vertex outside). And since the module keeps the lock from glBegin to
 * glEnd, no other thread may open a quad while one is open. Violations are
 * counted, the first one described.
 *
 * Readers: glcheck_violations(), glcheck_first(), glcheck_quads(),
 * glcheck_calls(), and for the calling thread glcheck_thread_quads() and
 * glcheck_open() (whether it is inside a glBegin).
 */
#include <stdatomic.h>
#include <stdio.h>

/* From the interpreter that loads this library; declared here so that the
 * library builds without Python's headers. */
int PyGILState_Check(void);

static atomic_long violations;
static atomic_long quads;
static atomic_long calls;
static atomic_int described;
static char first[256];
static _Thread_local int inside; /* this thread is between glBegin and glEnd */
static _Thread_local long thread_quads;
static _Thread_local char thread_tag; /* its address identifies the thread */
static _Atomic(void *) open_quad;     /* the thread with a quad open, if any */

static void violation(const char *call, const char *what)
{
    atomic_fetch_add(&violations, 1);
    int expected = 0;
    if (atomic_compare_exchange_strong(&described, &expected, 1))
        snprintf(first, sizeof first, "%s: %s", call, what);
}

static void check(const char *call)
{
    atomic_fetch_add(&calls, 1);
    if (!PyGILState_Check())
        violation(call, "called without the interpreter lock");
}

void glBegin(unsigned int mode)
{
    check("glBegin");
    if (mode != 7) /* GL_QUADS */
        violation("glBegin", "mode other than GL_QUADS");
    if (inside)
        violation("glBegin", "inside glBegin");
    void *none = NULL;
    if (!atomic_compare_exchange_strong(&open_quad, &none, (void *)&thread_tag) && none != (void *)&thread_tag)
        violation("glBegin", "while another thread's quad is open");
    inside = 1;
}

void glEnd(void)
{
    check("glEnd");
    if (!inside)
        violation("glEnd", "without glBegin");
    else {
        atomic_fetch_add(&quads, 1);
        ++thread_quads;
    }
    void *mine = &thread_tag;
    atomic_compare_exchange_strong(&open_quad, &mine, NULL);
    inside = 0;
}

void glVertex2d(double x, double y)
{
    (void)x;
    (void)y;
    check("glVertex2d");
    if (!inside)
        violation("glVertex2d", "outside glBegin");
}

void glColor4f(float r, float g, float b, float a)
{
    (void)r;
    (void)g;
    (void)b;
    (void)a;
    check("glColor4f");
}

void glColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    (void)r;
    (void)g;
    (void)b;
    (void)a;
    check("glColor4ub");
}

void glNormal3f(float x, float y, float z)
{
    (void)x;
    (void)y;
    (void)z;
    check("glNormal3f");
}

long glcheck_violations(void)
{
    return atomic_load(&violations);
}

const char *glcheck_first(void)
{
    return atomic_load(&described) ? first : "";
}

long glcheck_quads(void)
{
    return atomic_load(&quads);
}

long glcheck_calls(void)
{
    return atomic_load(&calls);
}

long glcheck_thread_quads(void)
{
    return thread_quads;
}

int glcheck_open(void)
{
    return inside;
}
