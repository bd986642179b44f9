// What the window thread makes of the guard's reports: the requests the
// report pipe has queued, and the old WM_COPYDATA report, which ends
// nothing.
#pragma once
#include <windows.h>

// Deals with every request the pipe has queued (the pipe's wake message).
void HandleQueuedRequests();
// The old report (WM_COPYDATA): dropped when it repeats a verified read of
// the same process, otherwise a history entry that it was not verified.
void HandleOldReport(LPARAM lParam);
// A history entry and an activity-log line that the guard cannot take
// reports (its pipe could not be made).
void ReportPipeFailure();
// A history entry and an activity-log line that names of the report pipe
// were found taken by other programs, and another was made.
void ReportPipeNamesTaken(DWORD count);
