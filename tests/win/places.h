// Files, folders and links of the tests' own: folders made for a test
// and removed after it (by the one removal, heldpath.h), places only
// administrators may change, whole files read and written, and links such
// as a standard user can make.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heldpath.h"

// The rights a folder of the tests' own is made with: for Administrators
// and SYSTEM alone, owned by Administrators, for what runs elevated and
// what an elevated program reads; or those the folder above passes on, for
// the layouts that a program under test works on with a user's rights.
enum class FolderRights
{
    AdministratorsAlone,
    Inherited,
};

// A folder that a test makes for itself, by its path or by its name below
// a folder that is held, with its rights set as it is made: nobody else can
// have made it first, as a link, nor (with rights for administrators
// alone) change what is in it while the test runs. Where the name is taken
// already nothing is made, and the test stops there (Why() says so) rather
// than use what someone else may have put in its place. Made by the path
// that the system resolved for the folder above as it is held, and then
// held itself while the object lives, open without delete sharing, so that
// it cannot be renamed or swapped for a link meanwhile, nor, on Windows, a
// folder above it (Windows renames no folder with something below it open;
// Wine does). Removed, with all in it, below the folder above it as that is
// held, when the object goes, if it was made and not left (Leave).
class OwnFolder
{
public:
    // path: the folder above it and the name, "c:\\name".
    explicit OwnFolder(const std::string& path, FolderRights rights = FolderRights::AdministratorsAlone);
    // name in the folder that above holds, which must outlive the object.
    OwnFolder(const CHeldPath& above, const std::string& name,
              FolderRights rights = FolderRights::AdministratorsAlone);
    ~OwnFolder();
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    bool Made() const { return m_made; }
    const std::string& Why() const { return m_why; }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "\\" + name; }
    // The folder as it is held, for a folder to be made below it.
    const CHeldPath& Held() const { return m_folder; }

    // Removes what below names in it ("top\\a"), and all in it, one name at
    // a time from the folder as it is held (RemoveTree); *why, if given,
    // says what stayed.
    bool Remove(const std::string& below, std::string* why = nullptr) const;

    // Closes it and leaves it, with all in it, when the object goes: a
    // folder that the program under test is to delete, or the test removes
    // itself.
    void Leave();

protected:
    explicit OwnFolder(FolderRights rights) : m_rights(rights) {}
    void Make(const std::string& top, const std::string& name);

private:
    void MakeBelow(const CHeldPath& above, const std::string& name);

    FolderRights m_rights;
    std::string m_path;
    bool m_made = false;
    std::string m_why;
    std::string m_name;
    CHeldPath m_top;                      // the folder above it, where it was made by path
    const CHeldPath* m_above = nullptr;   // the folder above it, as it is held
    CHeldPath m_folder;                   // itself
};

// An own folder below the temp folder the test was given (GetTempPath: in
// the kit a folder that the runner made for the test program, under Wine
// the prefix's), named after what it is for, the process and the
// performance counter's reading as it is made: a name that no test before
// it had, not even one that ended before removing its folders.
class TempFolder : public OwnFolder
{
public:
    explicit TempFolder(const std::string& name);
};

// A file of a test's own where any user may make one, left for the test to
// remove: false, with the reason in *why, where the name is taken or
// nothing could be made. Its rights are those of an OwnFolder's for
// administrators alone.
bool CopyToOwnFile(const std::string& from, const std::string& to, std::string* why);

// The folder that below names under top, held as a walk holds it: every
// folder on the way opened below the one above, none of them a link.
// False, with the reason in *why, if it is not there as a folder.
bool HoldFolder(const std::string& top, const std::string& below, CHeldWalk* walk, std::string* why);
// Where the system resolved what is held, as Windows paths are written;
// while it is held, that path leads to it.
std::string PathOfHeld(const CHeldPath& held);

// Files and folders by their Windows paths.
bool SamePath(const std::string& a, const std::string& b);   // the same file, however written
// Two paths that GetFileInformationByHandle reads as one file (the same
// 32-bit volume serial and 64-bit file index), whichever folders lead
// there; false if either cannot be opened.
bool SameFile(const std::string& a, const std::string& b);
// Where the system resolves a path to, every link on it followed, as Windows
// paths are written ("C:\\users\\..."); empty if it is not there.
std::string ResolvedPath(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// Removes what below names under top (a full path, which an administrator
// chose: the links that lead to it are followed), and all in it; true if
// it is gone, or was not there. Each name on the way is opened below the
// folder above it, as it is held, and a link there stops the removal: what
// it leads to stays, and so does the name. What below names goes as a
// link if it is one. *why, if given, says what stayed.
bool RemoveTree(const std::string& top, const std::string& below, std::string* why = nullptr);
// The same from the root of the path's drive: every name below it walked.
bool RemoveTree(const std::string& path, std::string* why = nullptr);

// A link such as a standard user can make: on Windows a junction to a
// folder, which needs no privilege, or a symbolic link to a file, which
// takes an administrator or developer mode; under Wine a Unix symbolic
// link, which Wine follows to either and shows as a junction for a
// folder. It goes when the object does, as a link, never through it,
// however the test ends.
class Link
{
public:
    Link(const std::string& path, const std::string& target, bool toFolder);
    ~Link() { Remove(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool Made() const { return m_made; }
    // Takes the link away now, leaving its target; true if it is gone.
    bool Remove();

private:
    std::string m_path;
    bool m_toFolder;
    bool m_made = false;
};

// Whether a name is a link of any kind: a reparse point, or a name whose
// file, opened, is one of another path (a Unix symbolic link to a file
// under Wine, which shows no reparse point).
bool IsLink(const std::string& path);
std::vector<std::string> ListDirectory(const std::string& path);

// Whether only administrators and SYSTEM may get at a file or folder by its
// rights; under Wine, which keeps no rights but makes them from the Unix
// permissions, only its one account, the owner.
testing::AssertionResult OnlyAdministratorsMayGetAt(const std::string& path);

// Whether the same user's unelevated side, with the token that UAC made at
// logon (the linked token), may do none of what changes a file or folder
// (trust.h's rights), by the system's own access check. Windows alone
// shows it: Wine checks no rights of files. Why it cannot be asked here
// (no linked token: UAC is off, or the test does not run elevated), or
// empty where it can.
std::string NoUnelevatedSide();
testing::AssertionResult UnelevatedSideMayNotChange(const std::string& path);
