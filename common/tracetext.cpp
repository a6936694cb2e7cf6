#include "trace.h"

#include <string.h>

namespace
{
// One byte as it stands in a quoted string; its length.
size_t Escape(unsigned char c, char* pPiece)
{
    static const char kHex[] = "0123456789ABCDEF";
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
} // namespace

void QuoteForTrace(const char* pData, size_t cbData, char* pBuffer, size_t cbBuffer)
{
    static const char kCut[] = "\"...";
    char piece[4];
    size_t cbWhole = 2;
    for (size_t i = 0; i < cbData; ++i)
        cbWhole += Escape(static_cast<unsigned char>(pData[i]), piece);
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

    size_t at = 0;
    pBuffer[at++] = '"';
    for (size_t i = 0; i < cbData; ++i)
    {
        size_t cb = Escape(static_cast<unsigned char>(pData[i]), piece);
        if (at + cb + 1 > cbRoom)
        {
            memcpy(pBuffer + at, kCut, sizeof(kCut));
            return;
        }
        memcpy(pBuffer + at, piece, cb);
        at += cb;
    }
    pBuffer[at++] = '"';
    pBuffer[at] = '\0';
}
