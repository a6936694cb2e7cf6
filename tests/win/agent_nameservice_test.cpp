// tovra_agent.exe in start-up mode against a name service that is slow or
// silent: each test runs with a network and a stand-in name service of
// its own (TOVRA_NAME_SERVICE), which only the Linux rigs have; elsewhere
// it skips, saying why.
#include "agentstartup.h"

namespace
{
// ---------------------------------------------------------------------------
// A name service that is slow or silent

// The resolver's time with a name service that does not reply: it asks
// again after 5 s, and gives up 5 s after that (tests/wine/private-hosts).
const DWORD kRepeatQuery = 5000;
const DWORD kSilentLookup = 2 * kRepeatQuery;
// What the stand-in takes to say that a name does not exist, when slow.
const DWORD kSlowLookup = 9000;

// One lookup of the probe host's address as the stand-in name service saw
// it: the queries of one id (the resolver repeats a query by its id).
struct Lookup
{
    unsigned id = 0;
    double firstQuery = 0;   // seconds, the service's clock
    double replied = -1;     // when a slow reply went, or -1
    std::string events;      // "slow again replied", "silent silent", "answer"
};

class AgentNameServiceTest : public AgentStartUpTest
{
protected:
    void SetUp() override
    {
        char folder[MAX_PATH];
        DWORD cch = GetEnvironmentVariableA("TOVRA_NAME_SERVICE", folder, sizeof(folder));
        if (cch == 0 || cch >= sizeof(folder))
            GTEST_SKIP() << "no stand-in name service was given (TOVRA_NAME_SERVICE) to make slow or silent: "
                            "only the Linux rigs have one (PRIVATE_NAME_SERVICE=1, tests/wine/private-hosts)";
        m_service = folder;
        Prepare();
    }

    // How the service answers from its next query on.
    void SetNameService(const char* behaviour)
    {
        ASSERT_TRUE(WriteFile(m_service + "\\behaviour", behaviour)) << "cannot set the name service " << behaviour;
    }

    // The service's log as it stands, and the probe host's lookups in it.
    std::vector<Lookup> Lookups(std::string* log)
    {
        *log = ReadFile(m_service + "\\log");
        std::vector<Lookup> lookups;
        std::istringstream lines(*log);
        std::string line;
        while (std::getline(lines, line))
        {
            std::istringstream fields(line);
            double seconds;
            unsigned id;
            std::string name, type, event;
            if (!(fields >> seconds >> id >> name >> type >> event) || name != PROBE_HOST || type != "A")
                continue;
            if (lookups.empty() || lookups.back().id != id)
            {
                lookups.emplace_back();
                lookups.back().id = id;
                lookups.back().firstQuery = seconds;
            }
            Lookup& lookup = lookups.back();
            lookup.events += (lookup.events.empty() ? "" : " ") + event;
            if (event == "replied")
                lookup.replied = seconds;
        }
        return lookups;
    }

    std::string m_service;
};

// Milliseconds from one moment of the service's clock to a later one.
LONG Between(double from, double to)
{
    return static_cast<LONG>((to - from) * 1000);
}

// The service takes 9 s to say that the probe host does not exist: the
// next lookup comes 20 s after that reply, not 20 s after the slow lookup
// began. The window stays out of sight meanwhile, and the client starts
// as soon as a lookup succeeds: lookups at 30 s (failing at 39 s) and
// 59 s, the service well again once its slow reply has gone.
TEST_F(AgentNameServiceTest, NextLookupComesTwentySecondsAfterASlowOneFailed)
{
    const std::string directory = "c:\\Tovra Slow Names";
    ASSERT_NO_FATAL_FAILURE(MakeInstallDirectory(directory));
    ASSERT_TRUE(SetInstallPath(directory));
    ASSERT_NO_FATAL_FAILURE(SetNameService("slow"));
    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";

    StartAgent();
    std::string log;
    ASSERT_TRUE(WatchUntil(kFirstProbe + kSlowLookup + kTolerance, [&] {
        std::vector<Lookup> lookups = Lookups(&log);
        return !lookups.empty() && lookups[0].replied >= 0;
    })) << "the first lookup was not answered slowly within " << kFirstProbe + kSlowLookup + kTolerance
        << " ms of the window; the name service's log:\n" << log;
    ASSERT_NO_FATAL_FAILURE(SetNameService("answer"));

    ASSERT_NO_FATAL_FAILURE(ExpectClientStartedAt(kFirstProbe + kSlowLookup + kNextProbe, directory));

    std::vector<Lookup> lookups = Lookups(&log);
    ASSERT_EQ(2u, lookups.size()) << "the name service's log:\n" << log;
    EXPECT_EQ("slow again replied", lookups[0].events) << log;
    EXPECT_EQ("answer", lookups[1].events) << log;
    EXPECT_NEAR(kNextProbe, Between(lookups[0].replied, lookups[1].firstQuery), kTolerance)
        << "ms from the slow reply to the next lookup\n" << log;
    // Each lookup, how it went and how long it took: the name does not
    // exist (WSAHOST_NOT_FOUND), said after 9 s.
    ExpectRun(output, m_process, "tovra_agent", AGENT_DONE,
              { kWaiting, std::string("start-up: lookup of ") + PROBE_HOST + " failed after * ms (error 11001); "
                                                                           "next in 20000 ms", kResolved, "start-up: started the client" });
}

// The service answers nothing at all from before the agent starts until
// its second lookup, a minute after its window showed, has begun: the
// first lookup, at 30 s, gives up after 10 s, and the next comes 20 s
// later; the service answers that one's second query, 5 s after its
// first, and the client starts.
TEST_F(AgentNameServiceTest, SilentNameServiceForAMinuteThenAnswers)
{
    const std::string directory = "c:\\Tovra Silent Names";
    ASSERT_NO_FATAL_FAILURE(MakeInstallDirectory(directory));
    ASSERT_TRUE(SetInstallPath(directory));
    ASSERT_NO_FATAL_FAILURE(SetNameService("silent"));
    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";

    StartAgent();
    const DWORD period = kSilentLookup + kNextProbe;
    const DWORD secondLookup = kFirstProbe + period;
    std::string log;
    ASSERT_TRUE(WatchUntil(secondLookup + kTolerance, [&] {
        std::vector<Lookup> lookups = Lookups(&log);
        return lookups.size() == 2;
    })) << "no second lookup within " << secondLookup + kTolerance << " ms of the window; the name service's log:\n"
        << log;
    ASSERT_NO_FATAL_FAILURE(SetNameService("answer"));

    ASSERT_NO_FATAL_FAILURE(ExpectClientStartedAt(secondLookup + kRepeatQuery, directory));

    std::vector<Lookup> lookups = Lookups(&log);
    ASSERT_EQ(2u, lookups.size()) << "the name service's log:\n" << log;
    EXPECT_EQ("silent silent", lookups[0].events) << log;
    EXPECT_EQ("silent answer", lookups[1].events) << log;
    EXPECT_NEAR(period, Between(lookups[0].firstQuery, lookups[1].firstQuery), kTolerance)
        << "ms from the first lookup to the next\n" << log;
    // The resolver gave up after 10 s: no answer (WSATRY_AGAIN).
    ExpectRun(output, m_process, "tovra_agent", AGENT_DONE,
              { kWaiting, std::string("start-up: lookup of ") + PROBE_HOST + " failed after * ms (error 11002); "
                                                                           "next in 20000 ms", kResolved, "start-up: started the client" });
}
} // namespace
