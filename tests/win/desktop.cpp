#include "desktop.h"

#include <gtest/gtest.h>
#include <string.h>

namespace
{
struct WindowSearch
{
    DWORD processId;
    bool visibleOnly;
    const char* className;
    HWND found;
};

BOOL CALLBACK FindProcessWindow(HWND hWnd, LPARAM lParam)
{
    WindowSearch* search = reinterpret_cast<WindowSearch*>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(hWnd, &processId);
    if (processId != search->processId || (search->visibleOnly && !IsWindowVisible(hWnd)))
        return TRUE;
    char className[64] = "";
    GetClassNameA(hWnd, className, sizeof(className));
    if (search->className && lstrcmpiA(className, search->className) != 0)
        return TRUE;
    search->found = hWnd;
    return FALSE;
}
} // namespace

const char kDialogClass[] = "#32770";

HWND Process::FindWindow(bool visibleOnly, const char* className) const
{
    WindowSearch search = { m_id, visibleOnly, className, nullptr };
    EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND Process::WaitForWindow(MachineWait wait, bool visibleOnly, const char* className) const
{
    HWND hWnd = nullptr;
    WaitUntil([&] { return (hWnd = FindWindow(visibleOnly, className)) != nullptr || !Running(); }, wait);
    return hWnd;
}

bool ReadWindow(HWND hWnd, WindowState* state)
{
    if (!GetWindowRect(hWnd, &state->rc))
        return false;
    state->style = GetWindowLongA(hWnd, GWL_STYLE);
    state->exStyle = GetWindowLongA(hWnd, GWL_EXSTYLE);
    // Still there after the last read: every read was of the live window.
    return IsWindow(hWnd) != FALSE;
}

bool WaitForPostedMessages(HWND hDlg, MachineWait wait)
{
    // Posted messages are handled in the order they were posted. Behind the
    // others goes a change of the dialog's default button to an id that no
    // control has, which a sent message reads back; then the old one is put
    // back the same way.
    const WPARAM kMarkerId = 0x7FFE;
    auto defaultId = [hDlg, wait](WPARAM* id) {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutA(hDlg, DM_GETDEFID, 0, 0, SMTO_NORMAL, wait.Ms(), &result))
            return false;
        *id = HIWORD(result) == DC_HASDEFID ? LOWORD(result) : 0;
        return true;
    };
    auto changeTo = [&](WPARAM id) {
        WPARAM now = 0;
        return PostMessageA(hDlg, DM_SETDEFID, id, 0) &&
               WaitUntil([&] { return defaultId(&now) && now == id; }, wait);
    };
    WPARAM original = 0;
    return defaultId(&original) && changeTo(kMarkerId) && changeTo(original);
}

HWND FocusedWindowOf(HWND hWnd)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(hWnd, nullptr), &info))
        return nullptr;
    return info.hwndFocus;
}

void ClickButton(HWND hDlg, int id)
{
    PostMessageA(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hDlg, id)));
}

void PressKey(HWND hWnd, UINT vk)
{
    UINT scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
    PostMessageA(hWnd, WM_KEYDOWN, vk, 1 | (static_cast<LPARAM>(scan) << 16));
    PostMessageA(hWnd, WM_KEYUP, vk, 1 | (static_cast<LPARAM>(scan) << 16) | (3L << 30));
}

