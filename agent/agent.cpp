// tovra_agent.exe: the client's companion program. Its command-line tail
// picks the mode:
//   "-check"   signal a running client's window, then end;
//   "upgrade"  show a topmost window for five seconds, then open the updater
//              in the current directory;
//   otherwise  wait, out of sight, until host names resolve, then start the
//              client from its install directory.
#include "afxwin.h"

#include <shellapi.h>

#include "agentlogic.h"
#include "elevation.h"
#include "exitcodes.h"
#include "afxhandle.h"
#include "heldpath.h"
#include "resource.h"
#include "suite.h"
#include "suitedlg.h"
#include "trace.h"
#include "trust.h"

#include <sddl.h>

// ---------------------------------------------------------------------------
// The application

class CAgentApp : public CWinApp
{
public:
    CAgentApp() : CWinApp(nullptr) {}

    BOOL InitInstance() override;
    int ExitInstance() override { return m_nExitCode; }
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // How the run ended (exitcodes.h); the agent window's handlers set it.
    int m_nExitCode = AGENT_DONE;

protected:
    DECLARE_MESSAGE_MAP()
};

class CAgentDlg : public CSuiteDlg
{
public:
    // The mode that the command line picked: upgrade or start-up.
    explicit CAgentDlg(AgentMode mode) : CSuiteDlg(IDD_AGENT_MAIN, IDI_AGENT), m_mode(mode) {}

protected:
    BOOL OnInitDialog() override;
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnTimer(UINT_PTR nIDEvent);

    DECLARE_MESSAGE_MAP()

private:
    int StartClient();

    const AgentMode m_mode;
};

class CAgentAboutDlg : public CDialog
{
public:
    CAgentAboutDlg() : CDialog(IDD_AGENT_ABOUT) {}
};

// The command-line tail, kept for the agent window to tell its mode by.
// Defined before the application object, so built before it and gone after.
CString g_strCommandLine;

CAgentApp theApp;

BEGIN_MESSAGE_MAP(CAgentApp, CWinApp)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

namespace
{
// How long a client that has stopped answering may hold up check mode.
const UINT CHECK_REPLY_TIMEOUT = 3000;
// The pause after the client has had the check message.
const DWORD CHECK_PAUSE = 2000;

// InstallPath holds at most 99 characters; the client's path, the
// directory, a backslash and "tovra3.exe", is given twice that room.
const size_t INSTALL_PATH_BYTES = 100;
const size_t CLIENT_PATH_BYTES = 2 * INSTALL_PATH_BYTES;
// A SID as text ("S-1-5-21-..."), and the words of the rights others hold.
const size_t SID_TEXT_BYTES = 192;
const size_t RIGHTS_TEXT_BYTES = 256;
// The current directory held, quoted.
const size_t QUOTED_PATH_BYTES = QuotedPathBytes(MAX_PATH);

// Check mode: tell a running client's window that the agent checked in.
int SignalRunningClient()
{
    // Only whether the client's mutex exists matters: the agent opens it
    // without ever creating one, and lets go at once, so that no mutex of
    // the client's name outlives the client on the agent's account. One
    // that exists but cannot be opened counts as no client.
    HANDLE hMutex = ::OpenMutexA(SYNCHRONIZE, FALSE, CLIENT_MUTEX_NAME);
    if (hMutex == nullptr)
    {
        Trace("check: no mutex \"%s\" to open (error %lu): no client", CLIENT_MUTEX_NAME, ::GetLastError());
        return AGENT_NO_CLIENT;
    }
    ::CloseHandle(hMutex);
    Trace("check: mutex \"%s\" found", CLIENT_MUTEX_NAME);

    const char* pszTitle = CLIENT_SETTINGS_TITLE;
    HWND hWndClient = ::FindWindowA(nullptr, pszTitle);
    if (hWndClient == nullptr)
    {
        pszTitle = CLIENT_MAIN_TITLE;
        hWndClient = ::FindWindowA(nullptr, pszTitle);
    }
    if (hWndClient == nullptr)
    {
        Trace("check: no window \"%s\" or \"%s\": no client", CLIENT_SETTINGS_TITLE, CLIENT_MAIN_TITLE);
        return AGENT_NO_CLIENT;
    }
    Trace("check: window \"%s\" found (%p)", pszTitle, static_cast<void*>(hWndClient));

    // A client that no longer answers cannot hold the agent for ever.
    DWORD_PTR dwResult;
    int nExitCode = AGENT_DONE;
    if (::SendMessageTimeoutA(hWndClient, WM_CLIENT_CHECK, CLIENT_CHECK_MARKER, 0,
                              SMTO_NORMAL | SMTO_ABORTIFHUNG, CHECK_REPLY_TIMEOUT, &dwResult))
    {
        Trace("check: message %u (%#lx, 0) sent and answered", WM_CLIENT_CHECK, CLIENT_CHECK_MARKER);
    }
    else
    {
        Trace("check: message %u not answered within %u ms (error %lu): the client hangs", WM_CLIENT_CHECK,
              CHECK_REPLY_TIMEOUT, ::GetLastError());
        nExitCode = AGENT_CLIENT_HUNG;
    }
    Trace("check: pausing %lu ms", CHECK_PAUSE);
    ::Sleep(CHECK_PAUSE);
    return nExitCode;
}

// Which view of the registry the agent reads: its own width's, which for
// the 32-bit build on 64-bit Windows is the 32-bit one (WOW6432Node).
const char* RegistryView()
{
#ifdef _WIN64
    return "64-bit";
#else
    BOOL bWow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &bWow64) && bWow64 ? "32-bit (WOW6432Node)" : "32-bit";
#endif
}

