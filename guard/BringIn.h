// Bringing msgsentry into running processes that have none: a program that
// makes no window never gets it through the window hook, yet may read a
// box. The guard brings msgsentry.dll (beside it) into the 32-bit processes
// of the user's session itself, on a thread of its own, and has the
// companion bring msgsentry64.dll into the 64-bit ones. Which processes are
// left alone, and how a program is reached safely: see BringLibrary.h.
#pragma once
#include "BringLibrary.h"

// While protection is on, every new program of the session is brought in
// within WatchTickMs of its start, and those a pass could not reach are
// tried again at each tick: passes that say nothing to the log, since the
// pass remembers the programs it has settled and looks only at new ones.
enum { WatchTickMs = 250 };
void WatchNewProcesses(bool on);

// Starts a pass over the running processes and returns at once. Called from
// the user-interface thread. A request while a pass runs makes one more
// pass after it, no sooner than PassGapMs after the last requested one
// began. What such a pass did is handed to the log.
void BringSentryIntoProcesses();

// What a requested pass did, for the log: each side once when its pass has
// ended (the 32-bit side by the guard, the 64-bit side by the companion).
struct BringInSummary {
    bool own, companion;            // which of the two tallies is new
    BringInTally ownTally, companionTally;
};
bool TakeBringInSummary(BringInSummary* summary);
