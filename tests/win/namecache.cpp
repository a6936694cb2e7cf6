#include "namecache.h"

#include "afxsysfn.h"

#include <windows.h>

#include <string.h>

bool FlushNameCache()
{
    HMODULE hDnsApi = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (hDnsApi == nullptr)   // Windows 7 without KB2533623 knows no such flag
    {
        wchar_t path[MAX_PATH];
        const wchar_t name[] = L"\\dnsapi.dll";
        UINT cch = GetSystemDirectoryW(path, ARRAYSIZE(path));
        if (cch > 0 && cch + ARRAYSIZE(name) <= ARRAYSIZE(path))
        {
            memcpy(path + cch, name, sizeof(name));
            hDnsApi = LoadLibraryW(path);
        }
    }
    if (hDnsApi == nullptr)
        return false;
    auto flush = AfxSystemFunction<BOOL(WINAPI*)(void)>(hDnsApi, "DnsFlushResolverCache");
    bool flushed = flush != nullptr && flush();
    FreeLibrary(hDnsApi);
    return flushed;
}
