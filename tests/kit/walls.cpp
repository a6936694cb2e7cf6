#include "walls.h"

#include <aclapi.h>
#include <sddl.h>

#include "afxhandle.h"
#include "text.h"

namespace
{
// Administrators and SYSTEM, and nobody else, on a folder and all made in it;
// owned by Administrators.
const wchar_t kAdministratorsOnly[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

std::string AccountName(PSID sid)
{
    wchar_t name[256], domain[256];
    DWORD cchName = AfxCountOf(name), cchDomain = AfxCountOf(domain);
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &cchName, domain, &cchDomain, &use))
        return Utf8(cchDomain ? std::wstring(domain) + L"\\" + name : std::wstring(name));
    CLocalMemory<wchar_t> text;
    return ConvertSidToStringSidW(sid, text.Receive()) ? Utf8(text.Get()) : "an account";
}

// What others may do, in the runner's words; empty if nobody may.
std::string Said(OthersChange change, bool isFolder)
{
    char rights[256];
    switch (change.kind)
    {
    case OthersChange::NOBODY: return std::string();
    case OthersChange::OWNER: return "owned by " + AccountName(change.Who()) + ", who may change its rights";
    case OthersChange::NO_LIST: return "it has no list of rights: everyone may do anything to it";
    case OthersChange::UNREADABLE: return "its rights could not be read";
    case OthersChange::MAY: break;
    }
    DescribeRights(change.dwRights, isFolder, rights, sizeof(rights));
    return AccountName(change.Who()) + " may " + rights;
}

const DWORD kLooking = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The folder and everything in it, one name at a time; a link is refused.
bool TreeIsTrusted(const CHeldPath& folder, const CTrustedAccounts& trusted, std::string* problem)
{
    std::vector<std::wstring> names;
    DWORD error = ERROR_SUCCESS;
    if (!NamesInFolder(folder, &names, &error))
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
        const std::string others = Said(OthersMayChangeHeld(item.Handle(), false, trusted), item.IsFolder());
        if (!others.empty())
        {
            *problem = Utf8(item.Path()) + ": " + others;
            return false;
        }
        if (item.IsFolder() && !TreeIsTrusted(item, trusted, problem))
            return false;
    }
    return true;
}
} // namespace

std::string WhatOthersMayChange(PSECURITY_DESCRIPTOR descriptor, bool isFolder, bool above,
                                const CTrustedAccounts& trusted)
{
    return Said(OthersMayChange(descriptor, above, trusted), isFolder);
}

bool KitIsTrusted(const CHeldPath& kit, const CTrustedAccounts& trusted, std::string* problem)
{
    if (!kit.IsFolder())
    {
        *problem = Utf8(kit.Path()) + " is not a folder";
        return false;
    }
    // The kit's folder, then each above it to the root of its drive, as
    // the system resolved it; then everything in it.
    wchar_t where[CHeldPath::FINAL_PATH_CHARS];
    const OthersChange change = FolderOthersMayChange(kit.Handle(), trusted, where, AfxCountOf(where));
    if (change.kind != OthersChange::NOBODY)
    {
        *problem = Utf8(where) + (change.bAbove ? ", above the kit: " : ": ") + Said(change, true);
        return false;
    }
    return TreeIsTrusted(kit, trusted, problem);
}

namespace
{
// Administrators and SYSTEM alone may get at what the handle holds, and
// Administrators own it; the error, if not.
DWORD GiveAdministratorsAlone(HANDLE handle)
{
    CLocalMemory<void> descriptor;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    DWORD error = ERROR_INVALID_DATA;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, descriptor.Receive(),
                                                             nullptr) &&
        GetSecurityDescriptorOwner(descriptor.Get(), &owner, &defaulted) &&
        GetSecurityDescriptorDacl(descriptor.Get(), &present, &dacl, &defaulted))
        error = SetSecurityInfo(handle, SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                    PROTECTED_DACL_SECURITY_INFORMATION,
                                owner, nullptr, dacl, nullptr);
    return error;
}

// A new folder with rights for Administrators and SYSTEM alone.
bool MakeForAdministratorsAlone(const std::wstring& path, std::string* problem)
{
    CLocalMemory<void> descriptor;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, descriptor.Receive(),
                                                         nullptr);
    SECURITY_ATTRIBUTES attributes = { sizeof(attributes), descriptor.Get(), FALSE };
    bool made = CreateDirectoryW(path.c_str(), &attributes) != FALSE;
    if (!made)
        *problem = Utf8(path) + " could not be made: " + SystemError(GetLastError());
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
    else if (!NamesInFolder(m_walk.Last(), &names, &error))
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
    m_mutex.Close();   // before its namespace
    if (m_namespace)
        ClosePrivateNamespace(m_namespace, 0);
}

bool RunLock::Take(std::string* why)
{
    const wchar_t kPrefix[] = L"tovra-test-kit";
    CLocalMemory<void> descriptor;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;GA;;;BA)(A;;GA;;;SY)", SDDL_REVISION_1,
                                                         descriptor.Receive(), nullptr);
    SECURITY_ATTRIBUTES attributes = { sizeof(attributes), descriptor.Get(), FALSE };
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
        m_mutex.Attach(CreateMutexW(&attributes, TRUE, name.c_str()));
        if (!m_mutex)
            *why = "the runner's lock could not be made: " + SystemError(GetLastError());
        else if (GetLastError() == ERROR_ALREADY_EXISTS)
            *why = "another run is under way on this machine: one at a time";
    }
    return why->empty();
}

bool NamesInFolder(const CHeldPath& folder, std::vector<std::wstring>* names, DWORD* error)
{
    names->clear();
    const bool read = folder.ForEachName(
        [](void* context, LPCWSTR name, int cchName) {
            static_cast<std::vector<std::wstring>*>(context)->emplace_back(name, cchName);
            return true;
        },
        names);
    *error = read ? ERROR_SUCCESS : GetLastError();
    return read;
}
