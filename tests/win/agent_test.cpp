// tovra_agent.exe, started for real with exact command lines, against the
// stand-ins for the client and the updater: which mode each command line
// picks, check mode, upgrade mode, the keys and system commands of its
// windows, and its one message box, when Windows Sockets will not start.
// None of these waits for a name lookup; those are in
// agent_startup_test.cpp.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <sstream>

#include "agenttest.h"
#include "cmdtail.h"
#include "exitcodes.h"
#include "suite.h"

namespace
{
// Waits for the machine (wintest.h, MachineWait).
const MachineWait kStartWait(10000);
const MachineWait kEndWait(15000);

// ---------------------------------------------------------------------------
// The client stand-in, running with some of its windows.

class Client
{
public:
    Client(const std::string& folder, const std::string& options) : m_record(folder + "\\client.txt")
    {
        m_ready = StartClientStandIn(m_record, options, &m_process);
    }

    bool Ready() const { return m_ready; }
    bool Running() const { return m_process.Running(); }
    void End() { m_process = Process(); }

    // When the client wrote a line "WHAT TICK" (a hanging client's "sent"
    // and "answering"); false if it has not.
    bool TickOf(const char* what, DWORD* tick) const
    {
        std::istringstream record(ReadFile(m_record));
        std::string line;
        while (std::getline(record, line))
        {
            std::istringstream fields(line);
            std::string word;
            unsigned long value = 0;
            if (fields >> word >> value && word == what)
            {
                *tick = value;
                return true;
            }
        }
        return false;
    }

    // The check messages the windows received, as "window wParam lParam"
    // lines, and when the last one arrived.
    std::string CheckMessages(DWORD* lastTick = nullptr, std::vector<DWORD>* ticks = nullptr) const
    {
        std::istringstream record(ReadFile(m_record));
        std::string line, found;
        while (std::getline(record, line))
        {
            std::istringstream fields(line);
            std::string window;
            unsigned message = 0;
            unsigned long long wParam = 0;
            long long lParam = 0;
            unsigned long tick = 0;
            if (fields >> window >> message >> wParam >> lParam >> tick && message == WM_CLIENT_CHECK)
            {
                found += window + " " + std::to_string(wParam) + " " + std::to_string(lParam) + "\n";
                if (lastTick)
                    *lastTick = tick;
                if (ticks)
                    ticks->push_back(tick);
            }
        }
        return found;
    }

private:
    std::string m_record;
    Process m_process;
    bool m_ready = false;
};

struct WindowCount
{
    DWORD processId;
    int windows;
};

BOOL CALLBACK CountVisibleWindow(HWND hWnd, LPARAM lParam)
{
    WindowCount* count = reinterpret_cast<WindowCount*>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(hWnd, &processId);
    if (processId == count->processId && IsWindowVisible(hWnd))
        ++count->windows;
    return TRUE;
}

int VisibleWindowsOf(const Process& process)
{
    WindowCount count = { process.Id(), 0 };
    EnumWindows(CountVisibleWindow, reinterpret_cast<LPARAM>(&count));
    return count.windows;
}

std::string ExpectedCheck(const char* window)
{
    return std::string(window) + " " + std::to_string(CLIENT_CHECK_MARKER) + " 0\n";
}

bool MutexExists()
{
    HANDLE hMutex = OpenMutexA(SYNCHRONIZE, FALSE, CLIENT_MUTEX_NAME);
    if (hMutex)
        CloseHandle(hMutex);
    return hMutex != nullptr;
}

class AgentTest : public testing::Test
{
protected:
    AgentTest() : m_folder("agent_test"), m_agent(m_folder / "tovra_agent.exe") {}

    void SetUp() override
    {
        ASSERT_TRUE(CopyProgram("tovra_agent.exe", m_folder.Path()));
        SetRecordFolder(m_folder.Path());
    }

    TempFolder m_folder;
    std::string m_agent;
};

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
    ASSERT_TRUE(s_client->Ready());
    std::string blanksFolder = m_folder / "with blanks here";
    ASSERT_TRUE(CopyProgram("tovra_agent.exe", blanksFolder));
    const std::string withBlanks = blanksFolder + "\\tovra_agent.exe";

