/*
 * Gives Windows tests their tools: waits that stretch with the machine, child processes, scratch
 * files and links, windows and keys, pictures of icons, and the debug output of other processes.
 * Most waits pass a condition to WaitUntil, which polls it until a MachineWait runs out. The
 * classes hold a resource from constructor to destructor, so a test cleans up by leaving its
 * scope. Two of them, TypingWindow and DebugOutput, run a thread that fills a record under a
 * critical section, and the test reads copies of it. ExpectRun joins the parts: it checks a
 * finished Process against the lines that DebugOutput gathered for its process id.
 */
#include "wintest.h"

#include "afxsysfn.h"
#include "heldpath.h"
#include "trace.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include <sddl.h>
#include <winioctl.h>

// Windows 10 1703 and later make a symbolic link without the privilege
// in developer mode; older ones refuse the flag.
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

std::string BuildDir()
{
    char path[MAX_PATH];
    DWORD cch = GetModuleFileNameA(nullptr, path, sizeof(path));
    // Built from the returned length, not from a terminator. BuildDir then cuts at the last
    // backslash, so the folder comes back without one and BuildPath has to add it.
    std::string dir(path, cch);
    return dir.substr(0, dir.find_last_of('\\'));
}

std::string BuildPath(const char* name)
{
    return BuildDir() + "\\" + name;
}

// Scales the ordinary wait by TOVRA_SLOWDOWN: with 3 in the environment, 5000 becomes 15000. Unset
// counts as 1, and so does 0 or text that is no number, so a wait cannot shrink to nothing by way
// of the variable.
DWORD MachineWait::Ms() const
{
    unsigned slowdown = EnvironmentNumber("TOVRA_SLOWDOWN", 1);
    return m_ordinaryMs * (slowdown > 0 ? slowdown : 1);
}

// Polls about every 20 ms. The condition is tried before the clock is looked at, so it runs at
// least once even with a wait of 0, and a condition that holds at the last look still wins. It
// runs on the caller's thread, and its own duration adds to the wait.
bool WaitUntil(const std::function<bool()>& cond, MachineWait wait)
{
    const DWORD ms = wait.Ms();
    DWORD start = GetTickCount();
    for (;;)
    {
        if (cond())
            return true;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to
        // 0x00000010 it gives 32.
        if (GetTickCount() - start >= ms)
            return false;
        Sleep(20);
    }
}

// UTC in units of 100 ns, the same scale as Process::EndTime, so that MsBetween can take one of
// each.
ULONGLONG SystemClock()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// 10000 units of 100 ns make a millisecond: 25000000 units apart is 2500. The subtraction is
// signed, so the result is negative when "to" is the earlier time. A LONG holds a distance of
// about 24 days.
LONG MsBetween(ULONGLONG from, ULONGLONG to)
{
    return static_cast<LONG>((static_cast<LONGLONG>(to) - static_cast<LONGLONG>(from)) / 10000);
}

// An empty application is passed as null, and the system then takes the program from the first
// word of the command line. Handles are not inherited. A null environment or folder means the
// test's own; an environment block is read as ANSI, since no flag says otherwise.
Process Process::Start(const std::string& application, const std::string& commandLine,
                       const char* currentDirectory, const char* environment)
{
    Process process;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    // CreateProcess wants a command line it may write to, hence the copy.
    std::string line = commandLine;
    if (!CreateProcessA(application.empty() ? nullptr : application.c_str(), &line[0], nullptr,
                        nullptr, FALSE, 0, const_cast<char*>(environment), currentDirectory, &si,
                        &process.m_pi))
        process.m_pi = {};
    return process;
}

// From an elevated test, starts the program with the other half of the user's split token, the
// unelevated one. If the test is not elevated, its own rights already serve and the call is a
// plain Start, which leaves "why" alone. In the elevated case each failure is told in "why", which
// must then point to a string, and the Process comes back not started.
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
    // Both handles are closed on success and failure alike; the duplicate in hPrimary does not
    // depend on them. The null check covers the paths on which one was not obtained.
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

// The source is left with zeroed handles, so that one destructor alone ends the process and closes
// them.
Process::Process(Process&& other) noexcept : m_pi(std::exchange(other.m_pi, {})) {}

// Swaps instead of closing: a process held here before passes to the other object and is ended
// when that one is destroyed.
Process& Process::operator=(Process&& other) noexcept
{
    std::swap(m_pi, other.m_pi);
    return *this;
}

// A process still running is killed with exit code 1, so that a test that fails half-way leaves
// none behind.
Process::~Process()
{
    if (!Started())
        return;
    if (Running())
    {
        TerminateProcess(m_pi.hProcess, 1);
        // TerminateProcess returns before the process is gone. Waiting here lets it release its
        // files first, so that a folder destroyed after this object can be removed.
        WaitForSingleObject(m_pi.hProcess, MachineWait(5000).Ms());
    }
    CloseHandle(m_pi.hThread);
    CloseHandle(m_pi.hProcess);
}

// False can mean that the time ran out or that the process was not started at all.
bool Process::WaitExit(MachineWait wait) const
{
    return Started() && WaitForSingleObject(m_pi.hProcess, wait.Ms()) == WAIT_OBJECT_0;
}

bool Process::Running() const
{
    // A wait of 0 just asks for the state: the handle is signalled once the process has ended, so
    // a timeout means it is alive.
    return Started() && WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
}

// STILL_ACTIVE (259) comes back for a process that was not started as well as for one still
// running, so call WaitExit before relying on the code.
DWORD Process::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    if (Started())
        GetExitCodeProcess(m_pi.hProcess, &code);
    return code;
}

// The system's own record of when the process ended, free of the delay with which a test notices
// it. It is 0 while there is no such time: not started, still running, or the times cannot be
// read.
ULONGLONG Process::EndTime() const
{
    FILETIME created, exited, kernel, user;
    if (!Started() || Running() || !GetProcessTimes(m_pi.hProcess, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<ULONGLONG>(exited.dwHighDateTime) << 32) | exited.dwLowDateTime;
}

namespace
{
// What FindWindow hands through EnumWindows to its callback: three conditions, of which a null
// class name accepts any class, and the place for the answer.
struct WindowSearch
{
    DWORD processId;
    bool visibleOnly;
    const char* className;
    HWND found;
};

// Called for one top-level window after another. TRUE means go on to the next; FALSE ends the
// enumeration, so the first window that meets all conditions is the one kept. Class names are
// compared without regard to case, as Windows treats them.
BOOL CALLBACK FindProcessWindow(HWND hWnd, LPARAM lParam)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(hWnd, &processId);
    if (processId != search->processId || (search->visibleOnly && !IsWindowVisible(hWnd)))
        return TRUE;
    char className[64] = "";
    GetClassNameA(hWnd, className, sizeof(className));
    if (search->className && lstrcmpiA(className, search->className) != 0)
        return TRUE;
    search->found = hWnd;
    return FALSE;
}
} // namespace

