/* Callgrind client requests for bench/worker.py: zero the counters right
 * before a measured call and dump them, under a label, right after it.
 * Outside valgrind both are a few no-op instructions.
 */
#include <valgrind/callgrind.h>

void cg_zero(void)
{
    CALLGRIND_ZERO_STATS;
}

void cg_dump(const char *label)
{
    CALLGRIND_DUMP_STATS_AT(label);
}

int cg_running(void)
{
    return RUNNING_ON_VALGRIND;
}
