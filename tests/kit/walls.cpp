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
    DWORD cchName = ARRAYSIZE(name), cchDomain = ARRAYSIZE(domain);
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
    case OthersChange::NULL_DACL: return "it has no list of rights: everyone may do anything to it";
    case OthersChange::UNREADABLE: return "its rights could not be read";
    case OthersChange::GRANTED: break;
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
        switch (item.OpenRelative(folder, name.c_str(), kLooking))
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
    const OthersChange change = FolderOthersMayChange(kit.Handle(), trusted, where, ARRAYSIZE(where));
    if (change.kind != OthersChange::NOBODY)
    {
        *problem = Utf8(where) + (change.bAbove ? ", above the kit: " : ": ") + Said(change, true);
        return false;
    }
    return TreeIsTrusted(kit, trusted, problem);
}

namespace
{
// What a handle of a folder of the runner's making may do: list it, open
// what is in it, read its rights. Not delete it: others may then open the
// folder only with delete sharing, which the tests' own opens of their
// temporary folder do not give (heldpath.h holds what it opens so).
const DWORD kMadeFolderAccess = HELD_FOLDER_ACCESS | READ_CONTROL;

// A new folder with rights for Administrators and SYSTEM alone, made by
// its path; said as said is.
bool MakeForAdministratorsAlone(const std::wstring& path, const std::wstring& said, std::string* problem)
{
    CLocalMemory<void> descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1,
                                                              descriptor.Receive(), nullptr))
    {
        *problem = "the rights for " + Utf8(said) + " could not be made: " + SystemError(GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes = { sizeof(attributes), descriptor.Get(), FALSE };
    if (CreateDirectoryW(path.c_str(), &attributes))
        return true;
    const DWORD error = GetLastError();
    *problem = Utf8(said) + (error == ERROR_ALREADY_EXISTS
                                 ? " is there already: give a new folder's path; the runner makes the folder itself, "
                                   "for administrators alone, and takes over none that is there"
                                 : " could not be made: " + SystemError(error));
    return false;
}
} // namespace

bool MakeHeldFolder(const CHeldPath& parent, const std::wstring& name, const CTrustedAccounts& trusted,
                    CHeldPath* folder, std::string* problem)
{
    wchar_t where[CHeldPath::FINAL_PATH_CHARS];
    const std::wstring said = Join(parent.Path(), name);
    if (!parent.FinalDosPath(where, ARRAYSIZE(where)))
    {
        *problem = "where " + Utf8(parent.Path()) + " is could not be read: " + SystemError(GetLastError());
        return false;
    }
    if (!MakeForAdministratorsAlone(Join(where, name), said, problem))
        return false;
    switch (folder->OpenRelative(parent, name.c_str(), kMadeFolderAccess))
    {
    case CHeldPath::OPENED:
        break;
    case CHeldPath::LINK:
        *problem = Utf8(said) + " is a link, not the folder the runner made";
        return false;
    case CHeldPath::NOT_THERE:
    case CHeldPath::FAILED:
        *problem = Utf8(said) + " could not be opened once made: " + SystemError(folder->Error());
        return false;
    }
    // Someone who may take away what is in parent may have put a folder of
    // their own in its place meanwhile: theirs is theirs to change.
    const std::string others = Said(OthersMayChangeHeld(folder->Handle(), false, trusted), true);
    if (!folder->IsFolder() || !others.empty())
    {
        *problem = Utf8(said) + " is not the folder the runner made: " + (others.empty() ? "a file" : others);
        folder->Close();
        return false;
    }
    return true;
}

bool ResultsFolder::Make(const std::wstring& path, const CTrustedAccounts& trusted, std::string* problem)
{
    const std::wstring parent = FolderOf(path);
    switch (m_parent.OpenTop(parent.c_str()))
    {
    case CHeldPath::OPENED:
        break;
    case CHeldPath::NOT_THERE:
        *problem = Utf8(parent) + " is not there: the runner makes the results folder alone, in a folder that is "
                                  "there, since a folder made on the way would take its rights from above";
        return false;
    case CHeldPath::LINK:
    case CHeldPath::FAILED:
        *problem = Utf8(parent) + " could not be opened: " + SystemError(m_parent.Error());
        return false;
    }
    if (!m_parent.IsFolder())
    {
        *problem = Utf8(parent) + " is a file, not a folder";
        return false;
    }
    if (!MakeHeldFolder(m_parent, NameOf(path), trusted, &m_folder, problem))
        return false;

    // The tests are given paths through the folders above: none that
    // someone else may rename or replace.
    wchar_t where[CHeldPath::FINAL_PATH_CHARS];
    const OthersChange change = FolderOthersMayChange(m_folder.Handle(), trusted, where, ARRAYSIZE(where));
    std::string why;
    if (change.kind != OthersChange::NOBODY)
        why = Utf8(where) + (change.bAbove ? ", above the results folder: " : ": ") + Said(change, true) +
              ": give a results folder in a folder that only administrators can change, as README.txt says";
    else if (!m_folder.FinalDosPath(where, ARRAYSIZE(where)))
        why = "where " + Utf8(path) + " is could not be read: " + SystemError(GetLastError());
    if (!why.empty())
    {
        *problem = why;
        // Nothing left behind: the folder made is empty still.
        std::vector<std::string> stays;
        TreeRemoval removal(&stays);
        m_folder.Close();
        removal.DeleteTree(m_parent, NameOf(path).c_str());
        return false;
    }
    m_final = where;
    return true;
}

bool ResultsFolder::Open(const std::wstring& name, DWORD access, DWORD creation, CHeldPath* file,
                         std::string* problem) const
{
    switch (file->OpenRelative(m_folder, name.c_str(), access, creation))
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

void TreeRemoval::OnNotDeleted(LPCWSTR path, DeleteFailure why, DWORD error)
{
    const std::string said = Utf8(path);
    switch (why)
    {
    case DeleteFailure::NOT_OPENED:
        m_trouble->push_back(said + " could not be opened to remove it: " + SystemError(error));
        break;
    case DeleteFailure::LEADS_ELSEWHERE:
        m_trouble->push_back(said + ": a link that leads elsewhere; left as it is, so that nothing is removed "
                                    "through it");
        break;
    case DeleteFailure::NOT_LISTED:
        m_trouble->push_back(said + " could not be looked at: " + SystemError(error));
        break;
    case DeleteFailure::TOO_DEEP:
        m_trouble->push_back(said + " is deeper than the runner removes: left with all below it");
        break;
    case DeleteFailure::NOT_REMOVED:
        m_trouble->push_back(said + " could not be removed: " + SystemError(error));
        break;
    }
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
