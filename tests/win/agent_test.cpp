// tovra_agent.exe, started for real with exact command lines, against the
// stand-ins for the client and the updater: which mode each command line
// picks, upgrade mode, the keys and system commands of its windows, and
// its one message box, when Windows Sockets will not start. All of them
// show windows. None waits for a name lookup (agent_startup_test.cpp);
// check mode, which shows none, is agent_check_test.cpp.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <sstream>

#include "agenttest.h"
#include "agentupgrade.h"
#include "cmdtail.h"
#include "dlgtemplate.h"
#include "exitcodes.h"
#include "suite.h"

namespace
{
// ---------------------------------------------------------------------------
// Mode choice: the command line byte for byte.

enum class Mode
{
    Check,
    Upgrade,
    StartUp,
};

const char* NameOf(Mode mode)
{
    return mode == Mode::Check ? "check" : mode == Mode::Upgrade ? "upgrade" : "start-up";
}

struct ModeCase
{
    const char* name;
    const char* commandLine;   // P: the agent's path, Q: its path with blanks
    bool withBlanks;           // the program started is Q, not P
    Mode mode;
};

const ModeCase kModeCases[] = {
    { "BarePathCheck", "P -check", false, Mode::Check },
    { "QuotedPathWithBlanksCheck", "\"Q\" -check", true, Mode::Check },
    { "CheckRightAfterClosingQuote", "\"Q\"-check", true, Mode::Check },
    { "TabBeforeCheck", "P\t-check", false, Mode::Check },
    { "SeveralBlanksBeforeCheck", "P  \t -check", false, Mode::Check },
    { "CheckWithTrailingBlank", "P -check ", false, Mode::StartUp },
    { "CheckInQuotes", "P \"-check\"", false, Mode::StartUp },
    { "CheckInOtherCase", "P -Check", false, Mode::StartUp },
    { "CheckWithOtherOptionCharacter", "P /check", false, Mode::StartUp },
    { "UnclosedQuoteSwallowsCheck", "\"P -check", false, Mode::StartUp },
    { "UnquotedPathWithBlanks", "Q -check", true, Mode::StartUp },
    { "BarePathUpgrade", "P upgrade", false, Mode::Upgrade },
    { "UpgradeRightAfterClosingQuote", "\"Q\"upgrade", true, Mode::Upgrade },
    { "UpgradeInOtherCase", "P UPGRADE", false, Mode::StartUp },
    { "UpgradeWithTrailingBlank", "P upgrade ", false, Mode::StartUp },
    { "EmptyTail", "P", false, Mode::StartUp },
    { "QuotedPathOnly", "\"Q\"", true, Mode::StartUp },
};

class AgentModeTest : public AgentTest
{
protected:
    static void SetUpTestSuite()
    {
        s_clientFolder = new TempFolder("agent_mode_client");
        s_client = new Client(s_clientFolder->Path(), "settings main");
    }
    static void TearDownTestSuite()
    {
        delete s_client;
        delete s_clientFolder;
    }

    // What the agent did: a check message and its end, or its window.
    Mode Observe(const Process& agent, size_t checksBefore)
    {
        HWND hWnd = nullptr;
        WaitUntil([&] { return (hWnd = agent.FindWindow(true, kDialogClass)) != nullptr || !agent.Running(); },
                  kStartWait);
        if (hWnd == nullptr)
        {
            EXPECT_GT(s_client->CheckMessages().size(), checksBefore) << "ended without a check message";
            return Mode::Check;
        }
        WindowState window;
        EXPECT_TRUE(ReadWindow(hWnd, &window)) << "the window was gone before it could be read";
        return window.rc.left == -1000 && window.rc.top == -1000 ? Mode::StartUp : Mode::Upgrade;
    }

