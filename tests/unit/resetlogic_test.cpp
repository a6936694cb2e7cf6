#include <gtest/gtest.h>

#include <string>
#include <vector>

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
} // namespace
