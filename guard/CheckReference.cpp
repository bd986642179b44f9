#include "CheckReference.h"

// The head of the loader's record of a module, as far as its load count.
struct LoaderRecordHead {
    LIST_ENTRY links[3];
    void* base;
    void* entryPoint;
    ULONG imageSize;
    struct { USHORT length, maximum; WCHAR* text; } fullName, baseName;
    ULONG flags;
    SHORT loadCount;
};

// The loader's count of references to a mapped module, or -1 when it cannot
// be read.
static int LoadCount(HMODULE module)
{
    typedef LONG(NTAPI * FindEntryFn)(void* address, LoaderRecordHead** entry);
    static FindEntryFn findEntry =
        (FindEntryFn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrFindEntryForAddress");
    LoaderRecordHead* entry = NULL;
    if (!findEntry || findEntry(module, &entry) != 0 || !entry) return -1;
    return entry->loadCount;
}

CheckReference TakeCheckReference(const char* path)
{
    CheckReference r = {NULL, path, false, -1};
    HMODULE before = GetModuleHandleA(path);
    int countBefore = before ? LoadCount(before) : -1;
    // DONT_RESOLVE_DLL_REFERENCES maps the image and leaves its import tables
    // as they are in the file; no entry routine runs and nothing it imports
    // is loaded.
    r.module = LoadLibraryExA(path, NULL, DONT_RESOLVE_DLL_REFERENCES);
    if (!r.module) return r;
    r.mappedBefore = before != NULL;
    // Only a count that moved with the reference just taken can tell
    // afterwards whether Check gave that reference back.
    int countTaken = r.mappedBefore ? LoadCount(r.module) : -1;
    if (before == r.module && countBefore > 0 && countTaken == countBefore + 1) r.countTaken = countTaken;
    return r;
}

void DropCheckReference(const CheckReference& r)
{
    if (r.module) FreeLibrary(r.module);
}

void SettleCheckReference(const CheckReference& r)
{
    if (!r.module) return;
    // An image mapped here without its imports resolved must not stay behind:
    // a later ordinary load of that library would get it back uninitialised.
    if (!r.mappedBefore && GetModuleHandleA(r.path) == r.module) FreeLibrary(r.module);
    // A module mapped before keeps the count it had: where the count still
    // holds our reference, Check kept it.
    if (r.countTaken >= 0 && LoadCount(r.module) == r.countTaken) FreeLibrary(r.module);
}
