// A registry value read into the install-directory buffer: the first byte
// says whether it was a string, the rest are the bytes read, in a block of
// exactly their size, so that a read past them is caught. It names a
// directory only if it is a string, not empty, and ends within them; and
// such a directory is told full or not, and any value quoted, without
// reading past its end.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "agentlogic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    bool isString = (data[0] & 1) != 0;
    std::vector<char> read(data + 1, data + size);
    size_t cbRead = read.size();

    bool expected = isString && cbRead > 0 && read[0] != '\0' && memchr(read.data(), '\0', cbRead) != nullptr;
    if (IsInstallDirectory(isString, read.data(), cbRead) != expected)
    {
        fprintf(stderr, "%s of %zu bytes: expected %s\n", isString ? "string" : "other value", cbRead,
                expected ? "a directory" : "no directory");
        abort();
    }
    // Whether it is a full path is read within its terminator, which lies
    // in the block: a read past it is caught.
    if (expected)
        IsFullDirectoryPath(read.data());
    // Its line quotes it within the same bytes, terminated or not.
    const InstallPathRead value = { 0, 0, isString ? 1ul : 4ul, read.data(), cbRead };
    char quoted[4 * 256 + 3];
    QuoteInstallPath(value, quoted, sizeof(quoted));
    return 0;
}
