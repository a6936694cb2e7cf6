#include "agenttest.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <tlhelp32.h>

#include <sstream>

#include "namecache.h"
#include "suite.h"

testing::AssertionResult CopyProgram(const char* name, const std::string& folder, const char* newName)
{
    std::string why;
    if (CopyToOwnFile(BuildPath(name), folder + "\\" + (newName ? newName : name), &why))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << why;
}

std::string OwnRegistryView()
{
#ifdef _WIN64
    return "64-bit";
#else
    BOOL wow64 = FALSE;
    // A failed query counts as plain "32-bit", since && binds tighter than the conditional.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? "32-bit (WOW6432Node)" : "32-bit";
#endif
}

bool SetInstallPath(DWORD type, const void* data, DWORD cb, REGSAM view)
{
    HKEY hKey;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, INSTALL_KEY, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                        &hKey, nullptr) != ERROR_SUCCESS)
        return false;
    LONG result = RegSetValueExA(hKey, INSTALL_PATH_VALUE, 0, type, static_cast<const BYTE*>(data), cb);
    RegCloseKey(hKey);
    return result == ERROR_SUCCESS;
}

bool SetInstallPath(const std::string& directory, REGSAM view)
{
    // The size of a REG_SZ includes its ending null, so a directory of 4 characters is stored as 5
    // bytes.
    return SetInstallPath(REG_SZ, directory.c_str(), static_cast<DWORD>(directory.size() + 1), view);
}

void DeleteInstallKey()
{
    for (REGSAM view : { static_cast<REGSAM>(0), kOtherRegistryView })
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, INSTALL_KEY, view, 0);
}

void SetRecordFolder(const std::string& folder)
{
    SetEnvironmentVariableA("TOVRA_RECORD_DIR", folder.c_str());
}

std::vector<StartRecord> ReadStartRecords(const std::string& folder, const char* name)
{
    std::vector<StartRecord> records;
    std::string text = ReadFile(folder + "\\" + name + ".txt");
    size_t begin = 0;
    for (;;)
    {
        // Finds the next KEY=value line at or after begin and moves begin past its line end. With
        // "module=a\r\n" at 0, the value runs from 7 to 8 and begin becomes 10. A value without
        // its line end counts as not yet written.
        auto field = [&](const char* key, std::string* value) {
            std::string prefix = std::string(key) + "=";
            size_t at = text.find(prefix, begin);
            if (at == std::string::npos)
                return false;
            at += prefix.size();
            size_t end = text.find("\r\n", at);
            if (end == std::string::npos)
                return false;
            *value = text.substr(at, end - at);
            begin = end + 2;
            return true;
        };
        StartRecord record;
        std::string created;
        // The fields are taken in this order, each search starting where the last ended. A record
        // with a field missing is dropped, and the complete ones before it are returned.
        if (!field("module", &record.module) || !field("command_line", &record.commandLine) ||
            !field("directory", &record.directory) || !field("created", &created))
            return records;
        record.created = _strtoui64(created.c_str(), nullptr, 10);
        records.push_back(record);
    }
}

ClientRecord ReadClientRecord(const std::string& file)
{
    ClientRecord record;
    std::istringstream lines(ReadFile(file));
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string word;
        std::vector<std::string> numbers;
        fields >> word;
        for (std::string number; fields >> number;)
            numbers.push_back(number);
        auto value = [&](size_t i) { return _strtoui64(numbers[i].c_str(), nullptr, 10); };
        if (numbers.size() == 4 && value(0) == WM_CLIENT_CHECK)
        {
            record.checks += word + " " + numbers[1] + " " + numbers[2] + "\n";
            record.checkTicks.push_back(static_cast<DWORD>(value(3)));
        }
        else if (!numbers.empty())
        {
            ClientRecord::Moment moment;
            moment.what = word;
            moment.tick = static_cast<DWORD>(value(0));
            moment.hasClock = numbers.size() > 1;
            moment.clock = moment.hasClock ? value(1) : 0;
            record.moments.push_back(moment);
        }
    }
    return record;
}

bool ClientRecord::Find(const char* what, bool withClock, Moment* found) const
{
    for (const Moment& moment : moments)
        if (moment.what == what && (moment.hasClock || !withClock))
        {
            *found = moment;
            return true;
        }
    return false;
}

bool ReadStartRecord(const std::string& folder, const char* name, StartRecord* record)
{
    std::vector<StartRecord> records = ReadStartRecords(folder, name);
    if (records.empty())
        return false;
    *record = records.front();
    return true;
}

namespace
{
// When the process of that id was created, on SystemClock(); 0 if it has
// ended or cannot be asked.
ULONGLONG CreationTimeOf(DWORD processId)
{
    const CHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    FILETIME created = {}, exited, kernel, user;
    const bool known = process && GetProcessTimes(process, &created, &exited, &kernel, &user);
    return known ? (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime : 0;
}

// The system's list of processes as it is now: each one's id and the id
// that it names as its parent's.
std::vector<PROCESSENTRY32> ProcessList()
{
    std::vector<PROCESSENTRY32> processes;
    const CHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return processes;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        processes.push_back(entry);
    return processes;
}

DWORD WINAPI EndAtOnce(void*)
{
    return 0;
}

// A thread that begins and ends; its id.
DWORD ThreadComesAndGoes()
{
    DWORD threadId = 0;
    const CHandle thread(CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, &threadId));
    if (!thread)
        return 0;
    WaitForSingleObject(thread, INFINITE);
    return threadId;
}
} // namespace

