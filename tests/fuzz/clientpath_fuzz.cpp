// The client's path from any directory, into a buffer of any size from
// 0 to 255 bytes (the first byte), in a block of exactly that size, so
// that a write past it is caught. Either the directory, a backslash and
// the program's name, the rest zero; or, where that does not fit, an
// empty buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agentlogic.h"
#include "suite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t cbBuffer = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    std::string directory(bytes, strnlen(bytes, size - 1));
    std::string path = directory + "\\" + CLIENT_PROGRAM;

    std::vector<char> buffer(cbBuffer, 'x');
    bool made = MakeClientPath(directory.c_str(), buffer.data(), cbBuffer);

    bool fits = path.size() + 1 <= cbBuffer;
    std::vector<char> expected(cbBuffer, '\0');
    if (fits)
        memcpy(expected.data(), path.data(), path.size());
    if (made != fits || buffer != expected)
    {
        fprintf(stderr, "directory [%s], buffer of %zu bytes: expected %s\n", directory.c_str(), cbBuffer,
                fits ? path.c_str() : "an empty buffer");
        abort();
    }
    return 0;
}
