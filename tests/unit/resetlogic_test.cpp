#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "exitcodes.h"
#include "resetlogic.h"
#include "suite.h"

namespace
{
// The settings directory, as the wide calls take it.
const std::wstring kSettingsDirectory(SETTINGS_DIRECTORY, SETTINGS_DIRECTORY + sizeof(SETTINGS_DIRECTORY) - 1);

// Each result goes into a buffer of exactly the size given, so that the
// sanitizers catch a write past it; what is not the path stays zero.
TEST(MakeVirtualStorePath, PathLessItsDriveUnderTheStore)
{
    const std::wstring kLocal = L"C:\\Users\\someone\\AppData\\Local";
    const std::wstring kStore = kLocal + L"\\VirtualStore\\Windows\\Application Data\\Tovra";
    const struct
    {
        const char* name;
        std::wstring local;
        std::wstring path;
        size_t cchBuffer;
        std::wstring expected;   // empty: false
    } cases[] = {
        { "the settings directory", kLocal, kSettingsDirectory, 260, kStore },
        { "exactly fits with its terminator", kLocal, kSettingsDirectory, kStore.size() + 1, kStore },
        { "one character short", kLocal, kSettingsDirectory, kStore.size(), L"" },
        { "the local folder ends in a backslash", kLocal + L"\\", kSettingsDirectory, 260, kStore },
        { "another drive", kLocal, L"D:\\Windows\\x", 260, kLocal + L"\\VirtualStore\\Windows\\x" },
        { "a drive's root", kLocal, L"c:\\", 260, kLocal + L"\\VirtualStore\\" },
        { "no drive", kLocal, L"\\Windows\\Application Data\\Tovra", 260, L"" },
        { "a drive without a backslash", kLocal, L"c:Windows", 260, L"" },
        { "an empty path", kLocal, L"", 260, L"" },
        { "no local folder", L"", kSettingsDirectory, 260, L"" },
        { "a local folder of backslashes only", L"\\\\", kSettingsDirectory, 260, L"" },
        { "no buffer", kLocal, kSettingsDirectory, 0, L"" },
        { "one character", kLocal, kSettingsDirectory, 1, L"" },
    };
    for (const auto& c : cases)
    {
        std::vector<wchar_t> buffer(c.cchBuffer, L'#');
        bool made = MakeVirtualStorePath(c.local.c_str(), c.path.c_str(), buffer.data(), buffer.size());
        EXPECT_EQ(!c.expected.empty(), made) << c.name;
        std::vector<wchar_t> expected(c.cchBuffer, L'\0');
        std::copy(c.expected.begin(), c.expected.end(), expected.begin());
        EXPECT_EQ(expected, buffer) << c.name;
    }
}

// Each end's line, with the facts its row takes, and its exit code.
TEST(ResetEnds, EachEndSaysItsLineAndGivesItsExitCode)
{
    const char* kPath = "\"c:\\\\Windows\\\\Application Data\\\\Tovra\"";
    const char* kOther = "\"D:\\\\Local\"";
    const struct
    {
        ResetEnd end;
        unsigned long error;
        int exitCode;
        const char* line;
    } cases[] = {
        { ResetEnd::Yes, 0, RESET_DONE, "answer: Yes" },
        { ResetEnd::Declined, 0, RESET_DECLINED, "answer: No, Esc or the close box; nothing touched" },
        { ResetEnd::DialogNotCreated, 1407, RESET_NO_DIALOG,
          "the dialog could not be created (error 1407); nothing touched" },
        { ResetEnd::PlaceNotThere, 0, RESET_DONE, "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": not there" },
        { ResetEnd::PlaceIsALink, 0, RESET_NOT_DELETED,
          "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": a link, not followed; nothing there is touched" },
        { ResetEnd::PlaceNotOpened, 5, RESET_NOT_DELETED,
          "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": could not be opened; left alone (error 5)" },
        { ResetEnd::PlaceNotADirectory, 0, RESET_DONE,
          "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": not a directory; left alone" },
        { ResetEnd::FileNotThere, 0, RESET_DONE, "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": not there" },
        { ResetEnd::FileIsALink, 0, RESET_NOT_DELETED,
          "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": a link, not followed; nothing there is touched" },
        { ResetEnd::FileNotRead, 32, RESET_NOT_DELETED,
          "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": could not be read; left (error 32)" },
        { ResetEnd::FileIsAFolder, 0, RESET_NOT_DELETED,
          "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": a folder, not a file; left" },
        { ResetEnd::FileDeleted, 0, RESET_DONE, "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": deleted" },
        { ResetEnd::FileNotDeleted, 5, RESET_NOT_DELETED,
          "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": could not be deleted (error 5)" },
        { ResetEnd::DirectoryRemoved, 0, RESET_DONE, "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": removed" },
        { ResetEnd::DirectoryKeptNotEmpty, 0, RESET_DONE,
          "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": kept, something else is in it" },
        { ResetEnd::DirectoryNotRemoved, 5, RESET_NOT_DELETED,
          "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": could not be removed (error 5)" },
        { ResetEnd::DirectoryKeptInUse, 32, RESET_DIRECTORY_KEPT,
          "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": kept, it could not be opened for deletion (error 32)" },
        { ResetEnd::NoProfile, 0x80070002, RESET_DONE, "virtual store: no user profile to look in (0x80070002)" },
        { ResetEnd::LocalAppDataRedirected, 0, RESET_NOT_DELETED,
          "virtual store: Local AppData is redirected to \"c:\\\\Windows\\\\Application Data\\\\Tovra\", away from "
          "\"D:\\\\Local\"; not followed" },
        { ResetEnd::NoRoomForStorePath, 0, RESET_NOT_DELETED,
          "\"c:\\\\Windows\\\\Application Data\\\\Tovra\": no room for the virtual store's path below it" },
        { ResetEnd::NoImpersonation, 1314, RESET_NOT_DELETED,
          "virtual store: no token of the user's own rights could be put on (error 1314); left alone" },
        { ResetEnd::NoRevertToSelf, 6, STOPPED_WITHOUT_ITS_TOKEN,
          "the thread's own token could not be put back (error 6); stopped" },
    };
    ASSERT_EQ(RESET_END_COUNT, sizeof(cases) / sizeof(cases[0])) << "an end without its case";
    for (const auto& c : cases)
    {
        ResetFacts facts;
        facts.pszPath = kPath;
        facts.pszOther = kOther;
        facts.error = c.error;
        char line[512];
        EXPECT_EQ(strlen(c.line), FormatResetEnd(c.end, facts, line, sizeof(line))) << c.line;
        EXPECT_STREQ(c.line, line);
        EXPECT_EQ(c.exitCode, ResetEndRowOf(c.end).nExitCode) << c.line;
        EXPECT_EQ(c.end, ResetEndRowOf(c.end).end) << c.line;
    }
}

// A line longer than its buffer is cut there, and always terminated.
TEST(ResetEnds, LineIsCutToItsBuffer)
{
    ResetFacts facts;
    facts.pszPath = "\"C:\\\\Q\"";
    std::vector<char> line(12, 'X');
    EXPECT_EQ(11u, FormatResetEnd(ResetEnd::FileDeleted, facts, line.data(), line.size()));
    EXPECT_STREQ("\"C:\\\\Q\": de", line.data());
    EXPECT_EQ(0u, FormatResetEnd(ResetEnd::FileDeleted, facts, nullptr, 0));
}

// A run's exit code is that of its gravest end, whatever the order it told them in.
TEST(ResetEnds, RunEndsWithItsGravestEnd)
{
    const struct
    {
        const char* name;
        std::vector<ResetEnd> ends;
        int exitCode;
    } cases[] = {
        { "nothing told", {}, RESET_DONE },
        { "all reset", { ResetEnd::Yes, ResetEnd::FileDeleted, ResetEnd::DirectoryRemoved, ResetEnd::PlaceNotThere },
          RESET_DONE },
        { "a directory kept in use", { ResetEnd::Yes, ResetEnd::FileDeleted, ResetEnd::DirectoryKeptInUse },
          RESET_DIRECTORY_KEPT },
        { "kept in use, then a file left",
          { ResetEnd::Yes, ResetEnd::DirectoryKeptInUse, ResetEnd::FileNotRead, ResetEnd::DirectoryKeptNotEmpty },
          RESET_NOT_DELETED },
        { "a file left, then kept in use", { ResetEnd::Yes, ResetEnd::FileNotDeleted, ResetEnd::DirectoryKeptInUse },
          RESET_NOT_DELETED },
        { "declined", { ResetEnd::Declined }, RESET_DECLINED },
        { "no dialog", { ResetEnd::DialogNotCreated }, RESET_NO_DIALOG },
    };
    for (const auto& c : cases)
    {
        CResetOutcome outcome;
        for (ResetEnd end : c.ends)
            outcome.Add(end);
        EXPECT_EQ(c.exitCode, outcome.ExitCode()) << c.name;
    }
}
} // namespace
