// Files, folders and links of the tests' own: folders made for a test
// and removed after it (by the one removal, heldpath.h), places only
// administrators may change, whole files read and written, and links such
// as a standard user can make.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A folder under the temp folder, made empty for the test and removed after it.
class TempFolder
{
public:
    explicit TempFolder(const std::string& name);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "\\" + name; }

private:
    std::string m_path;
};

// A folder that a test makes for itself where any user may make one (right
// under C:\), with rights for administrators and SYSTEM alone: nobody else
// can have made it first, as a link, nor change it while the test runs.
// Where the name is taken already nothing is made, and the test stops
// there (Why() says so) rather than use what someone else may have put in
// its place. Removed, with all in it, when the object goes, if it was made.
class OwnFolder
{
public:
    explicit OwnFolder(const std::string& path);
    ~OwnFolder();
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    bool Made() const { return m_made; }
    const std::string& Why() const { return m_why; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_made = false;
    std::string m_why;
};
// The same for one folder or file, left for the test to remove: false,
// with the reason in *why, where the name is taken or nothing could be made.
bool MakeOwnFolder(const std::string& path, std::string* why);
bool CopyToOwnFile(const std::string& from, const std::string& to, std::string* why);

// Files and folders by their Windows paths.
bool SamePath(const std::string& a, const std::string& b);   // the same file, however written
// Where the system resolves a path to, every link on it followed, as Windows
// paths are written ("C:\\users\\..."); empty if it is not there.
std::string ResolvedPath(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// Removes a folder and everything in it; true if it is gone. A link in it
// goes as a link: what it leads to is left alone.
bool RemoveTree(const std::string& path);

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
