// Reads a dialog template from a program's resources, both formats, so
// that tests can hold it against the table it was written from.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct DialogControl
{
    DWORD helpId;
    DWORD exStyle;
    DWORD style;
    short x, y, cx, cy;
    DWORD id;
    std::wstring className;   // a name, or "#n" for an ordinal
    std::wstring text;        // a text, or "#n" for an ordinal
    WORD extraBytes;
};

struct DialogTemplate
{
    bool extended;
    DWORD helpId;
    DWORD exStyle;
    DWORD style;
    short x, y, cx, cy;
    std::wstring menu;
    std::wstring className;
    std::wstring caption;
    WORD pointSize;
    WORD weight;
    BYTE italic;
    BYTE charset;
    std::wstring face;
    std::vector<DialogControl> controls;
};

// The template of dialog id in module, in the language given; false if it
// is missing or malformed.
bool LoadDialogTemplate(HMODULE module, UINT id, LANGID language, DialogTemplate* result);

// The name of a window class that no process registers.
extern const wchar_t kUnregisteredClass[];

// Replaces, in the program file at path, the template of dialog id in the
// language given with an extended template whose one control is of class
// kUnregisteredClass: a dialog that CreateDialogIndirectParam cannot
// create. The program must not run meanwhile; false, with the reason in
// *why, if the file could not be changed.
bool MakeDialogUncreatable(const std::string& path, UINT id, LANGID language, std::string* why);
