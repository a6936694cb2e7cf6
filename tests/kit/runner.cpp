// Runs the kit's test programs on this Windows, one at a time, and brings
// their results back:
//
//   runner.exe KIT_DIR RESULTS_DIR
//
// KIT_DIR holds tests.txt (a test program a line: its path in the kit, its
// time limit in seconds, and what else its command line holds) and
// cleanup.txt (what the tests may leave behind: files and folders, the
// last name of each perhaps with '*' and '?', and registry keys of HKLM or
// HKCU). RESULTS_DIR, new or empty, receives a log and a GoogleTest XML a
// program, environment.txt and summary.txt.
//
// Exit code 0 if a test passed and none failed, 1 otherwise, 2 if the run
// stopped before any program ran.
#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <set>

#include "namecache.h"
#include "restore.h"
#include "results.h"
#include "text.h"
#include "walls.h"

namespace
{
const int kRunPassed = 0;
const int kRunFailed = 1;
const int kRunStopped = 2;

// A name of the runner's own, which only this machine's hosts file can resolve.
const char kProbeHost[] = "tovra-kit-check.test";
// What the tests look for to find the hosts file that this Windows honours.
const wchar_t kHostsVariable[] = L"TOVRA_HOSTS_FILE";

// What a program's end takes with it (its console host) ends by itself
// within this; anything still running after it was left behind.
const DWORD kAfterEndMs = 3000;
const DWORD kEndingMs = 10000;
// The exit code of a program that the runner ends.
const UINT kEndedByRunner = 0xE17D;

template <typename Function>
Function SystemFunction(HMODULE module, const char* name)
{
    FARPROC pfn = module != nullptr ? GetProcAddress(module, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(pfn));
}

// A line to whoever watches, as the console or a redirected output wants it.
void Print(const std::string& line)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(output, &mode))
    {
        std::wstring wide = Wide(line + "\r\n");
        WriteConsoleW(output, wide.data(), wide.size(), &written, nullptr);
    }
    else
    {
        std::string bytes = line + "\r\n";
        WriteFile(output, bytes.data(), bytes.size(), &written, nullptr);
    }
}

// summary.txt and environment.txt, each written as the run goes and shown
// as it is written.
class Report
{
public:
    bool Open(const ResultsFolder& results, std::string* problem)
    {
        return results.Open(L"summary.txt", GENERIC_WRITE, CREATE_NEW, &m_summary, problem) &&
               results.Open(L"environment.txt", GENERIC_WRITE, CREATE_NEW, &m_environment, problem);
    }
    void Summary(const std::string& line) { Write(m_summary, line); }
    void Fact(const std::string& name, const std::string& value) { Write(m_environment, name + ": " + value); }
    // Ends a run that ran nothing, saying why.
    int Stop(const std::string& why)
    {
        Summary("stopped before running anything: " + why);
        Summary("0 passed, 0 failed, 0 skipped");
        return kRunStopped;
    }

private:
    static void Write(const CHeldPath& file, const std::string& line)
    {
        Print(line);
        WriteAll(file.Handle(), line + "\r\n");
    }

    CHeldPath m_summary;
    CHeldPath m_environment;
};

std::wstring FullPath(const std::wstring& path)
{
    DWORD cch = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(cch, L'\0');
    cch = cch > 0 ? GetFullPathNameW(path.c_str(), full.size(), &full[0], nullptr) : 0;
    full.resize(cch < full.size() ? cch : 0);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    return full;
}

// A folder for the results, made with its parents if it is missing.
bool MakeFolder(const std::wstring& path, std::string* problem)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
    {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return true;
        *problem = Utf8(path) + " is a file, not a folder";
        return false;
    }
    const std::wstring parent = FolderOf(path);
    if (parent.empty() || parent == path)
    {
        *problem = Utf8(path) + " could not be made: " + SystemError(GetLastError());
        return false;
    }
    if (!MakeFolder(parent, problem))
        return false;
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    *problem = Utf8(path) + " could not be made: " + SystemError(GetLastError());
    return false;
}

// ---------------------------------------------------------------------------
// What the runner finds on the machine

struct Facts
{
    bool elevated = false;
    std::string windows;
    std::string wine;   // empty on Windows
    std::string machine;
    WORD machineType = IMAGE_FILE_MACHINE_UNKNOWN;
    std::string no32BitSystem;   // why 32-bit programs cannot run beside 64-bit ones, if they cannot
    UINT codePage = 0;
    int dpi = 0;
    std::string viewer;   // the debug-output viewer's mapping, if one listens
};

// Elevated as the standard check has it: the administrators' group is
// enabled in the token, as it is only in an elevated one where UAC is on.
bool Elevated()
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD cbSid = sizeof(sid);
    BOOL member = FALSE;
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &cbSid) &&
           CheckTokenMembership(nullptr, sid, &member) && member;
}

std::string RegistryText(HKEY root, const wchar_t* path, const wchar_t* name)
{
    wchar_t value[256] = L"";
    DWORD cb = sizeof(value);
    if (RegGetValueW(root, path, name, RRF_RT_REG_SZ, nullptr, value, &cb) != ERROR_SUCCESS)
        return std::string();
    return Utf8(value);
}

