#include "BringIn.h"
#include "Companion.h"
#include "GuardContract.h"
#include <windows.h>

enum { PassGapMs = 1000 };

// The passes run on one thread of their own, which sleeps until a request
// or the next tick of the watch. Requested: a request not yet taken by a
// pass; CompanionAsked: the companion's next tally answers a request.
static HANDLE Worker, Wake;
static volatile LONG Watching;
static volatile LONG Requested;
static volatile LONG CompanionAsked;
static volatile LONG TallyReady;
static BringInTally LastTally;
static CRITICAL_SECTION TallyLock;
static BringInMemory* Memory;

static DWORD WINAPI Passes(void*)
{
    wchar_t library[MAX_PATH + 32];
    DWORD length = GetModuleFileNameW(NULL, library, MAX_PATH);
    if (!length || length >= MAX_PATH) return 0;
    while (length && library[length - 1] != L'\\') --length;
    lstrcpyW(library + length, SENTRY_FILE_NAME_W);
    DWORD lastRequested = GetTickCount() - PassGapMs;
    for (;;) {
        WaitForSingleObject(Wake, Watching ? (DWORD)WatchTickMs : INFINITE);
        bool requested = Requested != 0;
        if (!requested && !Watching) continue;
        if (requested) {
            DWORD spent = GetTickCount() - lastRequested;
            if (spent < PassGapMs) Sleep(PassGapMs - spent);
            lastRequested = GetTickCount();
            // A request that comes after this is taken by the next pass.
            InterlockedExchange(&Requested, 0);
        } else {
            AskCompanionToBringIn();   // the companion's tick
        }
        BringInTally tally;
        BringLibraryIntoSession(library, &tally, Memory);
        if (!requested) continue;
        EnterCriticalSection(&TallyLock);
        LastTally = tally;
        LeaveCriticalSection(&TallyLock);
        InterlockedExchange(&TallyReady, 1);
    }
}

// The thread and what it keeps, made once; false when they cannot be.
static bool StartWorker()
{
    if (Worker) return true;
    static bool initialised;
    if (!initialised) {
        InitializeCriticalSection(&TallyLock);
        initialised = true;
    }
    if (!Memory) Memory = NewBringInMemory();
    if (!Wake) Wake = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (!Memory || !Wake) return false;
    Worker = CreateThread(NULL, 0, Passes, NULL, 0, NULL);
    return Worker != NULL;
}

void WatchNewProcesses(bool on)
{
    InterlockedExchange(&Watching, on);
    if (on && StartWorker()) SetEvent(Wake);
}

void BringSentryIntoProcesses()
{
    if (AskCompanionToBringIn()) InterlockedExchange(&CompanionAsked, 1);
    InterlockedExchange(&Requested, 1);
    if (StartWorker()) SetEvent(Wake);
}

bool TakeBringInSummary(BringInSummary* summary)
{
    summary->own = TallyReady && InterlockedExchange(&TallyReady, 0);
    if (summary->own) {
        EnterCriticalSection(&TallyLock);
        summary->ownTally = LastTally;
        LeaveCriticalSection(&TallyLock);
    }
    // The watch's tallies are taken off and dropped.
    summary->companion = TakeCompanionBringIn(&summary->companionTally) && InterlockedExchange(&CompanionAsked, 0);
    return summary->own || summary->companion;
}
