/* The floor that our programs are measured against: a bare Win32 program
 * in plain C that shows the same dialog template from the same resources,
 * and does nothing else. Built once with each program's resources.
 *
 * The agent must start Windows Sockets before it chooses its mode, so its
 * floor starts them too (BASELINE_SOCKETS): what the agent costs beyond it
 * is then the framework's, not the sockets'. reset.exe uses none. */
#ifdef BASELINE_SOCKETS
#include <winsock2.h>
#endif
#include <windows.h>

#define BASELINE_DIALOG 102   /* IDD_RESET_CONFIRM and IDD_AGENT_MAIN alike */

static INT_PTR CALLBACK BaselineDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (message)
    {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
        {
            EndDialog(hDlg, LOWORD(wParam));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd)
{
    (void)hPrevInstance;
    (void)lpCmdLine;
    (void)nShowCmd;
#ifdef BASELINE_SOCKETS
    WSADATA wsaData;
    if (WSAStartup(MAKEWORD(1, 1), &wsaData) != 0)
        return 1;
#endif
    DialogBoxParamA(hInstance, MAKEINTRESOURCEA(BASELINE_DIALOG), NULL, BaselineDialogProc, 0);
#ifdef BASELINE_SOCKETS
    WSACleanup();
#endif
    return 0;
}
