// Whether a run has an administrator's rights: either program may be
// started so (reset.exe by design, the agent by an elevated client), and
// then treats what a standard user controls as hostile.
#pragma once

// As the system judges the process's token (TokenElevation): elevated
// under UAC, or an administrator's token where UAC is off, whose
// elevation type is the default one but whose rights are the same.
bool RunsElevated();
