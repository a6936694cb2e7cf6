#include <winsock2.h>

#include "hostsprobe.h"

#include <string.h>

#include "namecache.h"
#include "text.h"

namespace
{
// A name of the runner's own, which only this machine's hosts file can resolve.
const char kProbeHost[] = "tovra-kit-check.test";

bool ProbeHostResolves()
{
    hostent* host = gethostbyname(kProbeHost);
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != sizeof(in_addr))
        return false;
    for (char** address = host->h_addr_list; *address != nullptr; ++address)
    {
        in_addr ip;
        memcpy(&ip, *address, sizeof(ip));
        if (ip.s_addr == htonl(INADDR_LOOPBACK))
            return true;
    }
    return false;
}
} // namespace

std::wstring HostsFilePath()
{
    wchar_t folder[MAX_PATH] = L"";
    DWORD cb = sizeof(folder), type = REG_NONE;
    HKEY key = nullptr;
    bool named = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
    {
        named = RegQueryValueExW(key, L"DataBasePath", nullptr, &type, reinterpret_cast<BYTE*>(folder), &cb) ==
                    ERROR_SUCCESS &&
                (type == REG_SZ || type == REG_EXPAND_SZ) && cb >= sizeof(wchar_t) * 2 &&
                folder[sizeof(folder) / sizeof(folder[0]) - 1] == L'\0';
        RegCloseKey(key);
    }
    wchar_t expanded[MAX_PATH];
    if (named)
    {
        DWORD cch = ExpandEnvironmentStringsW(folder, expanded, sizeof(expanded) / sizeof(expanded[0]));
        if (cch > 0 && cch <= sizeof(expanded) / sizeof(expanded[0]) && expanded[0] != L'\0')
            return Join(expanded, L"hosts");
    }
    UINT cch = GetSystemDirectoryW(expanded, sizeof(expanded) / sizeof(expanded[0]));
    return Join(std::wstring(expanded, cch < sizeof(expanded) / sizeof(expanded[0]) ? cch : 0), L"drivers\\etc\\hosts");
}

bool NamesResolveFromHostsFile(const SavedHostsFile& hosts, std::string* why)
{
    std::string line = std::string("127.0.0.1 ") + kProbeHost + "\r\n";
    if (hosts.existed && !hosts.content.empty() && hosts.content.back() != '\n')
        line = "\r\n" + line;
    DWORD error = ERROR_SUCCESS;
    if (!AppendToFile(hosts.path, line, &error))
    {
        *why = "the hosts file could not be written: " + SystemError(error);
        return false;
    }
    // The name service may take a moment to see the file change.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (attempt > 0)
            Sleep(500);
        FlushNameCache();
        if (ProbeHostResolves())
            return true;
    }
    *why = "names do not resolve from the hosts file here";
    return false;
}

