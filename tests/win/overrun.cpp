// A function that writes past an array on its stack, built with the
// programs' stack protection (tests/CMakeLists.txt), for the guard's tests.
#include <stddef.h>
#include <string.h>

void OverrunAnArrayOnTheStack(size_t cb)
{
    char buffer[8];
    volatile size_t count = cb;
    memset(buffer, 'x', count);
    __asm__ volatile("" : : "r"(buffer) : "memory");
}
