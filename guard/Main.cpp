#include "Main.h"
#include "Companion.h"
#include "FrmMain.h"
#include "GuardPipe.h"
#include "Reports.h"
#include "Watch.h"
#include <commctrl.h>

// Wakes the window thread when the report pipe has queued requests. It
// carries nothing; whoever else posts it wakes the thread to an empty queue.
static UINT RequestsQueued;

LRESULT CALLBACK GuardWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SYSCOMMAND && wParam == SC_MINIMIZE) {
        LRESULT result = CallWindowProcA(OldWndProc, hWnd, message, wParam, lParam);
        ShowWindow(hWnd, SW_HIDE);
        return result;
    }
    if (message == TrayCallbackMessage && lParam == WM_LBUTTONDBLCLK) {
        ShowWindow(hWnd, SW_SHOW);
        SendMessageA(hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
        return 0;
    }
    if (message == RequestsQueued && RequestsQueued) {
        HandleQueuedRequests();
        return 0;
    }
    if (message == WM_COPYDATA) HandleOldReport(lParam);
    return CallWindowProcA(OldWndProc, hWnd, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR arguments, int)
{
    // A watcher that started this guard again is known before the guard
    // makes any handle. The report pipe comes next: its name is taken
    // before anyone could learn it.
    TakeOverWatch(arguments);
    bool pipeMade = MakeGuardPipe();
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    HWND main = CreateFrmMain();
    if (!main) return 1;
    RequestsQueued = RegisterWindowMessageA(GUARD_REQUESTS_QUEUED_MESSAGE);
    FrmMainLoad(GuardWindowProc);
    if (!pipeMade || !StartGuardPipe(main, RequestsQueued)) ReportPipeFailure();
    else if (PipeNamesTaken()) ReportPipeNamesTaken(PipeNamesTaken());
    StartWatch();
    ShowWindow(main, SW_SHOWNORMAL);
    UpdateWindow(main);
    // The loop ends only on the guard's own WM_QUIT, posted once the user
    // has confirmed the exit: anyone can post one to the thread. It also
    // wakes when the companion or the watcher ends, so that it is started
    // again at once.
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
            if (msg.message == WM_QUIT) {
                // The user's own exit ends with the token the guard's
                // replies carry: msgsentry then knows it was no kill.
                if (ExitRequested) return (int)EndWatch(GuardExitToken());
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}
