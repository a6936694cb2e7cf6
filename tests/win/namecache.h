// The name cache of Windows' DNS client, emptied: Windows keeps what it
// looked up, failed lookups and the hosts file's names too, for minutes.
// Shared by the tests and the kit's runner, which links nothing else of
// theirs.
#pragma once

// Empties the cache; false if the system has no way to. Undocumented, but
// what `ipconfig /flushdns` calls; Wine has it too.
bool FlushNameCache();
