// Registry keys of the tests' own: made where there were none and taken
// away however the test ends, and read back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A registry key with a default value, made where there was none, with the
// keys above it that were missing; those made are deleted, deepest first,
// however the test ends.
class MadeKey
{
public:
    MadeKey(HKEY hRoot, const std::string& path, const std::string& value) : m_hRoot(hRoot)
    {
        for (size_t end = path.find('\\');; end = path.find('\\', end + 1))
        {
            const std::string key = path.substr(0, end);
            HKEY hKey;
            DWORD disposition = 0;
            if (RegCreateKeyExA(hRoot, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, &disposition) !=
                ERROR_SUCCESS)
                return;
            if (disposition == REG_CREATED_NEW_KEY)
                m_made.push_back(key);
            const bool last = end == std::string::npos;
            if (last && disposition == REG_CREATED_NEW_KEY)
                m_set = RegSetValueExA(hKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
            RegCloseKey(hKey);
            if (last)
                return;
        }
    }
    ~MadeKey()
    {
        for (auto key = m_made.rbegin(); key != m_made.rend(); ++key)
            RegDeleteKeyA(m_hRoot, key->c_str());
    }
    MadeKey(const MadeKey&) = delete;
    MadeKey& operator=(const MadeKey&) = delete;

    bool Set() const { return m_set; }

private:
    HKEY m_hRoot;
    std::vector<std::string> m_made;
    bool m_set = false;
};

// Whether the key is there in that view (KEY_WOW64_64KEY, KEY_WOW64_32KEY).
bool KeyExists(HKEY root, const std::string& path, REGSAM view);
// Deletes the key in that view, with everything below it.
void DeleteKey(HKEY root, const std::string& path, REGSAM view);
// A string value, or "(none)".
std::string StringValue(HKEY root, const std::string& path, const char* name, REGSAM view = KEY_WOW64_64KEY);
