// The agent's decisions that need no window: which mode a command-line
// tail asks for, what the registry's InstallPath decides, the client's path
// inside the install directory, and how each run ends: every end with its
// exit code and its line of debug output, in one table.
#pragma once

#include <stddef.h>

enum class AgentMode
{
    Check,     // "-check": signal a running client, then end
    Upgrade,   // "upgrade": show the window, open the updater after 5 s
    StartUp,   // anything else: wait for the network, then start the client
};

// Byte for byte over the whole tail: letter case, a trailing blank or
// quotes make it another tail, and so start-up mode.
AgentMode ModeOfTail(const char* pszTail);
// "check", "upgrade", "start-up".
const char* NameOfMode(AgentMode mode);

// The agent's own intervals and bounds, in milliseconds: behaviour, the
// same on every machine.
constexpr unsigned CHECK_REPLY_TIMEOUT = 3000;   // a client that has stopped answering holds check mode up to this
constexpr unsigned CHECK_PAUSE = 2000;           // after the client has had the check message
constexpr unsigned UPGRADE_DELAY = 5000;         // the upgrade window, before the updater opens
constexpr unsigned FIRST_PROBE_DELAY = 30000;    // start-up: the first lookup of the probe host
constexpr unsigned NEXT_PROBE_DELAY = 20000;     // start-up: after each failed one

// InstallPath holds at most 99 characters and its terminator; the client's
// path, the directory, a backslash and "tovra3.exe", has twice that room.
constexpr size_t INSTALL_PATH_BYTES = 100;
constexpr size_t CLIENT_PATH_BYTES = 2 * INSTALL_PATH_BYTES;

// A value read into the install-directory buffer names a directory only if
// it is a string, not empty, and its terminator lies within the cbRead
// bytes that were read.
bool IsInstallDirectory(bool bIsString, const char* pData, size_t cbRead);

// Whether a directory names its place by itself: a drive letter, a colon
// and a backslash ("c:\Tovra"), or a share ("\\server\share"). Not one
// that the current drive or directory would complete ("Tovra", "\Tovra",
// "c:Tovra"), nor a device path ("\\?\...", "\\.\...").
bool IsFullDirectoryPath(const char* pszDirectory);

// The directory, a backslash and the client program's name, into a zeroed
// buffer; false, with the buffer empty, if that does not fit. A directory
// that ends in a backslash gets another one: nothing is trimmed.
bool MakeClientPath(const char* pszDirectory, char* pBuffer, size_t cbBuffer);

// Every way a run of the agent ends, each with its exit code and its line
// (the table in agentlogic.cpp). None is no end: the run goes on.
enum class AgentEnd : unsigned char
{
    None,
    // check mode
    NoClientMutex,
    NoClientWindow,
    ClientAnswered,
    ClientHung,
    // the install directory that InstallPath names: start-up mode, and
    // upgrade mode run elevated
    NoInstallKey,
    InstallPathTooLong,
    NoInstallPath,
    InstallPathNotAString,
    InstallPathEmpty,
    InstallPathFromTheEnvironment,
    InstallPathNotAFullPath,
    // upgrade mode
    CurrentDirectoryUnreadable,
    CurrentDirectoryNotOpened,
    InstallDirectoryNotOpened,
    NotTheInstallDirectory,
    NoUpdater,
    UpdaterIsALink,
    UpdaterNotOpened,
    UpdaterIsAFolder,
    UpdaterNotLocated,
    UpdaterNotStarted,
    UpdaterNotItself,
    UpdaterStarted,
    ShellDidNotOpenUpdater,
    UpdaterOpenedThroughTheShell,
    // start-up mode
    ClientPathTooLong,
    ClientNotStarted,
    ClientStarted,
    // upgrade and start-up mode: the window closed first, or never was
    ClosedBeforeItsTime,
    WindowNotCreated,
    // any mode
    NoSockets,
};

// What a run found out, for its end's line.
struct AgentFacts
{
    AgentMode mode = AgentMode::StartUp;
    const char* pszQuoted = "";   // a name from outside, quoted
    const char* pszOther = "";    // a second one
    const char* pszView = "";     // the registry view read
    unsigned long error = 0;      // the system's error
    unsigned long number = 0;     // a process, a size, a type
};

// What an end's line takes for each %s of its format, in order: one of the
// facts, a word of the mode ("start-up", "started" or in upgrade mode
// "opened", what the window waited for), or one of the suite's values.
// Numbers are written in decimal, the check marker in hexadecimal.
enum AgentArg : unsigned char
{
    ARG_NONE,
    ARG_MODE,
    ARG_DONE,
    ARG_AWAITED,
    ARG_QUOTED,
    ARG_OTHER,
    ARG_VIEW,
    ARG_ERROR,
    ARG_NUMBER,
    ARG_MUTEX,
    ARG_SETTINGS_TITLE,
    ARG_MAIN_TITLE,
    ARG_MESSAGE,
    ARG_MARKER,
    ARG_REPLY_MS,
    ARG_KEY,
    ARG_VALUE,
    ARG_INSTALL_BYTES,
};
constexpr size_t MAX_AGENT_ARGS = 6;

struct AgentEndRow
{
    AgentEnd end;
    unsigned char nExitCode;   // exitcodes.h
    AgentArg args[MAX_AGENT_ARGS];
    // A printf format whose conversions are all %s, one for each of args.
    const char* pszFormat;
};
extern const AgentEndRow AGENT_ENDS[];
extern const size_t AGENT_END_COUNT;

// The row of an end; that of None, whose line is empty, for one the
// table lacks.
const AgentEndRow& RowOf(AgentEnd end);
// The exit code an end gives in a mode: in upgrade mode, one that has no
// usable install directory is one that opened no updater.
int ExitCodeOf(AgentEnd end, AgentMode mode);
// The end's line with its facts filled in, into a buffer of cbBuffer
// bytes, cut to fit; its length.
size_t FormatAgentEnd(AgentEnd end, const AgentFacts& facts, char* pBuffer, size_t cbBuffer);

// What the registry said of InstallPath: RegOpenKeyEx's result, then
// RegQueryValueEx's, the type and the bytes it read. The end it comes to,
// or None where it names a usable install directory.
struct InstallPathRead
{
    long lOpenResult;
    long lQueryResult;
    unsigned long type;
    const char* pData;
    size_t cbRead;
};
AgentEnd DecideInstallPath(const InstallPathRead& read);
// The value read, quoted for the debug output: its bytes up to its
// terminator, or all that were read where none lies within them, and
// never a byte beyond; empty where no string was read.
void QuoteInstallPath(const InstallPathRead& read, char* pBuffer, size_t cbBuffer);
