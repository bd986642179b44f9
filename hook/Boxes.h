// Sets up the refusal in the box's own process (ResidentBoxes.inc) and finds
// the boxes to guard: those the process has when the library arrives or
// when protection goes on again, and each one as it is made.
#pragma once
#include <windows.h>
#include <stdint.h>

struct SentryData;

// Fills the process's box block for the resident copy at `copy` of the
// section at `section`; false when no block can be had.
bool PrepareBoxes(SentryData* d, uint8_t* copy, uint8_t* section);
// Guards every box of every window of the process.
void GuardBoxesOfProcess();
// The same, at most once a second (called for every message a short-lived hook sees).
void GuardBoxesOfProcessSoon();
// A window the process has just made: the window itself (32-bit library,
// from its global hook's window creation call), or a top-level window with
// its children, whose thread then gets a creation hook of its own (64-bit
// library, whose global hook sees only top-level windows).
void GuardNewWindow(HWND window);

// The procedures of the system's Edit and rich edit classes (those whose
// library is loaded) that are not patched yet, queued into the hooking
// layer's open batch; whether any was. ClassPatchesDone after the batch's
// flush, with its outcome.
bool QueueClassPatches();
void ClassPatchesDone(bool flushed);
// After the hooks were removed: the patches of this load that are gone.
void ForgetClassPatches();

// Asks the guard for the state when the process has boxes and has not
// learnt it since they came (the last try a second ago at least); called
// from the hook procedure, so that a process whose question found the
// guard not yet serving learns it soon after.
void LearnStateSoon();
