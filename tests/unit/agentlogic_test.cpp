#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "agentlogic.h"
#include "exitcodes.h"

namespace
{
TEST(ModeOfTail, OnlyExactTailsPickCheckOrUpgrade)
{
    const struct
    {
        const char* tail;
        AgentMode mode;
    } cases[] = {
        { "-check", AgentMode::Check },
        { "upgrade", AgentMode::Upgrade },
        { "", AgentMode::StartUp },
        { "-check ", AgentMode::StartUp },
        { "upgrade\t", AgentMode::StartUp },
        { " -check", AgentMode::StartUp },
        { "-Check", AgentMode::StartUp },
        { "UPGRADE", AgentMode::StartUp },
        { "/check", AgentMode::StartUp },
        { "--check", AgentMode::StartUp },
        { "\"-check\"", AgentMode::StartUp },
        { "-check -check", AgentMode::StartUp },
        { "upgrades", AgentMode::StartUp },
        { "-chec", AgentMode::StartUp },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.mode, ModeOfTail(c.tail)) << "tail [" << c.tail << "]";
}

TEST(IsInstallDirectory, NeedsANonEmptyStringTerminatedWithinWhatWasRead)
{
    const struct
    {
        const char* name;
        bool isString;
        std::string data;   // the bytes that were read
        bool usable;
    } cases[] = {
        { "plain string", true, std::string("C:\\Tovra\0", 9), true },
        { "string with blanks", true, std::string("C:\\Program Files\\Tovra 3.1\0", 27), true },
        { "empty string", true, std::string("\0", 1), false },
        { "nothing read", true, std::string(), false },
        { "no terminator", true, std::string("C:\\Tovra"), false },
        { "not a string", false, std::string("C:\\Tovra\0", 9), false },
        { "terminator before the end", true, std::string("C:\\T\0\0\0", 7), true },
        { "99 characters and terminator", true, std::string(99, 'x') + '\0', true },
        { "100 characters, no room", true, std::string(100, 'x'), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.usable, IsInstallDirectory(c.isString, c.data.data(), c.data.size())) << c.name;
}

TEST(IsFullDirectoryPath, TakesADriveAndBackslashOrAShareAndNothingTheCurrentPlaceCompletes)
{
    const struct
    {
        const char* directory;
        bool full;
    } cases[] = {
        { "c:\\Tovra", true },
        { "Z:\\", true },
        { "C:\\Program Files\\Tovra 3.1\\", true },
        { "\\\\server\\share", true },
        { "\\\\server\\share\\Tovra", true },
        { "Tovra", false },
        { "Tovra\\bin", false },
        { ".\\Tovra", false },
        { "..\\Tovra", false },
        { "\\Tovra", false },          // on the current drive
        { "c:Tovra", false },           // in the drive's current directory
        { "c:", false },
        { "c:/Tovra", false },
        { "1:\\Tovra", false },
        { "\\\\server", false },
        { "\\\\server\\", false },
        { "\\\\\\share", false },
        { "\\\\?\\c:\\Tovra", false },   // device namespaces
        { "\\\\.\\c:\\Tovra", false },
        { "\\\\.\\pipe\\Tovra", false },
        { "\\\\?x\\share", true },      // a server's name that only begins so
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.full, IsFullDirectoryPath(c.directory)) << c.directory;
}

TEST(MakeClientPath, AppendsBackslashAndProgramTrimmingNothing)
{
    const std::string kLongest(99, 'd');   // the longest directory the agent reads
    const struct
    {
        std::string directory;
        size_t cbBuffer;
        bool fits;
        std::string path;   // empty where it does not fit
    } cases[] = {
        { "C:\\Tovra", 200, true, "C:\\Tovra\\tovra3.exe" },
        { "C:\\Program Files\\Tovra 3.1", 200, true, "C:\\Program Files\\Tovra 3.1\\tovra3.exe" },
        { "C:\\Tovra\\", 200, true, "C:\\Tovra\\\\tovra3.exe" },
        { "", 200, true, "\\tovra3.exe" },
        { kLongest, 200, true, kLongest + "\\tovra3.exe" },
        { "C:\\Tovra", 20, true, "C:\\Tovra\\tovra3.exe" },   // exactly fits with its terminator
        { "C:\\Tovra", 19, false, "" },
    };
    for (const auto& c : cases)
    {
        std::string buffer(c.cbBuffer, '#');
        EXPECT_EQ(c.fits, MakeClientPath(c.directory.c_str(), &buffer[0], c.cbBuffer)) << c.directory;
        EXPECT_EQ(c.path, std::string(buffer.c_str())) << c.directory;
        // The rest of the buffer is zeroed, as a C string buffer must be.
        EXPECT_EQ(std::string(c.cbBuffer - c.path.size(), '\0'), buffer.substr(c.path.size()));
    }
}

// Every end of a run, in each mode it comes in: its exit code and its line,
// with facts of their own, as docs/behaviour.md and the Windows-side tests
// read them.
TEST(AgentEnds, EachEndGivesItsExitCodeAndLine)
{
    AgentFacts facts;
    facts.pszQuoted = "\"C:\\\\Q\"";
    facts.pszOther = "\"C:\\\\O\"";
    facts.pszView = "64-bit";
    facts.error = 5;
    facts.number = 42;
    const AgentMode kCheck = AgentMode::Check, kUpgrade = AgentMode::Upgrade, kStartUp = AgentMode::StartUp;
    const struct
    {
        AgentEnd end;
        AgentMode mode;
        int exitCode;
        const char* line;
    } cases[] = {
        { AgentEnd::NoClientMutex, kCheck, AGENT_NO_CLIENT, "check: no mutex \"tovra 3.0\" to open (error 5): no client" },
        { AgentEnd::NoClientWindow, kCheck, AGENT_NO_CLIENT,
          "check: no window \"Tovra 3.1 EX \xC8\xAF\xB0\xE6\xBC\xB3\xC1\xA4\" or \"Tovra Client V3.0\": no client" },
        { AgentEnd::ClientAnswered, kCheck, AGENT_DONE, "check: message 1229 (0x54563330, 0) sent and answered" },
        { AgentEnd::ClientHung, kCheck, AGENT_CLIENT_HUNG,
          "check: message 1229 not answered within 3000 ms (error 5): the client hangs" },
        { AgentEnd::NoInstallKey, kStartUp, AGENT_NO_INSTALL_DIRECTORY,
          "start-up: no key HKLM\\SOFTWARE\\Tovra\\Installation in the 64-bit registry view (error 5); nothing started" },
        { AgentEnd::NoInstallKey, kUpgrade, AGENT_NO_UPDATER,
          "upgrade: no key HKLM\\SOFTWARE\\Tovra\\Installation in the 64-bit registry view (error 5); nothing opened" },
        { AgentEnd::InstallPathTooLong, kStartUp, AGENT_NO_INSTALL_DIRECTORY,
          "start-up: value InstallPath too long for 100 bytes (42): no install directory; nothing started" },
        { AgentEnd::NoInstallPath, kUpgrade, AGENT_NO_UPDATER,
          "upgrade: no value InstallPath under HKLM\\SOFTWARE\\Tovra\\Installation in the 64-bit registry view "
          "(error 5): no install directory; nothing opened" },
        { AgentEnd::InstallPathNotAString, kStartUp, AGENT_NO_INSTALL_DIRECTORY,
          "start-up: value InstallPath is not a string (type 42): no install directory; nothing started" },
        { AgentEnd::InstallPathEmpty, kStartUp, AGENT_NO_INSTALL_DIRECTORY,
          "start-up: value InstallPath is empty or not terminated within its 42 bytes: no install directory; "
          "nothing started" },
        { AgentEnd::InstallPathFromTheEnvironment, kStartUp, AGENT_NO_INSTALL_DIRECTORY,
          "start-up: value InstallPath \"C:\\\\Q\" names a variable of the environment, not followed; nothing started" },
        { AgentEnd::InstallPathNotAFullPath, kUpgrade, AGENT_NO_UPDATER,
          "upgrade: value InstallPath \"C:\\\\Q\" is no full path (a drive, a colon and a backslash, or "
          "\\\\server\\share); nothing opened" },
        { AgentEnd::CurrentDirectoryUnreadable, kUpgrade, AGENT_NO_UPDATER,
          "upgrade: the current directory could not be read (error 5); nothing opened" },
        { AgentEnd::CurrentDirectoryNotOpened, kUpgrade, AGENT_NO_UPDATER,
          "upgrade: the current directory \"C:\\\\Q\" could not be opened (error 5); nothing opened" },
        { AgentEnd::InstallDirectoryNotOpened, kUpgrade, AGENT_NO_UPDATER,
          "upgrade: elevated: the install directory \"C:\\\\Q\" could not be opened (error 5); nothing opened" },
        { AgentEnd::NotTheInstallDirectory, kUpgrade, AGENT_NO_UPDATER,
          "upgrade: elevated: the current directory \"C:\\\\Q\" is not the install directory \"C:\\\\O\"; nothing "
          "opened" },
        { AgentEnd::NoUpdater, kUpgrade, AGENT_NO_UPDATER, "upgrade: no updater \"C:\\\\Q\" (error 5); nothing opened" },
        { AgentEnd::UpdaterIsALink, kUpgrade, AGENT_NO_UPDATER, "upgrade: \"C:\\\\Q\": a link, not followed; nothing opened" },
        { AgentEnd::UpdaterNotOpened, kUpgrade, AGENT_NO_UPDATER,
          "upgrade: \"C:\\\\Q\" could not be opened (error 5); nothing opened" },
        { AgentEnd::UpdaterIsAFolder, kUpgrade, AGENT_NO_UPDATER,
          "upgrade: \"C:\\\\Q\": a folder, not a program; nothing opened" },
        { AgentEnd::UpdaterNotLocated, kUpgrade, AGENT_NO_UPDATER,
          "upgrade: elevated: where \"C:\\\\Q\" is could not be read (error 5); nothing opened" },
        { AgentEnd::UpdaterNotStarted, kUpgrade, AGENT_NO_UPDATER,
          "upgrade: elevated: \"C:\\\\Q\" could not be started (error 5)" },
        { AgentEnd::UpdaterNotItself, kUpgrade, AGENT_UPDATER_NOT_ITSELF,
          "upgrade: elevated: process 42 does not run \"C:\\\\Q\", the file held (error 5); ended it before it ran" },
        { AgentEnd::UpdaterStarted, kUpgrade, AGENT_DONE,
          "upgrade: elevated: started \"C:\\\\Q\" itself, process 42; no association asked" },
        { AgentEnd::ShellDidNotOpenUpdater, kUpgrade, AGENT_NO_UPDATER, "upgrade: the shell could not open \"C:\\\\Q\" (error 5)" },
        { AgentEnd::UpdaterOpenedThroughTheShell, kUpgrade, AGENT_DONE, "upgrade: opened \"C:\\\\Q\" through the shell" },
        { AgentEnd::ClientPathTooLong, kStartUp, AGENT_CLIENT_NOT_STARTED,
          "start-up: the client's path does not fit 42 bytes; nothing started" },
        { AgentEnd::ClientNotStarted, kStartUp, AGENT_CLIENT_NOT_STARTED,
          "start-up: the client \"C:\\\\Q\" could not be started (error 5)" },
        { AgentEnd::ClientStarted, kStartUp, AGENT_DONE, "start-up: started the client \"C:\\\\Q\", process 42" },
        { AgentEnd::ClosedBeforeItsTime, kStartUp, AGENT_CLOSED_EARLY,
          "start-up: window closed before the network came up; nothing started" },
        { AgentEnd::ClosedBeforeItsTime, kUpgrade, AGENT_CLOSED_EARLY,
          "upgrade: window closed before its time was up; nothing opened" },
        { AgentEnd::WindowNotCreated, kStartUp, AGENT_NO_WINDOW,
          "start-up: the window could not be created (error 5); nothing started" },
        { AgentEnd::WindowNotCreated, kUpgrade, AGENT_NO_WINDOW,
          "upgrade: the window could not be created (error 5); nothing opened" },
        { AgentEnd::NoSockets, kCheck, AGENT_NO_SOCKETS, "Windows Sockets would not start (error 5)" },
    };
    for (const auto& c : cases)
    {
        facts.mode = c.mode;
        char line[512];
        FormatAgentEnd(c.end, facts, line, sizeof(line));
        EXPECT_STREQ(c.line, line) << "end " << static_cast<int>(c.end);
        EXPECT_EQ(c.exitCode, ExitCodeOf(c.end, c.mode)) << line;
    }
}

// The table holds each end once, each format takes as many texts as its
// row names, and nothing of a line is left unfilled.
TEST(AgentEnds, TableHoldsEachEndOnceAndFillsEveryName)
{
    const int last = static_cast<int>(AgentEnd::NoSockets);
    for (int end = 0; end <= last; ++end)
    {
        int rows = 0;
        for (size_t i = 0; i < AGENT_END_COUNT; ++i)
            rows += static_cast<int>(AGENT_ENDS[i].end) == end;
        EXPECT_EQ(1, rows) << "end " << end;
    }
    EXPECT_EQ(static_cast<size_t>(last) + 1, AGENT_END_COUNT);
    for (size_t i = 0; i < AGENT_END_COUNT; ++i)
    {
        const AgentEndRow& row = AGENT_ENDS[i];
        size_t conversions = 0, args = 0;
        for (const char* pch = strchr(row.pszFormat, '%'); pch; pch = strchr(pch + 2, '%'))
        {
            EXPECT_EQ('s', pch[1]) << row.pszFormat;
            ++conversions;
        }
        while (args < MAX_AGENT_ARGS && row.args[args] != ARG_NONE)
            ++args;
        EXPECT_EQ(args, conversions) << row.pszFormat;
        char line[512];
        FormatAgentEnd(row.end, AgentFacts(), line, sizeof(line));
        EXPECT_EQ(nullptr, strchr(line, '{')) << line;
        EXPECT_EQ(nullptr, strchr(line, '%')) << line;
    }
}

TEST(AgentEnds, LineIsCutToItsBuffer)
{
    AgentFacts facts;
    facts.pszQuoted = "\"C:\\\\Q\"";
    char line[12];
    EXPECT_EQ(11u, FormatAgentEnd(AgentEnd::UpdaterOpenedThroughTheShell, facts, line, sizeof(line)));
    EXPECT_STREQ("upgrade: op", line);
    EXPECT_EQ(0u, FormatAgentEnd(AgentEnd::UpdaterOpenedThroughTheShell, facts, line, 0));
}

// What the registry says of InstallPath, and what the agent decides on it.
TEST(DecideInstallPath, TakesOnlyAFullPathThatTheRegistryHoldsWhole)
{
    const long kNotFound = 2, kMoreData = 234;
    const unsigned long kString = 1, kToExpand = 2, kNumber = 4;
    const struct
    {
        const char* name;
        long open, query;
        unsigned long type;
        std::string data;
        AgentEnd end;
    } cases[] = {
        { "no key", kNotFound, kNotFound, 0, "", AgentEnd::NoInstallKey },
        { "no value", 0, kNotFound, 0, "", AgentEnd::NoInstallPath },
        { "too long", 0, kMoreData, kString, "", AgentEnd::InstallPathTooLong },
        { "a number", 0, 0, kNumber, std::string("\x01\0\0\0", 4), AgentEnd::InstallPathNotAString },
        { "empty", 0, 0, kString, std::string("\0", 1), AgentEnd::InstallPathEmpty },
        { "no terminator", 0, 0, kString, "C:\\Tovra", AgentEnd::InstallPathEmpty },
        { "a variable to expand", 0, 0, kToExpand, std::string("%ProgramFiles%\\Tovra\0", 21),
          AgentEnd::InstallPathFromTheEnvironment },
        { "to expand, without a variable", 0, 0, kToExpand, std::string("C:\\Tovra\0", 9), AgentEnd::None },
        { "relative", 0, 0, kString, std::string("Tovra\0", 6), AgentEnd::InstallPathNotAFullPath },
        { "a drive's path", 0, 0, kString, std::string("C:\\Tovra\0", 9), AgentEnd::None },
        { "a share's", 0, 0, kString, std::string("\\\\server\\share\0", 15), AgentEnd::None },
    };
    for (const auto& c : cases)
    {
        const InstallPathRead read = { c.open, c.query, c.type, c.data.data(), c.data.size() };
        EXPECT_EQ(static_cast<int>(c.end), static_cast<int>(DecideInstallPath(read))) << c.name;
    }
}
// A value as the registry hands it over, in a block of exactly the bytes
// read: what the agent decides on it, and how its line quotes it, reading
// nothing beyond them.
TEST(QuoteInstallPath, ReadsOnlyTheBytesThatWereRead)
{
    const long kNotFound = 2;
    const unsigned long kString = 1, kNumber = 4;
    const std::string kHundred = "c:\\" + std::string(97, 'd');
    const struct
    {
        const char* name;
        long query;
        unsigned long type;
        std::string data;
        AgentEnd end;
        std::string quoted;
    } cases[] = {
        { "terminated", 0, kString, std::string("C:\\Tovra\0", 9), AgentEnd::None, "\"C:\\\\Tovra\"" },
        { "terminated before the end", 0, kString, std::string("C:\\T\0\0x", 7), AgentEnd::None, "\"C:\\\\T\"" },
        { "100 bytes without a terminator", 0, kString, kHundred, AgentEnd::InstallPathEmpty,
          "\"c:\\\\" + std::string(97, 'd') + "\"" },
        { "a relative one, unterminated", 0, kString, "Tovra", AgentEnd::InstallPathEmpty, "\"Tovra\"" },
        { "a number", 0, kNumber, std::string("\x01\0\0\0", 4), AgentEnd::InstallPathNotAString, "" },
        { "no value", kNotFound, 0, std::string(), AgentEnd::NoInstallPath, "" },
    };
    for (const auto& c : cases)
    {
        std::vector<char> block(c.data.begin(), c.data.end());
        const InstallPathRead read = { 0, c.query, c.type, block.data(), block.size() };
        EXPECT_EQ(static_cast<int>(c.end), static_cast<int>(DecideInstallPath(read))) << c.name;
        char quoted[512];
        QuoteInstallPath(read, quoted, sizeof(quoted));
        EXPECT_EQ(c.quoted, quoted) << c.name;
    }
}
} // namespace
