#include <gtest/gtest.h>

#include <string>

#include "agentlogic.h"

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
} // namespace
