// Program entry: the guard's start, its report pipe and companion, and the
// message loop of its window thread.
#include "Companion.h"
#include "FrmMain.h"
#include "GuardPipe.h"
#include "MessageGate.h"
#include "Reports.h"
#include <commctrl.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    HWND main = CreateFrmMain();
    if (!main) return 1;
    GuardThreadMessages(main);
    FrmMainLoad();
    if (!StartGuardPipe(main)) {
        ReportPipeFailure();
        ShowEvents();
    }
    ShowWindow(main, SW_SHOWNORMAL);
    UpdateWindow(main);
    // The loop ends only on the guard's own WM_QUIT, posted once the user
    // has confirmed the exit and the main window has gone: anyone can post
    // one to the thread. What other programs post is dropped here
    // (MessageGate.h). It also wakes when the companion ends, so that it
    // is started again at once.
    for (;;) {
        HANDLE companion = CompanionWaitHandle();
        DWORD count = companion ? 1 : 0;
        if (MsgWaitForMultipleObjectsEx(count, &companion, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0 &&
            count) {
            WatchProtection();
            continue;
        }
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT && !msg.hwnd && !IsWindow(main)) return 0;
            if (DropsPostedMessage(msg, main)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}
