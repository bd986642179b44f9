#include "CheckReference.h"
#include <vector>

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

// The loader's record of the module mapped at that base, NULL when there is
// none (or the system keeps no such records).
static LoaderRecordHead* LoaderRecord(HMODULE module)
{
    typedef LONG(NTAPI * FindEntryFn)(void* address, LoaderRecordHead** entry);
    static FindEntryFn findEntry =
        (FindEntryFn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrFindEntryForAddress");
    LoaderRecordHead* entry = NULL;
    if (!findEntry || findEntry(module, &entry) != 0 || !entry || entry->base != (void*)module) return NULL;
    return entry;
}

// The loader's count of references to a mapped module, or -1 when it cannot
// be read.
static int LoadCount(HMODULE module)
{
    LoaderRecordHead* entry = LoaderRecord(module);
    return entry ? entry->loadCount : -1;
}

// The modules mapped in this process at one moment, as the loader lists
// them (under its lock), with their counts then.
struct MappedModule {
    void* base;
    int loadCount;
};

static void CALLBACK ListMapped(void* record, void* context, BOOLEAN*)
{
    const LoaderRecordHead* entry = (const LoaderRecordHead*)record;
    ((std::vector<MappedModule>*)context)->push_back({entry->base, entry->loadCount});
}

// False when the system has no such list to read.
static bool ListMappedModules(std::vector<MappedModule>* list)
{
    typedef LONG(NTAPI * EnumerateFn)(void* reserved, void(CALLBACK * visit)(void*, void*, BOOLEAN*), void* context);
    static EnumerateFn enumerate =
        (EnumerateFn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrEnumerateLoadedModules");
    return enumerate && enumerate(NULL, ListMapped, list) == 0 && !list->empty();
}

CheckReference TakeCheckReference(const char* path)
{
    CheckReference r = {NULL, path, false, -1, false};
    // Whether the file was mapped before is read from the loader's list: the
    // mapping below is one of the modules listed before it, or new. Asking
    // the loader by path (GetModuleHandleA) about a file it has not mapped
    // costs it an opening of the file and an image section (about half of
    // the mapping itself), as it looks for the same file under another name.
    std::vector<MappedModule> listed;
    r.listed = ListMappedModules(&listed);
    HMODULE before = r.listed ? NULL : GetModuleHandleA(path);
    int countBefore = before ? LoadCount(before) : -1;
    // DONT_RESOLVE_DLL_REFERENCES maps the image and leaves its import tables
    // as they are in the file; no entry routine runs and nothing it imports
    // is loaded.
    r.module = LoadLibraryExA(path, NULL, DONT_RESOLVE_DLL_REFERENCES);
    if (!r.module) return r;
    for (const MappedModule& m : listed)
        if (m.base == (void*)r.module) {
            before = r.module;
            countBefore = m.loadCount;
        }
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
    if (!r.mappedBefore && (r.listed ? LoaderRecord(r.module) != NULL : GetModuleHandleA(r.path) == r.module))
        FreeLibrary(r.module);
    // A module mapped before keeps the count it had: where the count still
    // holds our reference, Check kept it.
    if (r.countTaken >= 0 && LoadCount(r.module) == r.countTaken) FreeLibrary(r.module);
}
