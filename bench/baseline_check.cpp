// The floor of check mode: a bare program that does what check mode must
// and nothing else. It starts Windows Sockets, as the agent does before it
// chooses its mode; opens the client's mutex and lets go; finds the
// client's window; sends it the check message, waiting as long as the
// agent would for an answer; and pauses as the agent does.
#include <winsock2.h>
#include <windows.h>

#include "suite.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    WSADATA wsaData;
    if (WSAStartup(MAKEWORD(1, 1), &wsaData) != 0)
        return 1;
    int exitCode = 1;
    HANDLE hMutex = OpenMutexA(SYNCHRONIZE, FALSE, CLIENT_MUTEX_NAME);
    if (hMutex != nullptr)
    {
        CloseHandle(hMutex);
        HWND hWndClient = FindWindowA(nullptr, CLIENT_SETTINGS_TITLE);
        if (hWndClient == nullptr)
            hWndClient = FindWindowA(nullptr, CLIENT_MAIN_TITLE);
        DWORD_PTR dwResult;
        if (hWndClient != nullptr &&
            SendMessageTimeoutA(hWndClient, WM_CLIENT_CHECK, CLIENT_CHECK_MARKER, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                                3000, &dwResult))
        {
            Sleep(2000);
            exitCode = 0;
        }
    }
    WSACleanup();
    return exitCode;
}
