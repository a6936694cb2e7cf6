/* Keeps a rig's Wine prefix up between the programs that run in it.
 *
 * Wine starts its background processes (services, the desktop) from the
 * first program that needs them, hands them that program's output, and
 * ends them a second after the last program that uses the desktop has
 * ended. A test program would then start them again, and whoever reads its
 * output would wait for them instead of it. The rig starts this program
 * first, with the rig's log as its output: a hidden window keeps it on the
 * desktop, so that Wine's processes start once, here, and stay until the
 * rig stops. It writes "ready" once the desktop is up.
 */
#include <windows.h>

#include <stdio.h>

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow)
{
    MSG msg;

    (void)hPrevInstance;
    (void)lpCmdLine;
    (void)nCmdShow;
    if (CreateWindowA("STATIC", "rig anchor", WS_POPUP, 0, 0, 0, 0, NULL, NULL, hInstance, NULL) == NULL)
        return 1;
    fputs("ready\n", stdout);
    fflush(stdout);
    while (GetMessageA(&msg, NULL, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}
