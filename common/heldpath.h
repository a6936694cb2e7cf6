// Files and folders opened one name at a time, from the top of a place
// down, never through a link: how a program that may run with more rights
// than whoever controls a place finds what it is to act on there. Each name
// is opened below its folder's handle, not by a path, so that it is the
// held folder's own whatever that folder's path has become. Each stays
// open without delete sharing until it is closed, so that nothing on the
// way can be renamed, removed or swapped for a link meanwhile; what is
// done to it is done through its handle.
#pragma once

#include <windows.h>

#include <string.h>

// Which file a handle holds, whatever its names: the volume's 64-bit
// serial number and the file's 128-bit identifier on it (FILE_ID_INFO),
// which together name one file on the machine. Where the file system does
// not give them (FileIdInfo is Windows 8's), the 32-bit serial and 64-bit
// file index of GetFileInformationByHandle, which a file system that
// another brings (a share, an image, a stick) may repeat for another
// folder; two identities of different kinds are never the same.
struct HeldIdentity
{
    bool bFileId = false;   // FILE_ID_INFO's, not the file index's
    ULONGLONG volume = 0;
    BYTE file[16] = {};
    bool operator==(const HeldIdentity& other) const
    {
        return bFileId == other.bFileId && volume == other.volume && memcmp(file, other.file, sizeof(file)) == 0;
    }
    bool operator!=(const HeldIdentity& other) const { return !(*this == other); }
};

// Whether a reparse point of this tag counts as a link: one that names
// another place (a name surrogate: a junction, a symbolic link, a mount
// point) or sends an open or a start elsewhere (DFS, NFS's links, an app
// execution alias), and any tag not known to hold its file where it stands.
// Not those of a file that a filter keeps in another form (compressed,
// deduplicated, single-instance, a cloud or offline placeholder), whose
// name is its own.
bool ReparseTagLeadsElsewhere(DWORD dwReparseTag);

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

    // The most characters, terminator included, of the path that the system
    // resolved for what is held, in either form (FinalPath, FinalDosPath):
    // the path asked for is at most MAX_PATH, and the resolved one may be
    // longer (a volume's device name for its drive letter, a top reached
    // through a link, short names made long).
    static const size_t FINAL_PATH_CHARS = MAX_PATH + 64;

    CHeldPath();
    ~CHeldPath();
    CHeldPath(const CHeldPath&) = delete;
    CHeldPath& operator=(const CHeldPath&) = delete;

    // The top of a place, a full path, as the system resolves it: the links
    // that lead to it are followed, as an administrator's (a profile moved
    // to another drive), since a standard user cannot make them there.
    Result OpenTop(LPCWSTR pszPath);

    // One name in the folder that parent holds, opened below parent's
    // handle, exactly as the name is written: a trailing dot or blank is
    // part of it, as on disk, not cut off as a path's would be. A name is
    // never a path, a stream or a step up: one with '\', '/' or ':' in it,
    // "." or ".." is FAILED with ERROR_INVALID_NAME. A link is opened as
    // itself, not followed, and so is any name whose file turns out to be
    // one of another path (a link that shows no reparse point, such as a
    // Unix symbolic link under Wine). A reparse point counts as a link as
    // ReparseTagLeadsElsewhere says. dwCreation as CreateFile's:
    // OPEN_EXISTING, CREATE_NEW for a file made there, or CREATE_ALWAYS;
    // dwShareMode too, never with FILE_SHARE_DELETE: what is held is never
    // renamed or removed meanwhile. A link that is held as itself stays
    // open (IsOpen), so that it can go as itself; one that could not be
    // held so is closed.
    Result OpenRelative(const CHeldPath& parent, LPCWSTR pszName, DWORD dwAccess, DWORD dwCreation = OPEN_EXISTING,
                  DWORD dwShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE);

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    bool IsFolder() const { return (m_dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    // The reparse point's tag, 0 if what is held is none.
    DWORD ReparseTag() const { return m_dwReparseTag; }
    HANDLE Handle() const { return m_hFile; }
    // The path asked for: for people to read, never to open again (empty
    // where there was no room for it).
    LPCWSTR Path() const { return m_pPaths ? m_pPaths->szPath : L""; }
    // The one the system resolved for what is held (NT form).
    LPCWSTR FinalPath() const { return m_pPaths ? m_pPaths->szFinal : L""; }
    // Which file is held; false, with the system's error, if it cannot be told.
    bool Identity(HeldIdentity* pIdentity) const;
    // Whether the process runs the program held: the file that the system
    // records as its image, opened afresh by that path, is the held one by
    // identity. False, with the system's error in *pdwError, if that cannot
    // be told, or with ERROR_SUCCESS where it runs another file.
    bool IsImageOf(HANDLE hProcess, DWORD* pdwError) const;
    // Why the last open did not open: a system error code.
    DWORD Error() const { return m_dwError; }
    // The path the system resolved for what is held as Windows paths are
    // written ("C:\Tovra\t3update.exe"), to start a program or give it its
    // folder by; in the "\\?\" form only where a name in it ends with a dot
    // or a blank, which a path's reading would cut off. False, with the
    // system's error, if it cannot be read or does not fit.
    bool FinalDosPath(LPWSTR pBuffer, size_t cchBuffer) const;

    // Each name in the held folder but "." and "..", read through its
    // handle, handed to pfnEach with its length (not terminated); stops
    // where pfnEach returns false. False, with the system's error, if the
    // names could not be read.
    typedef bool (*NameTaker)(void* pContext, LPCWSTR pchName, int cchName);
    bool ForEachName(NameTaker pfnEach, void* pContext) const;

    // Takes away what is held, as it is, through its handle, and closes
    // it: a file, a folder that is empty by then, a link as itself. A
    // read-only file stays unless bEvenReadOnly, which takes the attribute
    // off first (and puts it back should the file stay). False, with the
    // system's error, if it stays; it is then still held.
    bool DeleteByHandle(bool bEvenReadOnly = false);
    void Close();

private:
    friend class CHeldWalk;
    Result Open(DWORD dwAccess, DWORD dwCreation);
    Result OpenBelow(const CHeldPath& parent, LPCWSTR pszName, DWORD dwAccess, DWORD dwCreation, DWORD dwShareMode);
    Result TakeOpened();
    Result DuplicateFrom(const CHeldPath& other);

    // The two paths are on the heap, so that a walk of many names keeps
    // the frame that holds it small (the build allows no frame of a page).
    struct Paths
    {
        WCHAR szPath[MAX_PATH];
        WCHAR szFinal[FINAL_PATH_CHARS];
    };
    // Closes what is held and forgets where it was; false, with
    // ERROR_NOT_ENOUGH_MEMORY, where there was no room for the paths.
    bool BeginOpen();

    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    DWORD m_dwAttributes = 0;
    DWORD m_dwReparseTag = 0;
    DWORD m_dwError = ERROR_SUCCESS;
    Paths* m_pPaths;
};

// A place opened from its top down: the top as the system resolves it,
// then each name below it with CHeldPath::OpenRelative. Every folder on the way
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
    // The same from a top that is held already: the same folder, by a
    // handle of the walk's own, however its path reads now.
    CHeldPath::Result Open(const CHeldPath& top, LPCWSTR pszBelow, DWORD dwLastAccess);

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
    CHeldPath::Result OpenBelowTop(LPCWSTR pszBelow, DWORD dwLastAccess);

    CHeldPath m_levels[MOST_NAMES + 1];
    int m_depth = 0;
    int m_last = 0;
};

