#include "Main.h"
#include "Companion.h"
#include "FrmMain.h"
#include "FrmWarn.h"
#include "ImagePath.h"
#include "Process.h"
#include "Shared.h"
#include <commctrl.h>
#include <mmsystem.h>
#include <string.h>

// At most this many bytes of a reported name are taken.
static const DWORD ReportLimit = 1024;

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

static bool IsOrdinaryFile(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

static void AddReportEntry(const char* what, const char* reportedName)
{
    char entry[ReportLimit + 128];
    TimeStamp(entry, sizeof entry);
    lstrcatA(entry, what);
    lstrcatA(entry, reportedName);
    AddHistoryEntry(entry, 2);
}

// Whether name occurs in key, starting at a character of key (never in the
// middle of a double-byte character); exact, case-sensitive comparison.
static bool OccursIn(const char* key, const char* name)
{
    int length = lstrlenA(name);
    if (!length) return false;
    for (const char* p = key; *p; p = CharNextA(p))
        if (strncmp(p, name, length) == 0) return true;
    return false;
}

// Ends one process and writes what happened: an entry in the history, and
// for a success the three-line log entry and the counters.
static void EndReportedProcess(DWORD processId, const char* reportedName)
{
    if (!TerminateById(processId)) {
        AddReportEntry(" 结束盗号程序失败或已被结束: ", reportedName);
        return;
    }
    AddReportEntry(" 结束盗号程序成功: ", reportedName);
    AppendTerminationEntry(" 自动结束盗号程序成功: ", reportedName);
    Counters.AutoKilledCount += 1;
    Counters.FoundCount += 1;
    ShowCounters();
}

// A report without the reader's id: every listed process whose name occurs
// in the reported name.
static void KillMatchingProcesses(const char* reportedName)
{
    CommandRefreshClick();
    char key[ReportLimit + 1];
    TrimBlanks(reportedName, key, sizeof key);
    int count = ListedProcessCount();
    for (int i = 0; i < count; ++i) {
        DWORD id;
        char name[MAX_PATH + 1];
        ListedProcess(i, &id, name, sizeof name);
        if (OccursIn(key, name)) EndReportedProcess(id, reportedName);
    }
}

// A report from the reader itself: the reader first (it waits in its report,
// so its id still names it), then every other listed process started from
// the same executable file. The guard is never among them.
static void KillReader(DWORD readerId, const char* reportedName)
{
    DWORD self = GetCurrentProcessId();
    char readerFile[MAX_PATH * 2];
    bool known = readerId != self && ProcessImagePath(readerId, readerFile, sizeof readerFile);
    // The reader goes before the list is refreshed: it is the one that has read.
    if (readerId != self) EndReportedProcess(readerId, reportedName);
    CommandRefreshClick();
    if (!known) return;
    int count = ListedProcessCount();
    for (int i = 0; i < count; ++i) {
        DWORD id;
        char name[MAX_PATH + 1], file[MAX_PATH * 2];
        ListedProcess(i, &id, name, sizeof name);
        if (id == readerId || id == self) continue;
        if (ProcessImagePath(id, file, sizeof file) && SamePath(file, readerFile)) EndReportedProcess(id, reportedName);
    }
}

void HandleSuspectReport(LPARAM lParam)
{
    if (!lParam) return;
    COPYDATASTRUCT report;
    CopyMemory(&report, (const void*)lParam, sizeof report);
    DWORD n = report.cbData < ReportLimit ? report.cbData : ReportLimit;
    if (!report.lpData) n = 0;
    char reportedName[ReportLimit + 1];
    if (n) CopyMemory(reportedName, report.lpData, n);
    reportedName[n] = 0;

    HWND main = FrmMainWindow();
    SendMessageA(main, WM_SYSCOMMAND, SC_RESTORE, 0);
    if (!IsWindowVisible(main)) ShowWindow(main, SW_SHOW);
    SetForegroundWindow(main);

    AddReportEntry(" 内存中发现盗号程序: ", reportedName);

    char sound[MAX_PATH + 16];
    ProgramFile("Alert.wav", sound, sizeof sound);
    if (IsOrdinaryFile(sound)) PlaySoundA(sound, NULL, SND_ASYNC);

    if (!AutoKillChecked()) return;
    if (report.dwData) KillReader((DWORD)report.dwData, reportedName);
    else KillMatchingProcesses(reportedName);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    HWND main = CreateFrmMain();
    if (!main) return 1;
    FrmMainLoad(GuardWindowProc);
    ShowWindow(main, SW_SHOWNORMAL);
    UpdateWindow(main);
    // The loop ends only on the guard's own WM_QUIT, posted once the user
    // has confirmed the exit: anyone can post one to the thread. It also
    // wakes when the companion ends, so that it is started again at once.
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
            if (msg.message == WM_QUIT) {
                if (ExitRequested) return 0;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}
