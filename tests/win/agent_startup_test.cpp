// tovra_agent.exe in start-up mode, in real time: it waits out of sight,
// looks the probe host up after 30 s and then 20 s after each failed try,
// and on success starts the client from the registry's install directory.
//
// Each test runs in a Wine prefix of its own, so that they can run side by
// side, and resolves names from a hosts file of its own (TOVRA_HOSTS_FILE),
// into which it writes the probe host when lookups are to succeed. The
// agent arms its timer as its window is initialised: times are taken from
// the moment the window is seen.
//
// Each test skips where what it needs was not given: on Windows the hosts
// file is the system's. Those of a slow or silent name service are
// agent_nameservice_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "agentstartup.h"

namespace
{
// ---------------------------------------------------------------------------
// What the registry names, and what the agent starts from it

// The install directory, made with the client in it, and the value that
// names it: the agent starts the client at its first lookup, 30 s after
// its window showed, the module as the system names the program, and the
// command line exactly as the agent passed it: the quoted path, which a
// directory ending in a backslash doubles. A client already running makes
// no difference in this mode. Elevated, the client starts in its install
// directory; unelevated, in the agent's current directory.
struct StartCase
{
    const char* name;
    const char* directory;
    const char* value;
    const char* module;
    const char* commandLine;
    // As the debug output quotes them.
    const char* quotedValue;
    const char* quotedClient;
    Rights rights = Rights::AsTheTest;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

const StartCase kStartCases[] = {
    { "DirectoryWithBlanks", "c:\\Program Files\\Tovra 3.1", "c:\\Program Files\\Tovra 3.1",
      "c:\\Program Files\\Tovra 3.1\\tovra3.exe", "\"c:\\Program Files\\Tovra 3.1\\tovra3.exe\"",
      "\"c:\\\\Program Files\\\\Tovra 3.1\"", "\"c:\\\\Program Files\\\\Tovra 3.1\\\\tovra3.exe\"" },
    { "DirectoryEndingInBackslash", "c:\\Tovra Trail", "c:\\Tovra Trail\\", "c:\\Tovra Trail\\tovra3.exe",
      "\"c:\\Tovra Trail\\\\tovra3.exe\"", "\"c:\\\\Tovra Trail\\\\\"",
      "\"c:\\\\Tovra Trail\\\\\\\\tovra3.exe\"" },
    { "UnelevatedInTheAgentsDirectory", "c:\\Tovra Plain", "c:\\Tovra Plain", "c:\\Tovra Plain\\tovra3.exe",
      "\"c:\\Tovra Plain\\tovra3.exe\"", "\"c:\\\\Tovra Plain\"", "\"c:\\\\Tovra Plain\\\\tovra3.exe\"",
      Rights::Unelevated },
};

// What the agent says from its start to its first lookup.

class AgentStartsClientTest : public AgentStartUpTest, public testing::WithParamInterface<StartCase>
{
};

TEST_P(AgentStartsClientTest, AtFirstLookupAsTheRegistryNamesIt)
{
    const StartCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeInstallDirectory(c.directory));
    ASSERT_TRUE(SetInstallPath(c.value));
    ASSERT_TRUE(m_hostsFile.MakeProbeHostResolve());
    TempFolder clientFolder("agent_startup_client");
    ASSERT_TRUE(clientFolder.Made()) << clientFolder.Why();
    Process client;
    ASSERT_TRUE(StartClientStandIn(clientFolder / "client.txt", "main", &client))
        << "the client stand-in did not get ready";

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";

    StartAgent(c.rights);
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(ExpectClientStartedAt(kFirstProbe, c.module, c.commandLine));
    EXPECT_TRUE(client.Running()) << "the running client was disturbed";
    std::vector<std::string> lines = { kStartUpMode, kWaiting, kResolved,
                                       std::string("start-up: install directory ") + c.quotedValue + ", from the " +
                                           OwnRegistryView() + " registry view" };
    if (m_elevated)
        lines.push_back(std::string("start-up: elevated: the client starts in its install directory ") +
                        c.quotedValue);
    lines.push_back(std::string("start-up: started the client ") + c.quotedClient + ", process ");
    ExpectRun(output, m_process, "tovra_agent", AGENT_DONE, lines);
}

INSTANTIATE_TEST_SUITE_P(Table, AgentStartsClientTest, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.name);
                         });

