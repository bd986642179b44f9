#include "Main.h"
#include "FrmMain.h"
#include "FrmWarn.h"
#include "Shared.h"
#include <commctrl.h>

WNDPROC OldWndProc;
int ExitRequested;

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
    if (message == WM_COPYDATA) HandleSuspectReport(lParam);
    return CallWindowProcA(OldWndProc, hWnd, message, wParam, lParam);
}

void HandleSuspectReport(LPARAM lParam)
{
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    HWND main = CreateFrmMain();
    if (!main) return 1;
    FrmMainLoad();
    ShowWindow(main, SW_SHOWNORMAL);
    UpdateWindow(main);
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
