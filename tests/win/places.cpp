#include "places.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include "afxsysfn.h"
#include "heldpath.h"
#include "platform.h"
#include "process.h"
#include "trust.h"

// Windows 10 1703 and later make a symbolic link without the privilege
// in developer mode; older ones refuse the flag.
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif
namespace
{
// Administrators and SYSTEM, and nobody else, on the place and on all
// that is made in it; owned by Administrators, since whoever owns it may
// always change its rights.
const char kOwnPlaceRights[] = "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

std::wstring Wide(const std::string& text, UINT codePage = CP_ACP);

std::string Narrow(LPCWSTR text)
{
    char narrow[MAX_PATH * 2] = "";
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof(narrow), nullptr, nullptr);
    return narrow;
}

std::string ErrorText(DWORD error)
{
    return " (error " + std::to_string(error) + ")";
}

void Say(std::string* why, const std::string& what)
{
    if (why)
        *why = what;
}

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

// The folder at path (a Windows path as the system resolved it), with the
// rights given; false, with the reason, where it is taken.
bool MakeFolderAt(const std::wstring& path, const std::string& shown, FolderRights rights, std::string* why)
{
    OwnPlaceRights own;
    SECURITY_ATTRIBUTES* attributes = rights == FolderRights::AdministratorsAlone ? own.Attributes() : nullptr;
    if (rights == FolderRights::AdministratorsAlone && attributes == nullptr)
    {
        *why = "no rights for " + shown + ErrorText(GetLastError());
        return false;
    }
    if (CreateDirectoryW(path.c_str(), attributes))
        return true;
    DWORD error = GetLastError();
    *why = error == ERROR_ALREADY_EXISTS ? Taken(shown) : shown + " could not be made" + ErrorText(error);
    return false;
}

// What the walk says of where it ended, for a reason.
std::string WhereItEnded(const CHeldWalk& walk, CHeldPath::Result result)
{
    const std::string path = Narrow(walk.Last().Path());
    switch (result)
    {
    case CHeldPath::LINK: return path + " is a link, not followed: nothing there or below it is touched";
    case CHeldPath::FAILED: return path + " could not be opened" + ErrorText(walk.Last().Error());
    case CHeldPath::NOT_THERE: return path + " is not there";
    case CHeldPath::OPENED: break;
    }
    return path;
}

bool RemoveBelow(const CHeldPath& top, const std::string& below, std::string* why);
} // namespace

void OwnFolder::Make(const std::string& top, const std::string& name)
{
    m_path = top + (top.empty() || top.back() != '\\' ? "\\" : "") + name;
    switch (m_top.OpenTop(Wide(top).c_str()))
    {
    case CHeldPath::OPENED: break;
    default: m_why = top + ", where " + name + " is to be made, could not be opened" + ErrorText(m_top.Error()); return;
    }
    MakeBelow(m_top, name);
}

void OwnFolder::MakeBelow(const CHeldPath& above, const std::string& name)
{
    m_above = &above;
    m_name = name;
    if (m_path.empty())
        m_path = Narrow(above.Path()) + "\\" + name;
    // Made by the path that the system resolved for the folder above as it
    // is held: while it is held, that path leads nowhere else.
    WCHAR resolved[CHeldPath::FINAL_PATH_CHARS];
    if (!above.IsOpen() || !above.FinalDosPath(resolved, ARRAYSIZE(resolved)))
    {
        m_why = m_path + ": where it is to be made could not be told" + ErrorText(GetLastError());
        return;
    }
    std::wstring path = resolved;
    if (path.back() != L'\\')
        path += L'\\';
    if (!MakeFolderAt(path + Wide(name), m_path, m_rights, &m_why))
        return;
    m_made = true;
    const CHeldPath::Result held = m_folder.OpenRelative(above, Wide(name).c_str(), HELD_FOLDER_ACCESS);
    const CTrustedAccounts trusted(RunningUnderWine());
    if (held != CHeldPath::OPENED || !m_folder.IsFolder() ||
        (m_rights == FolderRights::AdministratorsAlone &&
         OthersMayChangeHeld(m_folder.Handle(), false, trusted).kind != OthersChange::NOBODY))
    {
        // Renamed away, and something else put in its place, before it
        // could be held: none of it is the test's to remove.
        m_folder.Close();
        m_made = false;
        m_why = m_path + " was made, and then something else was put in its place before the test could hold it";
    }
}

