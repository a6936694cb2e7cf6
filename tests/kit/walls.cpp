#include "walls.h"

#include <aclapi.h>
#include <sddl.h>

#include "text.h"

namespace
{
// NT SERVICE\TrustedInstaller, which owns the system's own files.
const wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Administrators and SYSTEM, and nobody else, on a folder and all made in it;
// owned by Administrators.
const wchar_t kAdministratorsOnly[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// What may be done to a file or folder that changes it, each with its words.
struct Right
{
    DWORD mask;
    const char* onFile;
    const char* onFolder;
    bool countsAbove;   // lets another put a folder in the kit's place
};
const Right kRights[] = {
    { FILE_WRITE_DATA, "write it", "add files to it", false },
    { FILE_APPEND_DATA, "append to it", "add folders to it", false },
    { FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES, "change its attributes", "change its attributes", false },
    { FILE_DELETE_CHILD, "delete what is in it", "delete or rename what is in it", true },
    { DELETE, "delete or rename it", "delete or rename it", true },
    { WRITE_DAC, "change its rights", "change its rights", true },
    { WRITE_OWNER, "take it over", "take it over", true },
};

std::string AccountName(PSID sid)
{
    wchar_t name[256], domain[256];
    DWORD cchName = sizeof(name) / sizeof(name[0]), cchDomain = sizeof(domain) / sizeof(domain[0]);
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &cchName, domain, &cchDomain, &use))
        return Utf8(cchDomain ? std::wstring(domain) + L"\\" + name : std::wstring(name));
    wchar_t* text = nullptr;
    std::string said = ConvertSidToStringSidW(sid, &text) ? Utf8(text) : "an account";
    LocalFree(text);
    return said;
}

// The descriptor of what the handle holds, owner and rights; the caller
// frees it with LocalFree.
PSECURITY_DESCRIPTOR DescriptorOf(HANDLE handle, DWORD* error)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    *error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                             nullptr, nullptr, nullptr, &descriptor);
    return *error == ERROR_SUCCESS ? descriptor : nullptr;
}

// Whether the descriptor of what the handle holds lets nobody untrusted
// change it; else, why not, in *problem, after the path.
bool Trusted(HANDLE handle, const std::wstring& path, bool isFolder, bool above, const TrustedAccounts& trusted,
             std::string* problem)
{
    // Read through a handle of its own for the descriptor, to the same file.
    HANDLE reading = ReOpenFile(handle, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    DWORD error = reading == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    PSECURITY_DESCRIPTOR descriptor = reading == INVALID_HANDLE_VALUE ? nullptr : DescriptorOf(reading, &error);
    if (reading != INVALID_HANDLE_VALUE)
        CloseHandle(reading);
    if (descriptor == nullptr)
    {
        *problem = Utf8(path) + ": its rights could not be read: " + SystemError(error);
        return false;
    }
    std::string others = OthersMayChange(descriptor, isFolder, above, trusted);
    LocalFree(descriptor);
    if (!others.empty())
        *problem = Utf8(path) + ": " + others;
    return others.empty();
}

const DWORD kLooking = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The folder and everything in it, one name at a time; a link is refused.
bool TreeIsTrusted(const CHeldPath& folder, const TrustedAccounts& trusted, std::string* problem)
{
    std::vector<std::wstring> names;
    DWORD error = ERROR_SUCCESS;
    if (!NamesInFolder(folder.Handle(), &names, &error))
    {
        *problem = Utf8(folder.Path()) + " could not be looked into: " + SystemError(error);
        return false;
    }
    for (const std::wstring& name : names)
    {
        CHeldPath item;
        switch (item.OpenIn(folder, name.c_str(), kLooking))
        {
        case CHeldPath::OPENED:
            break;
        case CHeldPath::LINK:
            *problem = Utf8(item.Path()) + ": a link in the kit, which the runner does not follow; unpack the kit "
                                           "afresh";
            return false;
        case CHeldPath::NOT_THERE:
        case CHeldPath::FAILED:
            *problem = Utf8(item.Path()) + " could not be opened: " + SystemError(item.Error());
            return false;
        }
        if (!Trusted(item.Handle(), item.Path(), item.IsFolder(), false, trusted, problem))
            return false;
        if (item.IsFolder() && !TreeIsTrusted(item, trusted, problem))
            return false;
    }
    return true;
}

// The path that the system resolved for what the handle holds, as people
// read it ("C:\kit"); empty if it cannot be read.
std::wstring DosPathOf(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        DWORD cch = GetFinalPathNameByHandleW(handle, &path[0], path.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (cch == 0)
            return std::wstring();
        if (cch < path.size())
            return Readable(path.substr(0, cch));
        path.resize(cch + 1);
    }
}
} // namespace

