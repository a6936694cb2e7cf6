// The agent's decisions that need no window: which mode a command-line
// tail asks for, whether a registry value names an install directory, and
// the client's path inside it.
#pragma once

#include <stddef.h>

enum class AgentMode
{
    Check,     // "-check": signal a running client, then end
    Upgrade,   // "upgrade": show the window, open the updater after 5 s
    StartUp,   // anything else: wait for the network, then start the client
};

// Byte for byte over the whole tail: letter case, a trailing blank or
// quotes make it another tail, and so start-up mode.
AgentMode ModeOfTail(const char* pszTail);

// A value read into the install-directory buffer names a directory only if
// it is a string, not empty, and its terminator lies within the cbRead
// bytes that were read.
bool IsInstallDirectory(bool bIsString, const char* pData, size_t cbRead);

// Whether a directory names its place by itself: a drive letter, a colon
// and a backslash ("c:\Tovra"), or a share ("\\server\share"). Not one
// that the current drive or directory would complete ("Tovra", "\Tovra",
// "c:Tovra"), nor a device path ("\\?\...", "\\.\...").
bool IsFullDirectoryPath(const char* pszDirectory);

// The directory, a backslash and the client program's name, into a zeroed
// buffer; false, with the buffer empty, if that does not fit. A directory
// that ends in a backslash gets another one: nothing is trimmed.
bool MakeClientPath(const char* pszDirectory, char* pBuffer, size_t cbBuffer);
