#include "Main.h"
#include "FrmMain.h"
#include "GuardPipe.h"
#include "Reports.h"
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

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    HWND main = CreateFrmMain();
    if (!main) return 1;
    RequestsQueued = RegisterWindowMessageA("Tavrin.RequestsQueued");
    FrmMainLoad(GuardWindowProc);
    if (!StartGuardPipe(main, RequestsQueued)) ReportPipeFailure();
    ShowWindow(main, SW_SHOWNORMAL);
    UpdateWindow(main);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
