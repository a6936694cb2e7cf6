#include "agentlogic.h"

#include <string.h>

#include "suite.h"

AgentMode ModeOfTail(const char* pszTail)
{
    if (strcmp(pszTail, "-check") == 0)
        return AgentMode::Check;
    if (strcmp(pszTail, "upgrade") == 0)
        return AgentMode::Upgrade;
    return AgentMode::StartUp;
}

bool IsInstallDirectory(bool bIsString, const char* pData, size_t cbRead)
{
    if (!bIsString || cbRead == 0)
        return false;
    const char* pEnd = static_cast<const char*>(memchr(pData, '\0', cbRead));
    return pEnd != nullptr && pEnd != pData;
}

bool MakeClientPath(const char* pszDirectory, char* pBuffer, size_t cbBuffer)
{
    if (cbBuffer == 0)   // no room for anything, and maybe no buffer at all
        return false;
    memset(pBuffer, 0, cbBuffer);
    size_t cchDirectory = strlen(pszDirectory);
    size_t cchProgram = sizeof(CLIENT_PROGRAM) - 1;
    if (cchDirectory + 1 + cchProgram + 1 > cbBuffer)
        return false;
    memcpy(pBuffer, pszDirectory, cchDirectory);
    pBuffer[cchDirectory] = '\\';
    memcpy(pBuffer + cchDirectory + 1, CLIENT_PROGRAM, cchProgram);
    return true;
}
