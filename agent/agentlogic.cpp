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

bool IsFullDirectoryPath(const char* pszDirectory)
{
    const char* p = pszDirectory;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':')
        return p[2] == '\\';
    if (p[0] != '\\' || p[1] != '\\')
        return false;
    // A server's name, a backslash and a share's name, neither empty; the
    // names "?" and "." lead into the system's device namespaces.
    size_t cchServer = strcspn(p + 2, "\\");
    if (cchServer == 0 || p[2 + cchServer] != '\\' || ((p[2] == '?' || p[2] == '.') && cchServer == 1))
        return false;
    return p[3 + cchServer] != '\0' && p[3 + cchServer] != '\\';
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
