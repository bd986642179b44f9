/*
 * Shows the trusted-program list in a tool window that is created once, hidden on close, and
 * destroyed only by CloseFrmTrust. RefreshFrmTrust redraws the rows only when the list version
 * from Trust.h differs from ShownVersion. It copies the list into a heap block, lists each entry's
 * path and SHA-256, and switches the buttons: an unconfirmed list enables only Confirm and
 * Restore, a confirmed one only Add and Remove. Every button calls into the trust list and then
 * Done, which reports a failure, refreshes the rows and shows the guard's events.
 */
#include "FrmTrust.h"
#include "BoundedText.h"
#include "ControlIds.h"
#include "Controls.h"
#include "FrmMain.h"
#include "MessageGate.h"
#include "Trust.h"
#include "resource.h"
#include <commctrl.h>
#include <commdlg.h>

#define WHITE RGB(0xFF, 0xFF, 0xFF)
#define LIST_BACK RGB(0xEF, 0xF7, 0xFF)

// The state label's text for a confirmed list; RefreshFrmTrust swaps it with UnconfirmedText.
static const char* const ConfirmedText = "以下程序可以读取密码框、设置钩子, 不会被报警或结束";
static const char* const UnconfirmedText = "列表文件已被其他程序修改: 确认之前不信任其中任何程序";

