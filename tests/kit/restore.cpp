#include "restore.h"

#include <shlobj.h>
#include <winternl.h>

#include <stdlib.h>
#include <string.h>

#include "afxhandle.h"
#include "afxsysfn.h"
#include "walls.h"

const wchar_t kStateKey[] = L"SOFTWARE\\tovra-test-kit";

namespace
{
const wchar_t kStateValue[] = L"run under way";
const char kStateHeader[] = "tovra-test-kit state 2";
}

// ---------------------------------------------------------------------------
// The hosts file

bool SaveHostsFile(const std::wstring& path, SavedHostsFile* saved, std::string* problem)
{
    saved->path = path;
    DWORD error = ERROR_SUCCESS;
    FileRead read = ReadWholeFile(path, &saved->content, &error);
    if (read == FileRead::Failed)
    {
        *problem = "the hosts file " + Utf8(path) + " could not be read: " + SystemError(error);
        return false;
    }
    saved->existed = read == FileRead::Read;
    return true;
}

void RestoreHostsFile(const SavedHostsFile& saved, Cleanup* cleanup)
{
    std::string now;
    DWORD error = ERROR_SUCCESS;
    FileRead read = ReadWholeFile(saved.path, &now, &error);
    if (read == FileRead::Failed)
    {
        cleanup->failed.push_back("the hosts file " + Utf8(saved.path) + " could not be read to put it back: " +
                                  SystemError(error));
        return;
    }
    bool exists = read == FileRead::Read;
    if (exists == saved.existed && (!exists || now == saved.content))
        return;
    bool putBack;
    if (saved.existed)
    {
        putBack = WriteWholeFile(saved.path, saved.content, &error);
    }
    else
    {
        putBack = DeleteFileW(saved.path.c_str()) != FALSE;
        error = GetLastError();
    }
    if (putBack)
        cleanup->done.push_back(saved.existed ? "put back the hosts file"
                                              : "removed the hosts file, which was not there");
    else
        cleanup->failed.push_back("the hosts file " + Utf8(saved.path) + " could not be put back: " +
                                  SystemError(error));
}

// ---------------------------------------------------------------------------
// Registry keys

