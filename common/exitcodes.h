// What each run of the suite's tools ended with, as its exit code. Nothing
// in the suite relies on them; they tell whoever supports it which outcome
// a run had (the table in docs/behaviour.md).
#pragma once

// tovra_agent.exe
constexpr int AGENT_DONE = 0;                  // client signalled, updater opened, or client started
constexpr int AGENT_NO_CLIENT = 1;             // check mode: no client to signal
constexpr int AGENT_NO_UPDATER = 2;            // upgrade mode: no updater in the current directory, or
                                               // it could not be opened
constexpr int AGENT_NO_INSTALL_DIRECTORY = 3;  // start-up mode: no usable install directory
constexpr int AGENT_CLIENT_NOT_STARTED = 4;    // start-up mode: the client could not be started
constexpr int AGENT_CLOSED_EARLY = 5;          // its window closed before the network came up, or
                                               // before the updater's five seconds
constexpr int AGENT_NO_SOCKETS = 6;            // Windows Sockets would not start
constexpr int AGENT_CLIENT_HUNG = 7;           // check mode: the client did not answer in time
constexpr int AGENT_UPDATER_NOT_ITSELF = 8;    // upgrade mode, elevated: the process started did not run
                                               // the updater checked, and was ended before it ran
constexpr int AGENT_NO_WINDOW = 9;             // upgrade and start-up mode: the window could not be created

// reset.exe
constexpr int RESET_DONE = 0;          // the settings reset, or nothing there to reset
constexpr int RESET_DECLINED = 1;      // No, Esc or the close box
constexpr int RESET_NOT_DELETED = 2;   // something of the settings could not be deleted, or a
                                       // link stood in the way
constexpr int RESET_DIRECTORY_KEPT = 3;   // the settings file deleted, but the directory kept: it
                                          // could not be opened for deletion (in use, or no right)
constexpr int RESET_NO_DIALOG = 4;     // the dialog could not be created; nothing touched

// reset.exe, where the thread that worked on the store with the user's own
// rights could not take its own token back: it stops rather than go on
// with rights it was not meant to have. The settings are then not reset.
constexpr int STOPPED_WITHOUT_ITS_TOKEN = RESET_NOT_DELETED;
