/* GL recorder: a test-only library placed in front of libGL.
 *
 * The tests load it RTLD_GLOBAL before importing viroved, so the module's
 * immediate-mode calls bind here instead of to libGL. Each call is appended
 * to an in-memory log with its arguments' exact bits, then forwarded to the
 * real libGL, so drawing into a current context still happens (with no
 * current context glvnd turns the forwarded call into a no-op).
 *
 * Readers: glrec_count(), glrec_copy() and glrec_clear(); tests/support/gl.py
 * mirrors struct glrec_call.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum glrec_op {
    GLREC_BEGIN = 1,
    GLREC_END = 2,
    GLREC_VERTEX2D = 3,
    GLREC_COLOR4F = 4,
    GLREC_COLOR4UB = 5,
    GLREC_NORMAL3F = 6,
};

struct glrec_call {
    uint32_t op;
    uint32_t mode; /* glBegin's argument */
    union {
        double d[2];
        float f[4];
        unsigned char ub[4];
    } args;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct glrec_call *calls;
static size_t count, capacity;
static int overflowed;

static void (*real_glBegin)(unsigned int);
static void (*real_glEnd)(void);
static void (*real_glVertex2d)(double, double);
static void (*real_glColor4f)(float, float, float, float);
static void (*real_glColor4ub)(unsigned char, unsigned char, unsigned char, unsigned char);
static void (*real_glNormal3f)(float, float, float);
static int forwarding;

/* RTLD_LOCAL keeps libGL out of the global scope, so dlsym on its own handle
 * finds libGL's definitions and never these. */
__attribute__((constructor)) static void resolve_libgl(void)
{
    void *gl = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!gl)
        return;
    *(void **)&real_glBegin = dlsym(gl, "glBegin");
    *(void **)&real_glEnd = dlsym(gl, "glEnd");
    *(void **)&real_glVertex2d = dlsym(gl, "glVertex2d");
    *(void **)&real_glColor4f = dlsym(gl, "glColor4f");
    *(void **)&real_glColor4ub = dlsym(gl, "glColor4ub");
    *(void **)&real_glNormal3f = dlsym(gl, "glNormal3f");
    forwarding = real_glBegin && real_glEnd && real_glVertex2d && real_glColor4f && real_glColor4ub
                 && real_glNormal3f;
}

static void record(const struct glrec_call *call)
{
    pthread_mutex_lock(&lock);
    if (count == capacity && !overflowed) {
        size_t grown = capacity ? capacity * 2 : 4096;
        struct glrec_call *bigger = realloc(calls, grown * sizeof *calls);
        if (bigger) {
            calls = bigger;
            capacity = grown;
        } else {
            overflowed = 1;
        }
    }
    if (count < capacity)
        calls[count++] = *call;
    pthread_mutex_unlock(&lock);
}

void glBegin(unsigned int mode)
{
    struct glrec_call call = {.op = GLREC_BEGIN, .mode = mode};
    record(&call);
    if (forwarding)
        real_glBegin(mode);
}

void glEnd(void)
{
    struct glrec_call call = {.op = GLREC_END};
    record(&call);
    if (forwarding)
        real_glEnd();
}

void glVertex2d(double x, double y)
{
    struct glrec_call call = {.op = GLREC_VERTEX2D, .args.d = {x, y}};
    record(&call);
    if (forwarding)
        real_glVertex2d(x, y);
}

void glColor4f(float r, float g, float b, float a)
{
    struct glrec_call call = {.op = GLREC_COLOR4F, .args.f = {r, g, b, a}};
    record(&call);
    if (forwarding)
        real_glColor4f(r, g, b, a);
}

void glColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    struct glrec_call call = {.op = GLREC_COLOR4UB, .args.ub = {r, g, b, a}};
    record(&call);
    if (forwarding)
        real_glColor4ub(r, g, b, a);
}

void glNormal3f(float x, float y, float z)
{
    struct glrec_call call = {.op = GLREC_NORMAL3F, .args.f = {x, y, z, 0.0f}};
    record(&call);
    if (forwarding)
        real_glNormal3f(x, y, z);
}

/* 1 when every recorded call is also forwarded to libGL. */
int glrec_forwarding(void)
{
    return forwarding;
}

/* Number of calls logged, or -1 if the log ran out of memory (calls lost). */
long glrec_count(void)
{
    pthread_mutex_lock(&lock);
    long n = overflowed ? -1 : (long)count;
    pthread_mutex_unlock(&lock);
    return n;
}

/* Copies up to max calls from the start of the log; returns how many. */
size_t glrec_copy(struct glrec_call *out, size_t max)
{
    pthread_mutex_lock(&lock);
    size_t n = count < max ? count : max;
    if (n)
        memcpy(out, calls, n * sizeof *calls);
    pthread_mutex_unlock(&lock);
    return n;
}

void glrec_clear(void)
{
    pthread_mutex_lock(&lock);
    count = 0;
    overflowed = 0;
    pthread_mutex_unlock(&lock);
}

size_t glrec_call_size(void)
{
    return sizeof(struct glrec_call);
}
