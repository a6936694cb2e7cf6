// reset.exe, started for real and answered as a person would: its window,
// and what each answer leaves in the settings directory and in the user's
// virtual store.
//
// The client runs virtualised: what it writes under the settings
// directory, Windows puts in the user's virtual store. Wine virtualises
// nothing, so every run here is reset.exe run as administrator on
// Windows, which sees the settings only through the store's own path.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "exitcodes.h"
#include "suite.h"
#include "afxsysfn.h"
#include "dlgtemplate.h"
#include "wintest.h"

#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>

namespace
{
const std::string kApplicationData = "c:\\Windows\\Application Data";
const std::string kSettings = "user=someone\r\ntoken=0123456789\r\n";

// The folder that holds the settings directory, "Tovra", and the settings
// file in it: the real one, or its copy in the user's virtual store. Each
// is reached as reset.exe reaches it, one name at a time from a top: the
// settings directory's folder from the root of its drive, the store's from
// the user's profile. The store is the user's, and the tests work in it
// with the user's own rights, as reset.exe does (UsersOwnRights).
struct Place
{
    std::string parent;
    std::string top;
    bool usersOwn = false;
    std::string Directory() const { return parent + "\\Tovra"; }
    std::string SettingsFile() const { return Directory() + "\\tovra.cnf"; }
    // The names from the top to a path in the place.
    std::string Below(const std::string& path) const
    {
        return path.substr(top.size() + (top.back() == '\\' ? 0 : 1));
    }
};

// The user's profile, where reset.exe looks for it; empty if there is none.
std::string Profile()
{
    char profile[MAX_PATH] = "";
    return SHGetFolderPathA(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile) == S_OK ? profile : "";
}

// The user's local application data in the profile, which holds the store.
std::string LocalAppData()
{
    const std::string profile = Profile();
    return profile.empty() ? "" : profile + "\\AppData\\Local";
}

// Where Windows keeps a virtualised program's files for the settings
// directory's folder.
Place VirtualStore()
{
    const std::string profile = Profile();
    if (profile.empty())
        return {};
    return { profile + "\\AppData\\Local\\VirtualStore" + kApplicationData.substr(2), profile, true };
}

enum class Layout
{
    FileOnly,          // the directory holds only the settings file
    FileAndOthers,     // and another file and a folder besides
    NoDirectory,
    EmptyDirectory,
    FileHeldOpen,      // another process has the file open without sharing
    ReadOnlyFile,      // readable, but cannot be deleted
    PlainFileInstead,  // a file bears the directory's name
    FolderForFile,     // a folder bears the settings file's name
    DirectoryInUse,    // held as Windows holds a process's current directory
    OthersInUse,       // that, with another file and a folder besides
};

enum class Answer
{
    ClickYes,
    ClickNo,
    EnterOnYes,   // Enter with the focus where the dialog puts it
    EnterOnNo,    // Tab to No, then Enter
    Escape,
    CloseRequest,
};

struct Outcome
{
    bool directoryKept;
    std::vector<std::string> left;   // what stays in the directory, sorted
    bool plainFileKept = false;      // the file bearing the directory's name, unchanged
};

struct ResetCase
{
    const char* name;
    Layout layout;        // of the settings directory
    Layout storeLayout;   // of its copy in the virtual store
    Answer answer;
    Outcome expected;
    Outcome expectedStore;
    int exitCode;
};

// A failure names the case, not its bytes.
void PrintTo(const ResetCase& c, std::ostream* os)
{
    *os << c.name;
}

const Outcome kAllGone = { false, {} };
const Outcome kUntouched = { true, { "tovra.cnf" } };
const Outcome kNone = { false, {} };
const Outcome kPlainFileKept = { false, {}, true };

const ResetCase kResetCases[] = {
    { "YesDeletesFileAndDirectory", Layout::FileOnly, Layout::NoDirectory, Answer::ClickYes,
      kAllGone, kNone, RESET_DONE },
    { "EnterOnYesActsAsYes", Layout::FileOnly, Layout::NoDirectory, Answer::EnterOnYes, kAllGone, kNone, RESET_DONE },
    { "NoChangesNothing", Layout::FileOnly, Layout::NoDirectory, Answer::ClickNo, kUntouched, kNone, RESET_DECLINED },
    { "EnterOnNoActsAsNo", Layout::FileOnly, Layout::NoDirectory, Answer::EnterOnNo,
      kUntouched, kNone, RESET_DECLINED },
    { "EscapeActsAsNo", Layout::FileOnly, Layout::NoDirectory, Answer::Escape, kUntouched, kNone, RESET_DECLINED },
    { "CloseRequestActsAsNo", Layout::FileOnly, Layout::NoDirectory, Answer::CloseRequest,
      kUntouched, kNone, RESET_DECLINED },
    { "YesKeepsOtherFilesAndDirectory", Layout::FileAndOthers, Layout::NoDirectory, Answer::ClickYes,
      { true, { "keep", "other.txt" } }, kNone, RESET_DONE },
    { "YesWithoutDirectoryChangesNothing", Layout::NoDirectory, Layout::NoDirectory, Answer::ClickYes, kNone,
      kNone, RESET_DONE },
    { "YesRemovesEmptyDirectory", Layout::EmptyDirectory, Layout::NoDirectory, Answer::ClickYes,
      kAllGone, kNone, RESET_DONE },
    { "YesLeavesFileHeldOpen", Layout::FileHeldOpen, Layout::NoDirectory, Answer::ClickYes,
      kUntouched, kNone, RESET_NOT_DELETED },
    { "YesLeavesUndeletableFile", Layout::ReadOnlyFile, Layout::NoDirectory, Answer::ClickYes, kUntouched,
      kNone, RESET_NOT_DELETED },
    { "YesLeavesFolderNamedLikeTheFile", Layout::FolderForFile, Layout::NoDirectory, Answer::ClickYes,
      kUntouched, kNone, RESET_NOT_DELETED },
    { "YesLeavesPlainFileBearingTheDirectoryName", Layout::PlainFileInstead, Layout::PlainFileInstead,
      Answer::ClickYes, kPlainFileKept, kPlainFileKept, RESET_DONE },
    // The settings where a virtualised client left them, in the store.
    { "YesDeletesSettingsOnlyInTheStore", Layout::NoDirectory, Layout::FileOnly, Answer::ClickYes, kNone,
      kAllGone, RESET_DONE },
    { "YesDeletesSettingsInBothPlaces", Layout::FileOnly, Layout::FileOnly, Answer::ClickYes, kAllGone,
      kAllGone, RESET_DONE },
    { "YesKeepsNeighboursInTheStore", Layout::FileOnly, Layout::FileAndOthers, Answer::ClickYes, kAllGone,
      { true, { "keep", "other.txt" } }, RESET_DONE },
    { "YesRemovesEmptyDirectoryInTheStore", Layout::NoDirectory, Layout::EmptyDirectory, Answer::ClickYes,
      kNone, kAllGone, RESET_DONE },
    { "YesLeavesFolderNamedLikeTheFileInTheStore", Layout::FileOnly, Layout::FolderForFile, Answer::ClickYes,
      kAllGone, kUntouched, RESET_NOT_DELETED },
    { "YesLeavesFileHeldOpenInTheStore", Layout::FileOnly, Layout::FileHeldOpen, Answer::ClickYes, kAllGone,
      kUntouched, RESET_NOT_DELETED },
    // A directory that cannot be opened for deletion keeps its file from
    // nobody: the file goes, the directory stays, and the run says so.
    { "YesDeletesFileOfADirectoryInUseAndKeepsIt", Layout::DirectoryInUse, Layout::NoDirectory, Answer::ClickYes,
      { true, {} }, kNone, RESET_DIRECTORY_KEPT },
    { "YesDeletesFileOfADirectoryInUseInTheStore", Layout::FileOnly, Layout::DirectoryInUse, Answer::ClickYes,
      kAllGone, { true, {} }, RESET_DIRECTORY_KEPT },
    { "YesKeepsADirectoryInUseAndWhatElseIsInIt", Layout::OthersInUse, Layout::NoDirectory, Answer::ClickYes,
      { true, { "keep", "other.txt" } }, kNone, RESET_DIRECTORY_KEPT },
    { "NoTouchesNeitherPlace", Layout::FileOnly, Layout::FileOnly, Answer::ClickNo,
      kUntouched, kUntouched, RESET_DECLINED },
    { "EscapeTouchesNeitherPlace", Layout::NoDirectory, Layout::FileOnly, Answer::Escape,
      kNone, kUntouched, RESET_DECLINED },
    { "CloseRequestTouchesNeitherPlace", Layout::FileOnly, Layout::FileOnly, Answer::CloseRequest, kUntouched,
      kUntouched, RESET_DECLINED },
};

// A token's groups that are enabled, as SIDs in text.
std::set<std::string> EnabledGroups(HANDLE hToken)
{
    std::set<std::string> groups;
    DWORD cb = 0;
    GetTokenInformation(hToken, TokenGroups, nullptr, 0, &cb);
    std::vector<BYTE> buffer(cb);
    if (cb == 0 || !GetTokenInformation(hToken, TokenGroups, buffer.data(), cb, &cb))
        return groups;
    const auto* tokenGroups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < tokenGroups->GroupCount; ++i)
    {
        const SID_AND_ATTRIBUTES& group = tokenGroups->Groups[i];
        char* text = nullptr;
        if ((group.Attributes & SE_GROUP_ENABLED) && !(group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) &&
            ConvertSidToStringSidA(group.Sid, &text))
            groups.insert(text);
        LocalFree(text);
    }
    return groups;
}