// The process id in the name keeps test programs that run at the same time apart, as in
// "name.1234" under the temporary folder. Two TempFolders of the same name in one process would
// share a path, and the second would empty the first.
TempFolder::TempFolder(const std::string& name)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    m_path = std::string(temp) + name + "." + std::to_string(GetCurrentProcessId());
    // Process ids are used again, so an earlier run that was cut short may have left a folder of
    // this very name.
    RemoveTree(m_path);
    CreateDirectoryA(m_path.c_str(), nullptr);
}

TempFolder::~TempFolder()
{
    RemoveTree(m_path);
}

namespace
{
// Administrators and SYSTEM, and nobody else, on the place and on all
// that is made in it.
const char kOwnPlaceRights[] = "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// The message for a place that already exists; MakeOwnFolder and CopyToOwnFile give it instead of
// reusing or removing what they find.
std::string Taken(const std::string& path)
{
    return path + " is there already: the test makes it itself, with rights for administrators and SYSTEM "
                  "alone, and does not use one that someone else may have made (a link, say); take it away and "
                  "run the test again";
}

// Turns the rights text into security attributes for one create call. The attributes point into
// the descriptor, which the destructor frees, so the object has to outlive the call that uses
// them. Copying is ruled out because two copies would free the same descriptor.
class OwnPlaceRights
{
public:
    OwnPlaceRights()
    {
        ConvertStringSecurityDescriptorToSecurityDescriptorA(kOwnPlaceRights, SDDL_REVISION_1, &m_descriptor,
                                                             nullptr);
        m_attributes.lpSecurityDescriptor = m_descriptor;
    }
    ~OwnPlaceRights() { LocalFree(m_descriptor); }
    OwnPlaceRights(const OwnPlaceRights&) = delete;
    OwnPlaceRights& operator=(const OwnPlaceRights&) = delete;
    // Null if the text could not be converted. Callers must check: a create call given null
    // attributes would go ahead with default rights instead of these.
    SECURITY_ATTRIBUTES* Attributes() { return m_descriptor ? &m_attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes = { sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE };
};
} // namespace

// The rights go in with the creation itself, so there is no moment at which the folder exists with
// wider ones. CreateDirectory fails on a name that exists, so true means this call made the
// folder.
bool MakeOwnFolder(const std::string& path, std::string* why)
{
    OwnPlaceRights rights;
    if (rights.Attributes() == nullptr)
    {
        *why = "no rights for " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    if (CreateDirectoryA(path.c_str(), rights.Attributes()))
        return true;
    // Kept at once, because the calls made while the message is built could change the last error.
    DWORD error = GetLastError();
    *why = error == ERROR_ALREADY_EXISTS ? Taken(path)
                                         : path + " could not be made (error " + std::to_string(error) + ")";
    return false;
}

// CREATE_NEW makes the file or fails, so an existing file is not overwritten, and the rights are
// there from the start. The source is read whole beforehand; as ReadFile answers an empty string
// for a missing file too, an empty source counts as a failed copy.
bool CopyToOwnFile(const std::string& from, const std::string& to, std::string* why)
{
    OwnPlaceRights rights;
    const std::string content = ReadFile(from);
    HANDLE hFile = rights.Attributes() ? CreateFileA(to.c_str(), GENERIC_WRITE, 0, rights.Attributes(), CREATE_NEW,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr)
                                       : INVALID_HANDLE_VALUE;
    if (hFile == INVALID_HANDLE_VALUE)
    {
        DWORD error = GetLastError();
        *why = error == ERROR_FILE_EXISTS ? Taken(to)
                                          : to + " could not be made (error " + std::to_string(error) + ")";
        return false;
    }
    DWORD written = 0;
    bool copied = !content.empty() && ::WriteFile(hFile, content.data(), static_cast<DWORD>(content.size()),
                                                   &written, nullptr) &&
                  written == content.size();
    CloseHandle(hFile);
    if (!copied)
        *why = to + ": " + from + " could not be copied into it";
    return copied;
}

OwnFolder::OwnFolder(const std::string& path) : m_path(path)
{
    m_made = MakeOwnFolder(path, &m_why);
}

// Removes the folder only if this object made it; one that was found there already belongs to
// somebody else and stays.
OwnFolder::~OwnFolder()
{
    if (m_made)
        RemoveTree(m_path);
}

// Starts client.exe and waits until it reports, in its record file, that it is ready. The search
// includes the line's end, so a half-written line does not count. A record file that already holds
// such a line ends the wait at once, so give each start a fresh one.
bool StartClientStandIn(const std::string& recordFile, const std::string& options, Process* client)
{
    *client = Process::Start(BuildPath("client.exe"), "client.exe \"" + recordFile + "\" " + options);
    return WaitUntil([&] { return ReadFile(recordFile).find("ready\r\n") != std::string::npos; }, MachineWait(10000));
}

// The window class that Windows itself uses for dialog boxes, to be passed as className to the
// window searches.
const char kDialogClass[] = "#32770";

// Looks once and returns null if no window fits now; WaitForWindow repeats it.
HWND Process::FindWindow(bool visibleOnly, const char* className) const
{
    WindowSearch search = { m_pi.dwProcessId, visibleOnly, className, nullptr };
    EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND Process::WaitForWindow(MachineWait wait, bool visibleOnly, const char* className) const
{
    HWND hWnd = nullptr;
    // Also stops when the process has ended, since no window can come then and waiting out the
    // time would gain nothing. The search comes first in the condition, and its result is kept in
    // hWnd for the return.
    WaitUntil([&] { return (hWnd = FindWindow(visibleOnly, className)) != nullptr || !Running(); }, wait);
    return hWnd;
}

// The window belongs to another program and may vanish between two reads. A style of 0 is a valid
// answer, so the reads of the styles cannot tell a failure by themselves; on false the state may
// be partly filled.
bool ReadWindow(HWND hWnd, WindowState* state)
{
    if (!GetWindowRect(hWnd, &state->rc))
        return false;
    state->style = GetWindowLongA(hWnd, GWL_STYLE);
    state->exStyle = GetWindowLongA(hWnd, GWL_EXSTYLE);
    // Still there after the last read: every read was of the live window.
    return IsWindow(hWnd) != FALSE;
}

bool WaitForPostedMessages(HWND hDlg, MachineWait wait)
{
    // Posted messages are handled in the order they were posted. Behind the
    // others goes a change of the dialog's default button to an id that no
    // control has, which a sent message reads back; then the old one is put
    // back the same way.
    const WPARAM kMarkerId = 0x7FFE;
    // The low word of the answer holds an id only if the high word is DC_HASDEFID; a dialog
    // without a default button gives 0 here. The timeout keeps a hung dialog from blocking the
    // test.
    auto defaultId = [hDlg, wait](WPARAM* id) {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutA(hDlg, DM_GETDEFID, 0, 0, SMTO_NORMAL, wait.Ms(), &result))
            return false;
        *id = HIWORD(result) == DC_HASDEFID ? LOWORD(result) : 0;
        return true;
    };
    // Posts the change, then asks until the dialog reports it. Since the query is sent, it can
    // overtake posted messages, and so an old answer just means that the queue has not got that
    // far.
    auto changeTo = [&](WPARAM id) {
        WPARAM now = 0;
        return PostMessageA(hDlg, DM_SETDEFID, id, 0) &&
               WaitUntil([&] { return defaultId(&now) && now == id; }, wait);
    };
    WPARAM original = 0;
    // The marker makes the change visible: posting the original id straight away would read back
    // as done before anything was handled. The wait applies to each step, so the whole can take
    // longer than one wait.
    return defaultId(&original) && changeTo(kMarkerId) && changeTo(original);
}

// GetFocus answers for the calling thread's windows; the focus in another program has to be asked
// of the thread that owns the window.
HWND FocusedWindowOf(HWND hWnd)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(hWnd, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

// Posts the notification that a button sends its dialog when clicked. Posting returns at once, so
// the test is not held up if the handler opens another modal dialog.
void ClickButton(HWND hDlg, int id)
{
    PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hDlg, id)));
}

