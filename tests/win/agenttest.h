// What the agent's tests share: folders of their own, the stand-ins put
// where the agent will look for them, the install directory in the
// registry, and the records the stand-ins write.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suite.h"

#include "wintest.h"

// Copies a program of the build into a folder that is there, under its own
// or another name, with rights for administrators and SYSTEM alone
// (CopyToOwnFile), never over a file that is there; what failed, if it did.
testing::AssertionResult CopyProgram(const char* name, const std::string& folder, const char* newName = nullptr);

// The registry's record of the client's install directory, in the view of
// the test's own width, which is the agent's: from the 32-bit build on
// 64-bit Windows, the 32-bit view (WOW6432Node), where a 32-bit installer
// writes it. kOtherRegistryView names the other one.
#ifdef _WIN64
const REGSAM kOtherRegistryView = KEY_WOW64_32KEY;
#else
const REGSAM kOtherRegistryView = KEY_WOW64_64KEY;
#endif
// How the agent names its own view in its debug output: "64-bit", or
// "32-bit (WOW6432Node)" on 64-bit Windows, else "32-bit".
std::string OwnRegistryView();
bool SetInstallPath(DWORD type, const void* data, DWORD cb, REGSAM view = 0);
bool SetInstallPath(const std::string& directory, REGSAM view = 0);   // a REG_SZ
void DeleteInstallKey();   // in both views

// The key is removed when the test is over, however it ends.
class InstallKey
{
public:
    InstallKey() = default;
    InstallKey(const InstallKey&) = delete;
    InstallKey& operator=(const InstallKey&) = delete;
    ~InstallKey() { DeleteInstallKey(); }
    bool Set(const std::string& directory) { return SetInstallPath(directory); }
};

// The stand-ins write their records to TOVRA_RECORD_DIR, which every
// process started from here inherits.
void SetRecordFolder(const std::string& folder);

// One start of a recorder stand-in, as it wrote it down.
struct StartRecord
{
    std::string module;
    std::string commandLine;
    std::string directory;
    ULONGLONG created = 0;   // when its process was created, on SystemClock()
};
// Every start in NAME.txt of the record folder, in the order written.
std::vector<StartRecord> ReadStartRecords(const std::string& folder, const char* name);
// The first; false if none yet.
bool ReadStartRecord(const std::string& folder, const char* name, StartRecord* record);

// How the agent is started: as the test runs (elevated under Wine, and by
// the kit's runner on Windows), or without an administrator's rights.
enum class Rights
{
    AsTheTest,
    Unelevated,
    Elevated,   // a case of an elevated agent's: skipped where the test is not elevated
};

// Whether a process that the agent started still runs: one that names the
// agent's id as its parent's and was created after the agent. (An id comes
// back to a later process once its holder has ended; the processes that
// the earlier holder started name it too.)
bool ChildRunning(const Process& agent);

// The id that a process names as its parent's, as the system's list of
// processes shows it.
DWORD ParentIdOf(const Process& process);

// A process started once the system hands out the id that an ended process
// had, or none (not Started) if it does not within the tries. Threads come
// and go meanwhile, each taking the next id to come back and giving it back
// at the end: Wine hands the freed ids out again in the order they were
// freed, once 256 or more are free.
Process StartWithIdThatCameBack(DWORD id, const std::string& application, const std::string& commandLine);

// Whether the agent, which has ended, started the recorder stand-in NAME
// (tovra3, t3update): a child of the agent still runs, or one that has
// ended left its record in the folder. No waiting for either.
bool StartedProgram(const Process& agent, const std::string& recordFolder, const char* name);

// The hosts file that the test was given (TOVRA_HOSTS_FILE): under Wine
// one of its own (tests/wine/private-hosts), on Windows the system's, in
// System32\drivers\etc, which Windows leaves out of the 32-bit programs'
// redirection to SysWOW64. The probe host made to resolve there stays so
// until the object goes; then the file is as it was, since on Windows
// later tests read it too.
class HostsFile
{
public:
    HostsFile();
    ~HostsFile();
    HostsFile(const HostsFile&) = delete;
    HostsFile& operator=(const HostsFile&) = delete;

