#include "BringIn.h"
#include "Companion.h"
#include "GuardContract.h"
#include <windows.h>

enum { PassGapMs = 1000 };

// Whether a pass runs; a request that came meanwhile; the tally of the
// last finished pass, handed to the user-interface thread once.
static volatile LONG Running;
static volatile LONG Again;
static volatile LONG TallyReady;
static BringInTally LastTally;
static CRITICAL_SECTION TallyLock;

static DWORD WINAPI Pass(void*)
{
    wchar_t library[MAX_PATH + 32];
    DWORD length = GetModuleFileNameW(NULL, library, MAX_PATH);
    if (!length || length >= MAX_PATH) {
        InterlockedExchange(&Running, 0);
        return 0;
    }
    while (length && library[length - 1] != L'\\') --length;
    lstrcpyW(library + length, SENTRY_FILE_NAME_W);
    for (;;) {
        DWORD began = GetTickCount();
        InterlockedExchange(&Again, 0);
        BringInTally tally;
        BringLibraryIntoSession(library, &tally);
        EnterCriticalSection(&TallyLock);
        LastTally = tally;
        LeaveCriticalSection(&TallyLock);
        InterlockedExchange(&TallyReady, 1);
        if (!Again) {
            // A request that comes after this either finds no pass running
            // and starts one, or is seen here.
            InterlockedExchange(&Running, 0);
            if (!Again || InterlockedCompareExchange(&Running, 1, 0) != 0) break;
        }
        DWORD spent = GetTickCount() - began;
        if (spent < PassGapMs) Sleep(PassGapMs - spent);
    }
    return 0;
}

void BringSentryIntoProcesses()
{
    static bool initialised;
    if (!initialised) {
        InitializeCriticalSection(&TallyLock);
        initialised = true;
    }
    AskCompanionToBringIn();
    InterlockedExchange(&Again, 1);
    if (InterlockedCompareExchange(&Running, 1, 0) != 0) return;   // the running pass takes the request
    HANDLE worker = CreateThread(NULL, 0, Pass, NULL, 0, NULL);
    if (worker) CloseHandle(worker);
    else InterlockedExchange(&Running, 0);
}

bool TakeBringInSummary(BringInSummary* summary)
{
    summary->own = TallyReady && InterlockedExchange(&TallyReady, 0);
    if (summary->own) {
        EnterCriticalSection(&TallyLock);
        summary->ownTally = LastTally;
        LeaveCriticalSection(&TallyLock);
    }
    summary->companion = TakeCompanionBringIn(&summary->companionTally);
    return summary->own || summary->companion;
}