TrustedAccounts::TrustedAccounts(bool underWine) : m_underWine(underWine)
{
    DWORD cb = sizeof(m_administrators);
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, m_administrators, &cb);
    cb = sizeof(m_system);
    CreateWellKnownSid(WinLocalSystemSid, nullptr, m_system, &cb);
    ConvertStringSidToSidW(kTrustedInstaller, &m_trustedInstaller);
    m_wineUser[0] = 0;
    HANDLE token = nullptr;
    DWORD cbUser = 0;
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    if (m_underWine && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, user, sizeof(user), &cbUser))
        CopySid(sizeof(m_wineUser), m_wineUser, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
    else
        m_underWine = false;
    if (token)
        CloseHandle(token);
}

TrustedAccounts::~TrustedAccounts()
{
    LocalFree(m_trustedInstaller);
}

bool TrustedAccounts::Trusts(PSID sid) const
{
    return EqualSid(sid, const_cast<BYTE*>(m_administrators)) || EqualSid(sid, const_cast<BYTE*>(m_system)) ||
           (m_trustedInstaller && EqualSid(sid, m_trustedInstaller)) ||
           (m_underWine && EqualSid(sid, const_cast<BYTE*>(m_wineUser)));
}

std::string OthersMayChange(PSECURITY_DESCRIPTOR descriptor, bool isFolder, bool above,
                            const TrustedAccounts& trusted)
{
    PSID owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return "its rights could not be read";
    // Its owner may always change its rights.
    if (owner != nullptr && !trusted.Trusts(owner))
        return "owned by " + AccountName(owner) + ", who may change its rights";
    if (!present || dacl == nullptr)
        return "it has no list of rights: everyone may do anything to it";

    GENERIC_MAPPING mapping = { FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS };
    for (DWORD i = 0; i < dacl->AceCount; ++i)
    {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        // What allows: denials are not counted on, and never widen anything.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue;
        auto ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        PSID sid = &ace->SidStart;
        if (trusted.Trusts(sid))
            continue;
        DWORD mask = ace->Mask;
        MapGenericMask(&mask, &mapping);
        std::string may;
        for (const Right& right : kRights)
            if ((mask & right.mask) && (right.countsAbove || !above))
                may += (may.empty() ? "" : ", ") + std::string(isFolder ? right.onFolder : right.onFile);
        if (!may.empty())
            return AccountName(sid) + " may " + may;
    }
    return std::string();
}

bool KitIsTrusted(const std::wstring& kit, const TrustedAccounts& trusted, std::string* problem)
{
    CHeldPath top;
    if (top.OpenTop(kit.c_str()) != CHeldPath::OPENED || !top.IsFolder())
    {
        *problem = Utf8(kit) + " could not be opened as a folder: " + SystemError(top.Error());
        return false;
    }
    if (!Trusted(top.Handle(), kit, true, false, trusted, problem) || !TreeIsTrusted(top, trusted, problem))
        return false;

    // Above it, up to the root of its drive, as the system resolved it.
    std::wstring above = DosPathOf(top.Handle());
    while (above.size() > 3)
    {
        above = FolderOf(above);
        HANDLE folder = CreateFileW(above.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (folder == INVALID_HANDLE_VALUE)
        {
            *problem = Utf8(above) + ", above the kit, could not be opened: " + SystemError(GetLastError());
            return false;
        }
        bool trustedAbove = Trusted(folder, above + L", above the kit", true, true, trusted, problem);
        CloseHandle(folder);
        if (!trustedAbove)
            return false;
    }
    return true;
}

namespace
{
// Administrators and SYSTEM alone may get at what the handle holds, and
// Administrators own it; the error, if not.
DWORD GiveAdministratorsAlone(HANDLE handle)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    DWORD error = ERROR_INVALID_DATA;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, &descriptor,
                                                             nullptr) &&
        GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) &&
        GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        error = SetSecurityInfo(handle, SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                    PROTECTED_DACL_SECURITY_INFORMATION,
                                owner, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    return error;
}

// A new folder with rights for Administrators and SYSTEM alone.
bool MakeForAdministratorsAlone(const std::wstring& path, std::string* problem)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, &descriptor, nullptr);
    SECURITY_ATTRIBUTES attributes = { sizeof(attributes), descriptor, FALSE };
    bool made = CreateDirectoryW(path.c_str(), &attributes) != FALSE;
    if (!made)
        *problem = Utf8(path) + " could not be made: " + SystemError(GetLastError());
    LocalFree(descriptor);
    return made;
}
} // namespace