// Folders on the way of a walk are held so: for reading their names.
const DWORD HELD_FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Why a name of a tree stays after its removal.
enum class DeleteFailure
{
    NOT_OPENED,        // it could not be opened to go
    LEADS_ELSEWHERE,   // a link that cannot be held as itself: left, so that nothing goes through it
    NOT_LISTED,        // a folder whose names could not be read
    TOO_DEEP,          // a folder deeper than a removal goes
    NOT_REMOVED,       // opened, and it would not go
};

// A tree taken away one name at a time below a held folder: each name
// opened below its folder's handle, a folder emptied first, each name
// taken away through its own handle, a read-only file too. A link goes as
// itself; what it leads to stays. The one way a tree goes, for the kit's
// runner and the tests; reset.exe removes no tree, only what
// CHeldPath::DeleteByHandle takes.
class CHeldRemoval
{
public:
    // Folders below the name that a removal goes into.
    static const int MOST_LEVELS = 32;

    // Takes away pszName in the folder that folder holds, and all in it.
    // True if nothing of it is left (or nothing was there); each name that
    // stays is told to OnNotDeleted.
    bool DeleteTree(const CHeldPath& folder, LPCWSTR pszName);

protected:
    ~CHeldRemoval() = default;
    // A name that stays, by the path asked for, and the system's error.
    virtual void OnNotDeleted(LPCWSTR pszPath, DeleteFailure trouble, DWORD dwError) = 0;

private:
    bool RemoveIn(const CHeldPath& folder, LPCWSTR pszName, int level);
    bool Empty(const CHeldPath& folder, int level);
};