// Puts the key into this window's queue without needing the foreground, unlike TypeKeys. The
// system's own key state does not change by it.
void PressKey(HWND hWnd, UINT vk)
{
    UINT scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
    PostMessageA(hWnd, WM_KEYDOWN, vk, 1 | (static_cast<LPARAM>(scan) << 16));
    // The low bits are the repeat count, bits 16 to 23 the scan code; bits 30 and 31 mark a key
    // that was down and now goes up. For Enter, scan code 0x1C, the down message carries
    // 0x001C0001 and the up message 0xC01C0001.
    PostMessageA(hWnd, WM_KEYUP, vk, 1 | (static_cast<LPARAM>(scan) << 16) | (3L << 30));
}

// A window's messages go to the thread that created it, so window and message loop live on a
// thread of their own and the test stays free to act. The constructor waits until that thread has
// stored the window's handle or failed to make one.
TypingWindow::TypingWindow()
{
    InitializeCriticalSection(&m_lock);
    m_hReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hThread = CreateThread(nullptr, 0, Run, this, 0, &m_threadId);
    if (m_hThread != nullptr)
        WaitForSingleObject(m_hReady, MachineWait(10000).Ms());
}

// WM_QUIT ends the loop in Run, which then destroys the window on the thread that owns it, as
// Windows requires. The lock goes last, because WindowProc may still enter it until the thread has
// ended.
TypingWindow::~TypingWindow()
{
    if (m_hThread != nullptr)
    {
        PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(m_hThread, MachineWait(10000).Ms());
        CloseHandle(m_hThread);
    }
    CloseHandle(m_hReady);
    DeleteCriticalSection(&m_lock);
}

// Windows may refuse a change of foreground for a while, so the request is repeated, and success
// is judged by which window is really in front rather than by the call's answer.
bool TypingWindow::ComeToForeground() const
{
    return m_hWnd != nullptr && WaitUntil([this] {
               SetForegroundWindow(m_hWnd);
               return GetForegroundWindow() == m_hWnd;
           }, MachineWait(5000));
}

// Returns a copy made under the lock, since the window's thread may be appending at the same
// moment.
std::string TypingWindow::Received() const
{
    EnterCriticalSection(&m_lock);
    std::string received = m_received;
    LeaveCriticalSection(&m_lock);
    return received;
}

