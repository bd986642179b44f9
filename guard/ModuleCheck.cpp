/*
 * Applies the analysis rules to one module row: a filter on the name's last three characters, an
 * exact test for the hook library's file name, and an examination that maps the file, finds a name
 * under which that very mapping is known, and only then asks the check routine.
 */
#include "ModuleCheck.h"
#include "CheckReference.h"
#include "GuardContract.h"
#include "Shared.h"

bool IsExaminedName(const char* name)
{
    int length = lstrlenA(name);
    // Names shorter than three characters cannot carry an ending, and this keeps tail inside the
    // string.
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
    const char* expected = SENTRY_FILE_NAME;
    // Compares up to and including the terminator, so a longer or shorter name fails.
    for (int i = 0;; ++i) {
        if (trimmed[i] != expected[i]) return false;
        if (!trimmed[i]) return true;
    }
}

int ExamineModule(CheckRoutine check, const char* name, const char* path)
{
    CheckReference reference = TakeCheckReference(path);
    if (!reference.module) return 0;
    const char* key = NULL;
    // An empty name is skipped straight to the full path.
    if (name[0] && GetModuleHandleA(name) == reference.module) key = name;
    else if (GetModuleHandleA(path) == reference.module) key = path;
    if (!key) {
        DropCheckReference(reference);
        return 0;
    }
    // Check releases the reference taken above, except when it meets a fault.
    int result = check(key) == 1 ? 1 : 0;
    SettleCheckReference(reference);
    return result;
}
