#include "agentlogic.h"

#include <string.h>

#include "afxcount.h"
#include "exitcodes.h"
#include "suite.h"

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
    { AgentEnd::None, AGENT_DONE, "" },
    { AgentEnd::NoClientMutex, AGENT_NO_CLIENT, "check: no mutex \"{mutex}\" to open (error {error}): no client" },
    { AgentEnd::NoClientWindow, AGENT_NO_CLIENT, "check: no window \"{settings-title}\" or \"{main-title}\": no client" },
    { AgentEnd::ClientAnswered, AGENT_DONE, "check: message {message} ({marker}, 0) sent and answered" },
    { AgentEnd::ClientHung, AGENT_CLIENT_HUNG,
      "check: message {message} not answered within {reply-ms} ms (error {error}): the client hangs" },
    { AgentEnd::NoInstallKey, AGENT_NO_INSTALL_DIRECTORY,
      "{mode}: no key HKLM\\{key} in the {view} registry view (error {error}); nothing {done}" },
    { AgentEnd::InstallPathTooLong, AGENT_NO_INSTALL_DIRECTORY,
      "{mode}: value {value} too long for {install-bytes} bytes ({number}): no install directory; nothing {done}" },
    { AgentEnd::NoInstallPath, AGENT_NO_INSTALL_DIRECTORY,
      "{mode}: no value {value} under HKLM\\{key} in the {view} registry view (error {error}): no install "
      "directory; nothing {done}" },
    { AgentEnd::InstallPathNotAString, AGENT_NO_INSTALL_DIRECTORY,
      "{mode}: value {value} is not a string (type {number}): no install directory; nothing {done}" },
    { AgentEnd::InstallPathEmpty, AGENT_NO_INSTALL_DIRECTORY,
      "{mode}: value {value} is empty or not terminated within its {number} bytes: no install directory; nothing "
      "{done}" },
    { AgentEnd::InstallPathFromTheEnvironment, AGENT_NO_INSTALL_DIRECTORY,
      "{mode}: value {value} {quoted} names a variable of the environment, not followed; nothing {done}" },
    { AgentEnd::InstallPathNotAFullPath, AGENT_NO_INSTALL_DIRECTORY,
      "{mode}: value {value} {quoted} is no full path (a drive, a colon and a backslash, or \\\\server\\share); "
      "nothing {done}" },
    { AgentEnd::CurrentDirectoryUnreadable, AGENT_NO_UPDATER,
      "upgrade: the current directory could not be read (error {error}); nothing opened" },
    { AgentEnd::CurrentDirectoryNotOpened, AGENT_NO_UPDATER,
      "upgrade: the current directory {quoted} could not be opened (error {error}); nothing opened" },
    { AgentEnd::InstallDirectoryNotOpened, AGENT_NO_UPDATER,
      "upgrade: elevated: the install directory {quoted} could not be opened (error {error}); nothing opened" },
    { AgentEnd::NotTheInstallDirectory, AGENT_NO_UPDATER,
      "upgrade: elevated: the current directory {quoted} is not the install directory {other}; nothing opened" },
    { AgentEnd::NoUpdater, AGENT_NO_UPDATER, "upgrade: no updater {quoted} (error {error}); nothing opened" },
    { AgentEnd::UpdaterIsALink, AGENT_NO_UPDATER, "upgrade: {quoted}: a link, not followed; nothing opened" },
    { AgentEnd::UpdaterNotOpened, AGENT_NO_UPDATER, "upgrade: {quoted} could not be opened (error {error}); nothing opened" },
    { AgentEnd::UpdaterIsAFolder, AGENT_NO_UPDATER, "upgrade: {quoted}: a folder, not a program; nothing opened" },
    { AgentEnd::UpdaterNotLocated, AGENT_NO_UPDATER,
      "upgrade: elevated: where {quoted} is could not be read (error {error}); nothing opened" },
    { AgentEnd::UpdaterNotStarted, AGENT_NO_UPDATER, "upgrade: elevated: {quoted} could not be started (error {error})" },
    { AgentEnd::UpdaterNotItself, AGENT_UPDATER_NOT_ITSELF,
      "upgrade: elevated: process {number} does not run {quoted}, the file held (error {error}); ended it before it "
      "ran" },
    { AgentEnd::UpdaterStarted, AGENT_DONE,
      "upgrade: elevated: started {quoted} itself, process {number}; no association asked" },
    { AgentEnd::ShellDidNotOpenUpdater, AGENT_NO_UPDATER, "upgrade: the shell could not open {quoted} (error {error})" },
    { AgentEnd::UpdaterOpenedThroughTheShell, AGENT_DONE, "upgrade: opened {quoted} through the shell" },
    { AgentEnd::ClientPathTooLong, AGENT_CLIENT_NOT_STARTED,
      "start-up: the client's path does not fit {number} bytes; nothing started" },
    { AgentEnd::ClientNotStarted, AGENT_CLIENT_NOT_STARTED,
      "start-up: the client {quoted} could not be started (error {error})" },
    { AgentEnd::ClientStarted, AGENT_DONE, "start-up: started the client {quoted}, process {number}" },
    { AgentEnd::ClosedBeforeItsTime, AGENT_CLOSED_EARLY, "{mode}: window closed before {awaited}; nothing {done}" },
    { AgentEnd::WindowNotCreated, AGENT_NO_WINDOW,
      "{mode}: the window could not be created (error {error}); nothing {done}" },
    { AgentEnd::NoSockets, AGENT_NO_SOCKETS, "Windows Sockets would not start (error {error})" },
};
const size_t AGENT_END_COUNT = AfxCountOf(AGENT_ENDS);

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
// Room for any unsigned long as a line writes it: at most three decimal
// digits a byte, or fewer hexadecimal ones after their "0x"; and the
// terminator.
const size_t NUMBER_TEXT_BYTES = sizeof(unsigned long) * 3 + sizeof("0x");

