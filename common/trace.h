// What each run decided, one line of debug output a decision: what a
// debugger or a debug-output viewer shows, "tovra_agent: ..." or
// "reset: ...". Nothing is written to disk or shown, and a run that
// nobody listens to goes on as before.
#pragma once

#include <stddef.h>
#include <stdio.h>

// One line, printf-style (the C run-time's own), after the program's
// name. Long lines are cut.
void Trace(const char* pszFormat, ...)
#if defined(__MINGW_PRINTF_FORMAT)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#endif
    ;

// A string from outside (a command line, a registry value), quoted for a
// trace line: between double quotes, with a backslash before a quote or
// a backslash, and every byte outside printable ASCII as \xNN. Cut, and
// ended with "...", if it does not fit; always terminated if cbBuffer > 0.
void QuoteForTrace(const char* pData, size_t cbData, char* pBuffer, size_t cbBuffer);

// A path from outside, quoted the same way: in the ANSI code page, as the
// other lines are, with what that cannot show as '?'.
void QuotePathForTrace(const wchar_t* pszPath, char* pBuffer, size_t cbBuffer);
