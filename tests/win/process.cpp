#include "process.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <utility>

#include "places.h"
#include "platform.h"

std::string BuildDir()
{
    char path[MAX_PATH];
    DWORD cch = GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string dir(path, cch);
    return dir.substr(0, dir.find_last_of('\\'));
}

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
        if (GetTickCount() - start >= ms)
            return false;
        Sleep(20);
    }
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
    std::string line = commandLine;
    if (!CreateProcessA(application.empty() ? nullptr : application.c_str(), &line[0], nullptr,
                        nullptr, FALSE, 0, const_cast<char*>(environment), currentDirectory, &si,
                        &process.m_pi))
        process.m_pi = {};
    return process;
}

Process Process::StartUnelevated(const std::string& application, const std::string& commandLine,
                                 const char* currentDirectory, const char* environment, std::string* why)
{
    if (!RunsElevated())
        return Start(application, commandLine, currentDirectory, environment);
    Process process;
    HANDLE hToken = nullptr, hPrimary = nullptr;
    TOKEN_LINKED_TOKEN linked = {};
    DWORD cb = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken) ||
        !GetTokenInformation(hToken, TokenLinkedToken, &linked, sizeof(linked), &cb))
        *why = "the test's token has no linked token (error " + std::to_string(GetLastError()) + ")";
    else if (!DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                               &hPrimary))
        *why = "the linked token serves for identification only (error " + std::to_string(GetLastError()) + ")";
    for (HANDLE handle : { hToken, linked.LinkedToken })
        if (handle)
            CloseHandle(handle);
    if (hPrimary == nullptr)
        return process;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    std::string line = commandLine;
    if (!CreateProcessAsUserA(hPrimary, application.c_str(), &line[0], nullptr, nullptr, FALSE, 0,
                              const_cast<char*>(environment), currentDirectory, &si, &process.m_pi))
    {
        *why = "no process could be started with the linked token (error " + std::to_string(GetLastError()) + ")";
        process.m_pi = {};
    }
    CloseHandle(hPrimary);
    return process;
}

Process::Process(Process&& other) noexcept : m_pi(std::exchange(other.m_pi, {})) {}

Process& Process::operator=(Process&& other) noexcept
{
    std::swap(m_pi, other.m_pi);
    return *this;
}

Process::~Process()
{
    if (!Started())
        return;
    if (Running())
    {
        TerminateProcess(m_pi.hProcess, 1);
        WaitForSingleObject(m_pi.hProcess, MachineWait(5000).Ms());
    }
    CloseHandle(m_pi.hThread);
    CloseHandle(m_pi.hProcess);
}

bool Process::WaitExit(MachineWait wait) const
{
    return Started() && WaitForSingleObject(m_pi.hProcess, wait.Ms()) == WAIT_OBJECT_0;
}

bool Process::Running() const
{
    return Started() && WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
}

DWORD Process::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    if (Started())
        GetExitCodeProcess(m_pi.hProcess, &code);
    return code;
}

ULONGLONG Process::CreationTime() const
{
    FILETIME created, exited, kernel, user;
    if (!Started() || !GetProcessTimes(m_pi.hProcess, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

ULONGLONG Process::EndTime() const
{
    FILETIME created, exited, kernel, user;
    if (!Started() || Running() || !GetProcessTimes(m_pi.hProcess, &created, &exited, &kernel, &user))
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
