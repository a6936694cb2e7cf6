// The tests' processes and waits: where the programs under test are, how
// long a test waits for the machine, the processes a test starts and ends,
// and what a test that repeats something tells the soak.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "afxhandle.h"

// A program of the build: the programs under test and the stand-ins are
// built beside the running test program.
std::string BuildPath(const char* name);

// A wait for the machine to do something (start a process, write a file,
// show a window): how long the test gives it on an ordinary machine,
// grown by how many times slower the machine that runs the tests is
// (TOVRA_SLOWDOWN, 4 in the emulated one). Every helper that waits takes
// one, and only one: the programs' own intervals (30 s, 20 s, 5 s, 3 s,
// 2 s) and the tolerances on them are plain milliseconds, which never
// grow, and no helper takes those.
class MachineWait
{
public:
    explicit constexpr MachineWait(DWORD ordinaryMs) : m_ordinaryMs(ordinaryMs) {}
    // How long it is on the machine that runs the tests.
    DWORD Ms() const;
    constexpr MachineWait operator+(MachineWait other) const { return MachineWait(m_ordinaryMs + other.m_ordinaryMs); }

private:
    DWORD m_ordinaryMs;
};

// The waits that the tests share: for a process that was started to show
// its window or be ready, and for one to end, by itself or as it was told.
const MachineWait kStartWait(15000);
const MachineWait kEndWait(15000);

// Polls cond every 20 ms until it holds or the wait is over.
bool WaitUntil(const std::function<bool()>& cond, MachineWait wait);

// The system's clock, in the 100-ns units in which it records when a
// process was created; and the milliseconds from one reading to another.
ULONGLONG SystemClock();
LONG MsBetween(ULONGLONG from, ULONGLONG to);
// Milliseconds since a reading of GetTickCount().
DWORD Since(DWORD start);

// A process that the test started, ended when the test is over if it has
// not ended by itself. Only processes started here are ever ended.
class Process
{
public:
    // The command line goes to CreateProcessA byte for byte.
    static Process Start(const std::string& application, const std::string& commandLine,
                         const char* currentDirectory = nullptr, const char* environment = nullptr);
    // The same without an administrator's rights: where the test runs
    // elevated, under the token that UAC made for the same user's
    // unelevated side (the linked token). Not started, with the reason in
    // *why, where that token can start no process: Windows hands it to an
    // elevated administrator for identification only; Wine starts one.
    static Process StartUnelevated(const std::string& application, const std::string& commandLine,
                                   const char* currentDirectory, const char* environment, std::string* why);
    // The same as the child of another process, which it names as its
    // parent (PROC_THREAD_ATTRIBUTE_PARENT_PROCESS).
    static Process StartAsChildOf(HANDLE hParent, const std::string& application, const std::string& commandLine);
    Process() = default;
    Process(Process&& other) noexcept;
    // The process held before is ended, if it still runs, with the other.
    Process& operator=(Process&& other) noexcept;
    ~Process();

    bool Started() const { return static_cast<bool>(m_process); }
    DWORD Id() const { return m_id; }
    bool WaitExit(MachineWait wait) const;
    bool Running() const;
    // When it was created and when it ended, as the system recorded them,
    // on SystemClock(); EndTime() is 0 while it runs.
    ULONGLONG CreationTime() const;
    ULONGLONG EndTime() const;
    // Its exit code, or STILL_ACTIVE while it runs.
    DWORD ExitCode() const;

    // The first top-level window of the process, visible ones only if asked,
    // of one window class if one is named.
    HWND FindWindow(bool visibleOnly = true, const char* className = nullptr) const;
    HWND WaitForWindow(MachineWait wait, bool visibleOnly = true, const char* className = nullptr) const;

private:
    // Takes what CreateProcess filled in, if it succeeded.
    bool Adopt(BOOL created, const PROCESS_INFORMATION& pi);

    CHandle m_process;
    CHandle m_thread;
    DWORD m_id = 0;
};

// Starts the client stand-in with its record in recordFile and waits until
// it is ready; false if it did not get ready.
bool StartClientStandIn(const std::string& recordFile, const std::string& options, Process* client);

// A number from the environment, or fallback if it is not set.
unsigned EnvironmentNumber(const char* name, unsigned fallback);
// A variable of the environment, empty if it is not set.
std::string EnvironmentText(const char* name);

// How many failures the running test has reported so far.
int FailuresSoFar();

// What a test that repeats something tried, and how much of it failed,
// printed as the test ends, however it ends, for scripts/soak to read:
//   tally<TAB>check runs<TAB>100 tried<TAB>0 failed
// A try that has begun and not passed has failed.
class Tally
{
public:
    explicit Tally(const char* what) : m_what(what) {}
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    ~Tally();
    void Begin() { ++m_tried; }
    void Pass() { ++m_passed; }

private:
    const char* m_what;
    unsigned m_tried = 0;
    unsigned m_passed = 0;
};
