/*
 * Keeps a fixed table of sixteen hook setters under one critical section. RememberHookSetter fills
 * it from hook announcements, DealWithSetterOf matches an arriving library against it and ends or
 * leaves that library's setter, and ForgetHookSetters empties it. Each entry owns its process
 * handle, which Drop closes when the entry is reused or cleared.
 */
#include "HookSetters.h"
#include "BoundedText.h"
#include "Protection.h"
#include "Suspects.h"
#include "Trust.h"
#include "../hook/ArrivalCheck.h"
#include "GuardContract.h"

enum { SetterSlots = 16 };
struct Setter {
    DWORD id;                 // 0: free
    HANDLE process;
    DWORD since;
    wchar_t library[GuardPathUnits + 1];
    char name[MAX_PATH + 1];
};

static struct SetterLock {
    CRITICAL_SECTION section;
    SetterLock() { InitializeCriticalSection(&section); }
} Lock;
static Setter Setters[SetterSlots];

static void Drop(Setter& s)
{
    if (s.process) CloseHandle(s.process);
    s.id = 0;
    s.process = NULL;
}

void RememberHookSetter(const wchar_t* library, DWORD setter, HANDLE process, const char* name)
{
    EnterCriticalSection(&Lock.section);
    Setter* slot = &Setters[0];
    for (Setter& s : Setters) {
        // An entry whose handle is missing or whose process is no longer running (the wait does
        // not time out) is freed during the scan, so its slot can be reused at once.
        if (s.id && (!s.process || WaitForSingleObject(s.process, 0) != WAIT_TIMEOUT)) Drop(s);
        if (!s.id) {
            slot = &s;
            break;
        }
        // The signed difference keeps the order across tick wraparound: a since of 0xFFFFFF00
        // against 0x100 gives a negative value, so the entry from before the wrap counts as older.
        if ((LONG)(s.since - slot->since) < 0) slot = &s;
    }
    Drop(*slot);
    slot->id = setter;
    slot->process = process;
    slot->since = GetTickCount();
    lstrcpynW(slot->library, library, GuardPathUnits + 1);
    CopyText(slot->name, sizeof slot->name, name);
    LeaveCriticalSection(&Lock.section);
}

SetterOutcome DealWithSetterOf(const wchar_t* library, char* name, int size)
{
    SetterOutcome outcome = SetterUnknown;
    EnterCriticalSection(&Lock.section);
    for (Setter& s : Setters) {
        if (!s.id || !SameFile(library, lstrlenW(library), s.library)) continue;
        CopyText(name, size, s.name);
        if (ProgramTrusted(s.process)) {
            outcome = SetterTrusted;
            break;
        }
        if (!AutoKillOn() || !ProtectionOn()) {
            outcome = SetterLeft;
            break;
        }
        switch (EndReader(s.process, s.id)) {
        case EndDone: outcome = SetterEnded; break;
        case EndFailed: outcome = SetterEndFailed; break;
        case EndSpared: outcome = SetterLeft; break;
        }
        // A setter left running stays listed, so a later arrival of its library still finds it.
        if (outcome != SetterLeft) Drop(s);
        break;
    }
    LeaveCriticalSection(&Lock.section);
    return outcome;
}

void ForgetHookSetters()
{
    EnterCriticalSection(&Lock.section);
    for (Setter& s : Setters) Drop(s);
    LeaveCriticalSection(&Lock.section);
}
