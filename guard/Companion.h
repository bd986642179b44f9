// The 64-bit half of protection. On 64-bit Windows msgsentry's hook reaches
// only 32-bit programs, so while protection is on the guard also runs
// TavrinHook64.exe from its own folder, which sets msgsentry64.dll's hook.
// The companion runs in a job that ends it when the guard ends, whatever
// the reason.
#pragma once

// Starts the companion on a 64-bit system and waits (bounded) until its
// hook is set. True when it runs or the system needs none; false when
// 64-bit programs stay unprotected, with the reason in gap as a line for
// the history and the activity log (" 64位程序未受保护: ...").
bool StartCompanion(char* gap, int size);

// Asks a running companion to remove its hook and end, and waits for it
// (bounded; it is ended when it does not stop in time).
void StopCompanion();
