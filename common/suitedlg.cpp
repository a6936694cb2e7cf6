#include "suitedlg.h"
#include "placement.h"

CSuiteDlg::CSuiteDlg(UINT nIDTemplate, UINT nIDIcon) : CDialog(nIDTemplate)
{
    LPCSTR pszIcon = MAKEINTRESOURCEA(nIDIcon);
    m_hIcon = ::LoadIconA(AfxFindResourceHandle(pszIcon, RT_GROUP_ICON), pszIcon);
}

void CSuiteDlg::SetIconAndToolStyle()
{
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_TOOLWINDOW, 0);
}

void CSuiteDlg::MakeTopmost()
{
    SetWindowPos(&CWnd::wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CSuiteDlg::OnPaint()
{
    if (!IsIconic())
    {
        CDialog::OnPaint();
        return;
    }

    // Minimised: the icon, centred, on the icon's own background.
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    int cxIcon = ::GetSystemMetrics(SM_CXICON);
    int cyIcon = ::GetSystemMetrics(SM_CYICON);
    RECT rc;
    GetClientRect(&rc);
    dc.DrawIcon(CentredIconOffset(rc.right - rc.left, cxIcon),
                CentredIconOffset(rc.bottom - rc.top, cyIcon), m_hIcon);
}
