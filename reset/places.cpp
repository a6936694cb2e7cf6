#include "places.h"

#include "afxwin.h"
#include <shlobj.h>

#include "heldpath.h"
#include "resetlogic.h"
#include "suite.h"
#include "trace.h"

namespace
{
// Folders on the way are held for reading their names; the settings
// directory and file, to go as well.
const DWORD FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
const DWORD FILE_ACCESS = GENERIC_READ | DELETE;

// The most names below a place's top: the store's AppData, Local,
// VirtualStore, Windows, Application Data and Tovra.
const int MOST_NAMES = 8;

// Where the profile keeps its local application data on every Windows
// with a virtual store (Vista and later).
const WCHAR LOCAL_APPDATA_IN_PROFILE[] = L"AppData\\Local";

// One line on what became of a path: the path quoted, then what, then the
// system's error, if there is one.
void TraceAt(LPCWSTR pszPath, const char* pszWhat, DWORD dwError = ERROR_SUCCESS)
{
    char szQuoted[MAX_PATH * 4 + 8];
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
bool EmptyDirectory(CHeldPath& directory)
{
    bool bReset = true;
    CHeldPath file;
    WCHAR szName[MAX_PATH];
    ::MultiByteToWideChar(CP_ACP, 0, SETTINGS_FILE_NAME, -1, szName, sizeof(szName) / sizeof(szName[0]));
    switch (file.OpenIn(directory, szName, FILE_ACCESS))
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
        else if (file.MarkForDeletion())
        {
            file.Close();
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
    if (directory.MarkForDeletion())
    {
        directory.Close();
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
    CHeldPath folders[MOST_NAMES + 1];
    CHeldPath::Result result = folders[0].OpenTop(pszTop);
    int depth = 0;
    LPCWSTR pszNext = pszDirectory + ::lstrlenW(pszTop);
    for (;;)
    {
        while (*pszNext == L'\\')
            ++pszNext;
        if (result != CHeldPath::OPENED || *pszNext == L'\0')
            break;
        WCHAR szName[MAX_PATH];
        int cchName = 0;
        while (pszNext[cchName] != L'\0' && pszNext[cchName] != L'\\')
            ++cchName;
        if (!folders[depth].IsFolder() || depth == MOST_NAMES ||
            cchName + 1 > static_cast<int>(sizeof(szName) / sizeof(szName[0])))
        {
            // A file where a folder on the way should be: no directory there.
            result = CHeldPath::NOT_THERE;
            break;
        }
        ::lstrcpynW(szName, pszNext, cchName + 1);
        pszNext += cchName;
        bool bLast = pszNext[0] == L'\0' || (pszNext[0] == L'\\' && pszNext[1] == L'\0');
        result = folders[depth + 1].OpenIn(folders[depth], szName, FOLDER_ACCESS | (bLast ? DELETE : 0));
        if (result != CHeldPath::NOT_THERE)
            ++depth;
    }

    CHeldPath& last = folders[depth];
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
    return EmptyDirectory(last);
}

// The process's own token, for reading and for the copies made of it.
HANDLE OpenOwnToken(DWORD dwAccess)
{
    HANDLE hToken = nullptr;
    return ::OpenProcessToken(::GetCurrentProcess(), dwAccess, &hToken) ? hToken : nullptr;
}

bool RunsElevated()
{
    HANDLE hToken = OpenOwnToken(TOKEN_QUERY);
    TOKEN_ELEVATION elevation = {};
    DWORD cb = 0;
    bool bElevated = hToken && ::GetTokenInformation(hToken, TokenElevation, &elevation, sizeof(elevation), &cb) &&
                     elevation.TokenIsElevated;
    if (hToken)
        ::CloseHandle(hToken);
    return bElevated;
}

// While it lives, the thread acts with the rights of the user who owns the
// profile rather than an administrator's: the process's token with the
// administrators group for denying only, no privileges, and the user's
// medium integrity. Run elevated, the store's part is done so: a standard
// user's files are the user's to delete; whatever a link could lead to
// beyond them is not.
class CUsersOwnRights
{
public:
    CUsersOwnRights();
    ~CUsersOwnRights()
    {
        if (m_bImpersonating)
            ::RevertToSelf();
    }
    CUsersOwnRights(const CUsersOwnRights&) = delete;
    CUsersOwnRights& operator=(const CUsersOwnRights&) = delete;

private:
    bool m_bImpersonating = false;
};

CUsersOwnRights::CUsersOwnRights()
{
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    BYTE medium[SECURITY_MAX_SID_SIZE];
    DWORD cbAdministrators = sizeof(administrators), cbMedium = sizeof(medium);
    HANDLE hToken = OpenOwnToken(TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY);
    HANDLE hRestricted = nullptr;
    if (hToken && ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &cbAdministrators) &&
        ::CreateWellKnownSid(WinMediumLabelSid, nullptr, medium, &cbMedium))
    {
        SID_AND_ATTRIBUTES denyOnly = { administrators, 0 };
        ::CreateRestrictedToken(hToken, DISABLE_MAX_PRIVILEGE, 1, &denyOnly, 0, nullptr, 0, nullptr, &hRestricted);
    }
    DWORD dwError = ::GetLastError();
    if (hRestricted)
    {
        TOKEN_MANDATORY_LABEL label = { { medium, SE_GROUP_INTEGRITY } };
        bool bMedium = ::SetTokenInformation(hRestricted, TokenIntegrityLevel, &label,
                                             sizeof(label) + ::GetLengthSid(medium)) != FALSE;
        m_bImpersonating = ::ImpersonateLoggedOnUser(hRestricted) != FALSE;
        dwError = ::GetLastError();
        if (m_bImpersonating)
            Trace("virtual store: worked on with the user's own rights (administrators for denying only, no "
                  "privileges%s)",
                  bMedium ? ", medium integrity" : "");
        ::CloseHandle(hRestricted);
    }
    if (hToken)
        ::CloseHandle(hToken);
    if (!m_bImpersonating)
        Trace("virtual store: no token of the user's own rights (error %lu); worked on as administrator", dwError);
}

// GetProcAddress hands every function back as FARPROC; this one has the
// type it is declared with (Windows 8 and later). void (*)(void) is the
// compiler's generic function type, through which such a conversion is
// written.
template <typename Function>
Function KernelFunction(const char* pszName)
{
    HMODULE hKernel = ::GetModuleHandleA("kernel32.dll");
    FARPROC pfn = hKernel ? ::GetProcAddress(hKernel, pszName) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(pfn));
}
} // namespace

void TrustOnlyAdministratorsLinks()
{
    // Windows 10 22H2 and 11 keep it (redirection trust); older ones do
    // not know the policy, and Wine takes it without keeping it: only what
    // the system reads back counts.
    using SetPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    using GetPolicy = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    auto pfnSet = KernelFunction<SetPolicy>("SetProcessMitigationPolicy");
    auto pfnGet = KernelFunction<GetPolicy>("GetProcessMitigationPolicy");
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy = {};
    policy.EnforceRedirectionTrust = 1;
    if (pfnSet && pfnGet && pfnSet(ProcessRedirectionTrustPolicy, &policy, sizeof(policy)))
    {
        PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY kept = {};
        if (pfnGet(::GetCurrentProcess(), ProcessRedirectionTrustPolicy, &kept, sizeof(kept)) &&
            kept.EnforceRedirectionTrust)
        {
            Trace("links that standard users made: refused by Windows too (redirection trust)");
            return;
        }
    }
    Trace("links that standard users made: refused by reset.exe alone (no redirection trust here)");
}

void SeeEachPlaceByItsOwnPath()
{
    HANDLE hToken = OpenOwnToken(TOKEN_QUERY | TOKEN_ADJUST_DEFAULT);
    DWORD dwVirtualised = 0, cb = 0;
    if (hToken && ::GetTokenInformation(hToken, TokenVirtualizationEnabled, &dwVirtualised, sizeof(dwVirtualised), &cb) &&
        dwVirtualised)
    {
        DWORD dwOff = 0;
        if (::SetTokenInformation(hToken, TokenVirtualizationEnabled, &dwOff, sizeof(dwOff)))
            Trace("virtualised: Windows' redirection into the virtual store turned off; each place by its own path");
        else
            Trace("virtualised: Windows' redirection into the virtual store stays on (error %lu)", ::GetLastError());
    }
    if (hToken)
        ::CloseHandle(hToken);
}

bool ResetSettingsDirectory()
{
    WCHAR szDirectory[MAX_PATH];
    ::MultiByteToWideChar(CP_ACP, 0, SETTINGS_DIRECTORY, -1, szDirectory, sizeof(szDirectory) / sizeof(szDirectory[0]));
    // From the root of its drive ("c:\"): below it, a standard user may
    // make folders, and links.
    WCHAR szRoot[] = { szDirectory[0], L':', L'\\', L'\0' };
    return ResetPlace(szRoot, szDirectory);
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
        char szShell[MAX_PATH * 4 + 8], szOwn[MAX_PATH * 4 + 8];
        QuotePathForTrace(szShellLocal, szShell, sizeof(szShell));
        QuotePathForTrace(szLocal, szOwn, sizeof(szOwn));
        Trace("virtual store: Local AppData is redirected to %s, away from %s; not followed", szShell, szOwn);
        return false;
    }

    WCHAR szSettings[MAX_PATH], szStore[MAX_PATH];
    ::MultiByteToWideChar(CP_ACP, 0, SETTINGS_DIRECTORY, -1, szSettings, sizeof(szSettings) / sizeof(szSettings[0]));
    if (!MakeVirtualStorePath(szLocal, szSettings, szStore, sizeof(szStore) / sizeof(szStore[0])))
    {
        TraceAt(szLocal, "no room for the virtual store's path below it");
        return false;
    }
    if (!RunsElevated())
        return ResetPlace(szProfile, szStore);
    CUsersOwnRights rights;
    return ResetPlace(szProfile, szStore);
}
