#include "trace.h"

#include "afxwin.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// Where the lines go while a CDeferredTrace lives; the programs have one thread.
CDeferredTrace* s_pKeeper = nullptr;

// "<program>: " and the text, ended by a newline, into szLine; its length.
template <size_t N>
size_t FormatLine(char (&szLine)[N], const char* pszFormat, va_list args)
{
    size_t cch = FormatCut(szLine, N - 2, "%s: ", AfxGetAppName());
    int cchText = _vsnprintf(szLine + cch, N - 2 - cch, pszFormat, args);
    // Cut to the buffer if it did not fit; the line ends in a newline, as a
    // viewer shows one line a call.
    size_t end = cchText < 0 ? N - 2 : cch + static_cast<size_t>(cchText);
    if (end > N - 2)
        end = N - 2;
    szLine[end] = '\n';
    szLine[end + 1] = '\0';
    return end + 1;
}
} // namespace

void Trace(const char* pszFormat, ...)
{
    char szLine[TRACE_LINE_BYTES];
    va_list args;
    va_start(args, pszFormat);
    size_t cchLine = FormatLine(szLine, pszFormat, args);
    va_end(args);
    if (s_pKeeper)
        s_pKeeper->Keep(szLine, cchLine);
    else
        ::OutputDebugStringA(szLine);
}

CDeferredTrace::CDeferredTrace()
{
    if (s_pKeeper == nullptr)
    {
        s_pKeeper = this;
        m_keeping = true;
        m_pKept = static_cast<char*>(malloc(KEPT_BYTES));
    }
}

void CDeferredTrace::Keep(const char* pszLine, size_t cchLine)
{
    if (m_pKept == nullptr || m_used + cchLine + 1 > KEPT_BYTES)
    {
        ++m_notKept;
        return;
    }
    memcpy(m_pKept + m_used, pszLine, cchLine + 1);
    m_used += cchLine + 1;
}

void CDeferredTrace::Write()
{
    if (!m_keeping)
        return;
    s_pKeeper = nullptr;
    m_keeping = false;
    for (size_t at = 0; at < m_used; at += strlen(m_pKept + at) + 1)
        ::OutputDebugStringA(m_pKept + at);
    free(m_pKept);
    m_pKept = nullptr;
    m_used = 0;
    if (m_notKept)
        Trace("%u more lines did not fit where they were kept", m_notKept);
}

namespace
{
struct Text
{
    UINT codePage;
    const wchar_t* pszText;
};

// The most bytes that one character, a surrogate pair whole, takes in a
// code page that lines are written in: four, in UTF-8.
const int MAX_CHARACTER_BYTES = 4;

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
    char bytes[MAX_CHARACTER_BYTES];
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