    for (const ModeCase& c : kModeCases)
    {
        std::string line;
        for (const char* p = c.commandLine; *p; ++p)
            line += *p == 'P' ? m_agent : *p == 'Q' ? withBlanks : std::string(1, *p);
        size_t checksBefore = s_client->CheckMessages().size();

        Process agent = StartAgent(c.withBlanks ? withBlanks : m_agent, line, m_folder.Path());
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
// Check mode

// How long the agent lives, and from what.
enum class Lived
{
    AfterMessage,   // from the message's arrival at the client
    AfterSend,      // from the moment the message waited at a hung client
    AtOnce,         // from its line that says there is no client
};

struct CheckCase
{
    const char* name;
    const char* clientOptions;   // nullptr: no client at all
    bool eventOfMutexName;       // an event bears the mutex's name
    const char* receiver;        // the window that gets the message, or ""
    Lived from;
    DWORD minMs, maxMs;
    int exitCode;
    std::vector<std::string> lines;   // fragments of its debug output, in order
};

// A failure names the case, not its bytes.
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

// The pause after the message; a tick's rounding either way allowed for.
const DWORD kPause = 2000;
const DWORD kPauseMin = kPause - 20;
// How long the agent waits for a client that does not answer.
const DWORD kReplyTimeout = 3000;
// How long the slow client below keeps a message waiting ("hang=500").
const DWORD kSlowClientHangs = 500;
// From the line that says there is no client to the agent's end: the
// process's own ending, well short of the pause that must not come.
const DWORD kAtOnce = 1000;

const std::string kCheckMode = "mode check, tail \"-check\"";
const std::string kMutexFound = std::string("check: mutex \"") + CLIENT_MUTEX_NAME + "\" found";
const std::string kNoMutex = std::string("check: no mutex \"") + CLIENT_MUTEX_NAME + "\" to open";
const std::string kSettingsFound = std::string("check: window \"") + CLIENT_SETTINGS_TITLE + "\" found";
const std::string kAnswered = [] {
    char line[80];
    snprintf(line, sizeof(line), "check: message %u (%#lx, 0) sent and answered", WM_CLIENT_CHECK,
             CLIENT_CHECK_MARKER);
    return std::string(line);
}();
const std::string kPausing = "check: pausing 2000 ms";

const CheckCase kCheckCases[] = {
    { "SettingsWindowFirst", "settings main", false, "settings", Lived::AfterMessage, kPauseMin, kPause + 1000,
      AGENT_DONE, { kCheckMode, kMutexFound, kSettingsFound, kAnswered, kPausing } },
    { "MainWindowWhenAlone", "main", false, "main", Lived::AfterMessage, kPauseMin, kPause + 1000, AGENT_DONE,
      { kCheckMode, kMutexFound, std::string("check: window \"") + CLIENT_MAIN_TITLE + "\" found", kAnswered,
        kPausing } },
    { "NoClientEndsAtOnce", nullptr, false, "", Lived::AtOnce, 0, kAtOnce, AGENT_NO_CLIENT,
      { kCheckMode, kNoMutex + " (error 2): no client" } },
    { "MutexWithoutWindowEndsAtOnce", "", false, "", Lived::AtOnce, 0, kAtOnce, AGENT_NO_CLIENT,
      { kCheckMode, kMutexFound, "check: no window \"" + std::string(CLIENT_SETTINGS_TITLE) + "\" or \"" +
                                     CLIENT_MAIN_TITLE + "\": no client" } },
    { "WindowWithoutMutexEndsAtOnce", "settings main no-mutex", false, "", Lived::AtOnce, 0, kAtOnce,
      AGENT_NO_CLIENT, { kCheckMode, kNoMutex + " (error 2): no client" } },
    // Another kind of object by that name: not the client's mutex.
    { "EventOfTheMutexNameIsNoClient", "settings main no-mutex", true, "", Lived::AtOnce, 0, kAtOnce,
      AGENT_NO_CLIENT, { kCheckMode, kNoMutex + " (error 6): no client" } },
    // A client that answers again half a second after the message came,
    // well within the agent's patience, which a loaded machine must not
    // be able to use up: the message reaches it then, and the pause
    // follows.
    { "SlowClientGetsMessageOnceItAnswers", "settings hang=500", false, "settings", Lived::AfterMessage,
      kPauseMin, kPause + 1000, AGENT_DONE, { kCheckMode, kMutexFound, kSettingsFound, kAnswered, kPausing } },
    // One that never answers: the agent gives up on the message after 3 s,
    // then pauses and ends. The system takes the message back then, on
    // Windows as under Wine (WindowsCheckMessage in windows_test.cpp).
    { "HungClientEndsWithinBound", "settings hang", false, "", Lived::AfterSend, kReplyTimeout + kPauseMin,
      kReplyTimeout + kPause + 1000, AGENT_CLIENT_HUNG,
      { kCheckMode, kMutexFound, kSettingsFound,
        "check: message 1229 not answered within 3000 ms (error 1460): the client hangs", kPausing } },
};

class AgentCheckTest : public AgentTest, public testing::WithParamInterface<CheckCase>
{
};

// Check mode never shows a window, whatever it finds; it sends at most
// one message, to the window the case names, and ends after its pause or
// at once; its debug output says what it found and did, and its exit code
// the outcome.
TEST_P(AgentCheckTest, SignalsClientAndEnds)
{
    const CheckCase& c = GetParam();
    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    std::unique_ptr<Client> client;
    if (c.clientOptions)
    {
        client.reset(new Client(m_folder.Path(), c.clientOptions));
        ASSERT_TRUE(client->Ready()) << "the client stand-in did not get ready";
    }
    else
    {
        ASSERT_FALSE(MutexExists()) << "a client's mutex is left from elsewhere";
    }
    HANDLE hEvent = nullptr;
    if (c.eventOfMutexName)
    {
        hEvent = CreateEventA(nullptr, TRUE, FALSE, CLIENT_MUTEX_NAME);
        ASSERT_NE(nullptr, hEvent);
    }

    Process agent = StartAgent(m_agent, "tovra_agent.exe -check", m_folder.Path());
    ASSERT_TRUE(agent.Started());
    int shown = 0;
    DWORD start = GetTickCount();
    while (agent.Running() && Since(start) < kEndWait.Ms())
    {
        shown = std::max(shown, VisibleWindowsOf(agent));
        Sleep(20);
    }
    ASSERT_FALSE(agent.Running()) << "the agent did not end";
    EXPECT_EQ(0, shown) << "check mode showed a window";
    DWORD ended = GetTickCount();
    if (hEvent)
        CloseHandle(hEvent);
    ExpectRun(output, agent, "tovra_agent", c.exitCode, c.lines);

    DWORD received = 0, sent = 0, answering = 0;
    std::string checks = client ? client->CheckMessages(&received) : "";
    EXPECT_EQ(*c.receiver ? ExpectedCheck(c.receiver) : "", checks);
    DWORD lived = 0;
    switch (c.from)
    {
    case Lived::AfterMessage:
        ASSERT_FALSE(checks.empty()) << "no message arrived";
        lived = ended - received;
        if (client->TickOf("answering", &answering))
        {
            ASSERT_TRUE(client->TickOf("sent", &sent));
            EXPECT_LE(answering, received) << "the message arrived before the client answered again";
            EXPECT_LE(received - answering, MachineWait(500).Ms()) << "ms from answering again to the message's arrival";
            EXPECT_GE(received - sent, kSlowClientHangs - 20) << "ms the message waited at the client";
        }
        break;
    case Lived::AfterSend:
        ASSERT_TRUE(client->TickOf("sent", &sent)) << "no message waited at the hung client";
        lived = ended - sent;
        break;
    case Lived::AtOnce:
    {
        // Timed from what the agent did, not from its start, which a
        // loaded machine can make take seconds.
        // The viewer reads a line a moment after it was written, at
        // times after the end was seen: then that is 0 ms.
        DebugOutput::Line decided;
        ASSERT_TRUE(output.FindLine(agent.Id(), "no client", &decided)) << output.TextOf(agent.Id());
        lived = static_cast<LONG>(ended - decided.tick) > 0 ? ended - decided.tick : 0;
        break;
    }
    }
    EXPECT_GE(lived, c.minMs) << "ms the agent lived";
    EXPECT_LE(lived, c.maxMs) << "ms the agent lived";
    if (client)
    {
        EXPECT_TRUE(client->Running()) << "the client did not outlive the check";
        client->End();
    }
    EXPECT_FALSE(MutexExists()) << "a mutex of the client's name outlived the client";
}

INSTANTIATE_TEST_SUITE_P(Table, AgentCheckTest, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                             return std::string(info.param.name);
                         });

// While the agent pauses after its message, it holds no mutex of the
// client's: once the client is gone, the name is free.
TEST_F(AgentTest, CheckModeHoldsNoMutexDuringItsPause)
{
    Client client(m_folder.Path(), "settings");
    ASSERT_TRUE(client.Ready()) << "the client stand-in did not get ready";
    Process agent = StartAgent(m_agent, "tovra_agent.exe -check", m_folder.Path());
    ASSERT_TRUE(WaitUntil([&] { return !client.CheckMessages().empty(); }, kStartWait))
        << "no check message";
    client.End();
    bool mutexExists = MutexExists();
    ASSERT_TRUE(agent.Running()) << "the agent had ended before the mutex was looked for";
    EXPECT_FALSE(mutexExists);
    EXPECT_TRUE(agent.WaitExit(kStartWait));
}

// ---------------------------------------------------------------------------
// Upgrade mode

// The agent arms its timer as its window is initialised: the five seconds
// run from the moment the window is seen, which comes a little after, to
// the updater's creation and then the agent's end, which take a little
// while.
const LONG kUpgradeMin = 5000 - 500;
const LONG kUpgradeMax = 5000 + 1500;
const LONG kUpgradeEndMax = kUpgradeMax + 500;

// What bears the updater's name in the agent's current directory.
enum class Here
{
    Nothing,
    Updater,
    HeldUpdater,   // held open without sharing, as by a program still writing it
    Folder,
    Link,          // to an updater elsewhere
};

// The upgrade window with the updater, something else of its name or
// nothing in the agent's current directory, and the updater wherever else
// the shell would find one by its name alone; left for its five seconds or
// closed before them.
// How the agent is started: as the test runs (elevated under Wine, and by
// the kit's runner on Windows), or without an administrator's rights.
enum class Rights
{
    AsTheTest,
    Unelevated,
    Elevated,   // a case of an elevated agent's: skipped where the test is not elevated
};

// Where the agent runs, and what InstallPath names. Elevated, the updater
// opens only from the install directory.
enum class Start
{
    InTheInstallDirectory,              // InstallPath names the current directory, as an installed client has it
    InTheInstallDirectoryWithBackslash, // the same, ending in a backslash
    ThroughALinkToTheInstallDirectory,  // the current directory is a link to the one InstallPath names
    OutsideTheInstallDirectory,         // InstallPath names another folder
    ThroughALinkElsewhere,              // the current directory is a link to a folder InstallPath does not name
    WithoutAnInstallDirectory,          // no InstallPath at all
};

struct UpgradeCase
{
    const char* name;
    Here here;
    bool closedEarly;   // a close request one second after the window showed
    int exitCode;
    std::vector<std::string> lines;   // fragments of its debug output, in order
    Rights rights = Rights::AsTheTest;
    Start start = Start::InTheInstallDirectory;
};

void PrintTo(const UpgradeCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kUpgradeMode = "mode upgrade, tail \"upgrade\"";
const std::string kUpgradeShown = "upgrade: showing the window; the updater in 5000 ms";
// In a case's lines: the full path of the updater's name in the current
// directory, quoted; the current directory and the install directory,
// quoted; the line that says how the agent opened the updater, which
// depends on whether it runs elevated; and the lines that an elevated
// agent says of its install directory (none where it is not elevated).
const std::string kHere = "<here>";
const std::string kCurrent = "<current>";
const std::string kInstall = "<install>";
const std::string kOpened = "<opened>";
const std::string kElevatedInstall = "<elevated: in the install directory>";

const std::string kOnlyFromInstall = "upgrade: elevated: the updater opens only from the install directory";
const std::string kInstallRead = "upgrade: install directory " + kInstall + ", from the ";
const std::string kIsTheInstall =
    "upgrade: elevated: the current directory " + kCurrent + " is the install directory " + kInstall;
const std::string kNotTheInstall = "upgrade: elevated: the current directory " + kCurrent +
                                   " is not the install directory " + kInstall + "; nothing opened";

const UpgradeCase kUpgradeCases[] = {
    { "OpensUpdaterAfterFiveSeconds", Here::Updater, false, AGENT_DONE,
      { kUpgradeMode, kUpgradeShown, kElevatedInstall, kOpened } },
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
    { "ClosedBeforeFiveSecondsEndsWithoutOpeningUpdater", Here::Updater, true, AGENT_CLOSED_EARLY,
      { kUpgradeMode, kUpgradeShown, "upgrade: window closed before its time was up; nothing started" } },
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
    { "ElevatedOpensNothingWithoutAnInstallDirectory", Here::Updater, false, AGENT_NO_UPDATER,
      { kUpgradeMode, kUpgradeShown, kOnlyFromInstall,
        "upgrade: no key HKLM\\SOFTWARE\\Tovra\\Installation in the * registry view (error 2); nothing opened" },
      Rights::Elevated, Start::WithoutAnInstallDirectory },
};

// A copy of the updater stand-in where there was none, taken away again
// however the test ends; one that someone else put there is left alone.
class PlantedUpdater
{
public:
    explicit PlantedUpdater(const std::string& folder) : m_path(folder + "\\" + UPDATER_PROGRAM)
    {
        m_planted = !folder.empty() && CopyFileA(BuildPath(UPDATER_PROGRAM).c_str(), m_path.c_str(), TRUE);
    }
    ~PlantedUpdater()
    {
        // An updater opened from here may still be ending.
        if (m_planted)
            WaitUntil([&] { return DeleteFileA(m_path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND; },
                      MachineWait(5000));
    }
    PlantedUpdater(const PlantedUpdater&) = delete;
    PlantedUpdater& operator=(const PlantedUpdater&) = delete;

    bool Planted() const { return m_planted; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_planted = false;
};

// A registry key with a default value, made where there was none, with the
// keys above it that were missing; those made are deleted, deepest first,
// however the test ends.
class MadeKey
{
public:
    MadeKey(HKEY hRoot, const std::string& path, const std::string& value) : m_hRoot(hRoot)
    {
        for (size_t end = path.find('\\');; end = path.find('\\', end + 1))
        {
            const std::string key = path.substr(0, end);
            HKEY hKey;
            DWORD disposition = 0;
            if (RegCreateKeyExA(hRoot, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, &disposition) !=
                ERROR_SUCCESS)
                return;
            if (disposition == REG_CREATED_NEW_KEY)
                m_made.push_back(key);
            const bool last = end == std::string::npos;
            if (last && disposition == REG_CREATED_NEW_KEY)
                m_set = RegSetValueExA(hKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
            RegCloseKey(hKey);
            if (last)
                return;
        }
    }
    ~MadeKey()
    {
        for (auto key = m_made.rbegin(); key != m_made.rend(); ++key)
            RegDeleteKeyA(m_hRoot, key->c_str());
    }
    MadeKey(const MadeKey&) = delete;
    MadeKey& operator=(const MadeKey&) = delete;

    bool Set() const { return m_set; }

private:
    HKEY m_hRoot;
    std::vector<std::string> m_made;
    bool m_set = false;
};

// A file opened without sharing until the test is over, as a program
// writing it holds it.
class HeldFile
{
public:
    explicit HeldFile(const std::string& path)
        : m_hFile(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~HeldFile()
    {
        if (Held())
            CloseHandle(m_hFile);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool Held() const { return m_hFile != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_hFile;
};

std::string WindowsFolder()
{
    char folder[MAX_PATH] = "";
    UINT cch = GetWindowsDirectoryA(folder, sizeof(folder));
    return cch > 0 && cch < sizeof(folder) ? folder : "";
}

// System32 as the agent, of the test's own width, sees it: for the 32-bit
// build on 64-bit Windows the file system leads both the test's copy and
// the agent's look there to SysWOW64.
std::string SystemFolder()
{
    char folder[MAX_PATH] = "";
    UINT cch = GetSystemDirectoryA(folder, sizeof(folder));
    return cch > 0 && cch < sizeof(folder) ? folder : "";
}

std::string MadeFolderIn(const TempFolder& parent, const char* name)
{
    std::string folder = parent / name;
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

// The test's own environment, with a folder put first on PATH, as whoever
// starts the agent may hand it one.
std::string EnvironmentWithPathFirst(const std::string& folder)
{
    std::string block;
    bool hadPath = false;
    char* strings = GetEnvironmentStringsA();
    for (const char* variable = strings; *variable; variable += strlen(variable) + 1)
    {
        if (_strnicmp(variable, "PATH=", 5) == 0)
        {
            block += "PATH=" + folder + ";" + (variable + 5);
            hadPath = true;
        }
        else
        {
            block += variable;
        }
        block.push_back('\0');
    }
    FreeEnvironmentStringsA(strings);
    if (!hadPath)
        block.append("PATH=" + folder).push_back('\0');
    block.push_back('\0');
    return block;
}

const std::string kAppPaths = std::string("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") +
                              UPDATER_PROGRAM;

// The updater wherever the shell, given its name alone, would find one
// outside the current directory: beside the agent, in the Windows folder
// and in System32, in a folder first on the agent's PATH, and in the
// folders that App Paths names for the machine and for the user. Each copy
// records the path it runs from: one that is opened names its place. One
// more, that nothing names, for a link to lead to.
struct UpdatersElsewhere
{
    explicit UpdatersElsewhere(const std::string& agentFolder)
        : folder("agent_upgrade_elsewhere"), beside(agentFolder), windows(WindowsFolder()),
          system(SystemFolder()), onPath(MadeFolderIn(folder, "path")),
          forMachine(MadeFolderIn(folder, "hklm")), forUser(MadeFolderIn(folder, "hkcu")),
          target(MadeFolderIn(folder, "target")), machineKey(HKEY_LOCAL_MACHINE, kAppPaths, forMachine.Path()),
          userKey(HKEY_CURRENT_USER, kAppPaths, forUser.Path()), environment(EnvironmentWithPathFirst(folder / "path"))
    {
    }

    // What could not be put in place; empty if everything is.
    std::string Missing() const
    {
        std::string missing;
        for (const PlantedUpdater* updater : { &beside, &windows, &system, &onPath, &forMachine, &forUser, &target })
            if (!updater->Planted())
                missing += updater->Path() + " (one there already, or none could be put there)\n";
        if (!machineKey.Set())
            missing += "HKLM\\" + kAppPaths + " (there already, or could not be made)\n";
        if (!userKey.Set())
            missing += "HKCU\\" + kAppPaths + " (there already, or could not be made)\n";
        return missing;
    }

    TempFolder folder;
    PlantedUpdater beside, windows, system, onPath, forMachine, forUser, target;
    MadeKey machineKey, userKey;
    std::string environment;
};

class AgentUpgradeTest : public AgentTest
{
protected:
    // The upgrade window as a person sees it, and the agent's end; with a
    // debug-output viewer listening, what the agent said and its exit code.
    void RunUpgrade(const UpgradeCase& c, const DebugOutput* output = nullptr)
    {
        const bool elevated = c.rights != Rights::Unelevated && RunsElevated();
        if (c.rights == Rights::Elevated && !elevated)
            GTEST_SKIP() << "the test does not run elevated, so neither does the agent";
        DeleteFileA((m_folder / "t3update.txt").c_str());
        TempFolder working("agent_upgrade_cwd");
        UpdatersElsewhere elsewhere(m_folder.Path());
        ASSERT_EQ("", elsewhere.Missing()) << "the updaters outside the current directory";
        const std::string here = working / UPDATER_PROGRAM;
        std::unique_ptr<HeldFile> held;
        std::unique_ptr<Link> link;
        switch (c.here)
        {
        case Here::Nothing:
            break;
        case Here::Updater:
            ASSERT_TRUE(CopyProgram(UPDATER_PROGRAM, working.Path()));
            break;
        case Here::HeldUpdater:
            ASSERT_TRUE(CopyProgram(UPDATER_PROGRAM, working.Path()));
            held.reset(new HeldFile(here));
            ASSERT_TRUE(held->Held()) << here;
            break;
        case Here::Folder:
            ASSERT_TRUE(CreateDirectoryA(here.c_str(), nullptr)) << here;
            break;
        case Here::Link:
            link.reset(new Link(here, elsewhere.target.Path(), false));
            ASSERT_TRUE(link->Made()) << "no link at " << here;
            break;
        }
        Placed placed;
        ASSERT_NO_FATAL_FAILURE(PlaceFor(c.start, working, elsewhere, &placed));

        std::string why;
        Process agent =
            c.rights != Rights::Unelevated
                ? StartAgent(m_agent, "tovra_agent.exe upgrade", placed.current, elsewhere.environment.c_str())
                : Process::StartUnelevated(m_agent, "tovra_agent.exe upgrade", placed.current.c_str(),
                                           elsewhere.environment.c_str(), &why);
        if (c.rights == Rights::Unelevated && !agent.Started())
            GTEST_SKIP() << "the test runs elevated, and " << why;
        HWND hWnd = agent.WaitForWindow(kStartWait, true, kDialogClass);
        DWORD shown = GetTickCount();
        ULONGLONG shownAt = SystemClock();
        ASSERT_NE(nullptr, hWnd) << "no window shown";

        WindowState window;
        ASSERT_TRUE(ReadWindow(hWnd, &window)) << "the window was gone at once";
        EXPECT_EQ(0, window.style & WS_CAPTION) << std::hex << window.style;
        EXPECT_EQ(WS_EX_TOPMOST | WS_EX_TOOLWINDOW,
                  window.exStyle & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_APPWINDOW))
            << std::hex << window.exStyle;
        RECT work = WorkArea();
        EXPECT_NEAR((work.left + work.right) / 2, (window.rc.left + window.rc.right) / 2, 1);
        EXPECT_NEAR((work.top + work.bottom) / 2, (window.rc.top + window.rc.bottom) / 2, 1);

        // Enter and Esc are swallowed: the window stays until its time is up.
        PressKey(hWnd, VK_RETURN);
        PressKey(hWnd, VK_ESCAPE);
        ASSERT_TRUE(WaitForPostedMessages(hWnd, kStartWait) || !IsWindow(hWnd))
            << "the agent did not get to the keys";
        EXPECT_TRUE(IsWindowVisible(hWnd)) << "Enter or Esc closed the window";

        // Elevated, the agent starts the updater by where the system
        // resolved it; unelevated the shell opens it as it is named.
        const std::string opened = elevated ? ResolvedPath(here) : placed.current + "\\" + UPDATER_PROGRAM;
        const std::string openedIn = elevated ? ResolvedPath(working.Path()) : placed.current;
        ExpectEndOfUpgrade(c, agent, shown, shownAt, hWnd, opened, openedIn);
        // However the window's checks went, what it said and how it ended.
        if (output && agent.WaitExit(MachineWait(8000)))
            ExpectRun(*output, agent, "tovra_agent", c.exitCode, LinesOf(c, elevated, placed, opened));
    }

    // Where the agent runs, and what InstallPath names, for a case.
    struct Placed
    {
        std::string current;   // the agent's current directory, as it is given
        std::string install;   // InstallPath
        std::unique_ptr<Link> link;
        InstallKey key;
    };
    static void PlaceFor(Start start, const TempFolder& working, const UpdatersElsewhere& elsewhere, Placed* placed)
    {
        placed->current = working.Path();
        placed->install = working.Path();
        switch (start)
        {
        case Start::InTheInstallDirectory:
            break;
        case Start::InTheInstallDirectoryWithBackslash:
            placed->install += "\\";
            break;
        case Start::ThroughALinkToTheInstallDirectory:
        case Start::ThroughALinkElsewhere:
            placed->current = elsewhere.folder / "current";
            placed->link.reset(new Link(placed->current, working.Path(), true));
            ASSERT_TRUE(placed->link->Made()) << "no link at " << placed->current;
            if (start == Start::ThroughALinkElsewhere)
                placed->install = elsewhere.target.Path();
            break;
        case Start::OutsideTheInstallDirectory:
            placed->install = elsewhere.target.Path();
            break;
        case Start::WithoutAnInstallDirectory:
            DeleteInstallKey();
            return;
        }
        ASSERT_TRUE(placed->key.Set(placed->install)) << "InstallPath could not be set";
    }

    // A case's lines, its places filled in.
    static std::vector<std::string> LinesOf(const UpgradeCase& c, bool elevated, const Placed& placed,
                                            const std::string& opened)
    {
        std::vector<std::string> lines;
        for (const std::string& fragment : c.lines)
        {
            if (fragment == kElevatedInstall && elevated)
                lines.insert(lines.end(), { kOnlyFromInstall, kInstallRead, kIsTheInstall });
            else if (fragment == kOpened)
                lines.push_back(elevated ? "upgrade: elevated: started " + Quoted(opened) + " itself, process "
                                         : "upgrade: opened " + kHere + " through the shell");
            else if (fragment != kElevatedInstall)
                lines.push_back(fragment);
        }
        const std::pair<std::string, std::string> places[] = {
            { kHere, Quoted(placed.current + "\\" + UPDATER_PROGRAM) },
            { kCurrent, Quoted(placed.current) },
            { kInstall, Quoted(placed.install) },
        };
        for (std::string& line : lines)
            for (const auto& place : places)
                for (size_t at; (at = line.find(place.first)) != std::string::npos;)
                    line.replace(at, place.first.size(), place.second);
        return lines;
    }

    // Every updater that the agent opened, by the path it ran from, one a
    // line, once none of them runs; empty if it opened none.
    std::string OpenedUpdaters(const Process& agent) const
    {
        std::string opened;
        if (!WaitUntil([&] { return !ChildRunning(agent); }, MachineWait(5000)))
            opened = "(one still running)\n";
        for (const StartRecord& record : ReadStartRecords(m_folder.Path(), "t3update"))
            opened += record.module + "\n";
        return opened;
    }

    // Left alone or closed early, the agent ends, and opens the updater in
    // its current directory once (by the path and in the folder given),
    // or nothing at all.
    void ExpectEndOfUpgrade(const UpgradeCase& c, const Process& agent, DWORD shown, ULONGLONG shownAt, HWND hWnd,
                            const std::string& opened, const std::string& openedIn)
    {
        if (c.closedEarly)
        {
            while (Since(shown) < 1000)
                Sleep(20);
            PostMessageA(hWnd, WM_CLOSE, 0, 0);
            ASSERT_TRUE(agent.WaitExit(kStartWait)) << "the close request did not end the agent";
            EXPECT_LT(MsBetween(shownAt, agent.EndTime()), kUpgradeMin) << "ms from its window to its end";
            EXPECT_EQ("", OpenedUpdaters(agent)) << "updaters opened";
            return;
        }

        ASSERT_TRUE(agent.WaitExit(kEndWait)) << "the agent did not end";
        LONG lived = MsBetween(shownAt, agent.EndTime());
        EXPECT_GE(lived, kUpgradeMin) << "ms from its window to its end";
        if (c.exitCode != AGENT_DONE)
        {
            EXPECT_LE(lived, kUpgradeEndMax) << "ms from its window to its end";
            EXPECT_EQ("", OpenedUpdaters(agent)) << "updaters opened";
            return;
        }

        StartRecord record;
        ASSERT_TRUE(WaitUntil([&] { return ReadStartRecord(m_folder.Path(), "t3update", &record); }, MachineWait(5000)))
            << "the updater was not opened";
        EXPECT_EQ(opened, record.module);
        EXPECT_EQ(openedIn, record.directory);
        EXPECT_STREQ("", CommandLineTail(record.commandLine.c_str())) << record.commandLine;
        LONG created = MsBetween(shownAt, record.created);
        EXPECT_GE(created, kUpgradeMin) << "ms from its window to the updater's creation";
        EXPECT_LE(created, kUpgradeMax) << "ms from its window to the updater's creation";
        // It ends once it has opened the updater; Wine returns from the
        // creation only once the new process has started, which takes the
        // longer the slower the machine.
        EXPECT_GE(lived, created) << "ms from its window to its end";
        EXPECT_LE(lived, created + static_cast<LONG>(MachineWait(1000).Ms())) << "ms from its window to its end";
        // Each start writes its record as it begins; once none runs, all are in.
        EXPECT_EQ(opened + "\n", OpenedUpdaters(agent)) << "updaters opened";
    }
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
    ASSERT_TRUE(CopyProgram("recorder.exe", planted.Path()));
    const std::string command = "\"" + planted / "recorder.exe" + "\" \"%1\" %*";
    MadeKey forPrograms(HKEY_CURRENT_USER, "Software\\Classes\\exefile\\shell\\open\\command", command);
    MadeKey extension(HKEY_CURRENT_USER, "Software\\Classes\\.exe", "TovraPlantedClass");
    MadeKey ownClass(HKEY_CURRENT_USER, "Software\\Classes\\TovraPlantedClass\\shell\\open\\command", command);
    ASSERT_TRUE(forPrograms.Set() && extension.Set() && ownClass.Set())
        << "the user's classes could not be planted (a key of that name there already?)";

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    RunUpgrade(kUpgradeCases[0], &output);
    EXPECT_TRUE(ReadStartRecords(m_folder.Path(), "recorder").empty()) << "the command that the user planted ran";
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
    ASSERT_TRUE(CopyProgram("tovra3.exe", install.Path()));
    InstallKey key;
    ASSERT_TRUE(key.Set(install.Path()));
    ASSERT_TRUE(hostsFile.MakeProbeHostResolve());

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    Process agent = StartAgent(m_agent, "tovra_agent.exe", m_folder.Path());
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
    Process agent = StartAgent(m_agent, "tovra_agent.exe", m_folder.Path());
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

// Two check runs at once against one client: each sends its message, and
// each ends after its own pause.
TEST_F(AgentTest, TwoCheckRunsAtOnceEachSignal)
{
    Client client(m_folder.Path(), "settings main");
    ASSERT_TRUE(client.Ready()) << "the client stand-in did not get ready";
    Process first = StartAgent(m_agent, "tovra_agent.exe -check", m_folder.Path());
    Process second = StartAgent(m_agent, "tovra_agent.exe -check", m_folder.Path());
    ASSERT_TRUE(first.Started() && second.Started());
    // When each ended, in the order they ended.
    std::vector<DWORD> ends;
    bool ended[2] = {};
    DWORD start = GetTickCount();
    while (ends.size() < 2 && Since(start) < kEndWait.Ms())
    {
        const Process* agents[2] = { &first, &second };
        for (int i = 0; i < 2; ++i)
            if (!ended[i] && !agents[i]->Running())
            {
                ended[i] = true;
                ends.push_back(GetTickCount());
            }
        Sleep(10);
    }
    ASSERT_EQ(2u, ends.size()) << "an agent did not end";

    std::vector<DWORD> arrivals;
    EXPECT_EQ(ExpectedCheck("settings") + ExpectedCheck("settings"), client.CheckMessages(nullptr, &arrivals));
    ASSERT_EQ(2u, arrivals.size());
    // The first message's sender ends first.
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_GE(ends[i] - arrivals[i], kPauseMin) << "ms from a message to its agent's end";
        EXPECT_LE(ends[i] - arrivals[i], kPause + 1000) << "ms from a message to its agent's end";
    }
    EXPECT_TRUE(client.Running()) << "the client did not outlive the checks";
}

// ---------------------------------------------------------------------------
// Many runs in a row, for scripts/soak (label soak): the test command runs
// each case above once. TOVRA_CHECK_RUNS and TOVRA_UPGRADE_RUNS say how
// many runs.

// Check mode against one client that runs all along: each run sends it
// exactly one check message, ends 2 s after it, and leaves the client's
// mutex and windows as they were.
TEST_F(AgentTest, CheckRunsInARow)
{
    const unsigned runs = EnvironmentNumber("TOVRA_CHECK_RUNS", 3);
    Client client(m_folder.Path(), "settings main");
    ASSERT_TRUE(client.Ready()) << "the client stand-in did not get ready";
    const HWND hSettings = FindWindowA(nullptr, CLIENT_SETTINGS_TITLE);
    const HWND hMain = FindWindowA(nullptr, CLIENT_MAIN_TITLE);
    WindowState settings, main;
    ASSERT_TRUE(ReadWindow(hSettings, &settings) && ReadWindow(hMain, &main));
    // The same window still has the title, where it was and as it was.
    auto unchanged = [](const char* title, HWND hWnd, const WindowState& was) {
        WindowState now;
        return FindWindowA(nullptr, title) == hWnd && ReadWindow(hWnd, &now) && memcmp(&now, &was, sizeof(now)) == 0;
    };

    Tally tally("check runs");
    for (unsigned run = 1; run <= runs; ++run)
    {
        SCOPED_TRACE(testing::Message() << "check run " << run << " of " << runs);
        tally.Begin();
        int failures = FailuresSoFar();
        std::string before = client.CheckMessages();
        Process agent = StartAgent(m_agent, "tovra_agent.exe -check", m_folder.Path());
        EXPECT_TRUE(agent.Started() && agent.WaitExit(kEndWait)) << "the agent did not end";
        DWORD ended = GetTickCount();

        DWORD received = 0;
        std::string after = client.CheckMessages(&received);
        EXPECT_EQ(before + ExpectedCheck("settings"), after) << "the check messages so far";
        LONG lived = static_cast<LONG>(ended - received);
        EXPECT_GE(lived, static_cast<LONG>(kPauseMin)) << "ms from the message to the agent's end";
        EXPECT_LE(lived, static_cast<LONG>(kPause + 500)) << "ms from the message to the agent's end";

        EXPECT_TRUE(client.Running() && MutexExists()) << "the client or its mutex is gone";
        EXPECT_TRUE(unchanged(CLIENT_SETTINGS_TITLE, hSettings, settings)) << "the settings window changed";
        EXPECT_TRUE(unchanged(CLIENT_MAIN_TITLE, hMain, main)) << "the main window changed";
        if (FailuresSoFar() == failures)
            tally.Pass();
    }
}

// Upgrade mode, each run as a person sees it (above), opening the updater once.
TEST_F(AgentUpgradeTest, UpgradeRunsInARow)
{
    const unsigned runs = EnvironmentNumber("TOVRA_UPGRADE_RUNS", 2);
    Tally tally("upgrade runs");
    for (unsigned run = 1; run <= runs; ++run)
    {
        SCOPED_TRACE(testing::Message() << "upgrade run " << run << " of " << runs);
        tally.Begin();
        int failures = FailuresSoFar();
        RunUpgrade(kUpgradeCases[0]);
        if (FailuresSoFar() == failures)
            tally.Pass();
    }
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
    ASSERT_TRUE(CopyProgram("t3update.exe", working.Path()));
    TempFolder install("agent_socket_install");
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
        Process agent = StartAgent(m_agent, commandLine, working.Path());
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
} // namespace
