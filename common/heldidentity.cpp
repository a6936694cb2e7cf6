// CHeldPath's identity: which file a handle holds, by its file identifier,
// and whether a process runs from it. Apart from heldpath.cpp, so that a
// program that asks neither imports neither call.
// FileIdInfo and FILE_ID_INFO are declared for Windows 8 and later; the
// programs run on Vista, where GetFileInformationByHandleEx answers that
// class with an error and Identity falls back to the file index.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602

#include "heldpath.h"

bool CHeldPath::Identity(HeldIdentity* pIdentity) const
{
    *pIdentity = HeldIdentity();
    FILE_ID_INFO id;
    if (::GetFileInformationByHandleEx(m_hFile, FileIdInfo, &id, sizeof(id)))
    {
        pIdentity->bFileId = true;
        pIdentity->volume = id.VolumeSerialNumber;
        static_assert(sizeof(pIdentity->file) == sizeof(id.FileId.Identifier), "a 128-bit file identifier");
        memcpy(pIdentity->file, id.FileId.Identifier, sizeof(pIdentity->file));
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(m_hFile, &info))
        return false;
    pIdentity->volume = info.dwVolumeSerialNumber;
    memcpy(pIdentity->file, &info.nFileIndexLow, sizeof(info.nFileIndexLow));
    memcpy(pIdentity->file + sizeof(info.nFileIndexLow), &info.nFileIndexHigh, sizeof(info.nFileIndexHigh));
    return true;
}

bool CHeldPath::IsImageOf(HANDLE hProcess, DWORD* pdwError) const
{
    WCHAR szImage[FINAL_PATH_CHARS];
    DWORD cchImage = ARRAYSIZE(szImage);
    if (!::QueryFullProcessImageNameW(hProcess, 0, szImage, &cchImage))
    {
        *pdwError = ::GetLastError();
        return false;
    }
    CHeldPath image;
    if (image.OpenTop(szImage) != OPENED)
    {
        *pdwError = image.Error();
        return false;
    }
    HeldIdentity imageIs, heldIs;
    if (!image.Identity(&imageIs) || !Identity(&heldIs))
    {
        *pdwError = ::GetLastError();
        return false;
    }
    *pdwError = ERROR_SUCCESS;
    return imageIs == heldIs;
}
