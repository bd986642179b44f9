#include "Reports.h"
#include "BoundedText.h"
#include "BringIn.h"
#include "FrmMain.h"
#include "FrmWarn.h"
#include "GuardPipe.h"
#include "Shared.h"
#include "Suspects.h"
#include <mmsystem.h>

// At most this many bytes of a reported name are taken.
static const int ReportLimit = 1024;
// A time stamp takes at most this many bytes of an entry.
static const int StampLimit = 64;

static const char* const FoundText = " 内存中发现盗号程序: ";
static const char* const EndedText = " 结束盗号程序成功: ";
static const char* const EndFailedText = " 结束盗号程序失败或已被结束: ";
static const char* const AutoEndedText = " 自动结束盗号程序成功: ";
static const char* const RefusedText = " 密码框拒绝了其他程序的读取: ";
static const char* const UnverifiedText = " 收到无法验证的报告(已忽略): ";

static void AddEntry(const char* what, const char* name)
{
    char entry[StampLimit + ReportLimit + 128];
    TimeStamp(entry, StampLimit);
    AppendText(entry, sizeof entry, what);
    AppendText(entry, sizeof entry, name);
    AddHistoryEntry(entry, 2);
}

static bool IsOrdinaryFile(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

// The main window comes forward (from the tray too) and the alert sounds.
static void Alert()
{
    HWND main = FrmMainWindow();
    SendMessageA(main, WM_SYSCOMMAND, SC_RESTORE, 0);
    if (!IsWindowVisible(main)) ShowWindow(main, SW_SHOW);
    SetForegroundWindow(main);
    char sound[MAX_PATH + 16];
    ProgramFile("Alert.wav", sound, sizeof sound);
    if (IsOrdinaryFile(sound)) PlaySoundA(sound, NULL, SND_ASYNC);
}

static void AddMissedEntry(DWORD missed, const char* name)
{
    char what[96];
    FormatText(what, sizeof what, " 有报告未能及时送达(共 %lu 次): ", (unsigned long)missed);
    AddEntry(what, name);
}

// A reader says it is about to read another process's box. It names only
// itself: the system named the sender, and the box must be a window of the
// process it says owns it.
static void HandleRead(const QueuedRequest& item, const char* name)
{
    if (!item.protection) return;
    const GuardRequest& r = item.request;
    if (!item.process || r.boxProcess == item.sender || !IsWindowOf(r.window, r.boxProcess)) {
        AddEntry(UnverifiedText, name);
        return;
    }
    Alert();
    AddEntry(FoundText, name);
    RememberRead(r.window, item.sender);
    if (!AutoKillChecked()) return;
    switch (EndReader(item.process, item.sender)) {
    case EndDone:
        AddEntry(EndedText, name);
        AppendTerminationEntry(AutoEndedText, name);
        ShowCounters();
        break;
    case EndFailed: AddEntry(EndFailedText, name); break;
    case EndSpared: break;
    }
}

// A box of the sender's refused another process's read. Unless a reader's
// request explains it, the reader is unknown: the alert names the box's
// program, and msgsentry is brought into the processes that lack it, so
// that the reader reports itself when it reads again.
static void HandleRefused(const QueuedRequest& item, const char* name)
{
    if (!item.protection) return;
    if (!IsWindowOf(item.request.window, item.sender)) {
        AddEntry(UnverifiedText, name);
        return;
    }
    if (ExplainsRefusal(item.request.window)) return;
    Alert();
    AddEntry(RefusedText, name);
    AppendTerminationEntry(RefusedText, name);
    BringSentryIntoProcesses();
}

void HandleQueuedRequests()
{
    DWORD dropped = TakeDroppedCount();
    if (dropped) AddMissedEntry(dropped, "");
    QueuedRequest item;
    while (TakeQueuedRequest(&item)) {
        char name[MAX_PATH + 1];
        ProcessNameOf(item.process, item.sender, name, sizeof name);
        if (item.request.missed) AddMissedEntry(item.request.missed, name);
        if (item.request.kind == RequestRead) HandleRead(item, name);
        else HandleRefused(item, name);
        if (item.process) CloseHandle(item.process);
        FinishRequest(item);
    }
}

void HandleOldReport(LPARAM lParam)
{
    if (!lParam) return;
    COPYDATASTRUCT report;
    CopyMemory(&report, (const void*)lParam, sizeof report);
    int n = report.cbData < (DWORD)ReportLimit ? (int)report.cbData : ReportLimit;
    char name[ReportLimit + 1];
    CopyTextBytes(name, sizeof name, report.lpData ? (const char*)report.lpData : "", report.lpData ? n : 0);
    if (report.dwData && RepeatsRead((DWORD)report.dwData)) return;
    AddEntry(UnverifiedText, name);
}

void ReportPipeFailure()
{
    static const char* const text = " 无法建立报告通道, 防盗系统收不到任何报告";
    char entry[StampLimit + 96];
    TimeStamp(entry, StampLimit);
    AppendText(entry, sizeof entry, text);
    AddHistoryEntry(entry, 1);
    AppendActivityLine(entry);
}

void ReportPipeNamesTaken(DWORD count)
{
    char entry[StampLimit + 128];
    TimeStamp(entry, StampLimit);
    char text[96];
    FormatText(text, sizeof text, " 报告通道的名称已被其他程序占用(%lu 次), 已改用新名称", (unsigned long)count);
    AppendText(entry, sizeof entry, text);
    AddHistoryEntry(entry, 1);
    AppendActivityLine(entry);
}
