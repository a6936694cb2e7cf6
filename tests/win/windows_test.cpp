// What only a real Windows shows, checked there and skipped under Wine,
// each with its reason. What of them Wine can run (reading a program's
// import table, a registry key, a program file's icons, a window's icons
// in the test's own process, a client that answers late) runs here too.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <sstream>
#include <vector>

#include "agenttest.h"
#include "exitcodes.h"
#include "suite.h"
#include "wintest.h"
#include "../../reset/resource.h"
#include "../../agent/resource.h"

namespace
{
std::string Lower(std::string text)
{
    for (char& c : text)
        c = tolower(static_cast<unsigned char>(c));
    return text;
}

std::string Joined(const std::set<std::string>& names)
{
    std::string joined;
    for (const std::string& name : names)
        joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

// ---------------------------------------------------------------------------
// The running programs' icons, read from another process. Wine keeps an
// icon in the process that loaded it and sends neither WM_GETICON nor
// WM_QUERYDRAGICON to another process's window; on Windows an icon handle
// is the window manager's, readable from any process of the session.

struct IconQuestion
{
    const char* name;
    UINT message;
    WPARAM wParam;
};
const IconQuestion kIconQuestions[] = { { "WM_GETICON ICON_BIG", WM_GETICON, ICON_BIG },
                                        { "WM_GETICON ICON_SMALL", WM_GETICON, ICON_SMALL },
                                        { "WM_QUERYDRAGICON", WM_QUERYDRAGICON, 0 } };

// A program file's icon of one id at the system's icon size, loaded from
// its resources alone, none of its code prepared; the caller destroys it.
// Not shared, so it outlives the file's mapping.
HICON IconOfProgramFile(const std::string& program, UINT nID)
{
    HMODULE hModule =
        LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (hModule == nullptr)
        return nullptr;
    HANDLE hImage = LoadImageA(hModule, MAKEINTRESOURCEA(nID), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                               GetSystemMetrics(SM_CYICON), 0);
    FreeLibrary(hModule);
    return static_cast<HICON>(hImage);
}

// The window's big and small icon and its drag icon are each the icon of
// that id in the program file, pixel for pixel. The programs load their
// icon once, at the system's icon size, and give it as both window icons
// (the system scales it where it draws a small one), so each is held
// against that one size.
void ExpectProgramsIcon(HWND hWnd, const std::string& program, UINT nIDIcon)
{
    HICON hExpected = IconOfProgramFile(program, nIDIcon);
    const DWORD error = GetLastError();
    ASSERT_NE(nullptr, hExpected) << "no icon " << nIDIcon << " in " << program << " (error " << error << ")";
    const IconPixels want = PixelsOfIcon(hExpected);
    DestroyIcon(hExpected);
    ASSERT_FALSE(want.mask.empty()) << "the program's icon " << nIDIcon << " could not be read";
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), want.cx);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), want.cy);
    for (const IconQuestion& ask : kIconQuestions)
    {
        DWORD_PTR answer = 0;
        EXPECT_NE(0, SendMessageTimeoutA(hWnd, ask.message, ask.wParam, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                                         MachineWait(5000).Ms(), &answer))
            << ask.name << " was not answered";
        HICON hIcon = reinterpret_cast<HICON>(answer);
        if (hIcon == nullptr)
        {
            ADD_FAILURE() << ask.name << " answered no icon";
            continue;
        }
        const IconPixels got = PixelsOfIcon(hIcon);
        EXPECT_TRUE(got == want) << ask.name << ": " << got.cx << "x" << got.cy << ", not the program's icon "
                                 << nIDIcon << " (" << want.cx << "x" << want.cy << ") pixel for pixel";
    }
}

// A window of the test's own that gives its icons as the programs' windows
// do: the one icon as both window icons and as its drag icon.
LRESULT CALLBACK IconWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYDRAGICON)
        return GetWindowLongPtrA(hWnd, GWLP_USERDATA);
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