std::string WindowsVersion()
{
    RTL_OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    auto rtlGetVersion = SystemFunction<LONG(WINAPI*)(RTL_OSVERSIONINFOW*)>(GetModuleHandleW(L"ntdll.dll"),
                                                                              "RtlGetVersion");
    if (rtlGetVersion == nullptr || rtlGetVersion(&version) != 0)
        return "unknown";
    const wchar_t* kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    std::string text = Format("%lu.%lu.%lu", version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber);
    DWORD update = 0, cb = sizeof(update);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersion, L"UBR", RRF_RT_REG_DWORD, nullptr,
                     &update, &cb) == ERROR_SUCCESS)
        text += Format(".%lu", update);
    std::string product = RegistryText(HKEY_LOCAL_MACHINE, kCurrentVersion, L"ProductName");
    std::string release = RegistryText(HKEY_LOCAL_MACHINE, kCurrentVersion, L"DisplayVersion");
    if (!product.empty())
        text += " (" + product + (release.empty() ? "" : ", " + release) + ")";
    return text;
}

// A 32-bit program on a 64-bit system loads its system DLLs from the
// 32-bit system folder. A 64-bit Windows without that part, or a 64-bit
// Wine without its 32-bit half, has none there: such a Wine still starts
// the program, which then fails before its first line and ends with 0.
std::string Missing32BitSystem()
{
    wchar_t folder[MAX_PATH] = L"";
    UINT cch = GetSystemWow64DirectoryW(folder, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return "no 32-bit system folder";
    const std::wstring ntdll = std::wstring(folder) + L"\\ntdll.dll";
    if (GetFileAttributesW(ntdll.c_str()) == INVALID_FILE_ATTRIBUTES)
        return "no 32-bit system: " + Utf8(ntdll) + " is missing";
    return std::string();
}

Facts FindFacts()
{
    Facts facts;
    facts.elevated = Elevated();
    facts.windows = WindowsVersion();
    auto wineVersion = SystemFunction<const char*(CDECL*)(void)>(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    if (wineVersion != nullptr)
        facts.wine = wineVersion();
    SYSTEM_INFO system = {};
    GetNativeSystemInfo(&system);
    switch (system.wProcessorArchitecture)
    {
    case PROCESSOR_ARCHITECTURE_AMD64: facts.machine = "x64"; facts.machineType = IMAGE_FILE_MACHINE_AMD64; break;
    case PROCESSOR_ARCHITECTURE_INTEL: facts.machine = "x86"; facts.machineType = IMAGE_FILE_MACHINE_I386; break;
    case 12: facts.machine = "ARM64"; facts.machineType = 0xAA64; break;   // PROCESSOR_ARCHITECTURE_ARM64
    default: facts.machine = Format("architecture %u", system.wProcessorArchitecture);
    }
    if (facts.machineType != IMAGE_FILE_MACHINE_I386)
        facts.no32BitSystem = Missing32BitSystem();
    facts.codePage = GetACP();
    HDC screen = GetDC(nullptr);
    facts.dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    // A viewer makes the buffer that OutputDebugString writes into: of the
    // session, or the global one that a viewer of every session makes.
    for (const char* name : { "DBWIN_BUFFER", "Global\\DBWIN_BUFFER" })
    {
        HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
        if (mapping == nullptr)
            continue;
        CloseHandle(mapping);
        if (facts.viewer.empty())
            facts.viewer = name;
    }
    return facts;
}

// ---------------------------------------------------------------------------
// The kit's lists

struct KitProgram
{
    std::string written;       // its path as tests.txt writes it
    std::wstring path;
    std::string name;          // of its results: the path with '\' made '-', without .exe
    DWORD limitSeconds = 0;
    std::string arguments;     // what else its command line holds
};

struct Kit
{
    std::vector<KitProgram> programs;
    std::vector<RegistryKey> keys;
    std::vector<std::wstring> leftovers;
};

bool ReadKitFile(const std::wstring& kit, const char* name, std::vector<std::string>* lines, std::string* problem)
{
    std::string content;
    DWORD error = ERROR_SUCCESS;
    if (ReadWholeFile(Join(kit, Wide(name)), &content, &error) != FileRead::Read)
    {
        *problem = Format("the kit has no %s it can read (%s)", name, SystemError(error).c_str());
        return false;
    }
    if (StartsWith(content, "\xEF\xBB\xBF"))
        content.erase(0, 3);
    *lines = Lines(OutputAsUtf8(content));
    return true;
}

bool IsComment(const std::string& line)
{
    std::string trimmed = Trim(line);
    return trimmed.empty() || trimmed[0] == '#';
}

bool HasBadComponent(const std::wstring& path)
{
    size_t begin = 0;
    for (;;)
    {
        size_t end = path.find(L'\\', begin);
        std::wstring component = path.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
        if (component.empty() || component == L"." || component == L"..")
            return true;
        if (end == std::wstring::npos)
            return false;
        begin = end + 1;
    }
}

bool ReadTests(const std::wstring& kit, Kit* result, std::string* problem)
{
    std::vector<std::string> lines;
    if (!ReadKitFile(kit, "tests.txt", &lines, problem))
        return false;
    unsigned number = 0;
    for (const std::string& line : lines)
    {
        ++number;
        if (IsComment(line))
            continue;
        const std::string where = Format("tests.txt, line %u: ", number);
        std::string rest = Trim(line);
        KitProgram program;
        if (rest[0] == '"')
        {
            size_t close = rest.find('"', 1);
            if (close == std::string::npos)
            {
                *problem = where + "a quote that does not end";
                return false;
            }
            program.written = rest.substr(1, close - 1);
            rest = Trim(rest.substr(close + 1));
        }
        else
        {
            program.written = Words(rest)[0];
            rest = Trim(rest.substr(program.written.size()));
        }
        std::string limit = Words(rest).empty() ? std::string() : Words(rest)[0];
        program.arguments = Trim(rest.substr(limit.size()));
        std::wstring relative = Wide(program.written);
        for (wchar_t& c : relative)
            if (c == L'/')
                c = L'\\';
        program.written = Utf8(relative);
        if (limit.empty() || limit.find_first_not_of("0123456789") != std::string::npos || limit.size() > 6 ||
            atoi(limit.c_str()) == 0)
        {
            *problem = where + "after the program, its time limit in seconds: a whole number from 1";
            return false;
        }
        program.limitSeconds = atoi(limit.c_str());
        if (relative.size() < 5 || relative[0] == L'\\' || relative.find(L':') != std::wstring::npos ||
            HasBadComponent(relative) || !SameName(relative.substr(relative.size() - 4), L".exe"))
        {
            *problem = where + "\"" + program.written +
                       "\" is not a program's path inside the kit (x64\\reset_tests.exe)";
            return false;
        }
        program.path = Join(kit, relative);
        program.name = program.written.substr(0, program.written.size() - 4);
        for (char& c : program.name)
            if (c == '\\')
                c = '-';
        for (const KitProgram& earlier : result->programs)
            if (SameName(Wide(earlier.name), Wide(program.name)))
            {
                *problem = where + program.written + " is listed twice";
                return false;
            }
        result->programs.push_back(program);
    }
    return true;
}

bool ReadCleanup(const std::wstring& kit, Kit* result, std::string* problem)
{
    std::vector<std::string> lines;
    if (!ReadKitFile(kit, "cleanup.txt", &lines, problem))
        return false;
    static const struct
    {
        const wchar_t* prefix;
        const wchar_t* root;
    } kRoots[] = { { L"HKLM\\", L"HKLM" }, { L"HKEY_LOCAL_MACHINE\\", L"HKLM" },
                   { L"HKCU\\", L"HKCU" }, { L"HKEY_CURRENT_USER\\", L"HKCU" } };
    unsigned number = 0;
    for (const std::string& line : lines)
    {
        ++number;
        if (IsComment(line))
            continue;
        const std::string where = Format("cleanup.txt, line %u: ", number);
        std::wstring entry = Wide(Trim(line));
        while (entry.size() > 3 && entry.back() == L'\\')
            entry.pop_back();
        bool isKey = false;
        for (const auto& root : kRoots)
        {
            size_t cch = wcslen(root.prefix);
            if (entry.size() <= cch || !SameName(entry.substr(0, cch), root.prefix))
                continue;
            isKey = true;
            std::wstring path = entry.substr(cch);
            if (HasBadComponent(path) || path.find(L'\\') == std::wstring::npos ||
                path.find_first_of(L"*?") != std::wstring::npos || SameName(path, kStateKey))
            {
                *problem = where + "a registry key of the tests' own, two levels down at least, without '*' or "
                                   "'?' (HKLM\\SOFTWARE\\Tovra)";
                return false;
            }
            // HKLM has a view for 64-bit and one for 32-bit programs; HKCU's software is one.
            result->keys.push_back({ root.root, KEY_WOW64_64KEY, path, false, {} });
            if (wcscmp(root.root, L"HKLM") == 0)
                result->keys.push_back({ root.root, KEY_WOW64_32KEY, path, false, {} });
        }
        if (isKey)
            continue;
        wchar_t expanded[MAX_PATH * 2];
        DWORD cch = ExpandEnvironmentStringsW(entry.c_str(), expanded, sizeof(expanded) / sizeof(expanded[0]));
        std::wstring path = cch > 0 && cch <= sizeof(expanded) / sizeof(expanded[0]) ? expanded : L"";
        std::wstring name = NameOf(path);
        const wchar_t drive = path.empty() ? L'\0' : path[0];
        bool absolute = path.size() > 3 && ((drive >= L'a' && drive <= L'z') || (drive >= L'A' && drive <= L'Z')) &&
                        path[1] == L':' && path[2] == L'\\';
        if (!absolute || HasBadComponent(path.substr(3)) || path.find(L'%') != std::wstring::npos ||
            path.find_first_of(L"<>|\"/") != std::wstring::npos || path.find(L':', 2) != std::wstring::npos ||
            FolderOf(path).find_first_of(L"*?") != std::wstring::npos ||
            name.find_first_not_of(L"*?") == std::wstring::npos)
        {
            *problem = where + "a full path (c:\\elsewhere), '*' and '?' only in its last name and never all of "
                               "it, or a registry key of HKLM or HKCU; environment variables known";
            return false;
        }
        result->leftovers.push_back(path);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The hosts file, and whether this system resolves names from it

// Where this Windows reads its hosts file: the folder that the TCP/IP
// parameters name, or else the system's drivers\etc.
std::wstring HostsFilePath()
{
    wchar_t folder[MAX_PATH] = L"";
    DWORD cb = sizeof(folder), type = REG_NONE;
    HKEY key = nullptr;
    bool named = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
    {
        named = RegQueryValueExW(key, L"DataBasePath", nullptr, &type, reinterpret_cast<BYTE*>(folder), &cb) ==
                    ERROR_SUCCESS &&
                (type == REG_SZ || type == REG_EXPAND_SZ) && cb >= sizeof(wchar_t) * 2 &&
                folder[sizeof(folder) / sizeof(folder[0]) - 1] == L'\0';
        RegCloseKey(key);
    }
    wchar_t expanded[MAX_PATH];
    if (named)
    {
        DWORD cch = ExpandEnvironmentStringsW(folder, expanded, sizeof(expanded) / sizeof(expanded[0]));
        if (cch > 0 && cch <= sizeof(expanded) / sizeof(expanded[0]) && expanded[0] != L'\0')
            return Join(expanded, L"hosts");
    }
    UINT cch = GetSystemDirectoryW(expanded, sizeof(expanded) / sizeof(expanded[0]));
    return Join(std::wstring(expanded, cch < sizeof(expanded) / sizeof(expanded[0]) ? cch : 0), L"drivers\\etc\\hosts");
}

bool ProbeHostResolves()
{
    hostent* host = gethostbyname(kProbeHost);
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_length != sizeof(in_addr))
        return false;
    for (char** address = host->h_addr_list; *address != nullptr; ++address)
    {
        in_addr ip;
        memcpy(&ip, *address, sizeof(ip));
        if (ip.s_addr == htonl(INADDR_LOOPBACK))
            return true;
    }
    return false;
}

// Whether a name written into the hosts file resolves; the file is put
// back by the caller, whatever happens here.
bool NamesResolveFromHostsFile(const HostsFile& hosts, std::string* why)
{
    std::string line = std::string("127.0.0.1 ") + kProbeHost + "\r\n";
    if (hosts.existed && !hosts.content.empty() && hosts.content.back() != '\n')
        line = "\r\n" + line;
    DWORD error = ERROR_SUCCESS;
    if (!AppendToFile(hosts.path, line, &error))
    {
        *why = "the hosts file could not be written: " + SystemError(error);
        return false;
    }
    // The name service may take a moment to see the file change.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (attempt > 0)
            Sleep(500);
        FlushNameCache();
        if (ProbeHostResolves())
            return true;
    }
    *why = "names do not resolve from the hosts file here";
    return false;
}

// ---------------------------------------------------------------------------
// Running one program

struct ProgramReport
{
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    double seconds = 0;
    std::vector<std::string> lines;   // under the program's own line in the summary

    void Fail(const std::string& what)
    {
        ++failed;
        lines.push_back("  failed: " + what);
    }
};

std::string ExitCodeText(DWORD code)
{
    return code >= 0xC0000000 ? Format("0x%08lX", code) : Format("%lu", code);
}

// The machine that a program file is built for, from its header; 0 if it
// is no program file.
WORD MachineOf(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return IMAGE_FILE_MACHINE_UNKNOWN;
    IMAGE_DOS_HEADER dos = {};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header = {};
    DWORD read = 0;
    bool ok = ReadFile(file, &dos, sizeof(dos), &read, nullptr) && read == sizeof(dos) &&
              dos.e_magic == IMAGE_DOS_SIGNATURE &&
              SetFilePointer(file, dos.e_lfanew, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
              ReadFile(file, &signature, sizeof(signature), &read, nullptr) && read == sizeof(signature) &&
              signature == IMAGE_NT_SIGNATURE && ReadFile(file, &header, sizeof(header), &read, nullptr) &&
              read == sizeof(header);
    CloseHandle(file);
    return ok ? header.Machine : IMAGE_FILE_MACHINE_UNKNOWN;
}

std::string MachineName(WORD machine)
{
    switch (machine)
    {
    case IMAGE_FILE_MACHINE_I386: return "32-bit (x86)";
    case IMAGE_FILE_MACHINE_AMD64: return "64-bit (x64)";
    case 0xAA64: return "ARM64";
    default: return Format("machine 0x%04X", machine);
    }
}

// Why a program for another machine is skipped.
std::string CannotStart(WORD machine, const Facts& facts, const std::string& why)
{
    return "a " + MachineName(machine) + " program, which this " + facts.machine +
           (facts.wine.empty() ? " Windows" : " Wine") + " cannot start (" + why + ")";
}

// A 32-bit program where the system has no 32-bit half: looked at before
// the start, since a 64-bit Wine without one starts it, and the program
// then ends with 0 before its first line.
bool No32BitSystemFor(const std::wstring& path, const Facts& facts, std::string* reason)
{
    WORD machine = MachineOf(path);
    if (machine != IMAGE_FILE_MACHINE_I386 || machine == facts.machineType || facts.no32BitSystem.empty())
        return false;
    *reason = CannotStart(machine, facts, facts.no32BitSystem);
    return true;
}

// Whether a program that could not be started was one that this Windows
// cannot run at all: built for another machine, one that Windows refused
// as such. A 64-bit Windows without its 32-bit part refuses a 32-bit
// program with ERROR_BAD_EXE_FORMAT or ERROR_EXE_MACHINE_TYPE_MISMATCH;
// 64-bit Wine without its 32-bit loader with ERROR_INTERNAL_ERROR.
bool StartRefusedForMachine(const std::wstring& path, DWORD error, const Facts& facts, std::string* reason)
{
    WORD machine = MachineOf(path);
    if (machine == IMAGE_FILE_MACHINE_UNKNOWN || machine == facts.machineType ||
        (error != ERROR_BAD_EXE_FORMAT && error != ERROR_EXE_MACHINE_TYPE_MISMATCH && error != ERROR_INTERNAL_ERROR))
        return false;
    *reason = CannotStart(machine, facts, SystemError(error));
    return true;
}

std::vector<DWORD> ProcessesIn(HANDLE job)
{
    // Room for many more than any test leaves running.
    struct
    {
        JOBOBJECT_BASIC_PROCESS_ID_LIST list;
        ULONG_PTR more[255];
    } ids = {};
    std::vector<DWORD> processes;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr) &&
        GetLastError() != ERROR_MORE_DATA)
        return processes;
    const ULONG_PTR* id = ids.list.ProcessIdList;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i)
        processes.push_back(id[i]);
    return processes;
}