DWORD WINAPI TypingWindow::Run(LPVOID pThis)
{
    TypingWindow* self = static_cast<TypingWindow*>(pThis);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.lpszClassName = "TovraTypingWindow";
    // The result is not looked at: for a second TypingWindow the class is registered already, the
    // call fails, and the window is made from the existing class.
    RegisterClassA(&wc);
    HWND hWnd = CreateWindowA(wc.lpszClassName, "typing", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, nullptr,
                              nullptr, wc.hInstance, self);
    if (hWnd != nullptr)
        ShowWindow(hWnd, SW_SHOWNORMAL);
    self->m_hWnd = hWnd;
    // Set after m_hWnd is stored, which is the order the constructor depends on. It is set when no
    // window could be made as well, so that the constructor need not wait out its time.
    SetEvent(self->m_hReady);
    MSG msg;
    while (hWnd != nullptr && GetMessageA(&msg, nullptr, 0, 0) > 0)
    {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (hWnd != nullptr)
        DestroyWindow(hWnd);
    return 0;
}

// Records one line per key press or close request. Alt+F4 gives "WM_SYSKEYDOWN 18", "WM_SYSKEYDOWN
// 115" and then "WM_CLOSE", because the key messages go on to DefWindowProc, which turns the
// combination into a close request.
LRESULT CALLBACK TypingWindow::WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_NCCREATE brings the pointer given to CreateWindow, and it is kept with the window.
    // Messages that arrive before it find a null self and are passed on unrecorded.
    if (message == WM_NCCREATE)
        SetWindowLongPtrA(hWnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
    TypingWindow* self = reinterpret_cast<TypingWindow*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    const char* name = message == WM_KEYDOWN      ? "WM_KEYDOWN"
                       : message == WM_SYSKEYDOWN ? "WM_SYSKEYDOWN"
                       : message == WM_CLOSE      ? "WM_CLOSE"
                                                  : nullptr;
    if (self != nullptr && name != nullptr)
    {
        EnterCriticalSection(&self->m_lock);
        self->m_received += name;
        if (message != WM_CLOSE)
            self->m_received += " " + std::to_string(wParam);
        self->m_received += "\n";
        LeaveCriticalSection(&self->m_lock);
    }
    if (message == WM_CLOSE)
        return 0;   // a person's program might ask first; this one stays
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

// Types into whatever window has the foreground, so bring the right one there first. VK_MENU
// followed by another key is held down around that key: { VK_MENU, VK_F4, VK_RETURN } becomes Alt
// down, F4 down, F4 up, Alt up, Enter down, Enter up. VK_MENU as the last key is pressed and
// released alone.
bool TypeKeys(const std::vector<UINT>& keys)
{
    std::vector<INPUT> inputs;
    auto key = [&](UINT vk, DWORD flags) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = static_cast<WORD>(vk);
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    };
    for (size_t i = 0; i < keys.size(); ++i)
    {
        bool withAlt = keys[i] == VK_MENU && i + 1 < keys.size();
        if (withAlt)
            key(VK_MENU, 0);
        // The extra step of i uses up the key that goes with Alt, so that the loop does not type
        // it a second time.
        UINT vk = withAlt ? keys[++i] : keys[i];
        key(vk, 0);
        key(vk, KEYEVENTF_KEYUP);
        if (withAlt)
            key(VK_MENU, KEYEVENTF_KEYUP);
    }
    // One call for all events keeps other keyboard input from getting in between. Fewer events
    // sent than asked for means that input was blocked.
    UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    return sent == inputs.size();
}

// The primary monitor's area without the taskbar; all zero if the system does not answer.
RECT WorkArea()
{
    RECT rc = {};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &rc, 0);
    return rc;
}

// Compares by name alone, after making both paths full: "C:\a\..\b" equals "c:\B". Nothing is
// opened, so neither path has to exist and links are not followed; ResolvedPath does that. A path
// too long for the buffer makes the answer false.
bool SamePath(const std::string& a, const std::string& b)
{
    char fullA[MAX_PATH], fullB[MAX_PATH];
    DWORD cchA = GetFullPathNameA(a.c_str(), sizeof(fullA), fullA, nullptr);
    DWORD cchB = GetFullPathNameA(b.c_str(), sizeof(fullB), fullB, nullptr);
    return cchA > 0 && cchA < sizeof(fullA) && cchB > 0 && cchB < sizeof(fullB) &&
           lstrcmpiA(fullA, fullB) == 0;
}

// Opens the path, links followed, and asks the system where it ended up. The backup flag is needed
// to open a folder. Asking for attributes alone, with all sharing allowed, lets this work on files
// that others have open. Empty if it cannot be opened or resolved.
std::string ResolvedPath(const std::string& path)
{
    HANDLE hFile = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return std::string();
    char final[MAX_PATH * 2];
    DWORD cch = GetFinalPathNameByHandleA(hFile, final, sizeof(final), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(hFile);
    // When the buffer is too small, the call returns the size it needs, not the length of what it
    // wrote.
    if (cch == 0 || cch >= sizeof(final))
        return std::string();
    const std::string resolved(final, cch);
    return resolved.compare(0, 4, "\\\\?\\") == 0 ? resolved.substr(4) : resolved;
}

bool FileExists(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Replaces whatever the file held. Nobody else can open it while it is written, and a file already
// open without shared writing makes this return false. Empty content is a success with 0 bytes
// written.
bool WriteFile(const std::string& path, const std::string& content)
{
    HANDLE hFile = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = ::WriteFile(hFile, content.data(), static_cast<DWORD>(content.size()), &written,
                          nullptr);
    CloseHandle(hFile);
    return ok && written == content.size();
}

// Shares writing, so that a file can be read while another program still has it open, as
// StartClientStandIn does. A missing file and an empty one both give an empty string; ask
// FileExists where the difference matters.
std::string ReadFile(const std::string& path)
{
    HANDLE hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return std::string();
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(hFile, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        content.append(buffer, read);
    CloseHandle(hFile);
    return content;
}

// Names without their folder, files and folders mixed, in the order the file system gives them. A
// folder that cannot be listed gives an empty list.
std::vector<std::string> ListDirectory(const std::string& path)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE hFind = FindFirstFileA((path + "\\*").c_str(), &found);
    if (hFind == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        std::string name = found.cFileName;
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileA(hFind, &found));
    FindClose(hFind);
    return names;
}

// The fallback stands in for a variable that is unset, empty or longer than 31 characters. Text
// that is set but is no number gives 0 instead, which is why MachineWait::Ms deals with 0 itself.
unsigned EnvironmentNumber(const char* name, unsigned fallback)
{
    char value[32];
    DWORD cch = GetEnvironmentVariableA(name, value, sizeof(value));
    return cch > 0 && cch < sizeof(value) ? static_cast<unsigned>(strtoul(value, nullptr, 10)) : fallback;
}

int FailuresSoFar()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test gtest has no current test, and the answer is 0.
    return test ? test->result()->total_part_count() : 0;
}

// Prints one line with tabs between its fields when the count goes out of scope: 12 tried and 10
// passed gives "12 tried" and "2 failed". The flush brings it out even if the program dies later
// on.
Tally::~Tally()
{
    printf("tally\t%s\t%u tried\t%u failed\n", m_what, m_tried, m_tried - m_passed);
    fflush(stdout);
}

namespace
{
// Declared ahead because RemoveTree needs both. The default code page of Wide comes with its
// definition further down, so calls before that must name the code page.
bool RemoveLinkAt(const std::string& path, bool toFolder);
std::wstring Wide(const std::string& text, UINT codePage);
}

namespace
{
// The tests' removal of their own scratch: the one removal (heldpath.h).
// What it leaves because it cannot hold it as itself is, under Wine, a
// Unix symbolic link that a test made (Link); a Unix call takes it away.
class ScratchRemoval : public CHeldRemoval
{
public:
    std::vector<std::string> linksLeft;
    bool otherTrouble = false;

private:
    // Sorts what could not be removed: paths that lead elsewhere are kept for RemoveTree to deal
    // with, and anything else marks the whole removal as failed.
    void Stays(LPCWSTR path, HeldTrouble why, DWORD) override
    {
        if (why == HeldTrouble::LEADS_ELSEWHERE)
            linksLeft.push_back(Narrow(path));
        else
            otherTrouble = true;
    }
    static std::string Narrow(LPCWSTR path)
    {
        char narrow[MAX_PATH * 2] = "";
        WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, sizeof(narrow), nullptr, nullptr);
        return narrow;
    }
};
} // namespace

