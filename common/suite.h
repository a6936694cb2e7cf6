// The names and values that the client suite's programs agree on. The
// client and its updater are separate programs; these are all we share
// with them. Strings are in the ANSI code page, Korean in code page 949.
#pragma once

#include "buildconfig.h"   // TOVRA_PROBE_HOST, TOVRA_CHECK_MARKER

// A name that the programs use as 8-bit text and, for the system's wide
// calls, as wide text (NAME_W), spelt once; plain ASCII. Each is inline:
// one copy in a program, however many of its sources use it.
#define SUITE_NAME(name, text)           \
    inline constexpr char name[] = text; \
    inline constexpr wchar_t name##_W[] = L"" text

// Exists while the client runs.
inline constexpr char CLIENT_MUTEX_NAME[] = "tovra 3.0";

// The client's top-level windows, looked for in this order.
// "Tovra 3.1 EX 환경설정" (the settings window)
inline constexpr char CLIENT_SETTINGS_TITLE[] = "Tovra 3.1 EX \xC8\xAF\xB0\xE6\xBC\xB3\xC1\xA4";
inline constexpr char CLIENT_MAIN_TITLE[] = "Tovra Client V3.0";

// Sent to the client's window: wParam the check marker, lParam 0.
constexpr unsigned WM_CLIENT_CHECK = 0x0400 + 205;   // WM_USER + 205
constexpr unsigned long CLIENT_CHECK_MARKER = TOVRA_CHECK_MARKER;

// Where the installer records the client's directory, under HKEY_LOCAL_MACHINE.
inline constexpr char INSTALL_KEY[] = "SOFTWARE\\Tovra\\Installation";
inline constexpr char INSTALL_PATH_VALUE[] = "InstallPath";

// Started from the install directory, without arguments.
inline constexpr char CLIENT_PROGRAM[] = "tovra3.exe";
// Opened from the current directory.
SUITE_NAME(UPDATER_PROGRAM, "t3update.exe");

// The client's user information; a fixed path, not looked up.
SUITE_NAME(SETTINGS_DIRECTORY, "c:\\Windows\\Application Data\\Tovra");
SUITE_NAME(SETTINGS_FILE_NAME, "tovra.cnf");   // in the settings directory

// Resolves once the network and the name service are up.
inline constexpr char PROBE_HOST[] = TOVRA_PROBE_HOST;
