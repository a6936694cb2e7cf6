/* A stand-in for the system's Windows Sockets library whose start-up always
 * fails, as on a machine whose network stack is broken. A test puts it
 * beside one copy of the agent and has Wine load it for that process alone
 * (Wine's per-program DllOverrides); Windows would never load it, since
 * ws2_32.dll is one of its known DLLs, taken from the system folder alone.
 * It has what the agent imports. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>   /* and the Windows Sockets error codes */


__declspec(dllexport) int WINAPI WSAStartup(WORD wVersionRequested, void* lpWSAData)
{
    (void)wVersionRequested;
    (void)lpWSAData;
    return WSASYSNOTREADY;
}

__declspec(dllexport) void* WINAPI gethostbyname(const char* name)
{
    (void)name;
    SetLastError(WSANOTINITIALISED);
    return NULL;
}

__declspec(dllexport) int WINAPI WSAGetLastError(void)
{
    return WSANOTINITIALISED;
}