// Wine carries the icon questions within a process: the reading and the
// comparison that the cross-process test makes, on the test's own window,
// against icons loaded from each program file as that test loads them.
TEST(WindowsIcons, ReaderSeesEachProgramsIconOnAWindowOfTheTestsOwn)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = IconWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TovraIconWindow";
    RegisterClassA(&wc);
    HWND hWnd = CreateWindowA(wc.lpszClassName, "icons", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                              nullptr);
    ASSERT_NE(nullptr, hWnd);

    const struct
    {
        const char* program;
        UINT nIDIcon;
    } programs[] = { { "reset.exe", IDI_RESET_SMALL }, { "tovra_agent.exe", IDI_AGENT } };
    for (const auto& p : programs)
    {
        SCOPED_TRACE(p.program);
        HICON hIcon = IconOfProgramFile(BuildPath(p.program), p.nIDIcon);
        EXPECT_NE(nullptr, hIcon) << "no icon " << p.nIDIcon << " in the program file";
        if (hIcon == nullptr)
            continue;
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(hIcon));
        SendMessageA(hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hIcon));
        SendMessageA(hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(hIcon));
        ExpectProgramsIcon(hWnd, BuildPath(p.program), p.nIDIcon);
        SendMessageA(hWnd, WM_SETICON, ICON_BIG, 0);
        SendMessageA(hWnd, WM_SETICON, ICON_SMALL, 0);
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
        DestroyIcon(hIcon);
    }
    DestroyWindow(hWnd);
}

// reset.exe's dialog and the agent's upgrade window, as they run, show
// another process the icon of their program file.
// Wine keeps an icon in the process that loaded it and sends no
// WM_GETICON or WM_QUERYDRAGICON to another process's window.
TEST(WindowsIcons, RunningProgramsShowTheirFilesIconToAnotherProcess)
{
    const std::string reset = BuildPath("reset.exe");
    Process resetProcess = Process::Start(reset, "reset.exe");
    ASSERT_TRUE(resetProcess.Started()) << "CreateProcess failed: " << GetLastError();
    HWND hDlg = resetProcess.WaitForWindow(kStartWait, true, kDialogClass);
    ASSERT_NE(nullptr, hDlg) << "reset.exe showed no window";
    {
        SCOPED_TRACE("reset.exe");
        todo_wine ExpectProgramsIcon(hDlg, reset, IDI_RESET_SMALL);
    }
    // No, as its button tells the dialog when clicked: nothing is touched.
    PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
    ASSERT_TRUE(resetProcess.WaitExit(kStartWait)) << "reset.exe did not end after No";
    EXPECT_EQ(static_cast<DWORD>(RESET_DECLINED), resetProcess.ExitCode());

    // With no updater in its current directory the agent opens nothing
    // when its five seconds are up, and ends.
    TempFolder folder("windows_icons");
    ASSERT_TRUE(folder.Made()) << folder.Why();
    ASSERT_TRUE(CopyProgram("tovra_agent.exe", folder.Path()));
    const std::string working = folder / "working";
    ASSERT_TRUE(CreateDirectoryA(working.c_str(), nullptr));
    const std::string agentPath = folder / "tovra_agent.exe";
    Process agent = Process::Start(agentPath, "tovra_agent.exe upgrade", working.c_str());
    ASSERT_TRUE(agent.Started()) << "CreateProcess failed: " << GetLastError();
    HWND hWnd = agent.WaitForWindow(kStartWait, true, kDialogClass);
    ASSERT_NE(nullptr, hWnd) << "the agent showed no window";
    {
        SCOPED_TRACE("tovra_agent.exe upgrade");
        todo_wine ExpectProgramsIcon(hWnd, agentPath, IDI_AGENT);
    }
    ASSERT_TRUE(agent.WaitExit(MachineWait(15000))) << "the agent did not end after its five seconds";
    EXPECT_EQ(static_cast<DWORD>(AGENT_NO_UPDATER), agent.ExitCode());
}

// ---------------------------------------------------------------------------
// A client that stops answering, and answers again only after the agent
// has given up on its check message (3 s). The window manager takes back
// a sent message that the receiving thread has not received when the
// sender's time-out elapses: once the client answers again, it does not
// get the message late. (Windows as "The Old New Thing" describes it,
// "What happens to a sent message when SendMessageTimeout reaches its
// timeout?", 2011-09-15; Wine's server does the same.) So the agent's
// give-up leaves nothing behind that the client would act on after the
// agent has ended.

const DWORD kReplyTimeout = 3000;
const DWORD kPause = 2000;
// Longer than the agent's patience; the client answers again while the
// agent pauses, well before it ends.
const DWORD kClientHangs = 4000;