// The groups that the user's own rights deny, elevated: every group
// enabled in the test's token and not in the user's own token, the one
// UAC made at logon (the linked token), and the administrators group
// either way; *linked, if given, says whether there is a linked token.
std::set<std::string> GroupsTheUsersOwnRightsDeny(bool* linked = nullptr)
{
    std::set<std::string> denied = { "S-1-5-32-544" };
    CHandle token;
    TOKEN_LINKED_TOKEN linkedToken = {};
    DWORD cb = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
        return denied;
    const std::set<std::string> elevated = EnabledGroups(token);
    std::set<std::string> users;
    if (GetTokenInformation(token, TokenLinkedToken, &linkedToken, sizeof(linkedToken), &cb))
        users = EnabledGroups(CHandle(linkedToken.LinkedToken));
    if (linked)
        *linked = !users.empty();
    for (const std::string& group : elevated)
        if (!users.empty() && !users.count(group))
            denied.insert(group);
    return denied;
}

// The rights that reset.exe works in the store with, put on the thread
// while the object lives, and the thread's own put back after: the test's
// token with the groups that the user's own rights deny for denying only,
// no privileges and medium integrity. Whatever a link in the store leads
// to beyond what is the user's own stays out of reach, on Windows.
class UsersOwnRights
{
public:
    UsersOwnRights()
    {
        OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, m_before.Receive());
        CHandle token, restricted;
        std::vector<PSID> sids;
        for (const std::string& text : GroupsTheUsersOwnRightsDeny())
        {
            PSID sid = nullptr;
            if (ConvertStringSidToSidA(text.c_str(), &sid))
                sids.push_back(sid);
        }
        std::vector<SID_AND_ATTRIBUTES> denied;
        for (PSID sid : sids)
            denied.push_back({ sid, 0 });
        BYTE medium[SECURITY_MAX_SID_SIZE];
        DWORD cbMedium = sizeof(medium);
        TOKEN_MANDATORY_LABEL label = { { medium, SE_GROUP_INTEGRITY } };
        const bool made =
            OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY,
                             token.Receive()) &&
            CreateWellKnownSid(WinMediumLabelSid, nullptr, medium, &cbMedium) &&
            CreateRestrictedToken(token, DISABLE_MAX_PRIVILEGE, static_cast<DWORD>(denied.size()), denied.data(),
                                  0, nullptr, 0, nullptr, restricted.Receive()) &&
            SetTokenInformation(restricted, TokenIntegrityLevel, &label, sizeof(label) + GetLengthSid(medium));
        m_acting = made && ImpersonateLoggedOnUser(restricted);
        if (!m_acting)
            m_why = "the user's own rights could not be put on (error " + std::to_string(GetLastError()) + ")";
        for (PSID sid : sids)
            LocalFree(sid);
    }
    ~UsersOwnRights()
    {
        // A thread that cannot take its own token back would go on with
        // rights it is not meant to have: the test program stops here.
        if (m_acting && !SetThreadToken(nullptr, m_before))
        {
            fprintf(stderr, "the thread's own token could not be put back (error %lu)\n", GetLastError());
            abort();
        }
    }
    UsersOwnRights(const UsersOwnRights&) = delete;
    UsersOwnRights& operator=(const UsersOwnRights&) = delete;

    bool IsImpersonating() const { return m_acting; }
    const std::string& Why() const { return m_why; }

private:
    CHandle m_before;   // the thread's token before, if it had one
    bool m_acting = false;
    std::string m_why;
};

// The rights a place is worked on with while the object lives: the
// user's own in the store, the test's own elsewhere.
class WorkingRights
{
public:
    explicit WorkingRights(const Place& place)
    {
        if (place.usersOwn)
            m_rights.emplace();
    }
    bool IsImpersonating() const { return !m_rights || m_rights->IsImpersonating(); }
    std::string Why() const { return m_rights ? m_rights->Why() : ""; }

private:
    std::optional<UsersOwnRights> m_rights;
};

// What a path names in a place, and all in it, removed with the place's
// rights, one name at a time from its top: a link on the way stops it.
testing::AssertionResult RemoveFromPlace(const Place& place, const std::string& path)
{
    WorkingRights rights(place);
    std::string why = rights.Why();
    if (rights.IsImpersonating() && RemoveTree(place.top, place.Below(path), &why))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "cannot clear " << path << ": " << why;
}

// The folders of a place down to path, made where they are missing, with
// the place's rights and the rights each inherits there, one name at a time
// from its top, each below the folder above as it is held: a link or a
// file on the way stops it. They stay for reset.exe to delete.
testing::AssertionResult MakeFoldersInPlace(const Place& place, const std::string& path)
{
    WorkingRights rights(place);
    if (!rights.IsImpersonating())
        return testing::AssertionFailure() << "cannot make " << path << ": " << rights.Why();
    const std::string below = place.Below(path);
    for (size_t begin = 0; begin <= below.size();)
    {
        size_t end = below.find('\\', begin);
        if (end == std::string::npos)
            end = below.size();
        const std::string upTo = below.substr(0, end), name = below.substr(begin, end - begin);
        const std::string above = below.substr(0, begin > 0 ? begin - 1 : 0);
        begin = end + 1;
        CHeldWalk walk;
        std::string why;
        if (name.empty() || HoldFolder(place.top, upTo, &walk, &why))
            continue;
        if (GetFileAttributesA((place.top + (place.top.back() == '\\' ? "" : "\\") +
                                upTo).c_str()) != INVALID_FILE_ATTRIBUTES)
            return testing::AssertionFailure() << "cannot make " << path << ": " << why;
        CHeldWalk aboveWalk;
        if (!HoldFolder(place.top, above, &aboveWalk, &why))
            return testing::AssertionFailure() << "cannot make " << path << ": " << why;
        OwnFolder made(aboveWalk.Last(), name, FolderRights::Inherited);
        if (!made.Made())
            return testing::AssertionFailure() << "cannot make " << path << ": " << made.Why();
        made.Leave();
    }
    return testing::AssertionSuccess();
}

// A folder that a test makes in a place beside the settings, with the
// place's rights, removed with all in it however the test ends: the rigs'
// prefixes are used again.
struct MadeFolder
{
    MadeFolder(const Place& in, const std::string& folder) : place(in), path(folder)
    {
        made = RemoveFromPlace(place, path) && MakeFoldersInPlace(place, path);
    }
    ~MadeFolder() { RemoveFromPlace(place, path); }
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;

    const Place place;
    const std::string path;
    bool made = false;
};

// A name of a place that must be free while a test runs, and is again
// afterwards.
struct FreeName
{
    FreeName(const Place& in, const std::string& name) : place(in), path(name) { free = RemoveFromPlace(place, path); }
    ~FreeName() { RemoveFromPlace(place, path); }
    FreeName(const FreeName&) = delete;
    FreeName& operator=(const FreeName&) = delete;

    const Place place;
    const std::string path;
    bool free = false;
};

// A link that a test puts at a name of a place, with the place's rights;
// whatever was there is put aside meanwhile. However the test ends, the
// link goes as a link and what was there comes back. A symbolic link to a
// file takes a privilege that the user's own rights do not hold (or
// developer mode): on Windows it is made with the test's own rights, in
// the folder as the place's walk holds it.
class LinkInPlace
{
public:
    LinkInPlace(const Place& place, const std::string& path, const std::string& target, bool toFolder)
        : m_place(place), m_path(path)
    {
        const size_t cut = path.find_last_of('\\');
        CHeldWalk folder;
        {
            WorkingRights rights(m_place);
            testing::AssertionResult above = MakeFoldersInPlace(m_place, path.substr(0, cut));
            if (!rights.IsImpersonating() || !above)
            {
                m_why = rights.IsImpersonating() ? above.message() : rights.Why();
                return;
            }
            if (!HoldFolder(m_place.top, m_place.Below(path.substr(0, cut)), &folder, &m_why))
                return;
            if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            {
                m_putAside = MoveFileExA(path.c_str(), Aside().c_str(), 0) != FALSE;
                if (!m_putAside)
                {
                    m_why = path + " could not be put aside (error " + std::to_string(GetLastError()) + ")";
                    return;
                }
            }
            if (toFolder || RunningUnderWine())
                m_link.reset(new Link(path, target, toFolder));
        }
        if (!m_link)
            m_link.reset(new Link(PathOfHeld(folder.Last()) + path.substr(cut), target, false));
        if (!m_link->Made())
            m_why = "no link at " + path;
    }
    ~LinkInPlace()
    {
        WorkingRights rights(m_place);
        if (m_link && !m_link->Remove())
            return;
        if (m_putAside && !MoveFileExA(Aside().c_str(), m_path.c_str(), 0))
            fprintf(stderr, "%s could not be put back from %s\n", m_path.c_str(), Aside().c_str());
    }
    LinkInPlace(const LinkInPlace&) = delete;
    LinkInPlace& operator=(const LinkInPlace&) = delete;

    bool Made() const { return m_link && m_link->Made(); }
    const std::string& Why() const { return m_why; }

private:
    std::string Aside() const { return m_path + ".tovra-aside"; }

    const Place m_place;
    const std::string m_path;
    std::unique_ptr<Link> m_link;
    bool m_putAside = false;
    std::string m_why;
};

BOOL CALLBACK CountChild(HWND, LPARAM lParam)
{
    ++*reinterpret_cast<int*>(lParam);
    return TRUE;
}

int ChildCount(HWND hWnd)
{
    int count = 0;
    EnumChildWindows(hWnd, CountChild, reinterpret_cast<LPARAM>(&count));
    return count;
}

// Creates a folder and the folders above it that are missing.
void CreateFolders(const std::string& path)
{
    size_t at = path.find('\\', 3);
    while (at != std::string::npos)
    {
        CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
        at = path.find('\\', at + 1);
    }
    CreateDirectoryA(path.c_str(), nullptr);
}

// Every file and folder under a folder, with what of each must not change.
struct Entry
{
    DWORD attributes;      // read-only, hidden, system, directory
    std::string content;   // of a file
    bool operator==(const Entry& other) const
    {
        return attributes == other.attributes && content == other.content;
    }
};
using Tree = std::map<std::string, Entry>;   // by full path

const DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

void ReadTree(const std::string& folder, Tree* tree)
{
    for (const std::string& name : ListDirectory(folder))
    {
        std::string path = folder + "\\" + name;
        DWORD attributes = GetFileAttributesA(path.c_str()) & kKeptAttributes;
        bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        (*tree)[path] = { attributes, isFolder ? std::string() : ReadFile(path) };
        if (isFolder)
            ReadTree(path, tree);
    }
}

