// CDialog: a modal dialog from a template of the program's resources. DoModal
// creates it hidden, initialises, centres and shows it, and runs the modal
// loop, the only message loop our programs have; the dialog procedure
// hands each message to the message maps.
#include "afxwin.h"
#include "dlgheader.h"

#include <stdlib.h>
#include <string.h>

CDialog* CDialog::s_pModalTop = nullptr;

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::~CDialog()
{
    if (m_hWnd != nullptr)
        ::DestroyWindow(m_hWnd);
}

namespace
{
// A dialog that its initialisation made WS_EX_NOACTIVATE is shown, and
// left, without the activation and the keyboard focus: a person typing
// into another program goes on typing there.
BOOL RefusesActivation(HWND hWnd)
{
    return (::GetWindowLongA(hWnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) != 0;
}

void CentreOnScreen(HWND hWnd)
{
    RECT rcWindow;
    ::GetWindowRect(hWnd, &rcWindow);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoA(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& rcWork = monitor.rcWork;
    int x = rcWork.left + ((rcWork.right - rcWork.left) - (rcWindow.right - rcWindow.left)) / 2;
    int y = rcWork.top + ((rcWork.bottom - rcWork.top) - (rcWindow.bottom - rcWindow.top)) / 2;
    ::SetWindowPos(hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
} // namespace

INT_PTR CDialog::DoModal()
{
    // The owner stays disabled while this dialog runs.
    HWND hWndOwner = OwnerOfModal();
    BOOL bOwnerDisabled = hWndOwner != nullptr && ::IsWindowEnabled(hWndOwner);
    if (bOwnerDisabled)
        ::EnableWindow(hWndOwner, FALSE);

    m_bContinueModal = TRUE;
    m_nModalResult = -1;
    HWND hWnd = CreateHidden(hWndOwner);
    // A dialog that could not be created returns -1 with the system's
    // error of its creation, which enabling the owner again must not lose.
    DWORD dwCreateError = hWnd == nullptr ? ::GetLastError() : ERROR_SUCCESS;
    if (hWnd != nullptr)
    {
        if (m_bContinueModal)
            ShowWindow(RefusesActivation(hWnd) ? SW_SHOWNA : SW_SHOWNORMAL);
        RunModalLoop();
    }
    EndModal(hWnd, hWndOwner, bOwnerDisabled);
    if (hWnd == nullptr)
        ::SetLastError(dwCreateError);
    return m_nModalResult;
}

// A dialog without a parent belongs to the main window, if there is
// another one.
HWND CDialog::OwnerOfModal() const
{
    CWinApp* pApp = AfxGetApp();
    if (m_pParentWnd != nullptr)
        return m_pParentWnd->m_hWnd;
    return pApp != nullptr && pApp->m_pMainWnd != nullptr && pApp->m_pMainWnd != this ? pApp->m_pMainWnd->m_hWnd
                                                                                        : nullptr;
}

// The dialog of the template, created from a copy without WS_VISIBLE, so
// that it is shown only once it is initialised and placed; nullptr, with
// the system's error, if there is no template or it could not be created.
HWND CDialog::CreateHidden(HWND hWndOwner)
{
    HINSTANCE hInst = AfxGetResourceHandle();
    HRSRC hResource = ::FindResourceA(hInst, MAKEINTRESOURCEA(m_nIDTemplate), RT_DIALOG);
    HGLOBAL hTemplate = hResource ? ::LoadResource(hInst, hResource) : nullptr;
    const BYTE* pTemplate = hTemplate ? static_cast<const BYTE*>(::LockResource(hTemplate)) : nullptr;
    DWORD cbTemplate = hResource ? ::SizeofResource(hInst, hResource) : 0;
    if (pTemplate == nullptr)
        return nullptr;
    DialogHeader header;
    if (!ReadDialogHeader(pTemplate, cbTemplate, &header))
    {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    BYTE* pCopy = static_cast<BYTE*>(malloc(cbTemplate));
    if (pCopy == nullptr)
    {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    memcpy(pCopy, pTemplate, cbTemplate);
    m_bCentre = header.x == 0 && header.y == 0 &&
                (header.style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN)) == 0;
    DWORD dwStyle = header.style & ~WS_VISIBLE;
    memcpy(pCopy + header.offStyle, &dwStyle, sizeof(dwStyle));
    HWND hWnd = ::CreateDialogIndirectParamA(hInst, reinterpret_cast<LPCDLGTEMPLATEA>(pCopy), hWndOwner, DialogProc,
                                             reinterpret_cast<LPARAM>(this));
    free(pCopy);
    return hWnd;
}

// The modal loop: every message through the application's filter first.
void CDialog::RunModalLoop()
{
    CWinApp* pApp = AfxGetApp();
    m_pModalOuter = s_pModalTop;
    s_pModalTop = this;
    MSG msg;
    while (m_bContinueModal)
    {
        BOOL bGot = ::GetMessageA(&msg, nullptr, 0, 0);
        if (bGot == 0)
        {
            // Hand the quit on, so that every loop around this one ends too.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (bGot == -1)
            break;
        BOOL bHandled = pApp ? pApp->PreTranslateMessage(&msg) : PreTranslateMessage(&msg);
        if (!bHandled)
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    s_pModalTop = m_pModalOuter;
}

// The activation goes back to the owner, enabled again before the dialog
// goes. An owner that refuses activation is enabled only after: the
// system passes a disabled window over when it gives the activation of a
// destroyed window to another.
void CDialog::EndModal(HWND hWnd, HWND hWndOwner, BOOL bOwnerDisabled)
{
    BOOL bOwnerTakesActivation = hWndOwner != nullptr && !RefusesActivation(hWndOwner);
    if (bOwnerDisabled && bOwnerTakesActivation)
        ::EnableWindow(hWndOwner, TRUE);
    if (hWnd != nullptr)
    {
        if (bOwnerTakesActivation && ::GetActiveWindow() == hWnd)
            ::SetActiveWindow(hWndOwner);
        ::DestroyWindow(hWnd);
    }
    if (bOwnerDisabled && !bOwnerTakesActivation)
        ::EnableWindow(hWndOwner, TRUE);
    m_hWnd = nullptr;
}

void CDialog::EndDialog(int nResult)
{
    m_nModalResult = nResult;
    m_bContinueModal = FALSE;
    // The loop looks at the flag after each message it gets; a message sent
    // from another thread is handled inside GetMessage and returns nothing
    // to the loop, so give it one.
    ::PostMessageA(m_hWnd, WM_NULL, 0, 0);
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST)
        return FALSE;
    return ::IsDialogMessageA(m_hWnd, pMsg);
}

BOOL CDialog::HandleInitDialog()
{
    RECT rcBefore, rcAfter;
    ::GetWindowRect(m_hWnd, &rcBefore);
    BOOL bSetFocus = OnInitDialog();
    ::GetWindowRect(m_hWnd, &rcAfter);
    if (m_bCentre && !::IsWindowVisible(m_hWnd) && ::EqualRect(&rcBefore, &rcAfter))
        CentreOnScreen(m_hWnd);
    // The focus that the dialog manager would give a control activates
    // the dialog with it.
    return bSetFocus && !RefusesActivation(m_hWnd);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        ::SetWindowLongPtrA(hWnd, DWLP_USER, lParam);
        CDialog* pDlg = reinterpret_cast<CDialog*>(lParam);
        pDlg->m_hWnd = hWnd;
        return pDlg->HandleInitDialog();
    }

    // Messages before WM_INITDIALOG (WM_SETFONT and the like) find no object.
    CDialog* pDlg = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hWnd, DWLP_USER));
    if (pDlg == nullptr)
        return FALSE;

    LRESULT lResult = 0;
    BOOL bHandled = pDlg->OnWndMsg(message, wParam, lParam, &lResult);
    if (!bHandled && message == WM_COMMAND && AfxGetApp() != nullptr)
        bHandled = AfxGetApp()->OnWndMsg(message, wParam, lParam, &lResult);
    if (!bHandled)
        return FALSE;

    switch (message)
    {
    case WM_QUERYDRAGICON:
        // Returned directly rather than through DWLP_MSGRESULT.
        return lResult;
    default:
        ::SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, lResult);
        return TRUE;
    }
}