// Values that name no usable install directory, and a directory without
// the client. The agent's only outcome then: it ends after its first
// lookup and starts nothing, not even a client program at the root of the
// current drive; its debug output says why, and its exit code.
struct NothingCase
{
    const char* name;
    std::string directory;   // made, with the client in it unless told, if not empty
    DWORD type;              // REG_NONE: no key at all
    std::string value;       // of a REG_SZ or REG_EXPAND_SZ; a REG_DWORD is 5
    REGSAM view;             // 0: the agent's own
    int exitCode;
    std::string why;         // a fragment of the line that says why
    bool withoutClient = false;
    bool withoutTerminator = false;   // the value's bytes alone, as a program may write them
};

void PrintTo(const NothingCase& c, std::ostream* os)
{
    *os << c.name;
}

// 99 characters, a real install directory; with the backslash after them,
// 100 do not fit the agent's buffer with their terminator.
const std::string kLongDirectory = "c:\\" + std::string(96, 'd');
const std::string kNoKey = std::string("start-up: no key HKLM\\") + INSTALL_KEY + " in the ";
// In a case's directory: the agent's current directory.
const std::string kWorking = "<working>\\";

// No usable value at all.
const NothingCase kNoValueCases[] = {
    { "MissingKey", "", REG_NONE, "", 0, AGENT_NO_INSTALL_DIRECTORY, kNoKey },
    { "ValueThatIsNotAString", "", REG_DWORD, "", 0, AGENT_NO_INSTALL_DIRECTORY,
      "start-up: value InstallPath is not a string (type 4)" },
    { "EmptyValue", "", REG_SZ, "", 0, AGENT_NO_INSTALL_DIRECTORY,
      "start-up: value InstallPath is empty or not terminated within its 1 bytes" },
};

// A value that names a real directory, but not one to start the client from.
const NothingCase kNamedDirectoryCases[] = {
    // The agent reads the registry's view of its own width; a value only
    // in the other view names no install directory for it, however real.
    { "ValueOnlyInTheOtherRegistryView", "c:\\Tovra Other View", REG_SZ, "c:\\Tovra Other View",
      kOtherRegistryView, AGENT_NO_INSTALL_DIRECTORY, kNoKey },
    // Cut to its first 99 characters it would name a real one.
    { "ValueTooLongForBuffer", kLongDirectory, REG_SZ, kLongDirectory + "\\", 0, AGENT_NO_INSTALL_DIRECTORY,
      "start-up: value InstallPath too long for 100 bytes (101)" },
    // A string of exactly the buffer's 100 bytes with no terminator, which
    // names a real directory: judged empty, and nothing read beyond it.
    { "ValueOfAHundredBytesWithoutTerminator", kLongDirectory + "d", REG_SZ, kLongDirectory + "d", 0,
      AGENT_NO_INSTALL_DIRECTORY,
      "start-up: value InstallPath is empty or not terminated within its 100 bytes: no install directory; nothing "
      "started", false, true },
    // The directory is there, the client program is not.
    { "DirectoryWithoutTheClient", "c:\\Tovra Empty", REG_SZ, "c:\\Tovra Empty", 0, AGENT_CLIENT_NOT_STARTED,
      "start-up: the client \"c:\\\\Tovra Empty\\\\tovra3.exe\" could not be started (error 2)", true },
};

// Tables, each a test in a rig of its own, so that they wait side by
// side: each case waits for the agent's first lookup.
class AgentStartsNothingTest : public AgentStartUpTest, public testing::WithParamInterface<NothingCase>
{
protected:
    void Run();
};

class AgentStartsNothingFromNamedDirectoryTest : public AgentStartsNothingTest
{
};

TEST_P(AgentStartsNothingTest, EndsAfterFirstLookup)
{
    Run();
}

TEST_P(AgentStartsNothingFromNamedDirectoryTest, EndsAfterFirstLookup)
{
    Run();
}