// Where the registry's InstallPath is read to, terminator included.
char s_szInstallDirectory[INSTALL_PATH_BYTES];

// Reads InstallPath into s_szInstallDirectory: true if it names a usable
// install directory; else false, with why in the lines of the mode, the
// last ending in pszNothing ("; nothing started").
bool ReadInstallDirectory(const char* pszMode, const char* pszNothing)
{
    HKEY hKey;
    LONG lResult = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, INSTALL_KEY, 0, KEY_QUERY_VALUE, &hKey);
    if (lResult != ERROR_SUCCESS)
    {
        Trace("%s: no key HKLM\\%s in the %s registry view (error %ld)%s", pszMode, INSTALL_KEY, RegistryView(),
              lResult, pszNothing);
        return false;
    }
    DWORD dwType = REG_NONE;
    DWORD cbRead = sizeof(s_szInstallDirectory);
    lResult = ::RegQueryValueExA(hKey, INSTALL_PATH_VALUE, nullptr, &dwType,
                                 reinterpret_cast<BYTE*>(s_szInstallDirectory), &cbRead);
    ::RegCloseKey(hKey);
    bool bIsString = dwType == REG_SZ || dwType == REG_EXPAND_SZ;
    if (lResult != ERROR_SUCCESS || !IsInstallDirectory(bIsString, s_szInstallDirectory, cbRead))
    {
        if (lResult == ERROR_MORE_DATA)
            Trace("%s: value %s too long for %u bytes (%lu)", pszMode, INSTALL_PATH_VALUE,
                  static_cast<unsigned>(sizeof(s_szInstallDirectory)), cbRead);
        else if (lResult != ERROR_SUCCESS)
            Trace("%s: no value %s under HKLM\\%s in the %s registry view (error %ld)", pszMode, INSTALL_PATH_VALUE,
                  INSTALL_KEY, RegistryView(), lResult);
        else if (!bIsString)
            Trace("%s: value %s is not a string (type %lu)", pszMode, INSTALL_PATH_VALUE, dwType);
        else
            Trace("%s: value %s is empty or not terminated within its %lu bytes", pszMode, INSTALL_PATH_VALUE,
                  cbRead);
        Trace("%s: no install directory%s", pszMode, pszNothing);
        return false;
    }
    // Everything here comes from the registry: quoted, escaped.
    char szQuoted[QuotedTextBytes(sizeof(s_szInstallDirectory))];
    QuoteForTrace(s_szInstallDirectory, strlen(s_szInstallDirectory), szQuoted, sizeof(szQuoted));
    // A value to be expanded would take its folders from the environment,
    // which whoever starts the agent chooses: not followed. One without a
    // variable in it is as its plain twin.
    if (dwType == REG_EXPAND_SZ && strchr(s_szInstallDirectory, '%') != nullptr)
    {
        Trace("%s: value %s %s names a variable of the environment, not followed%s", pszMode, INSTALL_PATH_VALUE,
              szQuoted, pszNothing);
        return false;
    }
    // Nor is the client looked for where the agent happens to stand.
    if (!IsFullDirectoryPath(s_szInstallDirectory))
    {
        Trace("%s: value %s %s is no full path (a drive, a colon and a backslash, or \\\\server\\share)%s",
              pszMode, INSTALL_PATH_VALUE, szQuoted, pszNothing);
        return false;
    }
    Trace("%s: install directory %s, from the %s registry view", pszMode, szQuoted, RegistryView());
    return true;
}

