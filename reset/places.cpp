#include "places.h"

#include "afxwin.h"
#include <shlobj.h>

#include "elevation.h"
#include "heldpath.h"
#include "resetlogic.h"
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

// One line on what became of a path: the path quoted, then what, then the
// system's error, if there is one.
void TraceAt(LPCWSTR pszPath, const char* pszWhat, DWORD dwError = ERROR_SUCCESS)
{
    char szQuoted[QuotedPathBytes(MAX_PATH)];
    QuotePathForTrace(pszPath, szQuoted, sizeof(szQuoted));
    if (dwError == ERROR_SUCCESS)
        Trace("%s: %s", szQuoted, pszWhat);
    else
        Trace("%s: %s (error %lu)", szQuoted, pszWhat, dwError);
}

// Backslashes at the end are no part of the name of a folder.
void TrimBackslashes(LPWSTR pszPath)
{
    int cch = ::lstrlenW(pszPath);
    while (cch > 3 && pszPath[cch - 1] == L'\\')
        pszPath[--cch] = L'\0';
}

// The settings file, and then the directory if nothing else is left in it,
// through the handles that were checked; nothing else in it is touched.
bool DeleteSettingsIn(CHeldPath& directory)
{
    bool bReset = true;
    CHeldPath file;
    switch (file.OpenIn(directory, SETTINGS_FILE_NAME_W, FILE_ACCESS))
    {
    case CHeldPath::NOT_THERE:
        TraceAt(file.Path(), "not there");
        break;
    case CHeldPath::LINK:
        TraceAt(file.Path(), "a link, not followed; nothing there is touched");
        return false;
    case CHeldPath::FAILED:
        TraceAt(file.Path(), "could not be read; left", file.Error());
        bReset = false;
        break;
    case CHeldPath::OPENED:
        if (file.IsFolder())
        {
            TraceAt(file.Path(), "a folder, not a file; left");
            bReset = false;
        }
        else if (file.Remove())
        {
            TraceAt(file.Path(), "deleted");
        }
        else
        {
            TraceAt(file.Path(), "could not be deleted", ::GetLastError());
            bReset = false;
        }
        break;
    }

    // Something else in the directory stays by design; any other failure
    // leaves what was meant to go.
    if (directory.Remove())
    {
        TraceAt(directory.Path(), "removed");
    }
    else if (::GetLastError() == ERROR_DIR_NOT_EMPTY)
    {
        TraceAt(directory.Path(), "kept, something else is in it");
    }
    else
    {
        TraceAt(directory.Path(), "could not be removed", ::GetLastError());
        bReset = false;
    }
    return bReset;
}

// Opens pszTop as the system resolves it, then each name of pszDirectory
// below it, holding every folder until the end, and empties the directory.
// Everything is checked before anything goes: a link at any level leaves
// the whole place alone.
bool ResetPlace(LPCWSTR pszTop, LPCWSTR pszDirectory)
{
    CHeldWalk walk;
    CHeldPath::Result result = walk.Open(pszTop, pszDirectory + ::lstrlenW(pszTop), HELD_FOLDER_ACCESS | DELETE);
    CHeldPath& last = walk.Last();
    switch (result)
    {
    case CHeldPath::NOT_THERE:
        TraceAt(pszDirectory, "not there");
        return true;
    case CHeldPath::LINK:
        TraceAt(last.Path(), "a link, not followed; nothing there is touched");
        return false;
    case CHeldPath::FAILED:
        TraceAt(last.Path(), "could not be opened; left alone", last.Error());
        return false;
    case CHeldPath::OPENED:
        break;
    }
    if (!last.IsFolder())
    {
        TraceAt(pszDirectory, "not a directory; left alone");
        return true;
    }
    return DeleteSettingsIn(last);
}
} // namespace

bool ResetSettingsDirectory()
{
    // From the root of its drive ("c:\"): below it, a standard user may
    // make folders, and links.
    const WCHAR szRoot[] = { SETTINGS_DIRECTORY_W[0], L':', L'\\', L'\0' };
    return ResetPlace(szRoot, SETTINGS_DIRECTORY_W);
}

// The store is the one under the user's profile, which no value of the
// user's own can move (the profile folder is not redirected). Where the
// shell's Local AppData is somewhere else, a value of the user's registry
// leads there: that is a link too.
bool ResetVirtualStore()
{
    WCHAR szProfile[MAX_PATH] = L"", szLocal[MAX_PATH] = L"", szShellLocal[MAX_PATH] = L"";
    HRESULT hr = ::SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, szProfile);
    if (hr != S_OK || ::lstrlenW(szProfile) + 1 + ::lstrlenW(LOCAL_APPDATA_IN_PROFILE) + 1 > MAX_PATH)
    {
        Trace("virtual store: no user profile to look in (%#lx)", static_cast<unsigned long>(hr));
        return true;
    }
    TrimBackslashes(szProfile);
    ::wsprintfW(szLocal, L"%s\\%s", szProfile, LOCAL_APPDATA_IN_PROFILE);

    // The shell names a folder that is not there with an error, and names it all the same.
    ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, szShellLocal);
    TrimBackslashes(szShellLocal);
    if (szShellLocal[0] != L'\0' && ::CompareStringOrdinal(szShellLocal, -1, szLocal, -1, TRUE) != CSTR_EQUAL)
    {
        char szShell[QuotedPathBytes(MAX_PATH)], szOwn[QuotedPathBytes(MAX_PATH)];
        QuotePathForTrace(szShellLocal, szShell, sizeof(szShell));
        QuotePathForTrace(szLocal, szOwn, sizeof(szOwn));
        Trace("virtual store: Local AppData is redirected to %s, away from %s; not followed", szShell, szOwn);
        return false;
    }

    WCHAR szStore[MAX_PATH];
    if (!MakeVirtualStorePath(szLocal, SETTINGS_DIRECTORY_W, szStore, AfxCountOf(szStore)))
    {
        TraceAt(szLocal, "no room for the virtual store's path below it");
        return false;
    }
    if (!RunsElevated())
        return ResetPlace(szProfile, szStore);
    CUsersOwnRights rights;
    return rights.Acting() && ResetPlace(szProfile, szStore);
}