bool WaitUntilEmpty(HANDLE job, DWORD ms)
{
    ULONGLONG start = GetTickCount64();
    while (!ProcessesIn(job).empty())
    {
        if (GetTickCount64() - start >= ms)
            return false;
        Sleep(50);
    }
    return true;
}

// The program file of a running process; empty if it cannot be asked.
std::wstring ImageOf(DWORD id)
{
    wchar_t image[MAX_PATH * 2] = L"";
    DWORD cch = sizeof(image) / sizeof(image[0]);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    bool named = process != nullptr && QueryFullProcessImageNameW(process, 0, image, &cch);
    if (process != nullptr)
        CloseHandle(process);
    return named ? std::wstring(image, cch) : std::wstring();
}

// The console host that Windows starts for a program without a console
// window is the runner's doing, not the program's: it goes when the last
// program of its console does.
bool IsConsoleHost(const std::wstring& image)
{
    wchar_t system[MAX_PATH];
    UINT cch = GetSystemDirectoryW(system, sizeof(system) / sizeof(system[0]));
    return cch > 0 && cch < sizeof(system) / sizeof(system[0]) && SameName(image, Join(system, L"conhost.exe"));
}

// A program's log, as text.
// A file of the results, read through the results folder.
FileRead ReadResultsFile(const ResultsFolder& results, const std::wstring& name, std::string* content)
{
    CHeldPath file;
    std::string problem;
    content->clear();
    if (!results.Open(name, GENERIC_READ, OPEN_EXISTING, &file, &problem))
        return file.Error() == ERROR_FILE_NOT_FOUND ? FileRead::Missing : FileRead::Failed;
    DWORD error = ERROR_SUCCESS;
    return ReadAll(file.Handle(), content, &error) ? FileRead::Read : FileRead::Failed;
}