// Says so where others than administrators may change the install
// directory, or a folder above it.
void SayWhoElseMayChange(const CHeldPath& install)
{
    CTrustedAccounts trusted;
    WCHAR szWhere[MAX_PATH + 8];
    OthersChange change = FolderOthersMayChange(install.Handle(), trusted, szWhere, AfxCountOf(szWhere));
    if (change.kind == OthersChange::NOBODY)
        return;
    char szQuoted[QuotedPathBytes(AfxCountOf(szWhere))], szWho[SID_TEXT_BYTES] = "", szRights[RIGHTS_TEXT_BYTES];
    QuotePathForTrace(szWhere, szQuoted, sizeof(szQuoted));
    CLocalMemory<char> who;
    if ((change.kind == OthersChange::OWNER || change.kind == OthersChange::MAY) &&
        ::ConvertSidToStringSidA(change.Who(), who.Receive()))
        lstrcpynA(szWho, who.Get(), sizeof(szWho));
    DescribeRights(change.dwRights, true, szRights, sizeof(szRights));
    const char* pszWhat = change.bAbove ? ", above the install directory," : ", the install directory,";
    switch (change.kind)
    {
    case OthersChange::OWNER:
        Trace("upgrade: elevated: %s%s is owned by %s, who may change its rights: whoever may change it may "
              "replace its updater", szQuoted, pszWhat, szWho);
        break;
    case OthersChange::MAY:
        Trace("upgrade: elevated: %s%s: %s may %s: whoever may change it may replace its updater", szQuoted, pszWhat,
              szWho, szRights);
        break;
    case OthersChange::NO_LIST:
        Trace("upgrade: elevated: %s%s has no list of rights: everyone may change it, and replace its updater",
              szQuoted, pszWhat);
        break;
    case OthersChange::UNREADABLE:
    case OthersChange::NOBODY:
        Trace("upgrade: elevated: who else may change %s%s could not be read", szQuoted, pszWhat);
        break;
    }
}

// Starts the held program by the path that the system resolved for it,
// quoted, with its folder, as the system resolved it, as the current
// directory, inheriting no handle: nothing of the shell's (no association,
// no search, no class of the user's) picks what runs, and no name on the
// way that was checked is read again. How that went (exitcodes.h).
int StartHeldProgram(const CHeldPath& program, const CHeldPath& folder)
{
    WCHAR szProgram[MAX_PATH * 2], szFolder[MAX_PATH * 2], szCommandLine[MAX_PATH * 2 + 2];
    char szQuoted[QUOTED_PATH_BYTES];
    QuotePathForTrace(program.Path(), szQuoted, sizeof(szQuoted));
    if (!program.FinalDosPath(szProgram, AfxCountOf(szProgram)) || !folder.FinalDosPath(szFolder, AfxCountOf(szFolder)))
    {
        Trace("upgrade: elevated: where %s is could not be read (error %lu); nothing opened", szQuoted,
              ::GetLastError());
        return AGENT_NO_UPDATER;
    }
    QuotePathForTrace(szProgram, szQuoted, sizeof(szQuoted));
    ::wsprintfW(szCommandLine, L"\"%s\"", szProgram);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi;
    if (!::CreateProcessW(szProgram, szCommandLine, nullptr, nullptr, FALSE, 0, nullptr, szFolder, &si, &pi))
    {
        Trace("upgrade: elevated: %s could not be started (error %lu)", szQuoted, ::GetLastError());
        return AGENT_NO_UPDATER;
    }
    Trace("upgrade: elevated: started %s itself, process %lu; no association asked", szQuoted, pi.dwProcessId);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return AGENT_DONE;
}

