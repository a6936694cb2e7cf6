// Starts a program, waits for its window and saves that window, as it is
// on the screen, to a bitmap file; then asks the program to close.
//
//   snapshot.exe OUTPUT.bmp PROGRAM [TAIL]
#include <windows.h>

#include <stdio.h>
#include <string>
#include <vector>

#include "wintest.h"

namespace
{
bool SaveWindow(HWND hWnd, const char* path)
{
    RECT rc;
    GetWindowRect(hWnd, &rc);
    int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    HDC hScreen = GetDC(nullptr);
    HDC hMem = CreateCompatibleDC(hScreen);
    HBITMAP hBitmap = CreateCompatibleBitmap(hScreen, cx, cy);
    HGDIOBJ hOld = SelectObject(hMem, hBitmap);
    BitBlt(hMem, 0, 0, cx, cy, hScreen, rc.left, rc.top, SRCCOPY);
    SelectObject(hMem, hOld);

    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = cx;
    header.biHeight = cy;
    header.biPlanes = 1;
    header.biBitCount = 24;
    DWORD stride = (static_cast<DWORD>(cx) * 3 + 3) & ~3u;
    std::vector<BYTE> bits(stride * static_cast<DWORD>(cy));
    GetDIBits(hMem, hBitmap, 0, static_cast<UINT>(cy), bits.data(),
              reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
    DeleteObject(hBitmap);
    DeleteDC(hMem);
    ReleaseDC(nullptr, hScreen);

    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;   // "BM"
    file.bfOffBits = sizeof(file) + sizeof(header);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(bits.size());
    std::string content(reinterpret_cast<const char*>(&file), sizeof(file));
    content.append(reinterpret_cast<const char*>(&header), sizeof(header));
    content.append(bits.begin(), bits.end());
    return WriteFile(path, content);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: snapshot OUTPUT.bmp PROGRAM [TAIL]\n");
        return 2;
    }
    std::string commandLine = std::string("\"") + argv[2] + "\"";
    if (argc > 3)
        commandLine += std::string(" ") + argv[3];
    Process process = Process::Start(argv[2], commandLine);
    HWND hWnd = process.WaitForWindow(MachineWait(15000), true, kDialogClass);
    if (hWnd == nullptr)
    {
        fprintf(stderr, "snapshot: %s showed no window\n", argv[2]);
        return 1;
    }
    Sleep(1000);   // let it paint
    RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);
    if (!SaveWindow(hWnd, argv[1]))
    {
        fprintf(stderr, "snapshot: cannot write %s\n", argv[1]);
        return 1;
    }
    RECT rc;
    GetWindowRect(hWnd, &rc);
    printf("%s: window %ldx%ld at (%ld, %ld)\n", argv[2], rc.right - rc.left, rc.bottom - rc.top,
           rc.left, rc.top);
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
    process.WaitExit(MachineWait(5000));
    return 0;
}
