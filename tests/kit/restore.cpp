#include "restore.h"
#include "afxhandle.h"

#include <shlobj.h>

#include <stdlib.h>
#include <string.h>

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

LONG ReadTree(HKEY key, REGSAM view, const std::wstring& relative, RegistryTree* tree)
{
    LONG result = ReadValues(key, &(*tree)[relative]);
    std::vector<std::wstring> subkeys;
    for (DWORD index = 0; result == ERROR_SUCCESS; ++index)
    {
        wchar_t name[256];   // the longest a key's name may be, and its end
        DWORD cchName = AfxCountOf(name);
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
        CRegKey subkey;
        result = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ | view, subkey.Receive());
        if (result == ERROR_FILE_NOT_FOUND)
        {
            result = ERROR_SUCCESS;   // gone meanwhile
            continue;
        }
        if (result == ERROR_SUCCESS)
        {
            result = ReadTree(subkey, view, relative.empty() ? name : relative + L"\\" + name, tree);
        }
    }
    return result;
}

// The key and everything below it; none there is no failure.
LONG DeleteKeyTree(HKEY root, REGSAM view, const std::wstring& path)
{
    CRegKey key;
    LONG result = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_SET_VALUE | DELETE | view, key.Receive());
    if (result == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS)
        return result;
    result = RegDeleteTreeW(key, nullptr);
    key.Close();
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
        CRegKey handle;
        LONG result = RegCreateKeyExW(root, Below(saved.path, key.first).c_str(), 0, nullptr, 0,
                                      KEY_QUERY_VALUE | KEY_SET_VALUE | saved.view, nullptr, handle.Receive(), nullptr);
        if (result != ERROR_SUCCESS)
            return result;
        auto found = now.tree.find(key.first);
        result = PutValuesBack(handle, key.second, found == now.tree.end() ? none : found->second);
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
    CRegKey handle;
    LONG result = RegOpenKeyExW(RootKey(key->root), key->path.c_str(), 0, KEY_READ | key->view, handle.Receive());
    key->existed = result == ERROR_SUCCESS;
    if (result == ERROR_FILE_NOT_FOUND)
        return true;
    if (result == ERROR_SUCCESS)
        result = ReadTree(handle, key->view, std::wstring(), &key->tree);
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
class RemovalOfLeftovers : public CHeldRemoval
{
public:
    explicit RemovalOfLeftovers(std::vector<std::string>* trouble) : m_trouble(trouble) {}

private:
    void Stays(LPCWSTR path, HeldTrouble why, DWORD error) override
    {
        const std::string said = Utf8(path);
        switch (why)
        {
        case HeldTrouble::NOT_OPENED:
            m_trouble->push_back(said + " could not be opened to remove it: " + SystemError(error));
            break;
        case HeldTrouble::LEADS_ELSEWHERE:
            m_trouble->push_back(said + ": a link that leads elsewhere; left as it is, so that nothing is removed "
                                        "through it");
            break;
        case HeldTrouble::NOT_LISTED:
            m_trouble->push_back(said + " could not be looked at: " + SystemError(error));
            break;
        case HeldTrouble::TOO_DEEP:
            m_trouble->push_back(said + " is deeper than the runner removes: left with all below it");
            break;
        case HeldTrouble::NOT_REMOVED:
            m_trouble->push_back(said + " could not be removed: " + SystemError(error));
            break;
        }
    }

    std::vector<std::string>* m_trouble;
};

bool RemoveName(const CHeldPath& folder, const std::wstring& name, std::vector<std::string>* trouble)
{
    RemovalOfLeftovers removal(trouble);
    return removal.Remove(folder, name.c_str());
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
