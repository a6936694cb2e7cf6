#include "elevation.h"

#include "afxhandle.h"

bool RunsElevated()
{
    CHandle token;
    TOKEN_ELEVATION elevation = {};
    DWORD cb = 0;
    return ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive()) &&
           ::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &cb) &&
           elevation.TokenIsElevated;
}
