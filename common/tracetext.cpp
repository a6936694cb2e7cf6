#include "trace.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace
{
const char kHex[] = "0123456789ABCDEF";

// One byte as it stands in a quoted string; its length.
size_t EscapeByte(unsigned char c, char* pPiece)
{
    if (c == '"' || c == '\\')
    {
        pPiece[0] = '\\';
        pPiece[1] = static_cast<char>(c);
        return 2;
    }
    if (c >= 0x20 && c < 0x7F)
    {
        pPiece[0] = static_cast<char>(c);
        return 1;
    }
    pPiece[0] = '\\';
    pPiece[1] = 'x';
    pPiece[2] = kHex[c >> 4];
    pPiece[3] = kHex[c & 0x0F];
    return 4;
}

struct Bytes
{
    const char* pData;
    size_t cbData;
};

size_t BytePiece(const void* pText, size_t* pAt, char* pPiece)
{
    const Bytes& bytes = *static_cast<const Bytes*>(pText);
    if (*pAt >= bytes.cbData)
        return 0;
    return EscapeByte(static_cast<unsigned char>(bytes.pData[(*pAt)++]), pPiece);
}
} // namespace

size_t EscapeBytesForTrace(const char* pBytes, size_t cbBytes, char* pPiece)
{
    size_t cch = 0;
    for (size_t i = 0; i < cbBytes; ++i)
        cch += EscapeByte(static_cast<unsigned char>(pBytes[i]), pPiece + cch);
    return cch;
}

size_t EscapeCharacterForTrace(unsigned long codePoint, char* pPiece)
{
    const bool bBeyondFourDigits = codePoint > 0xFFFF;
    const size_t cDigits = bBeyondFourDigits ? 8 : 4;
    pPiece[0] = '\\';
    pPiece[1] = bBeyondFourDigits ? 'U' : 'u';
    for (size_t i = 0; i < cDigits; ++i)
        pPiece[2 + i] = kHex[(codePoint >> (4 * (cDigits - 1 - i))) & 0x0F];
    return 2 + cDigits;
}

void QuotePiecesForTrace(TracePiece piece, const void* pText, char* pBuffer, size_t cbBuffer)
{
    static const char kCut[] = "\"...";
    char szPiece[MAX_TRACE_PIECE];
    size_t cbWhole = 2;
    for (size_t at = 0, cb; (cb = piece(pText, &at, szPiece)) != 0;)
        cbWhole += cb;
    // What is cut keeps room for the mark and the terminator, and needs
    // room for a quote besides.
    bool bWhole = cbWhole < cbBuffer;
    if (!bWhole && cbBuffer < sizeof(kCut) + 1)
    {
        if (cbBuffer > 0)
            pBuffer[0] = '\0';
        return;
    }
    const size_t cbRoom = bWhole ? cbBuffer : cbBuffer - sizeof(kCut) + 1;

    size_t written = 0;
    pBuffer[written++] = '"';
    for (size_t at = 0, cb; (cb = piece(pText, &at, szPiece)) != 0;)
    {
        if (written + cb + 1 > cbRoom)
        {
            memcpy(pBuffer + written, kCut, sizeof(kCut));
            return;
        }
        memcpy(pBuffer + written, szPiece, cb);
        written += cb;
    }
    pBuffer[written++] = '"';
    pBuffer[written] = '\0';
}

void QuoteForTrace(const char* pData, size_t cbData, char* pBuffer, size_t cbBuffer)
{
    const Bytes bytes = { pData, cbData };
    QuotePiecesForTrace(BytePiece, &bytes, pBuffer, cbBuffer);
}

bool AppendListItem(char* pBuffer, size_t cbBuffer, const char* pszItem)
{
    size_t at = strlen(pBuffer);
    const char* const pieces[] = { at ? ", " : "", pszItem };
    for (const char* pszPiece : pieces)
    {
        const size_t cchPiece = strlen(pszPiece);
        const bool bFits = at + cchPiece < cbBuffer;
        const size_t cchCopied = bFits ? cchPiece : cbBuffer - 1 - at;
        memcpy(pBuffer + at, pszPiece, cchCopied);
        at += cchCopied;
        pBuffer[at] = '\0';
        if (!bFits)
            return false;
    }
    return true;
}

size_t FormatCut(char* pBuffer, size_t cbBuffer, const char* pszFormat, ...)
{
    if (cbBuffer == 0)
        return 0;
    va_list args;
    va_start(args, pszFormat);
#if defined(_WIN32)
    _vsnprintf(pBuffer, cbBuffer, pszFormat, args);
#else
    vsnprintf(pBuffer, cbBuffer, pszFormat, args);
#endif
    va_end(args);
    pBuffer[cbBuffer - 1] = '\0';
    return strlen(pBuffer);
}
