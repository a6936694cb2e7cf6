// What each run decided, one line of debug output a decision: what a
// debugger or a debug-output viewer shows, "tovra_agent: ..." or
// "reset: ...". Nothing is written to disk or shown, and a run that
// nobody listens to goes on as before.
#pragma once

#include <stddef.h>
#include <stdio.h>

// The longest line written, its program's name and newline included;
// longer ones are cut.
const size_t TRACE_LINE_BYTES = 1024;

// One line, printf-style (the C run-time's own), after the program's
// name. Long lines are cut. Written at once, with whatever rights the
// thread has; kept instead while a CDeferredTrace lives.
void Trace(const char* pszFormat, ...)
#if defined(__MINGW_PRINTF_FORMAT)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#endif
    ;

// While one lives, the lines of Trace are kept rather than written, in
// order, until Write: for work during which the thread acts with fewer
// rights than a viewer's objects may ask for, and whose lines would be
// lost. Lines that no longer fit are counted, and the count is written
// after the rest. One at a time; whatever is kept when it goes is written.
class CDeferredTrace
{
public:
    CDeferredTrace();
    ~CDeferredTrace() { Write(); }
    CDeferredTrace(const CDeferredTrace&) = delete;
    CDeferredTrace& operator=(const CDeferredTrace&) = delete;

    void Keep(const char* pszLine, size_t cchLine);
    // Writes what is kept and keeps nothing from then on.
    void Write();

private:
    // On the heap, as the stack frames stay smaller than a page; without
    // it every line is counted as one that did not fit.
    static const size_t KEPT_BYTES = 16 * 1024;
    char* m_pKept = nullptr;
    size_t m_used = 0;
    unsigned m_notKept = 0;
    bool m_keeping = false;
};

// Room for quoted text: cbText bytes at up to four each ("\xC5"), or a
// path of cchPath characters at up to eight each ("\xC5\xE4", one Korean
// character), with the quotes and the terminator. Longer text is cut.
constexpr size_t QuotedTextBytes(size_t cbText)
{
    return cbText * 4 + 3;
}
constexpr size_t QuotedPathBytes(size_t cchPath)
{
    return cchPath * 8 + 3;
}

// A string from outside (a command line, a registry value), quoted for a
// trace line: between double quotes, with a backslash before a quote or
// a backslash, and every byte outside printable ASCII as \xNN. Cut, and
// ended with "...", if it does not fit; always terminated if cbBuffer > 0.
void QuoteForTrace(const char* pData, size_t cbData, char* pBuffer, size_t cbBuffer);

// A path from outside, quoted the same way, in the ANSI code page as the
// other lines are: a character that the code page holds as it is, as its
// bytes; one that it holds only as a look-alike (a best fit: a full-width
// backslash as "\" in code page 1252), or not at all, as \u and its four
// hexadecimal digits (\U and eight beyond U+FFFF). A name never shows as
// another name, nor as a separator, dot or quote that is not in it.
void QuotePathForTrace(const wchar_t* pszPath, char* pBuffer, size_t cbBuffer);
// The same in a code page of the caller's choosing.
void QuoteTextForTrace(unsigned int codePage, const wchar_t* pszText, char* pBuffer, size_t cbBuffer);

// How the quoting is built: a text as a run of pieces, each what stands
// for the next of its bytes or characters in the quoted string.
const size_t MAX_TRACE_PIECE = 24;
// Writes the piece for the text at *pAt into pPiece (MAX_TRACE_PIECE
// characters, not terminated) and moves *pAt past that text; 0 at its end.
typedef size_t (*TracePiece)(const void* pText, size_t* pAt, char* pPiece);
void QuotePiecesForTrace(TracePiece piece, const void* pText, char* pBuffer, size_t cbBuffer);
// Bytes as they stand in a quoted string; a character as \uXXXX or
// \UXXXXXXXX. Each returns the length written, not terminated.
size_t EscapeBytesForTrace(const char* pBytes, size_t cbBytes, char* pPiece);
size_t EscapeCharacterForTrace(unsigned long codePoint, char* pPiece);

// snprintf as the C run-time has it (msvcrt's _snprintf on Windows, which
// the programs import already), cut where it does not fit, the buffer
// always terminated; the length written.
size_t FormatCut(char* pBuffer, size_t cbBuffer, const char* pszFormat, ...);

// Appends pszItem to the list that the buffer of cbBuffer bytes holds,
// after ", " where it holds something already: the rights or the groups a
// line names. False, with the list cut to the buffer, where it does not fit.
bool AppendListItem(char* pBuffer, size_t cbBuffer, const char* pszItem);
