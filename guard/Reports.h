// The guard's decisions on what it is told: the requests of its report
// pipe (decided on the pipe's thread, so that no reply waits for a window)
// and the old WM_COPYDATA report, which ends nothing. What happened goes to
// the event sink (Events.h); nothing here touches a window.
#pragma once
#include "GuardContract.h"
#include <windows.h>

// Decides one request of the pipe. sender is the client as the system
// names it; process its handle, opened when it connected (NULL when that
// failed), which the decision takes over. Returns the protection state
// that the reply carries: a read is answered at once; a box's refusal is
// answered once the reader it confirms has been dealt with. A hook's
// announcement (RequestHook) comes with its library's path (NUL-ended).
// verdict (when given) gets the reply's word (GuardReply::verdict):
// GuardReplyLetPass when the refusal confirms a read of a reader the user
// trusts (the box is to let that read pass, protection staying on);
// HookRefused when a hook's call must fail (HookReports.h).
bool DecideRequest(const GuardRequest& request, DWORD sender, HANDLE process, const wchar_t* path = NULL,
                   uint32_t* verdict = NULL);

// Refusals held back by the alert limit are summed into one entry once the
// sender has been quiet for a while, and a bring-in pass held back is
// asked for: the window's timer calls this now and then.
void FlushHeldRefusals();

// The old report (WM_COPYDATA): dropped when it repeats a verified read of
// the same process, otherwise a history entry that it was not verified.
void HandleOldReport(LPARAM lParam);
// A history entry and an activity-log line that the guard cannot take
// reports (its pipe could not be made).
void ReportPipeFailure();
// A history entry and an activity-log line that names of the report pipe
// were found taken by other programs, and another was made.
void ReportPipeNamesTaken(DWORD count);

// How often a sender's refusals alert, and bring-in passes are asked for.
enum { RefusalAlertGapMs = 2000, BringInGapMs = 3000 };
// Forgets the refusals held back and when the last alerts were (a test
// between its cases).
void ForgetRefusals();
