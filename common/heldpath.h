// Files and folders opened one name at a time, from the top of a place
// down, never through a link: how a program that may run with more rights
// than whoever controls a place finds what it is to act on there. Each
// stays open without delete sharing until it is closed, so that nothing on
// the way can be renamed, removed or swapped for a link meanwhile; what is
// done to it is done through its handle.
#pragma once

#include <windows.h>

// Which file a handle holds, whatever its names: the volume and the
// file's number on it.
struct HeldIdentity
{
    DWORD volume = 0;
    ULONGLONG file = 0;
    bool operator==(const HeldIdentity& other) const { return volume == other.volume && file == other.file; }
    bool operator!=(const HeldIdentity& other) const { return !(*this == other); }
};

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
    // point, such as a Unix symbolic link under Wine). dwCreation as
    // CreateFile's: OPEN_EXISTING, or CREATE_NEW for a file made there.
    // A link that is held as itself stays open (IsOpen), so that it can go
    // as itself; one that could not be held so is closed.
    Result OpenIn(const CHeldPath& parent, LPCWSTR pszName, DWORD dwAccess, DWORD dwCreation = OPEN_EXISTING);

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    bool IsFolder() const { return (m_dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    HANDLE Handle() const { return m_hFile; }
    // The path asked for, and the one the system resolved (NT form).
    LPCWSTR Path() const { return m_szPath; }
    LPCWSTR FinalPath() const { return m_szFinal; }
    // Which file is held; false, with the system's error, if it cannot be told.
    bool Identity(HeldIdentity* pIdentity) const;
    // Why the last open did not open: a system error code.
    DWORD Error() const { return m_dwError; }

    // Marks it to go when it is closed: a file is deleted, a folder removed
    // if it is empty by then, a link held as itself goes as itself. False,
    // with the system's error, if it may not.
    bool MarkForDeletion();
    void Close();

private:
    friend class CHeldWalk;
    Result Open(DWORD dwAccess, DWORD dwCreation, DWORD dwFlags);

    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    DWORD m_dwAttributes = 0;
    DWORD m_dwError = ERROR_SUCCESS;
    WCHAR m_szPath[MAX_PATH] = L"";
    WCHAR m_szFinal[MAX_PATH + 64] = L"";
};

// A place opened from its top down: the top as the system resolves it,
// then each name below it with CHeldPath::OpenIn. Every folder on the way
// stays held until the walk goes.
class CHeldWalk
{
public:
    // The most names below a top: the deepest place walked is the virtual
    // store's settings directory, six names below the user's profile.
    static const int MOST_NAMES = 8;

    CHeldWalk() = default;
    CHeldWalk(const CHeldWalk&) = delete;
    CHeldWalk& operator=(const CHeldWalk&) = delete;

    // Opens pszTop, then each name of pszBelow ("AppData\Local"; empty for
    // the top alone), the folders on the way for listing and the last name
    // with dwLastAccess, and stops at the first that is not opened. A file
    // where a folder on the way should be is NOT_THERE; a name too long, or
    // more than MOST_NAMES of them, FAILED with ERROR_FILENAME_EXCED_RANGE.
    CHeldPath::Result Open(LPCWSTR pszTop, LPCWSTR pszBelow, DWORD dwLastAccess);

    // How many names below the top were opened.
    int Depth() const { return m_depth; }
    // The top (0) and each name opened below it.
    CHeldPath& At(int level) { return m_levels[level]; }
    const CHeldPath& At(int level) const { return m_levels[level]; }
    // Where the walk ended: the last name opened; for one that could not
    // be, that name (its Path, its Error); where it is NOT_THERE, the
    // deepest folder that is; where it is too long or too deep, the folder
    // below which it would be.
    CHeldPath& Last() { return m_levels[m_last]; }
    const CHeldPath& Last() const { return m_levels[m_last]; }

private:
    CHeldPath m_levels[MOST_NAMES + 1];
    int m_depth = 0;
    int m_last = 0;
};

// Folders on the way of a walk are held so: for reading their names.
const DWORD HELD_FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
