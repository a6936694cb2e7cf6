#include "process.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <utility>
#include <vector>

#include "places.h"
#include "platform.h"

namespace
{
// The folder of the running test program.
std::string BuildDir()
{
    char path[MAX_PATH];
    DWORD cch = GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string dir(path, cch);
    return dir.substr(0, dir.find_last_of('\\'));
}
} // namespace

std::string BuildPath(const char* name)
{
    return BuildDir() + "\\" + name;
}

DWORD MachineWait::Ms() const
{
    unsigned slowdown = EnvironmentNumber("TOVRA_SLOWDOWN", 1);
    return m_ordinaryMs * (slowdown > 0 ? slowdown : 1);
}

bool WaitUntil(const std::function<bool()>& cond, MachineWait wait)
{
    const DWORD ms = wait.Ms();
    DWORD start = GetTickCount();
    for (;;)
    {
        if (cond())
            return true;
        if (Since(start) >= ms)
            return false;
        Sleep(20);
    }
}

DWORD Since(DWORD start)
{
    return GetTickCount() - start;
}

ULONGLONG SystemClock()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

LONG MsBetween(ULONGLONG from, ULONGLONG to)
{
    return static_cast<LONG>((static_cast<LONGLONG>(to) - static_cast<LONGLONG>(from)) / 10000);
}

Process Process::Start(const std::string& application, const std::string& commandLine,
                       const char* currentDirectory, const char* environment)
{
    Process process;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    std::string line = commandLine;
    process.Adopt(CreateProcessA(application.empty() ? nullptr : application.c_str(), &line[0], nullptr, nullptr,
                                 FALSE, 0, const_cast<char*>(environment), currentDirectory, &si, &pi),
                  pi);
    return process;
}

Process Process::StartUnelevated(const std::string& application, const std::string& commandLine,
                                 const char* currentDirectory, const char* environment, std::string* why)
{
    if (!RunsElevated())
        return Start(application, commandLine, currentDirectory, environment);
    Process process;
    CHandle token, primary;
    TOKEN_LINKED_TOKEN linked = {};
    DWORD cb = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()) ||
        !GetTokenInformation(token, TokenLinkedToken, &linked, sizeof(linked), &cb))
        *why = "the test's token has no linked token (error " + std::to_string(GetLastError()) + ")";
    const CHandle linkedToken(linked.LinkedToken);
    if (linkedToken && !DuplicateTokenEx(linkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                                         primary.Receive()))
        *why = "the linked token serves for identification only (error " + std::to_string(GetLastError()) + ")";
    if (!primary)
        return process;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    std::string line = commandLine;
    if (!process.Adopt(CreateProcessAsUserA(primary, application.c_str(), &line[0], nullptr, nullptr, FALSE, 0,
                                            const_cast<char*>(environment), currentDirectory, &si, &pi),
                       pi))
        *why = "no process could be started with the linked token (error " + std::to_string(GetLastError()) + ")";
    return process;
}

Process Process::StartAsChildOf(HANDLE hParent, const std::string& application, const std::string& commandLine)
{
    Process process;
    SIZE_T cbList = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &cbList);
    std::vector<BYTE> list(cbList);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &cbList))
        return process;
    STARTUPINFOEXA si = {};
    si.StartupInfo.cb = sizeof(si);
    si.lpAttributeList = attributes;
    PROCESS_INFORMATION pi = {};
    std::string line = commandLine;
    if (UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &hParent, sizeof(hParent),
                                  nullptr, nullptr))
        process.Adopt(CreateProcessA(application.c_str(), &line[0], nullptr, nullptr, FALSE,
                                     EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi),
                      pi);
    DeleteProcThreadAttributeList(attributes);
    return process;
}

bool Process::Adopt(BOOL created, const PROCESS_INFORMATION& pi)
{
    if (!created)
        return false;
    m_process.Attach(pi.hProcess);
    m_thread.Attach(pi.hThread);
    m_id = pi.dwProcessId;
    return true;
}

Process::Process(Process&& other) noexcept
    : m_process(std::move(other.m_process)), m_thread(std::move(other.m_thread)), m_id(std::exchange(other.m_id, 0))
{
}

Process& Process::operator=(Process&& other) noexcept
{
    std::swap(m_process, other.m_process);
    std::swap(m_thread, other.m_thread);
    std::swap(m_id, other.m_id);
    return *this;
}

Process::~Process()
{
    if (Running())
    {
        TerminateProcess(m_process, 1);
        WaitForSingleObject(m_process, MachineWait(5000).Ms());
    }
}

bool Process::WaitExit(MachineWait wait) const
{
    return Started() && WaitForSingleObject(m_process, wait.Ms()) == WAIT_OBJECT_0;
}

bool Process::Running() const
{
    return Started() && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

DWORD Process::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    if (Started())
        GetExitCodeProcess(m_process, &code);
    return code;
}

ULONGLONG Process::CreationTime() const
{
    FILETIME created, exited, kernel, user;
    if (!Started() || !GetProcessTimes(m_process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

ULONGLONG Process::EndTime() const
{
    FILETIME created, exited, kernel, user;
    if (!Started() || Running() || !GetProcessTimes(m_process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<ULONGLONG>(exited.dwHighDateTime) << 32) | exited.dwLowDateTime;
}

bool StartClientStandIn(const std::string& recordFile, const std::string& options, Process* client)
{
    *client = Process::Start(BuildPath("client.exe"), "client.exe \"" + recordFile + "\" " + options);
    return WaitUntil([&] { return ReadFile(recordFile).find("ready\r\n") != std::string::npos; }, MachineWait(10000));
}

std::string EnvironmentText(const char* name)
{
    char value[4 * MAX_PATH] = "";
    DWORD cch = GetEnvironmentVariableA(name, value, sizeof(value));
    return cch > 0 && cch < sizeof(value) ? value : "";
}

unsigned EnvironmentNumber(const char* name, unsigned fallback)
{
    char value[32];
    DWORD cch = GetEnvironmentVariableA(name, value, sizeof(value));
    return cch > 0 && cch < sizeof(value) ? static_cast<unsigned>(strtoul(value, nullptr, 10)) : fallback;
}

int FailuresSoFar()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return test ? test->result()->total_part_count() : 0;
}

Tally::~Tally()
{
    printf("tally\t%s\t%u tried\t%u failed\n", m_what, m_tried, m_tried - m_passed);
    fflush(stdout);
}