// Splits the path into folder and name and removes the name within the opened folder. True means
// that nothing is left, including the case that the folder itself is missing. A path without a
// backslash, or ending in one, is refused, as it has no name to remove.
bool RemoveTree(const std::string& path)
{
    const size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || cut + 1 == path.size())
        return false;
    // For something directly under a drive the backslash belongs to the folder: "C:\x" is cut at 2
    // and gives "C:\", whereas "C:" would mean the current folder of that drive.
    const std::wstring folder = Wide(path.substr(0, cut == 2 ? 3 : cut), CP_ACP);
    const std::wstring name = Wide(path.substr(cut + 1), CP_ACP);
    // Under Wine a link is a Unix symbolic link, which any open follows,
    // to what may be held by another: it goes by the Unix call alone.
    if (RunningUnderWine() && IsLink(path))
        return RemoveLinkAt(path, false);
    CHeldPath parent;
    switch (parent.OpenTop(folder.c_str()))
    {
    case CHeldPath::OPENED: break;
    case CHeldPath::NOT_THERE: return true;
    default: return false;
    }
    // The second pass exists for Wine: the first reports the links it could not remove, they go by
    // the Unix call, and the tree is tried once more. On Windows, or after any other trouble, the
    // first failure is final.
    for (int pass = 0; pass < 2; ++pass)
    {
        ScratchRemoval removal;
        if (removal.Remove(parent, name.c_str()))
            return true;
        if (removal.otherTrouble || removal.linksLeft.empty() || !RunningUnderWine())
            return false;
        for (const std::string& link : removal.linksLeft)
            RemoveLinkAt(link, false);
    }
    return false;
}

// Wine's ntdll exports this function and that of Windows does not, so finding it is enough; it is
// not called.
bool RunningUnderWine()
{
    return AfxSystemFunction<const char*(CDECL*)(void)>("ntdll.dll", "wine_get_version") != nullptr;
}

bool KoreanCodePage()
{
    return GetACP() == 949;
}

std::string OtherCodePage()
{
    return "the system's ANSI code page is " + std::to_string(GetACP()) + ", not 949 (Korean)";
}

