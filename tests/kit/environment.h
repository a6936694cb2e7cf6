// The environment that the runner gives each test program, of its own
// making. An elevated prompt's environment is the user's: the values of
// HKCU\Environment and Volatile Environment, which the same user's
// unelevated side writes, over the system's. None of that reaches a test:
// a GoogleTest setting there would choose which tests run, a TEMP where
// they put what they run.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "text.h"

class TestEnvironment
{
public:
    // The system's own variables, as CreateEnvironmentBlock gives them for
    // no user, less every GoogleTest (GTEST_) and test (TOVRA_) setting;
    // and the runner's account's profile (USERPROFILE, APPDATA,
    // LOCALAPPDATA) where the system records it (GetUserProfileDirectory,
    // from HKLM's list of profiles), never where an environment says.
    // False, with why, if either could not be read.
    bool Make(std::string* problem);

    // A variable of the runner's own, for every program; an empty value
    // takes it away.
    void Set(const std::wstring& name, const std::wstring& value);
    std::wstring Get(const std::wstring& name) const;

    // Makes it the runner's own environment too, so that what the runner
    // reads of one (cleanup.txt's %LOCALAPPDATA%, the shell's folders) is
    // what the tests are given. False, with the system's error, if a
    // variable could not be set or taken away.
    bool Apply(DWORD* error) const;

    // The block to start a program with (CreateProcessW with
    // CREATE_UNICODE_ENVIRONMENT): these variables, sorted as Windows
    // keeps them, and TEMP, TMP and TMPDIR the program's own folder.
    std::wstring BlockFor(const std::wstring& temporaryFolder) const;

private:
    std::map<std::wstring, std::wstring, NameLess> m_variables;
};
