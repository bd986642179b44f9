// The executable file a running process was started from.
#pragma once
#include <windows.h>

// The full path of the process's executable file. Asks the system by
// QueryFullProcessImageNameA where it has it (Vista and later; it answers
// for 64-bit processes too), otherwise takes the first module of a module
// snapshot (the 95/98/ME family, XP). False when neither can tell.
bool ProcessImagePath(DWORD processId, char* path, DWORD size);

// The same through a handle of the process (with query access): the
// system's answer where it has QueryFullProcessImageNameA, false elsewhere.
bool ProcessHandleImagePath(HANDLE process, char* path, DWORD size);

// Whether two paths name the same file as the file system compares names
// (without regard to case).
bool SamePath(const char* a, const char* b);
