// A thin application framework in the manner of the classic class library:
// the familiar class names over the one Win32 call behind each, and only
// what our two programs use. The one header that programs include; the
// sources are split by class: cmdtarget.cpp (message maps), cstring.cpp,
// wnd.cpp, dialog.cpp (and the modal loop), winapp.cpp (the application
// and the Afx... calls), msgbox.cpp (AfxMessageBox), appmain.cpp (WinMain)
// with cmdtail.cpp (the tail it hands on), afxsock.cpp.
//
//   CWinApp      one static object per program; WinMain calls InitInstance
//                and then ExitInstance, whose result is the exit code.
//   CDialog      a dialog from a template id; DoModal runs the modal loop,
//                which passes every message through the application's
//                PreTranslateMessage first.
//   message maps a table per class (BEGIN_MESSAGE_MAP ... END_MESSAGE_MAP)
//                binding messages and commands to member functions; the
//                dialog procedure looks a message up from the most derived
//                class to the base.
#pragma once

#include <windows.h>
#include <winsock.h>

#include "afxsysfn.h"

// The class library's standard Help command.
#define ID_HELP 0xE146

class CCmdTarget;
class CWnd;
class CDialog;
class CWinApp;

// ---------------------------------------------------------------------------
// Message maps

typedef LRESULT (*AFX_PMSG)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY
{
    UINT nMessage;   // window message; WM_COMMAND entries also match nID
    UINT nID;        // command id, or 0
    AFX_PMSG pfn;    // calls the handler on the object
};

struct AFX_MSGMAP
{
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;   // ends with a zero entry
};

#define DECLARE_MESSAGE_MAP()                                   \
protected:                                                      \
    static const AFX_MSGMAP* GetThisMessageMap();               \
    const AFX_MSGMAP* GetMessageMap() const override            \
    {                                                           \
        return GetThisMessageMap();                             \
    }

// The entries are built inside a member function of the class, so each
// handler may be protected, and each call is type-checked against it.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                  \
    const AFX_MSGMAP* theClass::GetThisMessageMap()             \
    {                                                           \
        typedef theClass ThisClass;                             \
        typedef baseClass TheBaseClass;                         \
        static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                       \
            { 0, 0, nullptr }                                   \
        };                                                      \
        static const AFX_MSGMAP messageMap = {                  \
            &TheBaseClass::GetThisMessageMap, entries };        \
        return &messageMap;                                     \
    }

#define AFX_THIS(pTarget) static_cast<ThisClass*>(pTarget)

#define ON_COMMAND(id, memberFxn)                                              \
    { WM_COMMAND, (id), [](CCmdTarget* pTarget, WPARAM, LPARAM) -> LRESULT {   \
          AFX_THIS(pTarget)->memberFxn(); return 0; } },

#define ON_WM_PAINT()                                                          \
    { WM_PAINT, 0, [](CCmdTarget* pTarget, WPARAM, LPARAM) -> LRESULT {        \
          AFX_THIS(pTarget)->OnPaint(); return 0; } },

#define ON_WM_QUERYDRAGICON()                                                  \
    { WM_QUERYDRAGICON, 0, [](CCmdTarget* pTarget, WPARAM, LPARAM) -> LRESULT {\
          return reinterpret_cast<LRESULT>(AFX_THIS(pTarget)->OnQueryDragIcon()); } },

#define ON_WM_SYSCOMMAND()                                                     \
    { WM_SYSCOMMAND, 0, [](CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam)  \
          -> LRESULT {                                                         \
          AFX_THIS(pTarget)->OnSysCommand(static_cast<UINT>(wParam), lParam);  \
          return 0; } },

#define ON_WM_TIMER()                                                          \
    { WM_TIMER, 0, [](CCmdTarget* pTarget, WPARAM wParam, LPARAM) -> LRESULT { \
          AFX_THIS(pTarget)->OnTimer(wParam); return 0; } },

class CCmdTarget
{
public:
    // Finds the handler of a message in the maps, most derived first, and
    // calls it. FALSE when no entry matches or the handler asked for the
    // default processing.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

    // Called by a handler that wants the system's own processing of the
    // message it is handling; that runs when the handler has returned.
    LRESULT Default();

protected:
    // Objects are made on the stack or statically and never deleted
    // through a base pointer: no deleting destructor in every vtable.
    ~CCmdTarget() = default;

    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }

private:
    BOOL m_bDefault = FALSE;   // for the message whose handler runs innermost
};

// ---------------------------------------------------------------------------
// CString: an 8-bit string in the ANSI code page, owned on the heap.

class CString
{
public:
    CString() = default;
    CString(LPCSTR psz);
    CString(const CString& str) : CString(str.m_psz) {}
    ~CString();

    CString& operator=(LPCSTR psz);
    CString& operator=(const CString& str) { return *this = str.m_psz; }

    operator LPCSTR() const { return m_psz; }
    int GetLength() const { return lstrlenA(m_psz); }
    BOOL IsEmpty() const { return m_psz[0] == '\0'; }

    // Loads a string resource of the program; FALSE (and empty) if missing.
    BOOL LoadString(UINT nID);

private:
    char* m_psz = const_cast<char*>("");
    BOOL m_bOwned = FALSE;
};

// ---------------------------------------------------------------------------
// Windows, menus, painting

