// Whom the guard ends, what it remembers of the reads it was told of, and
// the four counters the main window shows. A process is ended only as a
// verified reader: the sender of a read request on the guard's pipe, ended
// through the handle the pipe opened when it connected, once the box's own
// process has confirmed that it refused the read. Neither the guard nor its
// companion is ever ended; other processes of the reader's file are left
// alone until they read themselves. Nothing here touches a window; any
// thread may call in.
#pragma once
#include <windows.h>
#include <stdint.h>

// The counters, four signed 32-bit integers; zero at start-up.
struct CounterBlock {
    int ActiveProcessCount;
    int FoundCount;
    int AutoKilledCount;
    int ManualKilledCount;
};
CounterBlock CurrentCounters();
void SetActiveProcessCount(int count);

// The process's name as the guard sees it: the last part of its image path
// (cut to fit; empty when the system cannot tell).
void ProcessNameOf(HANDLE process, DWORD processId, char* name, int size);

// Whether the window exists and belongs to that process.
bool IsWindowOf(uint64_t window, DWORD processId);
// Whether the window is one of that process's guarded boxes: a window of
// the process with style bit 0x20, or an edit or rich edit control.
bool IsBoxOf(uint64_t window, DWORD processId);
// Whether the window hangs in that process's window tree: one of its
// parents, or an owner of the top-level window it sits in, belongs to the
// process. A box another program moved there is bait for that process.
bool InTreeOf(uint64_t window, DWORD processId);

// A reader's read of a box, remembered for a while (ReadUnderWayMs) with
// the reader's handle, which it takes over (closed when the read is
// forgotten). bait: the box sat in the reader's own window tree; trusted:
// the user trusts the reader, and the box may let that read of `message`
// pass.
enum { ReadUnderWayMs = 10000 };
void RememberRead(uint64_t window, DWORD reader, HANDLE process, const char* name, bool bait, bool trusted = false,
                  uint32_t message = 0);
// The box's refusal of a read: the oldest read of that window still under
// way that no refusal has confirmed yet, now confirmed; a trusted reader's
// only when no other reader's is under way, and only by a refusal of the
// message it announced. The caller gets a
// handle of its own on the reader (NULL when none could be made) and
// closes it.
struct ConfirmedRead {
    DWORD reader;
    HANDLE process;
    bool bait, trusted;
    char name[MAX_PATH + 1];
};
bool ConfirmRead(uint64_t window, uint32_t message, ConfirmedRead* read);
// Whether the reader's old-style report repeats a read of it under way
// (each read is repeated once).
bool RepeatsRead(DWORD reader);

enum EndResult {
    EndSpared,   // a part of the guard (itself, or a process of its own or its companion's file)
    EndFailed,   // it could not be ended, or had ended already
    EndDone,     // ended; counted as found and ended automatically
};
// Ends a verified reader through its handle (which stays the caller's).
EndResult EndReader(HANDLE process, DWORD processId);
// Tells how a culprit's end went (nothing for EndSpared): the history, and
// for an end the activity log and the counters.
void TellEnd(EndResult result, const char* name);

// Ends the process the user chose from the list; counted as found and
// ended by hand when it ended.
bool EndChosenProcess(DWORD processId);

// The clock of the decisions (milliseconds, GetTickCount's); a test sets
// one of its own (NULL: the system's again).
DWORD DecisionTicks();
void SetDecisionClock(DWORD (*clock)());
// Forgets the reads that are no longer under way, and closes their
// readers' handles (the window's timer calls it now and then).
void ForgetOldReads();
// Forgets every read (a test between its cases).
void ForgetReads();