// What tells two trees apart, one line a path.
std::string Differences(const Tree& expected, const Tree& actual)
{
    std::ostringstream out;
    for (const auto& [path, entry] : expected)
    {
        auto found = actual.find(path);
        if (found == actual.end())
            out << "  gone: " << path << "\n";
        else if (!(found->second == entry))
            out << "  changed: " << path << " (attributes " << std::hex << entry.attributes << " -> "
                << found->second.attributes << std::dec << ")\n";
    }
    for (const auto& [path, entry] : actual)
        if (expected.count(path) == 0)
            out << "  unexpected: " << path << "\n";
    return out.str();
}

Tree TreeOf(const std::string& folder)
{
    Tree tree;
    ReadTree(folder, &tree);
    return tree;
}

// A folder holds what it held before; else what changed is named.
testing::AssertionResult TreeUnchanged(const std::string& folder, const Tree& before, const char* what)
{
    Tree after = TreeOf(folder);
    if (after == before)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << what << " was changed:\n" << Differences(before, after);
}

class ResetTest : public testing::Test
{
protected:
    // Each place's folders made where they are missing, and its settings
    // directory taken away, with the place's rights, one name at a time
    // from its top: a link on the way stops the test, naming it.
    void SetUp() override
    {
        ASSERT_FALSE(m_store.parent.empty()) << "the test has no user profile";
        for (const Place* place : { &m_settings, &m_store })
        {
            ASSERT_TRUE(MakeFoldersInPlace(*place, place->parent));
            ASSERT_TRUE(RemoveFromPlace(*place, place->Directory()));
        }
    }

    void TearDown() override
    {
        LetGo();
        for (const Place* place : { &m_settings, &m_store })
            EXPECT_TRUE(RemoveFromPlace(*place, place->Directory()));
    }

    // For a test that runs reset.exe more than once.
    void Clear()
    {
        LetGo();
        for (const Place* place : { &m_settings, &m_store })
            ASSERT_TRUE(RemoveFromPlace(*place, place->Directory()));
    }

    // The confirmation dialog as it always comes up.
    void ExpectConfirmDialog();

    void Prepare(const Place& place, Layout layout)
    {
        WorkingRights rights(place);
        ASSERT_TRUE(rights.IsImpersonating()) << rights.Why();
        const std::string directory = place.Directory(), file = place.SettingsFile();
        if (layout == Layout::NoDirectory)
            return;
        if (layout == Layout::PlainFileInstead)
        {
            ASSERT_TRUE(WriteFile(directory, kSettings));
            return;
        }
        ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr)) << directory << ": error " << GetLastError();
        if (layout == Layout::EmptyDirectory)
            return;
        if (layout == Layout::FolderForFile)
        {
            ASSERT_TRUE(CreateDirectoryA(file.c_str(), nullptr));
            return;
        }
        ASSERT_TRUE(WriteFile(file, kSettings));
        if (layout == Layout::FileAndOthers || layout == Layout::OthersInUse)
        {
            ASSERT_TRUE(WriteFile(directory + "\\other.txt", "other"));
            ASSERT_TRUE(CreateDirectoryA((directory + "\\keep").c_str(), nullptr));
        }
        switch (layout)
        {
        case Layout::FileHeldOpen:
            Hold(place, file, GENERIC_READ | GENERIC_WRITE);
            break;
        case Layout::ReadOnlyFile:
            ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
            break;
        case Layout::DirectoryInUse:
        case Layout::OthersInUse:
        {
            // As Windows opens a process's current directory: shared for
            // reading and writing, not for deletion.
            CHandle directoryInUse(CreateFileA(directory.c_str(), FILE_TRAVERSE | SYNCHRONIZE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            ASSERT_TRUE(directoryInUse) << directory << ": error " << GetLastError();
            m_held.push_back(std::move(directoryInUse));
            break;
        }
        default:
            break;
        }
    }

    // Opens a file of a place without sharing, as the client holds its
    // settings, until the test lets go.
    void Hold(const Place& place, const std::string& path, DWORD access)
    {
        WorkingRights rights(place);
        ASSERT_TRUE(rights.IsImpersonating()) << rights.Why();
        CHandle file(CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file) << path << " (error " << GetLastError() << ")";
        m_held.push_back(std::move(file));
    }

    void LetGo() { m_held.clear(); }

    // Starts reset.exe and waits for its dialog.
    void StartReset(const char* environment = nullptr, const std::string& commandLine = "reset.exe")
    {
        m_reset = Process::Start(BuildPath("reset.exe"), commandLine, nullptr, environment);
        ASSERT_TRUE(m_reset.Started()) << "CreateProcess failed: " << GetLastError();
        m_hDlg = m_reset.WaitForWindow(kStartWait, true, kDialogClass);
        ASSERT_NE(nullptr, m_hDlg) << "reset.exe showed no window";
    }

    // reset.exe started, given the answer, and ended.
    void RunAnswered(Answer answer)
    {
        ASSERT_NO_FATAL_FAILURE(StartReset());
        ASSERT_NO_FATAL_FAILURE(Give(answer));
        ASSERT_TRUE(m_reset.WaitExit(kEndWait)) << "reset.exe did not end after the answer";
    }

    HWND WaitForFocus(int nID)
    {
        HWND hButton = GetDlgItem(m_hDlg, nID);
        WaitUntil([&] { return FocusedWindowOf(m_hDlg) == hButton; }, kStartWait);
        return FocusedWindowOf(m_hDlg);
    }

    // Keys go to the button that the test has seen holding the focus.
    void Give(Answer answer)
    {
        HWND hYes = GetDlgItem(m_hDlg, IDOK), hNo = GetDlgItem(m_hDlg, IDCANCEL);
        switch (answer)
        {
        case Answer::ClickYes:
            ClickButton(m_hDlg, IDOK);
            break;
        case Answer::ClickNo:
            ClickButton(m_hDlg, IDCANCEL);
            break;
        case Answer::EnterOnYes:
            ASSERT_EQ(hYes, WaitForFocus(IDOK)) << "Yes has no focus";
            PressKey(hYes, VK_RETURN);
            break;
        case Answer::EnterOnNo:
            ASSERT_EQ(hYes, WaitForFocus(IDOK)) << "Yes has no focus";
            PressKey(hYes, VK_TAB);
            ASSERT_EQ(hNo, WaitForFocus(IDCANCEL)) << "Tab did not reach No";
            PressKey(hNo, VK_RETURN);
            break;
        case Answer::Escape:
            ASSERT_EQ(hYes, WaitForFocus(IDOK)) << "Yes has no focus";
            PressKey(hYes, VK_ESCAPE);
            break;
        case Answer::CloseRequest:
            PostMessageA(m_hDlg, WM_CLOSE, 0, 0);
            break;
        }
    }

    void ExpectOutcome(const Place& place, const Outcome& expected)
    {
        SCOPED_TRACE(place.Directory());
        WorkingRights rights(place);
        ASSERT_TRUE(rights.IsImpersonating()) << rights.Why();
        EXPECT_EQ(expected.directoryKept, DirectoryExists(place.Directory()));
        std::vector<std::string> left = ListDirectory(place.Directory());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(expected.left, left);
        EXPECT_EQ(expected.plainFileKept, FileExists(place.Directory())) << "a plain file bearing its name";
        if (expected.plainFileKept)
        {
            EXPECT_EQ(kSettings, ReadFile(place.Directory())) << "the plain file was changed";
        }
        if (FileExists(place.SettingsFile()))
        {
            LetGo();
            EXPECT_EQ(kSettings, ReadFile(place.SettingsFile())) << "the settings file was changed";
        }
    }

    const Place m_settings = { kApplicationData, "c:\\" };
    const Place m_store = VirtualStore();
    Process m_reset;
    HWND m_hDlg = nullptr;
    std::vector<CHandle> m_held;
};

// What the thread acts with: the SIDs of its token's groups that are for
// denying only, whether any privilege is enabled, and its integrity level
// as a SID in text; empty where the thread acts with the process's token.
struct ThreadRights
{
    bool own = false;   // an impersonation token of its own
    std::set<std::string> deniedOnly;
    std::set<std::string> privileges;   // enabled, by name
    std::string integrity;
};

ThreadRights RightsOfThisThread()
{
    ThreadRights rights;
    CHandle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.Receive()))
        return rights;
    rights.own = true;
    DWORD cb = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &cb);
    std::vector<BYTE> groups(cb ? cb : 1);
    if (GetTokenInformation(token, TokenGroups, groups.data(), cb, &cb))
    {
        const auto* tokenGroups = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
        for (DWORD i = 0; i < tokenGroups->GroupCount; ++i)
        {
            char* text = nullptr;
            if ((tokenGroups->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY) &&
                ConvertSidToStringSidA(tokenGroups->Groups[i].Sid, &text))
                rights.deniedOnly.insert(text);
            LocalFree(text);
        }
    }
    cb = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &cb);
    std::vector<BYTE> privileges(cb ? cb : 1);
    if (GetTokenInformation(token, TokenPrivileges, privileges.data(), cb, &cb))
    {
        const auto* tokenPrivileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(privileges.data());
        for (DWORD i = 0; i < tokenPrivileges->PrivilegeCount; ++i)
        {
            char name[64] = "";
            DWORD cchName = sizeof(name);
            LUID luid = tokenPrivileges->Privileges[i].Luid;
            if ((tokenPrivileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) &&
                LookupPrivilegeNameA(nullptr, &luid, name, &cchName))
                rights.privileges.insert(name);
        }
    }
    BYTE label[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE] = {};
    char* text = nullptr;
    if (GetTokenInformation(token, TokenIntegrityLevel, label, sizeof(label), &cb) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label)->Label.Sid, &text))
        rights.integrity = text;
    LocalFree(text);
    return rights;
}