// A number as its line writes it, in decimal or as 0x and hexadecimal
// digits, into pValue of cbValue bytes (NUMBER_TEXT_BYTES).
const char* NumberText(unsigned long number, bool bHex, char* pValue, size_t cbValue)
{
    const unsigned long base = bHex ? 16 : 10;
    char* pch = pValue + cbValue - 1;
    *pch = '\0';
    do
    {
        *--pch = "0123456789abcdef"[number % base];
        number /= base;
    } while (number != 0 && pch > pValue + 2);
    if (bHex)
    {
        *--pch = 'x';
        *--pch = '0';
    }
    return pch;
}

// The text of a {name} in an end's line: into pValue (of cbValue bytes)
// where it is a number; nullptr for a name that no line may hold.
const char* ValueOf(const char* pszName, size_t cchName, const AgentFacts& facts, char* pValue, size_t cbValue)
{
    const struct
    {
        const char* pszName;
        const char* pszText;        // or, where nullptr, the number
        unsigned long number;
        bool bHex;
    } values[] = {
        { "mode", NameOfMode(facts.mode), 0, false },
        { "done", facts.mode == AgentMode::Upgrade ? "opened" : "started", 0, false },
        { "awaited", facts.mode == AgentMode::Upgrade ? "its time was up" : "the network came up", 0, false },
        { "quoted", facts.pszQuoted, 0, false },
        { "other", facts.pszOther, 0, false },
        { "view", facts.pszView, 0, false },
        { "error", nullptr, facts.error, false },
        { "number", nullptr, facts.number, false },
        { "mutex", CLIENT_MUTEX_NAME, 0, false },
        { "settings-title", CLIENT_SETTINGS_TITLE, 0, false },
        { "main-title", CLIENT_MAIN_TITLE, 0, false },
        { "message", nullptr, WM_CLIENT_CHECK, false },
        { "marker", nullptr, CLIENT_CHECK_MARKER, true },
        { "reply-ms", nullptr, CHECK_REPLY_TIMEOUT, false },
        { "key", INSTALL_KEY, 0, false },
        { "value", INSTALL_PATH_VALUE, 0, false },
        { "install-bytes", nullptr, INSTALL_PATH_BYTES, false },
    };
    for (const auto& value : values)
    {
        if (strlen(value.pszName) != cchName || strncmp(value.pszName, pszName, cchName) != 0)
            continue;
        if (value.pszText)
            return value.pszText;
        return NumberText(value.number, value.bHex, pValue, cbValue);
    }
    return nullptr;
}
} // namespace

size_t FormatAgentEnd(AgentEnd end, const AgentFacts& facts, char* pBuffer, size_t cbBuffer)
{
    if (cbBuffer == 0)
        return 0;
    size_t at = 0;
    auto append = [&](const char* pchText, size_t cchText) {
        size_t cchFits = at + cchText < cbBuffer ? cchText : cbBuffer - 1 - at;
        memcpy(pBuffer + at, pchText, cchFits);
        at += cchFits;
    };
    for (const char* pch = RowOf(end).pszLine; *pch;)
    {
        const char* pchClose = *pch == '{' ? strchr(pch, '}') : nullptr;
        char szNumber[NUMBER_TEXT_BYTES];
        const char* pszValue =
            pchClose ? ValueOf(pch + 1, static_cast<size_t>(pchClose - pch - 1), facts, szNumber, sizeof(szNumber))
                     : nullptr;
        if (pszValue)
        {
            append(pszValue, strlen(pszValue));
            pch = pchClose + 1;
        }
        else
        {
            append(pch, 1);
            ++pch;
        }
    }
    pBuffer[at] = '\0';
    return at;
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