static const ControlSpec Controls[] = {
    {IDC_TRUST_LABELTITLE, KindLabel, "信任的程序", 240, 120, 3000, 285, FontSong14Bold, COLOR_NONE, WHITE, 0, 0},
    {IDC_TRUST_LABELSTATE, KindLabel, ConfirmedText, 240, 540, 6375, 255, FontDefault, COLOR_NONE, WHITE, 0, 0},
    {IDC_LISTVIEWTRUST, KindListView, "", 120, 960, 6615, 3135, FontDefault, LIST_BACK, COLOR_NONE, 0, 0},
    {IDC_TRUST_COMMANDADD, KindButton, "添加程序", 1200, 4560, 1095, 375, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
    {IDC_TRUST_COMMANDREMOVE, KindButton, "移出列表", 2520, 4560, 1095, 375, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
    {IDC_TRUST_COMMANDCONFIRM, KindButton, "确认列表", 3840, 4560, 1095, 375, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
    {IDC_TRUST_COMMANDRESTORE, KindButton, "恢复原列表", 5160, 4560, 1335, 375, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
};
static const int ControlCount = sizeof Controls / sizeof Controls[0];

static HWND TrustWindow;
static HBITMAP Background;
static DWORD ShownVersion;   // of the list the window shows (0: none yet)

// Valid only while TrustWindow is open.
static HWND TrustControl(int id) { return GetDlgItem(TrustWindow, id); }

void RefreshFrmTrust()
{
    // An unchanged version keeps the rows and the selection. WM_DESTROY resets ShownVersion to 0,
    // so a recreated window reloads unless the list's version is also 0.
    if (!TrustWindow || TrustListVersion() == ShownVersion) return;
    TrustList* list = (TrustList*)HeapAlloc(GetProcessHeap(), 0, sizeof(TrustList));
    // On a failed allocation the view and ShownVersion stay as they were, so the next call tries
    // again.
    if (!list) return;
    bool unconfirmed = false;
    // Fills the copy, the unconfirmed flag and ShownVersion in a single call.
    TrustedPrograms(list, &unconfirmed, &ShownVersion);
    HWND view = TrustControl(IDC_LISTVIEWTRUST);
    // The rows are replaced whole, in the list's own order, which CommandRemoveClick relies on.
    SendMessageA(view, LVM_DELETEALLITEMS, 0, 0);
    for (int i = 0; i < list->count; ++i) {
        char hex[Sha256HexChars + 1];
        Sha256Hex(list->entries[i].hash, hex);
        // -1 means no icon; the returned index addresses the hash cell.
        int row = AppendListRow(view, list->entries[i].path, -1);
        SetListCell(view, row, 1, hex);
    }
    HeapFree(GetProcessHeap(), 0, list);
    const int ids[] = {IDC_TRUST_LABELSTATE};
    const char* texts[] = {unconfirmed ? UnconfirmedText : ConfirmedText};
    SetLabelTexts(TrustWindow, ids, texts, 1);
    // Add and Remove work only on a confirmed list; Confirm and Restore only on an unconfirmed
    // one.
    EnableWindow(TrustControl(IDC_TRUST_COMMANDADD), !unconfirmed);
    EnableWindow(TrustControl(IDC_TRUST_COMMANDREMOVE), !unconfirmed);
    EnableWindow(TrustControl(IDC_TRUST_COMMANDCONFIRM), unconfirmed);
    EnableWindow(TrustControl(IDC_TRUST_COMMANDRESTORE), unconfirmed);
}

// After an order: the list and the history show what it did, or the user hears why not.
static void Done(bool ok, const char* failure)
{
    if (!ok) MessageBoxA(TrustWindow, failure, "失败", MB_OK | MB_ICONERROR);
    // The refresh and ShowEvents run whether or not the order succeeded.
    RefreshFrmTrust();
    ShowEvents();
}

static void CommandAddClick()
{
    char path[MAX_PATH] = "";
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = TrustWindow;
    ofn.lpstrFilter = "程序 (*.exe)\0*.exe\0所有文件 (*.*)\0*.*\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    ofn.lpstrTitle = "选择要信任的程序";
    // OFN_NOCHANGEDIR keeps the process's current directory as it was after browsing.
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // A cancel or a dialog error adds nothing.
    if (!GetOpenFileNameA(&ofn)) return;
    Done(AddTrustedFile(path), "无法将该程序加入信任列表: 无法读取程序文件, 或无法写入列表文件。");
}

static void CommandRemoveClick()
{
    int row = SelectedListRow(TrustControl(IDC_LISTVIEWTRUST));
    if (row < 0) {
        MessageBoxA(TrustWindow, "请先选择要移出列表的程序。", "提示", MB_OK | MB_ICONINFORMATION);
        return;
    }
    // The row index is passed as the list index, which holds because RefreshFrmTrust laid the rows
    // out in list order.
    Done(RemoveTrusted(row), "无法写入列表文件, 或列表文件已被其他程序修改。");
}

static LRESULT CALLBACK FrmTrustProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Orders sent from other threads change nothing (posted ones never get here).
    if (IsForeignOrder(message, wParam)) return 0;
    LRESULT result;
    if (HandleLookMessage(hwnd, message, wParam, lParam, Background, Controls, ControlCount, &result)) return result;
    switch (message) {
    case WM_CREATE: {
        TrustWindow = hwnd;
        CreateControls(hwnd, Controls, ControlCount);
        HWND list = TrustControl(IDC_LISTVIEWTRUST);
        AddListColumn(list, 0, "程序", HimetricToPixels(7056));
        AddListColumn(list, 1, "SHA-256", HimetricToPixels(4233));
        return 0;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_TRUST_COMMANDADD: CommandAddClick(); break;
        case IDC_TRUST_COMMANDREMOVE: CommandRemoveClick(); break;
        case IDC_TRUST_COMMANDCONFIRM: Done(ConfirmTrustList(), "无法写入列表文件。"); break;
        case IDC_TRUST_COMMANDRESTORE: Done(RestoreTrustList(), "无法写入列表文件。"); break;
        }
        return 0;
    case WM_CLOSE:
        // Only hidden: TrustWindow and ShownVersion stay, so the next show refreshes only on a
        // change.
        ShowWindow(hwnd, SW_HIDE);
        return 0;
    case WM_DESTROY:
        TrustWindow = NULL;
        ShownVersion = 0;
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

static void CreateFrmTrust(HWND owner)
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    Background = (HBITMAP)LoadImageA(instance, MAKEINTRESOURCEA(IDB_WARN_BG), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FrmTrustProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.lpszClassName = FRMTRUST_CLASS;
    // On a second creation the class already exists and registration fails, but CreateWindowExA
    // uses the existing class.
    RegisterClassExA(&wc);
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT r = {0, 0, TwipsToPixels(6930), TwipsToPixels(5265)};
    AdjustWindowRectEx(&r, style, FALSE, WS_EX_TOOLWINDOW);
    int width = r.right - r.left, height = r.bottom - r.top;
    POINT at = CentreOnOwner(owner, width, height);
    // Starts hidden; ShowFrmTrust shows it.
    CreateWindowExA(WS_EX_TOOLWINDOW, FRMTRUST_CLASS, "Tavrin - 信任的程序", style, at.x, at.y, width, height, owner,
                    NULL, instance, NULL);
}

void ShowFrmTrust(HWND owner)
{
    if (!TrustWindow) CreateFrmTrust(owner);
    // Creation failed: there is nothing to show.
    if (!TrustWindow) return;
    RefreshFrmTrust();
    RECT r;
    GetWindowRect(TrustWindow, &r);
    // Re-centred on the owner's current position every time the window is shown.
    POINT at = CentreOnOwner(GetWindow(TrustWindow, GW_OWNER), r.right - r.left, r.bottom - r.top);
    // Moved without activation; SetForegroundWindow then brings it forward.
    SetWindowPos(TrustWindow, NULL, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(TrustWindow, SW_SHOW);
    SetForegroundWindow(TrustWindow);
}

void CloseFrmTrust()
{
    if (TrustWindow) DestroyWindow(TrustWindow);
}
