#include "rights.h"

#include "afxwin.h"
#include <sddl.h>

#include "afxhandle.h"
#include "elevation.h"
#include "places.h"
#include "trace.h"

namespace
{
// Declared for Windows 8 and later; looked up, so that reset.exe starts
// where they are missing.
using SetPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
using GetPolicy = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);

// Asks for a policy, and reads back what the system keeps of it into
// pKept (cb bytes, as pWanted); false where this Windows does not know it.
// Only what is read back counts: Wine takes a policy without keeping it.
bool SetAndGetPolicy(PROCESS_MITIGATION_POLICY which, PVOID pWanted, PVOID pKept, SIZE_T cb)
{
    const auto pfnSet = AfxSystemFunction<SetPolicy>("kernel32.dll", "SetProcessMitigationPolicy");
    const auto pfnGet = AfxSystemFunction<GetPolicy>("kernel32.dll", "GetProcessMitigationPolicy");
    ::ZeroMemory(pKept, cb);
    return pfnSet && pfnGet && pfnSet(which, pWanted, cb) && pfnGet(::GetCurrentProcess(), which, pKept, cb);
}

template <typename Policy>
bool AskFor(PROCESS_MITIGATION_POLICY which, Policy wanted, Policy* pKept)
{
    return SetAndGetPolicy(which, &wanted, pKept, sizeof(wanted));
}

// Room for the SIDs that the user's own rights deny, as text, in a line.
const size_t DENIED_SIDS_BYTES = 512;

// A token's groups, read whole; empty if they cannot be.
void ReadGroups(HANDLE hToken, CLocalMemory<TOKEN_GROUPS>* pGroups)
{
    DWORD cb = 0;
    ::GetTokenInformation(hToken, TokenGroups, nullptr, 0, &cb);
    pGroups->Attach(cb ? static_cast<TOKEN_GROUPS*>(::LocalAlloc(LMEM_FIXED, cb)) : nullptr);
    if (*pGroups && !::GetTokenInformation(hToken, TokenGroups, pGroups->Get(), cb, &cb))
        pGroups->Free();
}

bool IsEnabled(const SID_AND_ATTRIBUTES& group)
{
    return (group.Attributes & SE_GROUP_ENABLED) && !(group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY);
}

bool EnabledIn(const TOKEN_GROUPS* pGroups, PSID pSid)
{
    for (DWORD i = 0; i < pGroups->GroupCount; ++i)
        if (IsEnabled(pGroups->Groups[i]) && ::EqualSid(pGroups->Groups[i].Sid, pSid))
            return true;
    return false;
}

// The SIDs, as text, one after the other into a buffer of cbBuffer bytes;
// cut where they do not fit.
void SidsAsText(const SID_AND_ATTRIBUTES* pSids, DWORD count, char* pBuffer, size_t cbBuffer)
{
    pBuffer[0] = '\0';
    for (DWORD i = 0; i < count; ++i)
    {
        CLocalMemory<char> sid;
        if (::ConvertSidToStringSidA(pSids[i].Sid, sid.Receive()) && !AppendListItem(pBuffer, cbBuffer, sid.Get()))
            return;
    }
}

// The groups of the process's token that the user's own rights deny: those
// enabled in it and not in the user's own token (the linked token; none
// where UAC is off), and Administrators either way.
class CDeniedGroups
{
public:
    explicit CDeniedGroups(HANDLE hToken)
    {
        ReadGroups(hToken, &m_groups);
        TOKEN_LINKED_TOKEN linked = {};
        DWORD cb = 0;
        if (::GetTokenInformation(hToken, TokenLinkedToken, &linked, sizeof(linked), &cb))
        {
            CHandle usersToken(linked.LinkedToken);
            ReadGroups(usersToken, &m_usersGroups);
        }
        BYTE administrators[SECURITY_MAX_SID_SIZE];
        DWORD cbAdministrators = sizeof(administrators);
        if (!m_groups || !::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &cbAdministrators))
            return;
        m_denied.Attach(static_cast<SID_AND_ATTRIBUTES*>(
            ::LocalAlloc(LMEM_FIXED, (m_groups->GroupCount + 1) * sizeof(SID_AND_ATTRIBUTES))));
        for (DWORD i = 0; m_denied && i < m_groups->GroupCount; ++i)
        {
            const SID_AND_ATTRIBUTES& group = m_groups->Groups[i];
            if (IsEnabled(group) && (::EqualSid(group.Sid, administrators) ||
                                     (m_usersGroups && !EnabledIn(m_usersGroups.Get(), group.Sid))))
                m_denied.Get()[m_count++] = { group.Sid, 0 };
        }
    }

    bool Read() const { return static_cast<bool>(m_denied); }
    SID_AND_ATTRIBUTES* Sids() const { return m_denied.Get(); }
    DWORD Count() const { return m_count; }

private:
    CLocalMemory<TOKEN_GROUPS> m_groups;
    CLocalMemory<TOKEN_GROUPS> m_usersGroups;
    CLocalMemory<SID_AND_ATTRIBUTES> m_denied;
    DWORD m_count = 0;
};

