#include "LibraryReports.h"
#include "BoundedText.h"
#include "Events.h"
#include "HookSetters.h"
#include "Protection.h"
#include "Shared.h"
#include "Suspects.h"

static const char* const LeftText = " 设置该钩子的程序(未结束): ";

static volatile LONG LastBringIn;
static volatile LONG BringInAsked;

// The path in the ANSI code page, cut to fit.
static void PathText(const wchar_t* path, char* text, int size)
{
    char wide[MAX_PATH * 2 + 8];
    int n = WideCharToMultiByte(CP_ACP, 0, path, -1, wide, sizeof wide, NULL, NULL);
    if (n <= 0) wide[0] = 0;
    wide[sizeof wide - 1] = 0;
    CopyText(text, size, wide);
}

// The alert and the entry naming the library and where it arrived, then
// the setter of its hook when one was announced: ended with auto-kill on,
// and named. Otherwise msgsentry goes into every program (a pass at most
// every ArrivalBringInGapMs), so that the setter is found. A library whose
// hook a program the user trusts set is left alone.
static void Arrived(const wchar_t* path, const char* what)
{
    char setter[MAX_PATH + 1] = "", library[MAX_PATH * 2 + 1];
    SetterOutcome outcome = DealWithSetterOf(path, setter, sizeof setter);
    if (outcome == SetterTrusted) return;
    PathText(path, library, sizeof library);
    PostAlert();
    PostStampedHistory(what, library);
    switch (outcome) {
    case SetterEnded: TellEnd(EndDone, setter); return;
    case SetterEndFailed: TellEnd(EndFailed, setter); return;
    case SetterLeft: PostStampedHistory(LeftText, setter); return;
    case SetterTrusted:
    case SetterUnknown: break;
    }
    LONG now = (LONG)DecisionTicks();
    LONG last = LastBringIn;
    if (BringInAsked && now - last < ArrivalBringInGapMs) return;
    if (InterlockedCompareExchange(&LastBringIn, now, last) != last) return;
    InterlockedExchange(&BringInAsked, 1);
    PostBringIn();
}

bool DecideLibrary(const wchar_t* path, DWORD sender, HANDLE process)
{
    bool on = ProtectionOn();
    if (on) {
        char name[MAX_PATH + 1], what[MAX_PATH + 96];
        ProcessNameOf(process, sender, name, sizeof name);
        FormatText(what, sizeof what, " 发现其他程序的钩子模块进入密码框所在的程序 %s: ", name);
        Arrived(path, what);
    }
    if (process) CloseHandle(process);
    return on;
}

void DecideOwnArrival(const wchar_t* path) { Arrived(path, " 发现其他程序的钩子模块进入 Tavrin 自身: "); }
