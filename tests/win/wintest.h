// Helpers for tests that start our programs and act on them as a person
// or a peer program would. Every wait is bounded.
#pragma once

#include "elevation.h"   // RunsElevated: a test asks it as the programs do

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// The folder of the running test program; the programs under test and the
// stand-ins are built beside it.
std::string BuildDir();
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

// Polls cond every 20 ms until it holds or the wait is over.
bool WaitUntil(const std::function<bool()>& cond, MachineWait wait);

// The system's clock, in the 100-ns units in which it records when a
// process was created; and the milliseconds from one reading to another.
ULONGLONG SystemClock();
LONG MsBetween(ULONGLONG from, ULONGLONG to);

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
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    ~Process();

    bool Started() const { return m_pi.hProcess != nullptr; }
    DWORD Id() const { return m_pi.dwProcessId; }
    bool WaitExit(MachineWait wait) const;
    bool Running() const;
    // When it ended, as the system recorded it, on SystemClock(); 0 while
    // it runs.
    ULONGLONG EndTime() const;
    // Its exit code, or STILL_ACTIVE while it runs.
    DWORD ExitCode() const;

    // The first top-level window of the process, visible ones only if asked,
    // of one window class if one is named.
    HWND FindWindow(bool visibleOnly = true, const char* className = nullptr) const;
    HWND WaitForWindow(MachineWait wait, bool visibleOnly = true, const char* className = nullptr) const;

private:
    PROCESS_INFORMATION m_pi = {};
};

// A folder under the temp folder, made empty for the test and removed after it.
class TempFolder
{
public:
    explicit TempFolder(const std::string& name);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};

// A folder that a test makes for itself where any user may make one (right
// under C:\), with rights for administrators and SYSTEM alone: nobody else
// can have made it first, as a link, nor change it while the test runs.
// Where the name is taken already nothing is made, and the test stops
// there (Why() says so) rather than use what someone else may have put in
// its place. Removed, with all in it, when the object goes, if it was made.
class OwnFolder
{
public:
    explicit OwnFolder(const std::string& path);
    ~OwnFolder();
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    bool Made() const { return m_made; }
    const std::string& Why() const { return m_why; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_made = false;
    std::string m_why;
};
// The same for one folder or file, left for the test to remove: false,
// with the reason in *why, where the name is taken or nothing could be made.
bool MakeOwnFolder(const std::string& path, std::string* why);
bool CopyToOwnFile(const std::string& from, const std::string& to, std::string* why);

// Starts the client stand-in with its record in recordFile and waits until
// it is ready; false if it did not get ready.
bool StartClientStandIn(const std::string& recordFile, const std::string& options, Process* client);

// The window class of dialog boxes.
extern const char kDialogClass[];

// What a test reads of a window. ReadWindow is false if the window was
// gone before everything had been read.
struct WindowState
{
    RECT rc;
    LONG style;
    LONG exStyle;
};
bool ReadWindow(HWND hWnd, WindowState* state);

// Returns once the thread of the dialog box hDlg has handled every message
// posted to it before the call; false if it did not get that far within
// the wait. What the thread did with them can then be looked at.
bool WaitForPostedMessages(HWND hDlg, MachineWait wait);

// The window that has the keyboard focus in the thread that owns hWnd.
HWND FocusedWindowOf(HWND hWnd);

// A key pressed and let go, as the keyboard would deliver it to hWnd.
void PressKey(HWND hWnd, UINT vk);

// A click on the dialog's button id, as the button tells its dialog of
// one: its notification, posted. BM_CLICK would be a mouse press, which
// Windows may take as the activation of an inactive window of another
// process instead.
void ClickButton(HWND hDlg, int id);

// A person's program in the foreground: a captioned window of the test's
// own, on a thread of its own, that records every key that reaches it and
// asks to close (Alt+F4) without closing.
class TypingWindow
{
public:
    TypingWindow();
    ~TypingWindow();
    TypingWindow(const TypingWindow&) = delete;
    TypingWindow& operator=(const TypingWindow&) = delete;

    HWND Handle() const { return m_hWnd; }
    // Makes it the foreground window; false if it did not become so.
    bool ComeToForeground() const;

