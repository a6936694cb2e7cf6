// The kit's two lists: tests.txt, the test programs and their time
// limits, and cleanup.txt, what the tests may leave behind.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "heldpath.h"
#include "restore.h"

struct KitProgram
{
    std::string written;       // its path as tests.txt writes it
    std::wstring relative;     // below the kit's folder, '\' between names
    std::string name;          // of its results: the path with '\' made '-', without .exe
    DWORD limitSeconds = 0;
    std::string arguments;     // what else its command line holds
};

struct Kit
{
    std::vector<KitProgram> programs;
    std::vector<RegistryKey> keys;
    std::vector<std::wstring> leftovers;
};

// Each reads its list from the kit's folder, held, into *kit; false, with
// the line and what is wrong with it, where a line is not one of the list's.
bool ReadTests(const CHeldPath& kit, Kit* result, std::string* problem);
bool ReadCleanup(const CHeldPath& kit, Kit* result, std::string* problem);
