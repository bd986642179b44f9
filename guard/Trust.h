// The programs the user trusts: they may read password boxes and set hooks
// without an alert or an end. A program is trusted for one of two reasons:
// - the user trusted that running process from an alert (once): the process
//   itself, known by its id and its start time, for its lifetime;
// - its full image path is on the user's list with the SHA-256 of the file
//   at that path as it is now (a changed file is not trusted).
// The list lives in Trusted.txt, where Record.txt is kept (TrustList.h has
// its form). The guard reads it at its start and afterwards only writes it
// itself. Any other program of the user's can write that file too, so the
// guard looks at it again before it trusts by it and at its timer: a file
// that is not what the guard last read or wrote is reported, and nothing of
// the list is trusted until the user confirms it in the list's window. A
// file changed while the guard does not run is taken as it is at the next
// start, unless it is bad. Nothing here touches a window; any thread may
// call in.
#pragma once
#include "TrustList.h"
#include <windows.h>

// Whether the process (a handle with query access) is trusted.
bool ProgramTrusted(HANDLE process);

// Reads the list at the guard's start; a bad file is reported (history).
void LoadTrustList();
// Looks whether the file changed behind the guard's back (the timer).
void WatchTrustFile();

// The alerts about a program that the user may answer with trust: the
// alert's tag (never 0) for that process, remembered for a while.
DWORD NoteAlertedProgram(HANDLE process, DWORD processId);
enum TrustOutcome { TrustDone, TrustGone, TrustFailed };
// Trusts the alerted process for its lifetime.
TrustOutcome TrustAlertedOnce(DWORD tag, char* name, int size);
// Puts the alerted program's file on the list.
TrustOutcome TrustAlertedAlways(DWORD tag, char* path, int size);

// The list as its window shows it (the file's content when it changed
// behind the guard's back), and whether it waits for the user's confirmation.
// version: changes whenever either does (0 is never one).
void TrustedPrograms(TrustList* list, bool* unconfirmed, DWORD* version);
DWORD TrustListVersion();
// The window's orders: a file put on the list (its hash taken now), an
// entry taken off, the list as shown confirmed. Each writes the file; false
// when that failed or the file could not be hashed.
bool AddTrustedFile(const char* path);
bool RemoveTrusted(int index);
bool ConfirmTrustList();
// The list changed behind the guard's back is written over with the guard's own.
bool RestoreTrustList();
// Where the list is kept.
void TrustFilePath(char* path, int size);

// Forgets everything and takes the list from path (a test).
void ResetTrust(const char* path);
