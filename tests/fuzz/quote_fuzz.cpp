// Any bytes quoted into a buffer of any size from 0 to 255 bytes (the
// first byte), in a block of exactly that size, so that a write past it is
// caught. The result is terminated, printable ASCII alone; whole, it reads
// back to the bytes; cut, it is a prefix of the whole one with the mark.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "trace.h"

namespace
{
// The bytes a whole quoted string stands for; false if it is not one.
bool Unquote(const std::string& quoted, std::string* bytes)
{
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"')
        return false;
    for (size_t i = 1; i + 1 < quoted.size(); ++i)
    {
        if (quoted[i] != '\\')
        {
            bytes->push_back(quoted[i]);
            continue;
        }
        if (i + 2 < quoted.size() && (quoted[i + 1] == '\\' || quoted[i + 1] == '"'))
        {
            bytes->push_back(quoted[++i]);
            continue;
        }
        if (i + 4 >= quoted.size() || quoted[i + 1] != 'x')
            return false;
        bytes->push_back(static_cast<char>(strtoul(quoted.substr(i + 2, 2).c_str(), nullptr, 16)));
        i += 3;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t cbBuffer = data[0];
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<char> whole(input.size() * 4 + 8, 'x');
    QuoteForTrace(input.data(), input.size(), whole.data(), whole.size());
    std::string quoted(whole.data(), strnlen(whole.data(), whole.size()));
    std::string back;
    bool ok = quoted.size() < whole.size() && Unquote(quoted, &back) && back == input;

    std::vector<char> buffer(cbBuffer, 'x');
    QuoteForTrace(input.data(), input.size(), buffer.data(), cbBuffer);
    if (cbBuffer > 0)
    {
        size_t cch = strnlen(buffer.data(), cbBuffer);
        std::string got(buffer.data(), cch);
        ok = ok && cch < cbBuffer;
        for (char c : got)
            ok = ok && c >= 0x20 && c < 0x7F;
        if (quoted.size() < cbBuffer)
            ok = ok && got == quoted;
        else if (!got.empty())
            ok = ok && got.size() >= 5 && got.compare(got.size() - 4, 4, "\"...") == 0 &&
                 quoted.compare(0, got.size() - 4, got, 0, got.size() - 4) == 0;
    }
    if (!ok)
    {
        fprintf(stderr, "%zu bytes quoted into %zu: [%s]\n", input.size(), cbBuffer, quoted.c_str());
        abort();
    }
    return 0;
}