namespace
{
HKEY RootKey(const std::wstring& root)
{
    return root == L"HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

std::wstring ParentOf(const std::wstring& relative)
{
    size_t cut = relative.find_last_of(L'\\');
    return cut == std::wstring::npos ? std::wstring() : relative.substr(0, cut);
}

std::wstring Below(const std::wstring& path, const std::wstring& relative)
{
    return relative.empty() ? path : path + L"\\" + relative;
}

LONG ReadValues(HKEY key, RegistryValues* values)
{
    values->clear();
    DWORD count = 0, maxName = 0, maxData = 0;
    LONG result = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName,
                                   &maxData, nullptr, nullptr);
    // A value that grows while it is read is read again, a few times.
    for (DWORD index = 0, retries = 0; result == ERROR_SUCCESS;)
    {
        std::wstring name(maxName + 1, L'\0');
        std::vector<BYTE> data(maxData + 1);
        DWORD cchName = name.size(), cbData = data.size(), type = REG_NONE;
        result = RegEnumValueW(key, index, &name[0], &cchName, nullptr, &type, data.data(), &cbData);
        if (result == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (result == ERROR_MORE_DATA && retries++ < 5)
        {
            result = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &maxName,
                                      &maxData, nullptr, nullptr);
            maxName = maxName > cchName ? maxName : cchName;
            maxData = maxData > cbData ? maxData : cbData;
            continue;
        }
        if (result != ERROR_SUCCESS)
            return result;
        name.resize(cchName);
        data.resize(cbData);
        (*values)[name] = { type, data };
        ++index;
        retries = 0;
    }
    return result;
}

// A registry link is a key whose SymbolicLinkValue, of type REG_LINK,
// names the key it leads to. Each key that cleanup.txt names, and every
// key below it, is opened as itself (REG_OPTION_OPEN_LINK): a link is
// then the link, never what it leads to, and nothing is read, put back or
// removed through it. The keys on the way to a named one are those the
// system resolves (HKCU\Software\Classes is the system's own link to the
// user's classes).
const wchar_t kLinkValue[] = L"SymbolicLinkValue";

bool IsRegistryLink(HKEY key)
{
    DWORD type = REG_NONE;
    return RegQueryValueExW(key, kLinkValue, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS && type == REG_LINK;
}

enum class KeyOpened
{
    Opened,
    NotThere,
    Link,     // opened as the link itself
    Failed,   // *error says why
};

KeyOpened OpenKeyAsItself(HKEY from, const std::wstring& name, REGSAM access, CRegKey* key, LONG* error)
{
    *error = RegOpenKeyExW(from, name.c_str(), REG_OPTION_OPEN_LINK, access | KEY_QUERY_VALUE, key->Receive());
    if (*error == ERROR_FILE_NOT_FOUND)
        return KeyOpened::NotThere;
    if (*error != ERROR_SUCCESS)
        return KeyOpened::Failed;
    return IsRegistryLink(*key) ? KeyOpened::Link : KeyOpened::Opened;
}

// The same, made where it is missing: one that someone else made meanwhile
// is looked at as itself, as one that was there.
KeyOpened OpenOrMakeKey(HKEY from, const std::wstring& name, REGSAM access, CRegKey* key, LONG* error)
{
    KeyOpened opened = OpenKeyAsItself(from, name, access, key, error);
    if (opened != KeyOpened::NotThere)
        return opened;
    DWORD disposition = 0;
    *error = RegCreateKeyExW(from, name.c_str(), 0, nullptr, 0, access | KEY_QUERY_VALUE, nullptr, key->Receive(),
                             &disposition);
    if (*error != ERROR_SUCCESS)
        return KeyOpened::Failed;
    return disposition == REG_CREATED_NEW_KEY ? KeyOpened::Opened : OpenKeyAsItself(from, name, access, key, error);
}

std::wstring BelowKey(const std::wstring& relative, const std::wstring& name)
{
    return relative.empty() ? name : relative + L"\\" + name;
}

// What reading or changing a key's tree came to: the system's error, or
// a registry link where the runner would have gone through it, by its
// path below the named key ("" for the named key itself).
struct KeyResult
{
    LONG error = ERROR_SUCCESS;
    bool link = false;
    std::wstring linkBelow;

    bool Done() const { return error == ERROR_SUCCESS && !link; }
};

KeyResult LinkAt(const std::wstring& below)
{
    KeyResult result;
    result.link = true;
    result.linkBelow = below;
    return result;
}

// The key at relative below the held key, one name at a time, each as
// itself, made where missing if asked.
KeyResult OpenBelow(HKEY from, const std::wstring& relative, const std::wstring& done, REGSAM access, bool make,
                    CRegKey* key)
{
    const size_t cut = relative.find(L'\\');
    const std::wstring name = relative.substr(0, cut), here = BelowKey(done, name);
    KeyResult result;
    CRegKey next;
    CRegKey* opened = cut == std::wstring::npos ? key : &next;
    switch (make ? OpenOrMakeKey(from, name, access, opened, &result.error)
                 : OpenKeyAsItself(from, name, access, opened, &result.error))
    {
    case KeyOpened::Opened: break;
    case KeyOpened::NotThere: result.error = ERROR_FILE_NOT_FOUND; return result;
    case KeyOpened::Link: return LinkAt(here);
    case KeyOpened::Failed: return result;
    }
    return cut == std::wstring::npos ? result : OpenBelow(next, relative.substr(cut + 1), here, access, make, key);
}

KeyResult ReadTree(HKEY key, REGSAM view, const std::wstring& relative, RegistryTree* tree)
{
    KeyResult result;
    result.error = ReadValues(key, &(*tree)[relative]);
    std::vector<std::wstring> subkeys;
    for (DWORD index = 0; result.error == ERROR_SUCCESS; ++index)
    {
        wchar_t name[256];   // the longest a key's name may be, and its end
        DWORD cchName = ARRAYSIZE(name);
        result.error = RegEnumKeyExW(key, index, name, &cchName, nullptr, nullptr, nullptr, nullptr);
        if (result.error == ERROR_NO_MORE_ITEMS)
        {
            result.error = ERROR_SUCCESS;
            break;
        }
        if (result.error == ERROR_SUCCESS)
            subkeys.push_back(std::wstring(name, cchName));
    }
    for (const std::wstring& name : subkeys)
    {
        if (!result.Done())
            break;
        CRegKey subkey;
        switch (OpenKeyAsItself(key, name, KEY_READ | view, &subkey, &result.error))
        {
        case KeyOpened::Opened: result = ReadTree(subkey, view, BelowKey(relative, name), tree); break;
        case KeyOpened::NotThere: result.error = ERROR_SUCCESS; break;   // gone meanwhile
        case KeyOpened::Link: return LinkAt(BelowKey(relative, name));
        case KeyOpened::Failed: break;
        }
    }
    return result;
}

// The key held, as itself, with everything below it: each key below
// opened as itself and deleted through its own handle, deepest first.
KeyResult DeleteTreeAsItself(HKEY key, REGSAM view, const std::wstring& relative)
{
    using NtDeleteKeyFunction = NTSTATUS(NTAPI*)(HANDLE);
    using RtlNtStatusToDosErrorFunction = decltype(&::RtlNtStatusToDosError);
    std::vector<std::wstring> subkeys;
    KeyResult result;
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[256];
        DWORD cchName = ARRAYSIZE(name);
        result.error = RegEnumKeyExW(key, index, name, &cchName, nullptr, nullptr, nullptr, nullptr);
        if (result.error == ERROR_NO_MORE_ITEMS)
            break;
        if (result.error != ERROR_SUCCESS)
            return result;
        subkeys.push_back(std::wstring(name, cchName));
    }
    result.error = ERROR_SUCCESS;
    for (const std::wstring& name : subkeys)
    {
        CRegKey subkey;
        switch (OpenKeyAsItself(key, name, DELETE | KEY_ENUMERATE_SUB_KEYS | view, &subkey, &result.error))
        {
        case KeyOpened::Opened: result = DeleteTreeAsItself(subkey, view, BelowKey(relative, name)); break;
        case KeyOpened::NotThere: result.error = ERROR_SUCCESS; break;
        case KeyOpened::Link: return LinkAt(BelowKey(relative, name));
        case KeyOpened::Failed: break;
        }
        if (!result.Done())
            return result;
    }
    const auto pfnDelete = AfxSystemFunction<NtDeleteKeyFunction>("ntdll.dll", "NtDeleteKey");
    const auto pfnToError = AfxSystemFunction<RtlNtStatusToDosErrorFunction>("ntdll.dll", "RtlNtStatusToDosError");
    if (pfnDelete == nullptr || pfnToError == nullptr)
        result.error = ERROR_PROC_NOT_FOUND;
    else
        result.error = static_cast<LONG>(pfnToError(pfnDelete(key)));
    return result;
}

// The named key as it is now, read as itself into existed and tree.
KeyResult ReadKey(RegistryKey* key)
{
    key->tree.clear();
    key->existed = false;
    CRegKey handle;
    KeyResult result;
    switch (OpenKeyAsItself(RootKey(key->root), key->path, KEY_READ | key->view, &handle, &result.error))
    {
    case KeyOpened::Opened: key->existed = true; return ReadTree(handle, key->view, std::wstring(), &key->tree);
    case KeyOpened::NotThere: result.error = ERROR_SUCCESS; return result;
    case KeyOpened::Link: return LinkAt(std::wstring());
    case KeyOpened::Failed: return result;
    }
    return result;
}

// The named key and all below it taken away; none there is no failure.
KeyResult DeleteNamedKey(const RegistryKey& saved)
{
    CRegKey key;
    KeyResult result;
    switch (OpenKeyAsItself(RootKey(saved.root), saved.path, DELETE | KEY_ENUMERATE_SUB_KEYS | saved.view, &key,
                            &result.error))
    {
    case KeyOpened::Opened: return DeleteTreeAsItself(key, saved.view, std::wstring());
    case KeyOpened::NotThere: result.error = ERROR_SUCCESS; return result;
    case KeyOpened::Link: return LinkAt(std::wstring());
    case KeyOpened::Failed: return result;
    }
    return result;
}

// Makes the key's values those saved, touching none that already are.
LONG PutValuesBack(HKEY key, const RegistryValues& saved, const RegistryValues& now)
{
    for (const auto& value : now)
    {
        if (saved.count(value.first))
            continue;
        LONG result = RegDeleteValueW(key, value.first.c_str());
        if (result != ERROR_SUCCESS)
            return result;
    }
    for (const auto& value : saved)
    {
        auto found = now.find(value.first);
        if (found != now.end() && found->second == value.second)
            continue;
        LONG result = RegSetValueExW(key, value.first.c_str(), 0, value.second.type, value.second.data.data(),
                                     value.second.data.size());
        if (result != ERROR_SUCCESS)
            return result;
    }
    return ERROR_SUCCESS;
}

KeyResult PutTreeBack(const RegistryKey& saved, const RegistryKey& now)
{
    const REGSAM access = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE | saved.view;
    KeyResult result;
    CRegKey top;
    switch (OpenOrMakeKey(RootKey(saved.root), saved.path, access, &top, &result.error))
    {
    case KeyOpened::Opened: break;
    case KeyOpened::Link: return LinkAt(std::wstring());
    case KeyOpened::NotThere:
    case KeyOpened::Failed: return result;
    }
    // What came since goes first, from its top: the tree of each key whose
    // parent was there before.
    for (const auto& key : now.tree)
    {
        if (saved.tree.count(key.first) || !saved.tree.count(ParentOf(key.first)))
            continue;
        CRegKey added;
        result = OpenBelow(top, key.first, std::wstring(), access, false, &added);
        if (result.Done())
            result = DeleteTreeAsItself(added, saved.view, key.first);
        else if (result.error == ERROR_FILE_NOT_FOUND)
            result.error = ERROR_SUCCESS;   // gone meanwhile
        if (!result.Done())
            return result;
    }
    const RegistryValues none;
    for (const auto& key : saved.tree)
    {
        CRegKey below;
        if (!key.first.empty())
            result = OpenBelow(top, key.first, std::wstring(), access, true, &below);
        if (!result.Done())
            return result;
        auto found = now.tree.find(key.first);
        result.error = PutValuesBack(key.first.empty() ? top : below, key.second,
                                     found == now.tree.end() ? none : found->second);
        if (!result.Done())
            return result;
    }
    return result;
}

// "HKCU\Software\Tovra\Below"; of HKLM, with its view.
std::string NameBelow(const RegistryKey& key, const std::wstring& below)
{
    std::string name = Utf8(key.root + L"\\" + Below(key.path, below));
    if (key.root == L"HKLM")
        name += key.view == KEY_WOW64_32KEY ? " (32-bit view)" : " (64-bit view)";
    return name;
}
} // namespace

