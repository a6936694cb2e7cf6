// ARRAYSIZE as winnt.h defines it, for the platform-free code, which is
// also built where there is no windows.h.
#pragma once

#include <stddef.h>

#ifndef ARRAYSIZE
#define ARRAYSIZE(A) (sizeof(A) / sizeof((A)[0]))
#endif
