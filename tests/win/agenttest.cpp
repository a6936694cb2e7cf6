#include "agenttest.h"

#include <gtest/gtest.h>

#include "suite.h"

bool CopyProgram(const char* name, const std::string& folder, const char* newName)
{
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string target = folder + "\\" + (newName ? newName : name);
    return CopyFileA(BuildPath(name).c_str(), target.c_str(), FALSE) != 0;
}

bool SetInstallPath(DWORD type, const void* data, DWORD cb)
{
    HKEY hKey;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, INSTALL_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &hKey, nullptr) != ERROR_SUCCESS)
        return false;
    LONG result = RegSetValueExA(hKey, INSTALL_PATH_VALUE, 0, type, static_cast<const BYTE*>(data), cb);
    RegCloseKey(hKey);
    return result == ERROR_SUCCESS;
}

bool SetInstallPath(const std::string& directory)
{
    return SetInstallPath(REG_SZ, directory.c_str(), static_cast<DWORD>(directory.size() + 1));
}

void DeleteInstallKey()
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, INSTALL_KEY);
}

void SetRecordFolder(const std::string& folder)
{
    SetEnvironmentVariableA("TOVRA_RECORD_DIR", folder.c_str());
}

bool ReadStartRecord(const std::string& folder, const char* name, StartRecord* record)
{
    std::string text = ReadFile(folder + "\\" + name + ".txt");
    auto field = [&](const char* key, std::string* value) {
        std::string prefix = std::string(key) + "=";
        size_t begin = text.find(prefix);
        if (begin == std::string::npos)
            return false;
        begin += prefix.size();
        size_t end = text.find("\r\n", begin);
        if (end == std::string::npos)
            return false;
        *value = text.substr(begin, end - begin);
        return true;
    };
    return field("module", &record->module) && field("command_line", &record->commandLine) &&
           field("directory", &record->directory);
}

Process StartAgent(const std::string& agentPath, const std::string& commandLine,
                   const std::string& currentDirectory)
{
    return Process::Start(agentPath, commandLine, currentDirectory.c_str());
}

DWORD Since(DWORD start)
{
    return GetTickCount() - start;
}

void ExpectOutOfSight(HWND hWnd)
{
    RECT rc;
    GetWindowRect(hWnd, &rc);
    EXPECT_EQ(-1000, rc.left);
    EXPECT_EQ(-1000, rc.top);
    EXPECT_EQ(1, rc.right - rc.left);
    EXPECT_EQ(1, rc.bottom - rc.top);
    LONG exStyle = GetWindowLongA(hWnd, GWL_EXSTYLE);
    EXPECT_EQ(WS_EX_TOOLWINDOW, exStyle & (WS_EX_TOOLWINDOW | WS_EX_APPWINDOW)) << std::hex << exStyle;
}
