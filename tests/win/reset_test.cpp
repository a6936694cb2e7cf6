// reset.exe, started for real and answered as a person would: its window,
// and what each answer leaves in the settings directory.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "suite.h"
#include "wintest.h"

namespace
{
const std::string kDirectory = SETTINGS_DIRECTORY;
const std::string kSettingsFile = kDirectory + "\\tovra.cnf";
const std::string kSettings = "user=someone\r\ntoken=0123456789\r\n";
const DWORD kWindowWait = 15000;
const DWORD kExitWait = 10000;

enum class Layout
{
    FileOnly,          // the directory holds only the settings file
    FileAndOthers,     // and another file and a folder besides
    NoDirectory,
    EmptyDirectory,
    FileHeldOpen,      // another process has the file open without sharing
    ReadOnlyFile,      // readable, but cannot be deleted
    PlainFileInstead,  // a file bears the directory's name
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
};

struct ResetCase
{
    const char* name;
    Layout layout;
    Answer answer;
    Outcome expected;
};

const Outcome kAllGone = { false, {} };
const Outcome kUntouched = { true, { "tovra.cnf" } };

const ResetCase kResetCases[] = {
    { "YesDeletesFileAndDirectory", Layout::FileOnly, Answer::ClickYes, kAllGone },
    { "EnterOnYesActsAsYes", Layout::FileOnly, Answer::EnterOnYes, kAllGone },
    { "NoChangesNothing", Layout::FileOnly, Answer::ClickNo, kUntouched },
    { "EnterOnNoActsAsNo", Layout::FileOnly, Answer::EnterOnNo, kUntouched },
    { "EscapeActsAsNo", Layout::FileOnly, Answer::Escape, kUntouched },
    { "CloseRequestActsAsNo", Layout::FileOnly, Answer::CloseRequest, kUntouched },
    { "YesKeepsOtherFilesAndDirectory", Layout::FileAndOthers, Answer::ClickYes,
      { true, { "keep", "other.txt" } } },
    { "YesWithoutDirectoryChangesNothing", Layout::NoDirectory, Answer::ClickYes, { false, {} } },
    { "YesRemovesEmptyDirectory", Layout::EmptyDirectory, Answer::ClickYes, kAllGone },
    { "YesLeavesFileHeldOpen", Layout::FileHeldOpen, Answer::ClickYes, kUntouched },
    { "YesLeavesUndeletableFile", Layout::ReadOnlyFile, Answer::ClickYes, kUntouched },
};

class ResetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        CreateDirectoryA("c:\\Windows\\Application Data", nullptr);
        ASSERT_TRUE(RemoveTree(kDirectory)) << "cannot clear " << kDirectory;
    }

    void TearDown() override
    {
        if (m_hHeld != INVALID_HANDLE_VALUE)
            CloseHandle(m_hHeld);
        SetFileAttributesA(kSettingsFile.c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveTree(kDirectory);
    }

    void Prepare(Layout layout)
    {
        if (layout == Layout::NoDirectory)
            return;
        if (layout == Layout::PlainFileInstead)
        {
            ASSERT_TRUE(WriteFile(kDirectory, kSettings));
            return;
        }
        ASSERT_TRUE(CreateDirectoryA(kDirectory.c_str(), nullptr));
        if (layout == Layout::EmptyDirectory)
            return;
        ASSERT_TRUE(WriteFile(kSettingsFile, kSettings));
        switch (layout)
        {
        case Layout::FileAndOthers:
            ASSERT_TRUE(WriteFile(kDirectory + "\\other.txt", "other"));
            ASSERT_TRUE(CreateDirectoryA((kDirectory + "\\keep").c_str(), nullptr));
            break;
        case Layout::FileHeldOpen:
            m_hHeld = CreateFileA(kSettingsFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, m_hHeld);
            break;
        case Layout::ReadOnlyFile:
            ASSERT_TRUE(SetFileAttributesA(kSettingsFile.c_str(), FILE_ATTRIBUTE_READONLY));
            break;
        default:
            break;
        }
    }

    // Starts reset.exe and waits for its dialog.
    void StartReset(const char* environment = nullptr)
    {
        m_reset = Process::Start(BuildPath("reset.exe"), "reset.exe", nullptr, environment);
        ASSERT_TRUE(m_reset.Started()) << "CreateProcess failed: " << GetLastError();
        m_hDlg = m_reset.WaitForWindow(kWindowWait, true, kDialogClass);
        ASSERT_NE(nullptr, m_hDlg) << "reset.exe showed no window";
    }

    HWND WaitForFocus(int nID)
    {
        HWND hButton = GetDlgItem(m_hDlg, nID);
        WaitUntil([&] { return FocusedWindowOf(m_hDlg) == hButton; }, kWindowWait);
        return FocusedWindowOf(m_hDlg);
    }

    // Keys go to the button that the test has seen holding the focus.
    void Give(Answer answer)
    {
        HWND hYes = GetDlgItem(m_hDlg, IDOK), hNo = GetDlgItem(m_hDlg, IDCANCEL);
        switch (answer)
        {
        case Answer::ClickYes:
            PostMessageA(hYes, BM_CLICK, 0, 0);
            break;
        case Answer::ClickNo:
            PostMessageA(hNo, BM_CLICK, 0, 0);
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

    void ExpectOutcome(const Outcome& expected)
    {
        EXPECT_EQ(expected.directoryKept, DirectoryExists(kDirectory));
        std::vector<std::string> left = ListDirectory(kDirectory);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(expected.left, left);
        if (std::find(left.begin(), left.end(), "tovra.cnf") != left.end())
        {
            if (m_hHeld != INVALID_HANDLE_VALUE)
                CloseHandle(std::exchange(m_hHeld, INVALID_HANDLE_VALUE));
            EXPECT_EQ(kSettings, ReadFile(kSettingsFile)) << "the settings file was changed";
        }
    }

    Process m_reset;
    HWND m_hDlg = nullptr;
    HANDLE m_hHeld = INVALID_HANDLE_VALUE;
};

class ResetAnswerTest : public ResetTest, public testing::WithParamInterface<ResetCase>
{
};

TEST_P(ResetAnswerTest, LeavesSettingsAsExpected)
{
    const ResetCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c.layout));
    ASSERT_NO_FATAL_FAILURE(StartReset());
    ASSERT_NO_FATAL_FAILURE(Give(c.answer));
    ASSERT_TRUE(m_reset.WaitExit(kExitWait)) << "reset.exe did not end after the answer";
    ExpectOutcome(c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ResetAnswerTest, testing::ValuesIn(kResetCases),
                         [](const testing::TestParamInfo<ResetCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ResetTest, YesLeavesPlainFileBearingTheDirectoryName)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(Layout::PlainFileInstead));
    ASSERT_NO_FATAL_FAILURE(StartReset());
    Give(Answer::ClickYes);
    ASSERT_TRUE(m_reset.WaitExit(kExitWait));
    EXPECT_TRUE(FileExists(kDirectory));
    EXPECT_EQ(kSettings, ReadFile(kDirectory));
}

