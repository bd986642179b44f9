/*
 * Holds the history window: a one-column list of alerts and protection changes that other code
 * appends through AddHistoryEntry, which can be saved to and opened from Record.txt. Two buttons
 * trust the program that a selected alert names. CreateFrmWarn makes the window hidden and only
 * once, and WM_CLOSE only hides it, so rows survive until CloseFrmWarn. An alert row can carry a
 * tag in its lParam; SelectedTag reads it back, hands it to Trust.h's once or always trust, and
 * then ShowEvents shows what followed.
 */
#include "FrmWarn.h"
#include "BoundedText.h"
#include "ControlIds.h"
#include "Controls.h"
#include "FrmMain.h"
#include "MessageGate.h"
#include "Shared.h"
#include "Trust.h"
#include "resource.h"
#include <commctrl.h>

#define LIST_BACK RGB(0xEF, 0xF7, 0xFF)

static const ControlSpec Controls[] = {
    {IDC_LISTVIEWWARN, KindListView, "", 120, 960, 6615, 3135, FontDefault, LIST_BACK, COLOR_NONE, 0, 0},
    {IDC_WARN_COMMANDSAVE, KindButton, "保存记录", 2160, 4560, 1095, 375, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
    {IDC_WARN_COMMANDVIEW, KindButton, "查看记录", 3480, 4560, 1095, 375, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
    {IDC_WARN_TRUSTONCE, KindButton, "信任一次", 4680, 4560, 975, 375, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
    {IDC_WARN_TRUSTALWAYS, KindButton, "始终信任", 5760, 4560, 975, 375, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
};
static const int ControlCount = sizeof Controls / sizeof Controls[0];

// Set at WM_CREATE and cleared at WM_DESTROY; while it is NULL, AddHistoryEntry drops its rows.
static HWND WarnWindow;
static HBITMAP Background;

static HWND ListViewWarn() { return GetDlgItem(WarnWindow, IDC_LISTVIEWWARN); }

// Appends a dated header, then one line per row, and returns false at the first failed write;
// lines already written stay in the file.
static bool SaveHistory(const char* path)
{
    char date[64], time[64], header[160];
    DateStamp(date, sizeof date);
    TimeStamp(time, sizeof time);
    FormatText(header, sizeof header, "%s   %s", date, time);
    if (!AppendRecordLine(path, header)) return false;
    HWND list = ListViewWarn();
    int n = ListRowCount(list);
    for (int i = 0; i < n; ++i) {
        char text[2048];
        GetListCell(list, i, 0, text, sizeof text);
        if (!AppendRecordLine(path, text)) return false;
    }
    return true;
}

static void CommandSaveClick()
{
    char path[MAX_PATH + 16], message[MAX_PATH + 64];
    // The same file that CommandViewClick opens.
    RecordFile("Record.txt", path, sizeof path);
    if (SaveHistory(path)) {
        FormatText(message, sizeof message, "记录已保存到：%s", path);
        MessageBoxA(WarnWindow, message, "成功", MB_OK | MB_ICONINFORMATION);
    } else {
        FormatText(message, sizeof message, "无法写入记录文件：%s\r\n请检查文件是否只读或正被其他程序使用。", path);
        MessageBoxA(WarnWindow, message, "失败", MB_OK | MB_ICONERROR);
    }
}

static void CommandViewClick()
{
    char path[MAX_PATH + 16];
    RecordFile("Record.txt", path, sizeof path);
    OpenInNotepad(WarnWindow, path);
}

// The alerted program of the selected row, or 0.
static DWORD SelectedTag()
{
    HWND list = ListViewWarn();
    LVITEMA item = {};
    item.mask = LVIF_PARAM;
    // SelectedListRow gives a negative index when no row is selected, which yields 0.
    item.iItem = SelectedListRow(list);
    if (item.iItem < 0 || !SendMessageA(list, LVM_GETITEMA, 0, (LPARAM)&item)) return 0;
    // AddHistoryEntry sets lParam only for a nonzero tag, so rows added without one are never
    // given a program here.
    return (DWORD)item.lParam;
}

// Trust for the program an alert names: that process for its lifetime
// (once), or its file on the list (always).
static void CommandTrustClick(bool always)
{
    DWORD tag = SelectedTag();
    if (!tag) {
        MessageBoxA(WarnWindow, "请先选择一条发现盗号程序的记录。", "提示", MB_OK | MB_ICONINFORMATION);
        return;
    }
    char what[MAX_PATH + 1];
    TrustOutcome outcome = always ? TrustAlertedAlways(tag, what, sizeof what) : TrustAlertedOnce(tag, what, sizeof what);
    // For "always" the record is too old to find its program; for "once" the process has ended.
    if (outcome == TrustGone)
        MessageBoxA(WarnWindow, always ? "这条记录太旧, 已查不到它的程序。" : "该进程已经结束。", "提示",
                    MB_OK | MB_ICONINFORMATION);
    if (outcome == TrustFailed)
        MessageBoxA(WarnWindow, "无法将该程序加入信任列表: 无法读取程序文件, 无法写入列表文件, 或列表文件已被其他程序修改、有待确认。",
                    "失败", MB_OK | MB_ICONERROR);
    // Runs for every outcome, success included, so the history shows what the trust did.
    ShowEvents();
}

static LRESULT CALLBACK FrmWarnProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Orders sent from other threads change nothing (posted ones never get here).
    if (IsForeignOrder(message, wParam)) return 0;
    LRESULT result;
    if (HandleLookMessage(hwnd, message, wParam, lParam, Background, Controls, ControlCount, &result)) return result;
    switch (message) {
    case WM_CREATE: {
        WarnWindow = hwnd;
        CreateControls(hwnd, Controls, ControlCount);
        HWND list = ListViewWarn();
        AddListColumn(list, 0, "记录", HimetricToPixels(8819));
        // Its image indices are the history icons minus one (see AddHistoryEntry).
        HIMAGELIST images = ImageList_LoadImageA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDB_WARN_LIST), 16, 0,
                                                 RGB(0xC0, 0xC0, 0xC0), IMAGE_BITMAP, LR_CREATEDIBSECTION);
        SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)images);
        return 0;
    }
    case WM_COMMAND:
        // Separate tests, but only one id can match.
        if (LOWORD(wParam) == IDC_WARN_COMMANDSAVE) CommandSaveClick();
        if (LOWORD(wParam) == IDC_WARN_COMMANDVIEW) CommandViewClick();
        if (LOWORD(wParam) == IDC_WARN_TRUSTONCE) CommandTrustClick(false);
        if (LOWORD(wParam) == IDC_WARN_TRUSTALWAYS) CommandTrustClick(true);
        return 0;
    case WM_CLOSE:
        // The history lives as long as the program: closing only hides it.
        ShowWindow(hwnd, SW_HIDE);
        return 0;
    case WM_DESTROY:
        WarnWindow = NULL;
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void CreateFrmWarn(HWND owner)
{
    // Only one window is ever made while one is open.
    if (WarnWindow) return;
    HINSTANCE instance = GetModuleHandleA(NULL);
    Background = (HBITMAP)LoadImageA(instance, MAKEINTRESOURCEA(IDB_WARN_BG), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FrmWarnProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.lpszClassName = FRMWARN_CLASS;
    RegisterClassExA(&wc);
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT r = {0, 0, TwipsToPixels(6930), TwipsToPixels(5265)};
    AdjustWindowRectEx(&r, style, FALSE, WS_EX_TOOLWINDOW);
    int width = r.right - r.left, height = r.bottom - r.top;
    POINT at = CentreOnOwner(owner, width, height);
    // Starts hidden; ShowFrmWarn shows it.
    CreateWindowExA(WS_EX_TOOLWINDOW, FRMWARN_CLASS, "Tavrin - 历史记录", style, at.x, at.y, width, height, owner,
                    NULL, instance, NULL);
}

void AddHistoryEntry(const char* text, int icon, DWORD tag)
{
    if (!WarnWindow) return;
    // Icons are 1-based and images 0-based: icon 1 is image 0, icon 2 is image 1, and icon 0 gives
    // -1.
    int row = AppendListRow(ListViewWarn(), text, icon - 1);
    // A failed append (row < 0) or a row without a tag leaves lParam untouched.
    if (!tag || row < 0) return;
    LVITEMA item = {};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    item.lParam = (LPARAM)tag;
    SendMessageA(ListViewWarn(), LVM_SETITEMA, 0, (LPARAM)&item);
}

void ShowFrmWarn()
{
    if (!WarnWindow) return;
    // Centred on the main window where it stands now.
    RECT r;
    GetWindowRect(WarnWindow, &r);
    // The owner is the window passed to CreateFrmWarn, so the window follows it where it stands
    // now.
    POINT at = CentreOnOwner(GetWindow(WarnWindow, GW_OWNER), r.right - r.left, r.bottom - r.top);
    SetWindowPos(WarnWindow, NULL, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(WarnWindow, SW_SHOW);
    SetForegroundWindow(WarnWindow);
}

void CloseFrmWarn()
{
    if (WarnWindow) DestroyWindow(WarnWindow);
}
