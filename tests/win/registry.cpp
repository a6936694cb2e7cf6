#include "registry.h"

bool KeyExists(HKEY root, const std::string& path, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void DeleteKey(HKEY root, const std::string& path, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS)
        return;
    RegDeleteTreeA(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExA(root, path.c_str(), view, 0);
}

std::string StringValue(HKEY root, const std::string& path, const char* name, REGSAM view)
{
    char data[256] = "";
    DWORD cb = sizeof(data);
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return "(none)";
    LONG result = RegGetValueA(key, nullptr, name, RRF_RT_REG_SZ, nullptr, data, &cb);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? std::string(data) : "(none)";
}