// The directory is a fixed path: what the environment says of the Windows
// folder or the profile does not move it.
TEST_F(ResetTest, YesUsesFixedPathWhateverTheEnvironmentSays)
{
    ASSERT_NO_FATAL_FAILURE(Prepare(Layout::FileOnly));
    CreateDirectoryA("c:\\elsewhere", nullptr);
    const std::string decoy = "c:\\elsewhere\\tovra.cnf";
    ASSERT_TRUE(WriteFile(decoy, kSettings));

    std::string environment;
    for (const char* variable : { "windir=c:\\elsewhere", "SystemRoot=c:\\elsewhere",
                                  "APPDATA=c:\\elsewhere", "USERPROFILE=c:\\elsewhere",
                                  "ALLUSERSPROFILE=c:\\elsewhere" })
        environment.append(variable).push_back('\0');
    environment.push_back('\0');
    ASSERT_NO_FATAL_FAILURE(StartReset(environment.c_str()));
    Give(Answer::ClickYes);
    ASSERT_TRUE(m_reset.WaitExit(kExitWait));

    EXPECT_FALSE(DirectoryExists(kDirectory));
    EXPECT_TRUE(FileExists(decoy));
    RemoveTree("c:\\elsewhere");
}

TEST_F(ResetTest, DialogIsTopmostToolWindowCentredWithoutCaption)
{
    ASSERT_NO_FATAL_FAILURE(StartReset());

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

    Give(Answer::ClickNo);
    EXPECT_TRUE(m_reset.WaitExit(kExitWait));
}

// Random states of the Application Data folder around the settings
// directory, from a seed that the test prints: files and folders nested a
// few levels deep, read-only, hidden and system, with Korean and long
// names; a settings file that is a folder, held open without sharing, or
// missing; an empty directory, none, or a plain file in its place. After
// Yes at most the settings file goes, and then the directory if that left
// it empty; after any other answer nothing changes. TOVRA_RESET_SEED
// replays a seed, TOVRA_RESET_STATES says how many states (40).
const std::string kApplicationData = "c:\\Windows\\Application Data";

struct Entry
{
    DWORD attributes;      // read-only, hidden, system, directory
    std::string content;   // of a file
    bool operator==(const Entry& other) const
    {
        return attributes == other.attributes && content == other.content;
    }
};
using Tree = std::map<std::string, Entry>;   // by path under Application Data

const DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

void ReadTree(const std::string& relative, Tree* tree)
{
    std::string folder = relative.empty() ? kApplicationData : kApplicationData + "\\" + relative;
    for (const std::string& name : ListDirectory(folder))
    {
        std::string path = relative.empty() ? name : relative + "\\" + name;
        std::string full = kApplicationData + "\\" + path;
        DWORD attributes = GetFileAttributesA(full.c_str()) & kKeptAttributes;
        bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        (*tree)[path] = { attributes, isFolder ? std::string() : ReadFile(full) };
        if (isFolder)
            ReadTree(path, tree);
    }
}