// The tests work in the store with the rights reset.exe works there with:
// every group that the user's own token lacks, and Administrators, for
// denying only, no privileges but the one to pass through folders, which
// DISABLE_MAX_PRIVILEGE keeps, medium integrity; in the settings
// directory's folder with their own. A scope inside another leaves the
// outer one's rights on the thread when it ends.
TEST_F(ResetTest, StoreIsWorkedOnWithTheUsersOwnRights)
{
    {
        WorkingRights settings(m_settings);
        EXPECT_FALSE(RightsOfThisThread().own) << "the settings directory's folder is worked on with other rights";
    }
    WorkingRights store(m_store);
    ASSERT_TRUE(store.IsImpersonating()) << store.Why();
    {
        WorkingRights inner(m_store);
        ASSERT_TRUE(inner.IsImpersonating()) << inner.Why();
    }
    const ThreadRights rights = RightsOfThisThread();
    ASSERT_TRUE(rights.own) << "the store is worked on with the test's own rights";
    const std::set<std::string> denied = GroupsTheUsersOwnRightsDeny();
    EXPECT_TRUE(std::includes(rights.deniedOnly.begin(), rights.deniedOnly.end(), denied.begin(), denied.end()))
        << "not every group that the user's own rights deny is for denying only";
    EXPECT_TRUE(rights.deniedOnly.count("S-1-5-32-544")) << "Administrators may be used";
    // Wine leaves a restricted token some privileges all the same (to make
    // global objects, to impersonate, to load drivers), and keeps no
    // integrity level that it is given.
    todo_wine for (const std::string& privilege : rights.privileges)
        EXPECT_EQ("SeChangeNotifyPrivilege", privilege) << "a privilege is enabled";
    todo_wine EXPECT_EQ("S-1-16-8192", rights.integrity) << "not medium integrity";
}

class ResetAnswerTest : public ResetTest, public testing::WithParamInterface<ResetCase>
{
};

// What reset.exe says, after Yes, of one place as the case lays it out:
// the settings file, then the directory.
std::vector<std::string> SaidOf(const Place& place, Layout layout)
{
    const std::string directory = Quoted(place.Directory()) + ": ", file = Quoted(place.SettingsFile()) + ": ";
    const std::string kept = directory + "kept, something else is in it";
    switch (layout)
    {
    case Layout::NoDirectory:
        return { directory + "not there" };
    case Layout::FileOnly:
        return { file + "deleted", directory + "removed" };
    case Layout::FileAndOthers:
        return { file + "deleted", kept };
    case Layout::EmptyDirectory:
        return { file + "not there", directory + "removed" };
    case Layout::FileHeldOpen:
        return { file + "could not be read; left", kept };
    case Layout::FolderForFile:
        return { file + "a folder, not a file; left", kept };
    case Layout::ReadOnlyFile:
        return { file + "could not be deleted", kept };
    case Layout::PlainFileInstead:
        return { directory + "not a directory; left alone" };
    case Layout::DirectoryInUse:   // ERROR_SHARING_VIOLATION
    case Layout::OthersInUse:
        return { file + "deleted", directory + "kept, it could not be opened for deletion (error 32)" };
    }
    return {};
}

TEST_P(ResetAnswerTest, LeavesSettingsAsExpected)
{
    const ResetCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(m_settings, c.layout));
    ASSERT_NO_FATAL_FAILURE(Prepare(m_store, c.storeLayout));
    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    ASSERT_NO_FATAL_FAILURE(RunAnswered(c.answer));
    ExpectOutcome(m_settings, c.expected);
    ExpectOutcome(m_store, c.expectedStore);

    std::vector<std::string> said;
    if (c.exitCode == RESET_DECLINED)
    {
        said = { "answer: No, Esc or the close box; nothing touched" };
    }
    else
    {
        said = { "answer: Yes" };
        for (const auto& place : { std::make_pair(&m_settings, c.layout), std::make_pair(&m_store, c.storeLayout) })
            for (const std::string& line : SaidOf(*place.first, place.second))
                said.push_back(line);
    }
    ExpectRun(output, m_reset, "reset", c.exitCode, said);
}

INSTANTIATE_TEST_SUITE_P(Table, ResetAnswerTest, testing::ValuesIn(kResetCases),
                         [](const testing::TestParamInfo<ResetCase>& info) {
                             return std::string(info.param.name);
                         });

// The directory is a fixed path: what the environment says of the Windows
// folder or the profile does not move it.
TEST_F(ResetTest, YesUsesFixedPathWhateverTheEnvironmentSays)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(m_settings, Layout::FileOnly));
    OwnFolder elsewhere("c:\\elsewhere");
    ASSERT_TRUE(elsewhere.Made()) << elsewhere.Why();
    const std::string decoy = elsewhere.Path() + "\\tovra.cnf";
    ASSERT_TRUE(WriteFile(decoy, kSettings));

    std::string environment;
    for (const char* variable : { "windir=c:\\elsewhere", "SystemRoot=c:\\elsewhere",
                                  "APPDATA=c:\\elsewhere", "USERPROFILE=c:\\elsewhere",
                                  "ALLUSERSPROFILE=c:\\elsewhere" })
        environment.append(variable).push_back('\0');
    environment.push_back('\0');
    ASSERT_NO_FATAL_FAILURE(StartReset(environment.c_str()));
    Give(Answer::ClickYes);
    ASSERT_TRUE(m_reset.WaitExit(kEndWait));

    EXPECT_FALSE(DirectoryExists(m_settings.Directory()));
    EXPECT_TRUE(FileExists(decoy));
}

// ---------------------------------------------------------------------------
// Links. reset.exe may run as administrator in a place that a standard
// user controls: the whole of the virtual store is the user's, and where
// Windows is not on C:, c:\Windows may be too. A link planted there, at
// any level, must not carry a deletion out of the place: reset.exe leaves
// the link and what it leads to alone, says which name is a link, and
// exits with 2. Each planted link leads to a copy of what reset.exe looks
// for, whole, which must stay whole.

struct LinkCase
{
    const char* name;
    bool inStore;        // else under the settings directory's folder
    const char* linkAt;  // the name that is a link, below the place's base
    bool toFolder;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.name;
}

const LinkCase kLinkCases[] = {
    { "StoreFolderIsALink", true, "VirtualStore", true },
    { "StoreWindowsFolderIsALink", true, "VirtualStore\\Windows", true },
    { "StoreApplicationDataIsALink", true, "VirtualStore\\Windows\\Application Data", true },
    { "StoreSettingsDirectoryIsALink", true, "VirtualStore\\Windows\\Application Data\\Tovra", true },
    { "StoreSettingsFileIsALink", true, "VirtualStore\\Windows\\Application Data\\Tovra\\tovra.cnf", false },
    { "ApplicationDataIsALink", false, "Application Data", true },
    { "SettingsDirectoryIsALink", false, "Application Data\\Tovra", true },
    { "SettingsFileIsALink", false, "Application Data\\Tovra\\tovra.cnf", false },
};

// What the link tables name their links below: the store's chain in the
// user's local application data, the settings directory's in the Windows
// folder.
const char kSettingsBase[] = "c:\\Windows";
const char kChainInStore[] = "VirtualStore\\Windows\\Application Data\\Tovra\\tovra.cnf";
const char kChain[] = "Application Data\\Tovra\\tovra.cnf";

// What reset.exe would delete, made at target: the rest of the chain below
// the link, ending in a settings file.
void MakeTarget(const std::string& target, const std::string& rest, bool toFolder)
{
    if (!toFolder)
    {
        ASSERT_TRUE(WriteFile(target, kSettings)) << target;
        return;
    }
    const std::string file = target + "\\" + rest;
    CreateFolders(file.substr(0, file.find_last_of('\\')));
    ASSERT_TRUE(WriteFile(file, kSettings)) << file;
}

class ResetLinkTest : public ResetTest, public testing::WithParamInterface<LinkCase>
{
};

TEST_P(ResetLinkTest, LeavesLinkAndTargetAlone)
{
    const LinkCase& c = GetParam();
    const std::string base = c.inStore ? LocalAppData() : kSettingsBase;
    ASSERT_FALSE(base.empty()) << "the test has no LOCALAPPDATA";
    const std::string chain = c.inStore ? kChainInStore : kChain;
    const std::string linkPath = base + "\\" + c.linkAt;
    const std::string rest = chain.size() > strlen(c.linkAt) ? chain.substr(strlen(c.linkAt) + 1) : "";

    OwnFolder elsewhere("c:\\elsewhere");
    ASSERT_TRUE(elsewhere.Made()) << elsewhere.Why();
    ASSERT_NO_FATAL_FAILURE(MakeTarget(elsewhere.Path() + "\\target", rest, c.toFolder));
    // The place's real folders down to the link; the link where the next would be.
    LinkInPlace link(c.inStore ? m_store : m_settings, linkPath, elsewhere.Path() + "\\target", c.toFolder);
    ASSERT_TRUE(link.Made()) << link.Why();
    const Tree before = TreeOf(elsewhere.Path());

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    ASSERT_NO_FATAL_FAILURE(RunAnswered(Answer::ClickYes));

    EXPECT_TRUE(TreeUnchanged(elsewhere.Path(), before, "what the link leads to"));
    EXPECT_TRUE(IsLink(linkPath)) << "the link itself was taken away";
    ExpectRun(output, m_reset, "reset", RESET_NOT_DELETED,
              { "answer: Yes", Quoted(linkPath) + ": a link, not followed" });
}

