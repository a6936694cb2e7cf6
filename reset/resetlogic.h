// The reset tool's work that needs no window: every way its run ends, each
// with its line and exit code in one table, and where Windows keeps a
// virtualised program's files for a protected folder.
#pragma once

#include <stddef.h>

// Every decision of a run, each with its exit code and its line (the table
// in resetlogic.cpp). A run tells one for its answer and, after Yes, some
// for each place it works on; its exit code is the gravest of theirs.
enum class ResetEnd : unsigned char
{
    // the answer
    Yes,
    Declined,
    DialogNotCreated,
    // a place: the settings directory, or its copy in the virtual store
    PlaceNotThere,
    PlaceIsALink,
    PlaceNotOpened,
    PlaceNotADirectory,
    // the settings file in it
    FileNotThere,
    FileIsALink,
    FileNotRead,
    FileIsAFolder,
    FileDeleted,
    FileNotDeleted,
    // the directory, once the file is dealt with
    DirectoryRemoved,
    DirectoryKeptNotEmpty,
    DirectoryNotRemoved,
    DirectoryKeptInUse,
    // the virtual store
    NoProfile,
    LocalAppDataRedirected,
    NoRoomForStorePath,
    NoImpersonation,
    NoRevertToSelf,
};

// What a row's format takes, in this order: the quoted path, the quoted
// other path, the system's error (or another number).
enum class ResetArgs : unsigned char
{
    None,
    Path,           // %s
    PathAndError,   // %s, %lu
    Error,          // %lu or %#lx
    TwoPaths,       // %s, %s
};

struct ResetEndRow
{
    ResetEnd end;
    unsigned char nExitCode;   // exitcodes.h
    ResetArgs args;
    const char* pszFormat;
};
extern const ResetEndRow RESET_ENDS[];
extern const size_t RESET_END_COUNT;

// What an end's line names besides its fixed words.
struct ResetFacts
{
    const char* pszPath = "";    // quoted
    const char* pszOther = "";   // quoted
    unsigned long error = 0;
};

// The row of an end; the first row's for one the table lacks.
const ResetEndRow& ResetEndRowOf(ResetEnd end);

// The end's line with its facts, into a buffer of cbBuffer bytes, cut to
// fit; its length.
size_t FormatResetEnd(ResetEnd end, const ResetFacts& facts, char* pBuffer, size_t cbBuffer);

// A run's exit code from the ends it told: the gravest, in the order
// done, directory kept, something not deleted, declined, no dialog.
class CResetOutcome
{
public:
    void Add(ResetEnd end);
    int ExitCode() const { return m_nExitCode; }

private:
    int m_nExitCode = 0;
};

// The length of a path less the backslashes at its end, which are no part
// of a folder's name.
size_t LengthWithoutTrailingBackslashes(const wchar_t* pszPath);

// A 32-bit program of a standard user that writes under a protected
// folder such as c:\Windows is given, by Windows, a copy in the user's
// virtual store instead: the same path, less its drive, under VirtualStore
// in the user's local application data ("C:\Users\someone\AppData\Local").
// Writes that path into the buffer of cchBuffer characters; false, with
// the buffer empty, if the path has no drive ("c:\...") or the result does
// not fit, terminator included. Backslashes at the end of the local folder
// are not doubled.
bool MakeVirtualStorePath(const wchar_t* pszLocalAppData, const wchar_t* pszPath, wchar_t* pBuffer,
                          size_t cchBuffer);
