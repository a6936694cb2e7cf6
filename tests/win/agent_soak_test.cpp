// Many runs of the agent in a row, for scripts/soak: the test command
// runs each of these cases once (agent_check_test.cpp, agent_test.cpp);
// the soak runs them many times over (TOVRA_CHECK_RUNS, TOVRA_UPGRADE_RUNS).
#include <gtest/gtest.h>
#include <string.h>

#include "agenttest.h"
#include "agentupgrade.h"
#include "suite.h"

namespace
{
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
        Process agent = Process::Start(m_agent, "tovra_agent.exe -check", m_folder.Path().c_str());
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
        RunUpgrade(kOpensUpdaterAfterFiveSeconds);
        if (FailuresSoFar() == failures)
            tally.Pass();
    }
}
} // namespace
