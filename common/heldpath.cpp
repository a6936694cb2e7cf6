#include "heldpath.h"

namespace
{
// Others may go on reading and writing what is held, never rename or
// delete it: nothing held can be swapped for something else.
const DWORD SHARE_ALL_BUT_DELETE = FILE_SHARE_READ | FILE_SHARE_WRITE;

// pszFolder and pszName joined by one backslash into pBuffer, of cchBuffer
// characters; false if it does not fit.
bool Join(LPCWSTR pszFolder, LPCWSTR pszName, LPWSTR pBuffer, size_t cchBuffer)
{
    size_t cchFolder = static_cast<size_t>(::lstrlenW(pszFolder));
    size_t cchName = static_cast<size_t>(::lstrlenW(pszName));
    bool bSeparator = cchFolder == 0 || pszFolder[cchFolder - 1] != L'\\';
    if (cchFolder + bSeparator + cchName + 1 > cchBuffer)
        return false;
    ::lstrcpynW(pBuffer, pszFolder, static_cast<int>(cchFolder + 1));
    if (bSeparator)
        pBuffer[cchFolder++] = L'\\';
    ::lstrcpynW(pBuffer + cchFolder, pszName, static_cast<int>(cchName + 1));
    return true;
}
// The path that the system resolved for what hFile holds, as it is now,
// in its NT form, into pBuffer of cchBuffer characters; false, with the
// system's error, if it cannot be read or does not fit.
bool FinalPathOf(HANDLE hFile, LPWSTR pBuffer, DWORD cchBuffer)
{
    DWORD cch = ::GetFinalPathNameByHandleW(hFile, pBuffer, cchBuffer, FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (cch >= cchBuffer)
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return cch > 0 && cch < cchBuffer;
}
} // namespace

CHeldPath::Result CHeldPath::OpenTop(LPCWSTR pszPath)
{
    Close();
    if (::lstrlenW(pszPath) + 1 > static_cast<int>(sizeof(m_szPath) / sizeof(m_szPath[0])))
    {
        m_dwError = ERROR_FILENAME_EXCED_RANGE;
        return FAILED;
    }
    ::lstrcpynW(m_szPath, pszPath, sizeof(m_szPath) / sizeof(m_szPath[0]));
    return Open(HELD_FOLDER_ACCESS, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

CHeldPath::Result CHeldPath::OpenIn(const CHeldPath& parent, LPCWSTR pszName, DWORD dwAccess, DWORD dwCreation)
{
    Close();
    m_szFinal[0] = L'\0';
    if (!Join(parent.m_szPath, pszName, m_szPath, sizeof(m_szPath) / sizeof(m_szPath[0])))
    {
        m_dwError = ERROR_FILENAME_EXCED_RANGE;
        return FAILED;
    }
    Result result = Open(dwAccess, dwCreation, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (result != OPENED)
        return result;

    // A junction, a symbolic link or a mount point shows as a reparse
    // point; whatever else leads elsewhere, by the path the system
    // resolved for it, which is not the folder's plus this name. The
    // folder's path is asked for afresh: it is where the folder is now.
    WCHAR szParent[sizeof(m_szFinal) / sizeof(m_szFinal[0])], szExpected[sizeof(m_szFinal) / sizeof(m_szFinal[0])];
    bool bLeadsHere = FinalPathOf(parent.m_hFile, szParent, sizeof(szParent) / sizeof(szParent[0])) &&
                      Join(szParent, pszName, szExpected, sizeof(szExpected) / sizeof(szExpected[0])) &&
                      ::CompareStringOrdinal(m_szFinal, -1, szExpected, -1, TRUE) == CSTR_EQUAL;
    if (!bLeadsHere)
        Close();
    return (m_dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !bLeadsHere ? LINK : OPENED;
}

CHeldPath::Result CHeldPath::Open(DWORD dwAccess, DWORD dwCreation, DWORD dwFlags)
{
    m_hFile = ::CreateFileW(m_szPath, dwAccess, SHARE_ALL_BUT_DELETE, nullptr, dwCreation,
                            dwFlags | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
    {
        m_dwError = ::GetLastError();
        return m_dwError == ERROR_FILE_NOT_FOUND || m_dwError == ERROR_PATH_NOT_FOUND ? NOT_THERE : FAILED;
    }
    FILE_ATTRIBUTE_TAG_INFO info = {};
    if (!FinalPathOf(m_hFile, m_szFinal, sizeof(m_szFinal) / sizeof(m_szFinal[0])) ||
        !::GetFileInformationByHandleEx(m_hFile, FileAttributeTagInfo, &info, sizeof(info)))
    {
        m_dwError = ::GetLastError();
        Close();
        return FAILED;
    }
    m_dwAttributes = info.FileAttributes;
    return OPENED;
}

bool CHeldPath::Identity(HeldIdentity* pIdentity) const
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(m_hFile, &info))
        return false;
    pIdentity->volume = info.dwVolumeSerialNumber;
    pIdentity->file = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool CHeldPath::MarkForDeletion()
{
    FILE_DISPOSITION_INFO disposition = { TRUE };
    return ::SetFileInformationByHandle(m_hFile, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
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
        if (m_depth == MOST_NAMES || cchName + 1 > static_cast<int>(sizeof(szName) / sizeof(szName[0])))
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
        result = m_levels[m_last].OpenIn(m_levels[m_depth], szName,
                                         *pszNext == L'\0' ? dwLastAccess : HELD_FOLDER_ACCESS);
        if (result == CHeldPath::NOT_THERE)
            m_last = m_depth;
        else if (result == CHeldPath::OPENED)
            m_depth = m_last;
    }
}