    static TempFolder* s_clientFolder;
    static Client* s_client;
};

TempFolder* AgentModeTest::s_clientFolder = nullptr;
Client* AgentModeTest::s_client = nullptr;

TEST_F(AgentModeTest, CommandLinePicksMode)
{
    ASSERT_TRUE(s_clientFolder->Made()) << s_clientFolder->Why();
    ASSERT_TRUE(s_client->Ready());
    const OwnFolder blanks(m_folder.Held(), "with blanks here");
    ASSERT_TRUE(blanks.Made()) << blanks.Why();
    const std::string blanksFolder = blanks.Path();
    ASSERT_TRUE(CopyProgram("tovra_agent.exe", blanksFolder));
    const std::string withBlanks = blanksFolder + "\\tovra_agent.exe";

    for (const ModeCase& c : kModeCases)
    {
        std::string line;
        for (const char* p = c.commandLine; *p; ++p)
            line += *p == 'P' ? m_agent : *p == 'Q' ? withBlanks : std::string(1, *p);
        size_t checksBefore = s_client->CheckMessages().size();

        Process agent = Process::Start(c.withBlanks ? withBlanks : m_agent, line, m_folder.Path().c_str());
        ASSERT_TRUE(agent.Started()) << c.name;
        Mode got = Observe(agent, checksBefore);
        EXPECT_EQ(NameOf(c.mode), std::string(NameOf(got))) << c.name << ": [" << line << "]";
        if (got == Mode::Check)
        {
            EXPECT_TRUE(agent.WaitExit(kStartWait)) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Upgrade mode, case by case

const UpgradeCase kUpgradeCases[] = {
    kOpensUpdaterAfterFiveSeconds,
    { "OpensUpdaterThroughTheShellUnelevated", Here::Updater, false, AGENT_DONE,
      { kUpgradeMode, kUpgradeShown, kOpened }, Rights::Unelevated },
    { "OpensNoUpdaterFromOutsideCurrentDirectory", Here::Nothing, false, AGENT_NO_UPDATER,
      { kUpgradeMode, kUpgradeShown, kElevatedInstall, "upgrade: no updater " + kHere + " (error 2); nothing opened" } },
    { "OpensNoFolderOfUpdatersName", Here::Folder, false, AGENT_NO_UPDATER,
      { kUpgradeMode, kUpgradeShown, kElevatedInstall,
        "upgrade: " + kHere + ": a folder, not a program; nothing opened" } },
    { "FollowsNoLinkOfUpdatersName", Here::Link, false, AGENT_NO_UPDATER,
      { kUpgradeMode, kUpgradeShown, kElevatedInstall, "upgrade: " + kHere + ": a link, not followed; nothing opened" } },
    { "OpensNoUpdaterHeldWithoutSharing", Here::HeldUpdater, false, AGENT_NO_UPDATER,
      { kUpgradeMode, kUpgradeShown, kElevatedInstall,
        "upgrade: " + kHere + " could not be opened (error 32); nothing opened" } },
    // Elevated, the updater is held so that nobody may write it until it
    // runs: one that another program has open for writing is not started.
    { "ElevatedOpensNoUpdaterThatAnotherProgramMayStillWrite", Here::WrittenUpdater, false, AGENT_NO_UPDATER,
      { kUpgradeMode, kUpgradeShown, kElevatedInstall,
        "upgrade: " + kHere + " could not be opened (error 32); nothing opened" },
      Rights::Elevated },
    { "ClosedBeforeFiveSecondsEndsWithoutOpeningUpdater", Here::Updater, true, AGENT_CLOSED_EARLY,
      { kUpgradeMode, kUpgradeShown, "upgrade: window closed before its time was up; nothing opened" } },
    // Elevated, from the install directory and nowhere else, however either is named.
    { "ElevatedOpensUpdaterOfInstallDirectoryNamedWithABackslash", Here::Updater, false, AGENT_DONE,
      { kUpgradeMode, kUpgradeShown, kElevatedInstall, kOpened }, Rights::Elevated,
      Start::InTheInstallDirectoryWithBackslash },
    { "ElevatedOpensUpdaterOfInstallDirectoryReachedThroughALink", Here::Updater, false, AGENT_DONE,
      { kUpgradeMode, kUpgradeShown, kElevatedInstall, kOpened }, Rights::Elevated,
      Start::ThroughALinkToTheInstallDirectory },
    { "ElevatedOpensNothingOutsideTheInstallDirectory", Here::Updater, false, AGENT_NO_UPDATER,
      { kUpgradeMode, kUpgradeShown, kOnlyFromInstall, kInstallRead, kNotTheInstall }, Rights::Elevated,
      Start::OutsideTheInstallDirectory },
    { "ElevatedOpensNothingThroughALinkToAnotherFolder", Here::Updater, false, AGENT_NO_UPDATER,
      { kUpgradeMode, kUpgradeShown, kOnlyFromInstall, kInstallRead, kNotTheInstall }, Rights::Elevated,
      Start::ThroughALinkElsewhere },
    // A folder of another volume that shows the install directory's serial
    // and file number passes for it; the updater that runs is still the
    // install directory's, never the look-alike's own.
    { "ElevatedInALookAlikeOfTheInstallDirectoryStartsOnlyItsUpdater", Here::Nothing, false, AGENT_DONE,
      { kUpgradeMode, kUpgradeShown, kElevatedInstall, kOpened }, Rights::Elevated,
      Start::InALookAlikeOfTheInstallDirectory },
    { "ElevatedOpensNothingWithoutAnInstallDirectory", Here::Updater, false, AGENT_NO_UPDATER,
      { kUpgradeMode, kUpgradeShown, kOnlyFromInstall,
        "upgrade: no key HKLM\\SOFTWARE\\Tovra\\Installation in the * registry view (error 2); nothing opened" },
      Rights::Elevated, Start::WithoutAnInstallDirectory },
};

class AgentUpgradeTableTest : public AgentUpgradeTest, public testing::WithParamInterface<UpgradeCase>
{
};

TEST_P(AgentUpgradeTableTest, ShowsWindowThenEnds)
{
    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    RunUpgrade(GetParam(), &output);
}

INSTANTIATE_TEST_SUITE_P(Table, AgentUpgradeTableTest, testing::ValuesIn(kUpgradeCases),
                         [](const testing::TestParamInfo<UpgradeCase>& info) {
                             return std::string(info.param.name);
                         });

// Elevated, the agent starts the updater without the shell: the user's own
// classes, which win over the machine's in the shell's merged view
// (HKCU\Software\Classes), and which the user's unelevated side writes,
// cannot choose what runs with the agent's rights. A command planted for
// every program (exefile) and a class of the user's own named for ".exe"
// stay unused, and the updater in the current directory is started.
TEST_F(AgentUpgradeTest, ElevatedUpgradeRunsNoCommandThatTheUsersClassesPlant)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine starts a program without looking up a class for it: no planted command could run "
                        "there, whatever the agent did";
    if (!RunsElevated())
        GTEST_SKIP() << "the test does not run elevated, so neither does the agent";
    TempFolder planted("agent_planted_command");
    ASSERT_TRUE(planted.Made()) << planted.Why();
    ASSERT_TRUE(CopyProgram("recorder.exe", planted.Path()));
    const std::string command = "\"" + planted / "recorder.exe" + "\" \"%1\" %*";
    MadeKey forPrograms(HKEY_CURRENT_USER, "Software\\Classes\\exefile\\shell\\open\\command", command);
    MadeKey extension(HKEY_CURRENT_USER, "Software\\Classes\\.exe", "TovraPlantedClass");
    MadeKey ownClass(HKEY_CURRENT_USER, "Software\\Classes\\TovraPlantedClass\\shell\\open\\command", command);
    ASSERT_TRUE(forPrograms.Set() && extension.Set() && ownClass.Set())
        << "the user's classes could not be planted (a key of that name there already?)";

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    RunUpgrade(kOpensUpdaterAfterFiveSeconds, &output);
    EXPECT_TRUE(ReadStartRecords(m_folder.Path(), "recorder").empty()) << "the command that the user planted ran";
}

// The elevated agent starts the updater copy in its current directory:
// the copies of the agent and of the updater, and the folders they are in,
// are for administrators alone, so that nobody else can swap the updater
// while the window shows.
TEST_F(AgentUpgradeTest, AgentAndUpdaterCopiesAreForAdministratorsAlone)
{
    TempFolder working("agent_upgrade_cwd");
    ASSERT_TRUE(working.Made()) << working.Why();
    ASSERT_TRUE(CopyProgram(UPDATER_PROGRAM, working.Path()));
    for (const std::string& path : { m_folder.Path(), m_agent, working.Path(), working / UPDATER_PROGRAM })
        EXPECT_TRUE(OnlyAdministratorsMayGetAt(path));
}

// The same by the system's own access check, with the token of the
// user's unelevated side, the one that UAC made at logon: it may change
// neither the copies nor the folders they are in.
TEST_F(AgentUpgradeTest, UsersUnelevatedSideCannotChangeTheAgentOrTheUpdaterCopies)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine checks no rights of files: it makes them from the Unix permissions of its one account";
    const std::string noUnelevatedSide = NoUnelevatedSide();
    if (!noUnelevatedSide.empty())
        GTEST_SKIP() << noUnelevatedSide;
    TempFolder working("agent_upgrade_cwd");
    ASSERT_TRUE(working.Made()) << working.Why();
    ASSERT_TRUE(CopyProgram(UPDATER_PROGRAM, working.Path()));
    for (const std::string& path : { m_folder.Path(), m_agent, working.Path(), working / UPDATER_PROGRAM })
        EXPECT_TRUE(UnelevatedSideMayNotChange(path));
}

// ---------------------------------------------------------------------------
// The agent window in start-up mode, well before its first lookup

// The About box's title, "tovra_agent 정보", in code page 949.
const char kAboutTitle[] = "tovra_agent \xC1\xA4\xBA\xB8";

// The agent's About box, once it is visible, or nullptr.
HWND FindAbout(const Process& agent)
{
    HWND hAbout = nullptr;
    WaitUntil([&] { return (hAbout = FindWindowA(nullptr, kAboutTitle)) != nullptr && IsWindowVisible(hAbout); },
              kStartWait);
    DWORD processId = 0;
    GetWindowThreadProcessId(hAbout, &processId);
    return processId == agent.Id() && IsWindowVisible(hAbout) ? hAbout : nullptr;
}

// Everything is in place for a start (the client in its install directory,
// the registry naming it, the probe host resolving), yet neither Enter, Esc
// nor a close request before the first lookup starts anything.
TEST_F(AgentTest, StartUpWindowIsOutOfSightAndIgnoresEnterAndEscape)
{
    HostsFile hostsFile;
    if (!hostsFile.Given())
        GTEST_SKIP() << kNoHostsFile;
    TempFolder install("agent_test_install");
    ASSERT_TRUE(install.Made()) << install.Why();
    ASSERT_TRUE(CopyProgram("tovra3.exe", install.Path()));
    InstallKey key;
    ASSERT_TRUE(key.Set(install.Path()));
    ASSERT_TRUE(hostsFile.MakeProbeHostResolve());

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    Process agent = Process::Start(m_agent, "tovra_agent.exe", m_folder.Path().c_str());
    HWND hWnd = agent.WaitForWindow(kStartWait, true, kDialogClass);
    ASSERT_NE(nullptr, hWnd);
    ASSERT_TRUE(ExpectOutOfSight(hWnd)) << "the window was gone at once";

    PressKey(hWnd, VK_RETURN);
    PressKey(hWnd, VK_ESCAPE);
    ASSERT_TRUE(WaitForPostedMessages(hWnd, kStartWait) || !agent.Running())
        << "the agent did not get to the keys";
    EXPECT_TRUE(agent.Running()) << "Enter or Esc ended the agent";

    // A close request ends it, and nothing is started.
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(agent.WaitExit(kStartWait)) << "the close request did not end the agent";
    EXPECT_FALSE(StartedProgram(agent, m_folder.Path(), "tovra3"));
    ExpectRun(output, agent, "tovra_agent", AGENT_CLOSED_EARLY,
              { "mode start-up, tail \"\"", "start-up: waiting out of sight; first lookup in 30000 ms",
                "start-up: window closed before the network came up; nothing started" });
}

// How the About box is closed: only by what its own buttons and keys do.
// The agent's filter drops Enter and Esc alone; Alt+F4 (a system key) and
// Space on the OK button pass.
enum class AboutClose
{
    OkButton,
    CloseBox,
    AltF4,
    SpaceOnOk,
};

TEST_F(AgentTest, SystemCommandsOpenAboutBoxThatOnlyItsButtonsClose)
{
    if (!KoreanCodePage())
        GTEST_SKIP() << OtherCodePage() << ": the About box is found by its Korean title, as the ANSI calls give it";
    Process agent = Process::Start(m_agent, "tovra_agent.exe", m_folder.Path().c_str());
    HWND hWnd = agent.WaitForWindow(kStartWait, true, kDialogClass);
    ASSERT_NE(nullptr, hWnd);

    const struct
    {
        WPARAM command;
        AboutClose close;
    } cases[] = { { 0x0010, AboutClose::OkButton }, { 0x0013, AboutClose::CloseBox },
                  { 0x001F, AboutClose::AltF4 }, { 0x0010, AboutClose::SpaceOnOk } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "command " << c.command << ", close " << static_cast<int>(c.close));
        PostMessageA(hWnd, WM_SYSCOMMAND, c.command, 0);
        HWND hAbout = FindAbout(agent);
        ASSERT_NE(nullptr, hAbout) << "no About box";

        HWND hFocus = FocusedWindowOf(hAbout);
        EXPECT_EQ(GetDlgItem(hAbout, IDOK), hFocus) << "the OK button has no focus";
        PressKey(hFocus ? hFocus : hAbout, VK_RETURN);
        PressKey(hFocus ? hFocus : hAbout, VK_ESCAPE);
        ASSERT_TRUE(WaitForPostedMessages(hAbout, kStartWait) || !IsWindow(hAbout))
            << "the About box did not get to the keys";
        EXPECT_TRUE(IsWindow(hAbout)) << "Enter or Esc closed the About box";

        switch (c.close)
        {
        case AboutClose::OkButton:
            ClickButton(hAbout, IDOK);
            break;
        case AboutClose::CloseBox:
            PostMessageA(hAbout, WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case AboutClose::AltF4:
            // Typed, as a person would: the About box has the keyboard.
            EXPECT_EQ(hAbout, GetForegroundWindow()) << "the About box is not the foreground window";
            EXPECT_TRUE(TypeKeys({ VK_MENU, VK_F4 }));
            break;
        case AboutClose::SpaceOnOk:
            EXPECT_EQ(hAbout, GetForegroundWindow()) << "the About box is not the foreground window";
            EXPECT_TRUE(TypeKeys({ VK_SPACE }));
            break;
        }
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hAbout); }, kStartWait)) << "the About box stayed";
        EXPECT_TRUE(agent.Running());
        // The About box was active; the start-up window, its owner, does
        // not take the activation back.
        ASSERT_TRUE(WaitForPostedMessages(hWnd, kStartWait)) << "the agent did not get back to its window";
        EXPECT_EQ("", ActivationOf(hWnd)) << "after the About box";
    }

    // Other system commands do not open it: once the agent has handled
    // one, there is no About box.
    PostMessageA(hWnd, WM_SYSCOMMAND, 0x0020, 0);
    ASSERT_TRUE(WaitForPostedMessages(hWnd, kStartWait)) << "the agent did not get to the command";
    EXPECT_EQ(nullptr, FindWindowA(nullptr, kAboutTitle));
    EXPECT_TRUE(agent.Running());
}

