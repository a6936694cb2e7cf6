// The hosts file, and whether this system resolves names from it: where
// it does, the tests that need the probe host to resolve are given it.
#pragma once

#include <windows.h>

#include <string>

#include "restore.h"

// Where this Windows reads its hosts file: the folder that the TCP/IP
// parameters name, its %SystemRoot% the system's own and never the
// runner's environment's, or else the system's drivers\etc.
std::wstring HostsFilePath();

// Whether a name written into the hosts file resolves; why not, if not.
// The file is put back by the caller, whatever happens here. Windows
// Sockets must be started.
bool NamesResolveFromHostsFile(const SavedHostsFile& hosts, std::string* why);
