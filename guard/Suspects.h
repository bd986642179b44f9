// Whom the guard ends, what it remembers of the reads it was told of, and
// the four counters the main window shows. A process is ended only as a
// verified reader: the sender of a read request on the guard's pipe, ended
// through the handle the pipe opened when it connected. Neither the guard
// nor its companion is ever ended; other processes of the reader's file are
// left alone until they read themselves. Nothing here touches a window.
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

// A reader's read of a box, remembered for a while: the box's refusal of
// that read and the reader's old-style report of it are then known. Each
// remembered read explains one refusal and one report.
void RememberRead(uint64_t window, DWORD reader);
bool ExplainsRefusal(uint64_t window);
bool RepeatsRead(DWORD reader);

enum EndResult {
    EndSpared,   // a part of the guard (itself, or a process of its own or its companion's file)
    EndFailed,   // it could not be ended, or had ended already
    EndDone,     // ended; counted as found and ended automatically
};
// Ends a verified reader through its handle (which stays the caller's).
EndResult EndReader(HANDLE process, DWORD processId);

// Ends the process the user chose from the list; counted as found and
// ended by hand when it ended.
bool EndChosenProcess(DWORD processId);