OwnFolder::OwnFolder(const std::string& path, FolderRights rights) : m_rights(rights)
{
    const size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || cut + 1 == path.size())
    {
        m_path = path;
        m_why = path + " names no folder in a folder";
        return;
    }
    Make(path.substr(0, cut == 2 ? 3 : cut), path.substr(cut + 1));
}

OwnFolder::OwnFolder(const CHeldPath& above, const std::string& name, FolderRights rights) : m_rights(rights)
{
    MakeBelow(above, name);
}

OwnFolder::~OwnFolder()
{
    if (!m_made || !m_folder.IsOpen())
        return;
    m_folder.Close();
    RemoveBelow(*m_above, m_name, nullptr);
}

void OwnFolder::Leave()
{
    m_folder.Close();
}

bool OwnFolder::Remove(const std::string& below, std::string* why) const
{
    if (!m_made)
    {
        Say(why, m_why);
        return false;
    }
    return RemoveBelow(m_folder, below, why);
}

TempFolder::TempFolder(const std::string& name) : OwnFolder(FolderRights::AdministratorsAlone)
{
    char temp[MAX_PATH] = "";
    DWORD cch = GetTempPathA(sizeof(temp), temp);
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    char unique[40];
    snprintf(unique, sizeof(unique), ".%lu.%llx", GetCurrentProcessId(), static_cast<unsigned long long>(now.QuadPart));
    std::string top(temp, cch < sizeof(temp) ? cch : 0);
    while (top.size() > 3 && top.back() == '\\')
        top.pop_back();
    Make(top, name + unique);
}

bool CopyToOwnFile(const std::string& from, const std::string& to, std::string* why)
{
    OwnPlaceRights rights;
    const std::string content = ReadFile(from);
    CHandle file(rights.Attributes() ? CreateFileA(to.c_str(), GENERIC_WRITE, 0, rights.Attributes(), CREATE_NEW,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr)
                                     : INVALID_HANDLE_VALUE);
    if (!file)
    {
        DWORD error = GetLastError();
        *why = error == ERROR_FILE_EXISTS ? Taken(to) : to + " could not be made" + ErrorText(error);
        return false;
    }
    DWORD written = 0;
    bool copied = !content.empty() && ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()),
                                                   &written, nullptr) &&
                  written == content.size();
    file.Close();
    if (!copied)
        *why = to + ": " + from + " could not be copied into it";
    return copied;
}

bool HoldFolder(const std::string& top, const std::string& below, CHeldWalk* walk, std::string* why)
{
    const CHeldPath::Result result = walk->Open(Wide(top).c_str(), Wide(below).c_str(), HELD_FOLDER_ACCESS);
    if (result == CHeldPath::OPENED && walk->Last().IsFolder())
        return true;
    *why = result == CHeldPath::OPENED ? Narrow(walk->Last().Path()) + " is a file, not a folder"
                                       : WhereItEnded(*walk, result);
    return false;
}

std::string PathOfHeld(const CHeldPath& held)
{
    WCHAR path[CHeldPath::FINAL_PATH_CHARS];
    return held.FinalDosPath(path, ARRAYSIZE(path)) ? Narrow(path) : std::string();
}

bool SamePath(const std::string& a, const std::string& b)
{
    char fullA[MAX_PATH], fullB[MAX_PATH];
    DWORD cchA = GetFullPathNameA(a.c_str(), sizeof(fullA), fullA, nullptr);
    DWORD cchB = GetFullPathNameA(b.c_str(), sizeof(fullB), fullB, nullptr);
    return cchA > 0 && cchA < sizeof(fullA) && cchB > 0 && cchB < sizeof(fullB) &&
           lstrcmpiA(fullA, fullB) == 0;
}

namespace
{
bool FileInformation(const std::string& path, BY_HANDLE_FILE_INFORMATION* info)
{
    const CHandle file(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file && GetFileInformationByHandle(file, info);
}
} // namespace

bool SameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION infoA, infoB;
    return FileInformation(a, &infoA) && FileInformation(b, &infoB) &&
           infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
           infoA.nFileIndexLow == infoB.nFileIndexLow;
}

