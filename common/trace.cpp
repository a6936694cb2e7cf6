#include "trace.h"

#include "afxwin.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

void Trace(const char* pszFormat, ...)
{
    char szLine[1024];
    int cch = _snprintf(szLine, sizeof(szLine) - 2, "%s: ", AfxGetAppName());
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

    // A line written while the thread acts with fewer rights than the
    // process's (reset.exe in the store, elevated) goes out with the
    // process's own: a viewer's objects may admit administrators alone.
    HANDLE hThreadToken = nullptr;
    if (::OpenThreadToken(::GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &hThreadToken))
        ::RevertToSelf();
    ::OutputDebugStringA(szLine);
    if (hThreadToken)
    {
        ::SetThreadToken(nullptr, hThreadToken);
        ::CloseHandle(hThreadToken);
    }
}

void QuotePathForTrace(const wchar_t* pszPath, char* pBuffer, size_t cbBuffer)
{
    // Longer than any path here, it is cut to what fits.
    char szPath[MAX_PATH * 2] = "";
    ::WideCharToMultiByte(CP_ACP, 0, pszPath, -1, szPath, sizeof(szPath), nullptr, nullptr);
    const void* pEnd = memchr(szPath, '\0', sizeof(szPath));
    size_t cb = pEnd ? static_cast<size_t>(static_cast<const char*>(pEnd) - szPath) : sizeof(szPath);
    QuoteForTrace(szPath, cb, pBuffer, cbBuffer);
}
