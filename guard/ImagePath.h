// The executable file a running process was started from.
#pragma once
#include <windows.h>

// The full path of the process's executable file. Asks the system by
// QueryFullProcessImageNameA where it has it (Vista and later; it answers
// for 64-bit processes too), otherwise takes the first module of a module
// snapshot (the 95/98/ME family, XP). False when neither can tell.
bool ProcessImagePath(DWORD processId, char* path, DWORD size);

// Whether two paths name the same file as the file system compares names
// (without regard to case).
bool SamePath(const char* a, const char* b);
