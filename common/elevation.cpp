#include "elevation.h"

CHandle OpenCurrentProcessToken(DWORD dwDesiredAccess)
{
    CHandle token;
    ::OpenProcessToken(::GetCurrentProcess(), dwDesiredAccess, token.Receive());
    return token;
}

bool RunsElevated()
{
    CHandle token = OpenCurrentProcessToken(TOKEN_QUERY);
    TOKEN_ELEVATION elevation = {};
    DWORD cb = 0;
    return token && ::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &cb) &&
           elevation.TokenIsElevated;
}
