#include "restore.h"

#include <stdlib.h>
#include <string.h>

const wchar_t kStateKey[] = L"SOFTWARE\\tovra-test-kit";

namespace
{
const wchar_t kStateValue[] = L"run under way";
const char kStateHeader[] = "tovra-test-kit state 1";
}

// ---------------------------------------------------------------------------
// The hosts file

bool SaveHostsFile(const std::wstring& path, HostsFile* saved, std::string* problem)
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

void RestoreHostsFile(const HostsFile& saved, Cleanup* cleanup)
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

LONG ReadTree(HKEY key, REGSAM view, const std::wstring& relative, RegistryTree* tree)
{
    LONG result = ReadValues(key, &(*tree)[relative]);
    std::vector<std::wstring> subkeys;
    for (DWORD index = 0; result == ERROR_SUCCESS; ++index)
    {
        wchar_t name[256];   // the longest a key's name may be, and its end
        DWORD cchName = sizeof(name) / sizeof(name[0]);
        result = RegEnumKeyExW(key, index, name, &cchName, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS)
        {
            result = ERROR_SUCCESS;
            break;
        }
        if (result == ERROR_SUCCESS)
            subkeys.push_back(std::wstring(name, cchName));
    }
    for (const std::wstring& name : subkeys)
    {
        if (result != ERROR_SUCCESS)
            break;
        HKEY subkey = nullptr;
        result = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ | view, &subkey);
        if (result == ERROR_FILE_NOT_FOUND)
        {
            result = ERROR_SUCCESS;   // gone meanwhile
            continue;
        }
        if (result == ERROR_SUCCESS)
        {
            result = ReadTree(subkey, view, relative.empty() ? name : relative + L"\\" + name, tree);
            RegCloseKey(subkey);
        }
    }
    return result;
}

// The key and everything below it; none there is no failure.
LONG DeleteKeyTree(HKEY root, REGSAM view, const std::wstring& path)
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_SET_VALUE | DELETE | view, &key);
    if (result == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS)
        return result;
    result = RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? RegDeleteKeyExW(root, path.c_str(), view, 0) : result;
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

LONG PutTreeBack(const RegistryKey& saved, const RegistryKey& now)
{
    const HKEY root = RootKey(saved.root);
    // What came since goes first, from its top: the tree of each key whose
    // parent was there before.
    for (const auto& key : now.tree)
    {
        if (saved.tree.count(key.first) || !saved.tree.count(ParentOf(key.first)))
            continue;
        LONG result = DeleteKeyTree(root, saved.view, Below(saved.path, key.first));
        if (result != ERROR_SUCCESS)
            return result;
    }
    const RegistryValues none;
    for (const auto& key : saved.tree)
    {
        HKEY handle = nullptr;
        LONG result = RegCreateKeyExW(root, Below(saved.path, key.first).c_str(), 0, nullptr, 0,
                                      KEY_QUERY_VALUE | KEY_SET_VALUE | saved.view, nullptr, &handle, nullptr);
        if (result != ERROR_SUCCESS)
            return result;
        auto found = now.tree.find(key.first);
        result = PutValuesBack(handle, key.second, found == now.tree.end() ? none : found->second);
        RegCloseKey(handle);
        if (result != ERROR_SUCCESS)
            return result;
    }
    return ERROR_SUCCESS;
}
} // namespace

std::string RegistryKey::Name() const
{
    std::string name = Utf8(root + L"\\" + path);
    if (root == L"HKLM")
        name += view == KEY_WOW64_32KEY ? " (32-bit view)" : " (64-bit view)";
    return name;
}

bool SaveRegistryKey(RegistryKey* key, std::string* problem)
{
    key->tree.clear();
    HKEY handle = nullptr;
    LONG result = RegOpenKeyExW(RootKey(key->root), key->path.c_str(), 0, KEY_READ | key->view, &handle);
    key->existed = result == ERROR_SUCCESS;
    if (result == ERROR_FILE_NOT_FOUND)
        return true;
    if (result == ERROR_SUCCESS)
    {
        result = ReadTree(handle, key->view, std::wstring(), &key->tree);
        RegCloseKey(handle);
    }
    if (result != ERROR_SUCCESS)
        *problem = key->Name() + " could not be read: " + SystemError(result);
    return result == ERROR_SUCCESS;
}

