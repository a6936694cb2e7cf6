// tovra_agent.exe -check, started for real, against the client stand-in:
// what it signals, how long it takes, what it holds meanwhile. Check mode
// shows no window.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "agenttest.h"
#include "exitcodes.h"
#include "suite.h"

namespace
{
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
    LONG minMs, maxMs;
    int exitCode;
    std::vector<std::string> lines;   // fragments of its debug output, in order
};

// A failure names the case, not its bytes.
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

// The pause after the message; a tick's rounding either way allowed for.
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
    CHandle event;
    if (c.eventOfMutexName)
    {
        event.Attach(CreateEventA(nullptr, TRUE, FALSE, CLIENT_MUTEX_NAME));
        ASSERT_TRUE(event) << "error " << GetLastError();
    }

    Process agent = Process::Start(m_agent, "tovra_agent.exe -check", m_folder.Path().c_str());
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
    event.Close();
    ExpectRun(output, agent, "tovra_agent", c.exitCode, c.lines);

    DWORD received = 0, sent = 0, answering = 0;
    std::string checks = client ? client->CheckMessages(&received) : "";
    EXPECT_EQ(*c.receiver ? ExpectedCheck(c.receiver) : "", checks);
    // How long the agent lived from what the case counts from, measured
    // from a moment known to come no later and from one known to come no
    // earlier; the two are the same where the moment itself is known.
    LONG livedAtLeast = 0, livedAtMost = 0;
    switch (c.from)
    {
    case Lived::AfterMessage:
        ASSERT_FALSE(checks.empty()) << "no message arrived";
        livedAtLeast = livedAtMost = static_cast<LONG>(ended - received);
        if (client->TickOf("answering", &answering))
        {
            ASSERT_TRUE(client->TickOf("sent", &sent));
            EXPECT_LE(answering, received) << "the message arrived before the client answered again";
            EXPECT_LE(received - answering, MachineWait(500).Ms()) << "ms from answering again to the message's arrival";
            EXPECT_GE(received - sent, kSlowClientHangs - 20) << "ms the message waited at the client";
        }
        break;
    case Lived::AfterSend:
    {
        // A hung client wakes to the waiting message when the machine lets
        // it, so its line can come late, never early. The agent's
        // creation comes before it sent: from there to its end, as the
        // system recorded both, it lived at least its patience and pause.
        ULONGLONG sentClock = 0;
        ASSERT_TRUE(client->TickOf("sent", &sent, &sentClock)) << "no message waited at the hung client";
        livedAtLeast = MsBetween(agent.CreationTime(), agent.EndTime());
        livedAtMost = MsBetween(sentClock, agent.EndTime());
        break;
    }
    case Lived::AtOnce:
    {
        // Timed from what the agent did, not from its start, which a
        // loaded machine can make take seconds.
        // The viewer reads a line a moment after it was written, at
        // times after the end was seen: then that is 0 ms.
        DebugOutput::Line decided;
        ASSERT_TRUE(output.FindLine(agent.Id(), "no client", &decided)) << output.TextOf(agent.Id());
        livedAtLeast = livedAtMost = std::max(static_cast<LONG>(ended - decided.tick), 0L);
        break;
    }
    }
    EXPECT_GE(livedAtLeast, c.minMs) << "ms the agent lived";
    EXPECT_LE(livedAtMost, c.maxMs) << "ms the agent lived";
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
    Process agent = Process::Start(m_agent, "tovra_agent.exe -check", m_folder.Path().c_str());
    ASSERT_TRUE(WaitUntil([&] { return !client.CheckMessages().empty(); }, kStartWait))
        << "no check message";
    client.End();
    bool mutexExists = MutexExists();
    ASSERT_TRUE(agent.Running()) << "the agent had ended before the mutex was looked for";
    EXPECT_FALSE(mutexExists);
    EXPECT_TRUE(agent.WaitExit(kStartWait));
}

// Two check runs at once against one client: each sends its message, and
// each ends after its own pause.
TEST_F(AgentTest, TwoCheckRunsAtOnceEachSignal)
{
    Client client(m_folder.Path(), "settings main");
    ASSERT_TRUE(client.Ready()) << "the client stand-in did not get ready";
    Process first = Process::Start(m_agent, "tovra_agent.exe -check", m_folder.Path().c_str());
    Process second = Process::Start(m_agent, "tovra_agent.exe -check", m_folder.Path().c_str());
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
// The harness: which processes the agent started

// A process id comes back to a later process once its holder has ended,
// and the processes that the earlier holder started still name that id as
// their parent's. A child of the earlier holder is no child of the later
// one: only one created after the later process counts. (Wine gives an id
// back once 256 or more are free, the oldest freed first.)
TEST_F(AgentTest, ChildOfAnEarlierHolderOfTheIdIsNoChildOfTheLaterProcess)
{
    const std::string record = m_folder / "client.txt";
    Process holder;
    ASSERT_TRUE(StartClientStandIn(record, "no-mutex", &holder)) << "the client stand-in did not get ready";
    CHandle holderProcess(OpenProcess(PROCESS_CREATE_PROCESS, FALSE, holder.Id()));
    ASSERT_TRUE(holderProcess) << "error " << GetLastError();
    Process child = Process::StartAsChildOf(holderProcess, BuildPath("client.exe"),
                                            "client.exe \"" + m_folder / "child.txt" + "\" no-mutex");
    holderProcess.Close();
    ASSERT_TRUE(child.Started()) << "no process could be started as the holder's child";
    const DWORD id = holder.Id();
    holder = Process();
    ASSERT_EQ(id, ParentIdOf(child)) << "the child names another parent";

    Process later = StartWithIdThatCameBack(id, BuildPath("recorder.exe"), "recorder.exe");
    if (!later.Started())
        GTEST_SKIP() << "the system gave id " << id << " to no later process within the tries";
    ASSERT_TRUE(later.WaitExit(MachineWait(10000)));
    EXPECT_FALSE(ChildRunning(later)) << "a process that the earlier holder of id " << id
                                      << " started counted as the later one's child";
    EXPECT_FALSE(StartedProgram(later, m_folder.Path(), "nothing"));
}
} // namespace
