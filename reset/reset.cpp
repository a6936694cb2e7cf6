// reset.exe: asks once whether the client's user information is to be
// reset and, on Yes, deletes the client's settings file and directory.
#include "afxwin.h"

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
    int ExitInstance() override { return m_outcome.ExitCode(); }

    // What the run told, and so its exit code (exitcodes.h).
    CResetOutcome m_outcome;
    // Set once the dialog exists: DoModal's -1 is then no failure to create it.
    bool m_bDialogCreated = false;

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
    SetMitigationPolicies();
    Enable3dControls();

    CResetDlg dlg;
    m_pMainWnd = &dlg;
    const INT_PTR nAnswer = dlg.DoModal();
    ResetFacts facts;
    facts.error = ::GetLastError();
    if (nAnswer == -1 && !m_bDialogCreated)
        Tell(m_outcome, ResetEnd::DialogNotCreated, facts);
    else if (nAnswer != IDOK)
        Tell(m_outcome, ResetEnd::Declined);
    return FALSE;
}

BEGIN_MESSAGE_MAP(CResetDlg, CSuiteDlg)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

BOOL CResetDlg::OnInitDialog()
{
    theApp.m_bDialogCreated = true;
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
    Tell(theApp.m_outcome, ResetEnd::Yes);
    DisableVirtualization();
    ResetSettingsDirectory(theApp.m_outcome);
    ResetVirtualStore(theApp.m_outcome);
    CSuiteDlg::OnOK();
}
