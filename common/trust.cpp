#include "trust.h"

#include <aclapi.h>
#include <sddl.h>

#include "afxhandle.h"
#include "elevation.h"
#include "trace.h"

const ChangeRight CHANGE_RIGHTS[7] = {
    { FILE_WRITE_DATA, "write it", "add files to it", false },
    { FILE_APPEND_DATA, "append to it", "add folders to it", false },
    { FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES, "change its attributes", "change its attributes", false },
    { FILE_DELETE_CHILD, "delete what is in it", "delete or rename what is in it", true },
    { DELETE, "delete or rename it", "delete or rename it", true },
    { WRITE_DAC, "change its rights", "change its rights", true },
    { WRITE_OWNER, "take it over", "take it over", true },
};

namespace
{
// NT SERVICE\TrustedInstaller, which owns the system's own files: the
// service SID S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464
// in the layout of a SID with its six subauthorities. Not const, as
// EqualSid takes a PSID.
struct
{
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[6];
} g_trustedInstaller = { SID_REVISION, 6, SECURITY_NT_AUTHORITY,
                        { SECURITY_SERVICE_ID_BASE_RID, 956008885, 3418522649, 1831038044, 1853292631, 2271478464 } };

OthersChange Found(OthersChange::Kind kind, PSID pWho, DWORD dwRights = 0)
{
    OthersChange change;
    change.kind = kind;
    change.dwRights = dwRights;
    if (pWho)
        ::CopySid(sizeof(change.who), change.who, pWho);
    return change;
}
} // namespace

CTrustedAccounts::CTrustedAccounts(bool bWithOwnAccount)
{
    DWORD cb = sizeof(m_administrators);
    ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, m_administrators, &cb);
    cb = sizeof(m_system);
    ::CreateWellKnownSid(WinLocalSystemSid, nullptr, m_system, &cb);
    if (!bWithOwnAccount)
        return;
    CHandle token = OpenCurrentProcessToken(TOKEN_QUERY);
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD cbUser = 0;
    m_bWithOwnAccount = token && ::GetTokenInformation(token, TokenUser, user, sizeof(user), &cbUser) &&
                        ::CopySid(sizeof(m_ownAccount), m_ownAccount, reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
}

bool CTrustedAccounts::Trusts(PSID pSid) const
{
    return ::EqualSid(pSid, const_cast<BYTE*>(m_administrators)) || ::EqualSid(pSid, const_cast<BYTE*>(m_system)) ||
           ::EqualSid(pSid, &g_trustedInstaller) ||
           (m_bWithOwnAccount && ::EqualSid(pSid, const_cast<BYTE*>(m_ownAccount)));
}

OthersChange OthersMayChange(PSECURITY_DESCRIPTOR pDescriptor, bool bAbove, const CTrustedAccounts& trusted)
{
    PSID pOwner = nullptr;
    BOOL bDefaulted = FALSE, bPresent = FALSE;
    PACL pDacl = nullptr;
    if (!::GetSecurityDescriptorOwner(pDescriptor, &pOwner, &bDefaulted) ||
        !::GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pDacl, &bDefaulted))
        return Found(OthersChange::UNREADABLE, nullptr);
    if (pOwner != nullptr && !trusted.Trusts(pOwner))
        return Found(OthersChange::OWNER, pOwner);
    if (!bPresent || pDacl == nullptr)
        return Found(OthersChange::NULL_DACL, nullptr);

    GENERIC_MAPPING mapping = { FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS };
    for (DWORD i = 0; i < pDacl->AceCount; ++i)
    {
        ACE_HEADER* pHeader = nullptr;
        if (!::GetAce(pDacl, i, reinterpret_cast<void**>(&pHeader)) || (pHeader->AceFlags & INHERIT_ONLY_ACE))
            continue;
        // What allows: denials are not counted on, and never widen anything.
        if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE && pHeader->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue;
        auto pAce = reinterpret_cast<ACCESS_ALLOWED_ACE*>(pHeader);
        PSID pSid = &pAce->SidStart;
        if (trusted.Trusts(pSid))
            continue;
        DWORD dwMask = pAce->Mask;
        ::MapGenericMask(&dwMask, &mapping);
        DWORD dwRights = 0;
        for (const ChangeRight& right : CHANGE_RIGHTS)
            if ((dwMask & right.mask) && (right.bCountsAbove || !bAbove))
                dwRights |= right.mask;
        if (dwRights)
            return Found(OthersChange::GRANTED, pSid, dwRights);
    }
    return OthersChange();
}

void DescribeRights(DWORD dwRights, bool bIsFolder, char* pBuffer, size_t cbBuffer)
{
    pBuffer[0] = '\0';
    for (const ChangeRight& right : CHANGE_RIGHTS)
    {
        const char* pszWords = bIsFolder ? right.pszOnFolder : right.pszOnFile;
        if ((dwRights & right.mask) && !AppendListItem(pBuffer, cbBuffer, pszWords))
            return;
    }
}

OthersChange OthersMayChangeHeld(HANDLE hFile, bool bAbove, const CTrustedAccounts& trusted)
{
    CHandle reading(::ReOpenFile(hFile, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    CLocalMemory<void> descriptor;
    if (!reading || ::GetSecurityInfo(reading, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, descriptor.Receive()) != ERROR_SUCCESS)
        return Found(OthersChange::UNREADABLE, nullptr);
    return OthersMayChange(descriptor.Get(), bAbove, trusted);
}

OthersChange FolderOthersMayChange(HANDLE hFolder, const CTrustedAccounts& trusted, LPWSTR pszWhere,
                                   size_t cchWhere)
{
    DWORD cch = ::GetFinalPathNameByHandleW(hFolder, pszWhere, static_cast<DWORD>(cchWhere),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (cch == 0 || cch >= cchWhere)
    {
        pszWhere[0] = L'\0';
        return Found(OthersChange::UNREADABLE, nullptr);
    }
    OthersChange change = OthersMayChangeHeld(hFolder, false, trusted);
    // Each folder above, by the path the system resolved for this one, up
    // to its drive's root ("\\?\C:\"); above a share's folder is its server.
    const int cchRoot = 7;
    const bool bOnADrive = cch >= static_cast<DWORD>(cchRoot) && pszWhere[5] == L':' && pszWhere[6] == L'\\';
    while (change.kind == OthersChange::NOBODY && bOnADrive && ::lstrlenW(pszWhere) > cchRoot)
    {
        int cut = ::lstrlenW(pszWhere) - 1;
        while (cut > cchRoot - 1 && pszWhere[cut] != L'\\')
            --cut;
        pszWhere[cut == cchRoot - 1 ? cchRoot : cut] = L'\0';
        CHandle above(::CreateFileW(pszWhere, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        change = above ? OthersMayChangeHeld(above, true, trusted) : Found(OthersChange::UNREADABLE, nullptr);
        change.bAbove = true;
    }
    // As people read it: without the "\\?\" of a drive's path.
    if (bOnADrive)
        ::MoveMemory(pszWhere, pszWhere + 4, (static_cast<size_t>(::lstrlenW(pszWhere)) - 3) * sizeof(WCHAR));
    return change;
}
