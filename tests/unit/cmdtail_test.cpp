#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "cmdtail.h"

namespace
{
struct TailCase
{
    const char* name;
    const char* commandLine;
    const char* tail;
};

const TailCase kTailCases[] = {
    { "bare name only", "agent.exe", "" },
    { "bare name, blank, argument", "agent.exe -check", "-check" },
    { "tab between name and argument", "agent.exe\t-check", "-check" },
    { "several blanks and control bytes", "agent.exe \t\x01\x1f -check", "-check" },
    { "trailing blank stays", "agent.exe -check ", "-check " },
    { "blanks inside the tail stay", "agent.exe a  b\tc", "a  b\tc" },
    { "quoted name with blanks", "\"C:\\Program Files\\agent.exe\" -check", "-check" },
    { "text right after the closing quote", "\"C:\\agent.exe\"-check", "-check" },
    { "quoted name, nothing after", "\"C:\\a b\\agent.exe\"", "" },
    { "quoted name, blanks only after", "\"C:\\agent.exe\"   ", "" },
    { "unclosed quote swallows the line", "\"C:\\agent.exe -check", "" },
    { "quotes around the argument stay", "agent.exe \"-check\"", "\"-check\"" },
    { "quote inside a bare name is part of it", "age\"nt.exe -check", "-check" },
    { "empty line", "", "" },
    { "line of blanks", "   ", "" },
    // A byte of 0x80 or more is never a blank, even though it is negative
    // as a plain char.
    { "high bytes in a bare name", "\xC8\xAF\xB0\xE6.exe upgrade", "upgrade" },
    { "high byte right after the name", "agent.exe\xA0upgrade", "" },
    { "high bytes in the tail", "agent.exe \xC8\xAF upgrade", "\xC8\xAF upgrade" },
    { "DEL is not a blank", "agent.exe\x7f -check", "-check" },
};

class CommandLineTailTest : public testing::TestWithParam<TailCase>
{
};

TEST_P(CommandLineTailTest, CutsProgramNameAndFollowingBlanks)
{
    const TailCase& c = GetParam();
    const char* tail = CommandLineTail(c.commandLine);
    EXPECT_EQ(std::string(c.tail), std::string(tail)) << "command line: " << c.commandLine;
    // The tail is the end of the line itself, not a copy.
    EXPECT_GE(tail, c.commandLine);
    EXPECT_LE(tail, c.commandLine + std::string(c.commandLine).size());
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineTailTest, testing::ValuesIn(kTailCases),
                         [](const testing::TestParamInfo<TailCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });
} // namespace
