#include "Reports.h"
#include "BoundedText.h"
#include "Events.h"
#include "HookReports.h"
#include "PollReports.h"
#include "Protection.h"
#include "Shared.h"
#include "Suspects.h"
#include "Trust.h"

// At most this many bytes of a reported name are taken.
static const int ReportLimit = 1024;
// A time stamp takes at most this many bytes of an entry.
static const int StampLimit = 64;

static const char* const FoundText = " 内存中发现盗号程序: ";
static const char* const RefusedText = " 密码框拒绝了其他程序的读取: ";
static const char* const UnverifiedText = " 收到无法验证的报告(已忽略): ";

// The senders whose refusals alerted lately, and how many more each sent since.
enum { RefusalSenders = 16 };
struct RefusalSender {
    DWORD sender;
    DWORD lastAlert;
    DWORD held;
    char name[MAX_PATH + 1];
};

// Requests may come from several threads of the pipe: one decision at a time.
static struct DecisionLock {
    CRITICAL_SECTION section;
    DecisionLock() { InitializeCriticalSection(&section); }
} Lock;
static RefusalSender Senders[RefusalSenders];
static DWORD LastBringIn;
static bool BringInHeld, BringInAsked;

static void AddEntry(const char* what, const char* name, DWORD tag = 0) { PostStampedHistory(what, name, IconSuspect, tag); }

static void AddMissedEntry(DWORD missed, const char* name)
{
    char what[96];
    FormatText(what, sizeof what, " 有报告未能及时送达(共 %lu 次): ", (unsigned long)missed);
    AddEntry(what, name);
}

// One bring-in pass at a time is enough: asks made within BringInGapMs of
// the last are held and made as one when the gap has passed.
static void AskBringIn(DWORD now)
{
    if (BringInAsked && now - LastBringIn < (DWORD)BringInGapMs) {
        BringInHeld = true;
        return;
    }
    BringInAsked = true;
    BringInHeld = false;
    LastBringIn = now;
    PostBringIn();
}

static void FlushHeld(DWORD now)
{
    for (RefusalSender& s : Senders) {
        if (!s.held || now - s.lastAlert < (DWORD)RefusalAlertGapMs) continue;
        char what[96];
        FormatText(what, sizeof what, " 密码框又拒绝了其他程序的读取(共 %lu 次): ", (unsigned long)s.held);
        AddEntry(what, s.name);
        s.held = 0;
    }
    if (BringInHeld && now - LastBringIn >= (DWORD)BringInGapMs) AskBringIn(now);
}

// A reader says it is about to read another process's box. It names only
// itself: the system named the sender, and the box must be a window of the
// process it says owns it. The read is remembered, with the reader's
// handle, until the box confirms that it refused it. A box that hangs in
// the reader's own window tree was put there by its owner: bait, which
// ends no one; the owner is named. A reader the user trusts is neither
// alerted on nor ended: its read is remembered so that the box lets it pass.
static void DecideRead(const GuardRequest& r, DWORD sender, HANDLE process, const char* name)
{
    if (!process || r.boxProcess == sender || !IsWindowOf(r.window, r.boxProcess)) {
        AddEntry(UnverifiedText, name);
        if (process) CloseHandle(process);
        return;
    }
    if (ProgramTrusted(process)) {
        RememberRead(r.window, sender, process, name, false, true, r.message);
        return;
    }
    PostAlert();
    if (InTreeOf(r.window, sender)) {
        char planter[MAX_PATH + 1], what[MAX_PATH + 96];
        ProcessNameOf(NULL, r.boxProcess, planter, sizeof planter);
        FormatText(what, sizeof what, " 发现放入 %s 窗口的诱饵密码框(未结束该程序), 放置者: ", name);
        AddEntry(what, planter);
        RememberRead(r.window, sender, process, name, true);
        return;
    }
    AddEntry(FoundText, name, NoteAlertedProgram(process, sender));
    RememberRead(r.window, sender, process, name, false);
}

// The reader whose read the box refused is ended, with auto-kill on, unless
// the box hangs in the reader's own window tree.
static void EndConfirmed(const GuardRequest& r, ConfirmedRead& read)
{
    if (!read.bait && !InTreeOf(r.window, read.reader) && AutoKillOn()) TellEnd(EndReader(read.process, read.reader), read.name);
    if (read.process) CloseHandle(read.process);
}

