// The two places where the client's settings may be, and how reset.exe
// empties them: the settings directory, and its copy in the user's virtual
// store, where Windows keeps what the virtualised client wrote there.
//
// reset.exe may run as administrator while a standard user controls what
// it finds: the store is the user's own, and where Windows is not on C:,
// so may c:\Windows be. Each place is opened from its top down, one name
// at a time, never through a link (heldpath.h); a link anywhere on the way
// leaves the place untouched. What goes, goes through the handle that was
// checked. Run elevated, the store's part is done with the user's own
// rights (rights.h).
#pragma once

#include "resetlogic.h"

// Writes the end's line and folds its exit code into the run's.
void Tell(CResetOutcome& outcome, ResetEnd end, const ResetFacts& facts = ResetFacts());

// Each deletes the settings file and then the directory if nothing else is
// left in it, telling outcome what became of each. A directory that cannot
// be opened for deletion keeps it from neither: the file goes, and the
// directory stays.
void ResetSettingsDirectory(CResetOutcome& outcome);
void ResetVirtualStore(CResetOutcome& outcome);