// ---------------------------------------------------------------------------
// Windows Sockets that will not start

// "Windows 소켓 초기화에 실패하였습니다." in code page 949.
const char kSocketFailure[] = "Windows \xBC\xD2\xC4\xCF \xC3\xCA\xB1\xE2\xC8\xAD\xBF\xA1 "
                              "\xBD\xC7\xC6\xD0\xC7\xCF\xBF\xB4\xBD\xC0\xB4\xCF\xB4\xD9.";
const int kMessageBoxText = 0xFFFF;   // the id of a message box's text

// Wine's DLL load order for one program name, for as long as the object
// lives. (An override in the environment of a process started from here
// does not reach Wine's loader; the registry's per-program one does.)
// "native,builtin" loads the stand-in only where it lies beside the
// program, so that no other copy of the agent is touched. Windows has no
// such override: there a ws2_32.dll beside the program is never loaded.
class DllOverride
{
public:
    DllOverride(const std::string& program, const char* dll, const char* order)
        : m_key("Software\\Wine\\AppDefaults\\" + program)
    {
        HKEY hKey;
        m_set = RegCreateKeyExA(HKEY_CURRENT_USER, (m_key + "\\DllOverrides").c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &hKey, nullptr) == ERROR_SUCCESS;
        if (m_set)
        {
            m_set = RegSetValueExA(hKey, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                                   static_cast<DWORD>(strlen(order) + 1)) == ERROR_SUCCESS;
            RegCloseKey(hKey);
        }
    }
    ~DllOverride()
    {
        RegDeleteKeyA(HKEY_CURRENT_USER, (m_key + "\\DllOverrides").c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, m_key.c_str());
    }
    DllOverride(const DllOverride&) = delete;
    DllOverride& operator=(const DllOverride&) = delete;
    bool Set() const { return m_set; }

private:
    std::string m_key;
    bool m_set = false;
};

