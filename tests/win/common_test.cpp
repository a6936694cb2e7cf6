// What both programs and the test kit's runner share, called directly: the
// walk that opens a place one name at a time without following a link,
// and the quoting of outside names in the debug output.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "heldpath.h"
#include "trace.h"
#include "wintest.h"

#include <aclapi.h>
#include <winioctl.h>
#include <sddl.h>

namespace
{
std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (wchar_t c : text)
        narrow += static_cast<char>(c);
    return narrow;
}

const char* NameOf(CHeldPath::Result result)
{
    switch (result)
    {
    case CHeldPath::OPENED: return "OPENED";
    case CHeldPath::NOT_THERE: return "NOT_THERE";
    case CHeldPath::LINK: return "LINK";
    case CHeldPath::FAILED: return "FAILED";
    }
    return "?";
}

// ---------------------------------------------------------------------------
// The walk

// A place of the test's own: top\a\b\c\settings.txt, and a folder beside
// it, elsewhere\, that links lead to, holding a file of the same name.
class Place
{
public:
    Place() : m_folder("common_walk")
    {
        if (!m_folder.Made())
        {
            ADD_FAILURE() << m_folder.Why();
            return;
        }
        for (const char* folder : { "top", "top\\a", "top\\a\\b", "top\\a\\b\\c", "elsewhere", "elsewhere\\c" })
            CreateDirectoryA((m_folder / folder).c_str(), nullptr);
        WriteFile(m_folder / "top\\a\\b\\c\\settings.txt", "the place's own");
        WriteFile(m_folder / "elsewhere\\c\\settings.txt", "what a link leads to");
        WriteFile(m_folder / "elsewhere\\settings.txt", "what a link leads to");
    }

    std::string Path(const std::string& relative) const { return m_folder / relative; }
    bool Remove(const std::string& relative) const { return m_folder.Remove(relative); }

    // Puts a link where the name was, to the same name in elsewhere\.
    bool LinkInsteadOf(const std::string& relative, bool toFolder)
    {
        std::string path = Path(relative.empty() ? "top" : "top\\" + relative);
        std::string target = Path(toFolder ? "elsewhere\\c" : "elsewhere\\settings.txt");
        if (!m_folder.Remove(relative.empty() ? "top" : "top\\" + relative))
            return false;
        m_link.reset(new Link(path, target, toFolder));
        return m_link->Made();
    }

private:
    TempFolder m_folder;
    std::unique_ptr<Link> m_link;
};

struct WalkCase
{
    const char* name;
    std::function<bool(Place*)> arrange;   // false if the place could not be laid out
    std::string below;                     // what is walked below top\ (the top: "")
    CHeldPath::Result result;
    std::string last;                      // where the walk ended, below the test's folder
    int depth;                             // names opened below the top
    DWORD error;                           // of a walk that FAILED
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.name;
}

bool AsItIs(Place*)
{
    return true;
}

const std::string kLong(300, 'n');

const WalkCase kWalkCases[] = {
    { "FileAtTheEnd", AsItIs, "a\\b\\c\\settings.txt", CHeldPath::OPENED, "top\\a\\b\\c\\settings.txt", 4, 0 },
    { "FolderAtTheEnd", AsItIs, "a\\b\\c", CHeldPath::OPENED, "top\\a\\b\\c", 3, 0 },
    { "TopAlone", AsItIs, "", CHeldPath::OPENED, "top", 0, 0 },
    { "BackslashesAroundNamesAreNoNames", AsItIs, "\\a\\\\b\\", CHeldPath::OPENED, "top\\a\\b", 2, 0 },
    { "MissingNameEndsAtTheDeepestFolderThere", AsItIs, "a\\missing\\c", CHeldPath::NOT_THERE, "top\\a", 1, 0 },
    { "FileWhereAFolderShouldBe", AsItIs, "a\\b\\c\\settings.txt\\more", CHeldPath::NOT_THERE,
      "top\\a\\b\\c\\settings.txt", 4, 0 },
    { "LinkAtTheFirstName", [](Place* p) { return p->LinkInsteadOf("a", true); }, "a\\b\\c\\settings.txt",
      CHeldPath::LINK, "top\\a", 0, 0 },
    { "LinkAtTheSecondName", [](Place* p) { return p->LinkInsteadOf("a\\b", true); }, "a\\b\\c\\settings.txt",
      CHeldPath::LINK, "top\\a\\b", 1, 0 },
    { "LinkAtTheLastFolder", [](Place* p) { return p->LinkInsteadOf("a\\b\\c", true); }, "a\\b\\c\\settings.txt",
      CHeldPath::LINK, "top\\a\\b\\c", 2, 0 },
    { "LinkForTheFile", [](Place* p) { return p->LinkInsteadOf("a\\b\\c\\settings.txt", false); },
      "a\\b\\c\\settings.txt", CHeldPath::LINK, "top\\a\\b\\c\\settings.txt", 3, 0 },
    { "LinkAtTheTopIsFollowed", [](Place* p) { return p->LinkInsteadOf("", true); }, "settings.txt",
      CHeldPath::OPENED, "top\\settings.txt", 1, 0 },
    { "TopMissing", [](Place* p) { return p->Remove("top"); }, "a", CHeldPath::NOT_THERE, "top", 0, 0 },
    // A name is what is written, to the last dot or blank, as on disk: a
    // path's reading would cut them off and open "a".
    { "NameWithATrailingDotIsNotItsTwin", AsItIs, "a.", CHeldPath::NOT_THERE, "top", 0, 0 },
    { "NameWithATrailingBlankIsNotItsTwin", AsItIs, "a ", CHeldPath::NOT_THERE, "top", 0, 0 },
    // A name is never a stream of a file, nor a step up.
    { "StreamOfAFileIsNoName", AsItIs, "a\\b\\c\\settings.txt:stream", CHeldPath::FAILED,
      "top\\a\\b\\c\\settings.txt:stream", 3, ERROR_INVALID_NAME },
    { "StepUpIsNoName", AsItIs, "a\\..\\a", CHeldPath::FAILED, "top\\a\\..", 1, ERROR_INVALID_NAME },
    { "NameTooLong", AsItIs, "a\\" + kLong, CHeldPath::FAILED, "top\\a", 1, ERROR_FILENAME_EXCED_RANGE },
    { "MoreNamesThanAWalkHolds",
      [](Place* p) {
          std::string folder = p->Path("top\\a\\b\\c");
          for (const char* name : { "d", "e", "f", "g", "h" })
              CreateDirectoryA((folder += std::string("\\") + name).c_str(), nullptr);
          return DirectoryExists(folder);
      },
      "a\\b\\c\\d\\e\\f\\g\\h\\i", CHeldPath::FAILED, "top\\a\\b\\c\\d\\e\\f\\g\\h", 8, ERROR_FILENAME_EXCED_RANGE },
};

