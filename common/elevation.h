// Whether a run has an administrator's rights: either program may be
// started so (reset.exe by design, the agent by an elevated client), and
// then treats what a standard user controls as hostile.
#pragma once

#include <windows.h>

#include "afxhandle.h"

// OpenProcessToken of GetCurrentProcess with the access asked for; none,
// with the system's error, where it cannot be opened.
CHandle OpenCurrentProcessToken(DWORD dwDesiredAccess);

// As the system judges the process's token (TokenElevation): elevated
// under UAC, or an administrator's token where UAC is off, whose
// elevation type is the default one but whose rights are the same.
bool RunsElevated();