INSTANTIATE_TEST_SUITE_P(Table, ResetLinkTest, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A folder on the way to a place's settings directory swapped for a link
// to a folder of someone else's, as a standard user may swap any folder of
// the store: the tests' own clearing of the place, before and after each
// run, deletes nothing there; it stops, naming the link, and so does the
// test that finds it.
class PlaceLinkClearingTest : public ResetTest, public testing::WithParamInterface<LinkCase>
{
};

const LinkCase kFoldersOnTheWay[] = {
    { "StoreFolderIsALink", true, "VirtualStore", true },
    { "StoreWindowsFolderIsALink", true, "VirtualStore\\Windows", true },
    { "StoreApplicationDataIsALink", true, "VirtualStore\\Windows\\Application Data", true },
    { "ApplicationDataIsALink", false, "Application Data", true },
};

TEST_P(PlaceLinkClearingTest, DeletesNothingWhereTheLinkLeadsAndSaysSo)
{
    const LinkCase& c = GetParam();
    const Place& place = c.inStore ? m_store : m_settings;
    const std::string linkPath = (c.inStore ? LocalAppData() : kSettingsBase) + "\\" + c.linkAt;
    const std::string chain = c.inStore ? kChainInStore : kChain;
    OwnFolder elsewhere("c:\\elsewhere");
    ASSERT_TRUE(elsewhere.Made()) << elsewhere.Why();
    ASSERT_NO_FATAL_FAILURE(MakeTarget(elsewhere.Path() + "\\target", chain.substr(strlen(c.linkAt) + 1), true));
    LinkInPlace link(place, linkPath, elsewhere.Path() + "\\target", true);
    ASSERT_TRUE(link.Made()) << link.Why();
    const Tree before = TreeOf(elsewhere.Path());

    const testing::AssertionResult cleared = RemoveFromPlace(place, place.Directory());
    EXPECT_FALSE(cleared) << "the place was cleared through the link";
    const std::string said = cleared.message();
    EXPECT_TRUE(said.find(linkPath + " is a link") != std::string::npos) << "not said of the link: " << said;
    EXPECT_TRUE(TreeUnchanged(elsewhere.Path(), before, "what the link leads to"));
}

INSTANTIATE_TEST_SUITE_P(Table, PlaceLinkClearingTest, testing::ValuesIn(kFoldersOnTheWay),
                         [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// A value of the user's own in the registry moves the shell's idea of
// where the local application data is, and with it the store. The store
// Windows keeps is the profile's own; one the user's registry names
// elsewhere is left alone.
class ShellFolderValue
{
public:
    ShellFolderValue(const std::string& key, const char* name) : m_key(key), m_name(name)
    {
        DWORD cb = sizeof(m_data);
        m_had = RegGetValueA(HKEY_CURRENT_USER, m_key.c_str(), m_name, RRF_RT_ANY | RRF_NOEXPAND, &m_type, m_data, &cb) ==
                ERROR_SUCCESS;
        m_cb = cb;
    }
    ~ShellFolderValue()
    {
        if (m_had)
            RegSetKeyValueA(HKEY_CURRENT_USER, m_key.c_str(), m_name, m_type, m_data, m_cb);
        else
            RegDeleteKeyValueA(HKEY_CURRENT_USER, m_key.c_str(), m_name);
    }
    ShellFolderValue(const ShellFolderValue&) = delete;
    ShellFolderValue& operator=(const ShellFolderValue&) = delete;

    bool Set(const std::string& value)
    {
        return RegSetKeyValueA(HKEY_CURRENT_USER, m_key.c_str(), m_name, REG_EXPAND_SZ, value.c_str(),
                               static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    }

private:
    const std::string m_key;
    const char* m_name;
    bool m_had = false;
    DWORD m_type = REG_NONE;
    BYTE m_data[2 * MAX_PATH] = {};
    DWORD m_cb = 0;
};

TEST_F(ResetTest, YesLeavesAStoreTheUsersRegistryRedirectsTo)
{
    const char kFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
    const std::string local = LocalAppData();
    ASSERT_FALSE(local.empty()) << "the test has no LOCALAPPDATA";
    OwnFolder elsewhere("c:\\elsewhere");
    ASSERT_TRUE(elsewhere.Made()) << elsewhere.Why();
    const std::string redirected = elsewhere.Path() + "\\Local";
    ASSERT_NO_FATAL_FAILURE(MakeTarget(redirected, kChainInStore, true));
    ASSERT_NO_FATAL_FAILURE(Prepare(m_store, Layout::FileOnly));
    ShellFolderValue userValue(std::string(kFolders) + "User Shell Folders", "Local AppData");
    ShellFolderValue cachedValue(std::string(kFolders) + "Shell Folders", "Local AppData");
    ASSERT_TRUE(userValue.Set(redirected));
    const Tree before = TreeOf(elsewhere.Path());

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    ASSERT_NO_FATAL_FAILURE(RunAnswered(Answer::ClickYes));

    EXPECT_TRUE(TreeUnchanged(elsewhere.Path(), before, "the redirected store"));
    ExpectOutcome(m_store, kUntouched);
    ExpectRun(output, m_reset, "reset", RESET_NOT_DELETED,
              { "answer: Yes", "Local AppData is redirected to " + Quoted(redirected) + ", away from " +
                                   Quoted(local) + "; not followed" });
}

// A standard user who swaps links in and out of the store while reset.exe
// works there, again and again: the way anyone renames what they own.
// Each level has a twin folder beside it whose next name is a link to a
// copy of the settings elsewhere: "Application Data" and its twin holding
// a link Tovra, then Tovra and its twin holding a link tovra.cnf. However
// the renames fall, what the links lead to stays whole; a run resets the
// real settings or refuses a link, or finds a name missing for a moment,
// or being renamed (held without sharing by the rename).
class Swapper
{
public:
    // Each pair: a name, and the twin that is swapped into its place and out.
    explicit Swapper(std::vector<std::pair<std::string, std::string>> pairs) : m_pairs(std::move(pairs))
    {
        for (const auto& pair : m_pairs)
            m_twins.push_back(FolderId(pair.second));
        m_hRun.Attach(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        m_hPaused.Attach(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        m_hThread.Attach(CreateThread(nullptr, 0, Run, this, 0, nullptr));
    }
    ~Swapper()
    {
        m_stop = true;
        SetEvent(m_hRun);
        WaitForSingleObject(m_hThread, INFINITE);
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    // Where a name waits while its twin takes its place.
    static std::string Aside(const std::string& name) { return name + ".swap"; }

    void Resume() { SetEvent(m_hRun); }
    // Returns once every name is back in its place; false if it did not
    // get there in time. The swapper says it has paused only after it saw
    // the run event reset, so the word left from an earlier pause (or from
    // before the first run) is put away first; and each twin is looked for
    // under its own name, as the folder it was.
    bool Pause()
    {
        ResetEvent(m_hPaused);
        ResetEvent(m_hRun);
        if (WaitForSingleObject(m_hPaused, MachineWait(10000).Ms()) != WAIT_OBJECT_0 || m_stuck)
            return false;
        for (size_t i = 0; i < m_pairs.size(); ++i)
            if (m_twins[i].empty() || FolderId(m_pairs[i].second) != m_twins[i])
                return false;
        return true;
    }

    unsigned Swaps() const { return m_swaps; }
    // Renames the system refused, the name being held open by reset.exe.
    unsigned Refused() const { return m_refused; }

private:
    // Which folder a path names, whatever it is called: its volume and file
    // index; empty if it cannot be opened.
    static std::string FolderId(const std::string& path)
    {
        const CHandle folder(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder)
            return std::string();
        BY_HANDLE_FILE_INFORMATION info = {};
        const BOOL read = GetFileInformationByHandle(folder, &info);
        return read ? std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
                          std::to_string(info.nFileIndexLow)
                    : std::string();
    }

    // As the user who owns the store, whose folders these are.
    static DWORD WINAPI Run(LPVOID pThis)
    {
        UsersOwnRights rights;
        Swapper* swapper = static_cast<Swapper*>(pThis);
        swapper->m_stuck = !rights.IsImpersonating();
        swapper->Swap();
        return 0;
    }

    void Swap()
    {
        std::mt19937 random(GetCurrentThreadId());
        while (!m_stop && !m_stuck)
        {
            if (WaitForSingleObject(m_hRun, 0) != WAIT_OBJECT_0)
            {
                SetEvent(m_hPaused);
                WaitForSingleObject(m_hRun, INFINITE);
                continue;
            }
            for (const auto& [name, twin] : m_pairs)
                for (int turn = 0; turn < 2 && !m_stuck; ++turn)
                {
                    m_stuck = !Rename(name, Aside(name)) || !Rename(twin, name) || !Rename(Aside(name), twin);
                    ++m_swaps;
                    // Each arrangement stays a while, about as long as
                    // the renames take on a slow machine, so that a run
                    // meets each of them about as often as a rename.
                    Sleep(random() % (MachineWait(25).Ms() + 1));
                }
        }
        SetEvent(m_hPaused);
    }

    // A rename that the system refuses while reset.exe holds the name is
    // tried again until reset.exe lets go.
    bool Rename(const std::string& from, const std::string& to)
    {
        DWORD start = GetTickCount();
        while (!MoveFileExA(from.c_str(), to.c_str(), 0))
        {
            DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
                ++m_refused;
            if (Since(start) > MachineWait(10000).Ms())
                return false;
            Sleep(1);
        }
        return true;
    }

    const std::vector<std::pair<std::string, std::string>> m_pairs;
    std::vector<std::string> m_twins;   // FolderId of each pair's twin
    CHandle m_hRun, m_hPaused, m_hThread;
    std::atomic<bool> m_stop { false }, m_stuck { false };
    std::atomic<unsigned> m_swaps { 0 }, m_refused { 0 };
};

TEST_F(ResetTest, YesFollowsNoLinkSwappedInWhileItWorks)
{
    const unsigned kRuns = 30;
    OwnFolder elsewhere("c:\\elsewhere");
    ASSERT_TRUE(elsewhere.Made()) << elsewhere.Why();
    const std::string copy = elsewhere.Path() + "\\copy";
    ASSERT_NO_FATAL_FAILURE(MakeTarget(copy, "tovra.cnf", true));
    const Tree whole = TreeOf(elsewhere.Path());

    const std::string applicationData = m_store.parent, tovra = m_store.Directory();
    MadeFolder applicationDataTwin(m_store, applicationData + ".twin"), tovraTwin(m_store, tovra + ".twin");
    FreeName applicationDataAside(m_store, Swapper::Aside(applicationData)), tovraAside(m_store, Swapper::Aside(tovra));
    ASSERT_TRUE(applicationDataTwin.made && tovraTwin.made && applicationDataAside.free && tovraAside.free)
        << "the twins could not be laid out";
    LinkInPlace directoryLink(m_store, applicationDataTwin.path + "\\Tovra", copy, true);
    LinkInPlace fileLink(m_store, tovraTwin.path + "\\tovra.cnf", copy + "\\tovra.cnf", false);
    ASSERT_TRUE(directoryLink.Made() && fileLink.Made()) << directoryLink.Why() << fileLink.Why();

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    unsigned reset = 0, refused = 0, missing = 0, inUse = 0;
    {
        Swapper swapper({ { applicationData, applicationDataTwin.path }, { tovra, tovraTwin.path } });
        for (unsigned run = 1; run <= kRuns; ++run)
        {
            SCOPED_TRACE(testing::Message() << "run " << run);
            // Something else in the real directory keeps it for the next run.
            if (!DirectoryExists(tovra))
            {
                ASSERT_NO_FATAL_FAILURE(Prepare(m_store, Layout::FileAndOthers));
            }
            if (!FileExists(m_store.SettingsFile()))
            {
                WorkingRights rights(m_store);
                ASSERT_TRUE(rights.IsImpersonating() && WriteFile(m_store.SettingsFile(), kSettings)) << rights.Why();
            }
            swapper.Resume();
            ASSERT_NO_FATAL_FAILURE(RunAnswered(Answer::ClickYes));
            ASSERT_TRUE(swapper.Pause()) << "the swapper could not put the names back";

            ASSERT_TRUE(TreeUnchanged(elsewhere.Path(), whole, "what the links lead to"));
            ASSERT_TRUE(output.Drain(MachineWait(5000)));
            DebugOutput::Line line;
            if (m_reset.ExitCode() == RESET_NOT_DELETED &&
                output.FindLine(m_reset.Id(), "a link, not followed; nothing there is touched", &line))
                ++refused;
            else if (m_reset.ExitCode() == RESET_DONE && output.FindLine(m_reset.Id(), ": deleted", &line))
                ++reset;
            else if (m_reset.ExitCode() == RESET_DONE)
                ++missing;
            else if (m_reset.ExitCode() == RESET_NOT_DELETED &&
                     output.FindLine(m_reset.Id(), "could not be opened; left alone (error 32)", &line))
                ++inUse;
            // The swapper held the directory as it renamed it: the file went,
            // the directory stayed.
            else if (m_reset.ExitCode() == RESET_DIRECTORY_KEPT &&
                     output.FindLine(m_reset.Id(), "kept, it could not be opened for deletion (error 32)", &line))
                ++inUse;
            else
                ADD_FAILURE() << "exit code " << m_reset.ExitCode() << ", and:\n" << output.TextOf(m_reset.Id());
        }
        printf("%u runs: %u reset the settings, %u refused a link, %u found a name missing, %u found one being "
               "renamed; %u swaps, %u renames refused while reset.exe held the name\n",
               kRuns, reset, refused, missing, inUse, swapper.Swaps(), swapper.Refused());
    }
    // Both arrangements were met: the race was run.
    EXPECT_GT(reset, 0u) << "no run met the real settings";
    EXPECT_GT(refused, 0u) << "no run met a link";
}

// ---------------------------------------------------------------------------
// What only Windows shows. Each of these skips elsewhere, saying why.

// A junction that leads into the system's object namespace, where any
// user may make a symbolic link whose name is the settings file's and
// which leads to any file at all: the way a standard user steers an
// administrator's deletion anywhere, with no race and no privilege.
// reset.exe refuses the junction, and the file it would have reached
// stays.
class ObjectLink
{
public:
    // name: under \RPC Control, which every user may add to.
    ObjectLink(const std::wstring& name, const std::wstring& target)
    {
        using Create = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, UNICODE_STRING*);
        auto pfnCreate = AfxSystemFunction<Create>("ntdll.dll", "NtCreateSymbolicLinkObject");
        std::wstring path = L"\\RPC Control\\" + name;
        UNICODE_STRING linkName = { static_cast<USHORT>(path.size() * sizeof(WCHAR)),
                                    static_cast<USHORT>(path.size() * sizeof(WCHAR)), &path[0] };
        std::wstring substitute = L"\\??\\" + target;
        UNICODE_STRING targetName = { static_cast<USHORT>(substitute.size() * sizeof(WCHAR)),
                                      static_cast<USHORT>(substitute.size() * sizeof(WCHAR)), &substitute[0] };
        OBJECT_ATTRIBUTES attributes = {};
        attributes.Length = sizeof(attributes);
        attributes.ObjectName = &linkName;
        attributes.Attributes = OBJ_CASE_INSENSITIVE;
        const ACCESS_MASK kAllAccess = 0xF0001;   // SYMBOLIC_LINK_ALL_ACCESS
        // An object link lives as long as a handle to it.
        if (pfnCreate != nullptr && pfnCreate(m_hLink.Receive(), kAllAccess, &attributes, &targetName) < 0)
            m_hLink.Detach();   // nothing was made
    }
    ObjectLink(const ObjectLink&) = delete;
    ObjectLink& operator=(const ObjectLink&) = delete;

    bool Made() const { return static_cast<bool>(m_hLink); }

private:
    CHandle m_hLink;
};

TEST_F(ResetTest, YesLeavesAFileThatAJunctionAndAnObjectLinkLeadTo)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine has neither junctions nor object-manager links that a file's path can pass through";
    OwnFolder elsewhere("c:\\elsewhere");
    ASSERT_TRUE(elsewhere.Made()) << elsewhere.Why();
    const std::string victim = elsewhere.Path() + "\\victim.dll";
    ASSERT_TRUE(WriteFile(victim, kSettings));
    std::wstring wideVictim(victim.begin(), victim.end());
    ObjectLink objectLink(L"tovra.cnf", wideVictim);
    ASSERT_TRUE(objectLink.Made()) << "no object link \\RPC Control\\tovra.cnf";
    LinkInPlace junction(m_store, m_store.Directory(), "\\RPC Control", true);
    ASSERT_TRUE(junction.Made()) << junction.Why();
    ASSERT_EQ(kSettings, ReadFile(m_store.SettingsFile())) << "the junction and the link do not reach the file";

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    ASSERT_NO_FATAL_FAILURE(RunAnswered(Answer::ClickYes));

    EXPECT_EQ(kSettings, ReadFile(victim)) << "the file the links led to was deleted or changed";
    ExpectRun(output, m_reset, "reset", RESET_NOT_DELETED,
              { "answer: Yes", Quoted(m_store.Directory()) + ": a link, not followed" });
}

// Run as administrator, reset.exe works in the store with the rights of
// the user who owns it: a settings file there that only administrators
// may touch, which a link could stand for, stays.
TEST_F(ResetTest, ElevatedYesWorksInTheStoreWithTheUsersOwnRights)
{
    if (!RunsElevated())
        GTEST_SKIP() << "the test does not run elevated, so neither does reset.exe";

    ASSERT_NO_FATAL_FAILURE(Prepare(m_store, Layout::FileOnly));
    // Administrators and the system alone, on the file and on its folder.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)",
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    for (const std::string& path : { m_store.SettingsFile(), m_store.Directory() })
        EXPECT_TRUE(SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor)) << path;
    LocalFree(descriptor);

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    ASSERT_NO_FATAL_FAILURE(RunAnswered(Answer::ClickYes));

    // Wine checks no access control lists on files: the user's own rights
    // delete the file there.
    todo_wine EXPECT_EQ(kSettings, ReadFile(m_store.SettingsFile())) << "an administrator's file in the store went";
    todo_wine ExpectRun(output, m_reset, "reset", RESET_NOT_DELETED,
                        { "answer: Yes", "virtual store: worked on with the user's own rights",
                          Quoted(m_store.Directory()) });
    // What the test made for administrators alone goes with the test's own
    // rights, one name at a time from the profile.
    std::string why;
    EXPECT_TRUE(RemoveTree(m_store.top, m_store.Below(m_store.Directory()), &why)) << why;
}

// Run as administrator, reset.exe works in the store with the rights of the
// user's own token, the one UAC made at logon (the linked token): every
// group enabled in the elevated token and not in that one is for denying
// only, and so is the administrators group.
TEST_F(ResetTest, ElevatedYesDeniesEveryGroupThatTheUsersOwnTokenLacks)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine's linked token holds the same groups as the elevated one: nothing but the "
                        "administrators group is left to deny there";
    if (!RunsElevated())
        GTEST_SKIP() << "the test does not run elevated, so neither does reset.exe";
    bool linked = false;
    const std::set<std::string> denied = GroupsTheUsersOwnRightsDeny(&linked);
    if (!linked)
        GTEST_SKIP() << "the test's token has no linked token (UAC is off)";

    ASSERT_NO_FATAL_FAILURE(Prepare(m_store, Layout::FileOnly));
    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    ASSERT_NO_FATAL_FAILURE(RunAnswered(Answer::ClickYes));
    ASSERT_TRUE(output.Drain(MachineWait(5000)));
    DebugOutput::Line line;
    const std::string said = "reset: virtual store: worked on with the user's own rights (for denying only: ";
    ASSERT_TRUE(output.FindLine(m_reset.Id(), said, &line)) << output.TextOf(m_reset.Id());
    const std::string list = line.text.substr(line.text.find(said) + said.size(),
                                              line.text.find(';', line.text.find(said)) - line.text.find(said) -
                                                  said.size());
    std::set<std::string> got;
    std::stringstream sids(list);
    for (std::string sid; std::getline(sids, sid, ',');)
        got.insert(sid.substr(sid.find_first_not_of(' ')));
    EXPECT_EQ(denied, got) << line.text;
    EXPECT_TRUE(line.text.find("; no privileges; medium integrity)") != std::string::npos) << line.text;
    ExpectOutcome(m_store, kAllGone);
}

// The walls that reset.exe asks Windows for, read from outside the process
// as it runs: images from System32 first and none remote or of low
// integrity, strict handle checks; each as reset.exe says it holds.
TEST_F(ResetTest, ImageLoadAndHandlePoliciesHoldWhereWindowsKeepsThem)
{
    using GetPolicy = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    auto pfnGet = AfxSystemFunction<GetPolicy>("kernel32.dll", "GetProcessMitigationPolicy");
    if (pfnGet == nullptr)
        GTEST_SKIP() << "this Windows keeps no mitigation policies (before Windows 8)";

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    ASSERT_NO_FATAL_FAILURE(StartReset());
    CHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, m_reset.Id()));
    ASSERT_TRUE(process) << "error " << GetLastError();
    PROCESS_MITIGATION_IMAGE_LOAD_POLICY images = {};
    PROCESS_MITIGATION_STRICT_HANDLE_CHECK_POLICY handles = {};
    const bool imagesRead = pfnGet(process, ProcessImageLoadPolicy, &images, sizeof(images)) != FALSE;
    const bool handlesRead = pfnGet(process, ProcessStrictHandleCheckPolicy, &handles, sizeof(handles)) != FALSE;
    process.Close();
    ASSERT_NO_FATAL_FAILURE(Give(Answer::ClickNo));
    ASSERT_TRUE(m_reset.WaitExit(kEndWait)) << "reset.exe did not end after No";
    ASSERT_TRUE(handlesRead) << "the strict handle checks could not be read from outside";
    // Wine takes the policies without keeping them: it reads back none.
    todo_wine EXPECT_TRUE(handles.RaiseExceptionOnInvalidHandleReference);
    todo_wine EXPECT_TRUE(handles.HandleExceptionsPermanentlyEnabled);
    std::vector<std::string> lines = { "handles: checked strictly, a wrong one ends the run" };
    if (imagesRead && (images.NoRemoteImages || images.NoLowMandatoryLabelImages))
    {
        // Windows 10 1511 and later: the two always, System32 first from 1607.
        EXPECT_TRUE(images.NoRemoteImages);
        EXPECT_TRUE(images.NoLowMandatoryLabelImages);
        lines.insert(lines.begin(), std::string("images loaded: ") +
                                        (images.PreferSystem32Images ? "from System32 first" : "by the system's search") +
                                        ", none from another computer, none of low integrity (image-load policy)");
    }
    else
    {
        lines.insert(lines.begin(), "images loaded: by the system's search (no image-load policy here)");
    }
    // What reset.exe says it holds, which Wine does not keep.
    todo_wine ExpectRun(output, m_reset, "reset", RESET_DECLINED, lines);
}

// Started by a standard user under UAC, the 32-bit reset.exe runs
// virtualised, as the client does: Windows would lead its look at the
// settings directory into the store. It resets the settings there all
// the same, looking at each place by its own path.
TEST_F(ResetTest, VirtualisedYesResetsTheSettingsInTheStore)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine virtualises nothing";
    ASSERT_NO_FATAL_FAILURE(Prepare(m_store, Layout::FileOnly));
    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    ASSERT_NO_FATAL_FAILURE(StartReset());
    DWORD virtualised = 0, cb = 0;
    {
        const CHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, m_reset.Id()));
        CHandle token;
        if (process && OpenProcessToken(process, TOKEN_QUERY, token.Receive()))
            GetTokenInformation(token, TokenVirtualizationEnabled, &virtualised, sizeof(virtualised), &cb);
    }
    if (!virtualised)
    {
        Give(Answer::ClickNo);
        m_reset.WaitExit(kEndWait);
        GTEST_SKIP() << "reset.exe does not run virtualised here: that takes a standard user with UAC on, and "
                        "the 32-bit build";
    }
    ASSERT_NO_FATAL_FAILURE(Give(Answer::ClickYes));
    ASSERT_TRUE(m_reset.WaitExit(kEndWait)) << "reset.exe did not end after the answer";

    ExpectOutcome(m_store, kAllGone);
    ExpectRun(output, m_reset, "reset", RESET_DONE,
              { "answer: Yes", "virtualised: Windows' redirection into the virtual store turned off",
                Quoted(m_store.SettingsFile()) + ": deleted", Quoted(m_store.Directory()) + ": removed" });
}

