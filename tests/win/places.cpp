#include "places.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sddl.h>
#include <winioctl.h>

#include "afxsysfn.h"
#include "heldpath.h"
#include "platform.h"
#include "process.h"

// Windows 10 1703 and later make a symbolic link without the privilege
// in developer mode; older ones refuse the flag.
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif
TempFolder::TempFolder(const std::string& name)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    m_path = std::string(temp) + name + "." + std::to_string(GetCurrentProcessId());
    RemoveTree(m_path);
    CreateDirectoryA(m_path.c_str(), nullptr);
}

TempFolder::~TempFolder()
{
    RemoveTree(m_path);
}

namespace
{
// Administrators and SYSTEM, and nobody else, on the place and on all
// that is made in it.
const char kOwnPlaceRights[] = "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

std::string Taken(const std::string& path)
{
    return path + " is there already: the test makes it itself, with rights for administrators and SYSTEM "
                  "alone, and does not use one that someone else may have made (a link, say); take it away and "
                  "run the test again";
}

class OwnPlaceRights
{
public:
    OwnPlaceRights()
    {
        ConvertStringSecurityDescriptorToSecurityDescriptorA(kOwnPlaceRights, SDDL_REVISION_1, &m_descriptor,
                                                             nullptr);
        m_attributes.lpSecurityDescriptor = m_descriptor;
    }
    ~OwnPlaceRights() { LocalFree(m_descriptor); }
    OwnPlaceRights(const OwnPlaceRights&) = delete;
    OwnPlaceRights& operator=(const OwnPlaceRights&) = delete;
    SECURITY_ATTRIBUTES* Attributes() { return m_descriptor ? &m_attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes = { sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE };
};
} // namespace

bool MakeOwnFolder(const std::string& path, std::string* why)
{
    OwnPlaceRights rights;
    if (rights.Attributes() == nullptr)
    {
        *why = "no rights for " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (CreateDirectoryA(path.c_str(), rights.Attributes()))
        return true;
    DWORD error = GetLastError();
    *why = error == ERROR_ALREADY_EXISTS ? Taken(path)
                                         : path + " could not be made (error " + std::to_string(error) + ")";
    return false;
}

bool CopyToOwnFile(const std::string& from, const std::string& to, std::string* why)
{
    OwnPlaceRights rights;
    const std::string content = ReadFile(from);
    HANDLE hFile = rights.Attributes() ? CreateFileA(to.c_str(), GENERIC_WRITE, 0, rights.Attributes(), CREATE_NEW,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr)
                                       : INVALID_HANDLE_VALUE;
    if (hFile == INVALID_HANDLE_VALUE)
    {
        DWORD error = GetLastError();
        *why = error == ERROR_FILE_EXISTS ? Taken(to)
                                          : to + " could not be made (error " + std::to_string(error) + ")";
        return false;
    }
    DWORD written = 0;
    bool copied = !content.empty() && ::WriteFile(hFile, content.data(), static_cast<DWORD>(content.size()),
                                                   &written, nullptr) &&
                  written == content.size();
    CloseHandle(hFile);
    if (!copied)
        *why = to + ": " + from + " could not be copied into it";
    return copied;
}

OwnFolder::OwnFolder(const std::string& path) : m_path(path)
{
    m_made = MakeOwnFolder(path, &m_why);
}

OwnFolder::~OwnFolder()
{
    if (m_made)
        RemoveTree(m_path);
}

bool SamePath(const std::string& a, const std::string& b)
{
    char fullA[MAX_PATH], fullB[MAX_PATH];
    DWORD cchA = GetFullPathNameA(a.c_str(), sizeof(fullA), fullA, nullptr);
    DWORD cchB = GetFullPathNameA(b.c_str(), sizeof(fullB), fullB, nullptr);
    return cchA > 0 && cchA < sizeof(fullA) && cchB > 0 && cchB < sizeof(fullB) &&
           lstrcmpiA(fullA, fullB) == 0;
}

std::string ResolvedPath(const std::string& path)
{
    HANDLE hFile = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return std::string();
    char final[MAX_PATH * 2];
    DWORD cch = GetFinalPathNameByHandleA(hFile, final, sizeof(final), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(hFile);
    if (cch == 0 || cch >= sizeof(final))
        return std::string();
    const std::string resolved(final, cch);
    return resolved.compare(0, 4, "\\\\?\\") == 0 ? resolved.substr(4) : resolved;
}

bool FileExists(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteFile(const std::string& path, const std::string& content)
{
    HANDLE hFile = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = ::WriteFile(hFile, content.data(), static_cast<DWORD>(content.size()), &written,
                          nullptr);
    CloseHandle(hFile);
    return ok && written == content.size();
}

std::string ReadFile(const std::string& path)
{
    HANDLE hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return std::string();
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(hFile, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        content.append(buffer, read);
    CloseHandle(hFile);
    return content;
}

std::vector<std::string> ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE hFind = FindFirstFileA((path + "\\*").c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        std::string name = found.cFileName;
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(hFind, &found));
    FindClose(hFind);
    return names;
}

namespace
{
bool RemoveLinkAt(const std::string& path, bool toFolder);
std::wstring Wide(const std::string& text, UINT codePage);
}

namespace
{
// The tests' removal of their own scratch: the one removal (heldpath.h).
// What it leaves because it cannot hold it as itself is, under Wine, a
// Unix symbolic link that a test made (Link); a Unix call takes it away.
class ScratchRemoval : public CHeldRemoval
{
public:
    std::vector<std::string> linksLeft;
    bool otherTrouble = false;

private:
    void Stays(LPCWSTR path, HeldTrouble why, DWORD) override
    {
        if (why == HeldTrouble::LEADS_ELSEWHERE)
            linksLeft.push_back(Narrow(path));
        else
            otherTrouble = true;
    }
    static std::string Narrow(LPCWSTR path)
    {
        char narrow[MAX_PATH * 2] = "";
        WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, sizeof(narrow), nullptr, nullptr);
        return narrow;
    }
};
} // namespace

bool RemoveTree(const std::string& path)
{
    const size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || cut + 1 == path.size())
        return false;
    const std::wstring folder = Wide(path.substr(0, cut == 2 ? 3 : cut), CP_ACP);
    const std::wstring name = Wide(path.substr(cut + 1), CP_ACP);
    // Under Wine a link is a Unix symbolic link, which any open follows,
    // to what may be held by another: it goes by the Unix call alone.
    if (RunningUnderWine() && IsLink(path))
        return RemoveLinkAt(path, false);
    CHeldPath parent;
    switch (parent.OpenTop(folder.c_str()))
    {
    case CHeldPath::OPENED: break;
    case CHeldPath::NOT_THERE: return true;
    default: return false;
    }
    for (int pass = 0; pass < 2; ++pass)
    {
        ScratchRemoval removal;
        if (removal.Remove(parent, name.c_str()))
            return true;
        if (removal.otherTrouble || removal.linksLeft.empty() || !RunningUnderWine())
            return false;
        for (const std::string& link : removal.linksLeft)
            RemoveLinkAt(link, false);
    }
    return false;
}

namespace
{
// Wine's own calls from a Windows path to the Unix one and back, in its
// kernel32; each answers memory from the process heap.
std::wstring Wide(const std::string& text, UINT codePage = CP_ACP)
{
    int cch = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(cch > 0 ? cch : 1, L'\0');
    MultiByteToWideChar(codePage, 0, text.c_str(), -1, &wide[0], cch);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

std::string UnixFileName(const std::string& path)
{
    auto pfn = AfxSystemFunction<char*(CDECL*)(const WCHAR*)>("kernel32.dll", "wine_get_unix_file_name");
    char* unixName = pfn ? pfn(Wide(path).c_str()) : nullptr;
    if (unixName == nullptr)
        return std::string();
    std::string name = unixName;
    HeapFree(GetProcessHeap(), 0, unixName);
    return name;
}

// Runs a command of the shell of the machine that Wine runs on, which
// Wine lets a Windows program start, with its arguments as $1, $2 ...;
// its exit status, or -1 if it did not run or end in time. Wine hands back
// no process to wait for: the command leaves its status in a file, $0.
int RunUnixCommand(const std::string& command, const std::vector<std::string>& arguments)
{
    auto pfn = AfxSystemFunction<WCHAR*(CDECL*)(const char*)>("kernel32.dll", "wine_get_dos_file_name");
    WCHAR* dosName = pfn ? pfn("/bin/sh") : nullptr;
    if (dosName == nullptr)
        return -1;
    std::wstring application = dosName;
    HeapFree(GetProcessHeap(), 0, dosName);

    char temp[MAX_PATH] = "";
    GetTempPathA(sizeof(temp), temp);
    static LONG s_count = 0;
    const std::string status = std::string(temp) + "unix-status." + std::to_string(GetCurrentProcessId()) + "." +
                               std::to_string(InterlockedIncrement(&s_count));
    const std::string unixStatus = UnixFileName(status);
    if (unixStatus.empty())
        return -1;
    // Each argument quoted as Wine splits a command line, a quote inside
    // with a backslash before it.
    auto quote = [](const std::string& text) {
        std::wstring quoted = L" \"";
        for (wchar_t ch : Wide(text, CP_UTF8))
            quoted += ch == L'"' ? std::wstring(L"\\\"") : std::wstring(1, ch);
        return quoted + L"\"";
    };
    std::wstring commandLine = L"/bin/sh -c" +
                               quote(command + "; echo $? >\"$0.new\" && mv \"$0.new\" \"$0\"") + quote(unixStatus);
    for (const std::string& argument : arguments)
        commandLine += quote(argument);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return -1;
    for (HANDLE handle : { pi.hThread, pi.hProcess })
        if (handle)
            CloseHandle(handle);
    if (!WaitUntil([&] { return GetFileAttributesA(status.c_str()) != INVALID_FILE_ATTRIBUTES; }, MachineWait(10000)))
        return -1;
    int exitStatus = atoi(ReadFile(status).c_str());
    DeleteFileA(status.c_str());
    return exitStatus;
}

// A junction at an empty folder, to a full path or to a name of the
// system's object namespace ("\\RPC Control"). The reparse data of a
// mount point: tag, length, and the name to substitute and the name to
// print, each with its terminator.
bool MakeJunction(const std::string& path, const std::string& target)
{
    std::wstring substitute = Wide(target[0] == '\\' ? target : "\\??\\" + target);
    std::wstring print = Wide(target);
    const WORD cbSubstitute = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    const WORD cbPrint = static_cast<WORD>(print.size() * sizeof(WCHAR));
    const WORD cbNames = static_cast<WORD>(cbSubstitute + cbPrint + 2 * sizeof(WCHAR));
    const WORD cbData = static_cast<WORD>(4 * sizeof(WORD) + cbNames);
    std::vector<BYTE> buffer(8 + cbData);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD header[] = { cbData, 0, 0, cbSubstitute, static_cast<WORD>(cbSubstitute + sizeof(WCHAR)), cbPrint };
    memcpy(&buffer[0], &tag, sizeof(tag));
    memcpy(&buffer[sizeof(tag)], header, sizeof(header));
    memcpy(&buffer[sizeof(tag) + sizeof(header)], substitute.c_str(), cbSubstitute + sizeof(WCHAR));
    memcpy(&buffer[sizeof(tag) + sizeof(header) + cbSubstitute + sizeof(WCHAR)], print.c_str(),
           cbPrint + sizeof(WCHAR));

    if (!CreateDirectoryA(path.c_str(), nullptr))
        return false;
    HANDLE hFolder = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD returned = 0;
    bool made = hFolder != INVALID_HANDLE_VALUE &&
                DeviceIoControl(hFolder, FSCTL_SET_REPARSE_POINT, &buffer[0], static_cast<DWORD>(buffer.size()),
                                nullptr, 0, &returned, nullptr);
    if (hFolder != INVALID_HANDLE_VALUE)
        CloseHandle(hFolder);
    if (!made)
        RemoveDirectoryA(path.c_str());
    return made;
}

// The path that an open file or folder has, as the system resolved it.
std::string FinalPathOf(const std::string& path)
{
    HANDLE hFile = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return std::string();
    char final[MAX_PATH * 2];
    DWORD cch = GetFinalPathNameByHandleA(hFile, final, sizeof(final), FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    CloseHandle(hFile);
    return cch > 0 && cch < sizeof(final) ? std::string(final, cch) : std::string();
}

// A link goes by the call that takes the name away, not what it leads to:
// under Wine only a Unix call does that.
bool RemoveLinkAt(const std::string& path, bool toFolder)
{
    if (RunningUnderWine())
        return RunUnixCommand("test -L \"$1\" && rm -- \"$1\"", { UnixFileName(path) }) == 0;
    return toFolder ? RemoveDirectoryA(path.c_str()) != 0 : DeleteFileA(path.c_str()) != 0;
}
} // namespace

Link::Link(const std::string& path, const std::string& target, bool toFolder) : m_path(path), m_toFolder(toFolder)
{
    if (RunningUnderWine())
        m_made = RunUnixCommand("ln -s -n -- \"$1\" \"$2\"", { UnixFileName(target), UnixFileName(path) }) == 0;
    else if (toFolder)
        m_made = MakeJunction(path, target);
    else
        m_made = CreateSymbolicLinkA(path.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

bool Link::Remove()
{
    if (m_made && RemoveLinkAt(m_path, m_toFolder))
        m_made = false;
    return !m_made;
}

bool IsLink(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return true;
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || cut + 1 == path.size())
        return false;
    std::string parent = FinalPathOf(path.substr(0, cut == 2 ? 3 : cut));
    std::string final = FinalPathOf(path);
    if (parent.empty() || final.empty())
        return false;
    if (parent.back() != '\\')
        parent += '\\';
    return lstrcmpiA(final.c_str(), (parent + path.substr(cut + 1)).c_str()) != 0;
}
