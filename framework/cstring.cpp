// CString: an 8-bit string in the ANSI code page, owned on the heap, and
// loaded from the program's string table.
#include "afxwin.h"

#include <stdlib.h>
#include <string.h>

CString::CString(LPCSTR psz)
{
    *this = psz;
}

CString::~CString()
{
    if (m_bOwned)
        free(m_psz);
}

CString& CString::operator=(LPCSTR psz)
{
    if (psz == m_psz)
        return *this;

    char* pNew = nullptr;
    if (psz != nullptr && psz[0] != '\0')
    {
        size_t cb = strlen(psz) + 1;
        pNew = static_cast<char*>(malloc(cb));
        if (pNew != nullptr)
            memcpy(pNew, psz, cb);
    }
    if (m_bOwned)
        free(m_psz);
    m_psz = pNew ? pNew : const_cast<char*>("");
    m_bOwned = pNew != nullptr;
    return *this;
}

BOOL CString::LoadString(UINT nID)
{
    // LoadStringA fills the buffer up to one byte short when the string is
    // longer; grow until it fits.
    for (int cchBuffer = 256; cchBuffer <= 0x10000; cchBuffer *= 2)
    {
        char* pBuffer = static_cast<char*>(malloc(cchBuffer));
        if (pBuffer == nullptr)
            break;
        int cch = ::LoadStringA(AfxGetResourceHandle(), nID, pBuffer, cchBuffer);
        if (cch < cchBuffer - 1)
        {
            *this = cch > 0 ? pBuffer : "";
            free(pBuffer);
            return cch > 0;
        }
        free(pBuffer);
    }
    *this = "";
    return FALSE;
}
