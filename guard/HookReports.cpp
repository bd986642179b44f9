#include "HookReports.h"
#include "BoundedText.h"
#include "Events.h"
#include "HookKinds.h"
#include "HookSetters.h"
#include "ImagePath.h"
#include "Protection.h"
#include "Shield.h"
#include "Shared.h"
#include "Suspects.h"
#include "Trust.h"

static const char* const HookFoundText = " 发现设置钩子的盗号程序: ";
static const char* const HookLibraryText = ", 钩子库: ";

const char* HookKindName(uint32_t kind, char* buffer, int size)
{
#define HOOK_KIND_NAME(k, reach, name) \
    if (kind == (uint32_t)(k)) return name;
    GUARD_HOOK_KINDS(HOOK_KIND_NAME)
#undef HOOK_KIND_NAME
    FormatText(buffer, size, "未知钩子 %lu", (unsigned long)kind);
    return buffer;
}

// The guard itself or its companion, by the file it runs from: their own
// hooks (msgsentry's, the shield's) are none of a stealer's.
bool GuardOwnProcess(HANDLE process, DWORD processId)
{
    if (processId == GetCurrentProcessId()) return true;
    char path[MAX_PATH * 2], guard[MAX_PATH * 2], companion[MAX_PATH + 32];
    if (!ProcessHandleImagePath(process, path, sizeof path) && !ProcessImagePath(processId, path, sizeof path)) return false;
    DWORD n = GetModuleFileNameA(NULL, guard, sizeof guard);
    if (n == 0 || n >= sizeof guard) return false;
    ProgramFile(COMPANION_FILE_NAME, companion, sizeof companion);
    return SamePath(path, guard) || (companion[0] && SamePath(path, companion));
}

// A program other than the guard's own is about to set a low-level keyboard
// hook, and its announcement is let pass (a trusted program): its call goes
// on once this reply is read, so its hook exists only a moment after this.
// The keystroke shield keeps its own hook first in the chain by setting it
// again after that: this is where it hears of it (on a pipe thread, under
// the decision lock: it should only note it and act on its own thread).
static void KeyboardHookLetPass(DWORD setter)
{
    (void)setter;
    PutShieldHookFirst();
}

uint32_t DecideHook(const GuardRequest& r, const wchar_t* path, DWORD sender, HANDLE process, const char* name)
{
    uint32_t verdict = HookRefused;
    bool own = process && GuardOwnProcess(process, sender);
    if (own || (process && ProgramTrusted(process))) {
        verdict = 0;
        if (r.message == WH_KEYBOARD_LL && !own) KeyboardHookLetPass(sender);
        // Its library, when it arrives in a program with a box, is then
        // known as a trusted program's (LibraryReports).
        HANDLE kept = NULL;
        if (!own && path && path[0] &&
            DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS))
            RememberHookSetter(path, sender, kept, name);
    } else {
        // Ended first, inside its call: the hook never exists. A sender whose
        // handle could not be had is refused all the same.
        EndResult ended = process && AutoKillOn() ? EndReader(process, sender) : EndSpared;
        char number[32], what[EventTextLimit];
        CopyText(what, sizeof what, name);
        AppendText(what, sizeof what, " (");
        AppendText(what, sizeof what, HookKindName(r.message, number, sizeof number));
        AppendText(what, sizeof what, ")");
        if (path && path[0]) {
            char library[MAX_PATH * 3];
            int n = WideCharToMultiByte(CP_ACP, 0, path, -1, library, sizeof library, NULL, NULL);
            AppendText(what, sizeof what, HookLibraryText);
            AppendText(what, sizeof what, n > 0 ? library : "?");
        }
        PostAlert();
        PostStampedHistory(HookFoundText, what);
        TellEnd(ended, name);
    }
    if (process) CloseHandle(process);
    return verdict;
}