void AgentStartsNothingTest::Run()
{
    const NothingCase& c = GetParam();
    // A directory in the agent's current one, where a relative value leads.
    std::string directory = c.directory;
    if (directory.compare(0, kWorking.size(), kWorking) == 0)
        directory.replace(0, kWorking.size(), m_working + "\\");
    std::string why;
    if (c.withoutClient)
    {
        ASSERT_NO_FATAL_FAILURE(MakeFolder(directory));
    }
    else if (!directory.empty())
    {
        ASSERT_NO_FATAL_FAILURE(MakeInstallDirectory(directory));
    }
    const DWORD five = 5;
    if (c.type == REG_DWORD)
    {
        ASSERT_TRUE(SetInstallPath(REG_DWORD, &five, sizeof(five)));
    }
    else if (c.type == REG_SZ || c.type == REG_EXPAND_SZ)
    {
        // RegSetValueExA counts a terminator left out of the size where one
        // follows the bytes given: an unterminated value is followed by
        // another byte.
        const std::string bytes = c.withoutTerminator ? c.value + "#" : c.value;
        const DWORD cbValue = static_cast<DWORD>(c.value.size() + (c.withoutTerminator ? 0 : 1));
        ASSERT_TRUE(SetInstallPath(c.type, bytes.c_str(), cbValue, c.view));
    }
    // The client at the root of the current drive, where an empty
    // directory would lead.
    const std::string decoy = "c:\\tovra3.exe";
    ASSERT_TRUE(CopyToOwnFile(BuildPath("tovra3.exe"), decoy, &why)) << why;
    m_leftBehind.push_back(decoy);
    ASSERT_TRUE(m_hostsFile.MakeProbeHostResolve());
    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";

    StartAgent();
    LONG lived = WaitForEnd(kFirstProbe, MachineWait(10000));
    EXPECT_NEAR(kFirstProbe, lived, kTolerance) << "ms from its window to its end";
    EXPECT_FALSE(StartedProgram(m_process, m_folder.Path(), "tovra3"));
    ExpectRun(output, m_process, "tovra_agent", c.exitCode, { kStartUpMode, kWaiting, kResolved, c.why });
}

// A value that names a directory only together with where the agent
// stands, or with its environment: the agent would be made to start a
// program of someone else's choosing. Each of these has the client where
// the value would lead.
const NothingCase kIncompleteDirectoryCases[] = {
    { "RelativeValue", kWorking + "Tovra Here", REG_SZ, "Tovra Here", 0, AGENT_NO_INSTALL_DIRECTORY,
      "start-up: value InstallPath \"Tovra Here\" is no full path" },
    { "ValueRootedOnTheCurrentDrive", "c:\\Tovra Rooted", REG_SZ, "\\Tovra Rooted", 0, AGENT_NO_INSTALL_DIRECTORY,
      "start-up: value InstallPath \"\\\\Tovra Rooted\" is no full path" },
    { "ValueToBeExpanded", "c:\\Tovra Expanded", REG_EXPAND_SZ, "%SystemDrive%\\Tovra Expanded", 0,
      AGENT_NO_INSTALL_DIRECTORY,
      "start-up: value InstallPath \"%SystemDrive%\\\\Tovra Expanded\" names a variable of the environment, not "
      "followed; nothing started" },
};

class AgentStartsNothingFromIncompleteDirectoryTest : public AgentStartsNothingTest
{
};

TEST_P(AgentStartsNothingFromIncompleteDirectoryTest, EndsAfterFirstLookup)
{
    Run();
}

std::string NameOf(const testing::TestParamInfo<NothingCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, AgentStartsNothingTest, testing::ValuesIn(kNoValueCases), NameOf);
INSTANTIATE_TEST_SUITE_P(Table, AgentStartsNothingFromNamedDirectoryTest, testing::ValuesIn(kNamedDirectoryCases),
                         NameOf);
INSTANTIATE_TEST_SUITE_P(Table, AgentStartsNothingFromIncompleteDirectoryTest,
                         testing::ValuesIn(kIncompleteDirectoryCases), NameOf);

// Lookups fail until the probe host is written into the hosts file at
// 55 s: with tries at 30, 50 and 70 s, the client starts at 70 s.
TEST_F(AgentStartUpTest, TriesAfterThirtySecondsThenEveryTwenty)
{
    const std::string directory = "c:\\Tovra";
    ASSERT_NO_FATAL_FAILURE(MakeInstallDirectory(directory));
    ASSERT_TRUE(SetInstallPath(directory));

    StartAgent();
    ASSERT_TRUE(WatchUntil(kFirstProbe + kNextProbe + 5000));
    StartRecord record;
    EXPECT_FALSE(ReadStartRecord(m_folder.Path(), "tovra3", &record));
    ASSERT_TRUE(m_hostsFile.MakeProbeHostResolve());
    ASSERT_NO_FATAL_FAILURE(ExpectClientStartedAt(kFirstProbe + 2 * kNextProbe, directory));
}

