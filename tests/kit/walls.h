// What the runner, which runs as administrator, trusts: a kit that only
// administrators can change, a results folder it makes safe itself, and a
// lock on the machine that no standard user can take first. Everything is
// looked at through handles opened one name at a time (heldpath.h), and
// acted on through the same handles.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "afxhandle.h"
#include "heldpath.h"
#include "trust.h"

// What someone the runner does not trust (trust.h) may do to a file or
// folder with this descriptor that would change it: "BUILTIN\Users may add
// files to it, add folders to it"; "owned by PC\someone, who may change its
// rights"; empty if nobody may. Of a folder above the kit only what would
// put another folder in the kit's place counts.
std::string WhatOthersMayChange(PSECURITY_DESCRIPTOR descriptor, bool isFolder, bool above,
                                const CTrustedAccounts& trusted);

// The kit's folder, every file and folder in it, and every folder above
// it: true if nobody but the trusted accounts may change them, else false
// with the first that someone else may change, and who, in *problem. A
// link in the kit is refused as well.
bool KitIsTrusted(const CHeldPath& kit, const CTrustedAccounts& trusted, std::string* problem);

// A folder made new in the folder that parent holds, with rights for
// Administrators and SYSTEM alone from its making (CreateDirectory with
// that descriptor, by the path the system resolved for parent), then
// opened below parent's handle and held. False, with why, where the name
// is there already, whatever it is (nothing is taken over), or what is
// there once it is made is not a folder that only the trusted accounts
// may change.
bool MakeHeldFolder(const CHeldPath& parent, const std::wstring& name, const CTrustedAccounts& trusted,
                    CHeldPath* folder, std::string* problem);

// The results folder: made new by the runner (MakeHeldFolder) in a folder
// that is there, never one that is there already, and only where nobody
// but the trusted accounts may rename or replace a folder on its way;
// held until the run ends, so that it cannot be renamed or swapped. Every
// file opened in it is opened through it, and the tests are given its
// path as the system resolved it.
class ResultsFolder
{
public:
    bool Make(const std::wstring& path, const CTrustedAccounts& trusted, std::string* problem);
    const CHeldPath& Folder() const { return m_folder; }
    // The path the system resolved for it, as Windows paths are written.
    const std::wstring& FinalPath() const { return m_final; }
    // A file of the results: made new (CREATE_NEW), or opened (OPEN_EXISTING),
    // or made afresh (CREATE_ALWAYS); false, with why, where it could not
    // be, or is not where it was meant to be.
    bool Open(const std::wstring& name, DWORD access, DWORD creation, CHeldPath* file, std::string* problem) const;

private:
    CHeldPath m_parent;
    CHeldPath m_folder;
    std::wstring m_final;
};

// A tree taken away below a held folder (heldpath.h's removal), each name
// that stays said in a line of its own, with why.
class TreeRemoval : public CHeldRemoval
{
public:
    explicit TreeRemoval(std::vector<std::string>* trouble) : m_trouble(trouble) {}

private:
    void OnNotDeleted(LPCWSTR path, DeleteFailure why, DWORD error) override;

    std::vector<std::string>* m_trouble;
};

// One run at a time on a machine: each puts back what the others change.
// The lock is a mutex in a namespace that only administrators can open or
// make (a private namespace bound to the administrators group). Where the
// system has no private namespaces (Wine), it is a mutex of the global
// namespace, made with rights for administrators alone.
class RunLock
{
public:
    ~RunLock();
    // False, with why, if another run holds it or it could not be made.
    bool Take(std::string* why);

private:
    HANDLE m_namespace = nullptr;
    CHandle m_mutex;
};

// The names in a held folder, read through its handle; false, with the
// system's error, if they could not be.
bool NamesInFolder(const CHeldPath& folder, std::vector<std::wstring>* names, DWORD* error);
