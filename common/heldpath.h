// Files and folders opened one name at a time, from the top of a place
// down, never through a link: how a program that may run with more rights
// than whoever controls a place finds what it is to act on there. Each
// stays open without delete sharing until it is closed, so that nothing on
// the way can be renamed, removed or swapped for a link meanwhile; what is
// done to it is done through its handle.
#pragma once

#include <windows.h>

class CHeldPath
{
public:
    enum Result
    {
        OPENED,
        NOT_THERE,   // no such name, or a folder on the way is missing
        LINK,        // a link, or a name that leads to another place
        FAILED,      // there, but could not be opened; Error() says why
    };

    CHeldPath() = default;
    ~CHeldPath() { Close(); }
    CHeldPath(const CHeldPath&) = delete;
    CHeldPath& operator=(const CHeldPath&) = delete;

    // The top of a place, a full path, as the system resolves it: the links
    // that lead to it are followed, as an administrator's (a profile moved
    // to another drive), since a standard user cannot make them there.
    Result OpenTop(LPCWSTR pszPath);

    // One name in the folder that parent holds, as it is on disk: a link
    // is opened as itself, not followed, and so is any name whose file
    // turns out to be one of another path (a link that shows no reparse
    // point, such as a Unix symbolic link under Wine).
    Result OpenIn(const CHeldPath& parent, LPCWSTR pszName, DWORD dwAccess);

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    bool IsFolder() const { return (m_dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    // The path asked for, and the one the system resolved (NT form).
    LPCWSTR Path() const { return m_szPath; }
    LPCWSTR FinalPath() const { return m_szFinal; }
    // Why the last open did not open: a system error code.
    DWORD Error() const { return m_dwError; }

    // Marks it to go when it is closed: a file is deleted, a folder removed
    // if it is empty by then. False, with the system's error, if it may not.
    bool MarkForDeletion();
    void Close();

private:
    Result Open(DWORD dwAccess, DWORD dwFlags);

    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    DWORD m_dwAttributes = 0;
    DWORD m_dwError = ERROR_SUCCESS;
    WCHAR m_szPath[MAX_PATH] = L"";
    WCHAR m_szFinal[MAX_PATH + 64] = L"";
};