class HeldWalkTest : public testing::TestWithParam<WalkCase>
{
};

TEST_P(HeldWalkTest, EndsWhereThePlaceSays)
{
    const WalkCase& c = GetParam();
    Place place;
    ASSERT_TRUE(c.arrange(&place)) << "the place could not be laid out";
    CHeldWalk walk;
    const std::wstring top = Wide(place.Path("top"));
    CHeldPath::Result result = walk.Open(top.c_str(), Wide(c.below).c_str(), HELD_FOLDER_ACCESS);
    EXPECT_STREQ(NameOf(c.result), NameOf(result)) << Narrow(walk.Last().Path()) << " resolved to "
                                                   << Narrow(walk.Last().FinalPath());
    EXPECT_EQ(place.Path(c.last), Narrow(walk.Last().Path()));
    EXPECT_EQ(c.depth, walk.Depth());
    if (c.result == CHeldPath::FAILED)
    {
        EXPECT_EQ(c.error, walk.Last().Error());
    }
    if (c.result == CHeldPath::OPENED)
    {
        EXPECT_TRUE(walk.Last().IsOpen());
    }
    // What a walk holds cannot be renamed while it holds it.
    if (c.result == CHeldPath::OPENED && walk.Depth() > 0)
    {
        const size_t begin = c.below.find_first_not_of('\\');
        const std::string first = place.Path("top\\" + c.below.substr(begin, c.below.find('\\', begin) - begin));
        EXPECT_FALSE(MoveFileA(first.c_str(), (first + ".moved").c_str())) << first << " was renamed";
        MoveFileA((first + ".moved").c_str(), first.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HeldWalkTest, testing::ValuesIn(kWalkCases),
                         [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// A folder swapped for a link after the walk has opened it: the swap is
// refused, and what the walk holds is still the place's own.
TEST(HeldWalk, SwapAfterTheOpenIsRefusedAndWhatIsHeldStaysThePlacesOwn)
{
    Place place;
    CHeldWalk walk;
    const std::wstring top = Wide(place.Path("top"));
    ASSERT_STREQ("OPENED", NameOf(walk.Open(top.c_str(), L"a\\b\\c", HELD_FOLDER_ACCESS)));
    HeldIdentity before;
    ASSERT_TRUE(walk.Last().Identity(&before));

    const std::string b = place.Path("top\\a\\b");
    EXPECT_FALSE(MoveFileA(b.c_str(), place.Path("top\\a\\b.away").c_str())) << "a held folder was renamed";
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    EXPECT_FALSE(MoveFileA(place.Path("top\\a").c_str(), place.Path("top\\a.away").c_str()))
        << "a held folder was renamed";

    CHeldPath file;
    ASSERT_STREQ("OPENED", NameOf(file.OpenRelative(walk.Last(), L"settings.txt", GENERIC_READ)));
    char content[64] = "";
    DWORD read = 0;
    ASSERT_TRUE(::ReadFile(file.Handle(), content, sizeof(content) - 1, &read, nullptr));
    EXPECT_EQ("the place's own", std::string(content, read));
    HeldIdentity after;
    ASSERT_TRUE(walk.Last().Identity(&after));
    EXPECT_TRUE(before == after);
}

// A name that ends in a dot is itself, as it is on disk. Wine keeps it so
// too, but resolves its path without the dot ("...\\dot"): a name that
// does not show as itself, which the walk refuses as a link.
TEST(HeldWalk, NameThatEndsInADotIsItself)
{
    Place place;
    ASSERT_TRUE(CreateDirectoryA(("\\\\?\\" + place.Path("top\\a\\dot.")).c_str(), nullptr));
    CHeldWalk walk;
    const CHeldPath::Result result = walk.Open(Wide(place.Path("top")).c_str(), L"a\\dot.", HELD_FOLDER_ACCESS);
    EXPECT_EQ(place.Path("top\\a\\dot."), Narrow(walk.Last().Path()));
    todo_wine EXPECT_STREQ("OPENED", NameOf(result)) << Narrow(walk.Last().FinalPath());
    todo_wine EXPECT_EQ(2, walk.Depth());
    // Where it is refused, it is refused as a link, and nothing is held.
    if (result != CHeldPath::OPENED)
    {
        EXPECT_STREQ("LINK", NameOf(result)) << Narrow(walk.Last().FinalPath());
        EXPECT_FALSE(walk.Last().IsOpen());
    }
    RemoveDirectoryA(("\\\\?\\" + place.Path("top\\a\\dot.")).c_str());
}

// A name is opened below the held folder's handle, never by a path that
// may lead elsewhere by then: a folder above it renamed and a link put in
// its place between two opens. Windows refuses to rename a folder while
// something below it is held. Wine renames it, and then resolves a name
// below a handle by the path that the handle was opened by, which leads
// through the link now: the walk sees that the name is not the held
// folder's own and refuses it as a link. Either way nothing of what the
// link leads to is opened.
TEST(HeldWalk, NextNameIsNeverWhatAPathLeadsToNow)
{
    Place place;
    for (const char* folder : { "elsewhere\\b", "elsewhere\\b\\c" })
        ASSERT_TRUE(CreateDirectoryA(place.Path(folder).c_str(), nullptr)) << folder;
    ASSERT_TRUE(WriteFile(place.Path("elsewhere\\b\\c\\settings.txt"), "what a link leads to"));
    CHeldPath top, a, b;
    ASSERT_STREQ("OPENED", NameOf(top.OpenTop(Wide(place.Path("top")).c_str())));
    ASSERT_STREQ("OPENED", NameOf(a.OpenRelative(top, L"a", HELD_FOLDER_ACCESS)));
    ASSERT_STREQ("OPENED", NameOf(b.OpenRelative(a, L"b", HELD_FOLDER_ACCESS)));
    top.Close();
    a.Close();

    const std::string path = place.Path("top\\a");
    const bool renamed = MoveFileA(path.c_str(), (path + ".away").c_str()) != FALSE;
    std::unique_ptr<Link> link;
    if (renamed)
    {
        link.reset(new Link(path, place.Path("elsewhere"), true));
        ASSERT_TRUE(link->Made()) << "no link at " << path;
    }
    CHeldPath c;
    const CHeldPath::Result result = c.OpenRelative(b, L"c", HELD_FOLDER_ACCESS);
    todo_wine EXPECT_FALSE(renamed) << "a folder above a held one was renamed";
    if (renamed)
    {
        EXPECT_STREQ("LINK", NameOf(result)) << Narrow(c.FinalPath());
        EXPECT_FALSE(c.IsOpen()) << "what the link leads to was held: " << Narrow(c.FinalPath());
        return;
    }
    ASSERT_STREQ("OPENED", NameOf(result)) << Narrow(c.FinalPath()) << " below " << Narrow(b.FinalPath());
    CHeldPath file;
    ASSERT_STREQ("OPENED", NameOf(file.OpenRelative(c, L"settings.txt", GENERIC_READ)));
    char content[64] = "";
    DWORD read = 0;
    ASSERT_TRUE(::ReadFile(file.Handle(), content, sizeof(content) - 1, &read, nullptr));
    EXPECT_EQ("the place's own", std::string(content, read));
}

// The runner makes its files in a held folder, and never over one there.
TEST(HeldWalk, FileMadeInAHeldFolderIsThereAndNeverOverAnother)
{
    Place place;
    CHeldWalk walk;
    const std::wstring top = Wide(place.Path("top"));
    ASSERT_STREQ("OPENED", NameOf(walk.Open(top.c_str(), L"a", HELD_FOLDER_ACCESS)));
    CHeldPath made;
    ASSERT_STREQ("OPENED", NameOf(made.OpenRelative(walk.Last(), L"made.txt", GENERIC_WRITE, CREATE_NEW)));
    EXPECT_EQ(place.Path("top\\a\\made.txt"), Narrow(made.Path()));
    made.Close();
    EXPECT_TRUE(FileExists(place.Path("top\\a\\made.txt")));

    CHeldPath again;
    EXPECT_STREQ("FAILED", NameOf(again.OpenRelative(walk.Last(), L"made.txt", GENERIC_WRITE, CREATE_NEW)));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), again.Error());
}

// A link that is held as itself goes as itself; one that cannot be (a Unix
// symbolic link under Wine, which leads to its target however it is
// opened) is not held. Either way what it leads to stays whole.
TEST(HeldWalk, LinkGoesOnlyAsItselfAndWhatItLeadsToStays)
{
    Place place;
    ASSERT_TRUE(place.LinkInsteadOf("a\\b\\c", true));
    CHeldWalk walk;
    const std::wstring top = Wide(place.Path("top"));
    ASSERT_STREQ("OPENED", NameOf(walk.Open(top.c_str(), L"a\\b", HELD_FOLDER_ACCESS)));
    CHeldPath link;
    ASSERT_STREQ("LINK", NameOf(link.OpenRelative(walk.Last(), L"c", DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE)));
    todo_wine EXPECT_TRUE(link.IsOpen()) << "the link was not held as itself";
    if (link.IsOpen())
    {
        EXPECT_TRUE(link.DeleteByHandle()) << "error " << GetLastError();
        EXPECT_FALSE(IsLink(place.Path("top\\a\\b\\c"))) << "the link is still there";
    }
    EXPECT_EQ("what a link leads to", ReadFile(place.Path("elsewhere\\c\\settings.txt")));
}

// The tests' removal walks to the folder of the last name from a top, one
// name at a time: a folder on the way swapped for a link to another folder
// stops it there, and nothing in that folder goes. A link that is the last
// name goes as itself.
struct RemovalCase
{
    const char* name;
    const char* linkAt;    // the name below the top swapped for a link to elsewhere\c
    const char* removed;   // what is removed, below the top
    bool gone;             // whether the removal takes it away
};

void PrintTo(const RemovalCase& c, std::ostream* os)
{
    *os << c.name;
}

const RemovalCase kRemovalCases[] = {
    { "LinkAtTheFirstFolderOnTheWay", "a", "a\\settings.txt", false },
    { "LinkAtTheLastFolderOnTheWay", "a\\b", "a\\b\\settings.txt", false },
    { "LinkAtTheLastName", "a\\b\\c", "a\\b\\c", true },
};

class RemoveTreeTest : public testing::TestWithParam<RemovalCase>
{
};

TEST_P(RemoveTreeTest, FollowsNoLinkOnTheWay)
{
    const RemovalCase& c = GetParam();
    Place place;
    ASSERT_TRUE(place.LinkInsteadOf(c.linkAt, true)) << "no link at " << c.linkAt;
    const std::string elsewhere = ReadFile(place.Path("elsewhere\\c\\settings.txt"));
    ASSERT_EQ("what a link leads to", elsewhere);
    const std::string removed = place.Path(std::string("top\\") + c.removed);
    EXPECT_EQ(c.gone, RemoveTree(removed)) << removed;
    EXPECT_EQ(!c.gone, IsLink(place.Path(std::string("top\\") + c.linkAt))) << "the link";
    EXPECT_EQ(elsewhere, ReadFile(place.Path("elsewhere\\c\\settings.txt"))) << "what the link leads to went";
}

INSTANTIATE_TEST_SUITE_P(Table, RemoveTreeTest, testing::ValuesIn(kRemovalCases),
                         [](const testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Reparse points by what they do

// Every reparse tag that [MS-FSCC] 2.1.2.1 (Reparse Tags) and the Win32
// page Reparse Point Tags list, with what its reparse point is: a file or
// folder where it stands, whose data a filter keeps in another form or
// place; or one that names another place (the name-surrogate bit,
// 0x20000000) or sends an open or a start elsewhere, which counts as a
// link. A tag that the documentation does not list counts as a link too.
struct TagCase
{
    DWORD tag;
    const char* name;
    bool leadsElsewhere;
};

const TagCase kTagCases[] = {
    { 0xA0000003, "MOUNT_POINT: a junction, or a volume mounted in a folder", true },
    { 0xA000000C, "SYMLINK", true },
    { 0xA0000010, "IIS_CACHE (a name surrogate)", true },
    { 0xA0000019, "GLOBAL_REPARSE (a name surrogate)", true },
    { 0xA000001D, "LX_SYMLINK: a symbolic link of the Linux subsystem", true },
    { 0xA000001F, "WCI_TOMBSTONE (a name surrogate)", true },
    { 0xA0000022, "PROJFS_TOMBSTONE (a name surrogate)", true },
    { 0xA0000027, "WCI_LINK (a name surrogate)", true },
    { 0x8000000A, "DFS: the open goes to another server", true },
    { 0x80000014, "NFS: a link or a device of the NFS server", true },
    { 0x8000001B, "APPEXECLINK: an app execution alias, which starts another program", true },
    { 0x80000005, "DRIVE_EXTENDER: the file lives on another disk", true },
    { 0x80000018, "WCI: a container's file, from another layer", true },
    { 0x80000023, "AF_UNIX: a socket, no file", true },
    { 0x80000024, "LX_FIFO: a pipe, no file", true },
    { 0x0000BEEF, "a tag of another maker's, not documented here", true },
    { 0x2000BEEF, "another maker's name surrogate", true },
    { 0xC0000004, "HSM: offline storage, read back on opening", false },
    { 0x80000006, "HSM2", false },
    { 0x80000007, "SIS: single-instance storage", false },
    { 0x80000008, "WIM: kept in a WIM image (WIMBoot)", false },
    { 0x80000012, "DFSR: DFS Replication", false },
    { 0x80000013, "DEDUP: data deduplication", false },
    { 0x80000015, "FILE_PLACEHOLDER: Windows 8.1's placeholders", false },
    { 0x80000017, "WOF: compressed by the system (compact /exe)", false },
    { 0x9000001A, "CLOUD: a cloud placeholder", false },
    { 0x9000101A, "CLOUD_1", false },
    { 0x9000F01A, "CLOUD_F", false },
    { 0x9000001C, "PROJFS: a projected placeholder", false },
    { 0x8000001E, "STORAGE_SYNC: tiered by Azure File Sync", false },
    { 0x80000021, "ONEDRIVE", false },
};

TEST(ReparseTags, NameSurrogatesAndRedirectionsAreLinksFilesWhereTheyStandAreNot)
{
    for (const TagCase& c : kTagCases)
        EXPECT_EQ(c.leadsElsewhere, ReparseTagLeadsElsewhere(c.tag)) << std::hex << "0x" << c.tag << " " << c.name;
}

// The same on a real file system: a file that Windows keeps compressed
// (compact /exe, a WOF reparse point) is opened as a file, and a reparse
// point of a tag not known to hold its file is refused as a link. Wine
// makes no reparse points (FSCTL_SET_REPARSE_POINT: error 50), and has no
// compact.exe.
class HeldReparsePoint : public testing::Test
{
protected:
    void SetUp() override
    {
        if (RunningUnderWine())
            GTEST_SKIP() << "Wine makes no reparse points (FSCTL_SET_REPARSE_POINT is not supported): the walk's "
                            "rows for them are checked against the table of tags (ReparseTags)";
        ASSERT_TRUE(WriteFile(m_place.Path("top\\a\\file.bin"), std::string(64 * 1024, 'x')));
    }

    CHeldPath::Result OpenFile(DWORD* tag)
    {
        CHeldWalk walk;
        const CHeldPath::Result result = walk.Open(Wide(m_place.Path("top")).c_str(), L"a\\file.bin", GENERIC_READ);
        *tag = walk.Last().ReparseTag();
        return result;
    }

    Place m_place;
};

TEST_F(HeldReparsePoint, FileCompressedByTheSystemIsAFile)
{
    char system[MAX_PATH] = "";
    const UINT cch = GetSystemDirectoryA(system, sizeof(system));
    ASSERT_TRUE(cch > 0 && cch < sizeof(system));
    const std::string compact = std::string(system) + "\\compact.exe";
    if (!FileExists(compact))
        GTEST_SKIP() << "no " << compact << " (Windows 10 and later have one)";
    Process run = Process::Start(compact, "compact.exe /c /exe:xpress4k \"" + m_place.Path("top\\a\\file.bin") + "\"",
                                 m_place.Path("top").c_str());
    ASSERT_TRUE(run.WaitExit(MachineWait(30000))) << "compact.exe did not end";
    DWORD tag = 0;
    const CHeldPath::Result result = OpenFile(&tag);
    if (tag != IO_REPARSE_TAG_WOF)
        GTEST_SKIP() << "compact.exe left no WOF reparse point (tag 0x" << std::hex << tag << ", exit code "
                     << std::dec << run.ExitCode() << "): a file system without it";
    EXPECT_STREQ("OPENED", NameOf(result));
}

TEST_F(HeldReparsePoint, UnknownKindIsALink)
{
    // A reparse point of another maker's tag carries its maker's GUID.
    const DWORD kTag = 0x0000BEEF;
    struct
    {
        DWORD tag;
        WORD length;
        WORD reserved;
        GUID maker;
        BYTE data[8];
    } point = { kTag, sizeof(point.data), 0, { 0x6a5d6f10, 0x1c2b, 0x4b8e, { 0x9d, 0x31, 1, 2, 3, 4, 5, 6 } }, {} };
    CHandle file(CreateFileA(m_place.Path("top\\a\\file.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ASSERT_TRUE(file) << "error " << GetLastError();
    DWORD returned = 0;
    const BOOL set = DeviceIoControl(file, FSCTL_SET_REPARSE_POINT, &point, sizeof(point), nullptr, 0, &returned,
                                     nullptr);
    const DWORD error = GetLastError();
    file.Close();
    ASSERT_TRUE(set) << "FSCTL_SET_REPARSE_POINT: error " << error;
    DWORD tag = 0;
    EXPECT_STREQ("LINK", NameOf(OpenFile(&tag)));
    EXPECT_EQ(kTag, tag);
}

// ---------------------------------------------------------------------------
// What a process runs

// The file that a suspended process runs is told by identity, not by its
// name or its bytes: a copy is another file, a second name of the file
// (a hard link) is the same one.
TEST(HeldImage, ProcessRunsTheFileHeldAndNoCopyOfIt)
{
    TempFolder folder("common_image");
    const std::string program = folder / "image.exe", copy = folder / "copy.exe", alias = folder / "alias.exe";
    ASSERT_TRUE(CopyFileA(BuildPath("common_tests.exe").c_str(), program.c_str(), TRUE));
    ASSERT_TRUE(CopyFileA(program.c_str(), copy.c_str(), TRUE));
    ASSERT_TRUE(CreateHardLinkA(alias.c_str(), program.c_str(), nullptr)) << "error " << GetLastError();

    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    std::string commandLine = "\"" + program + "\" --gtest_list_tests";
    ASSERT_TRUE(CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                               folder.Path().c_str(), &si, &pi))
        << "error " << GetLastError();
    const CHandle process(pi.hProcess), thread(pi.hThread);
    const struct
    {
        std::string held;
        bool runs;
    } cases[] = { { program, true }, { alias, true }, { copy, false } };
    for (const auto& c : cases)
    {
        CHeldPath held;
        ASSERT_STREQ("OPENED", NameOf(held.OpenTop(Wide(c.held).c_str())));
        DWORD error = 0;
        EXPECT_EQ(c.runs, held.IsImageOf(process, &error)) << c.held;
        EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), error) << c.held;
    }
    TerminateProcess(process, 1);
    WaitForSingleObject(process, MachineWait(10000).Ms());
}

// ---------------------------------------------------------------------------
// Names in the debug output

struct QuoteCase
{
    UINT codePage;
    std::wstring text;
    const char* quoted;
    // What the code page's own conversion, best fits and all, makes of the
    // text: the look-alike that the quoting must not show.
    const char* bestFit;
};

std::string BestFit(UINT codePage, const std::wstring& text)
{
    char bytes[64] = "";
    int cb = WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), bytes, sizeof(bytes),
                                 nullptr, nullptr);
    return std::string(bytes, cb > 0 ? cb : 0);
}

TEST(TraceQuoting, NameShowsAsItIsNeverAsALookAlike)
{
    const QuoteCase cases[] = {
        // Plain names keep the form they always had.
        { 1252, L"c:\\Program Files\\Tovra", "\"c:\\\\Program Files\\\\Tovra\"", nullptr },
        { 1252, L"caf\xE9", "\"caf\\xE9\"", nullptr },
        { 949, L"\xD1A0\xBE0C\xB77C", "\"\\xC5\\xE4\\xBA\\xEA\\xB6\\xF3\"", nullptr },
        // Best fits of 1252: a separator, a dot, a quote.
        { 1252, L"x\xFF3C..\xFF3C..", "\"x\\uFF3C..\\uFF3C..\"", "x\\..\\.." },
        { 1252, L"a\x2216" L"b", "\"a\\u2216b\"", "a\\b" },
        { 1252, L"a\x2215" L"b\xFF0F" L"c", "\"a\\u2215b\\uFF0Fc\"", "a/b/c" },
        { 1252, L"\xFF0E\xFF0E", "\"\\uFF0E\\uFF0E\"", ".." },
        { 1252, L"\xFF02x\x02BA", "\"\\uFF02x\\u02BA\"", "\"x\"" },
        // 949 holds the full-width forms as they are; its one best fit to
        // any of them is the won sign, to a backslash.
        { 949, L"x\xFF3C" L"y", "\"x\\xA1\\xACy\"", nullptr },
        { 949, L"a\x20A9" L"b", "\"a\\u20A9b\"", "a\\b" },
        // What no code page here holds: beyond U+FFFF, and a surrogate alone.
        { 1252, L"\xD83D\xDE00", "\"\\U0001F600\"", nullptr },
        { 949, L"a\xD800" L"b", "\"a\\uD800b\"", nullptr },
    };
    for (const QuoteCase& c : cases)
    {
        char quoted[256];
        QuoteTextForTrace(c.codePage, c.text.c_str(), quoted, sizeof(quoted));
        EXPECT_STREQ(c.quoted, quoted) << "code page " << c.codePage;
        if (c.bestFit)
        {
            EXPECT_EQ(c.bestFit, BestFit(c.codePage, c.text))
                << "code page " << c.codePage << " no longer best-fits this row: it shows nothing";
        }
    }
}

TEST(TraceQuoting, CutNameKeepsEachEscapeWhole)
{
    const std::wstring text = L"ab\xFF3C" L"cd";
    char whole[64];
    QuoteTextForTrace(1252, text.c_str(), whole, sizeof(whole));
    ASSERT_STREQ("\"ab\\uFF3Ccd\"", whole);
    for (size_t cb = 6; cb <= strlen(whole); ++cb)
    {
        std::string buffer(cb, 'X');
        QuoteTextForTrace(1252, text.c_str(), &buffer[0], cb);
        const std::string got = buffer.c_str();
        ASSERT_LT(got.size(), cb);
        EXPECT_EQ("\"...", got.substr(got.size() - 4)) << cb << ": " << got;
        const std::string kept = got.substr(0, got.size() - 4);
        EXPECT_EQ(0u, std::string(whole).find(kept)) << cb << ": " << got;
        EXPECT_TRUE(kept.find("\\u") == std::string::npos || kept.find("\\uFF3C") != std::string::npos)
            << cb << ": an escape cut in two: " << got;
    }
}

// The thread's token, by what the system numbers it.
LUID TokenIdOf(HANDLE hToken)
{
    TOKEN_STATISTICS statistics = {};
    DWORD cb = 0;
    GetTokenInformation(hToken, TokenStatistics, &statistics, sizeof(statistics), &cb);
    return statistics.TokenId;
}

// A line written while the thread acts with another token goes out, and
// leaves the thread acting with the very token it had: the writer of
// lines writes, and takes no token off or on.
TEST(TraceLine, ThreadKeepsTheTokenItActsWith)
{
    CHandle processToken, copy;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, processToken.Receive()));
    ASSERT_TRUE(DuplicateToken(processToken, SecurityImpersonation, copy.Receive()));
    processToken.Close();
    ASSERT_TRUE(SetThreadToken(nullptr, copy));
    CHandle beforeToken, afterToken;
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, beforeToken.Receive()));
    const LUID before = TokenIdOf(beforeToken);
    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    Trace("a line while acting with another token");
    bool acting = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, afterToken.Receive()) != FALSE;
    const LUID after = acting ? TokenIdOf(afterToken) : LUID();
    RevertToSelf();
    EXPECT_TRUE(acting) << "the thread lost the token it acted with";
    EXPECT_TRUE(before.LowPart == after.LowPart && before.HighPart == after.HighPart)
        << "the thread acts with token " << after.HighPart << ":" << after.LowPart << ", not "
        << before.HighPart << ":" << before.LowPart;
    ASSERT_TRUE(output.Drain(MachineWait(5000)));
    DebugOutput::Line line;
    EXPECT_TRUE(output.FindLine(GetCurrentProcessId(), "a line while acting with another token", &line))
        << output.TextOf(GetCurrentProcessId());
}