std::string ResolvedPath(const std::string& path)
{
    const CHandle file(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file)
        return std::string();
    char final[MAX_PATH * 2];
    DWORD cch = GetFinalPathNameByHandleA(file, final, sizeof(final), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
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
    const CHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
    DWORD written = 0;
    return file && ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
           written == content.size();
}

std::string ReadFile(const std::string& path)
{
    const CHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (file && ::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        content.append(buffer, read);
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

// The tests' removal of their own scratch: the one removal (heldpath.h).
// What it leaves because it cannot hold it as itself is, under Wine, a
// Unix symbolic link that a test made (Link); a Unix call takes it away.
class ScratchRemoval : public CHeldRemoval
{
public:
    std::vector<std::string> linksLeft;
    std::string trouble;   // the first name that stays for another reason

private:
    void OnNotDeleted(LPCWSTR path, DeleteFailure why, DWORD error) override
    {
        if (why == DeleteFailure::LEADS_ELSEWHERE && RunningUnderWine())
            linksLeft.push_back(Narrow(path));
        else if (trouble.empty())
            trouble = Narrow(path) + " " + WordsFor(why) + (error ? ErrorText(error) : "");
    }
    static const char* WordsFor(DeleteFailure why)
    {
        switch (why)
        {
        case DeleteFailure::NOT_OPENED: return "could not be opened";
        case DeleteFailure::LEADS_ELSEWHERE: return "is a link that cannot be held as itself";
        case DeleteFailure::NOT_LISTED: return "could not be listed";
        case DeleteFailure::TOO_DEEP: return "is deeper than a removal goes";
        case DeleteFailure::NOT_REMOVED: return "would not go";
        }
        return "stays";
    }
};

// What below names under the folder that top holds, walked to one name at
// a time and then removed with all in it.
bool RemoveBelow(const CHeldPath& top, const std::string& below, std::string* why)
{
    const size_t cut = below.find_last_of('\\');
    const std::string folder = cut == std::string::npos ? "" : below.substr(0, cut);
    const std::wstring name = Wide(cut == std::string::npos ? below : below.substr(cut + 1));
    if (name.empty())
    {
        Say(why, "\"" + below + "\" names nothing to remove");
        return false;
    }
    CHeldWalk walk;
    const CHeldPath::Result result = walk.Open(top, Wide(folder).c_str(), HELD_FOLDER_ACCESS);
    if (result == CHeldPath::NOT_THERE || (result == CHeldPath::OPENED && !walk.Last().IsFolder()))
        return true;
    if (result != CHeldPath::OPENED)
    {
        Say(why, WhereItEnded(walk, result));
        return false;
    }
    // Under Wine a link is a Unix symbolic link, which any open follows, to
    // what may be held by another: it goes by the Unix call alone, by the
    // path of the folder it is in as that is held.
    WCHAR folderPath[CHeldPath::FINAL_PATH_CHARS];
    if (RunningUnderWine() && walk.Last().FinalDosPath(folderPath, ARRAYSIZE(folderPath)))
    {
        std::string at = Narrow(folderPath);
        if (at.back() != '\\')
            at += '\\';
        at += Narrow(name.c_str());
        if (IsLink(at))
        {
            if (RemoveLinkAt(at, false))
                return true;
            Say(why, at + ": a link that would not go");
            return false;
        }
    }
    for (int pass = 0; pass < 2; ++pass)
    {
        ScratchRemoval removal;
        if (removal.DeleteTree(walk.Last(), name.c_str()))
            return true;
        if (!removal.trouble.empty() || removal.linksLeft.empty())
        {
            Say(why, removal.trouble);
            return false;
        }
        for (const std::string& link : removal.linksLeft)
            RemoveLinkAt(link, false);
    }
    Say(why, Narrow(walk.Last().Path()) + "\\" + Narrow(name.c_str()) + ": a link in it would not go");
    return false;
}
} // namespace

bool RemoveTree(const std::string& top, const std::string& below, std::string* why)
{
    CHeldPath held;
    switch (held.OpenTop(Wide(top).c_str()))
    {
    case CHeldPath::OPENED: return RemoveBelow(held, below, why);
    case CHeldPath::NOT_THERE: return true;
    default: Say(why, top + " could not be opened" + ErrorText(held.Error())); return false;
    }
}

bool RemoveTree(const std::string& path, std::string* why)
{
    if (path.size() < 4 || path[1] != ':' || path[2] != '\\')
    {
        Say(why, path + " is no full path on a drive");
        return false;
    }
    return RemoveTree(path.substr(0, 3), path.substr(3), why);
}

namespace
{
// Wine's own calls from a Windows path to the Unix one and back, in its
// kernel32; each answers memory from the process heap.
std::wstring Wide(const std::string& text, UINT codePage)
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
    const CHandle process(pi.hProcess), thread(pi.hThread);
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
    CHandle folder(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    DWORD returned = 0;
    bool made = folder && DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &buffer[0],
                                          static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    folder.Close();
    if (!made)
        RemoveDirectoryA(path.c_str());
    return made;
}

// The path that an open file or folder has, as the system resolved it.
std::string FinalPathOf(const std::string& path)
{
    const CHandle file(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file)
        return std::string();
    char final[MAX_PATH * 2];
    DWORD cch = GetFinalPathNameByHandleA(file, final, sizeof(final), FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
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

testing::AssertionResult OnlyAdministratorsMayGetAt(const std::string& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return testing::AssertionFailure() << path << ": its rights could not be read";
    BYTE administrators[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
    DWORD cbAdministrators = sizeof(administrators), cbSystem = sizeof(system);
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &cbAdministrators);
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &cbSystem);
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    CHandle token;
    DWORD cb = 0;
    if (RunningUnderWine() && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
        GetTokenInformation(token, TokenUser, user, sizeof(user), &cb);
    PSID wineUser = cb ? reinterpret_cast<TOKEN_USER*>(user)->User.Sid : nullptr;
    testing::AssertionResult result = testing::AssertionSuccess();
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i)
    {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
        char* text = nullptr;
        if (!EqualSid(sid, administrators) && !EqualSid(sid, system) && !(wineUser && EqualSid(sid, wineUser)))
        {
            ConvertSidToStringSidA(sid, &text);
            result = testing::AssertionFailure() << path << ": " << (text ? text : "an account") << " may get at it";
            LocalFree(text);
        }
    }
    if (dacl == nullptr)
        result = testing::AssertionFailure() << path << ": it has no list of rights";
    LocalFree(descriptor);
    return result;
}

namespace
{
// The linked token of the test's own, for access checks: identification
// only; none, with the reason in *why, where there is none.
CHandle OpenLinkedToken(std::string* why)
{
    CHandle token;
    TOKEN_LINKED_TOKEN linked = {};
    DWORD cb = 0;
    if (!RunsElevated())
        *why = "the test does not run elevated: it has no unelevated side";
    else if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()) ||
             !GetTokenInformation(token, TokenLinkedToken, &linked, sizeof(linked), &cb))
        *why = "the test's token has no linked token (UAC is off)" + ErrorText(GetLastError());
    return CHandle(linked.LinkedToken);
}
} // namespace

std::string NoUnelevatedSide()
{
    std::string why;
    OpenLinkedToken(&why);
    return why;
}

testing::AssertionResult UnelevatedSideMayNotChange(const std::string& path)
{
    std::string why;
    const CHandle linked = OpenLinkedToken(&why);
    if (!linked)
        return testing::AssertionFailure() << path << ": " << why;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const SECURITY_INFORMATION kParts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
    DWORD error = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, kParts, nullptr, nullptr, nullptr, nullptr,
                                        &descriptor);
    GENERIC_MAPPING mapping = { FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS };
    PRIVILEGE_SET privileges = {};
    DWORD cbPrivileges = sizeof(privileges), granted = 0;
    BOOL allowed = FALSE;
    const bool checked = error == ERROR_SUCCESS && AccessCheck(descriptor, linked, MAXIMUM_ALLOWED, &mapping,
                                                               &privileges, &cbPrivileges, &granted, &allowed);
    if (error == ERROR_SUCCESS && !checked)
        error = GetLastError();
    LocalFree(descriptor);
    if (!checked)
        return testing::AssertionFailure() << path << ": its rights could not be checked" << ErrorText(error);
    DWORD changes = 0;
    for (const ChangeRight& right : CHANGE_RIGHTS)
        changes |= allowed ? granted & right.mask : 0;
    if (changes == 0)
        return testing::AssertionSuccess();
    char words[256];
    DescribeRights(changes, DirectoryExists(path), words, sizeof(words));
    return testing::AssertionFailure() << path << ": the user's unelevated side may " << words;
}
