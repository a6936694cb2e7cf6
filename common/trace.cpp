#include "trace.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{
// The program's file name without its extension, read once.
const char* ProgramName()
{
    static char s_szName[MAX_PATH];
    if (s_szName[0] == '\0')
    {
        char szModule[MAX_PATH];
        DWORD cch = ::GetModuleFileNameA(nullptr, szModule, sizeof(szModule));
        if (cch == 0 || cch >= sizeof(szModule))
            return "?";
        const char* pName = strrchr(szModule, '\\');
        lstrcpynA(s_szName, pName ? pName + 1 : szModule, sizeof(s_szName));
        if (char* pDot = strrchr(s_szName, '.'))
            *pDot = '\0';
    }
    return s_szName;
}
} // namespace

void Trace(const char* pszFormat, ...)
{
    char szLine[1024];
    int cch = _snprintf(szLine, sizeof(szLine) - 2, "%s: ", ProgramName());
    if (cch < 0)
        return;
    va_list args;
    va_start(args, pszFormat);
    int cchText = _vsnprintf(szLine + cch, sizeof(szLine) - 2 - static_cast<size_t>(cch), pszFormat, args);
    va_end(args);
    // Cut to the buffer if it did not fit; the line ends in a newline, as a
    // viewer shows one line a call.
    size_t end = cchText < 0 ? sizeof(szLine) - 2 : static_cast<size_t>(cch + cchText);
    if (end > sizeof(szLine) - 2)
        end = sizeof(szLine) - 2;
    szLine[end] = '\n';
    szLine[end + 1] = '\0';
    ::OutputDebugStringA(szLine);
}