    // Without one the probe host cannot be made to resolve: under Wine names
    // resolve as the Linux side resolves them.
    bool Given() const { return !m_path.empty(); }
    // Adds the probe host, and has the system forget the failed lookups it
    // remembers; false if either could not be done.
    bool MakeProbeHostResolve();

private:
    std::string m_path;
    LARGE_INTEGER m_sizeBefore = {};
    bool m_added = false;
};

// Why a test that makes the probe host resolve skips where no hosts file
// was given.
extern const char kNoHostsFile[];

// The start-up window out of sight: 1 x 1, far off the screen, a tool
// window without a task-bar button. Reports through GoogleTest; false if
// the window was gone before it could be read.
bool ExpectOutOfSight(HWND hWnd);

// What the thread of the agent's window holds, "an active window " and
// "the focus " or neither; empty too once the window is gone.
std::string ActivationOf(HWND hAgent);

// ---------------------------------------------------------------------------
// What the agent's tests of every program share

// Check mode's pause after the client has had the message, and the least
// that a tick count may show of it.
const DWORD kPause = 2000;
const DWORD kPauseMin = kPause - 20;

// ---------------------------------------------------------------------------
// The client stand-in, running with some of its windows.

// What the client stand-in wrote in its record, in order: the check
// messages its windows received ("window message wParam lParam TICK"), and
// what a hanging client did and when ("sent TICK CLOCK", "answering TICK").
struct ClientRecord
{
    struct Moment
    {
        std::string what;
        DWORD tick = 0;
        ULONGLONG clock = 0;
        bool hasClock = false;
    };
    std::vector<Moment> moments;
    std::string checks;               // "window wParam lParam" a line
    std::vector<DWORD> checkTicks;    // when each arrived

    // The first moment of that name, with its clock if asked; false if none.
    bool Find(const char* what, bool withClock, Moment* found) const;
};
ClientRecord ReadClientRecord(const std::string& file);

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

    // When the client wrote a line "WHAT TICK [CLOCK]" (a hanging client's
    // "sent" and "answering"), and its CLOCK if asked; false if it has not.
    bool TickOf(const char* what, DWORD* tick, ULONGLONG* clock = nullptr) const
    {
        ClientRecord::Moment moment;
        if (!ReadClientRecord(m_record).Find(what, clock != nullptr, &moment))
            return false;
        *tick = moment.tick;
        if (clock)
            *clock = moment.clock;
        return true;
    }

    // The check messages the windows received, as "window wParam lParam"
    // lines, and when the last one arrived.
    std::string CheckMessages(DWORD* lastTick = nullptr, std::vector<DWORD>* ticks = nullptr) const
    {
        const ClientRecord record = ReadClientRecord(m_record);
        if (lastTick && !record.checkTicks.empty())
            *lastTick = record.checkTicks.back();
        if (ticks)
            ticks->insert(ticks->end(), record.checkTicks.begin(), record.checkTicks.end());
        return record.checks;
    }

private:
    std::string m_record;
    Process m_process;
    bool m_ready = false;
};

// How many visible top-level windows the process has.
int VisibleWindowsOf(const Process& process);

inline std::string ExpectedCheck(const char* window)
{
    return std::string(window) + " " + std::to_string(CLIENT_CHECK_MARKER) + " 0\n";
}

inline bool MutexExists()
{
    return static_cast<bool>(CHandle(OpenMutexA(SYNCHRONIZE, FALSE, CLIENT_MUTEX_NAME)));
}

class AgentTest : public testing::Test
{
protected:
    AgentTest() : m_folder("agent_test"), m_agent(m_folder / "tovra_agent.exe") {}

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.Made()) << m_folder.Why();
        ASSERT_TRUE(CopyProgram("tovra_agent.exe", m_folder.Path()));
        SetRecordFolder(m_folder.Path());
    }

    TempFolder m_folder;
    std::string m_agent;
};