// The process's token with the groups denied, no privileges and medium
// integrity; nullptr, with the system's error, if it could not be made.
HANDLE MakeUsersOwnToken(HANDLE hToken, const CDeniedGroups& denied)
{
    BYTE medium[SECURITY_MAX_SID_SIZE];
    DWORD cbMedium = sizeof(medium);
    CHandle restricted;
    if (!denied.Read() || !::CreateWellKnownSid(WinMediumLabelSid, nullptr, medium, &cbMedium) ||
        !::CreateRestrictedToken(hToken, DISABLE_MAX_PRIVILEGE, denied.Count(), denied.Sids(), 0, nullptr, 0,
                                 nullptr, restricted.Receive()))
        return nullptr;
    TOKEN_MANDATORY_LABEL label = { { medium, SE_GROUP_INTEGRITY } };
    if (::SetTokenInformation(restricted, TokenIntegrityLevel, &label, sizeof(label) + ::GetLengthSid(medium)))
        return restricted.Detach();
    DWORD dwError = ::GetLastError();
    restricted.Close();
    ::SetLastError(dwError);
    return nullptr;
}
} // namespace

void SetMitigationPolicies()
{
    // Windows 10 22H2 and 11.
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY trust = {}, trustKept;
    trust.EnforceRedirectionTrust = 1;
    if (AskFor(ProcessRedirectionTrustPolicy, trust, &trustKept) && trustKept.EnforceRedirectionTrust)
        Trace("links that standard users made: refused by Windows too (redirection trust)");
    else
        Trace("links that standard users made: refused by reset.exe alone (no redirection trust here)");

    // Windows 10 1511 knows the first two, 1607 the third; a Windows that
    // refuses the three together is asked for the two.
    PROCESS_MITIGATION_IMAGE_LOAD_POLICY images = {}, imagesKept;
    images.NoRemoteImages = 1;
    images.NoLowMandatoryLabelImages = 1;
    images.PreferSystem32Images = 1;
    if (!AskFor(ProcessImageLoadPolicy, images, &imagesKept))
    {
        images.PreferSystem32Images = 0;
        AskFor(ProcessImageLoadPolicy, images, &imagesKept);
    }
    if (imagesKept.NoRemoteImages || imagesKept.NoLowMandatoryLabelImages || imagesKept.PreferSystem32Images)
        Trace("images loaded: %s%s%s (image-load policy)",
              imagesKept.PreferSystem32Images ? "from System32 first" : "by the system's search",
              imagesKept.NoRemoteImages ? ", none from another computer" : "",
              imagesKept.NoLowMandatoryLabelImages ? ", none of low integrity" : "");
    else
        Trace("images loaded: by the system's search (no image-load policy here)");

    // Windows 8 and later.
    PROCESS_MITIGATION_STRICT_HANDLE_CHECK_POLICY handles = {}, handlesKept;
    handles.RaiseExceptionOnInvalidHandleReference = 1;
    handles.HandleExceptionsPermanentlyEnabled = 1;
    if (AskFor(ProcessStrictHandleCheckPolicy, handles, &handlesKept) &&
        handlesKept.RaiseExceptionOnInvalidHandleReference)
        Trace("handles: checked strictly, a wrong one ends the run (strict handle checks)");
    else
        Trace("handles: as the system checks them (no strict handle checks here)");
}

void DisableVirtualization()
{
    CHandle token = OpenCurrentProcessToken(TOKEN_QUERY | TOKEN_ADJUST_DEFAULT);
    DWORD dwVirtualised = 0, cb = 0;
    if (!token ||
        !::GetTokenInformation(token, TokenVirtualizationEnabled, &dwVirtualised, sizeof(dwVirtualised), &cb) ||
        !dwVirtualised)
        return;
    DWORD dwOff = 0;
    if (::SetTokenInformation(token, TokenVirtualizationEnabled, &dwOff, sizeof(dwOff)))
        Trace("virtualised: Windows' redirection into the virtual store turned off; each place by its own path");
    else
        Trace("virtualised: Windows' redirection into the virtual store stays on (error %lu)", ::GetLastError());
}

CImpersonation::CImpersonation(CResetOutcome& outcome) : m_outcome(outcome)
{
    CHandle token = OpenCurrentProcessToken(TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY);
    CDeniedGroups denied(token);
    CHandle usersOwn(token ? MakeUsersOwnToken(token, denied) : nullptr);
    m_bImpersonating = usersOwn && ::ImpersonateLoggedOnUser(usersOwn);
    if (!m_bImpersonating)
    {
        ResetFacts facts;
        facts.error = ::GetLastError();
        Tell(m_outcome, ResetEnd::NoImpersonation, facts);
        return;
    }
    char szDenied[DENIED_SIDS_BYTES];
    SidsAsText(denied.Sids(), denied.Count(), szDenied, sizeof(szDenied));
    Trace("virtual store: worked on with the user's own rights (for denying only: %s; no privileges; medium "
          "integrity)",
          szDenied);
}

CImpersonation::~CImpersonation()
{
    if (m_bImpersonating && !::RevertToSelf())
    {
        ResetFacts facts;
        facts.error = ::GetLastError();
        Tell(m_outcome, ResetEnd::NoRevertToSelf, facts);
        m_lines.Write();
        ::ExitProcess(static_cast<UINT>(ResetEndRowOf(ResetEnd::NoRevertToSelf).nExitCode));
    }
    m_lines.Write();
}
