#include "places.h"

#include "afxwin.h"
#include <shlobj.h>

#include "elevation.h"
#include "heldpath.h"
#include "rights.h"
#include "suite.h"
#include "trace.h"

namespace
{
// The settings directory and file are held to go as well as to be read.
const DWORD FILE_ACCESS = GENERIC_READ | DELETE;

// Where the profile keeps its local application data on every Windows
// with a virtual store (Vista and later).
const WCHAR LOCAL_APPDATA_IN_PROFILE[] = L"AppData\\Local";

// The end of a path, quoted, with the system's error where it has one.
void TellAt(CResetOutcome& outcome, ResetEnd end, LPCWSTR pszPath, DWORD dwError = ERROR_SUCCESS)
{
    char szQuoted[QuotedPathBytes(MAX_PATH)];
    QuotePathForTrace(pszPath, szQuoted, sizeof(szQuoted));
    ResetFacts facts;
    facts.pszPath = szQuoted;
    facts.error = dwError;
    Tell(outcome, end, facts);
}

// The settings file in the directory, through the handle that was checked;
// false where it is a link, and nothing more is to be touched.
bool DeleteSettingsFile(CResetOutcome& outcome, const CHeldPath& directory)
{
    CHeldPath file;
    switch (file.OpenRelative(directory, SETTINGS_FILE_NAME_W, FILE_ACCESS))
    {
    case CHeldPath::NOT_THERE:
        TellAt(outcome, ResetEnd::FileNotThere, file.Path());
        break;
    case CHeldPath::LINK:
        TellAt(outcome, ResetEnd::FileIsALink, file.Path());
        return false;
    case CHeldPath::FAILED:
        TellAt(outcome, ResetEnd::FileNotRead, file.Path(), file.Error());
        break;
    case CHeldPath::OPENED:
        if (file.IsFolder())
            TellAt(outcome, ResetEnd::FileIsAFolder, file.Path());
        else if (file.DeleteByHandle())
            TellAt(outcome, ResetEnd::FileDeleted, file.Path());
        else
            TellAt(outcome, ResetEnd::FileNotDeleted, file.Path(), ::GetLastError());
        break;
    }
    return true;
}

// The settings file, and then the directory if nothing else is left in it,
// through the handles that were checked; nothing else in it is touched. A
// directory held without delete access (dwNoDelete, why) stays.
void DeleteSettingsIn(CResetOutcome& outcome, CHeldPath& directory, DWORD dwNoDelete)
{
    if (!DeleteSettingsFile(outcome, directory))
        return;
    if (dwNoDelete != ERROR_SUCCESS)
    {
        TellAt(outcome, ResetEnd::DirectoryKeptInUse, directory.Path(), dwNoDelete);
        return;
    }
    // Something else in the directory stays by design; any other failure
    // leaves what was meant to go.
    if (directory.DeleteByHandle())
        TellAt(outcome, ResetEnd::DirectoryRemoved, directory.Path());
    else if (::GetLastError() == ERROR_DIR_NOT_EMPTY)
        TellAt(outcome, ResetEnd::DirectoryKeptNotEmpty, directory.Path());
    else
        TellAt(outcome, ResetEnd::DirectoryNotRemoved, directory.Path(), ::GetLastError());
}

// Whether an open of the directory for deletion failed where one without
// delete access may do: another handle to it shares no deletion (a
// process's current directory), or the user may not delete it.
bool RefusedOnlyForDeletion(const CHeldPath& last, LPCWSTR pszDirectory)
{
    const DWORD dwError = last.Error();
    return (dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_ACCESS_DENIED) &&
           ::CompareStringOrdinal(last.Path(), -1, pszDirectory, -1, TRUE) == CSTR_EQUAL;
}

// Opens pszTop as the system resolves it, then each name of pszDirectory
// below it, holding every folder until the end, and empties the directory.
// Everything is checked before anything goes: a link at any level leaves
// the whole place alone.
void ResetPlace(CResetOutcome& outcome, LPCWSTR pszTop, LPCWSTR pszDirectory)
{
    CHeldWalk walk;
    LPCWSTR pszBelow = pszDirectory + ::lstrlenW(pszTop);
    CHeldPath::Result result = walk.Open(pszTop, pszBelow, HELD_FOLDER_ACCESS | DELETE);
    DWORD dwNoDelete = ERROR_SUCCESS;
    if (result == CHeldPath::FAILED && RefusedOnlyForDeletion(walk.Last(), pszDirectory))
    {
        dwNoDelete = walk.Last().Error();
        result = walk.Open(pszTop, pszBelow, HELD_FOLDER_ACCESS);
    }
    CHeldPath& last = walk.Last();
    switch (result)
    {
    case CHeldPath::NOT_THERE:
        TellAt(outcome, ResetEnd::PlaceNotThere, pszDirectory);
        return;
    case CHeldPath::LINK:
        TellAt(outcome, ResetEnd::PlaceIsALink, last.Path());
        return;
    case CHeldPath::FAILED:
        TellAt(outcome, ResetEnd::PlaceNotOpened, last.Path(), last.Error());
        return;
    case CHeldPath::OPENED:
        break;
    }
    if (!last.IsFolder())
        TellAt(outcome, ResetEnd::PlaceNotADirectory, pszDirectory);
    else
        DeleteSettingsIn(outcome, last, dwNoDelete);
}

// A path's backslashes at its end cut off.
void RemoveTrailingBackslashes(LPWSTR pszPath)
{
    pszPath[LengthWithoutTrailingBackslashes(pszPath)] = L'\0';
}
} // namespace

