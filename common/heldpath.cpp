#include "heldpath.h"

#include <winternl.h>

#include <stdlib.h>

#include "afxhandle.h"
#include "afxsysfn.h"

namespace
{
// Others may go on reading and writing what is held, never rename or
// delete it: nothing held can be swapped for something else.
const DWORD SHARE_ALL_BUT_DELETE = FILE_SHARE_READ | FILE_SHARE_WRITE;

// What the system answers where a name made new is taken already; Windows'
// own CreateFile says so as ERROR_FILE_EXISTS, and so does OpenRelative.
const NTSTATUS STATUS_NAME_TAKEN = static_cast<NTSTATUS>(0xC0000035L);   // STATUS_OBJECT_NAME_COLLISION

// The reparse points of files that are where they stand ([MS-FSCC]
// 2.1.2.1, Reparse Tags): a filter keeps the data in another form or place
// and gives it back through the file's own name. The cloud files' tag
// comes in sixteen forms (IO_REPARSE_TAG_CLOUD_1 to _F), told apart by the
// bits of IO_REPARSE_TAG_CLOUD_MASK.
const DWORD FILE_REPARSE_TAGS[] = {
    IO_REPARSE_TAG_HSM,                // offline storage, brought back on reading
    IO_REPARSE_TAG_HSM2,
    IO_REPARSE_TAG_SIS,                // single-instance storage
    IO_REPARSE_TAG_WIM,                // a file kept in a WIM image (WIMBoot)
    IO_REPARSE_TAG_DFSR,               // DFS Replication
    IO_REPARSE_TAG_DEDUP,              // data deduplication
    IO_REPARSE_TAG_FILE_PLACEHOLDER,   // Windows 8.1's placeholders
    IO_REPARSE_TAG_WOF,                // compressed by the system (compact /exe)
    IO_REPARSE_TAG_CLOUD,              // a cloud placeholder (Cloud Files)
    IO_REPARSE_TAG_PROJFS,             // a projected placeholder (ProjFS)
    IO_REPARSE_TAG_STORAGE_SYNC,       // tiered by Azure File Sync
    IO_REPARSE_TAG_ONEDRIVE,
};
const DWORD CLOUD_FORMS = IO_REPARSE_TAG_CLOUD_MASK;

// pszFolder and pszName joined by one backslash into pBuffer, of cchBuffer
// characters; false if it does not fit.
bool Join(LPCWSTR pszFolder, LPCWSTR pszName, LPWSTR pBuffer, size_t cchBuffer)
{
    int cchFolder = ::lstrlenW(pszFolder);
    int cchName = ::lstrlenW(pszName);
    int cchSeparator = cchFolder == 0 || pszFolder[cchFolder - 1] != L'\\' ? 1 : 0;
    if (static_cast<size_t>(cchFolder + cchSeparator + cchName + 1) > cchBuffer)
        return false;
    ::lstrcpynW(pBuffer, pszFolder, cchFolder + 1);
    if (cchSeparator)
        pBuffer[cchFolder++] = L'\\';
    ::lstrcpynW(pBuffer + cchFolder, pszName, cchName + 1);
    return true;
}

// The path that the system resolved for what hFile holds, as it is now,
// in its NT form, into pBuffer of cchBuffer characters; false, with the
// system's error, if it cannot be read or does not fit.
bool FinalPathOf(HANDLE hFile, LPWSTR pBuffer, size_t cchBuffer)
{
    DWORD cch = ::GetFinalPathNameByHandleW(hFile, pBuffer, static_cast<DWORD>(cchBuffer),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (cch >= static_cast<DWORD>(cchBuffer))
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return cch > 0 && cch < static_cast<DWORD>(cchBuffer);
}

// A name of one thing in one folder: not empty, no step up or to the
// same folder, no separator, no stream of a file ("name:stream").
bool IsOneName(LPCWSTR pszName)
{
    const bool bDots = pszName[0] == L'.' && (pszName[1] == L'\0' || (pszName[1] == L'.' && pszName[2] == L'\0'));
    if (pszName[0] == L'\0' || bDots)
        return false;
    for (LPCWSTR pch = pszName; *pch; ++pch)
        if (*pch == L'\\' || *pch == L'/' || *pch == L':')
            return false;
    return true;
}

// CreateFile's dispositions as the system's own open takes them.
ULONG NativeDisposition(DWORD dwCreation)
{
    switch (dwCreation)
    {
    case CREATE_NEW: return FILE_CREATE;
    case CREATE_ALWAYS: return FILE_OVERWRITE_IF;
    case OPEN_ALWAYS: return FILE_OPEN_IF;
    default: return FILE_OPEN;
    }
}
} // namespace

// A name surrogate (a junction, a symbolic link, a mount point) is none of
// them, nor any tag that sends an open or a start elsewhere, nor one that
// the documentation does not list.
bool ReparseTagLeadsElsewhere(DWORD dwReparseTag)
{
    const DWORD dwKind = (dwReparseTag & ~CLOUD_FORMS) == IO_REPARSE_TAG_CLOUD ? IO_REPARSE_TAG_CLOUD : dwReparseTag;
    for (DWORD dwFileTag : FILE_REPARSE_TAGS)
        if (dwKind == dwFileTag)
            return false;
    return true;
}

CHeldPath::CHeldPath() : m_pPaths(static_cast<Paths*>(calloc(1, sizeof(Paths))))
{
}

CHeldPath::~CHeldPath()
{
    Close();
    free(m_pPaths);
}

bool CHeldPath::BeginOpen()
{
    Close();
    if (m_pPaths == nullptr)
    {
        m_dwError = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    m_pPaths->szFinal[0] = L'\0';
    return true;
}

CHeldPath::Result CHeldPath::OpenTop(LPCWSTR pszPath)
{
    if (!BeginOpen())
        return FAILED;
    if (static_cast<size_t>(::lstrlenW(pszPath)) + 1 > MAX_PATH)
    {
        m_dwError = ERROR_FILENAME_EXCED_RANGE;
        return FAILED;
    }
    ::lstrcpynW(m_pPaths->szPath, pszPath, MAX_PATH);
    return Open(HELD_FOLDER_ACCESS, OPEN_EXISTING);
}

CHeldPath::Result CHeldPath::OpenRelative(const CHeldPath& parent, LPCWSTR pszName, DWORD dwAccess, DWORD dwCreation,
                                    DWORD dwShareMode)
{
    if (!BeginOpen())
        return FAILED;
    if (!Join(parent.Path(), pszName, m_pPaths->szPath, MAX_PATH))
    {
        ::lstrcpynW(m_pPaths->szPath, parent.Path(), MAX_PATH);
        m_dwError = ERROR_FILENAME_EXCED_RANGE;
        return FAILED;
    }
    if (!IsOneName(pszName))
    {
        m_dwError = ERROR_INVALID_NAME;
        return FAILED;
    }
    Result result = OpenBelow(parent, pszName, dwAccess, dwCreation, dwShareMode & ~FILE_SHARE_DELETE);
    if (result != OPENED)
        return result;

    // A junction, a symbolic link or a mount point shows as a reparse
    // point of its kind; whatever else leads elsewhere, by the path the
    // system resolved for it, which is not the folder's plus this name.
    // The folder's path is asked for afresh: it is where the folder is now.
    WCHAR szParent[FINAL_PATH_CHARS], szExpected[FINAL_PATH_CHARS];
    bool bLeadsHere = FinalPathOf(parent.m_hFile, szParent, ARRAYSIZE(szParent)) &&
                      Join(szParent, pszName, szExpected, ARRAYSIZE(szExpected)) &&
                      ::CompareStringOrdinal(m_pPaths->szFinal, -1, szExpected, -1, TRUE) == CSTR_EQUAL;
    if (!bLeadsHere)
        Close();
    const bool bLink = (m_dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && ReparseTagLeadsElsewhere(m_dwReparseTag);
    return bLink || !bLeadsHere ? LINK : OPENED;
}

// The top, by its path, as the system resolves it.
CHeldPath::Result CHeldPath::Open(DWORD dwAccess, DWORD dwCreation)
{
    m_hFile = ::CreateFileW(m_pPaths->szPath, dwAccess, SHARE_ALL_BUT_DELETE, nullptr, dwCreation,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
    {
        m_dwError = ::GetLastError();
        return m_dwError == ERROR_FILE_NOT_FOUND || m_dwError == ERROR_PATH_NOT_FOUND ? NOT_THERE : FAILED;
    }
    return TakeOpened();
}

// A name below the parent's handle, by the system's own open, which takes
// the name as it is and a folder it is given as where to look: no path is
// parsed, no link followed.
CHeldPath::Result CHeldPath::OpenBelow(const CHeldPath& parent, LPCWSTR pszName, DWORD dwAccess, DWORD dwCreation,
                                       DWORD dwShareMode)
{
    using NtCreateFileFunction = decltype(&::NtCreateFile);
    using RtlNtStatusToDosErrorFunction = decltype(&::RtlNtStatusToDosError);
    const auto pfnCreate = AfxSystemFunction<NtCreateFileFunction>("ntdll.dll", "NtCreateFile");
    const auto pfnToError = AfxSystemFunction<RtlNtStatusToDosErrorFunction>("ntdll.dll", "RtlNtStatusToDosError");
    if (pfnCreate == nullptr || pfnToError == nullptr)
    {
        m_dwError = ERROR_PROC_NOT_FOUND;
        return FAILED;
    }
    UNICODE_STRING name;
    name.Buffer = const_cast<PWSTR>(pszName);
    name.Length = static_cast<USHORT>(::lstrlenW(pszName) * sizeof(WCHAR));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, parent.m_hFile, nullptr);
    IO_STATUS_BLOCK status = {};
    HANDLE hFile = nullptr;
    NTSTATUS result = pfnCreate(&hFile, dwAccess | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                                dwShareMode, NativeDisposition(dwCreation),
                                FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result < 0)
    {
        m_dwError = result == STATUS_NAME_TAKEN ? ERROR_FILE_EXISTS : pfnToError(result);
        return m_dwError == ERROR_FILE_NOT_FOUND || m_dwError == ERROR_PATH_NOT_FOUND ? NOT_THERE : FAILED;
    }
    m_hFile = hFile;
    return TakeOpened();
}

// What has just been opened: where the system resolved it, and what it is.
CHeldPath::Result CHeldPath::TakeOpened()
{
    FILE_ATTRIBUTE_TAG_INFO info = {};
    if (!FinalPathOf(m_hFile, m_pPaths->szFinal, FINAL_PATH_CHARS) ||
        !::GetFileInformationByHandleEx(m_hFile, FileAttributeTagInfo, &info, sizeof(info)))
    {
        m_dwError = ::GetLastError();
        Close();
        return FAILED;
    }
    m_dwAttributes = info.FileAttributes;
    m_dwReparseTag = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0;
    return OPENED;
}



bool CHeldPath::FinalDosPath(LPWSTR pBuffer, size_t cchBuffer) const
{
    DWORD cch = ::GetFinalPathNameByHandleW(m_hFile, pBuffer, static_cast<DWORD>(cchBuffer),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (cch == 0 || cch >= cchBuffer)
    {
        if (cch >= cchBuffer)
            ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // "\\?\C:\..." as "C:\...", and "\\?\UNC\server\..." as "\\server\...",
    // unless a name would not read back as itself, or the whole is longer
    // than a path may be.
    if (cch - 4 >= MAX_PATH)
        return true;
    for (DWORD i = 1; i <= cch; ++i)
    {
        const bool bNameEnds = i == cch || pBuffer[i] == L'\\';
        if (bNameEnds && (pBuffer[i - 1] == L'.' || pBuffer[i - 1] == L' '))
            return true;
    }
    const bool bShare = cch > 8 && ::CompareStringOrdinal(pBuffer, 8, L"\\\\?\\UNC\\", 8, TRUE) == CSTR_EQUAL;
    if (bShare)
    {
        ::MoveMemory(pBuffer + 2, pBuffer + 8, (cch - 8 + 1) * sizeof(WCHAR));
        return true;
    }
    if (cch >= 6 && pBuffer[0] == L'\\' && pBuffer[1] == L'\\' && pBuffer[2] == L'?' && pBuffer[3] == L'\\' &&
        pBuffer[5] == L':')
        ::MoveMemory(pBuffer, pBuffer + 4, (cch - 4 + 1) * sizeof(WCHAR));
    return true;
}

void CHeldPath::Close()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        ::CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

CHeldPath::Result CHeldWalk::Open(LPCWSTR pszTop, LPCWSTR pszBelow, DWORD dwLastAccess)
{
    for (CHeldPath& level : m_levels)
        level.Close();
    m_depth = m_last = 0;
    CHeldPath::Result result = m_levels[0].OpenTop(pszTop);
    return result == CHeldPath::OPENED ? OpenBelowTop(pszBelow, dwLastAccess) : result;
}

CHeldPath::Result CHeldWalk::OpenBelowTop(LPCWSTR pszBelow, DWORD dwLastAccess)
{
    CHeldPath::Result result = CHeldPath::OPENED;
    LPCWSTR pszNext = pszBelow;
    for (;;)
    {
        while (*pszNext == L'\\')
            ++pszNext;
        if (result != CHeldPath::OPENED || *pszNext == L'\0')
            return result;
        if (!m_levels[m_depth].IsFolder())
            return CHeldPath::NOT_THERE;   // a file where a folder on the way should be

        WCHAR szName[MAX_PATH];
        int cchName = 0;
        while (pszNext[cchName] != L'\0' && pszNext[cchName] != L'\\')
            ++cchName;
        if (m_depth == MOST_NAMES || static_cast<size_t>(cchName) + 1 > ARRAYSIZE(szName))
        {
            // Said of the deepest folder, below which it would be.
            m_last = m_depth;
            m_levels[m_last].m_dwError = ERROR_FILENAME_EXCED_RANGE;
            return CHeldPath::FAILED;
        }
        m_last = m_depth + 1;
        ::lstrcpynW(szName, pszNext, cchName + 1);
        pszNext += cchName;
        while (*pszNext == L'\\')
            ++pszNext;
        result = m_levels[m_last].OpenRelative(m_levels[m_depth], szName,
                                         *pszNext == L'\0' ? dwLastAccess : HELD_FOLDER_ACCESS);
        if (result == CHeldPath::NOT_THERE)
            m_last = m_depth;
        else if (result == CHeldPath::OPENED)
            m_depth = m_last;
    }
}
