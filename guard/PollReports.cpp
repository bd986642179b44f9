#include "PollReports.h"
#include "BoundedText.h"
#include "Events.h"
#include "HookReports.h"
#include "Protection.h"
#include "Shield.h"
#include "Shared.h"
#include "Trust.h"

static const char* const PollFoundText = " 发现轮询键盘状态的盗号程序: ";

// The programs named during the current entry (the pipe's threads decide
// one request at a time, under the decision lock).
enum { NamedSlots = 16 };
static uint32_t NamedEntry;
static DWORD Named[NamedSlots];

// Whether the sender is named already in this entry; notes it otherwise.
static bool NamedBefore(uint32_t entry, DWORD sender)
{
    if (entry != NamedEntry) {
        NamedEntry = entry;
        ZeroMemory(Named, sizeof Named);
    }
    for (int i = 0; i < NamedSlots; ++i) {
        if (Named[i] == sender) return true;
        if (!Named[i]) {
            Named[i] = sender;
            return false;
        }
    }
    return false;
}

// Named, never ended: reading the key state many times a second is also
// what games and hot-key tools do in the background, and the shield keeps
// the entry's keys from the poller whatever it is.
void DecidePoll(uint32_t rate, DWORD sender, HANDLE process, const char* name)
{
    DWORD boxProcess = 0;
    uint32_t entry = ShieldedEntryNow(&boxProcess);
    bool named = entry && sender != boxProcess && process && !GuardOwnProcess(process, sender) &&
                 !ProgramTrusted(process) && !NamedBefore(entry, sender);
    if (named) {
        char what[EventTextLimit];
        FormatText(what, sizeof what, "%s (每秒 %lu 次)", name, (unsigned long)rate);
        PostAlert();
        PostStampedHistory(PollFoundText, what);
    }
    if (process) CloseHandle(process);
}
