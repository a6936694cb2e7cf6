#include "resetlogic.h"
#include "afxcount.h"

#include <string.h>
#include <wchar.h>

namespace
{
const wchar_t VIRTUAL_STORE[] = L"\\VirtualStore";
}

bool MakeVirtualStorePath(const wchar_t* pszLocalAppData, const wchar_t* pszPath, wchar_t* pBuffer,
                          size_t cchBuffer)
{
    if (cchBuffer == 0)   // no room for anything, and maybe no buffer at all
        return false;
    memset(pBuffer, 0, cchBuffer * sizeof(pBuffer[0]));

    size_t cchLocal = wcslen(pszLocalAppData);
    while (cchLocal > 0 && pszLocalAppData[cchLocal - 1] == L'\\')
        --cchLocal;
    bool bHasDrive = pszPath[0] != L'\0' && pszPath[1] == L':' && pszPath[2] == L'\\';
    if (cchLocal == 0 || !bHasDrive)
        return false;
    const wchar_t* pszRest = pszPath + 2;   // "\Windows\..."
    size_t cchStore = AfxCountOf(VIRTUAL_STORE) - 1;
    size_t cchRest = wcslen(pszRest);
    if (cchLocal + cchStore + cchRest + 1 > cchBuffer)
        return false;
    wmemcpy(pBuffer, pszLocalAppData, cchLocal);
    wmemcpy(pBuffer + cchLocal, VIRTUAL_STORE, cchStore);
    wmemcpy(pBuffer + cchLocal + cchStore, pszRest, cchRest);
    return true;
}
