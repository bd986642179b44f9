// The programs the user trusts.
#pragma once
#include <windows.h>

// Whether the program is on the user's list of trusted programs (its full
// image path and its file's hash). None is, until the list exists.
inline bool ProgramTrusted(HANDLE) { return false; }
