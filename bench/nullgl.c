/* No-op GL for benchmarks: the six immediate-mode entry points viroved calls,
 * each doing nothing but counting itself.
 *
 * bench/worker.py loads this library RTLD_GLOBAL before importing viroved,
 * so the module's GL calls (and the reference loops' in floor.cpp) bind here
 * instead of to libGL. The counter is volatile, so no call can be dropped,
 * and nullgl_calls() lets the worker check that the binding took place.
 */
#include <stdint.h>

static volatile uint64_t calls;

void glBegin(unsigned int mode)
{
    (void)mode;
    calls = calls + 1;
}

void glEnd(void)
{
    calls = calls + 1;
}

void glVertex2d(double x, double y)
{
    (void)x;
    (void)y;
    calls = calls + 1;
}

void glColor4f(float r, float g, float b, float a)
{
    (void)r;
    (void)g;
    (void)b;
    (void)a;
    calls = calls + 1;
}

void glColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    (void)r;
    (void)g;
    (void)b;
    (void)a;
    calls = calls + 1;
}

void glNormal3f(float x, float y, float z)
{
    (void)x;
    (void)y;
    (void)z;
    calls = calls + 1;
}

uint64_t nullgl_calls(void)
{
    return calls;
}