Tree ReadTree()
{
    Tree tree;
    ReadTree("", &tree);
    return tree;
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
            out << "  new: " << path << "\n";
    return out.str();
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

    // Makes one state and says what it is; *pHeld: the settings file is to
    // be held open while reset.exe runs.
    std::string Make(bool* pHeld)
    {
        *pHeld = false;
        m_description.str("");
        if (Pick(3) == 0)
            MakeFile(kApplicationData + "\\tovra.cnf");
        if (Pick(3) == 0)
        {
            CreateDirectoryA((kApplicationData + "\\Tovra Backup").c_str(), nullptr);
            MakeFile(kApplicationData + "\\Tovra Backup\\tovra.cnf");
        }
        switch (Pick(8))
        {
        case 0:
            m_description << "no directory; ";
            break;
        case 1:
            MakeFile(kDirectory);
            m_description << "a file where the directory should be; ";
            break;
        default:
            CreateDirectoryA(kDirectory.c_str(), nullptr);
            MakeSettings(pHeld);
            Fill(kDirectory, 0);
            break;
        }
        return m_description.str();
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    void MakeSettings(bool* pHeld)
    {
        switch (Pick(6))
        {
        case 0:
            m_description << "no settings file; ";
            break;
        case 1:
            CreateDirectoryA(kSettingsFile.c_str(), nullptr);
            m_description << "tovra.cnf is a folder; ";
            Fill(kSettingsFile, 2);
            break;
        case 2:
            MakeFile(kSettingsFile, 0);
            *pHeld = true;
            m_description << "tovra.cnf held open without sharing; ";
            break;
        default:
            MakeFile(kSettingsFile);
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
        return kNames[Pick(sizeof(kNames) / sizeof(kNames[0]))];
    }

    // Up to three entries in a folder, folders up to three levels down.
    void Fill(const std::string& folder, int depth)
    {
        for (int count = Pick(4); count > 0; --count)
        {
            std::string path = folder + "\\" + Name();
            if (path.size() > 200 || GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
                (depth == 0 && path == kSettingsFile))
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
        if (path == kSettingsFile && attributes != 0)
            m_description << "tovra.cnf with attributes " << std::hex << attributes << std::dec << "; ";
    }

    std::mt19937 m_random;
    std::ostringstream m_description;
};

void ClearStates()
{
    for (const char* name : { "Tovra", "tovra.cnf", "Tovra Backup" })
        ASSERT_TRUE(RemoveTree(kApplicationData + "\\" + name)) << "cannot clear " << name;
}

TEST_F(ResetTest, RandomStatesLoseNothing)
{
    // Yes half the time, since it is the answer that deletes.
    static const Answer kAnswers[] = { Answer::ClickYes, Answer::ClickYes, Answer::ClickYes,
                                       Answer::ClickNo,  Answer::Escape,   Answer::CloseRequest };
    static const char* const kAnswerNames[] = { "Yes", "Yes", "Yes", "No", "Esc", "the close box" };
    unsigned seed = EnvironmentNumber("TOVRA_RESET_SEED", GetTickCount());
    unsigned states = EnvironmentNumber("TOVRA_RESET_STATES", 40);
    printf("seed %u, %u states (replay: TOVRA_RESET_SEED=%u)\n", seed, states, seed);
    StateMaker maker(seed);
    std::mt19937 answers(seed + 1);
    Tally tally("reset states");

    for (unsigned state = 1; state <= states; ++state)
    {
        tally.Begin();
        ASSERT_NO_FATAL_FAILURE(ClearStates());
        bool held = false;
        std::string description = maker.Make(&held);
        size_t answer = answers() % (sizeof(kAnswers) / sizeof(kAnswers[0]));
        bool yes = kAnswers[answer] == Answer::ClickYes;
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", state " << state << ": " << description
                                        << "answered " << kAnswerNames[answer]);
        Tree before = ReadTree();
        if (held)
        {
            m_hHeld = CreateFileA(kSettingsFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, m_hHeld);
        }

        ASSERT_NO_FATAL_FAILURE(StartReset());
        ASSERT_NO_FATAL_FAILURE(Give(kAnswers[answer]));
        ASSERT_TRUE(m_reset.WaitExit(kExitWait)) << "reset.exe did not end after the answer";
        if (held)
            CloseHandle(std::exchange(m_hHeld, INVALID_HANDLE_VALUE));

        // Yes deletes the settings file if it is one that can go, and then
        // the directory if nothing is left in it.
        Tree expected = before;
        auto file = expected.find("Tovra\\tovra.cnf");
        if (yes && !held && file != expected.end() &&
            (file->second.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0)
            expected.erase(file);
        auto directory = expected.find("Tovra");
        bool empty = std::none_of(expected.begin(), expected.end(),
                                  [](const auto& entry) { return entry.first.rfind("Tovra\\", 0) == 0; });
        if (yes && directory != expected.end() && (directory->second.attributes & FILE_ATTRIBUTE_DIRECTORY) && empty)
            expected.erase(directory);

        Tree after = ReadTree();
        EXPECT_TRUE(after == expected) << "what the answer left differs from what it may:\n"
                                       << Differences(expected, after) << "before:\n"
                                       << Listing(before);
        if (after == expected)
            tally.Pass();
    }
    ClearStates();
}
} // namespace
