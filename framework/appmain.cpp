// The program's entry point: the application object is built by static
// initialisation; WinMain hands it the command-line tail and, once
// InitInstance has returned, ends the process with ExitInstance's code.
#include "afxwin.h"
#include "cmdtail.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    // First, before anything can load a DLL by name.
    AfxRestrictDllSearchToSystem();

    CWinApp* pApp = AfxGetApp();
    pApp->m_hInstance = hInstance;
    // The C run-time cuts the program name off its own way; the tail that
    // our programs compare is cut by one rule, tested natively (cmdtail.h).
    pApp->m_lpCmdLine = CommandLineTail(::GetCommandLineA());
    pApp->InitInstance();
    return pApp->ExitInstance();
}