// Where Windows keeps redirection trust (Windows 10 22H2 and 11), reset.exe
// has it refuse links that standard users made, besides its own checks.
TEST_F(ResetTest, RedirectionTrustIsOnWhereWindowsKeepsIt)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine takes the policy without keeping it";
    using GetPolicy = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    auto pfnGet = AfxSystemFunction<GetPolicy>("kernel32.dll", "GetProcessMitigationPolicy");
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy = {};
    if (pfnGet == nullptr || !pfnGet(GetCurrentProcess(), ProcessRedirectionTrustPolicy, &policy, sizeof(policy)))
        GTEST_SKIP() << "this Windows does not know redirection trust";

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    ASSERT_NO_FATAL_FAILURE(RunAnswered(Answer::ClickNo));
    ExpectRun(output, m_reset, "reset", RESET_DECLINED,
              { "links that standard users made: refused by Windows too (redirection trust)" });
}

// Why the dialog's Korean buttons can be checked only in code page 949.
const char kAnsiDialog[] = ": reset.exe makes its dialog through the ANSI calls, which carry the buttons' Korean "
                           "text through that code page";

// reset.exe's icons are not checked here: Wine sends no WM_GETICON or
// WM_QUERYDRAGICON to another process's window ("not supported yet"), and
// gives a minimised window no client area, so nothing of the icon that
// OnPaint would draw reaches the screen. The framework's tests check both
// on a suite dialog with reset.exe's icon id, against reset.exe's file.
TEST_F(ResetTest, DialogIsTopmostToolWindowCentredWithoutCaption)
{
    if (!KoreanCodePage())
        GTEST_SKIP() << OtherCodePage() << kAnsiDialog;
    ASSERT_NO_FATAL_FAILURE(StartReset());
    ExpectConfirmDialog();
    Give(Answer::ClickNo);
    EXPECT_TRUE(m_reset.WaitExit(kEndWait));
}

