// The keystroke shield: while a password box of a watched program has the
// keyboard focus, the keys typed into it reach that box and no other
// program. msgsentry in the box's program tells the guard when the box gains
// and loses the focus (RequestShield); the guard checks it, takes the keys
// at a low-level keyboard hook of its own (ShieldKeys.h) and hands them to
// the box over the channel of ShieldChannel.h.
#pragma once
#include "GuardContract.h"
#include <windows.h>

// A RequestShield from `sender` (the pipe's threads): the entry's secret
// for the reply, 0 when the entry is not shielded (protection off, a window
// that is not a password box of the sender's, or one without the focus).
// A shielded entry is written in the history: the program and the box.
uint32_t DecideShield(const GuardRequest& request, DWORD sender);

// Another program has set a low-level keyboard hook: the shield's hook is
// put first in the chain again at once (it is also put first at every
// shielded entry's start and every quarter of a second meanwhile).
void PutShieldHookFirst();

// What the windows show: whether an entry is shielded now, and whose (the
// program's name; empty when none is).
bool ShieldedEntry(char* program, int size);

// The number of the shielded entry (each entry has its own, never 0), and
// the process of its box; 0 when no entry is shielded.
uint32_t ShieldedEntryNow(DWORD* boxProcess);
