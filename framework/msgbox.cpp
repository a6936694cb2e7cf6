// AfxMessageBox: a message box of a string resource, owned by the main
// window. Apart from winapp.cpp, so that a program that shows none imports
// neither MessageBoxA nor LoadStringA.
#include "afxwin.h"

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT)
{
    CString strPrompt;
    strPrompt.LoadString(nIDPrompt);

    CWinApp* pApp = AfxGetApp();
    HWND hWndOwner = pApp && pApp->m_pMainWnd ? pApp->m_pMainWnd->m_hWnd : nullptr;
    return ::MessageBoxA(hWndOwner, strPrompt, AfxGetAppName(), nType);
}
