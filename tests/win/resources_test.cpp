// The resources inside both programs, held against the tables they were
// written from: dialog templates, strings, icon groups, version blocks and
// manifests, all in Korean.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "dlgtemplate.h"
#include "wintest.h"

namespace
{
const LANGID kKorean = MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN);
const wchar_t kStatic[] = L"#130";   // the predefined classes, as ordinals
const wchar_t kButton[] = L"#128";
const DWORD kChild = WS_CHILD | WS_VISIBLE;
const wchar_t* const kAnyText = nullptr;   // a text left to us: any, not empty

struct Control
{
    DWORD id;
    const wchar_t* className;
    const wchar_t* text;
    short x, y, cx, cy;
    DWORD style;   // besides WS_CHILD | WS_VISIBLE
};

struct Template
{
    const char* program;
    UINT id;
    bool extended;
    DWORD style, exStyle;
    short cx, cy;   // at (0, 0)
    const wchar_t* caption;
    BYTE charset;
    std::vector<Control> controls;
};

const Template kTemplates[] = {
    { "reset.exe", 102, true, 0x900000C0, 0x00040000, 188, 117, L"", 0,
      {
          { 0, kStatic, L"", 2, 3, 184, 112, SS_ETCHEDFRAME | WS_GROUP },
          { 1000, kStatic, L"#128", 9, 9, 18, 21, SS_ICON },
          { 0xFFFF, kStatic, L"Tovra 3.1 EX의 사용자 정보를 초기화 합니다.", 32, 17, 153, 8, SS_LEFT },
          { 0xFFFF, kStatic, L"초기화를 실행하기 전 실행 중인 Tovra 3.1 프로그램을", 9, 35, 173, 8, SS_LEFT },
          { 0xFFFF, kStatic, L"종료 시켜 주십시오.", 9, 46, 173, 8, SS_LEFT },
          { 0xFFFF, kStatic, L"초기화 후에는 인증 절차를 다시 진행해야 합니다.", 9, 57, 173, 8, SS_LEFT },
          { 0xFFFF, kStatic, L"지금 사용자 정보를 초기화 하시겠습니까?", 9, 78, 173, 8, SS_LEFT },
          { IDOK, kButton, L"예", 93, 94, 42, 15, BS_DEFPUSHBUTTON | WS_TABSTOP },
          { IDCANCEL, kButton, L"아니오", 139, 94, 42, 15, BS_PUSHBUTTON | WS_TABSTOP },
      } },
    { "tovra_agent.exe", 102, true, 0x900000C0, 0x00040000, 191, 54, L"", 1,
      {
          { 0xFFFFFFFF, kStatic, kAnyText, 36, 16, 141, 17, SS_LEFT | WS_GROUP },
          { 0xFFFFFFFF, kStatic, L"#128", 13, 14, 18, 21, SS_ICON },
      } },
    { "tovra_agent.exe", 100, false, 0x80C800C0, 0, 235, 55, L"tovra_agent 정보", 0,
      {
          { 0xFFFF, kStatic, L"#128", 11, 17, 20, 20, SS_ICON },
          { 0xFFFF, kStatic, L"tovra_agent 버전 1.0", 40, 10, 119, 8, SS_LEFT | SS_NOPREFIX | WS_GROUP },
          { 0xFFFF, kStatic, kAnyText, 40, 25, 119, 8, SS_LEFT | WS_GROUP },
          { IDOK, kButton, L"확인", 178, 7, 50, 14, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP },
      } },
};