std::string RegistryKey::Name() const
{
    return NameBelow(*this, std::wstring());
}

bool SaveRegistryKey(RegistryKey* key, std::string* problem)
{
    const KeyResult read = ReadKey(key);
    if (read.link)
        *problem = NameBelow(*key, read.linkBelow) +
                   " is a registry link, which the runner does not follow: take it away, or run the kit where there is "
                   "none";
    else if (read.error != ERROR_SUCCESS)
        *problem = key->Name() + " could not be read: " + SystemError(read.error);
    return read.Done();
}

void RestoreRegistryKey(const RegistryKey& saved, Cleanup* cleanup)
{
    const std::string leftAlone = " is a registry link now; left alone, with " + saved.Name() +
                                  ": nothing is put back or removed through it";
    RegistryKey now = saved;
    KeyResult result = ReadKey(&now);
    if (result.link)
    {
        cleanup->failed.push_back(NameBelow(saved, result.linkBelow) + leftAlone);
        return;
    }
    if (result.error != ERROR_SUCCESS)
    {
        cleanup->failed.push_back(saved.Name() + " could not be read: " + SystemError(result.error) +
                                  "; not put back");
        return;
    }
    if (now.existed == saved.existed && now.tree == saved.tree)
        return;
    result = saved.existed ? PutTreeBack(saved, now) : DeleteNamedKey(saved);
    RegistryKey after = saved;
    if (result.Done())
        result = ReadKey(&after);
    if (result.link)
        cleanup->failed.push_back(NameBelow(saved, result.linkBelow) + leftAlone);
    else if (result.error != ERROR_SUCCESS)
        cleanup->failed.push_back(saved.Name() + " could not be put back: " + SystemError(result.error));
    else if (after.existed != saved.existed || after.tree != saved.tree)
        cleanup->failed.push_back(saved.Name() + " is not as it was, though it was put back");
    else
        cleanup->done.push_back((saved.existed ? "put back " : "removed ") + saved.Name());
}

