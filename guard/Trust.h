// Whether the user trusts a program: its full image path and a hash of its
// file are on the user's list. Trusted programs may set hooks and read boxes.
#pragma once
#include <windows.h>

// Until the list exists, no program is trusted.
inline bool ProgramTrusted(HANDLE) { return false; }
