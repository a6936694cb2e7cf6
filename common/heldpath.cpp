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
    return Open(FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_FLAG_BACKUP_SEMANTICS);
}

CHeldPath::Result CHeldPath::OpenIn(const CHeldPath& parent, LPCWSTR pszName, DWORD dwAccess)
{
    Close();
    m_szFinal[0] = L'\0';
    if (!Join(parent.m_szPath, pszName, m_szPath, sizeof(m_szPath) / sizeof(m_szPath[0])))
    {
        m_dwError = ERROR_FILENAME_EXCED_RANGE;
        return FAILED;
    }
    Result result = Open(dwAccess, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (result != OPENED)
        return result;

    // A junction, a symbolic link or a mount point shows as a reparse
    // point; whatever else leads elsewhere, by the path the system
    // resolved for it, which is not the folder's plus this name.
    WCHAR szExpected[sizeof(m_szFinal) / sizeof(m_szFinal[0])];
    bool bLeadsHere = Join(parent.m_szFinal, pszName, szExpected, sizeof(szExpected) / sizeof(szExpected[0])) &&
                      ::CompareStringOrdinal(m_szFinal, -1, szExpected, -1, TRUE) == CSTR_EQUAL;
    if ((m_dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !bLeadsHere)
    {
        Close();
        return LINK;
    }
    return OPENED;
}

CHeldPath::Result CHeldPath::Open(DWORD dwAccess, DWORD dwFlags)
{
    m_hFile = ::CreateFileW(m_szPath, dwAccess, SHARE_ALL_BUT_DELETE, nullptr, OPEN_EXISTING, dwFlags, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
    {
        m_dwError = ::GetLastError();
        return m_dwError == ERROR_FILE_NOT_FOUND || m_dwError == ERROR_PATH_NOT_FOUND ? NOT_THERE : FAILED;
    }
    FILE_ATTRIBUTE_TAG_INFO info = {};
    DWORD cchFinal = ::GetFinalPathNameByHandleW(m_hFile, m_szFinal, sizeof(m_szFinal) / sizeof(m_szFinal[0]),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (cchFinal >= sizeof(m_szFinal) / sizeof(m_szFinal[0]))
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    if (cchFinal == 0 || cchFinal >= sizeof(m_szFinal) / sizeof(m_szFinal[0]) ||
        !::GetFileInformationByHandleEx(m_hFile, FileAttributeTagInfo, &info, sizeof(info)))
    {
        m_dwError = ::GetLastError();
        Close();
        return FAILED;
    }
    m_dwAttributes = info.FileAttributes;
    return OPENED;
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
