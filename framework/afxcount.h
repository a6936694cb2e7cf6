// The elements of a fixed array, counted by the compiler: the one way the
// programs, the tests and the kit's runner count one. Stands on the
// language alone, for the platform-free code as for the rest.
#pragma once

#include <stddef.h>

template <typename T, size_t N>
constexpr size_t AfxCountOf(const T (&)[N])
{
    return N;
}
