// reset.exe: asks once whether the client's user information is to be
// reset and, on Yes, deletes the client's settings file and directory.
#include "afxwin.h"

#include "exitcodes.h"
#include "places.h"
#include "resource.h"
#include "rights.h"
#include "suite.h"
#include "suitedlg.h"
#include "trace.h"

class CResetApp : public CWinApp
{
public:
    BOOL InitInstance() override;
    int ExitInstance() override { return m_nExitCode; }

    // How the run ended (exitcodes.h); Yes sets it.
    int m_nExitCode = RESET_DECLINED;

protected:
    DECLARE_MESSAGE_MAP()
};

class CResetDlg : public CSuiteDlg
{
public:
    CResetDlg() : CSuiteDlg(IDD_RESET_CONFIRM, IDI_RESET_SMALL) {}

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;

    DECLARE_MESSAGE_MAP()
};

CResetApp theApp;

BEGIN_MESSAGE_MAP(CResetApp, CWinApp)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

BOOL CResetApp::InitInstance()
{
    AskForTheSystemsWalls();
    Enable3dControls();

    CResetDlg dlg;
    m_pMainWnd = &dlg;
    if (dlg.DoModal() != IDOK)
        Trace("answer: No, Esc or the close box; nothing touched");
    return FALSE;
}

BEGIN_MESSAGE_MAP(CResetDlg, CSuiteDlg)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

BOOL CResetDlg::OnInitDialog()
{
    CSuiteDlg::OnInitDialog();
    SetIconAndToolStyle();
    MakeTopmost();
    return TRUE;
}

// Yes: the settings, where the client wrote them. The client runs
// virtualised, so that Windows keeps them in the user's virtual store;
// reset.exe sees them at the settings directory only if it runs
// virtualised too, not when it runs as administrator. So the store is
// reset as well, each place by its own path.
void CResetDlg::OnOK()
{
    Trace("answer: Yes");
    SeeEachPlaceByItsOwnPath();
    bool bReset = ResetSettingsDirectory();
    bReset = ResetVirtualStore() && bReset;
    theApp.m_nExitCode = bReset ? RESET_DONE : RESET_NOT_DELETED;
    CSuiteDlg::OnOK();
}