class CMenu
{
public:
    HMENU m_hMenu = nullptr;

    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr)
    {
        return ::AppendMenuA(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
    }
};

class CWnd : public CCmdTarget
{
public:
    HWND m_hWnd = nullptr;

    static const CWnd wndTopMost;

    CWnd() = default;
    explicit CWnd(HWND hWnd) : m_hWnd(hWnd) {}

    operator HWND() const { return m_hWnd; }

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags)
    {
        HWND hWndInsertAfter = pWndInsertAfter ? pWndInsertAfter->m_hWnd : nullptr;
        return ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, nFlags);
    }
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE)
    {
        ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
    }
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
    CMenu* GetSystemMenu(BOOL bRevert)
    {
        m_menuSystem.m_hMenu = ::GetSystemMenu(m_hWnd, bRevert);
        return m_menuSystem.m_hMenu ? &m_menuSystem : nullptr;
    }
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse)
    {
        return ::SetTimer(m_hWnd, nIDEvent, nElapse, nullptr);
    }
    BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }

    // Keyboard handling of the window before its message is dispatched;
    // TRUE when the message has been dealt with.
    virtual BOOL PreTranslateMessage(MSG*) { return FALSE; }

protected:
    // Handlers that message maps bind; by default the system's own processing.
    void OnPaint() { Default(); }
    void OnSysCommand(UINT, LPARAM) { Default(); }
    void OnTimer(UINT_PTR) { Default(); }

private:
    CMenu m_menuSystem;
};

// A paint DC for the length of one WM_PAINT.
class CPaintDC
{
public:
    explicit CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd)
    {
        m_hDC = ::BeginPaint(m_hWnd, &m_ps);
    }
    ~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }

    HDC m_hDC;
    PAINTSTRUCT m_ps;

private:
    HWND m_hWnd;
};

// ---------------------------------------------------------------------------
// CDialog: a modal dialog from a template of the program's resources.

class CDialog : public CWnd
{
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr)
        : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}
    ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the dialog hidden, initialises it, centres it unless it
    // placed itself, shows it and runs it until EndDialog or a quit
    // message. Returns the EndDialog result; -1, with GetLastError set to
    // why, where the dialog could not be created. A dialog that
    // OnInitDialog made WS_EX_NOACTIVATE is shown without activation and
    // given no focus.
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);

    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    // The dialog's own keyboard handling (Tab, Enter, Esc, mnemonics).
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // The innermost dialog whose modal loop is running, or NULL.
    static CDialog* GetActiveModal() { return s_pModalTop; }

protected:
    DECLARE_MESSAGE_MAP()

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL HandleInitDialog();
    // The steps of DoModal, in the order it takes them.
    HWND OwnerOfModal() const;
    HWND CreateHidden(HWND hWndOwner);
    void RunModalLoop();
    void EndModal(HWND hWnd, HWND hWndOwner, BOOL bOwnerDisabled);

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    BOOL m_bCentre = FALSE;      // template asks the framework to place it
    BOOL m_bContinueModal = FALSE;
    INT_PTR m_nModalResult = -1;
    CDialog* m_pModalOuter = nullptr;

    static CDialog* s_pModalTop;
};

// ---------------------------------------------------------------------------
// The application

class CWinThread : public CCmdTarget
{
public:
    CWnd* m_pMainWnd = nullptr;

    virtual BOOL InitInstance() { return FALSE; }
    // Once InitInstance has returned: the program's exit code.
    virtual int ExitInstance() { return 0; }

    // The default filtering: the keyboard handling of the dialog whose modal
    // loop is running. TRUE swallows the message.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
};

class CWinApp : public CWinThread
{
public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    // The one application object lives as long as the process: nothing
    // runs after it that could ask AfxGetApp, so it leaves no destructor.
    ~CWinApp() = default;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    LPCSTR m_pszAppName;       // title of message boxes; the program name if NULL
    HINSTANCE m_hInstance = nullptr;
    LPCSTR m_lpCmdLine = nullptr;   // the command-line tail

    // Three-dimensional controls are the system's own look on every
    // Windows that runs these programs; nothing is left to switch on.
    BOOL Enable3dControls() { return TRUE; }

protected:
    // Opens the program's help file, named after the program, if it has one.
    void OnHelp();
};

CWinApp* AfxGetApp();
// The application's name: its own, or else its file name without the extension.
LPCSTR AfxGetAppName();
HINSTANCE AfxGetResourceHandle();
HINSTANCE AfxFindResourceHandle(LPCSTR lpszName, LPCSTR lpszType);
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = static_cast<UINT>(-1));

// Our dialogs hold only the system's standard controls, so there is no
// control container to switch on.
inline void AfxEnableControlContainer() {}

// Starts Windows Sockets 1.1 for the process; FALSE on failure, with the
// error in GetLastError.
BOOL AfxSocketInit(WSADATA* lpwsaData = nullptr);

// From here on, a DLL loaded by name comes from the system folder alone:
// not from the program's folder or the current one, where whoever can
// write could leave a DLL of that name (the DLLs the program imports are
// the system's own already). Also for the DLLs that system code loads
// later. FALSE where Windows cannot restrict the search (before Windows 8
// without its update KB2533623): the program runs on without it.
BOOL AfxRestrictDllSearchToSystem();
