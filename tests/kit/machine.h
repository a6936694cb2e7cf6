// What the runner finds on the machine it runs on, for environment.txt
// and for telling a program that cannot run here from one that failed.
#pragma once

#include <windows.h>

#include <string>

struct Facts
{
    bool elevated = false;
    std::string windows;
    std::string wine;   // empty on Windows
    std::string machine;
    WORD machineType = IMAGE_FILE_MACHINE_UNKNOWN;
    std::string no32BitSystem;   // why 32-bit programs cannot run beside 64-bit ones, if they cannot
    UINT codePage = 0;
    int dpi = 0;
    std::string viewer;   // the debug-output viewer's mapping, if one listens
};

Facts FindFacts();

// A 32-bit program (the file held) where the system has no 32-bit half:
// looked at before the start, since a 64-bit Wine without one starts it,
// and the program then ends with 0 before its first line. The reason, if so.
bool No32BitSystemFor(HANDLE program, const Facts& facts, std::string* reason);

// Whether a program (the file held) that could not be started is one that
// this Windows cannot run at all, and why.
bool StartRefusedForMachine(HANDLE program, DWORD error, const Facts& facts, std::string* reason);
