#include <winsock2.h>

#include "hostsprobe.h"
#include "afxhandle.h"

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

// The folder that the TCP/IP parameters name, as the system reads it: a
// name of the system's root there ("%SystemRoot%\System32\drivers\etc",
// as Windows writes it) is the system's root, not what the runner's
// environment, which whoever started it set, says. Empty where it names
// any other variable.
std::wstring SystemsFolder(const std::wstring& named)
{
    wchar_t root[MAX_PATH];
    UINT cchRoot = GetSystemWindowsDirectoryW(root, ARRAYSIZE(root));
    if (cchRoot == 0 || cchRoot >= ARRAYSIZE(root))
        return std::wstring();
    std::wstring folder = named;
    for (const std::wstring variable : { L"%SystemRoot%", L"%windir%" })
        if (folder.size() >= variable.size() && SameName(folder.substr(0, variable.size()), variable))
        {
            folder = root + folder.substr(variable.size());
            break;
        }
    return folder.find(L'%') == std::wstring::npos ? folder : std::wstring();
}
} // namespace

std::wstring HostsFilePath()
{
    wchar_t folder[MAX_PATH] = L"";
    DWORD cb = sizeof(folder), type = REG_NONE;
    CRegKey key;
    bool named = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Receive()) == ERROR_SUCCESS)
    {
        named = RegQueryValueExW(key, L"DataBasePath", nullptr, &type, reinterpret_cast<BYTE*>(folder), &cb) ==
                    ERROR_SUCCESS &&
                (type == REG_SZ || type == REG_EXPAND_SZ) && cb >= sizeof(wchar_t) * 2 &&
                folder[ARRAYSIZE(folder) - 1] == L'\0';
    }
    const std::wstring systems = named ? SystemsFolder(folder) : std::wstring();
    if (!systems.empty())
        return Join(systems, L"hosts");
    wchar_t system[MAX_PATH];
    UINT cch = GetSystemDirectoryW(system, ARRAYSIZE(system));
    return Join(std::wstring(system, cch < ARRAYSIZE(system) ? cch : 0), L"drivers\\etc\\hosts");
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

