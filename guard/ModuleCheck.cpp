#include "ModuleCheck.h"
#include "Shared.h"
#include <vector>

bool IsExaminedName(const char* name)
{
    int length = lstrlenA(name);
    if (length < 3) return false;
    const char* tail = name + length - 3;
    static const char* const endings[] = {"DLL", "dll", "EXE", "exe"};
    for (const char* ending : endings)
        if (tail[0] == ending[0] && tail[1] == ending[1] && tail[2] == ending[2]) return true;
    return false;
}

bool IsHookLibraryName(const char* name)
{
    char trimmed[MAX_PATH];
    TrimBlanks(name, trimmed, sizeof trimmed);
    const char* expected = "msgsentry.dll";
    for (int i = 0;; ++i) {
        if (trimmed[i] != expected[i]) return false;
        if (!trimmed[i]) return true;
    }
}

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
struct MappedModules {
    std::vector<MappedModule> all;
    const MappedModule* Find(HMODULE module) const
    {
        for (const MappedModule& m : all)
            if (m.base == (void*)module) return &m;
        return NULL;
    }
};

static void CALLBACK ListMapped(void* record, void* context, BOOLEAN*)
{
    const LoaderRecordHead* entry = (const LoaderRecordHead*)record;
    ((MappedModules*)context)->all.push_back({entry->base, entry->loadCount});
}

// False when the system has no such list to read.
static bool ListMappedModules(MappedModules* list)
{
    typedef LONG(NTAPI * EnumerateFn)(void* reserved, void(CALLBACK * visit)(void*, void*, BOOLEAN*), void* context);
    static EnumerateFn enumerate =
        (EnumerateFn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrEnumerateLoadedModules");
    return enumerate && enumerate(NULL, ListMapped, list) == 0 && !list->all.empty();
}

int ExamineModule(CheckRoutine check, const char* name, const char* path)
{
    // Whether the file was mapped before is read from the loader's list: the
    // mapping below is one of the modules listed before it, or new. Asking
    // the loader by path (GetModuleHandleA) about a file it has not mapped
    // costs it an opening of the file and an image section (about half of
    // the mapping itself), as it looks for the same file under another name.
    MappedModules listed;
    bool haveList = ListMappedModules(&listed);
    HMODULE before = haveList ? NULL : GetModuleHandleA(path);
    int countBefore = before ? LoadCount(before) : -1;
    // DONT_RESOLVE_DLL_REFERENCES maps the image and leaves its import tables
    // as they are in the file; no entry routine runs and nothing it imports
    // is loaded.
    HMODULE mapped = LoadLibraryExA(path, NULL, DONT_RESOLVE_DLL_REFERENCES);
    if (!mapped) return 0;
    if (const MappedModule* was = haveList ? listed.Find(mapped) : NULL) {
        before = mapped;
        countBefore = was->loadCount;
    }
    bool mappedBefore = before != NULL;
    // Where the loader keeps a count that moves with the reference just
    // taken, it tells afterwards whether Check gave that reference back.
    int countTaken = mappedBefore ? LoadCount(mapped) : -1;
    bool counted = mappedBefore && before == mapped && countBefore > 0 && countTaken == countBefore + 1;
    const char* key = NULL;
    if (name[0] && GetModuleHandleA(name) == mapped) key = name;
    else if (GetModuleHandleA(path) == mapped) key = path;
    if (!key) {
        FreeLibrary(mapped);
        return 0;
    }
    // Check releases the reference taken above, except when it meets a fault.
    // An image mapped here without its imports resolved must not stay behind:
    // a later ordinary load of that library would get it back uninitialised.
    // A module mapped before keeps the count it had.
    int result = check(key) == 1 ? 1 : 0;
    if (!mappedBefore && (haveList ? LoaderRecord(mapped) != NULL : GetModuleHandleA(path) == mapped)) FreeLibrary(mapped);
    if (counted && LoadCount(mapped) == countTaken) FreeLibrary(mapped);
    return result;
}
