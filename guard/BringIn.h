// Bringing msgsentry into running processes that have none: a program that
// makes no window never gets it through the window hook, yet may read a
// box. The guard brings msgsentry.dll (beside it) into the 32-bit processes
// of the user's session itself, on a thread of its own, and has the
// companion bring msgsentry64.dll into the 64-bit ones. Which processes are
// left alone: see BringLibrary.h.
#pragma once
#include "BringLibrary.h"

// Starts a pass over the running processes and returns at once. Called from
// the user-interface thread. A request while a pass runs makes one more
// pass after it, no sooner than PassGapMs after the last began.
void BringSentryIntoProcesses();

// What a finished pass did, for the log: each side once when its pass has
// ended (the 32-bit side by the guard, the 64-bit side by the companion).
struct BringInSummary {
    bool own, companion;            // which of the two tallies is new
    BringInTally ownTally, companionTally;
};
bool TakeBringInSummary(BringInSummary* summary);
