// The agent in start-up mode, in real time, as its tests share it: the
// fixture that starts it out of sight, sees its window, and watches its
// lookups and the client's start.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agenttest.h"
#include "exitcodes.h"
#include "suite.h"

const DWORD kFirstProbe = 30000;
const DWORD kNextProbe = 20000;
const DWORD kTolerance = 3000;
// How long the agent may take to show its window on a loaded or emulated
// machine. Its intervals are timed from the window's showing, not from
// the process's start.
const MachineWait kStartAllowance(60000);

class AgentStartUpTest : public testing::Test
{
protected:
    AgentStartUpTest()
        : m_folder("agent_startup"), m_agent(m_folder / "tovra_agent.exe"), m_workingFolder(m_folder.Held(), "working"),
          m_working(m_workingFolder.Path())
    {
    }

    // Each makes the probe host resolve, from the start or in its course,
    // but for those of a name service's own (below).
    void SetUp() override
    {
        if (!m_hostsFile.Given())
            GTEST_SKIP() << kNoHostsFile;
        Prepare();
    }

    void Prepare()
    {
        // These tests start side by side, each in its rig; each waits its
        // turn (TOVRA_START_DELAY_MS) once, so that their agents' starts,
        // lookups and the clients' starts do not all fall on one moment.
        static bool s_waitedTurn = false;
        if (!s_waitedTurn)
        {
            Sleep(EnvironmentNumber("TOVRA_START_DELAY_MS", 0));
            s_waitedTurn = true;
        }
        ASSERT_TRUE(m_folder.Made()) << m_folder.Why();
        ASSERT_TRUE(CopyProgram("tovra_agent.exe", m_folder.Path()));
        ASSERT_TRUE(m_workingFolder.Made()) << m_workingFolder.Why();
        SetRecordFolder(m_folder.Path());
        DeleteInstallKey();
    }

    void TearDown() override { DeleteInstallKey(); }

    // A folder of the test's own at path, with rights for administrators
    // and SYSTEM alone (OwnFolder), removed with the test: one there
    // already stops the test.
    void MakeFolder(const std::string& path)
    {
        m_madeFolders.emplace_back(new OwnFolder(path));
        ASSERT_TRUE(m_madeFolders.back()->Made()) << m_madeFolders.back()->Why();
    }

    // An install directory holding the client stand-in.
    void MakeInstallDirectory(const std::string& path)
    {
        ASSERT_NO_FATAL_FAILURE(MakeFolder(path));
        ASSERT_TRUE(CopyProgram("tovra3.exe", path)) << path;
    }

    // Whatever a test put in the prefix goes with the test, however it
    // ends: the prefix is used again by the next test.
    ~AgentStartUpTest() override
    {
        for (const std::string& path : m_leftBehind)
            RemoveTree(path);
    }

    // As the test runs (elevated under Wine, and by the kit's runner on
    // Windows), or without an administrator's rights: skipped where the
    // test runs elevated and that token can start nothing.
    void StartAgent(Rights rights = Rights::AsTheTest)
    {
        std::string why;
        m_elevated = rights == Rights::AsTheTest && RunsElevated();
        m_process = rights == Rights::AsTheTest
                        ? Process::Start(m_agent, "tovra_agent.exe", m_working.c_str())
                        : Process::StartUnelevated(m_agent, "tovra_agent.exe", m_working.c_str(), nullptr, &why);
        if (rights == Rights::Unelevated && !m_process.Started())
            GTEST_SKIP() << "the test runs elevated, and " << why;
        ASSERT_TRUE(m_process.Started());
        m_hWnd = m_process.WaitForWindow(kStartAllowance, true, kDialogClass);
        m_shown = GetTickCount();
        m_shownAt = SystemClock();
        ASSERT_NE(nullptr, m_hWnd) << "the agent showed no window";
        ASSERT_TRUE(ExpectOutOfSight(m_hWnd)) << "the window was gone at once";
    }