namespace
{
// Wine's own calls from a Windows path to the Unix one and back, in its
// kernel32; each answers memory from the process heap.
std::wstring Wide(const std::string& text, UINT codePage = CP_ACP)
{
    int cch = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(cch > 0 ? cch : 1, L'\0');
    MultiByteToWideChar(codePage, 0, text.c_str(), -1, &wide[0], cch);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

// Empty if the program does not run under Wine or Wine has no Unix name for the path. The name is
// copied before Wine's memory is freed.
std::string UnixFileName(const std::string& path)
{
    auto pfn = AfxSystemFunction<char*(CDECL*)(const WCHAR*)>("kernel32.dll", "wine_get_unix_file_name");
    char* unixName = pfn ? pfn(Wide(path).c_str()) : nullptr;
    if (unixName == nullptr)
        return std::string();
    std::string name = unixName;
    HeapFree(GetProcessHeap(), 0, unixName);
    return name;
}

// Runs a command of the shell of the machine that Wine runs on, which
// Wine lets a Windows program start, with its arguments as $1, $2 ...;
// its exit status, or -1 if it did not run or end in time. Wine hands back
// no process to wait for: the command leaves its status in a file, $0.
int RunUnixCommand(const std::string& command, const std::vector<std::string>& arguments)
{
    auto pfn = AfxSystemFunction<WCHAR*(CDECL*)(const char*)>("kernel32.dll", "wine_get_dos_file_name");
    WCHAR* dosName = pfn ? pfn("/bin/sh") : nullptr;
    if (dosName == nullptr)
        return -1;
    std::wstring application = dosName;
    HeapFree(GetProcessHeap(), 0, dosName);

    char temp[MAX_PATH] = "";
    GetTempPathA(sizeof(temp), temp);
    static LONG s_count = 0;
    // Process id and counter give each command a status file of its own, so that one left by
    // another command is not taken for this one's answer.
    const std::string status = std::string(temp) + "unix-status." + std::to_string(GetCurrentProcessId()) + "." +
                               std::to_string(InterlockedIncrement(&s_count));
    const std::string unixStatus = UnixFileName(status);
    if (unixStatus.empty())
        return -1;
    // Each argument quoted as Wine splits a command line, a quote inside
    // with a backslash before it.
    auto quote = [](const std::string& text) {
        std::wstring quoted = L" \"";
        // The command and the Unix names are bytes read as UTF-8 here, not in the ANSI code page
        // that Windows paths use.
        for (wchar_t ch : Wide(text, CP_UTF8))
            quoted += ch == L'"' ? std::wstring(L"\\\"") : std::wstring(1, ch);
        return quoted + L"\"";
    };
    std::wstring commandLine = L"/bin/sh -c" +
                               quote(command + "; echo $? >\"$0.new\" && mv \"$0.new\" \"$0\"") + quote(unixStatus);
    for (const std::string& argument : arguments)
        commandLine += quote(argument);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return -1;
    for (HANDLE handle : { pi.hThread, pi.hProcess })
        if (handle)
            CloseHandle(handle);
    if (!WaitUntil([&] { return GetFileAttributesA(status.c_str()) != INVALID_FILE_ATTRIBUTES; }, MachineWait(10000)))
        return -1;
    int exitStatus = atoi(ReadFile(status).c_str());
    DeleteFileA(status.c_str());
    return exitStatus;
}

// A junction at an empty folder, to a full path or to a name of the
// system's object namespace ("\\RPC Control"). The reparse data of a
// mount point: tag, length, and the name to substitute and the name to
// print, each with its terminator.
bool MakeJunction(const std::string& path, const std::string& target)
{
    std::wstring substitute = Wide(target[0] == '\\' ? target : "\\??\\" + target);
    std::wstring print = Wide(target);
    const WORD cbSubstitute = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    const WORD cbPrint = static_cast<WORD>(print.size() * sizeof(WCHAR));
    const WORD cbNames = static_cast<WORD>(cbSubstitute + cbPrint + 2 * sizeof(WCHAR));
    const WORD cbData = static_cast<WORD>(4 * sizeof(WORD) + cbNames);
    std::vector<BYTE> buffer(8 + cbData);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    // Data length, a reserved word, then offset and length of each name. Offsets count from the
    // start of the names and lengths leave the terminator out: for the 16 and 8 bytes above this
    // is 36, 0, 0, 16, 18, 8.
    const WORD header[] = { cbData, 0, 0, cbSubstitute, static_cast<WORD>(cbSubstitute + sizeof(WCHAR)), cbPrint };
    memcpy(&buffer[0], &tag, sizeof(tag));
    memcpy(&buffer[sizeof(tag)], header, sizeof(header));
    memcpy(&buffer[sizeof(tag) + sizeof(header)], substitute.c_str(), cbSubstitute + sizeof(WCHAR));
    memcpy(&buffer[sizeof(tag) + sizeof(header) + cbSubstitute + sizeof(WCHAR)], print.c_str(),
           cbPrint + sizeof(WCHAR));

    if (!CreateDirectoryA(path.c_str(), nullptr))
        return false;
    // Opened as the reparse point itself and, being a folder, with the backup flag. Without
    // sharing, the handle must be closed before the removal below can work.
    HANDLE hFolder = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD returned = 0;
    bool made = hFolder != INVALID_HANDLE_VALUE &&
                DeviceIoControl(hFolder, FSCTL_SET_REPARSE_POINT, &buffer[0], static_cast<DWORD>(buffer.size()),
                                nullptr, 0, &returned, nullptr);
    if (hFolder != INVALID_HANDLE_VALUE)
        CloseHandle(hFolder);
    // A failure takes the new folder away again, so that no ordinary folder is left where the test
    // expects a link.
    if (!made)
        RemoveDirectoryA(path.c_str());
    return made;
}

// The path that an open file or folder has, as the system resolved it.
std::string FinalPathOf(const std::string& path)
{
    // Opens a link itself rather than its target, unlike ResolvedPath. Under Wine a Unix link is
    // followed all the same, and IsLink builds on that difference. The answer names the volume by
    // its device, which suits comparing and not showing.
    HANDLE hFile = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return std::string();
    char final[MAX_PATH * 2];
    DWORD cch = GetFinalPathNameByHandleA(hFile, final, sizeof(final), FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    CloseHandle(hFile);
    return cch > 0 && cch < sizeof(final) ? std::string(final, cch) : std::string();
}

// A link goes by the call that takes the name away, not what it leads to:
// under Wine only a Unix call does that.
bool RemoveLinkAt(const std::string& path, bool toFolder)
{
    if (RunningUnderWine())
        return RunUnixCommand("test -L \"$1\" && rm -- \"$1\"", { UnixFileName(path) }) == 0;
    // A junction is a folder to the system and goes by RemoveDirectory, which takes the junction
    // and leaves the content of its target.
    return toFolder ? RemoveDirectoryA(path.c_str()) != 0 : DeleteFileA(path.c_str()) != 0;
}
} // namespace

// Three ways to one result: a Unix symbolic link under Wine, a junction for a folder, which needs
// no privilege, and a symbolic link for a file, which may be refused. Whether it worked is kept in
// m_made, on which Remove depends.
Link::Link(const std::string& path, const std::string& target, bool toFolder) : m_path(path), m_toFolder(toFolder)
{
    if (RunningUnderWine())
        m_made = RunUnixCommand("ln -s -n -- \"$1\" \"$2\"", { UnixFileName(target), UnixFileName(path) }) == 0;
    else if (toFolder)
        m_made = MakeJunction(path, target);
    else
        m_made = CreateSymbolicLinkA(path.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

// True when no link of this object is left, so a second call, or one after a failed creation, is
// true as well. After a failed removal m_made stays set and the call can be repeated.
bool Link::Remove()
{
    if (m_made && RemoveLinkAt(m_path, m_toFolder))
        m_made = false;
    return !m_made;
}

bool IsLink(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return true;
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || cut + 1 == path.size())
        return false;
    // The parent is resolved too, so that a link further up the path does not make everything
    // below it look like a link.
    std::string parent = FinalPathOf(path.substr(0, cut == 2 ? 3 : cut));
    std::string final = FinalPathOf(path);
    if (parent.empty() || final.empty())
        return false;
    if (parent.back() != '\\')
        parent += '\\';
    return lstrcmpiA(final.c_str(), (parent + path.substr(cut + 1)).c_str()) != 0;
}

namespace
{
// The header of a 32-bit top-down bitmap of cx by cy pixels.
BITMAPINFO TopDown32(int cx, int cy)
{
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = cx;
    // A negative height puts the top row first, so that pixel (x, y) is at index y * cx + x, as
    // DifferingPixels reckons.
    bmi.bmiHeader.biHeight = -cy;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    return bmi;
}

// A 32-bit top-down DIB section of cx by cy and a memory DC holding it.
class PixelCanvas
{
public:
    PixelCanvas(int cx, int cy) : m_cx(cx), m_cy(cy)
    {
        BITMAPINFO bmi = TopDown32(cx, cy);
        m_hdc = CreateCompatibleDC(nullptr);
        m_hbm = CreateDIBSection(m_hdc, &bmi, DIB_RGB_COLORS, &m_pBits, nullptr, 0);
        m_hOld = m_hbm ? SelectObject(m_hdc, m_hbm) : nullptr;
    }
    ~PixelCanvas()
    {
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // first, then the bitmap and last the DC.
        if (m_hOld)
            SelectObject(m_hdc, m_hOld);
        if (m_hbm)
            DeleteObject(m_hbm);
        DeleteDC(m_hdc);
    }
    PixelCanvas(const PixelCanvas&) = delete;
    PixelCanvas& operator=(const PixelCanvas&) = delete;

    HDC Dc() const { return m_hdc; }
    // What is drawn so far, without the byte that the drawing calls leave undefined.
    std::vector<DWORD> Pixels() const
    {
        // GDI may hold drawing calls back in a batch; without the flush the memory could still
        // lack the latest of them.
        GdiFlush();
        if (m_pBits == nullptr)
            return {};
        const DWORD* p = static_cast<const DWORD*>(m_pBits);
        std::vector<DWORD> pixels(p, p + static_cast<size_t>(m_cx) * m_cy);
        for (DWORD& pixel : pixels)
            pixel &= 0x00FFFFFF;
        return pixels;
    }

private:
    int m_cx, m_cy;
    HDC m_hdc = nullptr;
    HBITMAP m_hbm = nullptr;
    HGDIOBJ m_hOld = nullptr;
    void* m_pBits = nullptr;
};

// Converts any bitmap, monochrome ones included, to 32-bit pixels. Fewer lines than asked for
// clear the result, so an empty vector means failure and a partial picture is not passed on.
std::vector<DWORD> BitsOf(HBITMAP hbm, int cx, int cy)
{
    std::vector<DWORD> bits(static_cast<size_t>(cx) * cy);
    BITMAPINFO bmi = TopDown32(cx, cy);
    HDC hdc = GetDC(nullptr);
    int lines = hbm ? GetDIBits(hdc, hbm, 0, cy, bits.data(), &bmi, DIB_RGB_COLORS) : 0;
    ReleaseDC(nullptr, hdc);
    if (lines != cy)
        bits.clear();
    return bits;
}
} // namespace

// Empty pixels and zero sizes mean that the icon could not be read. GetIconInfo makes new bitmaps
// for the caller, so both are deleted here while the icon stays as it was.
IconPixels PixelsOfIcon(HICON hIcon)
{
    IconPixels pixels;
    ICONINFO info = {};
    if (hIcon == nullptr || !GetIconInfo(hIcon, &info))
        return pixels;
    BITMAP bm = {};
    if (GetObjectA(info.hbmMask, sizeof(bm), &bm) == sizeof(bm))
    {
        // A monochrome icon keeps its picture below the mask, in one bitmap.
        pixels.cx = bm.bmWidth;
        // A 32 by 32 icon without colour has a bitmap of 32 by 64, hence the half. The mask is
        // read at its full height in either case, so for such an icon it holds 2048 pixels and
        // colour stays empty.
        pixels.cy = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
        pixels.mask = BitsOf(info.hbmMask, bm.bmWidth, bm.bmHeight);
        if (info.hbmColor)
            pixels.colour = BitsOf(info.hbmColor, pixels.cx, pixels.cy);
    }
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return pixels;
}

// Copies the area into a canvas first, so that pixels from any DC come in the same form as those
// of IconOnBackground and the two can be compared one by one.
std::vector<DWORD> ReadPixels(HDC hdc, int x, int y, int cx, int cy)
{
    PixelCanvas canvas(cx, cy);
    if (!BitBlt(canvas.Dc(), 0, 0, cx, cy, hdc, x, y, SRCCOPY))
        return {};
    return canvas.Pixels();
}

// Draws what a window should look like where it shows the icon: the background over the whole
// area, then the icon at x, y in the system's icon size, cut off at the edges. Empty if the icon
// could not be drawn.
std::vector<DWORD> IconOnBackground(HICON hIcon, int cx, int cy, int x, int y, COLORREF background)
{
    PixelCanvas canvas(cx, cy);
    RECT rc = { 0, 0, cx, cy };
    HBRUSH hbr = CreateSolidBrush(background);
    FillRect(canvas.Dc(), &rc, hbr);
    DeleteObject(hbr);
    if (!DrawIcon(canvas.Dc(), x, y, hIcon))
        return {};
    return canvas.Pixels();
}

// Pictures of different sizes count as wholly different, with the size of the larger as the result
// and pFirst left alone. Otherwise pFirst, which may be null, receives the first difference: index
// 23 at a width of 10 is the point (3, 2). It is not written when the pictures are equal.
size_t DifferingPixels(const std::vector<DWORD>& a, const std::vector<DWORD>& b, int cx, POINT* pFirst)
{
    if (a.size() != b.size() || cx <= 0)
        return a.size() > b.size() ? a.size() : b.size();
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i] == b[i])
            continue;
        if (count++ == 0 && pFirst != nullptr)
            *pFirst = { static_cast<LONG>(i % cx), static_cast<LONG>(i / cx) };
    }
    return count;
}

