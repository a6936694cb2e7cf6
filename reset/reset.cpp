// reset.exe: asks once whether the client's user information is to be
// reset and, on Yes, deletes the client's settings file and directory.
#include <stdio.h>

#include "afxwin.h"
#include <shlobj.h>

#include "exitcodes.h"
#include "resetlogic.h"
#include "resource.h"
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

namespace
{
// The settings file goes if it can be read, then the directory if nothing
// else is left in it. A directory that is not there is nothing to do, and
// one whose file's path would not fit is left alone. False if something of
// the settings stays that was meant to go.
bool ResetSettingsIn(LPCSTR pszDirectory)
{
    CString strDirectory = pszDirectory;
    char szSettingsFile[MAX_PATH] = {};
    if (_snprintf(szSettingsFile, sizeof(szSettingsFile) - 1, SETTINGS_FILE_FORMAT,
                  static_cast<LPCSTR>(strDirectory)) < 0)
    {
        Trace("%s: the settings file's path does not fit; left alone", pszDirectory);
        return false;
    }

    CFileFind finder;
    if (!finder.FindFile(strDirectory, 0))
    {
        Trace("%s: not there", pszDirectory);
        return true;
    }

    bool bReset = true;
    if (FILE* pFile = fopen(szSettingsFile, "r"))
    {
        fclose(pFile);
        if (remove(szSettingsFile) == 0)
        {
            Trace("%s: deleted", szSettingsFile);
        }
        else
        {
            Trace("%s: could not be deleted (error %lu)", szSettingsFile, ::GetLastError());
            bReset = false;
        }
    }
    else
    {
        DWORD dwError = ::GetLastError();
        bool bThere = ::GetFileAttributesA(szSettingsFile) != INVALID_FILE_ATTRIBUTES;
        Trace("%s: %s (error %lu)", szSettingsFile, bThere ? "could not be read; left" : "not there", dwError);
        bReset = !bThere;
    }

    // Something else in the directory, or a file of its name, stays by
    // design; any other failure leaves what was meant to go.
    if (::RemoveDirectoryA(strDirectory))
    {
        Trace("%s: removed", pszDirectory);
    }
    else if (DWORD dwError = ::GetLastError(); dwError == ERROR_DIR_NOT_EMPTY)
    {
        Trace("%s: kept, something else is in it", pszDirectory);
    }
    else if (dwError == ERROR_DIRECTORY)
    {
        Trace("%s: not a directory; left alone", pszDirectory);
    }
    else
    {
        Trace("%s: could not be removed (error %lu)", pszDirectory, dwError);
        bReset = false;
    }
    return bReset;
}
} // namespace

// Yes: the settings, where the client wrote them. The client runs
// virtualised, so that Windows keeps them in the user's virtual store;
// reset.exe sees them at the settings directory only if it runs
// virtualised too, not when it runs as administrator. So the store is
// reset as well. Run virtualised, both may reach the same files: then the
// second finds nothing left to do.
void CResetDlg::OnOK()
{
    Trace("answer: Yes");
    bool bReset = ResetSettingsIn(SETTINGS_DIRECTORY);

    char szLocalAppData[MAX_PATH];
    char szStore[MAX_PATH];
    HRESULT hr = ::SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, szLocalAppData);
    if (hr == S_OK && MakeVirtualStorePath(szLocalAppData, SETTINGS_DIRECTORY, szStore, sizeof(szStore)))
        bReset = ResetSettingsIn(szStore) && bReset;
    else
        Trace("no virtual store to look at (%#lx)", static_cast<unsigned long>(hr));

    theApp.m_nExitCode = bReset ? RESET_DONE : RESET_NOT_DELETED;
    CSuiteDlg::OnOK();
}
