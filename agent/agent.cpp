// tovra_agent.exe: the client's companion program. Its command-line tail
// picks the mode:
//   "-check"   signal a running client's window, then end;
//   "upgrade"  show a topmost window for five seconds, then open the updater
//              in the current directory;
//   otherwise  wait, out of sight, until host names resolve, then start the
//              client from its install directory.
#include "afxwin.h"

#include <mbstring.h>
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

// Upgrade or start-up mode, as g_strCommandLine tells; holds only its icon.
class CAgentDlg : public CSuiteDlg
{
public:
    CAgentDlg() : CSuiteDlg(IDD_AGENT_MAIN, IDI_AGENT) {}

protected:
    BOOL OnInitDialog() override;
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnTimer(UINT_PTR nIDEvent);

    DECLARE_MESSAGE_MAP()

private:
    int StartClient();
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
// How much of the command-line tail its line shows; a path quoted; a SID
// as text ("S-1-5-21-..."); the words of the rights that others hold.
const size_t TAIL_TRACE_BYTES = 200;
const size_t QUOTED_PATH_BYTES = QuotedPathBytes(MAX_PATH);
const size_t SID_TEXT_BYTES = 192;
const size_t RIGHTS_TEXT_BYTES = 256;

// Writes the end's line, its facts filled in; the exit code it gives.
int End(AgentEnd end, const AgentFacts& facts)
{
    char szLine[TRACE_LINE_BYTES];
    FormatAgentEnd(end, facts, szLine, sizeof(szLine));
    Trace("%s", szLine);
    return ExitCodeOf(end, facts.mode);
}

// CreateProcessW with the program's full path as its application name
// and, quoted, as the whole of its command line: no search picks what
// runs, and blanks in the path cannot split it. No handle is inherited;
// the child gets the agent's environment.
bool CreateProcessQuoted(LPCWSTR pszProgram, LPCWSTR pszDirectory, DWORD dwCreationFlags, STARTUPINFOW* psi,
                         PROCESS_INFORMATION* ppi)
{
    WCHAR szCommandLine[CHeldPath::FINAL_PATH_CHARS + 2];
    if (static_cast<size_t>(::lstrlenW(pszProgram)) + 3 > ARRAYSIZE(szCommandLine))
    {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    ::wsprintfW(szCommandLine, L"\"%s\"", pszProgram);
    return ::CreateProcessW(pszProgram, szCommandLine, nullptr, nullptr, FALSE, dwCreationFlags, nullptr,
                            pszDirectory, psi, ppi) != FALSE;
}

// ---------------------------------------------------------------------------
// Check mode

// The client's window: its settings window, else its main one.
HWND FindClientWindow(const char** ppszTitle)
{
    static const char* const s_titles[] = { CLIENT_SETTINGS_TITLE, CLIENT_MAIN_TITLE };
    for (const char* pszTitle : s_titles)
    {
        *ppszTitle = pszTitle;
        if (HWND hWnd = ::FindWindowA(nullptr, pszTitle))
            return hWnd;
    }
    return nullptr;
}

// Tells a running client's window that the agent checked in. How that
// went (exitcodes.h).
int SignalRunningClient()
{
    AgentFacts facts;
    facts.mode = AgentMode::Check;
    // Only whether the client's mutex exists matters: the agent opens it
    // without ever creating one, and lets go at once, so that no mutex of
    // the client's name outlives the client on the agent's account. One
    // that exists but cannot be opened counts as no client.
    CHandle mutex(::OpenMutexA(SYNCHRONIZE, FALSE, CLIENT_MUTEX_NAME));
    if (!mutex)
    {
        facts.error = ::GetLastError();
        return End(AgentEnd::NoClientMutex, facts);
    }
    mutex.Close();
    Trace("check: mutex \"%s\" found", CLIENT_MUTEX_NAME);

    const char* pszTitle = nullptr;
    HWND hWndClient = FindClientWindow(&pszTitle);
    if (hWndClient == nullptr)
        return End(AgentEnd::NoClientWindow, facts);
    Trace("check: window \"%s\" found (%p)", pszTitle, static_cast<void*>(hWndClient));

    // A client that no longer answers cannot hold the agent for ever.
    DWORD_PTR dwResult;
    const bool bAnswered = ::SendMessageTimeoutA(hWndClient, WM_CLIENT_CHECK, CLIENT_CHECK_MARKER, 0,
                                                 SMTO_NORMAL | SMTO_ABORTIFHUNG, CHECK_REPLY_TIMEOUT, &dwResult) != 0;
    facts.error = bAnswered ? ERROR_SUCCESS : ::GetLastError();
    const int nExitCode = End(bAnswered ? AgentEnd::ClientAnswered : AgentEnd::ClientHung, facts);
    Trace("check: pausing %u ms", CHECK_PAUSE);
    ::Sleep(CHECK_PAUSE);
    return nExitCode;
}

// ---------------------------------------------------------------------------
// The install directory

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

// InstallPath as the registry holds it, read into a buffer of its own
// (terminator included) and quoted for the debug output, as it came from
// outside.
class CInstallDirectory
{
public:
    // Reads the value and decides on it: None if it names a usable install
    // directory, else the end it comes to, with its facts in *pFacts.
    AgentEnd Read(AgentFacts* pFacts);

    // Terminated once Read has returned None.
    const char* Path() const { return m_szPath; }
    const char* Quoted() const { return m_szQuoted; }

private:
    char m_szPath[INSTALL_PATH_BYTES] = {};
    char m_szQuoted[QuotedTextBytes(INSTALL_PATH_BYTES)];   // written by Read
};

AgentEnd CInstallDirectory::Read(AgentFacts* pFacts)
{
    CRegKey key;
    DWORD dwType = REG_NONE;
    DWORD cbRead = sizeof(m_szPath);
    InstallPathRead read = {};
    read.lOpenResult = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, INSTALL_KEY, 0, KEY_QUERY_VALUE, key.Receive());
    read.lQueryResult = read.lOpenResult == ERROR_SUCCESS
                            ? ::RegQueryValueExA(key, INSTALL_PATH_VALUE, nullptr, &dwType,
                                                 reinterpret_cast<BYTE*>(m_szPath), &cbRead)
                            : read.lOpenResult;
    key.Close();
    read.type = dwType;
    read.pData = m_szPath;
    read.cbRead = cbRead;
    const AgentEnd end = DecideInstallPath(read);
    QuoteInstallPath(read, m_szQuoted, sizeof(m_szQuoted));

    pFacts->pszView = RegistryView();
    pFacts->error = static_cast<unsigned long>(read.lQueryResult);
    pFacts->number = end == AgentEnd::InstallPathNotAString ? dwType : cbRead;
    pFacts->pszQuoted = m_szQuoted;
    if (end == AgentEnd::None)
        Trace("%s: install directory %s, from the %s registry view", NameOfMode(pFacts->mode), m_szQuoted,
              pFacts->pszView);
    return end;
}

// Says so where others than administrators may change what the elevated
// agent is about to run (pszWhat: ", the updater,", ", the install
// directory,"), as the system resolved it to pszWhere: whoever may change
// it may choose what runs with the agent's rights.
void SayWhoElseMayChange(OthersChange change, LPCWSTR pszWhere, const char* pszWhat, bool bIsFolder)
{
    if (change.kind == OthersChange::NOBODY)
        return;
    char szQuoted[QuotedPathBytes(CHeldPath::FINAL_PATH_CHARS)], szWho[SID_TEXT_BYTES];
    char szRights[RIGHTS_TEXT_BYTES];
    szWho[0] = '\0';
    QuotePathForTrace(pszWhere, szQuoted, sizeof(szQuoted));
    CLocalMemory<char> who;
    if ((change.kind == OthersChange::OWNER || change.kind == OthersChange::GRANTED) &&
        ::ConvertSidToStringSidA(change.Who(), who.Receive()))
        ::lstrcpynA(szWho, who.Get(), sizeof(szWho));
    DescribeRights(change.dwRights, bIsFolder, szRights, sizeof(szRights));
    // By kind; each line takes the words it names, in this order, and no more.
    static const char* const s_formats[] = {
        nullptr,
        "upgrade: elevated: %s%s is owned by %s, who may change its rights: whoever may change it may choose what "
        "runs",
        "upgrade: elevated: %s%s has no list of rights: everyone may change it, and choose what runs",
        "upgrade: elevated: %s%s: %s may %s: whoever may change it may choose what runs",
        "upgrade: elevated: who else may change %s%s could not be read",
    };
    static_assert(ARRAYSIZE(s_formats) == OthersChange::UNREADABLE + 1, "a line for each kind");
    Trace(s_formats[change.kind], szQuoted, pszWhat, szWho, szRights);
}

// The same of the install directory, or the first folder above it that
// others may change.
void SayWhoElseMayChangeTheFolder(const CHeldPath& install, const CTrustedAccounts& trusted)
{
    WCHAR szWhere[CHeldPath::FINAL_PATH_CHARS];
    OthersChange change = FolderOthersMayChange(install.Handle(), trusted, szWhere, ARRAYSIZE(szWhere));
    SayWhoElseMayChange(change, szWhere, change.bAbove ? ", above the install directory," : ", the install directory,",
                        true);
}

// And of the updater itself.
void SayWhoElseMayChangeTheUpdater(const CHeldPath& updater, const CTrustedAccounts& trusted)
{
    WCHAR szWhere[CHeldPath::FINAL_PATH_CHARS];
    if (!updater.FinalDosPath(szWhere, ARRAYSIZE(szWhere)))
        ::lstrcpynW(szWhere, updater.Path(), ARRAYSIZE(szWhere));
    SayWhoElseMayChange(OthersMayChangeHeld(updater.Handle(), false, trusted), szWhere, ", the updater,", false);
}

// ---------------------------------------------------------------------------
// Upgrade mode

// Elevated, the agent was started by an elevated client, and the current
// directory is whatever the client was given: the same user's unelevated
// side chooses it (a shortcut's "Start in", the caller's own folder, a
// link on the way, a file system of the user's that shows the same volume
// serial and file number as the install directory). Only the install
// directory that the machine's registry names, which administrators alone
// write, is the client's own: the current directory decides only whether
// to go on (it is that folder, however either path reached it), and the
// updater is always the install directory's, opened below the folder held
// here (*pInstall). Whoever may change that folder may replace the updater
// in it, as the client beside it: said, not refused. None if the current
// directory that here holds (quoted as pszHere) is it; else the end, with
// its facts in *pFacts.
AgentEnd CheckTheInstallDirectory(const CHeldPath& here, const char* pszHere, CInstallDirectory* pDirectory,
                                  CHeldPath* pInstall, AgentFacts* pFacts)
{
    Trace("upgrade: elevated: the updater opens only from the install directory");
    AgentEnd end = pDirectory->Read(pFacts);
    if (end != AgentEnd::None)
        return end;
    WCHAR szDirectory[INSTALL_PATH_BYTES];
    pFacts->error = ERROR_SUCCESS;
    if (!::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pDirectory->Path(), -1, szDirectory,
                               static_cast<int>(ARRAYSIZE(szDirectory))))
        pFacts->error = ::GetLastError();
    else if (pInstall->OpenTop(szDirectory) != CHeldPath::OPENED)
        pFacts->error = pInstall->Error();
    if (pFacts->error != ERROR_SUCCESS)
        return AgentEnd::InstallDirectoryNotOpened;
    HeldIdentity hereIs, installIs;
    pFacts->pszQuoted = pszHere;
    pFacts->pszOther = pDirectory->Quoted();
    if (!here.Identity(&hereIs) || !pInstall->Identity(&installIs) || hereIs != installIs)
        return AgentEnd::NotTheInstallDirectory;
    Trace("upgrade: elevated: the current directory %s is the install directory %s", pszHere, pDirectory->Quoted());
    SayWhoElseMayChangeTheFolder(*pInstall, CTrustedAccounts());
    return AgentEnd::None;
}