// reset.exe reads no command line: whatever follows its name, the same
// dialog, and the same answers do the same, from the table above.
struct Tail
{
    const char* name;
    const char* commandLine;
};
const std::string kLongCommandLine = "reset.exe " + std::string(2000, 'x');
const Tail kTails[] = {
    { "SlashS", "reset.exe /s" },
    { "CheckMode", "reset.exe -check" },
    { "UpgradeMode", "reset.exe upgrade" },
    { "QuotedNameAndTail", "\"reset.exe\" -check upgrade" },
    { "LongTail", kLongCommandLine.c_str() },
};

void PrintTo(const Tail& tail, std::ostream* os)
{
    *os << tail.commandLine;
}

class ResetCommandLineTest : public ResetTest, public testing::WithParamInterface<Tail>
{
};

TEST_P(ResetCommandLineTest, SameDialogAndSameAnswers)
{
    if (!KoreanCodePage())
        GTEST_SKIP() << OtherCodePage() << kAnsiDialog;
    for (const char* name : { "YesDeletesSettingsInBothPlaces", "NoTouchesNeitherPlace" })
    {
        const ResetCase* c = std::find_if(std::begin(kResetCases), std::end(kResetCases),
                                          [name](const ResetCase& row) { return strcmp(row.name, name) == 0; });
        ASSERT_NE(std::end(kResetCases), c) << name;
        SCOPED_TRACE(c->name);
        ASSERT_NO_FATAL_FAILURE(Clear());
        ASSERT_NO_FATAL_FAILURE(Prepare(m_settings, c->layout));
        ASSERT_NO_FATAL_FAILURE(Prepare(m_store, c->storeLayout));
        ASSERT_NO_FATAL_FAILURE(StartReset(nullptr, GetParam().commandLine));
        ExpectConfirmDialog();
        ASSERT_NO_FATAL_FAILURE(Give(c->answer));
        ASSERT_TRUE(m_reset.WaitExit(kEndWait)) << "reset.exe did not end after the answer";
        ExpectOutcome(m_settings, c->expected);
        ExpectOutcome(m_store, c->expectedStore);
    }
}

INSTANTIATE_TEST_SUITE_P(Tails, ResetCommandLineTest, testing::ValuesIn(kTails),
                         [](const testing::TestParamInfo<Tail>& info) { return std::string(info.param.name); });

void ResetTest::ExpectConfirmDialog()
{
    LONG style = GetWindowLongA(m_hDlg, GWL_STYLE);
    LONG exStyle = GetWindowLongA(m_hDlg, GWL_EXSTYLE);
    EXPECT_EQ(0, style & WS_CAPTION) << "style " << std::hex << style;
    EXPECT_EQ(WS_POPUP, style & WS_POPUP) << "style " << std::hex << style;
    EXPECT_EQ(WS_EX_TOPMOST, exStyle & WS_EX_TOPMOST) << "ex style " << std::hex << exStyle;
    EXPECT_EQ(WS_EX_TOOLWINDOW, exStyle & WS_EX_TOOLWINDOW) << "ex style " << std::hex << exStyle;
    EXPECT_EQ(0, exStyle & WS_EX_APPWINDOW) << "ex style " << std::hex << exStyle;

    RECT rc, work = WorkArea();
    GetWindowRect(m_hDlg, &rc);
    EXPECT_NEAR((work.left + work.right) / 2, (rc.left + rc.right) / 2, 1);
    EXPECT_NEAR((work.top + work.bottom) / 2, (rc.top + rc.bottom) / 2, 1);

    // The focus on Yes, the default button.
    EXPECT_EQ(GetDlgItem(m_hDlg, IDOK), WaitForFocus(IDOK));
    EXPECT_EQ(MAKELRESULT(IDOK, DC_HASDEFID), SendMessageA(m_hDlg, DM_GETDEFID, 0, 0));

    // Its question and answers.
    wchar_t text[64] = L"";
    GetWindowTextW(GetDlgItem(m_hDlg, IDOK), text, ARRAYSIZE(text));
    EXPECT_STREQ(L"예", text);
    GetWindowTextW(GetDlgItem(m_hDlg, IDCANCEL), text, ARRAYSIZE(text));
    EXPECT_STREQ(L"아니오", text);
    EXPECT_EQ(9, ChildCount(m_hDlg)) << "not the frame, the icon, five lines of text and two buttons";
}

