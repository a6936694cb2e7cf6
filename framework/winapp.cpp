// The application: the one CWinApp object that WinMain (appmain.cpp) runs,
// the filtering of messages before the modal loop dispatches them, and
// the Afx... calls that find the application, its resources and its name,
// and keep DLLs to the system's own.
#include "afxwin.h"

#include <string.h>

namespace
{
CWinApp* g_pApp = nullptr;
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg)
{
    CDialog* pDlg = CDialog::GetActiveModal();
    return pDlg != nullptr && pDlg->PreTranslateMessage(pMsg);
}

CWinApp::CWinApp(LPCSTR lpszAppName) : m_pszAppName(lpszAppName)
{
    g_pApp = this;
}

void CWinApp::OnHelp()
{
    char szHelpFile[MAX_PATH];
    DWORD cch = ::GetModuleFileNameA(nullptr, szHelpFile, sizeof(szHelpFile));
    char* pDot = strrchr(szHelpFile, '.');
    if (cch == 0 || cch >= sizeof(szHelpFile) || pDot == nullptr ||
        pDot + sizeof(".hlp") > szHelpFile + sizeof(szHelpFile))
        return;
    memcpy(pDot, ".hlp", sizeof(".hlp"));
    if (::GetFileAttributesA(szHelpFile) == INVALID_FILE_ATTRIBUTES)
        return;
    HWND hWndMain = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    ::WinHelpA(hWndMain, szHelpFile, HELP_FINDER, 0);
}

CWinApp* AfxGetApp()
{
    return g_pApp;
}

HINSTANCE AfxGetResourceHandle()
{
    return ::GetModuleHandleA(nullptr);
}

HINSTANCE AfxFindResourceHandle(LPCSTR lpszName, LPCSTR lpszType)
{
    HINSTANCE hInst = AfxGetResourceHandle();
    return ::FindResourceA(hInst, lpszName, lpszType) ? hInst : nullptr;
}

LPCSTR AfxGetAppName()
{
    CWinApp* pApp = AfxGetApp();
    if (pApp && pApp->m_pszAppName)
        return pApp->m_pszAppName;

    // Without a name of its own the application goes by its file name,
    // read once.
    static char s_szName[MAX_PATH];
    if (s_szName[0] == '\0')
    {
        char szModule[MAX_PATH];
        DWORD cch = ::GetModuleFileNameA(nullptr, szModule, sizeof(szModule));
        if (cch == 0 || cch >= sizeof(szModule))
            return "";
        const char* pName = strrchr(szModule, '\\');
        lstrcpynA(s_szName, pName ? pName + 1 : szModule, sizeof(s_szName));
        if (char* pDot = strrchr(s_szName, '.'))
            *pDot = '\0';
    }
    return s_szName;
}

BOOL AfxRestrictDllSearchToSystem()
{
    // Windows 8 has it, Windows Vista and 7 with update KB2533623.
    auto pfnSetDefaultDllDirectories =
        AfxSystemFunction<decltype(&::SetDefaultDllDirectories)>("kernel32.dll", "SetDefaultDllDirectories");
    return pfnSetDefaultDllDirectories && pfnSetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