// The updater, a file of its own in the folder held, opened below it and
// held, others sharing it as dwShareMode lets them: None, or the end, with
// its facts in *pFacts.
AgentEnd OpenTheUpdater(const CHeldPath& directory, DWORD dwShareMode, CHeldPath* pUpdater, AgentFacts* pFacts)
{
    switch (pUpdater->OpenRelative(directory, UPDATER_PROGRAM_W, GENERIC_READ, OPEN_EXISTING, dwShareMode))
    {
    case CHeldPath::OPENED:
        return pUpdater->IsFolder() ? AgentEnd::UpdaterIsAFolder : AgentEnd::None;
    case CHeldPath::NOT_THERE:
        pFacts->error = pUpdater->Error();
        return AgentEnd::NoUpdater;
    case CHeldPath::LINK:
        return AgentEnd::UpdaterIsALink;
    case CHeldPath::FAILED:
        break;
    }
    pFacts->error = pUpdater->Error();
    return AgentEnd::UpdaterNotOpened;
}

// Starts the held program by the path that the system resolved for it,
// with its folder, as the system resolved it, as the current
// directory, inheriting no handle: nothing of the shell's (no association,
// no search, no class of the user's) picks what runs. It is created
// suspended, and runs only once its image is the held file by identity
// (the file is shared for reading alone and its folder is held, so neither
// was renamed, removed or written meanwhile; a name on the way that led
// elsewhere when the process was created shows as another file); otherwise
// it is ended before its first instruction. The end it comes
// to; the path started, quoted, into pszQuoted (of cbQuoted bytes) for
// its facts.
AgentEnd StartHeldProgram(const CHeldPath& program, const CHeldPath& folder, AgentFacts* pFacts, char* pszQuoted,
                          size_t cbQuoted)
{
    WCHAR szProgram[CHeldPath::FINAL_PATH_CHARS], szFolder[CHeldPath::FINAL_PATH_CHARS];
    if (!program.FinalDosPath(szProgram, ARRAYSIZE(szProgram)) || !folder.FinalDosPath(szFolder, ARRAYSIZE(szFolder)))
    {
        pFacts->error = ::GetLastError();
        return AgentEnd::UpdaterNotLocated;
    }
    QuotePathForTrace(szProgram, pszQuoted, cbQuoted);
    pFacts->pszQuoted = pszQuoted;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi;
    if (!CreateProcessQuoted(szProgram, szFolder, CREATE_SUSPENDED, &si, &pi))
    {
        pFacts->error = ::GetLastError();
        return AgentEnd::UpdaterNotStarted;
    }
    CHandle process(pi.hProcess), thread(pi.hThread);
    pFacts->number = pi.dwProcessId;
    if (!program.IsImageOf(process, &pFacts->error))
    {
        ::TerminateProcess(process, ERROR_FILE_INVALID);
        return AgentEnd::UpdaterNotItself;
    }
    if (::ResumeThread(thread) == static_cast<DWORD>(-1))
    {
        pFacts->error = ::GetLastError();
        ::TerminateProcess(process, ERROR_FILE_INVALID);
        return AgentEnd::UpdaterNotStarted;
    }
    return AgentEnd::UpdaterStarted;
}