// Two agents started at logon at once (twice in the start-up list, say):
// each starts the client once at its own first lookup. Neither looks for
// the other.
TEST_F(AgentStartUpTest, TwoAgentsAtOnceEachStartTheClientOnce)
{
    const std::string directory = "c:\\Tovra Twice";
    ASSERT_NO_FATAL_FAILURE(MakeInstallDirectory(directory));
    ASSERT_TRUE(SetInstallPath(directory));
    ASSERT_TRUE(m_hostsFile.MakeProbeHostResolve());

    Process other = Process::Start(m_agent, "tovra_agent.exe", m_working.c_str());
    ASSERT_TRUE(other.Started());
    HWND hOther = other.WaitForWindow(kStartAllowance, true, kDialogClass);
    ULONGLONG otherShownAt = SystemClock();
    ASSERT_NE(nullptr, hOther) << "the other agent showed no window";
    StartAgent();

    LONG lived = WaitForEnd(kFirstProbe, MachineWait(10000));
    ASSERT_TRUE(other.WaitExit(MachineWait(10000))) << "the other agent did not end";
    EXPECT_NEAR(kFirstProbe, lived, kTolerance) << "ms from its window to its end";
    ASSERT_TRUE(WaitUntil([&] { return !ChildRunning(m_process) && !ChildRunning(other); }, MachineWait(5000)));
    std::vector<StartRecord> starts = ReadStartRecords(m_folder.Path(), "tovra3");
    ASSERT_EQ(2u, starts.size()) << "starts of the client";
    // Each at its own agent's first lookup, the other agent's first.
    EXPECT_NEAR(kFirstProbe, MsBetween(otherShownAt, starts[0].created), kTolerance) << "the first start";
    EXPECT_NEAR(kFirstProbe, MsBetween(m_shownAt, starts[1].created), kTolerance) << "the second start";
    for (const StartRecord& start : starts)
    {
        EXPECT_EQ(directory + "\\tovra3.exe", start.module);
        EXPECT_EQ("\"" + directory + "\\tovra3.exe\"", start.commandLine);
    }
}

// ---------------------------------------------------------------------------
// The person at the keyboard

// Started at logon, the agent meets a person typing into another program:
// its window never becomes active or the foreground window, so keys,
// Alt+F4 among them, go on reaching that program, and the agent still
// starts the client at 30 s. (The client, once started, may come to the
// foreground: that is its own business.)
TEST_F(AgentStartUpTest, ForegroundWindowKeepsTheKeyboardAndAltF4)
{
    const std::string directory = "c:\\Tovra Typing";
    ASSERT_NO_FATAL_FAILURE(MakeInstallDirectory(directory));
    ASSERT_TRUE(SetInstallPath(directory));
    ASSERT_TRUE(m_hostsFile.MakeProbeHostResolve());
    TypingWindow typing;
    ASSERT_TRUE(typing.ComeToForeground()) << "the test's window did not come to the foreground";

    StartAgent();
    const std::vector<UINT> keys = { 'T', 'V', VK_RETURN, VK_ESCAPE, VK_MENU, VK_F4 };
    const std::string received = "WM_KEYDOWN 84\nWM_KEYDOWN 86\nWM_KEYDOWN 13\nWM_KEYDOWN 27\n"
                                 "WM_SYSKEYDOWN 18\nWM_SYSKEYDOWN 115\nWM_CLOSE\n";
    const DWORD typeAt[] = { 1000, 15000 };
    size_t typed = 0;
    std::string expected;
    bool lost = false;   // reported once
    while (!m_process.WaitExit(MachineWait(100)) && Since(m_shown) < kFirstProbe + MachineWait(10000).Ms() &&
           !StartedProgram(m_process, m_folder.Path(), "tovra3"))
    {
        HWND hForeground = GetForegroundWindow();
        std::string held = ActivationOf(m_hWnd);
        if (!lost && (hForeground != typing.Handle() || !held.empty()))
        {
            lost = true;
            DWORD processId = 0;
            GetWindowThreadProcessId(hForeground, &processId);
            char className[64] = "";
            GetClassNameA(hForeground, className, sizeof(className));
            ADD_FAILURE() << "at " << Since(m_shown) << " ms the foreground window was " << hForeground << " ("
                          << className << (processId == m_process.Id() ? ", the agent's" : "")
                          << "); the agent's thread held [" << held << "]";
        }
        if (typed < ARRAYSIZE(typeAt) && Since(m_shown) >= typeAt[typed])
        {
            ++typed;
            EXPECT_TRUE(TypeKeys(keys));
            expected += received;
        }
    }
    EXPECT_EQ(ARRAYSIZE(typeAt), typed) << "the agent ended before the keys were typed";
    EXPECT_EQ(expected, typing.Received()) << "what reached the test's window";
    ASSERT_NO_FATAL_FAILURE(ExpectClientStartedAt(kFirstProbe, directory));
}

} // namespace