// Elevated, the agent was started by an elevated client, and the current
// directory is whatever the client was given: the same user's unelevated
// side chooses it (a shortcut's "Start in", the caller's own folder, a
// link on the way). Only the install directory that the machine's registry
// names, which administrators alone write, is the client's own: the
// updater opens from the current directory only where that is the same
// folder, however either path reached it. Whoever may change that folder
// may replace the updater in it, as the client beside it: said, not
// refused. True if the current directory that here holds is it.
bool IsTheInstallDirectory(const CHeldPath& here)
{
    Trace("upgrade: elevated: the updater opens only from the install directory");
    if (!ReadInstallDirectory("upgrade", "; nothing opened"))
        return false;
    char szHere[QUOTED_PATH_BYTES], szInstall[QUOTED_PATH_BYTES];
    QuotePathForTrace(here.Path(), szHere, sizeof(szHere));
    QuoteForTrace(s_szInstallDirectory, strlen(s_szInstallDirectory), szInstall, sizeof(szInstall));
    WCHAR szDirectory[INSTALL_PATH_BYTES];
    CHeldPath install;
    DWORD dwError = ERROR_SUCCESS;
    if (!::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s_szInstallDirectory, -1, szDirectory,
                               static_cast<int>(AfxCountOf(szDirectory))))
        dwError = ::GetLastError();
    else if (install.OpenTop(szDirectory) != CHeldPath::OPENED)
        dwError = install.Error();
    if (dwError != ERROR_SUCCESS)
    {
        Trace("upgrade: elevated: the install directory %s could not be opened (error %lu); nothing opened",
              szInstall, dwError);
        return false;
    }
    HeldIdentity hereIs, installIs;
    if (!here.Identity(&hereIs) || !install.Identity(&installIs) || hereIs != installIs)
    {
        Trace("upgrade: elevated: the current directory %s is not the install directory %s; nothing opened", szHere,
              szInstall);
        return false;
    }
    Trace("upgrade: elevated: the current directory %s is the install directory %s", szHere, szInstall);
    SayWhoElseMayChange(install);
    return true;
}

// Upgrade mode: opens the updater that lies in the current directory, a
// file of its own there, by its full path. Given the name alone, the shell
// runs one from wherever its search finds one (the agent's folder, the
// system's, the PATH, App Paths): places that others may control, while
// the agent may run with more rights than theirs, started by an elevated
// client. The directory and the file stay held, neither renamed nor
// swapped, until it has started: what was looked at is what runs. How
// that went (exitcodes.h).
int OpenUpdater()
{
    WCHAR szDirectory[MAX_PATH];
    DWORD cchDirectory = ::GetCurrentDirectoryW(AfxCountOf(szDirectory), szDirectory);
    if (cchDirectory == 0 || cchDirectory >= AfxCountOf(szDirectory))
    {
        Trace("upgrade: the current directory could not be read (error %lu); nothing opened",
              cchDirectory == 0 ? ::GetLastError() : ERROR_FILENAME_EXCED_RANGE);
        return AGENT_NO_UPDATER;
    }
    char szQuoted[QUOTED_PATH_BYTES];
    CHeldPath directory;
    if (directory.OpenTop(szDirectory) != CHeldPath::OPENED)
    {
        QuotePathForTrace(szDirectory, szQuoted, sizeof(szQuoted));
        Trace("upgrade: the current directory %s could not be opened (error %lu); nothing opened", szQuoted,
              directory.Error());
        return AGENT_NO_UPDATER;
    }
    const bool bElevated = RunsElevated();
    if (bElevated && !IsTheInstallDirectory(directory))
        return AGENT_NO_UPDATER;

    CHeldPath updater;
    CHeldPath::Result result = updater.OpenIn(directory, UPDATER_PROGRAM_W, GENERIC_READ);
    QuotePathForTrace(updater.Path(), szQuoted, sizeof(szQuoted));
    switch (result)
    {
    case CHeldPath::OPENED:
        break;
    case CHeldPath::NOT_THERE:
        Trace("upgrade: no updater %s (error %lu); nothing opened", szQuoted, updater.Error());
        return AGENT_NO_UPDATER;
    case CHeldPath::LINK:
        Trace("upgrade: %s: a link, not followed; nothing opened", szQuoted);
        return AGENT_NO_UPDATER;
    case CHeldPath::FAILED:
        Trace("upgrade: %s could not be opened (error %lu); nothing opened", szQuoted, updater.Error());
        return AGENT_NO_UPDATER;
    }
    if (updater.IsFolder())
    {
        Trace("upgrade: %s: a folder, not a program; nothing opened", szQuoted);
        return AGENT_NO_UPDATER;
    }

    // Elevated, the shell would pick the command for a program from the
    // classes as the user sees them, where the user's own entries win
    // (HKCU\Software\Classes: exefile, or .exe made to name a class of
    // their own), and run whatever the unelevated side wrote there with
    // the agent's rights. So the agent starts the updater itself.
    if (bElevated)
        return StartHeldProgram(updater, directory);

    // Unelevated, through the shell, for the updater's own manifest and
    // elevation prompt. It answers with a number in a handle's clothes:
    // above 32 it has opened the file, else it is the error.
    INT_PTR nResult = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", updater.Path(), nullptr, L".", SW_SHOWNORMAL));
    if (nResult <= 32)
    {
        Trace("upgrade: the shell could not open %s (error %d)", szQuoted, static_cast<int>(nResult));
        return AGENT_NO_UPDATER;
    }
    Trace("upgrade: opened %s through the shell", szQuoted);
    return AGENT_DONE;
}

