// The 64-bit half of protection. On 64-bit Windows msgsentry's hook reaches
// only 32-bit programs, so while protection is on the guard also runs
// TavrinHook64.exe from its own folder, which sets msgsentry64.dll's hook.
// The companion runs in a job that ends it when the guard ends, whatever
// the reason. The guard watches it: one that ends while protection wants it
// is started again.
#pragma once
#include <windows.h>
struct BringInTally;

// Starts the companion on a 64-bit system and waits (bounded) until its
// hook is set. True when it runs or the system needs none; false when
// 64-bit programs stay unprotected, with the reason in gap as a line for
// the history and the activity log (" 64位程序未受保护: ...").
bool StartCompanion(char* gap, int size);

// Asks a running companion to remove its hook and end, and waits for it
// (bounded; it is ended when it does not stop in time).
void StopCompanion();

// The running companion's process (signalled when it ends), NULL when none:
// for the guard's wait.
HANDLE CompanionWaitHandle();

// Looks whether the companion has ended. One that ended while protection
// wants it is started again; true then, with a line for the history and
// the log in `line`: " 64位程序保护已重新启动: <why>", or the gap line of
// StartCompanion when it could not be started (it is not tried again until
// the next start).
bool WatchCompanion(char* line, int size);

// Asks the running companion to bring msgsentry64.dll into the 64-bit
// processes that lack it; false when no companion runs.
bool AskCompanionToBringIn();
// What the companion's last pass did, once when it has ended.
bool TakeCompanionBringIn(BringInTally* tally);
