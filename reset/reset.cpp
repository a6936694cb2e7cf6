// reset.exe: asks once whether the client's user information is to be
// reset and, on Yes, deletes the client's settings file and directory.
#include <stdio.h>

#include "afxwin.h"
#include "resource.h"
#include "suite.h"
#include "suitedlg.h"

class CResetApp : public CWinApp
{
public:
    BOOL InitInstance() override;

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
    Enable3dControls();

    CResetDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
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

// Yes: the settings file goes if it can be read, then the directory if
// nothing else is left in it. Whatever fails stays, silently.
void CResetDlg::OnOK()
{
    CString strDirectory = SETTINGS_DIRECTORY;
    char szSettingsFile[100] = {};
    _snprintf(szSettingsFile, sizeof(szSettingsFile) - 1, SETTINGS_FILE_FORMAT,
              static_cast<LPCSTR>(strDirectory));

    CFileFind finder;
    if (finder.FindFile(strDirectory, 0))
    {
        if (FILE* pFile = fopen(szSettingsFile, "r"))
        {
            fclose(pFile);
            remove(szSettingsFile);
        }
        ::RemoveDirectoryA(strDirectory);
    }

    CSuiteDlg::OnOK();
}