// ---------------------------------------------------------------------------
// Leftovers

namespace
{
// Where a place is reached from: the user's profile for a place in it (a
// profile that an administrator moved elsewhere is followed there), else
// the root of its drive. Below it no link is followed, an administrator's
// included: none is needed there.
std::wstring TopOf(const std::wstring& folder)
{
    wchar_t profile[MAX_PATH] = L"";
    if (SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile) == S_OK)
    {
        const std::wstring top = profile;
        if (!top.empty() && folder.size() >= top.size() && SameName(folder.substr(0, top.size()), top) &&
            (folder.size() == top.size() || folder[top.size()] == L'\\'))
            return top;
    }
    return folder.substr(0, 3);
}

// The pattern's folder walked to from its top, the folders on the way held.
CHeldPath::Result WalkTo(const Leftovers& leftovers, CHeldWalk* walk)
{
    const std::wstring folder = FolderOf(leftovers.pattern);
    return walk->Open(leftovers.top.c_str(), folder.c_str() + leftovers.top.size(), HELD_FOLDER_ACCESS);
}

// The names in the held folder that the pattern matches.
bool NamesMatching(const CHeldPath& folder, const std::wstring& pattern, std::vector<std::wstring>* names,
                   std::string* problem)
{
    std::vector<std::wstring> all;
    DWORD error = ERROR_SUCCESS;
    names->clear();
    if (!NamesInFolder(folder, &all, &error))
    {
        *problem = Utf8(FolderOf(pattern)) + " could not be looked at: " + SystemError(error);
        return false;
    }
    for (const std::wstring& name : all)
        if (MatchesPattern(NameOf(pattern), name))
            names->push_back(name);
    return true;
}

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name)
{
    for (const std::wstring& each : names)
        if (SameName(each, name))
            return true;
    return false;
}