    // Watches the agent until that many ms after its window showed, or
    // until something has happened if given: it keeps running, and its
    // window out of sight. Whether it happened, if given. The ms are the
    // agent's own intervals and the tolerances on them, behaviour, which
    // never grow with a slow machine.
    bool WatchUntil(DWORD ms, const std::function<bool()>& happened = nullptr)
    {
        while (Since(m_shown) < ms)
        {
            if (happened && happened())
                return true;
            EXPECT_TRUE(m_process.Running()) << "the agent ended after " << Since(m_shown) << " ms";
            if (!m_process.Running())
                return false;
            ExpectOutOfSight(m_hWnd);
            Sleep(100);
        }
        return !happened;
    }

    // Waits for the agent's end, looking at its window every second
    // meanwhile; how long it lived after its window was shown, to its end
    // as the system recorded it.
    LONG WaitForEnd(DWORD interval, MachineWait slack)
    {
        while (!m_process.WaitExit(MachineWait(1000)) && Since(m_shown) < interval + slack.Ms())
            ExpectOutOfSight(m_hWnd);
        EXPECT_FALSE(m_process.Running()) << "the agent is still running after " << Since(m_shown) << " ms";
        return m_process.Running() ? static_cast<LONG>(Since(m_shown)) : MsBetween(m_shownAt, m_process.EndTime());
    }

    // The client's record, which it writes as it begins: a start that the
    // agent made before it ended has written it a moment later.
    bool ClientStarted(StartRecord* record)
    {
        return WaitUntil([&] { return ReadStartRecord(m_folder.Path(), "tovra3", record); }, MachineWait(2000));
    }

    // The agent ends, and the client, created that many ms after the
    // window showed, starts as the agent passed it: the module, and the
    // command line byte for byte; in its install directory where the agent
    // runs elevated, else in the agent's working directory, which it
    // inherits.
    void ExpectClientStartedAt(DWORD ms, const std::string& module, const std::string& commandLine)
    {
        LONG lived = WaitForEnd(ms, MachineWait(10000));
        StartRecord record;
        ASSERT_TRUE(ClientStarted(&record)) << "the client was not started";
        EXPECT_EQ(module, record.module);
        EXPECT_EQ(commandLine, record.commandLine);
        EXPECT_EQ(m_elevated ? module.substr(0, module.rfind('\\')) : m_working, record.directory)
            << (m_elevated ? "elevated: the client's current directory is its install directory"
                           : "unelevated: the client inherits the agent's current directory");
        LONG created = MsBetween(m_shownAt, record.created);
        EXPECT_NEAR(ms, created, kTolerance) << "ms from its window to the client's creation";
        // It ends once the client is created, before its next lookup would
        // come. (How soon after depends on the system: Wine returns from the
        // creation only once the new process has started.)
        EXPECT_GE(lived, created) << "ms from its window to its end";
        EXPECT_LT(lived, created + static_cast<LONG>(kNextProbe)) << "ms from its window to its end";
    }

    // The same for the client in that install directory, named plainly.
    void ExpectClientStartedAt(DWORD ms, const std::string& directory)
    {
        const std::string module = directory + "\\tovra3.exe";
        ExpectClientStartedAt(ms, module, "\"" + module + "\"");
    }

    TempFolder m_folder;
    std::string m_agent;
    OwnFolder m_workingFolder;
    std::string m_working;
    std::vector<std::unique_ptr<OwnFolder>> m_madeFolders;   // removed before the folders above them
    std::vector<std::string> m_leftBehind;
    HostsFile m_hostsFile;
    Process m_process;
    bool m_elevated = false;   // whether the agent that StartAgent started runs elevated
    HWND m_hWnd = nullptr;
    DWORD m_shown = 0;        // when the window was seen, by the tick
    ULONGLONG m_shownAt = 0;  // and by the system's clock
};

const std::string kStartUpMode = "mode start-up, tail \"\"";
const std::string kWaiting = "start-up: waiting out of sight; first lookup in 30000 ms";
const std::string kResolved = std::string("start-up: lookup of ") + PROBE_HOST + " succeeded after ";