void RestoreRegistryKey(const RegistryKey& saved, Cleanup* cleanup)
{
    RegistryKey now = saved;
    std::string problem;
    if (!SaveRegistryKey(&now, &problem))
    {
        cleanup->failed.push_back(problem + "; not put back");
        return;
    }
    if (now.existed == saved.existed && now.tree == saved.tree)
        return;
    LONG result = saved.existed ? PutTreeBack(saved, now) : DeleteKeyTree(RootKey(saved.root), saved.view, saved.path);
    RegistryKey after = saved;
    if (result == ERROR_SUCCESS && !SaveRegistryKey(&after, &problem))
        result = ERROR_INVALID_DATA;
    if (result != ERROR_SUCCESS)
        cleanup->failed.push_back(saved.Name() + " could not be put back: " + SystemError(result));
    else if (after.existed != saved.existed || after.tree != saved.tree)
        cleanup->failed.push_back(saved.Name() + " is not as it was, though it was put back");
    else
        cleanup->done.push_back((saved.existed ? "put back " : "removed ") + saved.Name());
}

// ---------------------------------------------------------------------------
// Leftovers

bool NamesMatching(const std::wstring& pattern, std::vector<std::wstring>* names, std::string* problem)
{
    names->clear();
    const std::wstring folder = FolderOf(pattern);
    WIN32_FIND_DATAW found;
    HANDLE hFind = FindFirstFileW(Join(folder, L"*").c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE)
    {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY)
            return true;
        *problem = Utf8(folder) + " could not be looked at: " + SystemError(error);
        return false;
    }
    do
    {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L".." && MatchesPattern(NameOf(pattern), name))
            names->push_back(name);
    } while (FindNextFileW(hFind, &found));
    DWORD error = GetLastError();
    FindClose(hFind);
    if (error != ERROR_NO_MORE_FILES)
    {
        *problem = Utf8(folder) + " could not be looked at: " + SystemError(error);
        return false;
    }
    return true;
}

namespace
{
// The path that the system resolved for an open file or folder.
std::wstring FinalPathOf(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;)
    {
        DWORD cch = GetFinalPathNameByHandleW(handle, &path[0], path.size(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (cch == 0)
            return std::wstring();
        if (cch < path.size())
        {
            path.resize(cch);
            return path;
        }
        path.resize(cch + 1);
    }
}

const DWORD kHoldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;   // no one renames or deletes it meanwhile

// What a folder holds, read through a handle to the folder that was
// checked, not by its path again: another open of it by path would not
// share the deletion that the handle is open for.
bool NamesInFolder(HANDLE folder, std::vector<std::wstring>* names, DWORD* error)
{
    names->clear();
    HANDLE listing = ReOpenFile(folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, kHoldSharing | FILE_SHARE_DELETE,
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
    return *error == ERROR_NO_MORE_FILES;
}

// Takes the name away from the folder whose final path is folder (shown to
// people as shown), through the handle that was checked, never through a
// link. A junction or a
// symbolic link goes as itself, what it leads to stays. A name whose file
// turns out to be one of another path (a Unix symbolic link under Wine,
// which shows no reparse point, or shows one that Wine would remove the
// target of) stays, and is named in trouble, as is whatever could not go.
bool RemoveName(const std::wstring& folder, const std::wstring& shown, const std::wstring& name,
                std::vector<std::string>* trouble)
{
    const std::wstring path = Join(folder, name);
    const std::string said = Utf8(Join(shown, name));
    HANDLE handle = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                                kHoldSharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return true;
        trouble->push_back(said + " could not be opened to remove it: " + SystemError(error));
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO info = {};
    const std::wstring final = FinalPathOf(handle);
    bool removable = true;
    if (final.empty() || !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof(info)))
    {
        trouble->push_back(said + " could not be looked at: " + SystemError(GetLastError()));
        removable = false;
    }
    else if (!SameName(final, path))
    {
        trouble->push_back(said + " leads to " + Utf8(Readable(final)) +
                           ": a link; left as it is, so that nothing is removed through it");
        removable = false;
    }
    else if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    {
        std::vector<std::wstring> names;
        DWORD error = ERROR_SUCCESS;
        if (!NamesInFolder(handle, &names, &error))
        {
            trouble->push_back(said + " could not be looked at: " + SystemError(error));
            removable = false;
        }
        for (const std::wstring& inside : names)
            removable = RemoveName(path, Join(shown, name), inside, trouble) && removable;
    }
    if (removable && (info.FileAttributes & FILE_ATTRIBUTE_READONLY))
    {
        FILE_BASIC_INFO basic = {};
        if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic)))
        {
            basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
            if (basic.FileAttributes == 0)
                basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic));
        }
    }
    FILE_DISPOSITION_INFO disposition = { TRUE };
    if (removable && !SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)))
    {
        trouble->push_back(said + " could not be removed: " + SystemError(GetLastError()));
        removable = false;
    }
    CloseHandle(handle);
    return removable;
}