TEST(WindowsCheckMessage, ClientThatAnswersOnlyAfterTheTimeoutNeverGetsTheMessageLate)
{
    TempFolder folder("windows_check");
    ASSERT_TRUE(folder.Made()) << folder.Why();
    ASSERT_TRUE(CopyProgram("tovra_agent.exe", folder.Path()));
    const std::string recordFile = folder / "client.txt";
    Process client;
    ASSERT_TRUE(StartClientStandIn(recordFile, "settings hang=" + std::to_string(kClientHangs), &client))
        << "the client stand-in did not get ready";
    HWND hClient = client.FindWindow(false, "TovraClientStandIn");
    ASSERT_NE(nullptr, hClient) << "the client stand-in has no window";

    DebugOutput output;
    ASSERT_TRUE(output.Listening()) << "another debug-output viewer listens";
    Process agent = Process::Start(folder / "tovra_agent.exe", "tovra_agent.exe -check", folder.Path().c_str());
    ASSERT_TRUE(agent.Started()) << "CreateProcess failed: " << GetLastError();
    ASSERT_TRUE(WaitUntil([&] { return !agent.Running(); }, MachineWait(15000))) << "the agent did not end";

    // Once the client answers again, a message of the test's own goes
    // through its queue; sent messages are taken in the order they came,
    // so a check message still waiting would have arrived before it.
    ClientRecord::Moment answering, sent;
    ASSERT_TRUE(WaitUntil([&] { return ReadClientRecord(recordFile).Find("answering", false, &answering); },
                          MachineWait(kClientHangs + 5000)))
        << "the client did not answer again";
    DWORD_PTR result = 0;
    ASSERT_NE(0, SendMessageTimeoutA(hClient, WM_NULL, 0, 0, SMTO_NORMAL, MachineWait(5000).Ms(), &result))
        << "the client did not take a message after answering again";

    const ClientRecord record = ReadClientRecord(recordFile);
    ASSERT_TRUE(record.Find("sent", true, &sent)) << "no message waited at the client";
    EXPECT_GE(answering.tick - sent.tick, kClientHangs - 20) << "ms the client did not answer";
    EXPECT_EQ("", record.checks) << "the check message reached the client after the agent had given up on it";
    // The client wakes to the waiting message when the machine lets it:
    // its line can come late, never early. The agent was created before it
    // sent, so from its creation to its end it lived at least its patience
    // and its pause; from the line, at most that and a second.
    const LONG shortestLife = kReplyTimeout + kPause - 20, longestLife = kReplyTimeout + kPause + 1000;
    EXPECT_GE(MsBetween(agent.CreationTime(), agent.EndTime()), shortestLife) << "ms the agent lived";
    EXPECT_LE(MsBetween(sent.clock, agent.EndTime()), longestLife)
        << "ms the agent lived after its message waited";
    ExpectRun(output, agent, "tovra_agent", AGENT_CLIENT_HUNG,
              { "mode check, tail \"-check\"", std::string("check: mutex \"") + CLIENT_MUTEX_NAME + "\" found",
                std::string("check: window \"") + CLIENT_SETTINGS_TITLE + "\" found",
                "check: message 1229 not answered within 3000 ms (error 1460): the client hangs",
                "check: pausing 2000 ms" });
    EXPECT_TRUE(client.Running()) << "the client did not outlive the check";
}

// ---------------------------------------------------------------------------
// The known DLLs of this machine against what the programs import. Windows
// takes a known DLL from the system folder without a search; any other
// DLL a program imports it looks for in the program's own folder first.

// The DLLs that a program file imports as it is loaded (platform.h).
ProgramFile::Imports ImportsOf(const std::string& path)
{
    ProgramFile::Imports table = ProgramFile(ReadFile(path)).ReadImports();
    if (!table.error.empty())
        table.error = path + ": " + table.error;
    return table;
}