// A box of the sender's refused another process's read. A read under way
// of that box explains it, and its reader is dealt with. Otherwise the
// reader is unknown: the alert names the box's program, and msgsentry is
// brought into the processes that lack it, so that the reader reports
// itself when it reads again. A sender alerts at most once in
// RefusalAlertGapMs; what it sends meanwhile is summed into one entry.
// A trusted reader's read under way of that box is let pass.
static void DecideRefused(const GuardRequest& r, DWORD sender, const char* name, DWORD now, bool* letPass)
{
    if (!IsBoxOf(r.window, sender)) {
        AddEntry(UnverifiedText, name);
        return;
    }
    ConfirmedRead read;
    if (ConfirmRead(r.window, r.message, &read)) {
        if (!read.trusted) EndConfirmed(r, read);
        else if (read.process) CloseHandle(read.process);
        *letPass = read.trusted;
        return;
    }
    RefusalSender* slot = NULL;
    for (RefusalSender& s : Senders)
        if (s.sender == sender) slot = &s;
    if (slot && now - slot->lastAlert < (DWORD)RefusalAlertGapMs) {
        ++slot->held;
        return;
    }
    if (!slot) {
        // A new sender takes the slot alerted longest ago, its sum written first.
        slot = &Senders[0];
        for (RefusalSender& s : Senders)
            if (!s.sender || (s.sender && slot->sender && (LONG)(s.lastAlert - slot->lastAlert) < 0)) slot = &s;
        if (slot->held) {
            char what[96];
            FormatText(what, sizeof what, " 密码框又拒绝了其他程序的读取(共 %lu 次): ", (unsigned long)slot->held);
            AddEntry(what, slot->name);
        }
        slot->sender = sender;
        slot->held = 0;
        CopyText(slot->name, sizeof slot->name, name);
    }
    slot->lastAlert = now;
    PostAlert();
    AddEntry(RefusedText, name);
    PostStampedActivity(RefusedText, name);
    AskBringIn(now);
}

bool DecideRequest(const GuardRequest& r, DWORD sender, HANDLE process, const wchar_t* path, uint32_t* verdict)
{
    bool on = ProtectionOn(), pass = false;
    EnterCriticalSection(&Lock.section);
    DWORD now = DecisionTicks();
    FlushHeld(now);
    char name[MAX_PATH + 1];
    ProcessNameOf(process, sender, name, sizeof name);
    if (r.missed) AddMissedEntry(r.missed, name);
    if (r.kind == RequestRead && on) {
        DecideRead(r, sender, process, name);
        process = NULL;
    } else if (r.kind == RequestRefused && on) {
        DecideRefused(r, sender, name, now, &pass);
    } else if (r.kind == RequestHook && on) {
        uint32_t v = DecideHook(r, path, sender, process, name);
        if (verdict) *verdict = v;
        process = NULL;
    } else if (r.kind == RequestPoll && on) {
        DecidePoll(r.reserved, sender, process, name);
        process = NULL;
    }
    LeaveCriticalSection(&Lock.section);
    if (process) CloseHandle(process);
    if (verdict && pass) *verdict = GuardReplyLetPass;
    return on;
}

void FlushHeldRefusals()
{
    EnterCriticalSection(&Lock.section);
    FlushHeld(DecisionTicks());
    LeaveCriticalSection(&Lock.section);
    ForgetOldReads();
}

void ForgetRefusals()
{
    EnterCriticalSection(&Lock.section);
    ZeroMemory(Senders, sizeof Senders);
    LastBringIn = 0;
    BringInHeld = BringInAsked = false;
    LeaveCriticalSection(&Lock.section);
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
    PostHistory(entry, IconProtection);
    PostActivity(entry);
}

void ReportPipeNamesTaken(DWORD count)
{
    char entry[StampLimit + 128];
    TimeStamp(entry, StampLimit);
    char text[96];
    FormatText(text, sizeof text, " 报告通道的名称已被其他程序占用(%lu 次), 已改用新名称", (unsigned long)count);
    AppendText(entry, sizeof entry, text);
    PostHistory(entry, IconProtection);
    PostActivity(entry);
}
