// The resources inside reset.exe, held against the table they were written from.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <utility>

#include "dlgtemplate.h"
#include "wintest.h"

namespace
{
const LANGID kKorean = MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN);
const wchar_t kStatic[] = L"#130";   // the predefined classes, as ordinals
const wchar_t kButton[] = L"#128";
const DWORD kChild = WS_CHILD | WS_VISIBLE;

class ResetResources : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_module = LoadLibraryExA(BuildPath("reset.exe").c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    static void TearDownTestSuite() { FreeLibrary(s_module); }

    void SetUp() override { ASSERT_NE(nullptr, s_module) << "cannot load reset.exe"; }

    static HMODULE s_module;
};

HMODULE ResetResources::s_module = nullptr;

TEST_F(ResetResources, ConfirmationTemplate)
{
    DialogTemplate t;
    ASSERT_TRUE(LoadDialogTemplate(s_module, 102, kKorean, &t));

    EXPECT_TRUE(t.extended);
    EXPECT_EQ(0x900000C0u, t.style);
    EXPECT_EQ(0x00040000u, t.exStyle);
    EXPECT_EQ(0, t.x);
    EXPECT_EQ(0, t.y);
    EXPECT_EQ(188, t.cx);
    EXPECT_EQ(117, t.cy);
    EXPECT_EQ(L"", t.menu);
    EXPECT_EQ(L"", t.caption);
    EXPECT_EQ(9, t.pointSize);
    EXPECT_EQ(0, t.weight);
    EXPECT_EQ(0, t.italic);
    EXPECT_EQ(0, t.charset);
    EXPECT_EQ(L"굴림", t.face);

    struct Expected
    {
        DWORD id;
        const wchar_t* className;
        const wchar_t* text;
        short x, y, cx, cy;
        DWORD style;
    };
    const Expected expected[] = {
        { 0, kStatic, L"", 2, 3, 184, 112, SS_ETCHEDFRAME | WS_GROUP },
        { 1000, kStatic, L"#128", 9, 9, 18, 21, SS_ICON },
        { 0xFFFF, kStatic, L"Tovra 3.1 EX의 사용자 정보를 초기화 합니다.", 32, 17, 153, 8, SS_LEFT },
        { 0xFFFF, kStatic, L"초기화를 실행하기 전 실행 중인 Tovra 3.1 프로그램을", 9, 35, 173, 8, SS_LEFT },
        { 0xFFFF, kStatic, L"종료 시켜 주십시오.", 9, 46, 173, 8, SS_LEFT },
        { 0xFFFF, kStatic, L"초기화 후에는 인증 절차를 다시 진행해야 합니다.", 9, 57, 173, 8, SS_LEFT },
        { 0xFFFF, kStatic, L"지금 사용자 정보를 초기화 하시겠습니까?", 9, 78, 173, 8, SS_LEFT },
        { IDOK, kButton, L"예", 93, 94, 42, 15, BS_DEFPUSHBUTTON | WS_TABSTOP },
        { IDCANCEL, kButton, L"아니오", 139, 94, 42, 15, BS_PUSHBUTTON | WS_TABSTOP },
    };
    ASSERT_EQ(std::size(expected), t.controls.size());
    for (size_t i = 0; i < t.controls.size(); ++i)
    {
        const DialogControl& got = t.controls[i];
        const Expected& want = expected[i];
        SCOPED_TRACE("control " + std::to_string(i));
        EXPECT_EQ(want.id, got.id);
        EXPECT_EQ(want.className, got.className);
        EXPECT_EQ(want.text, got.text);
        EXPECT_EQ(want.x, got.x);
        EXPECT_EQ(want.y, got.y);
        EXPECT_EQ(want.cx, got.cx);
        EXPECT_EQ(want.cy, got.cy);
        EXPECT_EQ(want.style | kChild, got.style) << std::hex << got.style;
        EXPECT_EQ(0u, got.exStyle);
        EXPECT_EQ(0u, got.helpId);
    }
}

// Each icon group as {width, bits per pixel} of its images, in Korean.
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

TEST_F(ResetResources, IconGroups)
{
    using Images = std::set<std::pair<int, int>>;
    EXPECT_EQ(Images({ { 16, 8 }, { 16, 32 }, { 32, 8 }, { 32, 32 } }), IconImages(s_module, 128));
    EXPECT_EQ(Images({ { 16, 8 } }), IconImages(s_module, 130));
}

std::string VersionString(const std::vector<char>& info, const char* name)
{
    char* value = nullptr;
    UINT cch = 0;
    std::string path = std::string("\\StringFileInfo\\041204B0\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &cch))
        return "<missing>";
    return value;
}

TEST_F(ResetResources, VersionBlock)
{
    std::string exe = BuildPath("reset.exe");
    DWORD cb = GetFileVersionInfoSizeA(exe.c_str(), nullptr);
    ASSERT_NE(0u, cb);
    std::vector<char> info(cb);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, cb, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT cbFixed = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &cbFixed));
    EXPECT_EQ(0x00020000u, fixed->dwFileVersionMS);
    EXPECT_EQ(0u, fixed->dwFileVersionLS);
    EXPECT_EQ(0x00020000u, fixed->dwProductVersionMS);
    EXPECT_EQ(0u, fixed->dwProductVersionLS);
    EXPECT_EQ(static_cast<DWORD>(VFT_APP), fixed->dwFileType);
    EXPECT_EQ(static_cast<DWORD>(VOS__WINDOWS32), fixed->dwFileOS);

    WORD* translation = nullptr;
    UINT cbTranslation = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &cbTranslation));
    ASSERT_EQ(4u, cbTranslation);
    EXPECT_EQ(0x0412, translation[0]);
    EXPECT_EQ(1200, translation[1]);

    const std::pair<const char*, const char*> strings[] = {
        { "FileDescription", "Reset Tovra Settings" }, { "ProductName", "Reset Tovra Settings" },
        { "FileVersion", "2, 0, 0, 0" },               { "ProductVersion", "2, 0, 0, 0" },
        { "InternalName", "Reset" },                   { "OriginalFilename", "reset.exe" },
    };
    for (const auto& [name, value] : strings)
        EXPECT_EQ(value, VersionString(info, name)) << name;
    EXPECT_NE("<missing>", VersionString(info, "CompanyName"));
    EXPECT_NE("<missing>", VersionString(info, "LegalCopyright"));
}

TEST_F(ResetResources, ManifestRunsAsInvoker)
{
    HRSRC hRes = FindResourceA(s_module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(nullptr, hRes);
    std::string manifest(static_cast<const char*>(LockResource(LoadResource(s_module, hRes))),
                         SizeofResource(s_module, hRes));
    EXPECT_NE(std::string::npos, manifest.find("level=\"asInvoker\""));
    EXPECT_NE(std::string::npos, manifest.find("supportedOS"));
}
} // namespace
