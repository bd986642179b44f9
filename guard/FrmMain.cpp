#include "FrmMain.h"
#include "AutoRun.h"
#include "BoundedText.h"
#include "BringIn.h"
#include "Companion.h"
#include "ControlIds.h"
#include "Controls.h"
#include "Events.h"
#include "Shield.h"
#include "FormHelp.h"
#include "FrmModule.h"
#include "FrmTrust.h"
#include "FrmWarn.h"
#include "GuardContract.h"
#include "Libraries.h"
#include "Maker.h"
#include "MessageGate.h"
#include "Process.h"
#include "Protection.h"
#include "Reports.h"
#include "Shared.h"
#include "Suspects.h"
#include "Trust.h"
#include "resource.h"
#include <commctrl.h>
#include <mmsystem.h>

#define WHITE RGB(0xFF, 0xFF, 0xFF)
#define SETTING_BACK RGB(0x73, 0x9A, 0xF7)
#define LOG_BACK RGB(0xEF, 0xF7, 0xFF)
#define FRAME_LEFT 120
#define FRAME_TOP 5040

// The controls in the window's own order (twips; check boxes placed inside FrameSetting).
static const ControlSpec Controls[] = {
    {IDC_TEXTRECORD, KindText, "", 240, 3240, 1935, 675, FontDefault, LOG_BACK, COLOR_NONE, 0, 0},
    {IDC_COMMANDTRUST, KindButton, "信任的程序", 240, 4320, 1935, 375, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
    {IDC_FRAMESETTING, KindFrame, "设置", 120, 5040, 7455, 615, FontDefault, SETTING_BACK, WHITE, 0, 0},
    {IDC_CHECKAUTORUN, KindCheck, "系统启动后自动运行", FRAME_LEFT + 120, FRAME_TOP + 240, 2055, 255, FontDefault,
     SETTING_BACK, WHITE, 0, FlagChecked},
    {IDC_CHECKREFRESH, KindCheck, "自动刷新进程", FRAME_LEFT + 2520, FRAME_TOP + 240, 1575, 255, FontDefault,
     SETTING_BACK, WHITE, 0, FlagChecked},
    {IDC_CHECKAUTOKILL, KindCheck, "发现盗号程序时自动杀掉进程", FRAME_LEFT + 4320, FRAME_TOP + 240, 2775, 255,
     FontSong9, SETTING_BACK, WHITE, 0, FlagChecked},
    {IDC_COMMANDHISTORY, KindPictureButton, "历史记录", 6600, 680, 975, 855, FontDefault, WHITE, COLOR_NONE,
     IDI_BTN_HISTORY, 0},
    {IDC_COMMANDHELP, KindPictureButton, "使用帮助", 5520, 680, 975, 855, FontDefault, WHITE, COLOR_NONE, IDI_BTN_HELP,
     0},
    {IDC_COMMANDKILL, KindPictureButton, "结束进程", 4440, 680, 975, 855, FontSong9, WHITE, COLOR_NONE, IDI_BTN_KILL, 0},
    {IDC_COMMANDREFRESH, KindPictureButton, "刷新进程", 3360, 680, 975, 855, FontSong9, WHITE, COLOR_NONE,
     IDI_BTN_REFRESH, 0},
    {IDC_COMMANDPROCESS, KindPictureButton, "进程分析", 2280, 680, 975, 855, FontSong9, WHITE, COLOR_NONE,
     IDI_BTN_PROCESS, 0},
    {IDC_COMMANDSTOP, KindPictureButton, "停止", 1200, 680, 975, 855, FontSong9, WHITE, COLOR_NONE, IDI_BTN_STOP, 0},
    {IDC_COMMANDSTART, KindPictureButton, "启动", 120, 680, 975, 855, FontSong9, WHITE, COLOR_NONE, IDI_BTN_START, 0},
    {IDC_LISTVIEWMAIN, KindListView, "", 2400, 1680, 5220, 3195, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
    {IDC_LABELFIXDEL, KindLabel, "手动清除的盗号程序数：", 240, 2880, 2415, 255, FontDefault, COLOR_NONE, COLOR_NONE, 0,
     0},
    {IDC_LABELAUTODEL, KindLabel, "自动清除的盗号程序数：", 240, 2520, 2415, 255, FontDefault, COLOR_NONE, COLOR_NONE,
     0, 0},
    {IDC_LABELSHIT, KindLabel, "已发现盗号程序个数：", 240, 2160, 2415, 255, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
    {IDC_LABELALLPROCESS, KindLabel, "活动进程总数：", 240, 1800, 2415, 255, FontDefault, COLOR_NONE, COLOR_NONE, 0,
     0},
    {IDC_LABELSHIELD, KindLabel, "", 240, 3930, 2055, 375, FontDefault, COLOR_NONE, COLOR_NONE, 0, 0},
    {IDC_LABELCOPYRIGHT, KindLabel, MAKER_COPYRIGHT, 3360, 5685, 4110, 225, FontDefault, COLOR_NONE, WHITE, 0,
     FlagAutoSize | FlagNotify},
    {IDC_LABELENAME, KindLabel, "Tavrin  1.0", 4200, 360, 2550, 225, FontDefault, COLOR_NONE, WHITE, 0, FlagAutoSize},
    {IDC_LABELNAME, KindLabel, "Tavrin", 1080, 240, 3045, 300, FontSong15Bold, COLOR_NONE, WHITE, 0, FlagAutoSize},
};
static const int ControlCount = sizeof Controls / sizeof Controls[0];

NOTIFYICONDATAA TrayIconData;
static HWND MainWindow;
static HBITMAP Background;
static HCURSOR LinkCursor;
static UINT TaskbarCreated;
// Wakes the window thread when the guard's decisions have written events.
// It carries nothing; whoever else posts it wakes the thread to what the
// guard itself queued.
static UINT EventsQueued;

HWND FrmMainWindow() { return MainWindow; }
static HWND FrmMainControl(int id) { return GetDlgItem(MainWindow, id); }

static bool FrmMainChecked(int id) { return SendMessageA(FrmMainControl(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void AddTuoPan()
{
    ZeroMemory(&TrayIconData, sizeof TrayIconData);
    TrayIconData.cbSize = NOTIFYICONDATAA_V1_SIZE;
    TrayIconData.hWnd = MainWindow;
    TrayIconData.uID = 0;
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    TrayIconData.uCallbackMessage = TrayCallbackMessage;
    TrayIconData.hIcon = (HICON)SendMessageA(MainWindow, WM_GETICON, ICON_SMALL, 0);
    CopyText(TrayIconData.szTip, sizeof TrayIconData.szTip, "Tavrin");
    Shell_NotifyIconA(NIM_ADD, &TrayIconData);
}

static void AppendActivityLine(const char* entry)
{
    HWND box = FrmMainControl(IDC_TEXTRECORD);
    int length = GetWindowTextLengthA(box);
    int size = length + lstrlenA(entry) + 3;
    char* text = (char*)HeapAlloc(GetProcessHeap(), 0, size);
    if (!text) return;
    if (GetWindowTextA(box, text, length + 1) <= 0) text[0] = 0;
    AppendText(text, size, "\r\n");
    AppendText(text, size, entry);
    SetWindowTextA(box, text);
    HeapFree(GetProcessHeap(), 0, text);
    // The box's Change event: the caret goes to the end, so the newest entry shows.
    int end = GetWindowTextLengthA(box);
    SendMessageA(box, EM_SETSEL, end, end);
    SendMessageA(box, EM_SCROLLCARET, 0, 0);
}

// An elevated guard on Vista and later would get no report from an ordinary
// process: the system drops messages from lower integrity levels.
static void AllowReportsThroughMessageFilter()
{
    typedef BOOL(WINAPI * FilterExFn)(HWND, UINT, DWORD, void*);
    typedef BOOL(WINAPI * FilterFn)(UINT, DWORD);
    HMODULE user32 = GetModuleHandleA("user32.dll");
    FilterExFn filterEx = (FilterExFn)(void*)GetProcAddress(user32, "ChangeWindowMessageFilterEx");
    if (filterEx) {
        filterEx(MainWindow, WM_COPYDATA, 1 /* MSGFLT_ALLOW */, NULL);
        return;
    }
    FilterFn filter = (FilterFn)(void*)GetProcAddress(user32, "ChangeWindowMessageFilter");
    if (filter) filter(WM_COPYDATA, 1 /* MSGFLT_ADD */);
}

void AppendTerminationEntry(const char* message, const char* name)
{
    char entry[1200];
    TimeStamp(entry, 64);
    AppendText(entry, sizeof entry, "\r\n");
    AppendText(entry, sizeof entry, message);
    AppendText(entry, sizeof entry, "\r\n");
    AppendText(entry, sizeof entry, name);
    AppendActivityLine(entry);
}

// ---- What the guard's decisions tell

static bool IsOrdinaryFile(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

// The main window comes forward (from the tray too) and the alert sounds.
static void Alert()
{
    char program[MAX_PATH];
    if (ShieldedEntry(program, sizeof program)) {
        // A password is being typed: the window neither takes the focus nor
        // comes over the program the user types into (its keys stay in the
        // box, the entry stays shielded); it flashes, the sound plays, and
        // the history holds what was found.
        FlashWindow(MainWindow, TRUE);
    } else {
        SendMessageA(MainWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
        if (!IsWindowVisible(MainWindow)) ShowWindow(MainWindow, SW_SHOW);
        SetForegroundWindow(MainWindow);
    }
    char sound[MAX_PATH + 16];
    ProgramFile("Alert.wav", sound, sizeof sound);
    if (IsOrdinaryFile(sound)) PlaySoundA(sound, NULL, SND_ASYNC);
}

static void ShowShield();

// Everything queued is shown in order; the alerts among it come forward
// once, the counters are shown once.
void ShowEvents()
{
    bool alerted = false, counters = false, shield = false;
    GuardEvent e;
    while (TakeEvent(&e)) {
        switch (e.kind) {
        case EventHistory: AddHistoryEntry(e.text, e.icon, e.tag); break;
        case EventActivity: AppendActivityLine(e.text); break;
        case EventCounters: counters = true; break;
        case EventAlert:
            if (!alerted) Alert();
            alerted = true;
            break;
        case EventBringIn: BringSentryIntoProcesses(); break;
        case EventShield: shield = true; break;
        }
    }
    if (counters) ShowCounters();
    if (shield) ShowShield();
    DWORD dropped = TakeDroppedEvents();
    if (dropped) {
        char entry[160];
        TimeStamp(entry, 64);
        int used = lstrlenA(entry);
        FormatText(entry + used, sizeof entry - used, " 记录过多, 有 %lu 条未能显示", (unsigned long)dropped);
        AddHistoryEntry(entry, IconSuspect);
        AppendActivityLine(entry);
    }
}

// ---- Process list and counters

// A fill writes its rows from position next on: over the rows of an earlier
// fill while there are any, then at the end of the list.
struct ProcessFill {
    HWND list;
    int next, count;
    bool redrawOff;
};

static void PutProcessRow(const ProcessRow* row, void* context)
{
    ProcessFill* fill = (ProcessFill*)context;
    if (fill->next < fill->count) {
        SetListCell(fill->list, fill->next, 0, row->number);
    } else {
        if (!fill->redrawOff) SendMessageA(fill->list, WM_SETREDRAW, FALSE, 0);
        fill->redrawOff = true;
        AppendListRow(fill->list, row->number, -1);
        ++fill->count;
    }
    SetListCell(fill->list, fill->next, 1, row->id);
    SetListCell(fill->list, fill->next, 2, row->name);
    ++fill->next;
}

// One row per running process from row first on; rows after them go.
static void FillProcessRows(int first)
{
    HWND list = FrmMainControl(IDC_LISTVIEWMAIN);
    ProcessFill fill = {list, first, ListRowCount(list), false};
    WalkProcesses(PutProcessRow, &fill);
    while (fill.count > fill.next) SendMessageA(list, LVM_DELETEITEM, --fill.count, 0);
    if (fill.redrawOff) {
        SendMessageA(list, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(list, NULL, TRUE);
    }
    SetActiveProcessCount(ListRowCount(list));
    ShowCounters();
}

void FillProcessList() { FillProcessRows(ListRowCount(FrmMainControl(IDC_LISTVIEWMAIN))); }

void ShowCounters()
{
    static const int ids[] = {IDC_LABELALLPROCESS, IDC_LABELSHIT, IDC_LABELAUTODEL, IDC_LABELFIXDEL};
    static const char* const texts[] = {"活动进程总数：", "已发现盗号程序个数：", "自动清除的盗号程序数：",
                                        "手动清除的盗号程序数："};
    CounterBlock counters = CurrentCounters();
    const int values[] = {counters.ActiveProcessCount, counters.FoundCount, counters.AutoKilledCount,
                          counters.ManualKilledCount};
    char captions[4][64];
    const char* shown[4];
    for (int i = 0; i < 4; ++i) {
        FormatText(captions[i], sizeof captions[i], "%s%d", texts[i], values[i]);
        shown[i] = captions[i];
    }
    SetLabelTexts(MainWindow, ids, shown, 4);
}

// While a password entry is shielded, the window names its program and
// the tray icon's tip says so.
static void ShowShield()
{
    char program[MAX_PATH], text[MAX_PATH + 64];
    bool shielded = ShieldedEntry(program, sizeof program);
    if (shielded) FormatText(text, sizeof text, "密码输入保护中：%s", program);
    else text[0] = 0;
    const int ids[] = {IDC_LABELSHIELD};
    const char* shown[] = {text};
    SetLabelTexts(MainWindow, ids, shown, 1);
    CopyText(TrayIconData.szTip, sizeof TrayIconData.szTip, shielded ? "Tavrin - 密码输入保护中" : "Tavrin");
    Shell_NotifyIconA(NIM_MODIFY, &TrayIconData);
}

// ---- Load and Unload

static void RemoveTrayIcon() { Shell_NotifyIconA(NIM_DELETE, &TrayIconData); }

static void SwitchProtectionOn();

void FrmMainLoad()
{
    CreateFrmWarn(MainWindow);
    LoadTrustList();
    EventsQueued = RegisterWindowMessageA(GUARD_REQUESTS_QUEUED_MESSAGE);
    SetEventWake(MainWindow, EventsQueued);
    AllowReportsThroughMessageFilter();
    AddTuoPan();
    SetBindingFailureCleanup(RemoveTrayIcon);
    FillProcessList();
    // On from the start (the state may be on already: the pipe says so
    // while the window is made).
    SwitchProtectionOn();
    RegisterAutoRun();
}

void FrmMainUnload(int* cancel)
{
    if (MessageBoxA(MainWindow, "确定要退出Tavrin吗？", "请确认", MB_YESNO | MB_ICONQUESTION) != IDYES) {
        *cancel = 1;
        return;
    }
    SetProtectionOn(false);
    WatchNewProcesses(false);
    UnHook();
    StopCompanion();
    Shell_NotifyIconA(NIM_DELETE, &TrayIconData);
    SetEventWake(NULL, 0);
    CloseFrmWarn();
    CloseFrmModule();
    CloseFormHelp();
    CloseFrmTrust();
}

// ---- Protection switch

// The time stamp takes at most 64 bytes of the entry (the user's time
// format may be of any length); the text is cut to fit after it.
static void LogProtection(const char* what)
{
    char entry[256];
    TimeStamp(entry, 64);
    AppendText(entry, sizeof entry, what);
    PostHistory(entry, IconProtection);
    TimeStamp(entry, 64);
    AppendText(entry, sizeof entry, what);
    PostActivity(entry);
    ShowEvents();
}

// The buttons and the auto-kill check box show the state that Protection.h
// holds (shown again at the timer, whatever another program did to them).
static void ShowProtection()
{
    bool on = ProtectionOn();
    EnableWindow(FrmMainControl(IDC_COMMANDSTART), !on);
    EnableWindow(FrmMainControl(IDC_COMMANDSTOP), on);
    if (FrmMainChecked(IDC_CHECKAUTOKILL) != AutoKillOn())
        SendMessageA(FrmMainControl(IDC_CHECKAUTOKILL), BM_SETCHECK, AutoKillOn() ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Protection goes on before the hook is set: the programs the hook reaches
// ask the guard for the state at once.
static void SwitchProtectionOn()
{
    SetProtectionOn(true);
    SetHook();
    ShowProtection();
    LogProtection("  Tavrin - 防盗系统启动");
    char gap[96];
    if (!StartCompanion(gap, sizeof gap)) LogProtection(gap);
    WatchNewProcesses(true);
}

void CommandStartClick()
{
    if (!ProtectionOn()) SwitchProtectionOn();
}

void CommandStopClick()
{
    if (!ProtectionOn()) return;
    SetProtectionOn(false);
    WatchNewProcesses(false);
    UnHook();
    StopCompanion();
    ShowProtection();
    LogProtection("  Tavrin - 防盗系统停止");
}

// Logs what a bring-in pass of one side did: how many processes it reached
// and which it could not. The names make a long line: built with bounds.
static void LogBringIn(const char* library, const BringInTally& t)
{
    char text[2][sizeof t.names + 96];
    int lines = 0;
    if (t.reached) FormatText(text[lines++], sizeof text[0], " 已将 %s 载入 %lu 个运行中的进程", library, (unsigned long)t.reached);
    if (t.unreached)
        FormatText(text[lines++], sizeof text[0], " 无法将 %s 载入 %lu 个进程: %s%s", library, (unsigned long)t.unreached, t.names,
                  t.unnamed ? " ..." : "");
    for (int i = 0; i < lines; ++i) {
        char entry[sizeof text[i] + 128];
        TimeStamp(entry, 128);
        int used = lstrlenA(entry);
        lstrcpynA(entry + used, text[i], sizeof entry - used);
        PostHistory(entry, IconProtection);
        PostActivity(entry);
    }
    ShowEvents();
}

// The guard watches its parts: a companion that ended is started again, the
// hook thread of msgsentry too; what cannot be started again is said, and
// the window never shows protection on while the 32-bit hook is off.
void WatchProtection()
{
    char line[160];
    if (WatchCompanion(line, sizeof line)) LogProtection(line);
    BringInSummary brought;
    if (TakeBringInSummary(&brought)) {
        if (brought.own) LogBringIn(SENTRY_FILE_NAME, brought.ownTally);
        if (brought.companion) LogBringIn(SENTRY64_FILE_NAME, brought.companionTally);
    }
    if (!ProtectionOn() || SentryHookRunning() != 0) return;
    bool removed = SentryHookRemoved();
    SetHook();
    if (SentryHookRunning() != 0) {
        LogProtection(removed ? " 32位程序保护已重新启动: " SENTRY_FILE_NAME " 的钩子被其他程序移除"
                              : " 32位程序保护已重新启动: " SENTRY_FILE_NAME " 的钩子线程已停止");
        return;
    }
    LogProtection(" 32位程序未受保护: " SENTRY_FILE_NAME " 的钩子线程无法重新启动");
    CommandStopClick();
}

// ---- Process list

// The list is emptied and filled again. The rows of the last fill are
// written over rather than deleted and added again: the list view keeps its
// scroll bar and need not redraw a cell whose text stays the same (Wine's
// leaves such cells alone), so a refresh that finds the same processes
// costs little more than the walk.
void CommandRefreshClick()
{
    ClearListView(FrmMainControl(IDC_LISTVIEWMAIN));
    FillProcessRows(0);
}

static void TimerRefreshTimer()
{
    FlushHeldRefusals();
    WatchTrustFile();
    RefreshFrmTrust();
    ShowEvents();
    WatchProtection();
    ShowProtection();
    if (FrmMainChecked(IDC_CHECKREFRESH)) CommandRefreshClick();
}

// ---- Manual termination

static void CommandKillClick()
{
    // Id and name are taken once: message boxes below let the list be refilled.
    HWND list = FrmMainControl(IDC_LISTVIEWMAIN);
    int row = SelectedListRow(list);
    if (row < 0) return;
    char idText[16], name[MAX_PATH + 1], question[MAX_PATH + 64];
    GetListCell(list, row, 1, idText, sizeof idText);
    GetListCell(list, row, 2, name, sizeof name);
    DWORD pid = ProcessIdFromText(idText);
    FormatText(question, sizeof question, "确定要结束进程: %s吗?", name);
    if (MessageBoxA(MainWindow, question, "请确认", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    if (!EndChosenProcess(pid)) {
        MessageBoxA(MainWindow, "结束进程失败,无法结束系统进程", "失败", MB_OK | MB_ICONERROR);
    } else {
        MessageBoxA(MainWindow, "成功结束进程", "成功", MB_OK | MB_ICONINFORMATION);
        AppendTerminationEntry(" 手动结束盗号程序成功: ", name);
        ShowCounters();
    }
    CommandRefreshClick();
}

// ---- Process analysis

void AnalyseSelectedProcess()
{
    HWND list = FrmMainControl(IDC_LISTVIEWMAIN);
    int row = SelectedListRow(list);
    char name[MAX_PATH + 1] = "";
    if (row >= 0) GetListCell(list, row, 2, name, sizeof name);
    char caption[MAX_PATH + 32];
    FormatText(caption, sizeof caption, "Tavrin   -  分析  %s", name);
    HWND window = FrmModuleWindow(MainWindow);
    SetWindowTextA(window, caption);
    ClearModuleList();
    ListSelectedModules();
    ShowWindow(window, SW_SHOW);
}

void ListSelectedModules()
{
    HWND list = FrmMainControl(IDC_LISTVIEWMAIN);
    int row = SelectedListRow(list);
    if (row < 0) return;
    char idText[16];
    GetListCell(list, row, 1, idText, sizeof idText);
    int processId = (int)ProcessIdFromText(idText);
    ListProcessModules(processId, (int)GetVersion() < 0);
}

static void CommandProcessClick()
{
    AnalyseSelectedProcess();
    if (ModuleRowCount() == 0) {
        MessageBoxA(MainWindow, "请选择一个要分析的进程!", "提示", MB_OK | MB_ICONINFORMATION);
        CloseFrmModule();
    }
}

// ---- The window's own procedure: events of the window and its controls

static void OnCommand(int id, int code)
{
    switch (id) {
    case IDC_COMMANDSTART: CommandStartClick(); break;
    case IDC_COMMANDSTOP: CommandStopClick(); break;
    case IDC_COMMANDREFRESH: CommandRefreshClick(); break;
    case IDC_COMMANDKILL: CommandKillClick(); break;
    case IDC_COMMANDPROCESS: CommandProcessClick(); break;
    case IDC_COMMANDHISTORY: ShowFrmWarn(); break;
    case IDC_COMMANDHELP: ShowFormHelp(MainWindow); break;
    case IDC_COMMANDTRUST: ShowFrmTrust(MainWindow); break;
    case IDC_CHECKAUTORUN: SendMessageA(FrmMainControl(IDC_CHECKAUTORUN), BM_SETCHECK, BST_CHECKED, 0); break;
    case IDC_CHECKAUTOKILL: SetAutoKillOn(FrmMainChecked(IDC_CHECKAUTOKILL)); break;
    case IDC_LABELCOPYRIGHT:
        if (code == STN_CLICKED) ShellExecuteA(MainWindow, "open", MAKER_WEB_ADDRESS, NULL, NULL, SW_SHOWNORMAL);
        break;
    }
}

static LRESULT CALLBACK FrmMainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result;
    // Orders sent from other threads change nothing (posted ones never get here).
    if (IsForeignOrder(message, wParam)) return 0;
    if (HandleLookMessage(hwnd, message, wParam, lParam, Background, Controls, ControlCount, &result)) return result;
    switch (message) {
    case WM_CREATE:
        MainWindow = hwnd;
        CreateControls(hwnd, Controls, ControlCount);
        {
            HWND list = FrmMainControl(IDC_LISTVIEWMAIN);
            AddListColumn(list, 0, "NO.", HimetricToPixels(882));
            AddListColumn(list, 1, "PID", HimetricToPixels(1411));
            AddListColumn(list, 2, "进程", HimetricToPixels(5292));
        }
        SetTimer(hwnd, IDT_TIMERREFRESH, 5000, NULL);
        return 0;
    case WM_SETCURSOR:
        if ((HWND)wParam == FrmMainControl(IDC_LABELCOPYRIGHT)) {
            SetCursor(LinkCursor);
            return TRUE;
        }
        break;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_SYSCOMMAND:
        // Minimising hides the window: only the tray icon is left.
        if (wParam == SC_MINIMIZE) {
            result = DefWindowProcA(hwnd, message, wParam, lParam);
            ShowWindow(hwnd, SW_HIDE);
            return result;
        }
        break;
    case WM_COPYDATA:
        HandleOldReport(lParam);
        ShowEvents();
        return 0;
    case WM_NOTIFY: {
        const NMHDR* n = (const NMHDR*)lParam;
        if (n->idFrom == IDC_LISTVIEWMAIN && n->code == NM_DBLCLK) AnalyseSelectedProcess();
        break;
    }
    case WM_TIMER:
        if (wParam == IDT_TIMERREFRESH) TimerRefreshTimer();
        return 0;
    case WM_CLOSE: {
        int cancel = 0;
        FrmMainUnload(&cancel);
        if (!cancel) DestroyWindow(hwnd);
        return 0;
    }
    case WM_DESTROY:
        KillTimer(hwnd, IDT_TIMERREFRESH);
        PostQuitMessage(0);
        return 0;
    case TrayCallbackMessage:
        // The tray icon's double-click brings the window back.
        if (lParam == WM_LBUTTONDBLCLK) {
            ShowWindow(hwnd, SW_SHOW);
            SendMessageA(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
            return 0;
        }
        break;
    default:
        if (message == TaskbarCreated && TaskbarCreated) {
            Shell_NotifyIconA(NIM_ADD, &TrayIconData);
            return 0;
        }
        if (message == EventsQueued && EventsQueued) {
            ShowEvents();
            return 0;
        }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND CreateFrmMain()
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    Background = (HBITMAP)LoadImageA(instance, MAKEINTRESOURCEA(IDB_MAIN_BG), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    LinkCursor = LoadCursorA(instance, MAKEINTRESOURCEA(IDC_LINK_CURSOR));
    TaskbarCreated = RegisterWindowMessageA("TaskbarCreated");

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FrmMainProc;
    wc.cbClsExtra = GuardClassExtraBytes;   // the report pipe's key
    wc.hInstance = instance;
    wc.hIcon = (HICON)LoadImageA(instance, MAKEINTRESOURCEA(IDI_TAVRIN), IMAGE_ICON, 32, 32, 0);
    wc.hIconSm = (HICON)LoadImageA(instance, MAKEINTRESOURCEA(IDI_TAVRIN), IMAGE_ICON, 16, 16, 0);
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.lpszClassName = FRMMAIN_CLASS;
    RegisterClassExA(&wc);

    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT r = {0, 0, TwipsToPixels(7740), TwipsToPixels(5985)};
    AdjustWindowRect(&r, style, FALSE);
    int width = r.right - r.left, height = r.bottom - r.top;
    int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    HWND window = CreateWindowExA(0, FRMMAIN_CLASS, GUARD_CAPTION, style, left, top, width, height, NULL, NULL, instance, NULL);
    // The window carries its icons itself: the tray icon is the window's small one.
    SendMessageA(window, WM_SETICON, ICON_BIG, (LPARAM)wc.hIcon);
    SendMessageA(window, WM_SETICON, ICON_SMALL, (LPARAM)wc.hIconSm);
    return window;
}