// How much of the command-line tail its line shows.
const size_t TAIL_TRACE_BYTES = 200;

const char* NameOf(AgentMode mode)
{
    return mode == AgentMode::Check ? "check" : mode == AgentMode::Upgrade ? "upgrade" : "start-up";
}
} // namespace

BOOL CAgentApp::InitInstance()
{
    const AgentMode mode = ModeOfTail(m_lpCmdLine);
    char szTail[TAIL_TRACE_BYTES];
    QuoteForTrace(m_lpCmdLine, strlen(m_lpCmdLine), szTail, sizeof(szTail));
    Trace("mode %s, tail %s", NameOf(mode), szTail);

    if (!AfxSocketInit(nullptr))
    {
        Trace("Windows Sockets would not start (error %lu)", ::GetLastError());
        AfxMessageBox(IDS_SOCKET_INIT_FAILED, MB_OK, static_cast<UINT>(-1));
        m_nExitCode = AGENT_NO_SOCKETS;
        return FALSE;
    }

    AfxEnableControlContainer();
    Enable3dControls();

    g_strCommandLine = m_lpCmdLine;
    if (mode == AgentMode::Check)
    {
        m_nExitCode = SignalRunningClient();
        return FALSE;
    }

    // The window's handlers say how the run ended; a window closed before
    // they could is the close's doing.
    m_nExitCode = AGENT_CLOSED_EARLY;
    CAgentDlg dlg(mode);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    if (m_nExitCode == AGENT_CLOSED_EARLY)
        Trace("%s: window closed before %s; nothing started", NameOf(mode),
              mode == AgentMode::Upgrade ? "its time was up" : "the network came up");
    return FALSE;
}

// Enter and Esc never reach the agent's dialogs: the window has no buttons
// to press, and nothing there is to be cancelled by a key.
BOOL CAgentApp::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN)
        return TRUE;
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE)
        return TRUE;
    return CWinApp::PreTranslateMessage(pMsg);
}

// ---------------------------------------------------------------------------
// The agent window

namespace
{
const UINT_PTR TIMER_UPGRADE_DELAY = 310;
const UINT_PTR TIMER_NETWORK_PROBE = 320;

const UINT UPGRADE_DELAY = 5000;
const UINT FIRST_PROBE_DELAY = 30000;
const UINT NEXT_PROBE_DELAY = 20000;
} // namespace