// Unelevated, through the shell, for the updater's own manifest and
// elevation prompt. ShellExecuteW's HINSTANCE is a number: above 32 it has
// opened the file, else it is the error.
AgentEnd OpenThroughTheShell(const CHeldPath& updater, AgentFacts* pFacts)
{
    INT_PTR nResult = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", updater.Path(), nullptr, L".", SW_SHOWNORMAL));
    pFacts->error = static_cast<unsigned long>(nResult);
    return nResult <= 32 ? AgentEnd::ShellDidNotOpenUpdater : AgentEnd::UpdaterOpenedThroughTheShell;
}

// Upgrade mode: opens the updater by its full path, a file of its own in
// the current directory; elevated, in the install directory, and only where
// the current directory is that folder. Given the name alone, the shell
// runs one from wherever its search finds one (the agent's folder, the
// system's, the PATH, App Paths): places that others may control, while
// the agent may run with more rights than theirs, started by an elevated
// client. The directory and the file stay held, neither renamed nor
// swapped, until it has started: what was looked at is what runs. How
// that went (exitcodes.h).
int OpenUpdater()
{
    AgentFacts facts;
    facts.mode = AgentMode::Upgrade;
    WCHAR szDirectory[MAX_PATH];
    DWORD cchDirectory = ::GetCurrentDirectoryW(ARRAYSIZE(szDirectory), szDirectory);
    if (cchDirectory == 0 || cchDirectory >= ARRAYSIZE(szDirectory))
    {
        facts.error = cchDirectory == 0 ? ::GetLastError() : ERROR_FILENAME_EXCED_RANGE;
        return End(AgentEnd::CurrentDirectoryUnreadable, facts);
    }
    // Static, as the two would take more than a page of the stack; upgrade
    // mode opens the updater once a run.
    static char szHere[QUOTED_PATH_BYTES], szUpdater[QUOTED_PATH_BYTES];
    QuotePathForTrace(szDirectory, szHere, sizeof(szHere));
    facts.pszQuoted = szHere;
    CHeldPath directory;
    if (directory.OpenTop(szDirectory) != CHeldPath::OPENED)
    {
        facts.error = directory.Error();
        return End(AgentEnd::CurrentDirectoryNotOpened, facts);
    }
    // Elevated, the shell would pick the command for a program from the
    // classes as the user sees them, where the user's own entries win
    // (HKCU\Software\Classes: exefile, or .exe made to name a class of
    // their own), and run whatever the unelevated side wrote there with
    // the agent's rights. So the agent starts the updater itself, held so
    // that nobody may write it until it runs.
    const bool bElevated = RunsElevated();
    CInstallDirectory installDirectory;
    CHeldPath install;
    AgentEnd end =
        bElevated ? CheckTheInstallDirectory(directory, szHere, &installDirectory, &install, &facts) : AgentEnd::None;
    const CHeldPath& from = bElevated ? install : directory;
    CHeldPath updater;
    if (end == AgentEnd::None)
    {
        end = OpenTheUpdater(from, bElevated ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE, &updater, &facts);
        QuotePathForTrace(updater.Path(), szUpdater, sizeof(szUpdater));
        facts.pszQuoted = szUpdater;
    }
    if (end == AgentEnd::None && bElevated)
        SayWhoElseMayChangeTheUpdater(updater, CTrustedAccounts());
    if (end == AgentEnd::None)
        end = bElevated ? StartHeldProgram(updater, from, &facts, szUpdater, sizeof(szUpdater))
                        : OpenThroughTheShell(updater, &facts);
    return End(end, facts);
}
} // namespace

