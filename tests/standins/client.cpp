// Stands in for the client in tests: holds the client's mutex, owns
// top-level windows with the client's titles, and writes down every
// message those windows receive, one line a message:
//   WINDOW MESSAGE WPARAM LPARAM TICK
// WINDOW is settings or main; TICK is GetTickCount() when it arrived.
//
//   client.exe RECORD_FILE [settings] [main] [no-mutex] [hang | hang=MS]
//
// settings, main: which windows to open; no-mutex: open them without the
// mutex; hang: stop answering messages once ready, as a client that has
// stopped responding; hang=MS: answer again MS ms after a message sent to
// a window arrives. A line "ready" follows once all is set up; a hanging
// client then writes "sent TICK CLOCK" when a message sent to it is first
// waiting, and "answering TICK" when it answers again. CLOCK is the
// system time then, in 100 ns units, the clock that process times are
// recorded on.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "suite.h"

namespace
{
HANDLE g_hRecord = INVALID_HANDLE_VALUE;

void Record(const char* line)
{
    DWORD written;
    WriteFile(g_hRecord, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
}

LRESULT CALLBACK ClientWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Which window: named at creation, kept in the window's user data.
    if (message == WM_NCCREATE)
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(
                              reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
    const char* which = reinterpret_cast<const char*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (which == nullptr)
        which = "?";
    char line[128];
    snprintf(line, sizeof(line), "%s %u %llu %lld %lu\r\n", which, message,
             static_cast<unsigned long long>(wParam), static_cast<long long>(lParam),
             GetTickCount());
    Record(line);
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

bool HasOption(int argc, char** argv, const char* option)
{
    for (int i = 2; i < argc; ++i)
        if (strcmp(argv[i], option) == 0)
            return true;
    return false;
}

// The MS of "hang=MS", or 0.
DWORD HangFor(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i)
        if (strncmp(argv[i], "hang=", 5) == 0)
            return strtoul(argv[i] + 5, nullptr, 10);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    g_hRecord = CreateFileA(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_hRecord == INVALID_HANDLE_VALUE)
        return 3;

    if (!HasOption(argc, argv, "no-mutex") && !CreateMutexA(nullptr, FALSE, CLIENT_MUTEX_NAME))
        return 4;

    WNDCLASSA wc = {};
    wc.lpfnWndProc = ClientWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TovraClientStandIn";
    RegisterClassA(&wc);
    if (HasOption(argc, argv, "settings"))
        CreateWindowA(wc.lpszClassName, CLIENT_SETTINGS_TITLE, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                      nullptr, nullptr, wc.hInstance, const_cast<char*>("settings"));
    if (HasOption(argc, argv, "main"))
        CreateWindowA(wc.lpszClassName, CLIENT_MAIN_TITLE, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                      nullptr, nullptr, wc.hInstance, const_cast<char*>("main"));
    Record("ready\r\n");

    DWORD hangFor = HangFor(argc, argv);
    if (HasOption(argc, argv, "hang") || hangFor)
    {
        // Waits on the queue until a message sent to a window is waiting,
        // without answering it. A thread that waits on its queue waits for
        // input, and the system does not take it for hung, as it does one
        // that has not looked at its queue for 5 s: a sender that gives up
        // at once on a hung window (SMTO_ABORTIFHUNG) still sends to a
        // client that the machine was slow to send to.
        while (MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_SENDMESSAGE, 0) != WAIT_OBJECT_0)
            continue;
        const DWORD sent = GetTickCount();
        FILETIME sentClock;
        GetSystemTimeAsFileTime(&sentClock);
        char line[64];
        snprintf(line, sizeof(line), "sent %lu %llu\r\n", sent,
                 (static_cast<unsigned long long>(sentClock.dwHighDateTime) << 32) | sentClock.dwLowDateTime);
        Record(line);
        if (!hangFor)
            Sleep(INFINITE);
        // The hang counts from the message's arrival, not from the end of
        // the write above, which a loaded machine can make take a while;
        // and the message is answered before the line that says so is
        // written, so that the sender's patience is spent on the hang alone.
        const DWORD hungSoFar = GetTickCount() - sent;
        if (hungSoFar < hangFor)
            Sleep(hangFor - hungSoFar);
        const DWORD answering = GetTickCount();
        MSG pending;
        PeekMessageA(&pending, nullptr, 0, 0, PM_NOREMOVE);
        snprintf(line, sizeof(line), "answering %lu\r\n", answering);
        Record(line);
    }

    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}
