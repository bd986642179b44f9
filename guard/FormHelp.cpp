#include "FormHelp.h"
#include "ControlIds.h"
#include "Controls.h"
#include "MessageGate.h"
#include "Maker.h"
#include "resource.h"

#define HELP_CAPTION "Tavrin 使用帮助"

// Lines separated by CR LF, no line break after the last one; the last four
// are the maker's contact lines, settings of the build.
static const char HelpText[] =
    HELP_CAPTION "\r\n"
    "========================================\r\n"
    "密码防盗首选产品，特别适用于QQ、MSN、ICQ、UC、网络游戏(传奇、大话、奇迹、U0、大海战、龙与地下城等等)"
    "等常用程序的密码防盗。独创的智能分析技术可保证查杀任何未知盗号程序。\r\n"
    "\r\n"
    "1、软件运行后自动启动防盗系统，默认情况下当发现盗号行为时，会发出报警、弹出主窗体并自动查杀盗号程序。"
    "也可手动通过\"结束进程\"功能杀掉内存中的可疑进程。\r\n"
    "2、进程分析功能用于防止用户使用的进程被植入非法盗号模块。对于分析结果中标记为红色的DLL文件可以对照"
    "\"常见DLL\"或通过在Google搜索进一步确认其是否为盗号程序。\r\n"
    "3、如果您有任何问题，请及时联系我们。\r\n"
    MAKER_AUTHOR "\r\n"
    MAKER_IM "\r\n"
    MAKER_EMAIL "\r\n"
    MAKER_WEB_LINE;

static const ControlSpec Controls[] = {
    {IDC_LABELHELP, KindLabel, HelpText, 360, 240, 4215, 3975, FontSong9, COLOR_NONE, COLOR_NONE, 0, 0},
    {IDC_COMMANDOK, KindButton, "确定", 1440, 4920, 1815, 375, FontSong9, COLOR_NONE, COLOR_NONE, 0, 0},
};
static const int ControlCount = sizeof Controls / sizeof Controls[0];

// Size of the window's client area (twips), like every other window's.
#define HELP_WIDTH 4935
#define HELP_HEIGHT 5835

static HWND HelpWindow;

static LRESULT CALLBACK FormHelpProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Orders sent from other threads change nothing (posted ones never get here).
    if (IsForeignOrder(message, wParam)) return 0;
    switch (message) {
    case WM_CREATE:
        CreateControls(hwnd, Controls, ControlCount);
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_COMMANDOK && HIWORD(wParam) == BN_CLICKED) CloseFormHelp();
        return 0;
    case WM_CLOSE:
        CloseFormHelp();
        return 0;
    case WM_DESTROY:
        if (HelpWindow == hwnd) HelpWindow = NULL;
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The text wraps within the label's width. Where the screen font's lines are
// taller than planned, the label, the button below it and the window grow by
// what the text needs, so that no line is cut off.
static void FitHelpText(HWND hwnd)
{
    HWND label = GetDlgItem(hwnd, IDC_LABELHELP);
    RECT have;
    GetClientRect(label, &have);
    RECT need = have;
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageA(label, WM_GETFONT, 0, 0));
    DrawTextA(dc, HelpText, -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    int extra = need.bottom - have.bottom;
    if (extra <= 0) return;
    SetWindowPos(label, NULL, 0, 0, have.right, need.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    HWND button = GetDlgItem(hwnd, IDC_COMMANDOK);
    RECT r;
    GetWindowRect(button, &r);
    MapWindowPoints(NULL, hwnd, (POINT*)&r, 2);
    SetWindowPos(button, NULL, r.left, r.top + extra, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetWindowRect(hwnd, &r);
    SetWindowPos(hwnd, NULL, 0, 0, r.right - r.left, r.bottom - r.top + extra, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

static bool RegisterFormHelp(HINSTANCE instance)
{
    WNDCLASSEXA wc = {};
    if (GetClassInfoExA(instance, FORMHELP_CLASS, &wc)) return true;
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FormHelpProc;
    wc.hInstance = instance;
    wc.hIcon = (HICON)LoadImageA(instance, MAKEINTRESOURCEA(IDI_HELP), IMAGE_ICON, 32, 32, 0);
    wc.hIconSm = (HICON)LoadImageA(instance, MAKEINTRESOURCEA(IDI_HELP), IMAGE_ICON, 16, 16, 0);
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.lpszClassName = FORMHELP_CLASS;
    return RegisterClassExA(&wc) != 0;
}

void ShowFormHelp(HWND owner)
{
    if (!HelpWindow) {
        HINSTANCE instance = GetModuleHandleA(NULL);
        if (!RegisterFormHelp(instance)) return;
        DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        RECT outer = {0, 0, TwipsToPixels(HELP_WIDTH), TwipsToPixels(HELP_HEIGHT)};
        AdjustWindowRectEx(&outer, style, FALSE, WS_EX_DLGMODALFRAME);
        HelpWindow = CreateWindowExA(WS_EX_DLGMODALFRAME, FORMHELP_CLASS, HELP_CAPTION, style, 0, 0,
                                     outer.right - outer.left, outer.bottom - outer.top, owner, NULL, instance, NULL);
        if (!HelpWindow) return;
        FitHelpText(HelpWindow);
        RECT r;
        GetWindowRect(HelpWindow, &r);
        POINT at = CentreOnOwner(owner, r.right - r.left, r.bottom - r.top);
        SetWindowPos(HelpWindow, NULL, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // A dialog frame shows no class icon: the window gets the class's icons as its own.
        SendMessageA(HelpWindow, WM_SETICON, ICON_BIG, GetClassLongPtrA(HelpWindow, GCLP_HICON));
        SendMessageA(HelpWindow, WM_SETICON, ICON_SMALL, GetClassLongPtrA(HelpWindow, GCLP_HICONSM));
    }
    ShowWindow(HelpWindow, SW_SHOW);
    SetForegroundWindow(HelpWindow);
}

void CloseFormHelp()
{
    if (HelpWindow) DestroyWindow(HelpWindow);
}
