#include "rights.h"

#include "afxwin.h"
#include <sddl.h>

#include "trace.h"

namespace
{
// Declared for Windows 8 and later; looked up, so that reset.exe starts
// where they are missing.
using SetPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
using GetPolicy = BOOL(WINAPI*)(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);

// Asks for a policy, and reads back what the system keeps of it into
// *pKept; false where this Windows does not know it. Only what is read
// back counts: Wine takes a policy without keeping it.
template <typename Policy>
bool AskFor(PROCESS_MITIGATION_POLICY which, Policy wanted, Policy* pKept)
{
    const auto pfnSet = AfxSystemFunction<SetPolicy>("kernel32.dll", "SetProcessMitigationPolicy");
    const auto pfnGet = AfxSystemFunction<GetPolicy>("kernel32.dll", "GetProcessMitigationPolicy");
    *pKept = Policy();
    return pfnSet && pfnGet && pfnSet(which, &wanted, sizeof(wanted)) &&
           pfnGet(::GetCurrentProcess(), which, pKept, sizeof(*pKept));
}

// The process's own token, for reading and for the copies made of it.
HANDLE OpenOwnToken(DWORD dwAccess)
{
    HANDLE hToken = nullptr;
    return ::OpenProcessToken(::GetCurrentProcess(), dwAccess, &hToken) ? hToken : nullptr;
}

// A token's groups, read whole; nullptr if they cannot be. The caller
// frees them with LocalFree.
TOKEN_GROUPS* GroupsOf(HANDLE hToken)
{
    DWORD cb = 0;
    ::GetTokenInformation(hToken, TokenGroups, nullptr, 0, &cb);
    auto pGroups = static_cast<TOKEN_GROUPS*>(cb ? ::LocalAlloc(LMEM_FIXED, cb) : nullptr);
    if (pGroups && !::GetTokenInformation(hToken, TokenGroups, pGroups, cb, &cb))
    {
        ::LocalFree(pGroups);
        pGroups = nullptr;
    }
    return pGroups;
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
    size_t at = 0;
    pBuffer[0] = '\0';
    for (DWORD i = 0; i < count; ++i)
    {
        LPSTR pszSid = nullptr;
        if (!::ConvertSidToStringSidA(pSids[i].Sid, &pszSid))
            continue;
        int cch = _snprintf(pBuffer + at, cbBuffer - at, "%s%s", at ? ", " : "", pszSid);
        ::LocalFree(pszSid);
        if (cch < 0 || static_cast<size_t>(cch) >= cbBuffer - at)
        {
            pBuffer[cbBuffer - 1] = '\0';
            return;
        }
        at += static_cast<size_t>(cch);
    }
}
} // namespace

void AskForTheSystemsWalls()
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

void SeeEachPlaceByItsOwnPath()
{
    HANDLE hToken = OpenOwnToken(TOKEN_QUERY | TOKEN_ADJUST_DEFAULT);
    DWORD dwVirtualised = 0, cb = 0;
    if (hToken && ::GetTokenInformation(hToken, TokenVirtualizationEnabled, &dwVirtualised, sizeof(dwVirtualised), &cb) &&
        dwVirtualised)
    {
        DWORD dwOff = 0;
        if (::SetTokenInformation(hToken, TokenVirtualizationEnabled, &dwOff, sizeof(dwOff)))
            Trace("virtualised: Windows' redirection into the virtual store turned off; each place by its own path");
        else
            Trace("virtualised: Windows' redirection into the virtual store stays on (error %lu)", ::GetLastError());
    }
    if (hToken)
        ::CloseHandle(hToken);
}

CUsersOwnRights::CUsersOwnRights()
{
    HANDLE hToken = OpenOwnToken(TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY);
    TOKEN_GROUPS* pGroups = hToken ? GroupsOf(hToken) : nullptr;
    // The user's own token, the filtered one that UAC made at logon; none
    // where UAC is off. The administrators group is denied either way.
    TOKEN_LINKED_TOKEN linked = {};
    DWORD cb = 0;
    TOKEN_GROUPS* pUsersGroups = nullptr;
    if (hToken && ::GetTokenInformation(hToken, TokenLinkedToken, &linked, sizeof(linked), &cb))
    {
        pUsersGroups = GroupsOf(linked.LinkedToken);
        ::CloseHandle(linked.LinkedToken);
    }
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    BYTE medium[SECURITY_MAX_SID_SIZE];
    DWORD cbAdministrators = sizeof(administrators), cbMedium = sizeof(medium);
    SID_AND_ATTRIBUTES* pDenied = pGroups ? static_cast<SID_AND_ATTRIBUTES*>(::LocalAlloc(
                                                LMEM_FIXED, (pGroups->GroupCount + 1) * sizeof(SID_AND_ATTRIBUTES)))
                                          : nullptr;
    DWORD cDenied = 0;
    HANDLE hRestricted = nullptr;
    if (pDenied && ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &cbAdministrators) &&
        ::CreateWellKnownSid(WinMediumLabelSid, nullptr, medium, &cbMedium))
    {
        for (DWORD i = 0; i < pGroups->GroupCount; ++i)
        {
            const SID_AND_ATTRIBUTES& group = pGroups->Groups[i];
            if (IsEnabled(group) && (::EqualSid(group.Sid, administrators) ||
                                     (pUsersGroups && !EnabledIn(pUsersGroups, group.Sid))))
                pDenied[cDenied++] = { group.Sid, 0 };
        }
        TOKEN_MANDATORY_LABEL label = { { medium, SE_GROUP_INTEGRITY } };
        if (::CreateRestrictedToken(hToken, DISABLE_MAX_PRIVILEGE, cDenied, pDenied, 0, nullptr, 0, nullptr,
                                    &hRestricted) &&
            ::SetTokenInformation(hRestricted, TokenIntegrityLevel, &label, sizeof(label) + ::GetLengthSid(medium)))
            m_bImpersonating = ::ImpersonateLoggedOnUser(hRestricted) != FALSE;
    }
    DWORD dwError = ::GetLastError();
    if (m_bImpersonating)
    {
        char szDenied[512];
        SidsAsText(pDenied, cDenied, szDenied, sizeof(szDenied));
        Trace("virtual store: worked on with the user's own rights (for denying only: %s; no privileges; medium "
              "integrity)",
              szDenied);
    }
    else
    {
        Trace("virtual store: no token of the user's own rights could be put on (error %lu); left alone", dwError);
    }
    if (hRestricted)
        ::CloseHandle(hRestricted);
    ::LocalFree(pDenied);
    ::LocalFree(pGroups);
    ::LocalFree(pUsersGroups);
    if (hToken)
        ::CloseHandle(hToken);
}

CUsersOwnRights::~CUsersOwnRights()
{
    if (m_bImpersonating)
        ::RevertToSelf();
}
