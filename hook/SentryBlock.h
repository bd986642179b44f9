// msgsentry's blocks of resident data (the SentryData, the boxes' table):
// each is found again under its name by every load of the library in the
// process that has the same data layout, and made by the first one.
#pragma once
#include "SentryData.h"
#include "hooklayer/HookLayer.h"
#include <string.h>

// The block of `size` bytes kept under `name`; *fresh tells whether it was
// just made (zeroed). Null when no resident memory can be had. The key is the
// name with its NUL, the layout and the size, padding zeroed.
template <size_t N> void* SentryBlock(const char (&name)[N], size_t size, bool* fresh)
{
    struct { char name[N]; int layout; size_t size; } key;
    memset(&key, 0, sizeof key);
    memcpy(key.name, name, N);
    key.layout = SentryDataLayout;
    key.size = size;
    return ResidentDataBlock(&key, sizeof key, size, fresh);
}
