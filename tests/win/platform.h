// What the tests and the kit's runner are running on, decided once here:
// Wine or Windows, elevated or not (as the programs judge it), which ANSI
// code page, whether 32-bit programs can run beside 64-bit ones, and what
// a program file is built for and imports. Stands on the platform alone:
// the runner, which is no test program, is built from it too.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "elevation.h"   // RunsElevated: as the programs judge it

// Whether this runs under Wine rather than on Windows, and Wine's version
// ("8.0"); empty on Windows.
bool RunningUnderWine();
std::string WineVersion();

// The programs write their Korean text in code page 949, and the tests
// compare it so, as bytes: whether that is the system's ANSI code page,
// and where it is not, the start of a skip's reason ("the system's ANSI
// code page is 1252, not 949 (Korean)").
bool KoreanCodePage();
std::string OtherCodePage();

// Why 32-bit programs cannot run beside 64-bit ones here, or empty if they
// can: a 64-bit Windows without its 32-bit part, or a 64-bit Wine without
// its 32-bit half, has no 32-bit system folder with its ntdll.dll. Such a
// Wine starts a 32-bit program all the same, which ends with 0 before its
// first line.
std::string Missing32BitSystem();

// A program file (PE32 or PE32+), read from its bytes: the machine it is
// built for, and the DLLs it imports as it is loaded.
class ProgramFile
{
public:
    explicit ProgramFile(std::string bytes);

    // IMAGE_FILE_MACHINE_I386, _AMD64, ...; IMAGE_FILE_MACHINE_UNKNOWN if
    // it is no program file.
    WORD Machine() const;

    // The DLLs that it imports as it is loaded, in lower case, from its
    // import directory; whether it has delay-loaded imports, which are
    // looked for by name when first called; and what could not be read.
    struct Imports
    {
        std::string error;
        std::set<std::string> dlls;
        bool delayLoaded = false;
    };
    Imports ReadImports() const;

private:
    template <typename T>
    bool Read(size_t offset, T* value) const;
    bool ReadName(size_t offset, std::string* name) const;
    // The optional header's start, and the file header, of a PE file.
    bool Headers(size_t* optional, IMAGE_FILE_HEADER* header) const;

    std::string m_bytes;
};