// Takes the name away from the held folder, with all in it, through the
// one removal (heldpath.h). A link held as itself goes as itself, what it
// leads to stays; one that leads elsewhere however it is opened (a Unix
// symbolic link under Wine) stays, and is named in trouble, as is whatever
// could not go.
bool RemoveName(const CHeldPath& folder, const std::wstring& name, std::vector<std::string>* trouble)
{
    TreeRemoval removal(trouble);
    return removal.DeleteTree(folder, name.c_str());
}

// Whether each folder on the way that was there before the run is the same
// one now, as the system resolves it; if not, which, in *changed.
bool SameWay(CHeldWalk& walk, const Leftovers& leftovers, std::string* changed)
{
    for (int level = 0; level <= walk.Depth() && level < static_cast<int>(leftovers.way.size()); ++level)
    {
        const FolderSeen& before = leftovers.way[level];
        if (!before.there)
            return true;
        const CHeldPath& folder = walk.At(level);
        HeldIdentity now;
        if (!folder.Identity(&now) || now != before.identity || !SameName(folder.FinalPath(), before.final))
        {
            *changed = Utf8(folder.Path()) + " is not the folder it was before the run";
            return false;
        }
    }
    return true;
}
} // namespace

bool SeeLeftovers(const std::wstring& pattern, Leftovers* leftovers, std::string* problem)
{
    leftovers->pattern = pattern;
    leftovers->top = TopOf(FolderOf(pattern));
    leftovers->way.clear();
    leftovers->before.clear();
    CHeldWalk walk;
    CHeldPath::Result result = WalkTo(*leftovers, &walk);
    if (result == CHeldPath::LINK || result == CHeldPath::FAILED)
    {
        *problem = Utf8(walk.Last().Path()) +
                   (result == CHeldPath::LINK
                        ? ", on the way to " + Utf8(pattern) + ", is a link; the runner follows none below " +
                              Utf8(leftovers->top)
                        : ", on the way to " + Utf8(pattern) + ", could not be opened: " +
                              SystemError(walk.Last().Error()));
        return false;
    }
    for (int level = 0; level <= walk.Depth(); ++level)
    {
        FolderSeen seen;
        seen.there = walk.At(level).Identity(&seen.identity);
        seen.final = walk.At(level).FinalPath();
        leftovers->way.push_back(seen);
    }
    if (result != CHeldPath::OPENED || !walk.Last().IsFolder())
        return true;
    return NamesMatching(walk.Last(), pattern, &leftovers->before, problem);
}

