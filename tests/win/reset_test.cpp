// reset.exe, started for real and answered as a person would: its window,
// and what each answer leaves in the settings directory.
#include <gtest/gtest.h>

#include <algorithm>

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
} // namespace