// The DLLs that a key's string values name, in lower case. Each value of
// Windows' KnownDLLs names one DLL; a value that holds a folder (the
// system folder, DllDirectory, on some Windows) names none.
bool DllNamesOfKey(HKEY hRoot, const std::string& path, std::set<std::string>* names)
{
    HKEY hKey;
    if (RegOpenKeyExA(hRoot, path.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return false;
    DWORD values = 0, cchLongestName = 0, cbLongestData = 0;
    bool read = RegQueryInfoKeyA(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                 &cchLongestName, &cbLongestData, nullptr, nullptr) == ERROR_SUCCESS;
    // Room for the longest name and value, and a terminator that a
    // string value may lack.
    std::vector<char> name(cchLongestName + 1);
    std::vector<BYTE> data(cbLongestData + 1);
    for (DWORD i = 0; read && i < values; ++i)
    {
        DWORD cchName = cchLongestName + 1, cbData = cbLongestData, type = 0;
        read = RegEnumValueA(hKey, i, name.data(), &cchName, nullptr, &type, data.data(), &cbData) == ERROR_SUCCESS;
        if (!read || (type != REG_SZ && type != REG_EXPAND_SZ))
            continue;
        data[cbData] = 0;
        const std::string value = Lower(reinterpret_cast<const char*>(data.data()));
        const std::string extension = ".dll";
        if (value.size() > extension.size() && value.compare(value.size() - extension.size(), extension.size(),
                                                             extension) == 0 &&
            value.find_first_of("\\/:%") == std::string::npos)
            names->insert(value);
    }
    RegCloseKey(hKey);
    return read;
}

const char kKnownDllsKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs";

const char* const kPrograms[] = { "reset.exe", "tovra_agent.exe" };

// The reader against the loader: every DLL that the running test program's
// file imports, the system has loaded into it by that name.
TEST(WindowsKnownDlls, ImportReaderFindsEveryDllTheLoaderLoadedForTheTest)
{
    char path[MAX_PATH] = "";
    DWORD cch = GetModuleFileNameA(nullptr, path, sizeof(path));
    ASSERT_TRUE(cch > 0 && cch < sizeof(path));
    const ProgramFile::Imports table = ImportsOf(path);
    ASSERT_EQ("", table.error);
    EXPECT_EQ(1u, table.dlls.count("kernel32.dll")) << Joined(table.dlls);
    for (const std::string& dll : table.dlls)
        EXPECT_NE(nullptr, GetModuleHandleA(dll.c_str())) << dll << " is imported, but not loaded";
}

// The programs import what they are built to (objdump -p shows the same
// DLLs in either width): the system's, nothing delay-loaded.
TEST(WindowsKnownDlls, ImportReaderFindsTheDllsOfEachProgram)
{
    const std::set<std::string> both = { "advapi32.dll", "kernel32.dll", "msvcrt.dll", "shell32.dll",
                                         "user32.dll" };
    std::set<std::string> agent = both;
    agent.insert("ws2_32.dll");
    const struct
    {
        const char* program;
        std::set<std::string> dlls;
    } programs[] = { { "reset.exe", both }, { "tovra_agent.exe", agent } };
    for (const auto& p : programs)
    {
        SCOPED_TRACE(p.program);
        const ProgramFile::Imports table = ImportsOf(BuildPath(p.program));
        EXPECT_EQ("", table.error);
        EXPECT_EQ(Joined(p.dlls), Joined(table.dlls));
        EXPECT_FALSE(table.delayLoaded);
    }
}

// A key of the test's own, laid out as Windows lays out KnownDLLs, with a
// folder among the names; gone when the test is over, however it ends.
class ListKey
{
public:
    ListKey() : m_path("Software\\TovraKnownDllsTest." + std::to_string(GetCurrentProcessId()))
    {
        RegDeleteKeyA(HKEY_CURRENT_USER, m_path.c_str());
        HKEY hKey;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey,
                            nullptr) != ERROR_SUCCESS)
            return;
        const struct
        {
            const char* name;
            DWORD type;
            const char* data;
        } values[] = { { "advapi32", REG_SZ, "advapi32.dll" },
                       { "USER32", REG_SZ, "USER32.dll" },
                       { "_wow64cpu", REG_SZ, "wow64cpu.dll" },
                       { "DllDirectory", REG_EXPAND_SZ, "%SystemRoot%\\system32" } };
        m_made = true;
        for (const auto& value : values)
            m_made = m_made && RegSetValueExA(hKey, value.name, 0, value.type,
                                              reinterpret_cast<const BYTE*>(value.data),
                                              strlen(value.data) + 1) == ERROR_SUCCESS;
        const DWORD number = 1;
        m_made = m_made && RegSetValueExA(hKey, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                          sizeof(number)) == ERROR_SUCCESS;
        RegCloseKey(hKey);
    }
    ~ListKey() { RegDeleteKeyA(HKEY_CURRENT_USER, m_path.c_str()); }
    ListKey(const ListKey&) = delete;
    ListKey& operator=(const ListKey&) = delete;

    bool Made() const { return m_made; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_made = false;
};

TEST(WindowsKnownDlls, ListReaderTakesTheDllsThatAKeyNames)
{
    ListKey key;
    ASSERT_TRUE(key.Made()) << "HKCU\\" << key.Path();
    std::set<std::string> names;
    ASSERT_TRUE(DllNamesOfKey(HKEY_CURRENT_USER, key.Path(), &names));
    EXPECT_EQ("advapi32.dll user32.dll wow64cpu.dll", Joined(names));
}

TEST(WindowsKnownDlls, EveryDllTheProgramsImportIsAKnownDllOfThisMachine)
{
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine keeps no list of known DLLs: its registry has no KnownDLLs key";
    std::set<std::string> known;
    ASSERT_TRUE(DllNamesOfKey(HKEY_LOCAL_MACHINE, kKnownDllsKey, &known)) << "HKLM\\" << kKnownDllsKey
                                                                          << " could not be read";
    ASSERT_FALSE(known.empty()) << "HKLM\\" << kKnownDllsKey << " names no DLL";
    for (const char* program : kPrograms)
    {
        SCOPED_TRACE(program);
        const ProgramFile::Imports table = ImportsOf(BuildPath(program));
        ASSERT_EQ("", table.error);
        EXPECT_FALSE(table.dlls.empty()) << "no imports read";
        for (const std::string& dll : table.dlls)
            EXPECT_EQ(1u, known.count(dll)) << dll << " is no known DLL of this Windows: it would be looked for "
                                            << "in the program's folder first. The known DLLs: " << Joined(known);
        EXPECT_FALSE(table.delayLoaded) << "delay-loaded DLLs are looked for by name when first called";
    }
}

// ---------------------------------------------------------------------------
// The foreground. A process that the foreground process starts may take
// the foreground: the test's window is in the foreground when the test
// starts the agent, which could then take it and the keyboard with it. The
// agent's start-up window takes neither (WS_EX_NOACTIVATE, shown without
// activation).

TEST(WindowsForeground, AgentStartedByTheForegroundProcessNeverTakesTheForeground)
{
    TempFolder folder("windows_foreground");
    ASSERT_TRUE(folder.Made()) << folder.Why();
    ASSERT_TRUE(CopyProgram("tovra_agent.exe", folder.Path()));
    TypingWindow typing;
    ASSERT_TRUE(typing.ComeToForeground()) << "the test's window did not come to the foreground";

    Process agent = Process::Start(folder / "tovra_agent.exe", "tovra_agent.exe", folder.Path().c_str());
    ASSERT_TRUE(agent.Started()) << "CreateProcess failed: " << GetLastError();
    const DWORD kWatch = 3000;
    const DWORD started = GetTickCount();
    HWND hAgent = nullptr;
    DWORD seen = 0;
    std::string taken;   // the first time the agent held the foreground or an activation
    while (agent.Running() && (hAgent == nullptr ? Since(started) < kStartWait.Ms() : Since(seen) < kWatch))
    {
        if (hAgent == nullptr && (hAgent = agent.FindWindow(false, kDialogClass)) != nullptr)
            seen = GetTickCount();
        HWND hForeground = GetForegroundWindow();
        DWORD processId = 0;
        GetWindowThreadProcessId(hForeground, &processId);
        const std::string held = hAgent != nullptr ? ActivationOf(hAgent) : "";
        if (taken.empty() && (processId == agent.Id() || !held.empty()))
        {
            char className[64] = "";
            GetClassNameA(hForeground, className, sizeof(className));
            taken = "at " + std::to_string(Since(started)) + " ms the foreground window was " + className +
                    (processId == agent.Id() ? ", the agent's" : ", not the agent's") +
                    "; the agent's thread held [" + held + "]";
        }
        Sleep(20);
    }
    ASSERT_NE(nullptr, hAgent) << "the agent showed no window";
    ASSERT_TRUE(agent.Running()) << "the agent ended within " << kWatch << " ms of its window";
    EXPECT_EQ("", taken);

    PostMessageA(hAgent, WM_CLOSE, 0, 0);
    ASSERT_TRUE(agent.WaitExit(kStartWait)) << "the close request did not end the agent";
    EXPECT_EQ(static_cast<DWORD>(AGENT_CLOSED_EARLY), agent.ExitCode());
}
} // namespace