BEGIN_MESSAGE_MAP(CAgentDlg, CSuiteDlg)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CAgentDlg::OnInitDialog()
{
    CSuiteDlg::OnInitDialog();

    if (CMenu* pSysMenu = GetSystemMenu(FALSE))
    {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_AGENT_ABOUT_MENU);
        if (!strAboutMenu.IsEmpty())
        {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_AGENT_ABOUT, strAboutMenu);
        }
    }

    SetIconAndToolStyle();

    if (m_mode == AgentMode::Upgrade)
    {
        MakeTopmost();
        SetTimer(TIMER_UPGRADE_DELAY, UPGRADE_DELAY);
        Trace("upgrade: showing the window; the updater in %u ms", UPGRADE_DELAY);
    }
    else
    {
        // Out of sight and off the task bar: the dialog machinery shows the
        // window all the same, 1 x 1 and far off the screen. Never active
        // either: started at logon, the agent meets a person typing into
        // another program, who keeps the keyboard, Alt+F4 included.
        ModifyStyleEx(0, WS_EX_NOACTIVATE);
        MoveWindow(-1000, -1000, 1, 1, TRUE);
        ShowWindow(SW_HIDE);
        SetTimer(TIMER_NETWORK_PROBE, FIRST_PROBE_DELAY);
        Trace("start-up: waiting out of sight; first lookup in %u ms", FIRST_PROBE_DELAY);
    }
    return TRUE;
}

void CAgentDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    if ((nID & 0xFFF0) == IDM_AGENT_ABOUT)
    {
        CAgentAboutDlg dlgAbout;
        dlgAbout.DoModal();
    }
    else
    {
        CSuiteDlg::OnSysCommand(nID, lParam);
    }
}

void CAgentDlg::OnTimer(UINT_PTR nIDEvent)
{
    switch (nIDEvent)
    {
    case TIMER_UPGRADE_DELAY:
    {
        KillTimer(TIMER_UPGRADE_DELAY);
        theApp.m_nExitCode = OpenUpdater();
        ::PostQuitMessage(0);
        break;
    }

    case TIMER_NETWORK_PROBE:
    {
        // Blocks for as long as the name service takes; the next try comes
        // that long plus the interval after this one.
        DWORD dwStart = ::GetTickCount();
        bool bResolved = ::gethostbyname(PROBE_HOST) != nullptr;
        DWORD dwTook = ::GetTickCount() - dwStart;
        if (!bResolved)
        {
            Trace("start-up: lookup of %s failed after %lu ms (error %d); next in %u ms", PROBE_HOST, dwTook,
                  ::WSAGetLastError(), NEXT_PROBE_DELAY);
            SetTimer(TIMER_NETWORK_PROBE, NEXT_PROBE_DELAY);
            break;
        }
        Trace("start-up: lookup of %s succeeded after %lu ms", PROBE_HOST, dwTook);
        KillTimer(TIMER_NETWORK_PROBE);
        theApp.m_nExitCode = StartClient();
        ::PostQuitMessage(0);
        break;
    }
    }

    CSuiteDlg::OnTimer(nIDEvent);
}

// Starts the client from the install directory that the registry records;
// without a usable one, starts nothing. How that went (exitcodes.h).
int CAgentDlg::StartClient()
{
    if (!ReadInstallDirectory("start-up", "; nothing started"))
        return AGENT_NO_INSTALL_DIRECTORY;

    CString strDirectory = s_szInstallDirectory;
    char szClient[CLIENT_PATH_BYTES];
    if (!MakeClientPath(strDirectory, szClient, sizeof(szClient)))
    {
        Trace("start-up: the client's path does not fit %u bytes; nothing started",
              static_cast<unsigned>(sizeof(szClient)));
        return AGENT_CLIENT_NOT_STARTED;
    }

    // The full path is the program to start, and, quoted, the whole of its
    // command line: blanks in the path cannot split it.
    char szCommandLine[sizeof(szClient) + 2];
    wsprintfA(szCommandLine, "\"%s\"", szClient);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    BOOL bStarted = ::CreateProcessA(szClient, szCommandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                     &si, &pi);
    DWORD dwError = ::GetLastError();
    char szQuoted[QuotedTextBytes(sizeof(szClient))];
    QuoteForTrace(szClient, strlen(szClient), szQuoted, sizeof(szQuoted));
    if (!bStarted)
    {
        Trace("start-up: the client %s could not be started (error %lu)", szQuoted, dwError);
        return AGENT_CLIENT_NOT_STARTED;
    }
    Trace("start-up: started the client %s, process %lu", szQuoted, pi.dwProcessId);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return AGENT_DONE;
}