// Asks the window by message, as the system does, instead of reading its class. The time limit
// turns a hung window into a failed expectation. The handles themselves are compared, so two icons
// that look alike but are separate objects do not pass as one.
void ExpectIconsOf(HWND hWnd)
{
    struct
    {
        const char* name;
        UINT message;
        WPARAM wParam;
        DWORD_PTR icon;
    } asked[] = { { "WM_GETICON ICON_BIG", WM_GETICON, ICON_BIG, 0 },
                  { "WM_GETICON ICON_SMALL", WM_GETICON, ICON_SMALL, 0 },
                  { "WM_QUERYDRAGICON", WM_QUERYDRAGICON, 0, 0 } };
    for (auto& ask : asked)
    {
        EXPECT_NE(0, SendMessageTimeoutA(hWnd, ask.message, ask.wParam, 0, SMTO_NORMAL, 5000, &ask.icon))
            << ask.name << " was not answered";
        EXPECT_NE(0u, ask.icon) << ask.name << " answered no icon";
    }
    EXPECT_EQ(asked[0].icon, asked[1].icon) << "the small icon is not the big one";
    EXPECT_EQ(asked[0].icon, asked[2].icon) << "the drag icon is not the window's icon";
}

// ---------------------------------------------------------------------------
// The debug-output viewer

namespace
{
// The shared buffer: the writer's process id, then its text, terminated.
const DWORD kDebugBufferSize = 4096;
} // namespace

