#include "agentlogic.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "afxcount.h"
#include "exitcodes.h"
#include "suite.h"
#include "trace.h"

AgentMode ModeOfTail(const char* pszTail)
{
    if (strcmp(pszTail, "-check") == 0)
        return AgentMode::Check;
    if (strcmp(pszTail, "upgrade") == 0)
        return AgentMode::Upgrade;
    return AgentMode::StartUp;
}

const char* NameOfMode(AgentMode mode)
{
    return mode == AgentMode::Check ? "check" : mode == AgentMode::Upgrade ? "upgrade" : "start-up";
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

// ---------------------------------------------------------------------------
// How each run ends

const AgentEndRow AGENT_ENDS[] = {
    { AgentEnd::None, AGENT_DONE, {}, "" },
    { AgentEnd::NoClientMutex, AGENT_NO_CLIENT, { ARG_MUTEX, ARG_ERROR },
      "check: no mutex \"%s\" to open (error %s): no client" },
    { AgentEnd::NoClientWindow, AGENT_NO_CLIENT, { ARG_SETTINGS_TITLE, ARG_MAIN_TITLE },
      "check: no window \"%s\" or \"%s\": no client" },
    { AgentEnd::ClientAnswered, AGENT_DONE, { ARG_MESSAGE, ARG_MARKER },
      "check: message %s (%s, 0) sent and answered" },
    { AgentEnd::ClientHung, AGENT_CLIENT_HUNG, { ARG_MESSAGE, ARG_REPLY_MS, ARG_ERROR },
      "check: message %s not answered within %s ms (error %s): the client hangs" },
    { AgentEnd::NoInstallKey, AGENT_NO_INSTALL_DIRECTORY, { ARG_MODE, ARG_KEY, ARG_VIEW, ARG_ERROR, ARG_DONE },
      "%s: no key HKLM\\%s in the %s registry view (error %s); nothing %s" },
    { AgentEnd::InstallPathTooLong, AGENT_NO_INSTALL_DIRECTORY,
      { ARG_MODE, ARG_VALUE, ARG_INSTALL_BYTES, ARG_NUMBER, ARG_DONE },
      "%s: value %s too long for %s bytes (%s): no install directory; nothing %s" },
    { AgentEnd::NoInstallPath, AGENT_NO_INSTALL_DIRECTORY,
      { ARG_MODE, ARG_VALUE, ARG_KEY, ARG_VIEW, ARG_ERROR, ARG_DONE },
      "%s: no value %s under HKLM\\%s in the %s registry view (error %s): no install directory; nothing %s" },
    { AgentEnd::InstallPathNotAString, AGENT_NO_INSTALL_DIRECTORY, { ARG_MODE, ARG_VALUE, ARG_NUMBER, ARG_DONE },
      "%s: value %s is not a string (type %s): no install directory; nothing %s" },
    { AgentEnd::InstallPathEmpty, AGENT_NO_INSTALL_DIRECTORY, { ARG_MODE, ARG_VALUE, ARG_NUMBER, ARG_DONE },
      "%s: value %s is empty or not terminated within its %s bytes: no install directory; nothing %s" },
    { AgentEnd::InstallPathFromTheEnvironment, AGENT_NO_INSTALL_DIRECTORY,
      { ARG_MODE, ARG_VALUE, ARG_QUOTED, ARG_DONE },
      "%s: value %s %s names a variable of the environment, not followed; nothing %s" },
    { AgentEnd::InstallPathNotAFullPath, AGENT_NO_INSTALL_DIRECTORY, { ARG_MODE, ARG_VALUE, ARG_QUOTED, ARG_DONE },
      "%s: value %s %s is no full path (a drive, a colon and a backslash, or \\\\server\\share); nothing %s" },
    { AgentEnd::CurrentDirectoryUnreadable, AGENT_NO_UPDATER, { ARG_ERROR },
      "upgrade: the current directory could not be read (error %s); nothing opened" },
    { AgentEnd::CurrentDirectoryNotOpened, AGENT_NO_UPDATER, { ARG_QUOTED, ARG_ERROR },
      "upgrade: the current directory %s could not be opened (error %s); nothing opened" },
    { AgentEnd::InstallDirectoryNotOpened, AGENT_NO_UPDATER, { ARG_QUOTED, ARG_ERROR },
      "upgrade: elevated: the install directory %s could not be opened (error %s); nothing opened" },
    { AgentEnd::NotTheInstallDirectory, AGENT_NO_UPDATER, { ARG_QUOTED, ARG_OTHER },
      "upgrade: elevated: the current directory %s is not the install directory %s; nothing opened" },
    { AgentEnd::NoUpdater, AGENT_NO_UPDATER, { ARG_QUOTED, ARG_ERROR },
      "upgrade: no updater %s (error %s); nothing opened" },
    { AgentEnd::UpdaterIsALink, AGENT_NO_UPDATER, { ARG_QUOTED }, "upgrade: %s: a link, not followed; nothing opened" },
    { AgentEnd::UpdaterNotOpened, AGENT_NO_UPDATER, { ARG_QUOTED, ARG_ERROR },
      "upgrade: %s could not be opened (error %s); nothing opened" },
    { AgentEnd::UpdaterIsAFolder, AGENT_NO_UPDATER, { ARG_QUOTED },
      "upgrade: %s: a folder, not a program; nothing opened" },
    { AgentEnd::UpdaterNotLocated, AGENT_NO_UPDATER, { ARG_QUOTED, ARG_ERROR },
      "upgrade: elevated: where %s is could not be read (error %s); nothing opened" },
    { AgentEnd::UpdaterNotStarted, AGENT_NO_UPDATER, { ARG_QUOTED, ARG_ERROR },
      "upgrade: elevated: %s could not be started (error %s)" },
    { AgentEnd::UpdaterNotItself, AGENT_UPDATER_NOT_ITSELF, { ARG_NUMBER, ARG_QUOTED, ARG_ERROR },
      "upgrade: elevated: process %s does not run %s, the file held (error %s); ended it before it ran" },
    { AgentEnd::UpdaterStarted, AGENT_DONE, { ARG_QUOTED, ARG_NUMBER },
      "upgrade: elevated: started %s itself, process %s; no association asked" },
    { AgentEnd::ShellDidNotOpenUpdater, AGENT_NO_UPDATER, { ARG_QUOTED, ARG_ERROR },
      "upgrade: the shell could not open %s (error %s)" },
    { AgentEnd::UpdaterOpenedThroughTheShell, AGENT_DONE, { ARG_QUOTED }, "upgrade: opened %s through the shell" },
    { AgentEnd::ClientPathTooLong, AGENT_CLIENT_NOT_STARTED, { ARG_NUMBER },
      "start-up: the client's path does not fit %s bytes; nothing started" },
    { AgentEnd::ClientNotStarted, AGENT_CLIENT_NOT_STARTED, { ARG_QUOTED, ARG_ERROR },
      "start-up: the client %s could not be started (error %s)" },
    { AgentEnd::ClientStarted, AGENT_DONE, { ARG_QUOTED, ARG_NUMBER }, "start-up: started the client %s, process %s" },
    { AgentEnd::ClosedBeforeItsTime, AGENT_CLOSED_EARLY, { ARG_MODE, ARG_AWAITED, ARG_DONE },
      "%s: window closed before %s; nothing %s" },
    { AgentEnd::WindowNotCreated, AGENT_NO_WINDOW, { ARG_MODE, ARG_ERROR, ARG_DONE },
      "%s: the window could not be created (error %s); nothing %s" },
    { AgentEnd::NoSockets, AGENT_NO_SOCKETS, { ARG_ERROR }, "Windows Sockets would not start (error %s)" },
};
const size_t AGENT_END_COUNT = ARRAYSIZE(AGENT_ENDS);

const AgentEndRow& RowOf(AgentEnd end)
{
    for (const AgentEndRow& row : AGENT_ENDS)
        if (row.end == end)
            return row;
    return AGENT_ENDS[0];
}

int ExitCodeOf(AgentEnd end, AgentMode mode)
{
    const int nExitCode = RowOf(end).nExitCode;
    return mode == AgentMode::Upgrade && nExitCode == AGENT_NO_INSTALL_DIRECTORY ? AGENT_NO_UPDATER : nExitCode;
}

namespace
{
// Room for any unsigned long in decimal, or in hexadecimal after "0x", and
// the terminator.
const size_t NUMBER_TEXT_BYTES = sizeof(unsigned long) * 3 + sizeof("0x");

// The text an end's line takes for arg; a number is written into pNumber,
// of NUMBER_TEXT_BYTES.
const char* TextOf(AgentArg arg, const AgentFacts& facts, char* pNumber)
{
    const bool bUpgrade = facts.mode == AgentMode::Upgrade;
    unsigned long number = 0;
    switch (arg)
    {
    case ARG_NONE: return "";
    case ARG_MODE: return NameOfMode(facts.mode);
    case ARG_DONE: return bUpgrade ? "opened" : "started";
    case ARG_AWAITED: return bUpgrade ? "its time was up" : "the network came up";
    case ARG_QUOTED: return facts.pszQuoted;
    case ARG_OTHER: return facts.pszOther;
    case ARG_VIEW: return facts.pszView;
    case ARG_MUTEX: return CLIENT_MUTEX_NAME;
    case ARG_SETTINGS_TITLE: return CLIENT_SETTINGS_TITLE;
    case ARG_MAIN_TITLE: return CLIENT_MAIN_TITLE;
    case ARG_KEY: return INSTALL_KEY;
    case ARG_VALUE: return INSTALL_PATH_VALUE;
    case ARG_MARKER:
        FormatCut(pNumber, NUMBER_TEXT_BYTES, "0x%lx", CLIENT_CHECK_MARKER);
        return pNumber;
    case ARG_ERROR: number = facts.error; break;
    case ARG_NUMBER: number = facts.number; break;
    case ARG_MESSAGE: number = WM_CLIENT_CHECK; break;
    case ARG_REPLY_MS: number = CHECK_REPLY_TIMEOUT; break;
    case ARG_INSTALL_BYTES: number = INSTALL_PATH_BYTES; break;
    }
    FormatCut(pNumber, NUMBER_TEXT_BYTES, "%lu", number);
    return pNumber;
}
} // namespace

size_t FormatAgentEnd(AgentEnd end, const AgentFacts& facts, char* pBuffer, size_t cbBuffer)
{
    if (cbBuffer == 0)
        return 0;
    const AgentEndRow& row = RowOf(end);
    char szNumbers[MAX_AGENT_ARGS][NUMBER_TEXT_BYTES];
    const char* texts[MAX_AGENT_ARGS];
    for (size_t i = 0; i < MAX_AGENT_ARGS; ++i)
        texts[i] = TextOf(row.args[i], facts, szNumbers[i]);
    static_assert(MAX_AGENT_ARGS == 6, "the call below passes each argument");
    return FormatCut(pBuffer, cbBuffer, row.pszFormat, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
}

namespace
{
// As the platform numbers them (winerror.h, winnt.h).
const long SUCCESS = 0;          // ERROR_SUCCESS
const long MORE_DATA = 234;      // ERROR_MORE_DATA
const unsigned long STRING_VALUE = 1;             // REG_SZ
const unsigned long STRING_TO_EXPAND_VALUE = 2;   // REG_EXPAND_SZ
} // namespace

AgentEnd DecideInstallPath(const InstallPathRead& read)
{
    if (read.lOpenResult != SUCCESS)
        return AgentEnd::NoInstallKey;
    if (read.lQueryResult == MORE_DATA)
        return AgentEnd::InstallPathTooLong;
    if (read.lQueryResult != SUCCESS)
        return AgentEnd::NoInstallPath;
    const bool bIsString = read.type == STRING_VALUE || read.type == STRING_TO_EXPAND_VALUE;
    if (!bIsString)
        return AgentEnd::InstallPathNotAString;
    if (!IsInstallDirectory(bIsString, read.pData, read.cbRead))
        return AgentEnd::InstallPathEmpty;
    // A value to be expanded would take its folders from the environment,
    // which whoever starts the agent chooses: not followed. One without a
    // variable in it is as its plain twin.
    if (read.type == STRING_TO_EXPAND_VALUE && strchr(read.pData, '%') != nullptr)
        return AgentEnd::InstallPathFromTheEnvironment;
    // Nor is the client looked for where the agent happens to stand.
    if (!IsFullDirectoryPath(read.pData))
        return AgentEnd::InstallPathNotAFullPath;
    return AgentEnd::None;
}

void QuoteInstallPath(const InstallPathRead& read, char* pBuffer, size_t cbBuffer)
{
    if (cbBuffer == 0)
        return;
    pBuffer[0] = '\0';
    if (read.lOpenResult != SUCCESS || read.lQueryResult != SUCCESS ||
        (read.type != STRING_VALUE && read.type != STRING_TO_EXPAND_VALUE))
        return;
    const char* pEnd = read.cbRead ? static_cast<const char*>(memchr(read.pData, '\0', read.cbRead)) : nullptr;
    QuoteForTrace(read.pData, pEnd ? static_cast<size_t>(pEnd - read.pData) : read.cbRead, pBuffer, cbBuffer);
}