// Random states of the settings directory's folder and of its copy in
// the virtual store, from a seed that the test prints: in each, files and
// folders nested a few levels deep, read-only, hidden and system, with
// Korean and long names; a settings file that is a folder, held open
// without sharing, or missing; an empty directory, none, or a plain file
// in its place. After Yes at most the settings file goes, in each place,
// and then the directory if that left it empty; after any other answer
// nothing changes. TOVRA_RESET_SEED replays a seed, TOVRA_RESET_STATES
// says how many states (40).
Tree ReadTree(const std::vector<Place>& places)
{
    Tree tree;
    for (const Place& place : places)
    {
        WorkingRights rights(place);
        EXPECT_TRUE(rights.IsImpersonating()) << rights.Why();
        ReadTree(place.parent, &tree);
    }
    return tree;
}

// What Yes may take from one place: the settings file if it is one that
// can go, and then the directory if nothing is left in it.
void ApplyYes(const Place& place, const std::vector<std::string>& held, Tree* tree)
{
    auto file = tree->find(place.SettingsFile());
    bool isHeld = std::find(held.begin(), held.end(), place.SettingsFile()) != held.end();
    if (file != tree->end() && !isHeld &&
        (file->second.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0)
        tree->erase(file);
    auto directory = tree->find(place.Directory());
    std::string inside = place.Directory() + "\\";
    bool empty = std::none_of(tree->begin(), tree->end(),
                              [&](const auto& entry) { return entry.first.rfind(inside, 0) == 0; });
    if (directory != tree->end() && (directory->second.attributes & FILE_ATTRIBUTE_DIRECTORY) && empty)
        tree->erase(directory);
}

std::string Listing(const Tree& tree)
{
    std::ostringstream out;
    for (const auto& [path, entry] : tree)
        out << "  " << path << " (attributes " << std::hex << entry.attributes << std::dec << ", "
            << entry.content.size() << " bytes)\n";
    return out.str();
}

class StateMaker
{
public:
    explicit StateMaker(unsigned seed) : m_random(seed) {}

    // Makes one state of a place and says what it is; a settings file
    // that is to be held open while reset.exe runs goes into *pHeld.
    std::string Make(const Place& place, std::vector<std::string>* pHeld)
    {
        WorkingRights rights(place);
        if (!rights.IsImpersonating())
            return rights.Why() + "; ";
        m_place = place;
        m_description.str("");
        if (Pick(3) == 0)
            MakeFile(place.parent + "\\tovra.cnf");
        if (Pick(3) == 0)
        {
            CreateDirectoryA((place.parent + "\\Tovra Backup").c_str(), nullptr);
            MakeFile(place.parent + "\\Tovra Backup\\tovra.cnf");
        }
        switch (Pick(8))
        {
        case 0:
            m_description << "no directory; ";
            break;
        case 1:
            MakeFile(place.Directory());
            m_description << "a file where the directory should be; ";
            break;
        default:
            CreateDirectoryA(place.Directory().c_str(), nullptr);
            MakeSettings(pHeld);
            Fill(place.Directory(), 0);
            break;
        }
        return m_description.str();
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    void MakeSettings(std::vector<std::string>* pHeld)
    {
        const std::string file = m_place.SettingsFile();
        switch (Pick(6))
        {
        case 0:
            m_description << "no settings file; ";
            break;
        case 1:
            CreateDirectoryA(file.c_str(), nullptr);
            m_description << "tovra.cnf is a folder; ";
            Fill(file, 2);
            break;
        case 2:
            MakeFile(file, 0);
            pHeld->push_back(file);
            m_description << "tovra.cnf held open without sharing; ";
            break;
        default:
            MakeFile(file);
            break;
        }
    }

    std::string Name()
    {
        static const char* const kNames[] = {
            "other.txt", "tovra.cnf", "tovra.cnf.bak", "Tovra", "user data", "\xbc\xb3\xc1\xa4.txt",
            "\xc5\xe4\xba\xf3\xb6\xf3 \xc0\xda\xb7\xe1", "a",
        };
        if (Pick(8) == 0)
            return std::string(80 + Pick(60), 'L') + ".dat";
        return kNames[Pick(ARRAYSIZE(kNames))];
    }

    // Up to three entries in a folder, folders up to three levels down;
    // no path longer than the system's ANSI calls take.
    void Fill(const std::string& folder, int depth)
    {
        for (int count = Pick(4); count > 0; --count)
        {
            std::string path = folder + "\\" + Name();
            if (path.size() > 240 || GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
                (depth == 0 && path == m_place.SettingsFile()))
                continue;
            if (depth < 3 && Pick(3) == 0)
            {
                CreateDirectoryA(path.c_str(), nullptr);
                Fill(path, depth + 1);
                if (Pick(4) == 0)
                    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
            }
            else
            {
                MakeFile(path);
            }
        }
    }

    void MakeFile(const std::string& path, int attributeChoice = -1)
    {
        std::string content(Pick(64), '\0');
        for (char& ch : content)
            ch = static_cast<char>(Pick(256));
        WriteFile(path, content);
        static const DWORD kAttributes[] = { 0, 0, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN,
                                             FILE_ATTRIBUTE_SYSTEM,
                                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM };
        DWORD attributes = kAttributes[attributeChoice >= 0 ? attributeChoice : Pick(6)];
        if (attributes != 0)
            SetFileAttributesA(path.c_str(), attributes);
        if (path == m_place.SettingsFile() && attributes != 0)
            m_description << "tovra.cnf with attributes " << std::hex << attributes << std::dec << "; ";
    }

    std::mt19937 m_random;
    std::ostringstream m_description;
    Place m_place;
};

void ClearStates(const std::vector<Place>& places)
{
    for (const Place& place : places)
        for (const char* name : { "Tovra", "tovra.cnf", "Tovra Backup" })
            ASSERT_TRUE(RemoveFromPlace(place, place.parent + "\\" + name));
}

TEST_F(ResetTest, RandomStatesLoseNothing)
{
    // Yes half the time, since it is the answer that deletes.
    static const Answer kAnswers[] = { Answer::ClickYes, Answer::ClickYes, Answer::ClickYes,
                                       Answer::ClickNo,  Answer::Escape,   Answer::CloseRequest };
    static const char* const kAnswerNames[] = { "Yes", "Yes", "Yes", "No", "Esc", "the close box" };
    const std::vector<Place> places = { m_settings, m_store };
    const char* const placeNames[] = { "settings directory: ", "virtual store: " };
    unsigned seed = EnvironmentNumber("TOVRA_RESET_SEED", GetTickCount());
    unsigned states = EnvironmentNumber("TOVRA_RESET_STATES", 40);
    printf("seed %u, %u states (replay: TOVRA_RESET_SEED=%u)\n", seed, states, seed);
    StateMaker maker(seed);
    std::mt19937 answers(seed + 1);
    Tally tally("reset states");

    for (unsigned state = 1; state <= states; ++state)
    {
        tally.Begin();
        ASSERT_NO_FATAL_FAILURE(ClearStates(places));
        std::vector<std::string> held;
        std::string description;
        for (size_t i = 0; i < places.size(); ++i)
            description += placeNames[i] + maker.Make(places[i], &held);
        size_t answer = answers() % (ARRAYSIZE(kAnswers));
        bool yes = kAnswers[answer] == Answer::ClickYes;
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", state " << state << ": " << description
                                        << "answered " << kAnswerNames[answer]);
        Tree before = ReadTree(places);
        for (const Place& place : places)
        {
            if (std::find(held.begin(), held.end(), place.SettingsFile()) != held.end())
            {
                ASSERT_NO_FATAL_FAILURE(Hold(place, place.SettingsFile(), GENERIC_READ));
            }
        }

        ASSERT_NO_FATAL_FAILURE(RunAnswered(kAnswers[answer]));
        LetGo();

        Tree expected = before;
        if (yes)
            for (const Place& place : places)
                ApplyYes(place, held, &expected);

        Tree after = ReadTree(places);
        EXPECT_TRUE(after == expected) << "what the answer left differs from what it may:\n"
                                       << Differences(expected, after) << "before:\n"
                                       << Listing(before);
        if (after == expected)
            tally.Pass();
    }
    ClearStates(places);
}

// The confirmation dialog's template, and the language of every resource.
const UINT kResetConfirmDialog = 102;
const LANGID kKorean = MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN);

// A copy of reset.exe whose confirmation dialog cannot be created (its
// template names a control of a class that nobody registers): no answer
// was given, so the run says why there is no dialog, with the system's
// error, ends with its own exit code, and touches nothing.
TEST_F(ResetTest, DialogThatCannotBeCreatedIsNoAnswer)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(m_settings, Layout::FileOnly));
    TempFolder folder("reset_no_dialog");
    ASSERT_TRUE(folder.Made()) << folder.Why();
    const std::string copy = folder / "reset.exe";
    std::string why;
    ASSERT_TRUE(CopyToOwnFile(BuildPath("reset.exe"), copy, &why)) << why;
    ASSERT_TRUE(MakeDialogUncreatable(copy, kResetConfirmDialog, kKorean, &why)) << why;

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    m_reset = Process::Start(copy, "reset.exe");
    ASSERT_TRUE(m_reset.Started()) << "CreateProcess failed: " << GetLastError();
    ASSERT_TRUE(m_reset.WaitExit(kEndWait)) << "reset.exe did not end without its dialog";
    ExpectOutcome(m_settings, kUntouched);
    // The error is the system's: Wine's dialog manager hands back none (0)
    // for a control it could not create.
    ExpectRun(output, m_reset, "reset", RESET_NO_DIALOG,
              { "the dialog could not be created (error *); nothing touched" });
    DebugOutput::Line line;
    EXPECT_FALSE(output.FindLine(m_reset.Id(), "answer:", &line)) << "told as an answer: " << line.text;
}
} // namespace
