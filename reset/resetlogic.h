// The reset tool's path work that needs no window: where Windows keeps a
// virtualised program's files for a protected folder.
#pragma once

#include <stddef.h>

// A 32-bit program of a standard user that writes under a protected
// folder such as c:\Windows is given, by Windows, a copy in the user's
// virtual store instead: the same path, less its drive, under VirtualStore
// in the user's local application data ("C:\Users\someone\AppData\Local").
// Writes that path into the buffer of cchBuffer characters; false, with
// the buffer empty, if the path has no drive ("c:\...") or the result does
// not fit, terminator included. Backslashes at the end of the local folder
// are not doubled.
bool MakeVirtualStorePath(const wchar_t* pszLocalAppData, const wchar_t* pszPath, wchar_t* pBuffer,
                          size_t cchBuffer);