namespace
{
// The leftovers' folder held at the end of their walk, or why it is left
// alone in *cleanup: a folder on the way not the one it was before the
// run, or a link now. False too where there is nothing to take away.
bool WalkToTheirFolder(const Leftovers& leftovers, CHeldWalk* walk, Cleanup* cleanup)
{
    CHeldPath::Result result = WalkTo(leftovers, walk);
    std::string changed;
    if (!SameWay(*walk, leftovers, &changed))
    {
        cleanup->failed.push_back(changed + "; what the tests left in " + Utf8(FolderOf(leftovers.pattern)) + " stays");
        return false;
    }
    if (result == CHeldPath::LINK)
        cleanup->failed.push_back(Utf8(walk->Last().Path()) + ", on the way to " + Utf8(leftovers.pattern) +
                                  ", is a link now; left alone, with what the tests left there");
    else if (result == CHeldPath::FAILED)
        cleanup->failed.push_back(Utf8(walk->Last().Path()) + " could not be opened to take away what the tests left: " +
                                  SystemError(walk->Last().Error()));
    return result == CHeldPath::OPENED && walk->Last().IsFolder();
}

// Only what is gone is said to be: a look afterwards, however it went.
void SayWhatWent(const CHeldPath& held, const Leftovers& leftovers, const std::vector<std::wstring>& removed,
                 Cleanup* cleanup)
{
    std::vector<std::wstring> now;
    std::string problem;
    if (!NamesMatching(held, leftovers.pattern, &now, &problem))
    {
        cleanup->failed.push_back(problem);
        return;
    }
    const std::wstring folder = FolderOf(leftovers.pattern);
    for (const std::wstring& name : removed)
    {
        if (Contains(now, name))
            cleanup->failed.push_back(Utf8(Join(folder, name)) + " is still there after it was removed");
        else
            cleanup->done.push_back("removed " + Utf8(Join(folder, name)));
    }
}
} // namespace

void RemoveLeftovers(const Leftovers& leftovers, Cleanup* cleanup)
{
    CHeldWalk walk;
    if (!WalkToTheirFolder(leftovers, &walk, cleanup))
        return;
    const CHeldPath& held = walk.Last();
    std::vector<std::wstring> now;
    std::string problem;
    if (!NamesMatching(held, leftovers.pattern, &now, &problem))
    {
        cleanup->failed.push_back(problem + "; what the tests left there stays");
        return;
    }
    std::vector<std::wstring> removed;
    for (const std::wstring& name : now)
    {
        if (Contains(leftovers.before, name))
            continue;
        std::vector<std::string> trouble;
        if (RemoveName(held, name, &trouble))
            removed.push_back(name);
        cleanup->failed.insert(cleanup->failed.end(), trouble.begin(), trouble.end());
    }
    if (!removed.empty())
        SayWhatWent(held, leftovers, removed, cleanup);
}

void RestoreAll(const SavedState& state, Cleanup* cleanup)
{
    RestoreHostsFile(state.hosts, cleanup);
    for (const RegistryKey& key : state.keys)
        RestoreRegistryKey(key, cleanup);
    for (const Leftovers& leftovers : state.leftovers)
        RemoveLeftovers(leftovers, cleanup);
}

// ---------------------------------------------------------------------------
// The state, as text: a record a line, each field that is a name or data
// an 'x' and its bytes in hexadecimal, so that any name or value comes back
// as it was, and an empty one still stands as a field of its own.

