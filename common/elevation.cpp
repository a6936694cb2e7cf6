#include "elevation.h"

#include <windows.h>

bool RunsElevated()
{
    HANDLE hToken = nullptr;
    TOKEN_ELEVATION elevation = {};
    DWORD cb = 0;
    bool bElevated = ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &hToken) &&
                     ::GetTokenInformation(hToken, TokenElevation, &elevation, sizeof(elevation), &cb) &&
                     elevation.TokenIsElevated;
    if (hToken)
        ::CloseHandle(hToken);
    return bElevated;
}
