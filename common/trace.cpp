#include "trace.h"

#include "afxwin.h"

#include "exitcodes.h"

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
    if (hThreadToken == nullptr)
        return;
    // Without its token back the thread would go on with the process's
    // rights where it was meant to have fewer: the run stops instead.
    if (!::SetThreadToken(nullptr, hThreadToken))
    {
        _snprintf(szLine, sizeof(szLine) - 1, "%s: the thread's own token could not be put back (error %lu); stopped\n",
                  AfxGetAppName(), ::GetLastError());
        szLine[sizeof(szLine) - 1] = '\0';
        ::OutputDebugStringA(szLine);
        ::ExitProcess(STOPPED_WITHOUT_ITS_TOKEN);
    }
    ::CloseHandle(hThreadToken);
}

namespace
{
struct Text
{
    UINT codePage;
    const wchar_t* pszText;
};

// The next character, a surrogate pair whole, in the code page if it holds
// it exactly: nothing of the code page's best fits, no default character.
// UTF-8 holds every character; only a surrogate without its pair fails.
size_t CharacterPiece(const void* pText, size_t* pAt, char* pPiece)
{
    const Text& text = *static_cast<const Text*>(pText);
    const wchar_t* pch = text.pszText + *pAt;
    if (*pch == L'\0')
        return 0;
    const bool bPair = pch[0] >= 0xD800 && pch[0] < 0xDC00 && pch[1] >= 0xDC00 && pch[1] < 0xE000;
    const int cch = bPair ? 2 : 1;
    *pAt += cch;
    char bytes[4];
    BOOL bDefaultUsed = FALSE;
    const bool bUtf8 = text.codePage == CP_UTF8;
    int cb = ::WideCharToMultiByte(text.codePage, bUtf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, pch, cch,
                                   bytes, sizeof(bytes), nullptr, bUtf8 ? nullptr : &bDefaultUsed);
    if (cb > 0 && !bDefaultUsed)
        return EscapeBytesForTrace(bytes, static_cast<size_t>(cb), pPiece);
    unsigned long codePoint = bPair ? 0x10000 + ((pch[0] - 0xD800UL) << 10) + (pch[1] - 0xDC00UL) : pch[0];
    return EscapeCharacterForTrace(codePoint, pPiece);
}
} // namespace

void QuoteTextForTrace(unsigned int codePage, const wchar_t* pszText, char* pBuffer, size_t cbBuffer)
{
    const Text text = { codePage, pszText };
    QuotePiecesForTrace(CharacterPiece, &text, pBuffer, cbBuffer);
}

void QuotePathForTrace(const wchar_t* pszPath, char* pBuffer, size_t cbBuffer)
{
    QuoteTextForTrace(::GetACP(), pszPath, pBuffer, cbBuffer);
}