// A file of the results written whole, made afresh.
bool WriteResultsFile(const ResultsFolder& results, const std::wstring& name, const std::string& content)
{
    CHeldPath file;
    std::string problem;
    return results.Open(name, GENERIC_WRITE, CREATE_ALWAYS, &file, &problem) && WriteAll(file.Handle(), content);
}

std::vector<std::string> LastLines(const std::vector<std::string>& lines, size_t count)
{
    std::vector<std::string> last;
    for (size_t i = lines.size(); i > 0 && last.size() < count; --i)
        if (!Trim(lines[i - 1]).empty())
            last.insert(last.begin(), lines[i - 1]);
    return last;
}

// The test that GoogleTest had begun and not finished, by its log.
std::string TestRunningAtEnd(const std::vector<std::string>& lines)
{
    std::string running;
    for (const std::string& line : lines)
    {
        if (StartsWith(line, "[ RUN      ] "))
            running = Trim(line.substr(13));
        else if (StartsWith(line, "[       OK ] ") || StartsWith(line, "[  FAILED  ] ") ||
                 StartsWith(line, "[  SKIPPED ] "))
            running.clear();
    }
    return running;
}

class Handle
{
public:
    explicit Handle(HANDLE handle = nullptr) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle()
    {
        if (m_handle != nullptr)
            CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HANDLE m_handle;
};

// Starts the program suspended in a job of its own, which nothing it starts
// can leave and which ends everything in it when it is closed; waits for
// it up to its time limit; ends whatever of it is left.
ProgramReport RunProgram(const KitProgram& program, const ResultsFolder& results, const Facts& facts)
{
    ProgramReport report;
    const std::wstring xmlName = Wide(program.name) + L".xml", logName = Wide(program.name) + L".log";
    const std::wstring xml = Join(results.Path(), xmlName);
    const std::string suite = program.name;
    auto runnersResult = [&](const std::string& test, TestOutcome::Kind kind, const std::string& message,
                             const std::string& detail) {
        WriteResultsFile(results, xmlName, RunnersResults(suite, test, kind, message, detail, report.seconds));
        if (kind == TestOutcome::Skipped)
        {
            ++report.skipped;
            report.lines.push_back("  skipped: " + suite + "." + test + ": " + message);
        }
        else
        {
            report.Fail(suite + "." + test + ": " + message);
        }
    };

    // A 32-bit program where there is no 32-bit system: not started, since
    // a Wine without one would start it and report it ended well.
    std::string cannotRun;
    if (No32BitSystemFor(program.path, facts, &cannotRun))
    {
        runnersResult("CannotRunHere", TestOutcome::Skipped, cannotRun, std::string());
        return report;
    }

    // The log is made in the results folder, and handed on as a copy of
    // its handle that the program inherits.
    SECURITY_ATTRIBUTES inherited = { sizeof(inherited), nullptr, TRUE };
    CHeldPath logFile;
    std::string problem;
    HANDLE inheritedLog = nullptr;
    if (!results.Open(logName, GENERIC_WRITE, CREATE_NEW, &logFile, &problem) ||
        !DuplicateHandle(GetCurrentProcess(), logFile.Handle(), GetCurrentProcess(), &inheritedLog, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    {
        runnersResult("CouldNotStart", TestOutcome::Failed,
                      "its log could not be made: " + (problem.empty() ? SystemError(GetLastError()) : problem),
                      std::string());
        return report;
    }
    Handle output(inheritedLog);
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                             nullptr));
    if (!input)
    {
        runnersResult("CouldNotStart", TestOutcome::Failed,
                      "its input could not be opened: " + SystemError(GetLastError()), std::string());
        return report;
    }
    // Only these two handles go to the program, whatever else is inheritable.
    HANDLE handles[] = { output.Get(), input.Get() };
    SIZE_T cbAttributes = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &cbAttributes);
    std::vector<BYTE> attributeBuffer(cbAttributes);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &cbAttributes) &&
                  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                            sizeof(handles), nullptr, nullptr);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.Get();
    startup.StartupInfo.hStdOutput = output.Get();
    startup.StartupInfo.hStdError = output.Get();
    startup.lpAttributeList = listed ? attributes : nullptr;

    std::wstring commandLine = L"\"" + program.path + L"\" \"--gtest_output=xml:" + xml + L"\"";
    if (!program.arguments.empty())
        commandLine += L" " + Wide(program.arguments);
    const std::wstring folder = FolderOf(program.path);
    PROCESS_INFORMATION started = {};
    const ULONGLONG start = GetTickCount64();
    BOOL created = CreateProcessW(program.path.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED | CREATE_NO_WINDOW |
                                      (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                  nullptr, folder.c_str(), &startup.StartupInfo, &started);
    DWORD startError = GetLastError();
    if (listed)
        DeleteProcThreadAttributeList(attributes);
    if (!created)
    {
        std::string reason;
        if (StartRefusedForMachine(program.path, startError, facts, &reason))
            runnersResult("CannotRunHere", TestOutcome::Skipped, reason, std::string());
        else
            runnersResult("CouldNotStart", TestOutcome::Failed, "could not be started: " + SystemError(startError),
                          std::string());
        return report;
    }
    Handle process(started.hProcess);
    Handle thread(started.hThread);

    Handle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job ||
        !SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
        !AssignProcessToJobObject(job.Get(), process.Get()))
    {
        DWORD error = GetLastError();
        TerminateProcess(process.Get(), kEndedByRunner);
        WaitForSingleObject(process.Get(), kEndingMs);
        runnersResult("CouldNotStart", TestOutcome::Failed,
                      "could not be put in a job of its own: " + SystemError(error), std::string());
        return report;
    }
    ResumeThread(thread.Get());

    bool endedAtLimit = WaitForSingleObject(process.Get(), program.limitSeconds * 1000) == WAIT_TIMEOUT;
    if (endedAtLimit)
    {
        TerminateJobObject(job.Get(), kEndedByRunner);
        WaitForSingleObject(process.Get(), kEndingMs);
    }
    report.seconds = (GetTickCount64() - start) / 1000.0;
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(process.Get(), &exitCode);

    // Whatever it started and left running is ended, and named.
    if (!WaitUntilEmpty(job.Get(), endedAtLimit ? kEndingMs : kAfterEndMs))
    {
        std::vector<std::string> left;
        for (DWORD id : ProcessesIn(job.Get()))
        {
            std::wstring image = ImageOf(id);
            if (!IsConsoleHost(image))
                left.push_back((image.empty() ? std::string("a process") : Utf8(NameOf(image))) +
                               Format(" (process %lu)", id));
        }
        TerminateJobObject(job.Get(), kEndedByRunner);
        bool ended = WaitUntilEmpty(job.Get(), kEndingMs);
        std::string names;
        for (const std::string& name : left)
            names += (names.empty() ? "" : ", ") + name;
        if (!left.empty())
            report.Fail("left " + std::to_string(left.size()) + (left.size() == 1 ? " process" : " processes") +
                        " running: " + names + (ended ? "; ended" : "; not all could be ended"));
        else if (!ended)
            report.Fail("its console host could not be ended");
    }

    std::string logContent;
    ReadResultsFile(results, logName, &logContent);
    const std::vector<std::string> logLines = Lines(OutputAsUtf8(logContent));
    const std::string running = TestRunningAtEnd(logLines);
    std::string detail = "the last lines of its log, " + Utf8(logName) + ":\n";
    for (const std::string& line : LastLines(logLines, 20))
        detail += line + "\n";

    std::string content;
    FileRead read = ReadResultsFile(results, xmlName, &content);
    std::vector<TestOutcome> outcomes;
    bool parsed = read == FileRead::Read && ReadResults(content, &outcomes);
    if (!parsed)
    {
        std::string test, message;
        if (endedAtLimit)
        {
            test = "EndedAtItsTimeLimit";
            message = Format("ended at its time limit of %lu s", program.limitSeconds);
        }
        else if (read != FileRead::Read)
        {
            test = "EndedWithoutResults";
            message = "ended with exit code " + ExitCodeText(exitCode) + " without writing its results";
        }
        else
        {
            test = "ResultsDoNotParse";
            const std::wstring kept = Wide(program.name) + L".unparsed.xml";
            CHeldPath unparsed, written;
            bool moved = results.Open(kept, GENERIC_WRITE, CREATE_NEW, &written, &problem) &&
                         WriteAll(written.Handle(), content) &&
                         results.Open(xmlName, DELETE, OPEN_EXISTING, &unparsed, &problem) &&
                         unparsed.MarkForDeletion();
            message = "ended with exit code " + ExitCodeText(exitCode) + "; its results do not parse" +
                      (moved ? " (kept as " + Utf8(NameOf(kept)) + ")" : "");
        }
        if (!running.empty())
            message += "; the test running then: " + running;
        runnersResult(test, TestOutcome::Failed, message, detail);
        for (const std::string& line : LastLines(logLines, 5))
            report.lines.push_back("      | " + line);
        return report;
    }

    for (const TestOutcome& outcome : outcomes)
    {
        switch (outcome.kind)
        {
        case TestOutcome::Passed: ++report.passed; break;
        case TestOutcome::Failed: report.Fail(outcome.name); break;
        case TestOutcome::Skipped:
            ++report.skipped;
            report.lines.push_back("  skipped: " + outcome.name + ": " +
                                   (outcome.reason.empty() ? "no reason given" : outcome.reason));
            break;
        }
    }
    if (endedAtLimit)
        report.Fail(Format("ended at its time limit of %lu s, after writing its results", program.limitSeconds));
    else if (exitCode != 0 && report.failed == 0)
        report.Fail("ended with exit code " + ExitCodeText(exitCode) + ", though none of its tests failed");
    return report;
}

