// The stand-ins for the suite's outside programs do what the agent's tests
// take them to do.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "agenttest.h"
#include "suite.h"
#include "wintest.h"

namespace
{
class StandInTest : public testing::Test
{
protected:
    StandInTest() : m_folder("standin_test") {}

    void SetUp() override { ASSERT_TRUE(m_folder.Made()) << m_folder.Why(); }

    Process StartClient(const std::string& options)
    {
        Process client;
        EXPECT_TRUE(StartClientStandIn(m_folder / "client.txt", options, &client))
            << "the client stand-in did not get ready";
        return client;
    }

    TempFolder m_folder;
};

TEST_F(StandInTest, ClientHoldsMutexAndRecordsMessagesToBothWindows)
{
    Process client = StartClient("settings main");
    EXPECT_TRUE(MutexExists()) << "the client's mutex";

    HWND hSettings = FindWindowA(nullptr, CLIENT_SETTINGS_TITLE);
    HWND hMain = FindWindowA(nullptr, CLIENT_MAIN_TITLE);
    ASSERT_NE(nullptr, hSettings);
    ASSERT_NE(nullptr, hMain);
    DWORD before = GetTickCount();
    SendMessageA(hSettings, WM_CLIENT_CHECK, 0x1234, 0);
    SendMessageA(hMain, WM_CLIENT_CHECK, 0x5678, 9);
    DWORD after = GetTickCount();

    // Each line ends with the tick at which the message arrived.
    std::string record = ReadFile(m_folder / "client.txt");
    for (const char* sent : { "settings 1229 4660 0 ", "main 1229 22136 9 " })
    {
        size_t at = record.find(sent);
        ASSERT_NE(std::string::npos, at) << sent << "in:\n" << record;
        DWORD tick = strtoul(record.c_str() + at + strlen(sent), nullptr, 10);
        EXPECT_LE(before, tick) << sent;
        EXPECT_GE(after, tick) << sent;
    }
}

// How long a thread may leave its queue alone before the system takes it
// for hung (IsHungAppWindow): 5 s, the system's, not the machine's.
const DWORD kHungAfter = 5000;

// The senders' own time-outs here are behaviour too: a hanging client
// does not answer within them, however long they are.
TEST_F(StandInTest, HangingClientDoesNotAnswer)
{
    Process client = StartClient("main hang");
    HWND hMain = FindWindowA(nullptr, CLIENT_MAIN_TITLE);
    ASSERT_NE(nullptr, hMain);
    DWORD_PTR result = 0;
    EXPECT_EQ(0, SendMessageTimeoutA(hMain, WM_CLIENT_CHECK, 1, 0, SMTO_NORMAL, 500, &result));
}

// A sender that gives up at once on a hung window (SMTO_ABORTIFHUNG, as
// the agent sends) still sends to a hanging client that a slow machine
// reaches late: the system takes a thread for hung once it has not looked
// at its queue for 5 s, unless it waits on it, as the stand-in does until
// a message waits there.
TEST_F(StandInTest, HangingClientReachedLateStillHasTheMessageWait)
{
    Process client = StartClient("main hang");
    HWND hMain = FindWindowA(nullptr, CLIENT_MAIN_TITLE);
    ASSERT_NE(nullptr, hMain);
    // The system's own 5 s and a second more, behaviour: on a slow machine
    // as on a quick one, it is the system's clock that makes a thread hung.
    Sleep(kHungAfter + 1000);
    DWORD_PTR result = 0;
    EXPECT_EQ(0, SendMessageTimeoutA(hMain, WM_CLIENT_CHECK, 1, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, 1000, &result));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(m_folder / "client.txt").find("sent ") != std::string::npos; },
                          MachineWait(2000)))
        << "the message did not wait at the client";
}

TEST_F(StandInTest, ClientWithoutMutexHasWindowOnly)
{
    Process client = StartClient("settings no-mutex");
    EXPECT_EQ(nullptr, OpenMutexA(SYNCHRONIZE, FALSE, CLIENT_MUTEX_NAME));
    EXPECT_NE(nullptr, FindWindowA(nullptr, CLIENT_SETTINGS_TITLE));
}

TEST_F(StandInTest, RecorderWritesHowItWasStarted)
{
    for (const char* name : { "t3update.exe", "tovra3.exe" })
    {
        std::string environment = "TOVRA_RECORD_DIR=" + m_folder.Path() + '\0' + '\0';
        ULONGLONG before = SystemClock();
        Process process = Process::Start(BuildPath(name), std::string("x \"a b\"\tc"),
                                         m_folder.Path().c_str(), environment.c_str());
        ULONGLONG after = SystemClock();
        ASSERT_TRUE(process.WaitExit(MachineWait(10000))) << name;
        std::string base = std::string(name).substr(0, std::string(name).find('.'));
        std::string record = ReadFile(m_folder / (base + ".txt"));
        std::string expected = "module=" + BuildPath(name) + "\r\ncommand_line=x \"a b\"\tc\r\ndirectory=" +
                               m_folder.Path() + "\r\ncreated=";
        ASSERT_EQ(expected, record.substr(0, expected.size()));
        // The process's creation, within the call that created it.
        ULONGLONG created = _strtoui64(record.c_str() + expected.size(), nullptr, 10);
        EXPECT_LE(before, created) << name;
        EXPECT_GE(after, created) << name;
        EXPECT_EQ("\r\n", record.substr(record.size() - 2));
    }
}
} // namespace