void Tell(CResetOutcome& outcome, ResetEnd end, const ResetFacts& facts)
{
    char szLine[TRACE_LINE_BYTES];
    FormatResetEnd(end, facts, szLine, sizeof(szLine));
    Trace("%s", szLine);
    outcome.Add(end);
}

void ResetSettingsDirectory(CResetOutcome& outcome)
{
    // From the root of its drive ("c:\"): below it, a standard user may
    // make folders, and links.
    const WCHAR szRoot[] = { SETTINGS_DIRECTORY_W[0], L':', L'\\', L'\0' };
    ResetPlace(outcome, szRoot, SETTINGS_DIRECTORY_W);
}

// The store is the one under the user's profile, which no value of the
// user's own can move (the profile folder is not redirected). Where the
// shell's Local AppData is somewhere else, a value of the user's registry
// leads there: that is a link too.
void ResetVirtualStore(CResetOutcome& outcome)
{
    // The shell's calls may leave a buffer as it was: each starts empty.
    WCHAR szProfile[MAX_PATH], szLocal[MAX_PATH], szShellLocal[MAX_PATH];
    szProfile[0] = szShellLocal[0] = L'\0';
    HRESULT hr = ::SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, szProfile);
    RemoveTrailingBackslashes(szProfile);
    // A profile is a folder below a drive's root ("c:\Users\someone").
    const int cchProfile = ::lstrlenW(szProfile);
    if (hr != S_OK || cchProfile < 3 || cchProfile + 1 + ::lstrlenW(LOCAL_APPDATA_IN_PROFILE) + 1 > MAX_PATH)
    {
        ResetFacts facts;
        facts.error = static_cast<unsigned long>(hr);
        Tell(outcome, ResetEnd::NoProfile, facts);
        return;
    }
    ::wsprintfW(szLocal, L"%s\\%s", szProfile, LOCAL_APPDATA_IN_PROFILE);

    // The shell names a folder that is not there with an error, and names it all the same.
    ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, szShellLocal);
    RemoveTrailingBackslashes(szShellLocal);
    if (szShellLocal[0] != L'\0' && ::CompareStringOrdinal(szShellLocal, -1, szLocal, -1, TRUE) != CSTR_EQUAL)
    {
        // Static, as the two would take more than a page of the stack; the
        // store is reset once a run.
        static char szShell[QuotedPathBytes(MAX_PATH)], szOwn[QuotedPathBytes(MAX_PATH)];
        QuotePathForTrace(szShellLocal, szShell, sizeof(szShell));
        QuotePathForTrace(szLocal, szOwn, sizeof(szOwn));
        ResetFacts facts;
        facts.pszPath = szShell;
        facts.pszOther = szOwn;
        Tell(outcome, ResetEnd::LocalAppDataRedirected, facts);
        return;
    }

    WCHAR szStore[MAX_PATH];
    if (!MakeVirtualStorePath(szLocal, SETTINGS_DIRECTORY_W, szStore, ARRAYSIZE(szStore)))
    {
        TellAt(outcome, ResetEnd::NoRoomForStorePath, szLocal);
        return;
    }
    if (!RunsElevated())
    {
        ResetPlace(outcome, szProfile, szStore);
        return;
    }
    CImpersonation rights(outcome);
    if (rights.IsImpersonating())
        ResetPlace(outcome, szProfile, szStore);
}