// Lines of work that must not write meanwhile are kept, and written in
// their order once it is over; lines from then on go out at once.
TEST(TraceLine, KeptLinesGoOutInOrderOnceTheWorkIsOver)
{
    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    const DWORD self = GetCurrentProcessId();
    Trace("before the work");
    {
        CDeferredTrace kept;
        Trace("kept one");
        Trace("kept two");
        ASSERT_TRUE(output.Drain(MachineWait(5000)));
        DebugOutput::Line line;
        EXPECT_FALSE(output.FindLine(self, "kept one", &line)) << "a kept line went out during the work";
    }
    Trace("after the work");
    ASSERT_TRUE(output.Drain(MachineWait(5000)));
    std::vector<std::string> said;
    for (const DebugOutput::Line& line : output.LinesOf(self))
        said.push_back(line.text.substr(line.text.find(": ") + 2));
    const std::vector<std::string> expected = { "before the work", "kept one", "kept two", "after the work" };
    EXPECT_EQ(expected, said);
}

// ---------------------------------------------------------------------------
// The tests' own places

// The temp folder the test was given, as GetTempPath names it, without
// its last backslash.
std::string GivenTempFolder()
{
    char temp[MAX_PATH] = "";
    DWORD cch = GetTempPathA(sizeof(temp), temp);
    std::string folder(temp, cch < sizeof(temp) ? cch : 0);
    while (folder.size() > 3 && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

// Where a test makes its own folders: at the root of a drive, where any
// user may make one, and below the temp folder the test was given, by the
// folder's path or by its name below the folder above as the test holds it.
struct OwnPlaceCase
{
    const char* name;
    std::string (*where)();
    bool belowHeld;
};

void PrintTo(const OwnPlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

const OwnPlaceCase kOwnPlaceCases[] = {
    { "AtTheRootOfTheDrive", [] { return std::string("c:\\tovra-own-place-test"); }, false },
    { "BelowTheTempFolderGiven",
      [] { return GivenTempFolder() + "\\tovra-own-place-test." + std::to_string(GetCurrentProcessId()); }, false },
    { "BelowAHeldFolder",
      [] { return GivenTempFolder() + "\\tovra-own-place-test." + std::to_string(GetCurrentProcessId()); }, true },
};

class OwnPlaceTest : public testing::TestWithParam<OwnPlaceCase>
{
protected:
    // The folder at path, made as the case makes it.
    std::unique_ptr<OwnFolder> Make(const std::string& folder)
    {
        if (!GetParam().belowHeld)
            return std::unique_ptr<OwnFolder>(new OwnFolder(folder));
        const size_t cut = folder.find_last_of('\\');
        if (!m_above.IsOpen())
        {
            EXPECT_EQ(CHeldPath::OPENED, m_above.OpenTop(Wide(folder.substr(0, cut)).c_str()));
        }
        return std::unique_ptr<OwnFolder>(new OwnFolder(m_above, folder.substr(cut + 1)));
    }

    CHeldPath m_above;   // the folder above, held, for a folder made below it
};

// What a test makes for itself is made for administrators and SYSTEM
// alone, and held while the test runs: it cannot be renamed away, nor a
// link put in its place. One made by the same test again is refused.
TEST_P(OwnPlaceTest, IsMadeForAdministratorsAloneAndHeld)
{
    const std::string folder = GetParam().where();
    {
        const std::unique_ptr<OwnFolder> made = Make(folder);
        ASSERT_TRUE(made->Made()) << made->Why();
        EXPECT_TRUE(OnlyAdministratorsMayGetAt(folder));
        EXPECT_FALSE(MoveFileA(folder.c_str(), (folder + ".moved").c_str())) << "a held folder was renamed";
        MoveFileA((folder + ".moved").c_str(), folder.c_str());
        const std::unique_ptr<OwnFolder> again = Make(folder);
        EXPECT_FALSE(again->Made());
        EXPECT_TRUE(again->Why().find(folder + " is there already") == 0) << again->Why();
    }
    EXPECT_FALSE(DirectoryExists(folder)) << "the folder outlived the test that made it";
}

// A folder of that name that someone else made is never taken over nor
// removed: the test that finds it stops, and it stays as it was.
TEST_P(OwnPlaceTest, NameThatIsThereAlreadyIsRefusedAndLeftAsItWas)
{
    const std::string folder = GetParam().where();
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder << ": error " << GetLastError();
    ASSERT_TRUE(WriteFile(folder + "\\theirs.txt", "someone else's"));
    {
        const std::unique_ptr<OwnFolder> taken = Make(folder);
        EXPECT_FALSE(taken->Made());
        EXPECT_TRUE(taken->Why().find(folder + " is there already") == 0) << taken->Why();
        EXPECT_FALSE(taken->Remove("theirs.txt")) << "something in a folder that was refused went";
    }
    EXPECT_EQ("someone else's", ReadFile(folder + "\\theirs.txt")) << "the folder that was there was changed";
    EXPECT_EQ(std::vector<std::string>{ "theirs.txt" }, ListDirectory(folder));
    EXPECT_TRUE(RemoveTree(folder));
}

INSTANTIATE_TEST_SUITE_P(Places, OwnPlaceTest, testing::ValuesIn(kOwnPlaceCases),
                         [](const testing::TestParamInfo<OwnPlaceCase>& info) { return std::string(info.param.name); });

// Each scratch folder of the tests is below the temp folder the test was
// given, under a name of its own: two for the same purpose are two
// folders, each for administrators alone.
TEST(OwnPlaces, ScratchFoldersAreBelowTheTempFolderGivenEachUnderANameOfItsOwn)
{
    const std::string given = GivenTempFolder() + "\\";
    TempFolder first("own_place_scratch"), second("own_place_scratch");
    ASSERT_TRUE(first.Made()) << first.Why();
    ASSERT_TRUE(second.Made()) << second.Why();
    EXPECT_NE(first.Path(), second.Path());
    for (const TempFolder* scratch : { &first, &second })
    {
        EXPECT_EQ(given, scratch->Path().substr(0, given.size()));
        EXPECT_EQ(std::string::npos, scratch->Path().find('\\', given.size())) << scratch->Path();
        EXPECT_TRUE(OnlyAdministratorsMayGetAt(scratch->Path()));
    }
}

// A file copied for a test is made with the same rights, and never over
// one that is there.
TEST(OwnPlaces, FileIsCopiedForAdministratorsAloneAndNeverOverAnother)
{
    const std::string file = "c:\\tovra-own-place-test.txt";
    std::string why;
    ASSERT_TRUE(CopyToOwnFile(BuildPath("common_tests.exe"), file, &why)) << why;
    EXPECT_TRUE(OnlyAdministratorsMayGetAt(file));
    EXPECT_FALSE(CopyToOwnFile(BuildPath("common_tests.exe"), file, &why));
    EXPECT_TRUE(why.find(file + " is there already") == 0) << why;
    EXPECT_TRUE(DeleteFileA(file.c_str()));
}
} // namespace
