// The rights reset.exe works with. It is run as administrator by design,
// in places that a standard user may control (places.h): it sets the
// process mitigation policies that guard against that, and does the
// store's part impersonating the user who owns the store, or not at all.
#pragma once

#include <windows.h>

#include "resetlogic.h"
#include "trace.h"

// First thing, before anything is read, where Windows has them: links that
// standard users made refused by the system (redirection trust); images
// loaded from System32 first, and none from a remote share or of low
// integrity (image-load policy); a handle used wrongly ending the process
// (strict handle checks). Each is asked for and then read back; a line
// says what holds. Left out on purpose: the policies that would refuse
// input methods and accessibility tools, which a person needs to answer
// the dialog (extension points disabled, images signed by Microsoft only).
void SetMitigationPolicies();

// A virtualised run (a standard user's, under UAC) would see the store
// through the settings directory's path: each place is reset by its own
// path instead.
void DisableVirtualization();

// The store's work, elevated: while it lives, the thread acts with the
// rights of the user who owns the profile rather than an administrator's:
// the process's token with every group that UAC takes out of the user's
// own token for denying only (the linked token's groups say which), no
// privileges, and medium integrity. Where that token cannot be put on,
// IsImpersonating() is false and the store is left alone. A standard user's files
// are the user's to delete; whatever a link could lead to beyond them is
// not.
//
// The lines of the work are kept meanwhile (a viewer's objects may admit
// administrators alone) and written once the thread has its own token back.
// A thread that cannot take it back would go on with rights it was not
// meant to have: the run stops there, with STOPPED_WITHOUT_ITS_TOKEN.
class CImpersonation
{
public:
    // Where the rights cannot be put on, or taken off, outcome is told so.
    explicit CImpersonation(CResetOutcome& outcome);
    ~CImpersonation();
    CImpersonation(const CImpersonation&) = delete;
    CImpersonation& operator=(const CImpersonation&) = delete;

    bool IsImpersonating() const { return m_bImpersonating; }

private:
    CResetOutcome& m_outcome;
    CDeferredTrace m_lines;
    bool m_bImpersonating = false;
};
