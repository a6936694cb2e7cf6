// Windows and input as a person meets them: a window's state, keys and
// clicks, a program of the test's own in the foreground, and what is
// painted, pixel by pixel.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "process.h"

// The window class of dialog boxes.
extern const char kDialogClass[];

// What a test reads of a window. ReadWindow is false if the window was
// gone before everything had been read.
struct WindowState
{
    RECT rc;
    LONG style;
    LONG exStyle;
};
bool ReadWindow(HWND hWnd, WindowState* state);

// Returns once the thread of the dialog box hDlg has handled every message
// posted to it before the call; false if it did not get that far within
// the wait. What the thread did with them can then be looked at.
bool WaitForPostedMessages(HWND hDlg, MachineWait wait);

// The window that has the keyboard focus in the thread that owns hWnd.
HWND FocusedWindowOf(HWND hWnd);

// A key pressed and let go, as the keyboard would deliver it to hWnd.
void PressKey(HWND hWnd, UINT vk);

// A click on the dialog's button id, as the button tells its dialog of
// one: its notification, posted. BM_CLICK would be a mouse press, which
// Windows may take as the activation of an inactive window of another
// process instead.
void ClickButton(HWND hDlg, int id);

// A person's program in the foreground: a captioned window of the test's
// own, on a thread of its own, that records every key that reaches it and
// asks to close (Alt+F4) without closing.
class TypingWindow
{
public:
    TypingWindow();
    ~TypingWindow();
    TypingWindow(const TypingWindow&) = delete;
    TypingWindow& operator=(const TypingWindow&) = delete;

    HWND Handle() const { return m_hWnd; }
    // Makes it the foreground window; false if it did not become so.
    bool ComeToForeground() const;

    // What reached it so far: one line a key-down or close request,
    // "WM_KEYDOWN 54", "WM_SYSKEYDOWN 115", "WM_CLOSE".
    std::string Received() const;

private:
    static DWORD WINAPI Run(LPVOID pThis);
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;
    CHandle m_hThread;
    DWORD m_threadId = 0;
    CHandle m_hReady;
    mutable CRITICAL_SECTION m_lock;
    std::string m_received;
};

// Keys pressed and let go in turn through the system's input, as from the
// keyboard, to whichever window has the keyboard; a key given with VK_MENU
// before it is pressed while Alt is held. False if the system took fewer
// inputs than were given.
bool TypeKeys(const std::vector<UINT>& keys);

// The work area of the primary monitor.
RECT WorkArea();

// Icons and what is painted, as 32-bit pixels (0x00RRGGBB, the top row
// first), for comparing what a window shows with what it should.
struct IconPixels
{
    int cx = 0, cy = 0;
    std::vector<DWORD> colour;   // with the alpha byte of an icon that has one
    std::vector<DWORD> mask;
    bool operator==(const IconPixels& other) const
    {
        return cx == other.cx && cy == other.cy && colour == other.colour && mask == other.mask;
    }
};
// Only for an icon of the calling process: Wine keeps an icon's bits in
// the process that loaded it.
IconPixels PixelsOfIcon(HICON hIcon);

// cx by cy pixels of hdc from (x, y).
std::vector<DWORD> ReadPixels(HDC hdc, int x, int y, int cx, int cy);
// hIcon drawn with DrawIcon at (x, y) into cx by cy pixels of one colour.
std::vector<DWORD> IconOnBackground(HICON hIcon, int cx, int cy, int x, int y, COLORREF background);
// How many pixels differ; the first one that does in *pFirst, if any.
size_t DifferingPixels(const std::vector<DWORD>& a, const std::vector<DWORD>& b, int cx, POINT* pFirst);

// The window's big and small icon and its answer to WM_QUERYDRAGICON are
// one icon, not none. Across processes only on Windows: Wine (8) sends
// neither message to another process's window ("not supported yet"), nor
// reads another process's class icons.
void ExpectIconsOf(HWND hWnd);
