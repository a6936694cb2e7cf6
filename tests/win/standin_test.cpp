// The stand-ins for the suite's outside programs do what the agent's tests
// take them to do.
#include <gtest/gtest.h>

#include "suite.h"
#include "wintest.h"

namespace
{
class StandInTest : public testing::Test
{
protected:
    StandInTest() : m_folder("standin_test") {}

    void SetUp() override { ASSERT_TRUE(DirectoryExists(m_folder.Path())); }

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
    HANDLE hMutex = OpenMutexA(SYNCHRONIZE, FALSE, CLIENT_MUTEX_NAME);
    EXPECT_NE(nullptr, hMutex);
    if (hMutex)
        CloseHandle(hMutex);

    HWND hSettings = FindWindowA(nullptr, CLIENT_SETTINGS_TITLE);
    HWND hMain = FindWindowA(nullptr, CLIENT_MAIN_TITLE);
    ASSERT_NE(nullptr, hSettings);
    ASSERT_NE(nullptr, hMain);
    SendMessageA(hSettings, WM_CLIENT_CHECK, 0x1234, 0);
    SendMessageA(hMain, WM_CLIENT_CHECK, 0x5678, 9);

    std::string record = ReadFile(m_folder / "client.txt");
    EXPECT_NE(std::string::npos, record.find("settings 1229 4660 0\r\n")) << record;
    EXPECT_NE(std::string::npos, record.find("main 1229 22136 9\r\n")) << record;
}

TEST_F(StandInTest, HangingClientDoesNotAnswer)
{
    Process client = StartClient("main hang");
    HWND hMain = FindWindowA(nullptr, CLIENT_MAIN_TITLE);
    ASSERT_NE(nullptr, hMain);
    DWORD_PTR result = 0;
    EXPECT_EQ(0, SendMessageTimeoutA(hMain, WM_CLIENT_CHECK, 1, 0, SMTO_NORMAL, 500, &result));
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
        Process process = Process::Start(BuildPath(name), std::string("x \"a b\"\tc"),
                                         m_folder.Path().c_str(), environment.c_str());
        ASSERT_TRUE(process.WaitExit(10000)) << name;
        std::string base = std::string(name).substr(0, std::string(name).find('.'));
        std::string record = ReadFile(m_folder / (base + ".txt"));
        EXPECT_EQ("module=" + BuildPath(name) + "\r\ncommand_line=x \"a b\"\tc\r\ndirectory=" +
                      m_folder.Path() + "\r\n",
                  record);
    }
}
} // namespace
