#include "environment.h"

#include <userenv.h>

#include <vector>

#include "afxhandle.h"

namespace
{
// Settings that the tests and GoogleTest read: only the runner sets any.
const wchar_t* const kSettingPrefixes[] = { L"GTEST_", L"TOVRA_" };

// Where a test program keeps what it makes, each name that the system's
// calls and the C runtime read for it.
const wchar_t* const kTemporaryFolderNames[] = { L"TEMP", L"TMP", L"TMPDIR" };

bool IsSetting(const std::wstring& name)
{
    for (const wchar_t* prefix : kSettingPrefixes)
    {
        const size_t cch = wcslen(prefix);
        if (name.size() >= cch && SameName(name.substr(0, cch), prefix))
            return true;
    }
    return false;
}

// "NAME=value" strings of a block, in order, to its empty end; entries
// whose name begins with '=' (a drive's current folder) are none.
template <typename Each>
void ForEachVariable(const wchar_t* block, Each each)
{
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1)
    {
        const wchar_t* equals = wcschr(entry + 1, L'=');
        if (entry[0] != L'=' && equals != nullptr)
            each(std::wstring(entry, equals - entry), std::wstring(equals + 1));
    }
}

// The profile folder that the system records for the account that runs
// the runner; empty, with the system's error, if it cannot be read.
std::wstring ProfileFolder(DWORD* error)
{
    CHandle token;
    wchar_t profile[MAX_PATH] = L"";
    DWORD cch = ARRAYSIZE(profile);
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()) ||
        !GetUserProfileDirectoryW(token, profile, &cch))
    {
        *error = GetLastError();
        return std::wstring();
    }
    return profile;
}
} // namespace

bool TestEnvironment::Make(std::string* problem)
{
    m_variables.clear();
    void* block = nullptr;
    if (!CreateEnvironmentBlock(&block, nullptr, FALSE))
    {
        *problem = "the system's environment could not be read: " + SystemError(GetLastError());
        return false;
    }
    ForEachVariable(static_cast<const wchar_t*>(block), [this](const std::wstring& name, const std::wstring& value) {
        if (!IsSetting(name))
            m_variables[name] = value;
    });
    DestroyEnvironmentBlock(block);

    DWORD error = ERROR_SUCCESS;
    const std::wstring profile = ProfileFolder(&error);
    if (profile.empty())
    {
        *problem = "the user's profile could not be found: " + SystemError(error);
        return false;
    }
    m_variables[L"USERPROFILE"] = profile;
    m_variables[L"APPDATA"] = Join(profile, L"AppData\\Roaming");
    m_variables[L"LOCALAPPDATA"] = Join(profile, L"AppData\\Local");
    for (const wchar_t* name : kTemporaryFolderNames)
        m_variables.erase(name);
    return true;
}

void TestEnvironment::Set(const std::wstring& name, const std::wstring& value)
{
    if (value.empty())
        m_variables.erase(name);
    else
        m_variables[name] = value;
}

std::wstring TestEnvironment::Get(const std::wstring& name) const
{
    auto found = m_variables.find(name);
    return found == m_variables.end() ? std::wstring() : found->second;
}

bool TestEnvironment::Apply(DWORD* error) const
{
    std::vector<std::wstring> names;
    wchar_t* current = GetEnvironmentStringsW();
    if (current == nullptr)
    {
        *error = GetLastError();
        return false;
    }
    ForEachVariable(current, [&names](const std::wstring& name, const std::wstring&) { names.push_back(name); });
    FreeEnvironmentStringsW(current);
    for (const std::wstring& name : names)
        if (!m_variables.count(name) && !SetEnvironmentVariableW(name.c_str(), nullptr))
        {
            *error = GetLastError();
            return false;
        }
    for (const auto& variable : m_variables)
        if (!SetEnvironmentVariableW(variable.first.c_str(), variable.second.c_str()))
        {
            *error = GetLastError();
            return false;
        }
    return true;
}

std::wstring TestEnvironment::BlockFor(const std::wstring& temporaryFolder) const
{
    std::map<std::wstring, std::wstring, NameLess> variables = m_variables;
    for (const wchar_t* name : kTemporaryFolderNames)
        variables[name] = temporaryFolder;
    std::wstring block;
    for (const auto& variable : variables)
    {
        block += variable.first + L"=" + variable.second;
        block += L'\0';
    }
    block += L'\0';
    return block;
}
