// The reference to a module that the examination hands to impcheck's Check,
// and the making up for what Check does with it. Check gives the reference
// back (FreeLibrary) when its walk ends normally and keeps it when the walk
// meets a fault; its answer does not tell which. Afterwards the module must
// be as it was before: unmapped when it was mapped only for the examination,
// with the count of references it had when it was mapped before. For the
// latter only the loader's own count of the module, read from its record
// before and after, tells whether Check's release happened; where it cannot
// be read, the module keeps the reference rather than lose one of its owner's.
#pragma once
#include <windows.h>

struct CheckReference {
    HMODULE module;      // null when the file could not be mapped
    const char* path;
    bool mappedBefore;   // the module was mapped before the reference was taken
    int countTaken;      // the loader's count with our reference, -1 when not known
    bool listed;         // the loader's list was read: whether the module is still mapped
                         // is then asked by its address, not by its path
};

// Maps the module file at path as an image without running any of its code
// and notes what giving the reference back needs.
CheckReference TakeCheckReference(const char* path);
// Gives the reference back when Check has not been called with it.
void DropCheckReference(const CheckReference& reference);
// After Check: gives the reference back unless Check did.
void SettleCheckReference(const CheckReference& reference);