BOOL CAgentApp::InitInstance()
{
    const AgentMode mode = ModeOfTail(m_lpCmdLine);
    char szTail[TAIL_TRACE_BYTES];
    QuoteForTrace(m_lpCmdLine, strlen(m_lpCmdLine), szTail, sizeof(szTail));
    Trace("mode %s, tail %s", NameOfMode(mode), szTail);

    AgentFacts facts;
    facts.mode = mode;
    if (!AfxSocketInit(nullptr))
    {
        facts.error = ::GetLastError();
        m_nExitCode = End(AgentEnd::NoSockets, facts);
        AfxMessageBox(IDS_SOCKET_INIT_FAILED, MB_OK, static_cast<UINT>(-1));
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
    // they could is the close's doing. One that was never created never
    // initialised: DoModal's -1 then comes with the system's error.
    m_nExitCode = AGENT_NO_WINDOW;
    CAgentDlg dlg;
    m_pMainWnd = &dlg;
    if (dlg.DoModal() == -1 && m_nExitCode == AGENT_NO_WINDOW)
    {
        facts.error = ::GetLastError();
        m_nExitCode = End(AgentEnd::WindowNotCreated, facts);
    }
    else if (m_nExitCode == AGENT_CLOSED_EARLY)
    {
        End(AgentEnd::ClosedBeforeItsTime, facts);
    }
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

// A string as _mbscmp takes it: bytes of the multibyte code page.
const unsigned char* MultiByteText(const char* psz)
{
    return reinterpret_cast<const unsigned char*>(psz);
}
} // namespace

BEGIN_MESSAGE_MAP(CAgentDlg, CSuiteDlg)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CAgentDlg::OnInitDialog()
{
    theApp.m_nExitCode = AGENT_CLOSED_EARLY;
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

    if (_mbscmp(MultiByteText(g_strCommandLine), MultiByteText("upgrade")) == 0)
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
    AgentFacts facts;
    facts.mode = AgentMode::StartUp;
    CInstallDirectory directory;
    const AgentEnd end = directory.Read(&facts);
    if (end != AgentEnd::None)
        return End(end, facts);

    char szClient[CLIENT_PATH_BYTES];
    if (!MakeClientPath(directory.Path(), szClient, sizeof(szClient)))
    {
        facts.number = sizeof(szClient);
        return End(AgentEnd::ClientPathTooLong, facts);
    }
    char szQuoted[QuotedTextBytes(sizeof(szClient))];
    QuoteForTrace(szClient, strlen(szClient), szQuoted, sizeof(szQuoted));
    facts.pszQuoted = szQuoted;

    // Elevated, the client starts in its install directory, not in the
    // agent's current one, which whoever started the agent chose: the
    // client's DLL search and its relative names would look there with
    // the agent's rights.
    const bool bElevated = RunsElevated();
    if (bElevated)
        Trace("start-up: elevated: the client starts in its install directory %s", directory.Quoted());
    WCHAR szProgram[CLIENT_PATH_BYTES], szDirectory[INSTALL_PATH_BYTES];
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    if (!::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, szClient, -1, szProgram, ARRAYSIZE(szProgram)) ||
        (bElevated && !::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, directory.Path(), -1, szDirectory,
                                             ARRAYSIZE(szDirectory))) ||
        !CreateProcessQuoted(szProgram, bElevated ? szDirectory : nullptr, 0, &si, &pi))
    {
        facts.error = ::GetLastError();
        return End(AgentEnd::ClientNotStarted, facts);
    }
    CHandle process(pi.hProcess), thread(pi.hThread);
    facts.number = pi.dwProcessId;
    return End(AgentEnd::ClientStarted, facts);
}
