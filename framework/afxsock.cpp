// Kept apart so that only a program that starts sockets imports them
// (ws2_32.dll, which has the Windows Sockets 1.1 calls too).
#include "afxwin.h"

BOOL AfxSocketInit(WSADATA* lpwsaData)
{
    WSADATA wsaData;
    int nError = ::WSAStartup(MAKEWORD(1, 1), lpwsaData ? lpwsaData : &wsaData);
    if (nError != 0)
        ::SetLastError(static_cast<DWORD>(nError));
    return nError == 0;
}