// ---------------------------------------------------------------------------
// The run

std::string Now()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return Format("%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                  now.wSecond);
}

int Run(const std::wstring& kitArgument, const std::wstring& resultsArgument)
{
    const std::wstring kit = FullPath(kitArgument);
    const std::wstring results = FullPath(resultsArgument);
    std::string problem;
    if (kit.empty() || results.empty())
    {
        Print("runner: stopped: the kit's folder and the results' folder must be paths");
        return kRunStopped;
    }
    ResultsFolder resultsFolder;
    Report report;
    if (!MakeFolder(FolderOf(results), &problem) || !resultsFolder.Make(results, &problem) ||
        !report.Open(resultsFolder, &problem))
    {
        Print("runner: stopped: " + problem);
        return kRunStopped;
    }

    const Facts facts = FindFacts();
    report.Fact("started", Now());
    report.Fact("kit", Utf8(kit));
    report.Fact("elevated", facts.elevated ? "yes" : "no");
    report.Fact("windows", facts.windows);
    report.Fact("wine", facts.wine.empty() ? "no" : facts.wine);
    report.Fact("machine", facts.machine);
    if (facts.machineType != IMAGE_FILE_MACHINE_I386)
        report.Fact("32-bit programs", facts.no32BitSystem.empty() ? "run" : "cannot run: " + facts.no32BitSystem);
    report.Fact("ansi code page", Format("%u", facts.codePage));
    report.Fact("screen dpi", Format("%d", facts.dpi));
    report.Fact("debug-output viewer", facts.viewer.empty() ? "none running" : "running (" + facts.viewer + ")");
    if (!facts.elevated)
        return report.Stop("not elevated: run it from an elevated prompt: the tests write under C:\\Windows, HKLM "
                           "and the hosts file");
    if (!facts.viewer.empty())
        return report.Stop("another debug-output viewer is running (" + facts.viewer +
                           " is there): close it: the tests listen to the programs' debug output themselves");

    // What runs as administrator from here on only administrators may change.
    const TrustedAccounts trusted(!facts.wine.empty());
    if (!KitIsTrusted(kit, trusted, &problem))
        return report.Stop("the kit is not safe to run as administrator: " + problem +
                           ". Unpack it into a folder that only administrators can change, as README.txt says");

    Kit kitLists;
    if (!ReadTests(kit, &kitLists, &problem) || !ReadCleanup(kit, &kitLists, &problem))
        return report.Stop(problem);

    RunLock lock;
    if (!lock.Take(&problem))
        return report.Stop(problem);

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return report.Stop("Windows Sockets would not start");

    // An earlier run that was interrupted left its state: put back first
    // what it had saved.
    std::vector<std::string> notes;
    SavedState earlier;
    StateFound found = FindState(&earlier, &problem);
    if (found != StateFound::None)
    {
        Cleanup cleanup;
        if (found == StateFound::Found)
            RestoreAll(earlier, &cleanup);
        std::string said = found == StateFound::Found ? "an earlier run (" + earlier.started +
                                                            ") did not finish; put back first what it had saved"
                                                      : "an earlier run did not finish, and " + problem +
                                                            ": check the hosts file and cleanup.txt's keys by hand";
        for (const std::string& done : cleanup.done)
            said += "; " + done;
        for (const std::string& failed : cleanup.failed)
            said += "; NOT DONE: " + failed;
        report.Summary("note: " + said);
        if (!ForgetState(&problem))
            return report.Stop(problem);
    }

    SavedState state;
    state.started = Now() + ", kit " + Utf8(kit);
    if (!SaveHostsFile(HostsFilePath(), &state.hosts, &problem))
        return report.Stop(problem);
    for (RegistryKey key : kitLists.keys)
    {
        if (!SaveRegistryKey(&key, &problem))
            return report.Stop(problem);
        state.keys.push_back(key);
    }
    for (const std::wstring& pattern : kitLists.leftovers)
    {
        Leftovers leftovers;
        if (!SeeLeftovers(pattern, &leftovers, &problem))
            return report.Stop(problem);
        state.leftovers.push_back(leftovers);
    }
    if (!KeepState(state, &problem))
        return report.Stop(problem);

    report.Fact("hosts file", Utf8(state.hosts.path));
    std::string why;
    bool honoured = NamesResolveFromHostsFile(state.hosts, &why);
    Cleanup probeCleanup;
    RestoreHostsFile(state.hosts, &probeCleanup);
    FlushNameCache();
    if (!probeCleanup.failed.empty())
        return report.Stop(probeCleanup.failed.front());
    report.Fact("hosts file honoured", honoured ? "yes" : "no: " + why);
    if (honoured)
        SetEnvironmentVariableW(kHostsVariable, state.hosts.path.c_str());
    else
        SetEnvironmentVariableW(kHostsVariable, nullptr);
    report.Fact("given to the tests", honoured ? Utf8(kHostsVariable) + "=" + Utf8(state.hosts.path) : "nothing");

    int passed = 0, failed = 0, skipped = 0;
    // What could not be put back stays so, and is failed once, against the
    // program after which it was first found.
    std::set<std::string> leftBehind;
    for (const KitProgram& program : kitLists.programs)
    {
        Print(Format("running %s (time limit %lu s)", program.written.c_str(), program.limitSeconds));
        ProgramReport ran = RunProgram(program, resultsFolder, facts);
        Cleanup cleanup;
        RestoreAll(state, &cleanup);
        for (const std::string& done : cleanup.done)
            ran.lines.push_back("  cleaned up after it: " + done);
        for (const std::string& left : cleanup.failed)
            if (leftBehind.insert(left).second)
                ran.Fail("left behind: " + left);
        report.Summary(Format("%s: %d passed, %d failed, %d skipped, %.1f s", program.written.c_str(), ran.passed,
                              ran.failed, ran.skipped, ran.seconds));
        for (const std::string& line : ran.lines)
            report.Summary(line);
        passed += ran.passed;
        failed += ran.failed;
        skipped += ran.skipped;
    }

    Cleanup last;
    RestoreAll(state, &last);
    for (const std::string& done : last.done)
        report.Summary("note: at the end, " + done);
    for (const std::string& left : last.failed)
    {
        if (!leftBehind.insert(left).second)
            continue;
        report.Summary("failed: at the end, " + left);
        ++failed;
    }
    if (!ForgetState(&problem))
    {
        report.Summary("failed: " + problem);
        ++failed;
    }
    WSACleanup();

    if (kitLists.programs.empty())
        report.Summary("note: tests.txt names no program");
    if (!facts.wine.empty())
        report.Summary("note: under Wine " + facts.wine + ", not Windows: what only Windows shows is skipped");
    if (facts.codePage != 949)
        report.Summary(Format("note: the ANSI code page is %u, not 949 (Korean): the tests of Korean text skip",
                              facts.codePage));
    if (!honoured)
        report.Summary("note: " + why + ": the tests that need it skip");
    if (passed == 0 && failed == 0)
        report.Summary("note: no test passed: a run that shows nothing fails");
    report.Summary(Format("%d passed, %d failed, %d skipped", passed, failed, skipped));
    return passed > 0 && failed == 0 ? kRunPassed : kRunFailed;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    // A program that crashes ends, rather than wait for someone to close
    // the system's dialog about it; the programs started inherit this.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    if (argc != 3)
    {
        Print("usage: runner.exe KIT_DIR RESULTS_DIR");
        return kRunStopped;
    }
    return Run(argv[1], argv[2]);
}
