// A library that hooks when it is loaded and unhooks when it is unloaded,
// as msgsentry does: loaded and unloaded again and again, it must reuse the
// resident memory it had the first time. Its detours add 2000.
#include <windows.h>
#include "hooklayer/HookLayer.h"

typedef int(WINAPI* IntFn)(int);
static IntFn NextShortBranch, NextCallFirst;
static int WINAPI ShortBranchDetour(int x) { return NextShortBranch(x) + 2000; }
static int WINAPI CallFirstDetour(int x) { return NextCallFirst(x) + 2000; }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        CollectHooks();
        HookAPI("hook_target.dll", "ShortBranch", (void*)ShortBranchDetour, (void**)&NextShortBranch);
        HookAPI("hook_target.dll", "CallFirst", (void*)CallFirstDetour, (void**)&NextCallFirst);
        FlushHooks();
    }
    if (reason == DLL_PROCESS_DETACH && !reserved) RemoveHooks();
    return TRUE;
}
