// Stands in for the updater and the client program in tests: writes down
// how it was started and ends. The record goes to NAME.txt in the folder
// that TOVRA_RECORD_DIR names (beside the program if unset), one block of
// lines a start:
//   module=<path of this program>
//   command_line=<its command line, as given>
//   directory=<its current directory>
//   created=<when the process was created, as the system recorded it, in
//            FILETIME's 100-ns units>
// A start is timed from the moment the program that started this one
// created its process, not from this one's first instruction, which a
// loaded machine can put seconds later.
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main()
{
    char module[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, module, sizeof(module));
    char directory[MAX_PATH] = "";
    GetCurrentDirectoryA(sizeof(directory), directory);

    const char* name = strrchr(module, '\\') ? strrchr(module, '\\') + 1 : module;
    char base[MAX_PATH];
    snprintf(base, sizeof(base), "%s", name);
    if (char* dot = strrchr(base, '.'))
        *dot = '\0';

    char folder[MAX_PATH] = "";
    if (!GetEnvironmentVariableA("TOVRA_RECORD_DIR", folder, sizeof(folder)))
    {
        snprintf(folder, sizeof(folder), "%s", module);
        if (char* slash = strrchr(folder, '\\'))
            *slash = '\0';
    }
    char path[MAX_PATH * 2];
    snprintf(path, sizeof(path), "%s\\%s.txt", folder, base);

    HANDLE hRecord = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hRecord == INVALID_HANDLE_VALUE)
        return 3;
    FILETIME created = {}, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 5;
    ULARGE_INTEGER createdAt = { { created.dwLowDateTime, created.dwHighDateTime } };
    char record[MAX_PATH * 4 + 96];
    int cb = snprintf(record, sizeof(record),
                      "module=%s\r\ncommand_line=%s\r\ndirectory=%s\r\ncreated=%llu\r\n", module,
                      GetCommandLineA(), directory, createdAt.QuadPart);
    if (cb < 0 || cb >= static_cast<int>(sizeof(record)))
        return 4;   // a record cut short would be misread
    DWORD written;
    WriteFile(hRecord, record, static_cast<DWORD>(cb), &written, nullptr);
    CloseHandle(hRecord);
    return 0;
}