// Everything is in place for each mode to act (a running client, the
// updater in the working directory, the client program installed and the
// probe host resolving), but the agent's Windows Sockets, a stand-in
// loaded for this copy alone (only through Wine's override, above), will
// not start: in every mode its message box comes
// first and alone, nothing else is done, and it ends when the box is
// closed.
TEST_F(AgentTest, SocketStartUpFailureIsItsOneMessageInEveryMode)
{
    if (!RunningUnderWine())
        GTEST_SKIP() << "Windows takes ws2_32.dll from the system folder alone: the stand-in whose start-up fails "
                        "reaches the agent only through Wine's per-program DLL override";
    if (!KoreanCodePage())
        GTEST_SKIP() << OtherCodePage() << ": the message box's Korean text is compared as the ANSI calls give it";
    HostsFile hostsFile;
    if (!hostsFile.Given())
        GTEST_SKIP() << kNoHostsFile;
    ASSERT_TRUE(CopyProgram("ws2_32-standin\\ws2_32.dll", m_folder.Path(), "ws2_32.dll"));
    DllOverride sockets("tovra_agent.exe", "ws2_32", "native,builtin");
    ASSERT_TRUE(sockets.Set());
    Client client(m_folder.Path(), "settings main");
    ASSERT_TRUE(client.Ready()) << "the client stand-in did not get ready";
    TempFolder working("agent_socket_cwd");
    ASSERT_TRUE(working.Made()) << working.Why();
    ASSERT_TRUE(CopyProgram("t3update.exe", working.Path()));
    TempFolder install("agent_socket_install");
    ASSERT_TRUE(install.Made()) << install.Why();
    ASSERT_TRUE(CopyProgram("tovra3.exe", install.Path()));
    InstallKey key;
    ASSERT_TRUE(key.Set(install.Path()));
    ASSERT_TRUE(hostsFile.MakeProbeHostResolve());

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    const struct
    {
        const char* commandLine;
        const char* modeLine;
    } runs[] = { { "tovra_agent.exe -check", "mode check, tail \"-check\"" },
                 { "tovra_agent.exe upgrade", "mode upgrade, tail \"upgrade\"" },
                 { "tovra_agent.exe", "mode start-up, tail \"\"" } };
    for (const auto& run : runs)
    {
        const char* commandLine = run.commandLine;
        SCOPED_TRACE(commandLine);
        Process agent = Process::Start(m_agent, commandLine, working.Path().c_str());
        ASSERT_TRUE(agent.Started());
        HWND hBox = agent.WaitForWindow(kStartWait, true, kDialogClass);
        ASSERT_NE(nullptr, hBox) << "no message box";
        char text[256] = "";
        GetDlgItemTextA(hBox, kMessageBoxText, text, sizeof(text));
        EXPECT_STREQ(kSocketFailure, text);
        EXPECT_EQ(1, VisibleWindowsOf(agent)) << "a window besides the message box";

        PostMessageA(GetDlgItem(hBox, IDOK), BM_CLICK, 0, 0);
        ASSERT_TRUE(agent.WaitExit(kStartWait)) << "the agent did not end when its message box was closed";
        // WSASYSNOTREADY, as the stand-in says.
        ExpectRun(output, agent, "tovra_agent", AGENT_NO_SOCKETS,
                  { run.modeLine, "Windows Sockets would not start (error 10091)" });
        EXPECT_EQ("", client.CheckMessages()) << "a check message was sent";
        EXPECT_FALSE(StartedProgram(agent, m_folder.Path(), "t3update"));
        EXPECT_FALSE(StartedProgram(agent, m_folder.Path(), "tovra3"));
    }
    EXPECT_TRUE(client.Running()) << "the client was disturbed";
}