// Sets up the viewer's side of OutputDebugString: a writer waits for the buffer-ready event, fills
// the shared memory and sets the data-ready event. The three names are shared in the session, so
// if any of them existed already no thread is started; two viewers would take lines from each
// other.
DebugOutput::DebugOutput()
{
    InitializeCriticalSection(&m_lock);
    // A viewer makes these; one already there is another viewer's.
    bool taken = false;
    auto made = [&taken](HANDLE h) {
        // An existing object is opened with success, and only the last error tells it from a new
        // one. It is cleared before each call so that an earlier error is not mistaken for this
        // one.
        taken = taken || (h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS);
        return h;
    };
    SetLastError(0);
    m_hBufferReady = made(CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY"));
    SetLastError(0);
    m_hDataReady = made(CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY"));
    SetLastError(0);
    m_hMapping = made(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kDebugBufferSize,
                                         "DBWIN_BUFFER"));
    if (m_hMapping)
        m_pBuffer = static_cast<const BYTE*>(MapViewOfFile(m_hMapping, FILE_MAP_READ, 0, 0, 0));
    m_hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!taken && m_hBufferReady && m_hDataReady && m_pBuffer && m_hStop)
        m_hThread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

// The thread reads the mapping and uses the events and the lock, so it is stopped and waited for
// before any of them goes. The wait has no limit because a thread still running would touch freed
// memory.
DebugOutput::~DebugOutput()
{
    if (m_hThread)
    {
        SetEvent(m_hStop);
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    if (m_pBuffer)
        UnmapViewOfFile(m_pBuffer);
    for (HANDLE h : { m_hMapping, m_hDataReady, m_hBufferReady, m_hStop })
        if (h)
            CloseHandle(h);
    DeleteCriticalSection(&m_lock);
}

DWORD WINAPI DebugOutput::Run(LPVOID pThis)
{
    DebugOutput* self = static_cast<DebugOutput*>(pThis);
    // The stop event stands first because the lowest index wins when both are set, so a steady
    // stream of lines cannot hold up the end.
    const HANDLE waits[] = { self->m_hStop, self->m_hDataReady };
    for (;;)
    {
        // Frees the buffer for the next writer. It comes at the top of the loop, after the last
        // line has been stored in m_lines; Drain relies on that order.
        SetEvent(self->m_hBufferReady);
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return 0;
        DWORD processId;
        memcpy(&processId, self->m_pBuffer, sizeof(processId));
        const char* text = reinterpret_cast<const char*>(self->m_pBuffer + sizeof(processId));
        // The text is bounded by the 4092 bytes left after the process id, in case no terminator
        // is found there.
        std::string line(text, strnlen(text, kDebugBufferSize - sizeof(processId)));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        EnterCriticalSection(&self->m_lock);
        // The time is that of reading, not of writing, and may lag a little behind the writer.
        self->m_lines.push_back({ processId, { GetTickCount(), line } });
        LeaveCriticalSection(&self->m_lock);
    }
}

// Picks one process's lines in the order they arrived, since all processes of the session write to
// the same buffer. The copy lets the caller go through them while the thread adds more.
std::vector<DebugOutput::Line> DebugOutput::LinesOf(DWORD processId) const
{
    std::vector<Line> lines;
    EnterCriticalSection(&m_lock);
    for (const auto& entry : m_lines)
        if (entry.first == processId)
            lines.push_back(entry.second);
    LeaveCriticalSection(&m_lock);
    return lines;
}

// Call this after the writer has finished and before reading its lines, or the last of them may be
// missing. False if the viewer is not listening or the buffer did not become free in time.
bool DebugOutput::Drain(MachineWait wait) const
{
    // The buffer is free again, its event set, only once the viewer has
    // taken the last line out of it. Taken for a look, it is set again at
    // once; a writer that waited for it meanwhile goes on.
    return Listening() && WaitUntil(
                              [&] {
                                  if (WaitForSingleObject(m_hBufferReady, 0) != WAIT_OBJECT_0)
                                      return false;
                                  SetEvent(m_hBufferReady);
                                  return true;
                              },
                              wait);
}

std::string DebugOutput::TextOf(DWORD processId) const
{
    std::string text;
    for (const Line& line : LinesOf(processId))
        text += line.text + "\n";
    return text;
}

// Takes the first line that contains the fragment; here a '*' is an ordinary character, unlike in
// ExpectRun. Without a match, found is left as it was.
bool DebugOutput::FindLine(DWORD processId, const std::string& fragment, Line* found) const
{
    for (const Line& line : LinesOf(processId))
        if (line.text.find(fragment) != std::string::npos)
        {
            *found = line;
            return true;
        }
    return false;
}

namespace
{
// Whether the line holds the fragment's pieces between its '*'s, in order.
bool Holds(const std::string& line, const std::string& fragment)
{
    size_t at = 0, begin = 0;
    for (;;)
    {
        size_t end = fragment.find('*', begin);
        std::string piece = fragment.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        at = line.find(piece, at);
        if (at == std::string::npos)
            return false;
        at += piece.size();
        if (end == std::string::npos)
            return true;
        begin = end + 1;
    }
}
} // namespace

std::string Quoted(const std::string& text)
{
    // Four characters for each byte and three more, so 23 for a text of five. The resize then cuts
    // the string at the terminator.
    std::string quoted(text.size() * 4 + 3, '\0');
    QuoteForTrace(text.data(), text.size(), &quoted[0], quoted.size());
    quoted.resize(strlen(quoted.c_str()));
    return quoted;
}

// Expects the fragments in order, each in a line of its own, with other lines allowed between
// them: lines a, b, c satisfy the fragments a and c, but not c and a. Wait for the process to exit
// first, or the exit code reads as STILL_ACTIVE.
void ExpectRun(const DebugOutput& output, const Process& process, const char* program, int exitCode,
               const std::vector<std::string>& fragments)
{
    EXPECT_EQ(static_cast<DWORD>(exitCode), process.ExitCode()) << "exit code";
    EXPECT_TRUE(output.Drain(MachineWait(5000))) << "the debug output's last line was not read";
    const DWORD processId = process.Id();
    std::vector<DebugOutput::Line> lines = output.LinesOf(processId);
    const std::string prefix = std::string(program) + ": ";
    size_t next = 0;
    for (const std::string& fragment : fragments)
    {
        // The index does not go back, so a line already passed or used cannot serve a later
        // fragment.
        while (next < lines.size() && !Holds(lines[next].text, fragment))
            ++next;
        if (next == lines.size())
        {
            ADD_FAILURE() << "no line with [" << fragment << "] in its place; the lines:\n"
                          << output.TextOf(processId);
            // One missing fragment uses up all remaining lines, so every later one would fail as
            // well; the report stops at the first.
            return;
        }
        ++next;
    }
    // Each line of the process must begin with the program's name and a colon, including those
    // that no fragment asked for.
    for (const DebugOutput::Line& line : lines)
        EXPECT_EQ(prefix, line.text.substr(0, prefix.size())) << line.text;
}
