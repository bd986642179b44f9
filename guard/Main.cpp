// Program entry: the guard's start, its report pipe and companion, and the
// message loop of its window thread.
#include "Companion.h"
#include "FrmMain.h"
#include "GuardPipe.h"
#include "MessageGate.h"
#include "OwnProcess.h"
#include "Protection.h"
#include "Reports.h"
#include "Watch.h"
#include <commctrl.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR arguments, int)
{
    // No stranger's code through the system's extension points, where the
    // system enforces that (Windows; Wine accepts it and enforces nothing).
    OptOutOfExtensionPoints();
    // A watcher that started this guard again is known before the guard
    // makes any handle. The report pipe comes next: its name is taken
    // before anyone could learn it.
    TakeOverWatch(arguments);
    bool pipeMade = MakeGuardPipe();
    // Before any window: a window hook's library comes with the first one.
    WatchOwnArrivals();
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    HWND main = CreateFrmMain();
    if (!main) return 1;
    GuardThreadMessages(main);
    // Served, and saying protection is on (as the guard starts), before the
    // hook goes on: the programs it reaches ask the guard for the state at
    // once.
    SetProtectionOn(true);
    bool served = pipeMade && StartGuardPipe(main);
    FrmMainLoad();
    if (!served) {
        ReportPipeFailure();
        ShowEvents();
    } else if (PipeNamesTaken()) {
        ReportPipeNamesTaken(PipeNamesTaken());
        ShowEvents();
    }
    StartWatch();
    ShowWindow(main, SW_SHOWNORMAL);
    UpdateWindow(main);
    // The loop ends only on the guard's own WM_QUIT, posted once the user
    // has confirmed the exit and the main window has gone: anyone can post
    // one to the thread. What other programs post is dropped here
    // (MessageGate.h). It also wakes when the companion or the watcher
    // ends, so that it is started again at once.
    for (;;) {
        HANDLE waits[2];
        DWORD count = 0;
        if (HANDLE companion = CompanionWaitHandle()) waits[count++] = companion;
        if (HANDLE watch = WatchWaitHandle()) waits[count++] = watch;
        DWORD woke = MsgWaitForMultipleObjectsEx(count, waits, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) - WAIT_OBJECT_0;
        if (woke < count) {
            if (waits[woke] == WatchWaitHandle()) KeepWatch();
            else WatchProtection();
            continue;
        }
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            // The user's own exit ends with the token whose check the guard's
            // replies carry: msgsentry then knows it was no kill; the
            // watcher, told first, starts nothing.
            if (msg.message == WM_QUIT && !msg.hwnd && !IsWindow(main)) return (int)EndWatch(GuardExitToken());
            if (DropsPostedMessage(msg, main)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}