bool ChildRunning(const Process& agent)
{
    const ULONGLONG agentCreated = agent.CreationTime();
    for (const PROCESSENTRY32& entry : ProcessList())
        if (entry.th32ParentProcessID == agent.Id() && entry.th32ProcessID != agent.Id() &&
            CreationTimeOf(entry.th32ProcessID) >= agentCreated)
            return true;
    return false;
}

DWORD ParentIdOf(const Process& process)
{
    for (const PROCESSENTRY32& entry : ProcessList())
        if (process.Started() && entry.th32ProcessID == process.Id())
            return entry.th32ParentProcessID;
    return 0;
}

Process StartWithIdThatCameBack(DWORD id, const std::string& application, const std::string& commandLine)
{
    // Once a thread has had the id, the one that came before it in the
    // line is known: right after that one comes round again, the id is
    // next. Where the system hands a freed id out at once, the first try
    // has it.
    const int kTries = 8192;
    DWORD before = 0, previous = 0;
    bool startNow = true;
    for (int i = 0; i < kTries; ++i)
    {
        if (startNow)
        {
            Process process = Process::Start(application, commandLine);
            if (process.Id() == id)
                return process;
            process.WaitExit(MachineWait(10000));
            before = 0;
        }
        const DWORD threadId = ThreadComesAndGoes();
        if (threadId == id && before == 0)
            before = previous;
        startNow = before != 0 && threadId == before;
        previous = threadId;
    }
    return Process();
}

namespace
{
struct WindowCount
{
    DWORD processId;
    int windows;
};

BOOL CALLBACK CountVisibleWindow(HWND hWnd, LPARAM lParam)
{
    WindowCount* count = reinterpret_cast<WindowCount*>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(hWnd, &processId);
    if (processId == count->processId && IsWindowVisible(hWnd))
        ++count->windows;
    return TRUE;
}
} // namespace

int VisibleWindowsOf(const Process& process)
{
    WindowCount count = { process.Id(), 0 };
    EnumWindows(CountVisibleWindow, reinterpret_cast<LPARAM>(&count));
    return count.windows;
}

bool StartedProgram(const Process& agent, const std::string& recordFolder, const char* name)
{
    // The children first: one that ends after this look has written its
    // record before it ends.
    bool childRunning = ChildRunning(agent);
    StartRecord record;
    return childRunning || ReadStartRecord(recordFolder, name, &record);
}

const char kNoHostsFile[] = "no hosts file was given (TOVRA_HOSTS_FILE) in which to make the probe host resolve; "
                            "under Wine only tests/wine/private-hosts gives one";

HostsFile::HostsFile()
{
    char path[MAX_PATH] = "";
    DWORD cch = GetEnvironmentVariableA("TOVRA_HOSTS_FILE", path, sizeof(path));
    // When the buffer is too small the call returns the size needed, so an overlong path counts as
    // none given, as does an unset variable.
    if (cch > 0 && cch < sizeof(path))
        m_path = path;
}

HostsFile::~HostsFile()
{
    if (!m_added)
        return;
    CHandle file(CreateFileA(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return;
    if (SetFilePointerEx(file, m_sizeBefore, nullptr, FILE_BEGIN))
        SetEndOfFile(file);
    file.Close();
    FlushNameCache();
}

bool HostsFile::MakeProbeHostResolve()
{
    if (!Given() || m_added)
        return false;
    CHandle file(CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    // A system's file may end without a line end; the name goes on a line
    // of its own.
    std::string line = std::string("127.0.0.1\t") + PROBE_HOST + "\n";
    char last = '\n';
    DWORD read = 0;
    bool ok = GetFileSizeEx(file, &m_sizeBefore) != 0;
    if (ok && m_sizeBefore.QuadPart > 0)
        ok = SetFilePointer(file, -1, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
             ::ReadFile(file, &last, sizeof(last), &read, nullptr) && read == sizeof(last);
    if (last != '\n')
        line.insert(0, "\r\n");
    DWORD written = 0;
    ok = ok && SetFilePointerEx(file, m_sizeBefore, nullptr, FILE_BEGIN) &&
         ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    m_added = written > 0;
    file.Close();
    return ok && written == line.size() && FlushNameCache();
}

bool ExpectOutOfSight(HWND hWnd)
{
    WindowState window;
    if (!ReadWindow(hWnd, &window))
        return false;
    EXPECT_EQ(-1000, window.rc.left);
    EXPECT_EQ(-1000, window.rc.top);
    EXPECT_EQ(1, window.rc.right - window.rc.left);
    EXPECT_EQ(1, window.rc.bottom - window.rc.top);
    // Masking both styles makes the check fail if WS_EX_APPWINDOW is set beside the tool window
    // style.
    EXPECT_EQ(WS_EX_TOOLWINDOW, window.exStyle & (WS_EX_TOOLWINDOW | WS_EX_APPWINDOW))
        << std::hex << window.exStyle;
    return true;
}

std::string ActivationOf(HWND hAgent)
{
    GUITHREADINFO info = {};
    // GetGUIThreadInfo requires the size to be filled in.
    info.cbSize = sizeof(info);
    DWORD threadId = GetWindowThreadProcessId(hAgent, nullptr);
    if (threadId == 0 || !GetGUIThreadInfo(threadId, &info))
        return "";
    std::string held;
    if (info.hwndActive != nullptr)
        held += "an active window ";
    if (info.hwndFocus != nullptr)
        held += "the focus ";
    return held;
}
