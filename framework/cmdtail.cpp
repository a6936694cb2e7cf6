#include "cmdtail.h"

namespace
{
// Bytes compare unsigned: a byte of 0x80 or more is never a blank.
bool IsBlank(unsigned char ch)
{
    return ch != '\0' && ch <= ' ';
}
} // namespace

const char* CommandLineTail(const char* pszCommandLine)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszCommandLine);
    if (*p == '"')
    {
        ++p;
        while (*p != '\0' && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    }
    else
    {
        while (*p != '\0' && !IsBlank(*p))
            ++p;
    }
    while (IsBlank(*p))
        ++p;
    return reinterpret_cast<const char*>(p);
}
