// Deletion through a held handle: a folder's listing, the delete
// disposition, and the removal of a tree one held name at a time. Apart
// from heldpath.cpp, so that a program that deletes nothing imports none of
// it.
#include "heldpath.h"

#include "afxhandle.h"

namespace
{
// How much of a folder's listing is read at a time.
const DWORD LISTING_BYTES = 16 * 1024;

} // namespace

bool CHeldPath::ForEachName(NameTaker pfnEach, void* pContext) const
{
    CLocalMemory<BYTE> buffer(static_cast<BYTE*>(::LocalAlloc(LMEM_FIXED, LISTING_BYTES)));
    if (!buffer)
        return false;
    FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
    bool bGoOn = true;
    while (bGoOn && ::GetFileInformationByHandleEx(m_hFile, next, buffer.Get(), LISTING_BYTES))
    {
        next = FileIdBothDirectoryInfo;
        for (DWORD at = 0; bGoOn;)
        {
            const auto pEntry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.Get() + at);
            const int cchName = static_cast<int>(pEntry->FileNameLength / sizeof(WCHAR));
            const bool bDot = pEntry->FileName[0] == L'.' &&
                              (cchName == 1 || (cchName == 2 && pEntry->FileName[1] == L'.'));
            if (!bDot)
                bGoOn = pfnEach(pContext, pEntry->FileName, cchName);
            if (pEntry->NextEntryOffset == 0)
                break;
            at += pEntry->NextEntryOffset;
        }
    }
    DWORD dwError = bGoOn ? ::GetLastError() : ERROR_SUCCESS;
    if (dwError == ERROR_NO_MORE_FILES)
        dwError = ERROR_SUCCESS;
    buffer.Free();
    ::SetLastError(dwError);
    return dwError == ERROR_SUCCESS;
}

bool CHeldPath::DeleteByHandle(bool bEvenReadOnly)
{
    FILE_BASIC_INFO basic = {};
    bool bMadeWritable = false;
    if (bEvenReadOnly && (m_dwAttributes & FILE_ATTRIBUTE_READONLY) &&
        ::GetFileInformationByHandleEx(m_hFile, FileBasicInfo, &basic, sizeof(basic)))
    {
        FILE_BASIC_INFO writable = basic;
        writable.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (writable.FileAttributes == 0)
            writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        bMadeWritable = ::SetFileInformationByHandle(m_hFile, FileBasicInfo, &writable, sizeof(writable)) != FALSE;
    }
    FILE_DISPOSITION_INFO disposition = { TRUE };
    if (::SetFileInformationByHandle(m_hFile, FileDispositionInfo, &disposition, sizeof(disposition)))
    {
        Close();
        return true;
    }
    DWORD dwError = ::GetLastError();
    if (bMadeWritable)
        ::SetFileInformationByHandle(m_hFile, FileBasicInfo, &basic, sizeof(basic));
    ::SetLastError(dwError);
    return false;
}

namespace
{
// What a removal is given for each name of a folder it empties.
struct Emptying
{
    CHeldRemoval* pRemoval;
    const CHeldPath* pFolder;
    int level;
    bool bAllGone;
};
} // namespace

bool CHeldRemoval::DeleteTree(const CHeldPath& folder, LPCWSTR pszName)
{
    return RemoveIn(folder, pszName, 0);
}

bool CHeldRemoval::RemoveIn(const CHeldPath& folder, LPCWSTR pszName, int level)
{
    CHeldPath item;
    const DWORD dwAccess = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
    CHeldPath::Result result = item.OpenRelative(folder, pszName, dwAccess);
    switch (result)
    {
    case CHeldPath::NOT_THERE:
        return true;
    case CHeldPath::FAILED:
        OnNotDeleted(item.Path(), DeleteFailure::NOT_OPENED, item.Error());
        return false;
    case CHeldPath::LINK:
        if (!item.IsOpen())
        {
            OnNotDeleted(item.Path(), DeleteFailure::LEADS_ELSEWHERE, ERROR_SUCCESS);
            return false;
        }
        break;
    case CHeldPath::OPENED:
        break;
    }
    if (result == CHeldPath::OPENED && item.IsFolder() && !Empty(item, level + 1))
        return false;
    if (!item.DeleteByHandle(true))
    {
        OnNotDeleted(item.Path(), DeleteFailure::NOT_REMOVED, ::GetLastError());
        return false;
    }
    return true;
}

bool CHeldRemoval::Empty(const CHeldPath& folder, int level)
{
    if (level > MOST_LEVELS)
    {
        OnNotDeleted(folder.Path(), DeleteFailure::TOO_DEEP, ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    Emptying emptying = { this, &folder, level, true };
    const bool bListed = folder.ForEachName(
        [](void* pContext, LPCWSTR pchName, int cchName) {
            Emptying& e = *static_cast<Emptying*>(pContext);
            // No file system has a name this long; none is cut to fit.
            WCHAR szName[MAX_PATH];
            if (static_cast<size_t>(cchName) + 1 > ARRAYSIZE(szName))
            {
                e.bAllGone = false;
                return true;
            }
            ::lstrcpynW(szName, pchName, cchName + 1);
            e.bAllGone = e.pRemoval->RemoveIn(*e.pFolder, szName, e.level) && e.bAllGone;
            return true;
        },
        &emptying);
    if (!bListed)
    {
        OnNotDeleted(folder.Path(), DeleteFailure::NOT_LISTED, ::GetLastError());
        return false;
    }
    return emptying.bAllGone;
}
