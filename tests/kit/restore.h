// What the tests may change on the machine, saved before the run and put
// back after each test program: the hosts file, and the registry keys and
// the leftovers that the kit's cleanup.txt names.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "heldpath.h"
#include "text.h"

// What putting things back did, for the record, and what it could not do,
// which fails the run.
struct Cleanup
{
    std::vector<std::string> done;
    std::vector<std::string> failed;
};

struct SavedHostsFile
{
    std::wstring path;
    bool existed = false;
    std::string content;
};
bool SaveHostsFile(const std::wstring& path, SavedHostsFile* saved, std::string* problem);
void RestoreHostsFile(const SavedHostsFile& saved, Cleanup* cleanup);

struct RegistryValue
{
    DWORD type;
    std::vector<BYTE> data;
    bool operator==(const RegistryValue& other) const { return type == other.type && data == other.data; }
};
using RegistryValues = std::map<std::wstring, RegistryValue, NameLess>;
// Each key below the saved one by its path from there; "" is the key itself.
using RegistryTree = std::map<std::wstring, RegistryValues, NameLess>;

// A key of cleanup.txt in one registry view, with everything below it.
struct RegistryKey
{
    std::wstring root;   // HKLM or HKCU
    REGSAM view;         // KEY_WOW64_64KEY or KEY_WOW64_32KEY
    std::wstring path;   // below the root
    bool existed = false;
    RegistryTree tree;

    // "HKLM\SOFTWARE\Tovra (32-bit view)"
    std::string Name() const;
};
// Reads the key as it is now into existed and tree.
bool SaveRegistryKey(RegistryKey* key, std::string* problem);
void RestoreRegistryKey(const RegistryKey& saved, Cleanup* cleanup);

// A line of cleanup.txt that names files or folders: a full path whose
// last name may hold '*' and '?'. Its folder is reached from a top, the
// user's profile for a place in it and else the root of its drive, one
// name at a time, following no link below the top (heldpath.h). Before
// the run the runner notes what each folder on the way was and which names
// the pattern matched.
struct FolderSeen
{
    bool there = false;
    std::wstring final;       // the path the system resolved for it
    HeldIdentity identity;
};
struct Leftovers
{
    std::wstring pattern;
    std::wstring top;
    std::vector<FolderSeen> way;   // the top, then each folder below it
    std::vector<std::wstring> before;
};
// Notes the folders on the way to the pattern's folder and the names it
// matches now; none if the folder is not there. False, with the reason, if
// a link stands on the way or the folder could not be looked at.
bool SeeLeftovers(const std::wstring& pattern, Leftovers* leftovers, std::string* problem);
// Takes away the names that the pattern matches and did not before, each
// through the handles of the folders on the way, never through a link. A
// folder on the way that is a link now, or is not the one it was before
// the run, is left alone with all below it, and named.
void RemoveLeftovers(const Leftovers& leftovers, Cleanup* cleanup);

// Everything to put back, kept in the registry while a run is under way,
// so that the next run can put it back if this one is interrupted.
struct SavedState
{
    std::string started;   // when, and from which kit: for the record
    SavedHostsFile hosts;
    std::vector<RegistryKey> keys;
    std::vector<Leftovers> leftovers;
};
void RestoreAll(const SavedState& state, Cleanup* cleanup);

// The registry key that holds it: only an administrator may make or
// change one there, so no one else can plant a state that an elevated
// run would act on.
extern const wchar_t kStateKey[];   // below HKLM, in the 64-bit view
bool KeepState(const SavedState& state, std::string* problem);
enum class StateFound
{
    None,
    Found,
    Unreadable,
};
StateFound FindState(SavedState* state, std::string* problem);
bool ForgetState(std::string* problem);