bool ResultsFolder::Make(const std::wstring& path, std::string* problem)
{
    m_path = path;
    const std::wstring parent = FolderOf(path), name = NameOf(path);
    const DWORD access = HELD_FOLDER_ACCESS | READ_CONTROL | WRITE_DAC | WRITE_OWNER;
    CHeldPath::Result result = m_walk.Open(parent.c_str(), name.c_str(), access);
    if (result == CHeldPath::NOT_THERE && m_walk.Depth() == 0 && m_walk.At(0).IsOpen())
    {
        if (!MakeForAdministratorsAlone(path, problem))
            return false;
        result = m_walk.Open(parent.c_str(), name.c_str(), access);
    }
    if (result == CHeldPath::LINK)
        *problem = Utf8(path) + " is a link: give a folder of its own, new or empty";
    else if (result == CHeldPath::NOT_THERE)
        *problem = Utf8(m_walk.Depth() == 0 && !m_walk.At(0).IsOpen() ? parent : path) + " is not there";
    else if (result == CHeldPath::FAILED)
        *problem = Utf8(m_walk.Last().Path()) + " could not be opened: " + SystemError(m_walk.Last().Error());
    else if (!m_walk.Last().IsFolder())
        *problem = Utf8(path) + " is a file, not a folder";
    if (result != CHeldPath::OPENED || !m_walk.Last().IsFolder())
        return false;

    // Its rights first, so that nobody else can put anything in it once
    // it has been seen empty.
    DWORD error = GiveAdministratorsAlone(m_walk.Last().Handle());
    std::vector<std::wstring> names;
    if (error != ERROR_SUCCESS)
        *problem = Utf8(path) + " could not be given rights for administrators alone: " + SystemError(error);
    else if (!NamesInFolder(m_walk.Last().Handle(), &names, &error))
        *problem = Utf8(path) + " could not be looked into: " + SystemError(error);
    else if (!names.empty())
        *problem = Utf8(path) + " holds something already; give a new or empty folder, so that no earlier results "
                                "are lost or mixed in";
    return problem->empty();
}

bool ResultsFolder::Open(const std::wstring& name, DWORD access, DWORD creation, CHeldPath* file,
                         std::string* problem) const
{
    const CHeldPath& folder = m_walk.Last();
    switch (file->OpenIn(folder, name.c_str(), access, creation))
    {
    case CHeldPath::OPENED:
        if (!file->IsFolder())
            return true;
        *problem = Utf8(file->Path()) + " is a folder";
        return false;
    case CHeldPath::LINK:
        *problem = Utf8(file->Path()) + " is not in the results folder: a link";
        return false;
    case CHeldPath::NOT_THERE:
    case CHeldPath::FAILED:
        break;
    }
    *problem = Utf8(file->Path()) + " could not be opened: " + SystemError(file->Error());
    return false;
}

RunLock::~RunLock()
{
    if (m_mutex)
        CloseHandle(m_mutex);
    if (m_namespace)
        ClosePrivateNamespace(m_namespace, 0);
}

bool RunLock::Take(std::string* why)
{
    const wchar_t kPrefix[] = L"tovra-test-kit";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;BA)(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor,
                                                         nullptr);
    SECURITY_ATTRIBUTES attributes = { sizeof(attributes), descriptor, FALSE };
    HANDLE boundary = CreateBoundaryDescriptorW(kPrefix, 0);
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD cb = sizeof(administrators);
    std::wstring name = L"Global\\tovra-test-kit-runner";
    if (boundary && CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &cb) &&
        AddSIDToBoundaryDescriptor(&boundary, administrators))
    {
        m_namespace = CreatePrivateNamespaceW(&attributes, boundary, kPrefix);
        if (m_namespace == nullptr && GetLastError() == ERROR_ALREADY_EXISTS)
            m_namespace = OpenPrivateNamespaceW(boundary, kPrefix);
        if (m_namespace == nullptr)
            *why = "the runner's namespace could not be made or opened: " + SystemError(GetLastError());
        name = std::wstring(kPrefix) + L"\\runner";
    }
    if (boundary)
        DeleteBoundaryDescriptor(boundary);
    if (why->empty())
    {
        m_mutex = CreateMutexW(&attributes, TRUE, name.c_str());
        if (m_mutex == nullptr)
            *why = "the runner's lock could not be made: " + SystemError(GetLastError());
        else if (GetLastError() == ERROR_ALREADY_EXISTS)
            *why = "another run is under way on this machine: one at a time";
    }
    LocalFree(descriptor);
    return why->empty();
}

bool NamesInFolder(HANDLE folder, std::vector<std::wstring>* names, DWORD* error)
{
    names->clear();
    // A handle of its own to list with: the folder's may be open for its
    // deletion, and a listing keeps its place in the handle.
    HANDLE listing = ReOpenFile(folder, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (listing == INVALID_HANDLE_VALUE)
    {
        *error = GetLastError();
        return false;
    }
    std::vector<BYTE> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(listing, next, buffer.data(), buffer.size()))
    {
        next = FileIdBothDirectoryInfo;
        for (size_t at = 0;;)
        {
            const FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(&buffer[at]);
            std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                names->push_back(name);
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
    *error = GetLastError();
    CloseHandle(listing);
    if (*error == ERROR_NO_MORE_FILES)
        *error = ERROR_SUCCESS;
    return *error == ERROR_SUCCESS;
}