TypingWindow::TypingWindow()
{
    InitializeCriticalSection(&m_lock);
    m_hReady.Attach(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    m_hThread.Attach(CreateThread(nullptr, 0, Run, this, 0, &m_threadId));
    if (m_hThread)
        WaitForSingleObject(m_hReady, MachineWait(10000).Ms());
}

TypingWindow::~TypingWindow()
{
    if (m_hThread)
    {
        PostThreadMessageA(m_threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(m_hThread, MachineWait(10000).Ms());
    }
    DeleteCriticalSection(&m_lock);
}

bool TypingWindow::ComeToForeground() const
{
    return m_hWnd != nullptr && WaitUntil([this] {
               SetForegroundWindow(m_hWnd);
               return GetForegroundWindow() == m_hWnd;
           }, MachineWait(5000));
}

std::string TypingWindow::Received() const
{
    EnterCriticalSection(&m_lock);
    std::string received = m_received;
    LeaveCriticalSection(&m_lock);
    return received;
}

DWORD WINAPI TypingWindow::Run(LPVOID pThis)
{
    TypingWindow* self = static_cast<TypingWindow*>(pThis);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.lpszClassName = "TovraTypingWindow";
    RegisterClassA(&wc);
    HWND hWnd = CreateWindowA(wc.lpszClassName, "typing", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, nullptr,
                              nullptr, wc.hInstance, self);
    if (hWnd != nullptr)
        ShowWindow(hWnd, SW_SHOWNORMAL);
    self->m_hWnd = hWnd;
    SetEvent(self->m_hReady);
    MSG msg;
    while (hWnd != nullptr && GetMessageA(&msg, nullptr, 0, 0) > 0)
    {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (hWnd != nullptr)
        DestroyWindow(hWnd);
    return 0;
}

LRESULT CALLBACK TypingWindow::WindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtrA(hWnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
    TypingWindow* self = reinterpret_cast<TypingWindow*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    const char* name = message == WM_KEYDOWN      ? "WM_KEYDOWN"
                       : message == WM_SYSKEYDOWN ? "WM_SYSKEYDOWN"
                       : message == WM_CLOSE      ? "WM_CLOSE"
                                                  : nullptr;
    if (self != nullptr && name != nullptr)
    {
        EnterCriticalSection(&self->m_lock);
        self->m_received += name;
        if (message != WM_CLOSE)
            self->m_received += " " + std::to_string(wParam);
        self->m_received += "\n";
        LeaveCriticalSection(&self->m_lock);
    }
    if (message == WM_CLOSE)
        return 0;   // a person's program might ask first; this one stays
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

bool TypeKeys(const std::vector<UINT>& keys)
{
    std::vector<INPUT> inputs;
    auto key = [&](UINT vk, DWORD flags) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = static_cast<WORD>(vk);
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    };
    for (size_t i = 0; i < keys.size(); ++i)
    {
        bool withAlt = keys[i] == VK_MENU && i + 1 < keys.size();
        if (withAlt)
            key(VK_MENU, 0);
        UINT vk = withAlt ? keys[++i] : keys[i];
        key(vk, 0);
        key(vk, KEYEVENTF_KEYUP);
        if (withAlt)
            key(VK_MENU, KEYEVENTF_KEYUP);
    }
    UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    return sent == inputs.size();
}

RECT WorkArea()
{
    RECT rc = {};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &rc, 0);
    return rc;
}

namespace
{
// The header of a 32-bit top-down bitmap of cx by cy pixels.
BITMAPINFO TopDown32(int cx, int cy)
{
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = cx;
    bmi.bmiHeader.biHeight = -cy;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    return bmi;
}

// A 32-bit top-down DIB section of cx by cy and a memory DC holding it.
class PixelCanvas
{
public:
    PixelCanvas(int cx, int cy) : m_cx(cx), m_cy(cy)
    {
        BITMAPINFO bmi = TopDown32(cx, cy);
        m_hdc = CreateCompatibleDC(nullptr);
        m_hbm = CreateDIBSection(m_hdc, &bmi, DIB_RGB_COLORS, &m_pBits, nullptr, 0);
        m_hOld = m_hbm ? SelectObject(m_hdc, m_hbm) : nullptr;
    }
    ~PixelCanvas()
    {
        if (m_hOld)
            SelectObject(m_hdc, m_hOld);
        if (m_hbm)
            DeleteObject(m_hbm);
        DeleteDC(m_hdc);
    }
    PixelCanvas(const PixelCanvas&) = delete;
    PixelCanvas& operator=(const PixelCanvas&) = delete;

    HDC Dc() const { return m_hdc; }
    // What is drawn so far, without the byte that the drawing calls leave undefined.
    std::vector<DWORD> Pixels() const
    {
        GdiFlush();
        if (m_pBits == nullptr)
            return {};
        const DWORD* p = static_cast<const DWORD*>(m_pBits);
        std::vector<DWORD> pixels(p, p + static_cast<size_t>(m_cx) * m_cy);
        for (DWORD& pixel : pixels)
            pixel &= 0x00FFFFFF;
        return pixels;
    }

private:
    int m_cx, m_cy;
    HDC m_hdc = nullptr;
    HBITMAP m_hbm = nullptr;
    HGDIOBJ m_hOld = nullptr;
    void* m_pBits = nullptr;
};

std::vector<DWORD> BitsOf(HBITMAP hbm, int cx, int cy)
{
    std::vector<DWORD> bits(static_cast<size_t>(cx) * cy);
    BITMAPINFO bmi = TopDown32(cx, cy);
    HDC hdc = GetDC(nullptr);
    int lines = hbm ? GetDIBits(hdc, hbm, 0, cy, bits.data(), &bmi, DIB_RGB_COLORS) : 0;
    ReleaseDC(nullptr, hdc);
    if (lines != cy)
        bits.clear();
    return bits;
}
} // namespace

IconPixels PixelsOfIcon(HICON hIcon)
{
    IconPixels pixels;
    ICONINFO info = {};
    if (hIcon == nullptr || !GetIconInfo(hIcon, &info))
        return pixels;
    BITMAP bm = {};
    if (GetObjectA(info.hbmMask, sizeof(bm), &bm) == sizeof(bm))
    {
        // A monochrome icon keeps its picture below the mask, in one bitmap.
        pixels.cx = bm.bmWidth;
        pixels.cy = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
        pixels.mask = BitsOf(info.hbmMask, bm.bmWidth, bm.bmHeight);
        if (info.hbmColor)
            pixels.colour = BitsOf(info.hbmColor, pixels.cx, pixels.cy);
    }
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return pixels;
}

std::vector<DWORD> ReadPixels(HDC hdc, int x, int y, int cx, int cy)
{
    PixelCanvas canvas(cx, cy);
    if (!BitBlt(canvas.Dc(), 0, 0, cx, cy, hdc, x, y, SRCCOPY))
        return {};
    return canvas.Pixels();
}

std::vector<DWORD> IconOnBackground(HICON hIcon, int cx, int cy, int x, int y, COLORREF background)
{
    PixelCanvas canvas(cx, cy);
    RECT rc = { 0, 0, cx, cy };
    HBRUSH hbr = CreateSolidBrush(background);
    FillRect(canvas.Dc(), &rc, hbr);
    DeleteObject(hbr);
    if (!DrawIcon(canvas.Dc(), x, y, hIcon))
        return {};
    return canvas.Pixels();
}

size_t DifferingPixels(const std::vector<DWORD>& a, const std::vector<DWORD>& b, int cx, POINT* pFirst)
{
    if (a.size() != b.size() || cx <= 0)
        return a.size() > b.size() ? a.size() : b.size();
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (a[i] == b[i])
            continue;
        if (count++ == 0 && pFirst != nullptr)
            *pFirst = { static_cast<LONG>(i % cx), static_cast<LONG>(i / cx) };
    }
    return count;
}

void ExpectIconsOf(HWND hWnd)
{
    struct
    {
        const char* name;
        UINT message;
        WPARAM wParam;
        DWORD_PTR icon;
    } asked[] = { { "WM_GETICON ICON_BIG", WM_GETICON, ICON_BIG, 0 },
                  { "WM_GETICON ICON_SMALL", WM_GETICON, ICON_SMALL, 0 },
                  { "WM_QUERYDRAGICON", WM_QUERYDRAGICON, 0, 0 } };
    for (auto& ask : asked)
    {
        EXPECT_NE(0, SendMessageTimeoutA(hWnd, ask.message, ask.wParam, 0, SMTO_NORMAL, MachineWait(5000).Ms(),
                                         &ask.icon))
            << ask.name << " was not answered";
        EXPECT_NE(0u, ask.icon) << ask.name << " answered no icon";
    }
    EXPECT_EQ(asked[0].icon, asked[1].icon) << "the small icon is not the big one";
    EXPECT_EQ(asked[0].icon, asked[2].icon) << "the drag icon is not the window's icon";
}