class Module
{
public:
    explicit Module(const char* program)
        : m_module(LoadLibraryExA(BuildPath(program).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Module() { FreeLibrary(m_module); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    operator HMODULE() const { return m_module; }

private:
    HMODULE m_module;
};

class TemplateTest : public testing::TestWithParam<Template>
{
};

TEST_P(TemplateTest, MatchesItsTable)
{
    const Template& want = GetParam();
    Module module(want.program);
    ASSERT_NE(nullptr, static_cast<HMODULE>(module)) << "cannot load " << want.program;
    DialogTemplate t;
    ASSERT_TRUE(LoadDialogTemplate(module, want.id, kKorean, &t)) << "no Korean template " << want.id;

    EXPECT_EQ(want.extended, t.extended);
    EXPECT_EQ(want.style, t.style) << std::hex << t.style;
    EXPECT_EQ(want.exStyle, t.exStyle) << std::hex << t.exStyle;
    EXPECT_EQ(0, t.x);
    EXPECT_EQ(0, t.y);
    EXPECT_EQ(want.cx, t.cx);
    EXPECT_EQ(want.cy, t.cy);
    EXPECT_EQ(L"", t.menu);
    EXPECT_EQ(want.caption, t.caption);
    EXPECT_EQ(9, t.pointSize);
    EXPECT_EQ(L"굴림", t.face);
    if (t.extended)
    {
        EXPECT_EQ(0, t.weight);
        EXPECT_EQ(0, t.italic);
        EXPECT_EQ(want.charset, t.charset);
    }

    ASSERT_EQ(want.controls.size(), t.controls.size());
    for (size_t i = 0; i < t.controls.size(); ++i)
    {
        const DialogControl& got = t.controls[i];
        const Control& c = want.controls[i];
        SCOPED_TRACE("control " + std::to_string(i));
        EXPECT_EQ(c.id, got.id);
        EXPECT_EQ(c.className, got.className);
        if (c.text == kAnyText)
            EXPECT_NE(L"", got.text);
        else
            EXPECT_EQ(c.text, got.text);
        EXPECT_EQ(c.x, got.x);
        EXPECT_EQ(c.y, got.y);
        EXPECT_EQ(c.cx, got.cx);
        EXPECT_EQ(c.cy, got.cy);
        EXPECT_EQ(c.style | kChild, got.style) << std::hex << got.style;
        EXPECT_EQ(0u, got.exStyle);
        EXPECT_EQ(0u, got.helpId);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TemplateTest, testing::ValuesIn(kTemplates),
                         [](const testing::TestParamInfo<Template>& info) {
                             std::string name = info.param.program;
                             return name.substr(0, name.find('.')) + "_" + std::to_string(info.param.id);
                         });

// Each icon group as {width, bits per pixel} of its images.
std::set<std::pair<int, int>> IconImages(HMODULE module, UINT id)
{
    std::set<std::pair<int, int>> images;
    HRSRC hRes = FindResourceExA(module, RT_GROUP_ICON, MAKEINTRESOURCEA(id), kKorean);
    const BYTE* p = hRes ? static_cast<const BYTE*>(LockResource(LoadResource(module, hRes))) : nullptr;
    if (p == nullptr)
        return images;
    WORD count;
    memcpy(&count, p + 4, sizeof(count));
    for (WORD i = 0; i < count; ++i)
    {
        const BYTE* entry = p + 6 + 14 * i;   // GRPICONDIRENTRY
        WORD bits;
        memcpy(&bits, entry + 6, sizeof(bits));
        images.insert({ entry[0] ? entry[0] : 256, bits });
        EXPECT_EQ(entry[0], entry[1]) << "icon " << id << " image " << i << " is not square";
    }
    return images;
}

TEST(ProgramResources, IconGroups)
{
    using Images = std::set<std::pair<int, int>>;
    const Images four = { { 16, 8 }, { 16, 32 }, { 32, 8 }, { 32, 32 } };
    Module reset("reset.exe"), agent("tovra_agent.exe");
    EXPECT_EQ(four, IconImages(reset, 128));
    EXPECT_EQ(Images({ { 16, 8 } }), IconImages(reset, 130));
    EXPECT_EQ(four, IconImages(agent, 128));
}

// A string resource, in the ANSI code page.
std::string LoadString(HMODULE module, UINT id)
{
    char text[256] = "";
    LoadStringA(module, id, text, sizeof(text));
    return text;
}

TEST(ProgramResources, AgentStrings)
{
    if (!KoreanCodePage())
        GTEST_SKIP() << OtherCodePage() << ": the agent's strings are compared as the ANSI calls give them";
    Module agent("tovra_agent.exe");
    // "tovra_agent 정보(&A)..." and "Windows 소켓 초기화에 실패하였습니다." in code page 949
    EXPECT_EQ("tovra_agent \xC1\xA4\xBA\xB8(&A)...", LoadString(agent, 101));
    EXPECT_EQ("Windows \xBC\xD2\xC4\xCF \xC3\xCA\xB1\xE2\xC8\xAD\xBF\xA1 "
              "\xBD\xC7\xC6\xD0\xC7\xCF\xBF\xB4\xBD\xC0\xB4\xCF\xB4\xD9.",
              LoadString(agent, 103));
    // The string table is Korean.
    EXPECT_NE(nullptr, FindResourceExA(agent, RT_STRING, MAKEINTRESOURCEA(101 / 16 + 1), kKorean));
}

struct VersionCase
{
    const char* program;
    DWORD versionMS, versionLS;
    std::vector<std::pair<const char*, const char*>> strings;   // value nullptr: any, not empty
};

const VersionCase kVersions[] = {
    { "reset.exe", 0x00020000, 0x00000000,
      { { "FileDescription", "Reset Tovra Settings" }, { "ProductName", "Reset Tovra Settings" },
        { "FileVersion", "2, 0, 0, 0" }, { "ProductVersion", "2, 0, 0, 0" },
        { "InternalName", "Reset" }, { "OriginalFilename", "reset.exe" },
        { "CompanyName", nullptr }, { "LegalCopyright", nullptr } } },
    // "tovra_agent MFC 응용 프로그램", "tovra_agent 응용 프로그램" in code page 949
    { "tovra_agent.exe", 0x00010000, 0x00000001,
      { { "FileDescription", "tovra_agent MFC \xC0\xC0\xBF\xEB \xC7\xC1\xB7\xCE\xB1\xD7\xB7\xA5" },
        { "ProductName", "tovra_agent \xC0\xC0\xBF\xEB \xC7\xC1\xB7\xCE\xB1\xD7\xB7\xA5" },
        { "FileVersion", "1, 0, 0, 1" }, { "ProductVersion", "1, 0, 0, 1" },
        { "InternalName", "tovra_agent" }, { "OriginalFilename", "tovra_agent.EXE" },
        { "CompanyName", "" }, { "LegalTrademarks", "" }, { "LegalCopyright", nullptr } } },
};

class VersionTest : public testing::TestWithParam<VersionCase>
{
};

// Whether a text has bytes beyond ASCII: Korean, in code page 949.
bool HasKorean(const char* text)
{
    for (; *text; ++text)
        if (*text & 0x80)
            return true;
    return false;
}

TEST_P(VersionTest, BlockMatchesItsTable)
{
    const VersionCase& want = GetParam();
    for (const auto& [name, value] : want.strings)
        if (value != nullptr && HasKorean(value) && !KoreanCodePage())
            GTEST_SKIP() << OtherCodePage() << ": the Korean " << name << " is compared as the ANSI calls give it";
    std::string exe = BuildPath(want.program);
    DWORD cb = GetFileVersionInfoSizeA(exe.c_str(), nullptr);
    ASSERT_NE(0u, cb);
    std::vector<char> info(cb);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, cb, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT cbFixed = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &cbFixed));
    EXPECT_EQ(want.versionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(want.versionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(want.versionMS, fixed->dwProductVersionMS);
    EXPECT_EQ(want.versionLS, fixed->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);
    EXPECT_EQ(static_cast<DWORD>(VOS__WINDOWS32), fixed->dwFileOS);

    WORD* translation = nullptr;
    UINT cbTranslation = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &cbTranslation));
    ASSERT_EQ(4u, cbTranslation);
    EXPECT_EQ(0x0412, translation[0]);
    EXPECT_EQ(1200, translation[1]);

    for (const auto& [name, value] : want.strings)
    {
        char* got = nullptr;
        UINT cch = 0;
        std::string path = std::string("\\StringFileInfo\\041204B0\\") + name;
        bool present = VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&got), &cch);
        ASSERT_TRUE(present) << name << " is missing";
        if (value)
            EXPECT_EQ(std::string(value), std::string(cch ? got : "")) << name;
        else
            EXPECT_NE(0u, strlen(got)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VersionTest, testing::ValuesIn(kVersions),
                         [](const testing::TestParamInfo<VersionCase>& info) {
                             std::string name = info.param.program;
                             return name.substr(0, name.find('.'));
                         });

// What each manifest must say, and must not: no execution level (that would
// switch off the virtualisation the client runs with), DPI awareness per
// monitor with the system's as the fallback, the current common controls,
// and the Windows versions the programs were made for.
struct ManifestLine
{
    const char* text;
    bool present;
};

const ManifestLine kManifestLines[] = {
    { "requestedExecutionLevel", false },
    { "trustInfo", false },
    { "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>", true },
    { "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, System</dpiAwareness>",
      true },
    { "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", true },
    { "publicKeyToken=\"6595b64144ccf1df\"", true },
    { "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>", true },   // Vista
    { "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>", true },   // 7
    { "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>", true },   // 8
    { "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>", true },   // 8.1
    { "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", true },   // 10 and 11
};

TEST(ProgramResources, ManifestsAskNoExecutionLevelAndDeclareDpiAndControls)
{
    for (const char* program : { "reset.exe", "tovra_agent.exe" })
    {
        Module module(program);
        HRSRC hRes = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
        ASSERT_NE(nullptr, hRes) << program;
        std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, hRes))),
                             SizeofResource(module, hRes));
        for (const ManifestLine& line : kManifestLines)
            EXPECT_EQ(line.present, manifest.find(line.text) != std::string::npos)
                << program << (line.present ? " lacks " : " has ") << line.text;
    }
}
} // namespace
