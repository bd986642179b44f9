// Handle values that a program of the guard's passes to another on its
// command line (inherited handles, as decimal text): read by the guard
// started again and by its watcher.
#pragma once
#include <windows.h>

// One handle value in decimal, after blanks; false when there is none.
static inline bool ParseHandle(const char** text, HANDLE* handle)
{
    const char* p = *text;
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return false;
    unsigned long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value > 0x0FFFFFFFul) return false;
        value = value * 10 + (unsigned long)(*p - '0');
    }
    *text = p;
    *handle = (HANDLE)(ULONG_PTR)value;
    return value != 0;
}