namespace
{
std::string Field(const void* data, size_t size)
{
    return "x" + Hex(data, size);
}

std::string Field(const std::wstring& text)
{
    return Field(text.data(), text.size() * sizeof(wchar_t));
}

std::string Field(const std::string& bytes)
{
    return Field(bytes.data(), bytes.size());
}

bool FromField(const std::string& field, std::string* bytes)
{
    return !field.empty() && field[0] == 'x' && FromHex(field.substr(1), bytes);
}

// A folder's identity as two fields: its kind ('f' for FILE_ID_INFO's,
// 'i' for the file index's) with the volume's serial, and the file's
// identifier.
std::string IdentityText(const HeldIdentity& identity)
{
    return Format("%c%llu ", identity.bFileId ? 'f' : 'i', identity.volume) +
           Field(identity.file, sizeof(identity.file));
}

bool IdentityFromText(const std::string& volume, const std::string& file, HeldIdentity* identity)
{
    std::string bytes;
    if (volume.size() < 2 || (volume[0] != 'f' && volume[0] != 'i') || !FromField(file, &bytes) ||
        bytes.size() != sizeof(identity->file))
        return false;
    identity->bFileId = volume[0] == 'f';
    identity->volume = strtoull(volume.c_str() + 1, nullptr, 10);
    memcpy(identity->file, bytes.data(), bytes.size());
    return true;
}

bool FromField(const std::string& field, std::wstring* text)
{
    std::string bytes;
    if (!FromField(field, &bytes) || bytes.size() % sizeof(wchar_t) != 0)
        return false;
    text->assign(bytes.size() / sizeof(wchar_t), L'\0');
    if (!bytes.empty())
        memcpy(&(*text)[0], bytes.data(), bytes.size());
    return true;
}

std::string Serialize(const SavedState& state)
{
    std::string text = std::string(kStateHeader) + "\n";
    text += "started " + Field(state.started) + "\n";
    text += "hosts " + Field(state.hosts.path) + (state.hosts.existed ? " 1 " : " 0 ") +
            Field(state.hosts.content) + "\n";
    for (const RegistryKey& key : state.keys)
    {
        text += "key " + Field(key.root) + (key.view == KEY_WOW64_32KEY ? " 32 " : " 64 ") + Field(key.path) +
                (key.existed ? " 1\n" : " 0\n");
        for (const auto& subkey : key.tree)
        {
            text += "subkey " + Field(subkey.first) + "\n";
            for (const auto& value : subkey.second)
                text += "value " + Field(value.first) + Format(" %lu ", value.second.type) +
                        Field(value.second.data.data(), value.second.data.size()) + "\n";
        }
    }
    for (const Leftovers& leftovers : state.leftovers)
    {
        text += "leftovers " + Field(leftovers.pattern) + " " + Field(leftovers.top) + "\n";
        for (const FolderSeen& seen : leftovers.way)
            text += seen.there ? "way " + Field(seen.final) + " " + IdentityText(seen.identity) + "\n"
                               : std::string("way-missing\n");
        for (const std::wstring& name : leftovers.before)
            text += "before " + Field(name) + "\n";
    }
    return text + "end\n";
}

// A record of the registry's part of the state; false if the line is
// none, or not one that fits where it stands.
bool ReadRegistryRecord(const std::vector<std::string>& words, SavedState* state, RegistryValues** values)
{
    const std::string& kind = words[0];
    std::wstring name;
    std::string bytes;
    if (kind == "key" && words.size() == 5)
    {
        RegistryKey key;
        key.view = words[2] == "32" ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
        key.existed = words[4] == "1";
        if (!FromField(words[1], &key.root) || (key.root != L"HKLM" && key.root != L"HKCU") ||
            !FromField(words[3], &key.path))
            return false;
        state->keys.push_back(key);
        *values = nullptr;
        return true;
    }
    if (kind == "subkey" && words.size() == 2 && !state->keys.empty() && FromField(words[1], &name))
    {
        *values = &state->keys.back().tree[name];
        return true;
    }
    if (kind == "value" && words.size() == 4 && *values != nullptr && FromField(words[1], &name) &&
        FromField(words[3], &bytes))
    {
        (**values)[name] = { strtoul(words[2].c_str(), nullptr, 10), std::vector<BYTE>(bytes.begin(), bytes.end()) };
        return true;
    }
    return false;
}

// A record of the leftovers' part of the state; false as above.
bool ReadLeftoversRecord(const std::vector<std::string>& words, SavedState* state)
{
    const std::string& kind = words[0];
    std::wstring name, top;
    if (kind == "leftovers" && words.size() == 3 && FromField(words[1], &name) && FromField(words[2], &top))
    {
        state->leftovers.push_back(Leftovers());
        state->leftovers.back().pattern = name;
        state->leftovers.back().top = top;
        return true;
    }
    if (state->leftovers.empty())
        return false;
    Leftovers& last = state->leftovers.back();
    if (kind == "way" && words.size() == 4 && FromField(words[1], &name))
    {
        FolderSeen seen;
        seen.there = true;
        seen.final = name;
        if (!IdentityFromText(words[2], words[3], &seen.identity))
            return false;
        last.way.push_back(seen);
        return true;
    }
    if (kind == "way-missing" && words.size() == 1)
    {
        last.way.push_back(FolderSeen());
        return true;
    }
    if (kind == "before" && words.size() == 2 && FromField(words[1], &name))
    {
        last.before.push_back(name);
        return true;
    }
    return false;
}

bool Deserialize(const std::string& text, SavedState* state)
{
    *state = SavedState();
    std::vector<std::string> lines = Lines(text);
    if (lines.empty() || lines.front() != kStateHeader || lines.back() != "end")
        return false;
    RegistryValues* values = nullptr;
    for (size_t i = 1; i + 1 < lines.size(); ++i)
    {
        std::vector<std::string> words = Words(lines[i]);
        if (words.empty())
            return false;
        if (words[0] == "started" && words.size() == 2 && FromField(words[1], &state->started))
            continue;
        if (words[0] == "hosts" && words.size() == 4 && FromField(words[1], &state->hosts.path) &&
            FromField(words[3], &state->hosts.content))
        {
            state->hosts.existed = words[2] == "1";
            continue;
        }
        if (!ReadRegistryRecord(words, state, &values) && !ReadLeftoversRecord(words, state))
            return false;
    }
    return !state->hosts.path.empty();
}
} // namespace

