// The shield's low-level keyboard hook, on a thread of its own that does
// nothing else. It is set only while an entry is shielded, set again at
// every entry's start so that it is the first in the chain, and every
// quarter of a second while the entry lasts.
//
// While the shielded box has the keyboard focus, a key that carries the
// password is swallowed (no hook behind this one, no message queue and no
// key state of the system sees it) and handed to the box (ShieldChannel.h).
// Keys the program's own loop must see, and which carry no secret, pass as
// they would without the shield: Shift, Ctrl, Alt, the Windows keys and the
// lock keys, Tab, Enter, Escape, the function keys, and anything typed with
// Alt or a Windows key held. A key typed after Tab, Enter or Escape waits (a tenth of a second
// at most) until the program has had it: should it move the focus, that key
// is the new window's. Keys typed into any other window pass untouched.
#pragma once
#include <windows.h>

struct ShieldTarget {
    HWND box;
    DWORD thread;    // the box's thread
    DWORD secret;    // the entry's (ShieldChannel.h)
    bool capsOn;     // Caps Lock as the box's thread knew it at the entry's start
};

// Shields the target's keys from now on (in place of any other entry); true
// once the hook is set first in the chain, false when it could not be set
// within half a second.
bool ShieldKeysOf(const ShieldTarget& target);
// Ends the entry of the box, if it is the one shielded.
void EndShieldOf(HWND box);
// The hook is put first in the chain again (the entry goes on).
void RaiseShieldHook();
// The box of the shielded entry, NULL when none is. An entry ends when its
// box loses the focus or goes, and when protection is switched off.
HWND ShieldedBox();