bool Contains(const std::vector<std::wstring>& names, const std::wstring& name)
{
    for (const std::wstring& each : names)
        if (SameName(each, name))
            return true;
    return false;
}
} // namespace

void RemoveLeftovers(const Leftovers& leftovers, Cleanup* cleanup)
{
    std::vector<std::wstring> now;
    std::string problem;
    if (!NamesMatching(leftovers.pattern, &now, &problem))
    {
        cleanup->failed.push_back(problem + "; what the tests left there stays");
        return;
    }
    std::vector<std::wstring> added;
    for (const std::wstring& name : now)
        if (!Contains(leftovers.before, name))
            added.push_back(name);
    if (added.empty())
        return;

    // The folder as the system resolves it: links at it and above it are
    // followed, as cleanup.txt names it; none below.
    const std::wstring folder = FolderOf(leftovers.pattern);
    HANDLE handle = CreateFileW(folder.c_str(),
                                FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kHoldSharing,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const std::wstring final = handle == INVALID_HANDLE_VALUE ? std::wstring() : FinalPathOf(handle);
    if (final.empty())
        cleanup->failed.push_back(Utf8(folder) + " could not be opened to take away what the tests left: " +
                                  SystemError(GetLastError()));
    std::vector<std::wstring> removed;
    for (const std::wstring& name : added)
    {
        std::vector<std::string> trouble;
        if (!final.empty() && RemoveName(final, folder, name, &trouble))
            removed.push_back(name);
        cleanup->failed.insert(cleanup->failed.end(), trouble.begin(), trouble.end());
    }
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);

    // Only what is gone is said to be: a look afterwards, however it stayed.
    if (removed.empty())
        return;
    if (!NamesMatching(leftovers.pattern, &now, &problem))
    {
        cleanup->failed.push_back(problem);
        return;
    }
    for (const std::wstring& name : removed)
    {
        if (Contains(now, name))
            cleanup->failed.push_back(Utf8(Join(folder, name)) + " is still there after it was removed");
        else
            cleanup->done.push_back("removed " + Utf8(Join(folder, name)));
    }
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
        text += "leftovers " + Field(leftovers.pattern) + "\n";
        for (const std::wstring& name : leftovers.before)
            text += "before " + Field(name) + "\n";
    }
    return text + "end\n";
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
        const std::string kind = words.empty() ? std::string() : words[0];
        std::wstring name;
        std::string bytes;
        if (kind == "started" && words.size() == 2 && FromField(words[1], &state->started))
            continue;
        if (kind == "hosts" && words.size() == 4 && FromField(words[1], &state->hosts.path) &&
            FromField(words[3], &state->hosts.content))
        {
            state->hosts.existed = words[2] == "1";
            continue;
        }
        if (kind == "key" && words.size() == 5)
        {
            RegistryKey key;
            key.view = words[2] == "32" ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
            key.existed = words[4] == "1";
            if (!FromField(words[1], &key.root) || (key.root != L"HKLM" && key.root != L"HKCU") ||
                !FromField(words[3], &key.path))
                return false;
            state->keys.push_back(key);
            values = nullptr;
            continue;
        }
        if (kind == "subkey" && words.size() == 2 && !state->keys.empty() && FromField(words[1], &name))
        {
            values = &state->keys.back().tree[name];
            continue;
        }
        if (kind == "value" && words.size() == 4 && values != nullptr && FromField(words[1], &name) &&
            FromField(words[3], &bytes))
        {
            (*values)[name] = { strtoul(words[2].c_str(), nullptr, 10), std::vector<BYTE>(bytes.begin(), bytes.end()) };
            continue;
        }
        if (kind == "leftovers" && words.size() == 2 && FromField(words[1], &name))
        {
            state->leftovers.push_back({ name, {} });
            continue;
        }
        if (kind == "before" && words.size() == 2 && !state->leftovers.empty() && FromField(words[1], &name))
        {
            state->leftovers.back().before.push_back(name);
            continue;
        }
        return false;
    }
    return !state->hosts.path.empty();
}
} // namespace

bool KeepState(const SavedState& state, std::string* problem)
{
    const std::string text = Serialize(state);
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStateKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                  nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS)
    {
        std::vector<BYTE> data(text.begin(), text.end());
        result = RegSetValueExW(key, kStateValue, 0, REG_BINARY, data.data(), data.size());
        if (result == ERROR_SUCCESS)
            result = RegFlushKey(key);
        RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS)
        *problem = "what the run is to put back could not be kept in HKLM\\" + Utf8(kStateKey) + ": " +
                   SystemError(result);
    return result == ERROR_SUCCESS;
}

StateFound FindState(SavedState* state, std::string* problem)
{
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStateKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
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
        RegCloseKey(key);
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
