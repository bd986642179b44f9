#include "Libraries.h"
#include "BoundedText.h"
#include "GuardContract.h"
#include "ImportWalk.h"
#include "MappedImage.h"
#include "Shared.h"
#include <windows.h>

typedef void(WINAPI* HookSwitch)();

static HMODULE MsgSentry;
static void (*FailureCleanup)();

void SetBindingFailureCleanup(void (*cleanup)()) { FailureCleanup = cleanup; }

struct MissingSearch {
    char* missing;
    int size;
    bool found;
};

static bool LookForLibrary(void* context, const char* name)
{
    MissingSearch* search = (MissingSearch*)context;
    HMODULE dependency = LoadLibraryExA(name, NULL, DONT_RESOLVE_DLL_REFERENCES);
    if (dependency) {
        FreeLibrary(dependency);
        return true;
    }
    CopyText(search->missing, search->size, name);
    search->found = true;
    return false;
}

// Names the first library that msgsentry.dll imports and the system cannot
// find. A damaged msgsentry.dll, whose tables lead outside it, names none.
static bool FindMissingImport(char* missing, int size)
{
    HMODULE image = LoadLibraryExA(SENTRY_FILE_NAME, NULL, DONT_RESOLVE_DLL_REFERENCES);
    if (!image) return false;
    MissingSearch search = {missing, size, false};
    ImageView view;
    if (OpenMappedImage(&view, image)) ListImportedLibraries(&view, LookForLibrary, &search);
    FreeLibrary(image);
    return search.found;
}

// The guard cannot protect without msgsentry: say what is missing and end.
static void FailBinding(const char* message)
{
    MessageBoxA(NULL, message, "Tavrin", MB_OK | MB_ICONERROR);
    if (FailureCleanup) FailureCleanup();
    ExitProcess(1);
}

static HookSwitch BindMsgSentry(const char* routine)
{
    char message[512], missing[MAX_PATH];
    // By its full path: a library of the same name that another program's
    // hook brought in first (another folder's copy, whose guard is not this
    // one) is not taken for it.
    char path[MAX_PATH + 32];
    ProgramFile(SENTRY_FILE_NAME, path, sizeof path);
    if (!MsgSentry) MsgSentry = LoadLibraryA(path);
    if (!MsgSentry) {
        if (FindMissingImport(missing, sizeof missing))
            FormatText(message, sizeof message, "找不到 " SENTRY_FILE_NAME " 所需的库文件 %s，程序将退出。", missing);
        else
            FormatText(message, sizeof message, "找不到或无法加载 " SENTRY_FILE_NAME " (错误 %lu)，程序将退出。", GetLastError());
        FailBinding(message);
    }
    HookSwitch fn = (HookSwitch)(void*)GetProcAddress(MsgSentry, routine);
    if (!fn) {
        FormatText(message, sizeof message, "在 " SENTRY_FILE_NAME " 中找不到函数 %s，程序将退出。", routine);
        FailBinding(message);
    }
    return fn;
}

void SetHook()
{
    static HookSwitch fn;
    if (!fn) fn = BindMsgSentry("SetHook");
    fn();
}

void UnHook()
{
    static HookSwitch fn;
    if (!fn) fn = BindMsgSentry("UnHook");
    fn();
}

int SentryHookRunning()
{
    typedef BOOL(WINAPI * HookQuery)();
    static HookQuery fn;
    static bool looked;
    if (!looked) {
        BindMsgSentry("SetHook");   // the library itself, or the end with its message
        fn = (HookQuery)(void*)GetProcAddress(MsgSentry, "HookRunning");
        looked = true;
    }
    return fn ? (fn() ? 1 : 0) : -1;
}

bool SentryHookRemoved()
{
    typedef BOOL(WINAPI * HookQuery)();
    static HookQuery fn;
    static bool looked;
    if (!looked) {
        BindMsgSentry("SetHook");
        fn = (HookQuery)(void*)GetProcAddress(MsgSentry, "HookRemoved");
        looked = true;
    }
    return fn && fn();
}

static HMODULE ImpCheck;

CheckRoutine BindCheck()
{
    static CheckRoutine fn;
    if (fn) return fn;
    if (!ImpCheck) ImpCheck = LoadLibraryA("impcheck.dll");
    if (ImpCheck) fn = (CheckRoutine)(void*)GetProcAddress(ImpCheck, "Check");
    return fn;
}
