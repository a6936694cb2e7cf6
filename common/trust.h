// Who may change what a run with more rights acts on: a file or folder is
// the administrators' alone if nobody but Administrators, SYSTEM and
// TrustedInstaller may write it, append to it, delete or rename it, or
// change its rights or owner, and its owner is one of them (an owner may
// always change the rights). The one rule for the agent's note on an
// install folder and for the test kit's runner, which refuses a kit that
// others may change.
#pragma once

#include <windows.h>

#include "afxhandle.h"

// The accounts trusted to change what runs: Administrators, SYSTEM and
// TrustedInstaller; and, where asked for, the account that runs this
// process (under Wine, whose files all belong to its one account, which is
// the administrator there).
class CTrustedAccounts
{
public:
    explicit CTrustedAccounts(bool bWithOwnAccount = false);
    CTrustedAccounts(const CTrustedAccounts&) = delete;
    CTrustedAccounts& operator=(const CTrustedAccounts&) = delete;

    bool Trusts(PSID pSid) const;

private:
    BYTE m_administrators[SECURITY_MAX_SID_SIZE];
    BYTE m_system[SECURITY_MAX_SID_SIZE];
    BYTE m_ownAccount[SECURITY_MAX_SID_SIZE];
    bool m_bWithOwnAccount = false;
};

// The rights that change a file or folder, each with its words, as a
// table: what others may do is said with the words of each right they hold.
struct ChangeRight
{
    DWORD mask;
    const char* pszOnFile;
    const char* pszOnFolder;
    bool bCountsAbove;   // on a folder above: lets another put a folder in its place
};
extern const ChangeRight CHANGE_RIGHTS[7];

// What someone untrusted may do to a file or folder, by its descriptor.
struct OthersChange
{
    enum Kind
    {
        NOBODY,       // nobody untrusted may change it
        OWNER,        // who owns it, and so may change its rights
        NULL_DACL,    // it has no list of rights: everyone may do anything
        GRANTED,      // who holds dwRights (of CHANGE_RIGHTS)
        UNREADABLE,   // its descriptor could not be read
    };
    Kind kind = NOBODY;
    BYTE who[SECURITY_MAX_SID_SIZE] = {};   // for OWNER and GRANTED
    DWORD dwRights = 0;
    bool bAbove = false;                    // said of a folder above (FolderOthersMayChange)

    PSID Who() { return who; }
};

// Of a folder above the place (bAbove) only the rights that would put
// another folder in its place count: deleting or renaming it or what is
// in it, changing its rights or its owner.
OthersChange OthersMayChange(PSECURITY_DESCRIPTOR pDescriptor, bool bAbove, const CTrustedAccounts& trusted);

// The words of the rights held, "add files to it, add folders to it",
// into a buffer of cbBuffer bytes; cut where they do not fit.
void DescribeRights(DWORD dwRights, bool bIsFolder, char* pBuffer, size_t cbBuffer);

// The same for what hFile holds, its descriptor read through a handle of
// its own to the same file.
OthersChange OthersMayChangeHeld(HANDLE hFile, bool bAbove, const CTrustedAccounts& trusted);

// The folder that hFolder holds and each folder above it to the root of
// its drive, as the system resolved them: NOBODY if none of them may be
// changed by others, else what they may do to the first that may, whose
// path goes to pszWhere (of cchWhere characters, as people read it).
OthersChange FolderOthersMayChange(HANDLE hFolder, const CTrustedAccounts& trusted, LPWSTR pszWhere,
                                   size_t cchWhere);
