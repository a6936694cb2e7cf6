#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "trace.h"

namespace
{
std::string Quoted(const std::string& data, size_t cbBuffer)
{
    // A block of exactly that size, so that a write past it is a finding
    // of the sanitizers.
    std::vector<char> buffer(cbBuffer, 'X');
    QuoteForTrace(data.data(), data.size(), buffer.data(), buffer.size());
    return cbBuffer ? std::string(buffer.data(), strnlen(buffer.data(), cbBuffer)) : "";
}

TEST(QuoteForTrace, QuotesAndEscapesWhatCannotBePrinted)
{
    const struct
    {
        std::string data;
        const char* quoted;
    } cases[] = {
        { "", "\"\"" },
        { "-check", "\"-check\"" },
        { "-check ", "\"-check \"" },
        { "a\"b", "\"a\\\"b\"" },
        { "c:\\Tovra\\", "\"c:\\\\Tovra\\\\\"" },
        { "tab\there", "\"tab\\x09here\"" },
        { std::string("nul\0byte", 8), "\"nul\\x00byte\"" },
        { "\x7F\x80\xFF", "\"\\x7F\\x80\\xFF\"" },
        // Korean in code page 949 is bytes above 0x7F: escaped, never cut in two.
        { "\xC1\xA4\xBA\xB8", "\"\\xC1\\xA4\\xBA\\xB8\"" },
        { "\r\n", "\"\\x0D\\x0A\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.quoted, Quoted(c.data, 64)) << "[" << c.data << "]";
}

TEST(QuoteForTrace, CutsWhatDoesNotFitAndStaysInItsBuffer)
{
    const std::string data = "0123456789\\\x01";
    const std::string whole = "\"0123456789\\\\\\x01\"";
    EXPECT_EQ(whole, Quoted(data, whole.size() + 1));
    for (size_t cb = 0; cb <= whole.size(); ++cb)
    {
        std::string got = Quoted(data, cb);
        EXPECT_LT(got.size(), cb + (cb == 0)) << cb;
        if (cb >= 6)
        {
            EXPECT_EQ("\"...", got.substr(got.size() - 4)) << cb << ": " << got;
            EXPECT_EQ('"', got[0]) << cb;
        }
    }
}
// Items joined by ", " into a buffer of exactly the size given, so that
// a write past it is a finding of the sanitizers; one that does not fit is
// cut there, and the list says so.
TEST(AppendListItem, JoinsItemsAndCutsWhereTheyDoNotFit)
{
    const struct
    {
        size_t cbBuffer;
        std::vector<std::string> items;
        const char* list;
        bool allFit;
    } cases[] = {
        { 32, {}, "", true },
        { 32, { "write it" }, "write it", true },
        { 32, { "write it", "append to it" }, "write it, append to it", true },
        { 23, { "write it", "append to it" }, "write it, append to it", true },   // exactly, with its terminator
        { 22, { "write it", "append to it" }, "write it, append to i", false },
        { 10, { "write it", "append to it" }, "write it,", false },
        { 4, { "write it", "append to it" }, "wri", false },
        { 1, { "write it" }, "", false },
    };
    for (const auto& c : cases)
    {
        std::vector<char> buffer(c.cbBuffer, 'X');
        buffer[0] = '\0';
        bool allFit = true;
        for (const std::string& item : c.items)
            if (allFit)
                allFit = AppendListItem(buffer.data(), buffer.size(), item.c_str());
        EXPECT_EQ(c.allFit, allFit) << c.list;
        EXPECT_STREQ(c.list, buffer.data());
    }
}
} // namespace