// The agent window's template, and the language of every resource.
const UINT kAgentMainDialog = 102;
const LANGID kKorean = MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN);

// A copy of the agent whose window cannot be created (its template names a
// control of a class that nobody registers): in upgrade and in start-up
// mode the run says so, with the system's error, ends with its own exit
// code and opens or starts nothing. No window was closed early.
TEST_F(AgentTest, WindowThatCannotBeCreatedIsNoEarlyClose)
{
    std::string why;
    ASSERT_TRUE(MakeDialogUncreatable(m_agent, kAgentMainDialog, kKorean, &why)) << why;
    TempFolder working("agent_no_window_cwd");
    ASSERT_TRUE(working.Made()) << working.Why();
    ASSERT_TRUE(CopyProgram("t3update.exe", working.Path()));

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    // The error is the system's: Wine's dialog manager hands back none (0)
    // for a control it could not create.
    const struct
    {
        const char* commandLine;
        const char* modeLine;
        const char* line;
    } runs[] = {
        { "tovra_agent.exe upgrade", "mode upgrade, tail \"upgrade\"",
          "upgrade: the window could not be created (error *); nothing opened" },
        { "tovra_agent.exe", "mode start-up, tail \"\"",
          "start-up: the window could not be created (error *); nothing started" },
    };
    for (const auto& run : runs)
    {
        SCOPED_TRACE(run.commandLine);
        Process agent = Process::Start(m_agent, run.commandLine, working.Path().c_str());
        ASSERT_TRUE(agent.Started());
        ASSERT_TRUE(agent.WaitExit(kEndWait)) << "the agent did not end without its window";
        ExpectRun(output, agent, "tovra_agent", AGENT_NO_WINDOW, { run.modeLine, run.line });
        DebugOutput::Line line;
        EXPECT_FALSE(output.FindLine(agent.Id(), "window closed", &line)) << "told as a close: " << line.text;
        EXPECT_FALSE(StartedProgram(agent, m_folder.Path(), "t3update"));
        EXPECT_FALSE(StartedProgram(agent, m_folder.Path(), "tovra3"));
    }
}
} // namespace