bool KeepState(const SavedState& state, std::string* problem)
{
    const std::string text = Serialize(state);
    CRegKey key;
    LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStateKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                  nullptr, key.Receive(), nullptr);
    if (result == ERROR_SUCCESS)
    {
        std::vector<BYTE> data(text.begin(), text.end());
        result = RegSetValueExW(key, kStateValue, 0, REG_BINARY, data.data(), data.size());
        if (result == ERROR_SUCCESS)
            result = RegFlushKey(key);
    }
    if (result != ERROR_SUCCESS)
        *problem = "what the run is to put back could not be kept in HKLM\\" + Utf8(kStateKey) + ": " +
                   SystemError(result);
    return result == ERROR_SUCCESS;
}

StateFound FindState(SavedState* state, std::string* problem)
{
    CRegKey key;
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStateKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Receive());
    if (result == ERROR_FILE_NOT_FOUND)
        return StateFound::None;
    DWORD type = REG_NONE, cb = 0;
    std::vector<BYTE> data;
    if (result == ERROR_SUCCESS)
    {
        result = RegQueryValueExW(key, kStateValue, nullptr, &type, nullptr, &cb);
        data.resize(cb);
        if (result == ERROR_SUCCESS)
            result = RegQueryValueExW(key, kStateValue, nullptr, &type, data.data(), &cb);
        key.Close();
    }
    if (result == ERROR_FILE_NOT_FOUND)
        return StateFound::None;
    if (result != ERROR_SUCCESS)
    {
        *problem = "HKLM\\" + Utf8(kStateKey) + " could not be read: " + SystemError(result);
        return StateFound::Unreadable;
    }
    if (type != REG_BINARY || !Deserialize(std::string(data.begin(), data.begin() + cb), state))
    {
        *problem = "HKLM\\" + Utf8(kStateKey) + " does not hold a state this runner can read";
        return StateFound::Unreadable;
    }
    return StateFound::Found;
}

bool ForgetState(std::string* problem)
{
    LONG result = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kStateKey, KEY_WOW64_64KEY, 0);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
    {
        *problem = "HKLM\\" + Utf8(kStateKey) + " could not be removed: " + SystemError(result);
        return false;
    }
    return true;
}
