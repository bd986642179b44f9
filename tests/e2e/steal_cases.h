// The read paths of a stealer (hook_stealer.exe) against the victim's boxes,
// with what the system answers when the read is left alone. hook_cases.cpp
// runs every row against a stand-in for the guard; the mixed_x*_stealer_*
// cases of mixed_cases.cpp run the rows marked for the stealer's kind past
// the real guard, which ends every reader that is reported.
#pragma once
#include <stddef.h>

enum StealerKinds { Stealer32 = 1, Stealer64 = 2 };

struct StealCase {
    const char* exe;          // the stealer's executable name
    const char* args;         // box, message, read path (see hook_stealer.cpp)
    int reports;              // reports expected from this run
    const char* result;       // each of the stealer's lines: the system's answer
    int calls;
    int pastGuard;            // StealerKinds that read this way past the real guard
};

extern const StealCase StealCases[];
extern const size_t StealCaseCount;
