// Starts a program, waits for its dialog and prints where everything in it
// is, in pixels; then ends the program. For holding a dialog at one screen
// DPI against the same dialog at another.
//
//   geometry.exe PROGRAM [TAIL]
//
// prints the client area's size, then each control in the order of the
// dialog's window list, by its id, with its rectangle in the client area:
//   client WIDTH HEIGHT
//   control ID LEFT TOP WIDTH HEIGHT
#include <windows.h>

#include <stdio.h>
#include <string>

#include "wintest.h"

namespace
{
BOOL CALLBACK PrintControl(HWND hControl, LPARAM lParam)
{
    HWND hDlg = reinterpret_cast<HWND>(lParam);
    if (GetParent(hControl) != hDlg)
        return TRUE;
    RECT rc;
    GetWindowRect(hControl, &rc);
    MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&rc), 2);
    printf("control %d %ld %ld %ld %ld\n", GetDlgCtrlID(hControl), rc.left, rc.top,
           rc.right - rc.left, rc.bottom - rc.top);
    return TRUE;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: geometry PROGRAM [TAIL]\n");
        return 2;
    }
    std::string commandLine = std::string("\"") + argv[1] + "\"";
    if (argc > 2)
        commandLine += std::string(" ") + argv[2];
    Process process = Process::Start(argv[1], commandLine);
    HWND hDlg = process.WaitForWindow(MachineWait(15000), true, kDialogClass);
    if (hDlg == nullptr)
    {
        fprintf(stderr, "geometry: %s showed no window\n", argv[1]);
        return 1;
    }
    RECT rc;
    GetClientRect(hDlg, &rc);
    printf("client %ld %ld\n", rc.right, rc.bottom);
    EnumChildWindows(hDlg, PrintControl, reinterpret_cast<LPARAM>(hDlg));
    if (!IsWindow(hDlg))
    {
        fprintf(stderr, "geometry: the window closed while it was read\n");
        return 1;
    }
    return 0;   // the program is ended with the Process object
}