    // What reached it so far: one line a key-down or close request,
    // "WM_KEYDOWN 54", "WM_SYSKEYDOWN 115", "WM_CLOSE".
    std::string Received() const;

private:
    static DWORD WINAPI Run(LPVOID pThis);
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;
    HANDLE m_hThread = nullptr;
    DWORD m_threadId = 0;
    HANDLE m_hReady = nullptr;
    mutable CRITICAL_SECTION m_lock;
    std::string m_received;
};

// Keys pressed and let go in turn through the system's input, as from the
// keyboard, to whichever window has the keyboard; a key given with VK_MENU
// before it is pressed while Alt is held. False if the system took fewer
// inputs than were given.
bool TypeKeys(const std::vector<UINT>& keys);

// The work area of the primary monitor.
RECT WorkArea();

// Files and folders by their Windows paths.
bool SamePath(const std::string& a, const std::string& b);   // the same file, however written
// Where the system resolves a path to, every link on it followed, as Windows
// paths are written ("C:\\users\\..."); empty if it is not there.
std::string ResolvedPath(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// Removes a folder and everything in it; true if it is gone. A link in it
// goes as a link: what it leads to is left alone.
bool RemoveTree(const std::string& path);

// Whether the test runs under Wine rather than on Windows.
bool RunningUnderWine();

// The programs write their Korean text in code page 949, and the tests
// compare it so, as bytes: whether that is the system's ANSI code page,
// and where it is not, the start of a skip's reason ("the system's ANSI
// code page is 1252, not 949 (Korean)").
bool KoreanCodePage();
std::string OtherCodePage();

// A link such as a standard user can make: on Windows a junction to a
// folder, which needs no privilege, or a symbolic link to a file, which
// takes an administrator or developer mode; under Wine a Unix symbolic
// link, which Wine follows to either and shows as a junction for a
// folder. It goes when the object does, as a link, never through it,
// however the test ends.
class Link
{
public:
    Link(const std::string& path, const std::string& target, bool toFolder);
    ~Link() { Remove(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool Made() const { return m_made; }
    // Takes the link away now, leaving its target; true if it is gone.
    bool Remove();

private:
    std::string m_path;
    bool m_toFolder;
    bool m_made = false;
};

// Whether a name is a link of any kind: a reparse point, or a name whose
// file, opened, is one of another path (a Unix symbolic link to a file
// under Wine, which shows no reparse point).
bool IsLink(const std::string& path);
std::vector<std::string> ListDirectory(const std::string& path);

// A number from the environment, or fallback if it is not set.
unsigned EnvironmentNumber(const char* name, unsigned fallback);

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

// Icons and what is painted, as 32-bit pixels (0x00RRGGBB, the top row
// first), for comparing what a window shows with what it should.
struct IconPixels
{
    int cx = 0, cy = 0;
    std::vector<DWORD> colour;   // with the alpha byte of an icon that has one
    std::vector<DWORD> mask;
    bool operator==(const IconPixels& other) const
    {
        return cx == other.cx && cy == other.cy && colour == other.colour && mask == other.mask;
    }
};
// Only for an icon of the calling process: Wine keeps an icon's bits in
// the process that loaded it.
IconPixels PixelsOfIcon(HICON hIcon);

// cx by cy pixels of hdc from (x, y).
std::vector<DWORD> ReadPixels(HDC hdc, int x, int y, int cx, int cy);
// hIcon drawn with DrawIcon at (x, y) into cx by cy pixels of one colour.
std::vector<DWORD> IconOnBackground(HICON hIcon, int cx, int cy, int x, int y, COLORREF background);
// How many pixels differ; the first one that does in *pFirst, if any.
size_t DifferingPixels(const std::vector<DWORD>& a, const std::vector<DWORD>& b, int cx, POINT* pFirst);

// The window's big and small icon and its answer to WM_QUERYDRAGICON are
// one icon, not none. Across processes only on Windows: Wine (8) sends
// neither message to another process's window ("not supported yet"), nor
// reads another process's class icons.
void ExpectIconsOf(HWND hWnd);

// A debug-output viewer, listening as any viewer does without being a
// debugger: through the shared buffer DBWIN_BUFFER and the events
// DBWIN_BUFFER_READY and DBWIN_DATA_READY, which OutputDebugString looks
// for (Wine's as Windows'). One listens in a session at a time; a program
// that writes while none does goes on without waiting.
class DebugOutput
{
public:
    struct Line
    {
        DWORD tick;         // GetTickCount() when it arrived
        std::string text;   // without its line end
    };

    DebugOutput();
    ~DebugOutput();
    DebugOutput(const DebugOutput&) = delete;
    DebugOutput& operator=(const DebugOutput&) = delete;

    // False if another viewer listens already, or the objects could not be made.
    bool Listening() const { return m_hThread != nullptr; }

    // The lines of one process so far, in order.
    std::vector<Line> LinesOf(DWORD processId) const;
    // The same, one text a line, for a failure message.
    std::string TextOf(DWORD processId) const;
    // Returns once every line written so far has been read (a writer goes
    // on as soon as its line is in the buffer; the viewer reads it a
    // moment later); false if that took longer than the wait.
    bool Drain(MachineWait wait) const;
    // The first line of the process so far that contains the fragment;
    // false if there is none.
    bool FindLine(DWORD processId, const std::string& fragment, Line* found) const;

private:
    static DWORD WINAPI Run(LPVOID pThis);

    HANDLE m_hBufferReady = nullptr;
    HANDLE m_hDataReady = nullptr;
    HANDLE m_hMapping = nullptr;
    const BYTE* m_pBuffer = nullptr;
    HANDLE m_hStop = nullptr;
    HANDLE m_hThread = nullptr;
    mutable CRITICAL_SECTION m_lock;
    std::vector<std::pair<DWORD, Line>> m_lines;   // by process id
};

// Text from outside as the programs quote it in their debug output.
std::string Quoted(const std::string& text);

// How a run that has ended went: its exit code, and its debug output,
// which holds the fragments, one a line, each in a line of its own after
// the line of the one before ('*' in a fragment stands for anything);
// every line begins with "<program>: ". Reports through GoogleTest.
void ExpectRun(const DebugOutput& output, const Process& process, const char* program, int exitCode,
               const std::vector<std::string>& fragments);
