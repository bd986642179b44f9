/*
 * Notes libraries that a window hook brings into the guard's process. WatchOwnArrivals records the
 * loader's and user32's image ranges, the Windows folder and the guard's two library paths, then
 * starts a handler thread and registers LibraryLoaded with the loader. LibraryLoaded runs under
 * the loader's lock, so it only claims a slot, copies the path and signals. HandleArrivals decides
 * each pending slot on its own thread and frees it afterwards.
 */
#include "OwnProcess.h"
#include "GuardContract.h"
#include "LibraryReports.h"
#include "../hook/ArrivalCheck.h"
#include <winternl.h>

// ProcessExtensionPointDisablePolicy and its flag, which the headers of the
// project's Windows version leave out.
enum { ExtensionPointDisablePolicy = 6, DisableExtensionPoints = 1 };
typedef BOOL(WINAPI* SetPolicyFn)(int, PVOID, SIZE_T);

// The loader's notice (its layout as the loader passes it).
struct LoadNotice {
    ULONG flags;
    const UNICODE_STRING* fullName;
    const UNICODE_STRING* baseName;
    void* base;
    ULONG size;
};
enum { NoticeLoaded = 1, NoticeFrames = 16 };

// What arrived, noted by the notice under the loader's lock and handled by
// a thread of the guard's own: the notice only copies and signals.
enum { ArrivalSlots = 8 };
// A slot passes from free to filling only by compare-exchange, so two notices never fill one slot,
// and the handler takes only pending slots.
enum : LONG { SlotFree = 0, SlotFilling = 1, SlotPending = 2 };
struct OwnArrival {
    volatile LONG state;
    wchar_t path[GuardPathUnits + 1];
};
// With all eight slots in use, a further arrival is not noted.
static OwnArrival Arrivals[ArrivalSlots];
static HANDLE ArrivalWake;
static ArrivalImages Images;
static wchar_t SystemFolder[MAX_PATH];
// Tavrin's own libraries, beside the guard, which it loads itself.
static wchar_t OwnLibraries[2][MAX_PATH];

static ImageRange RangeOf(const char* name)
{
    // An image that is not loaded gives the empty range; the size comes from its PE headers,
    // reached through e_lfanew.
    ImageRange r = {0, 0};
    BYTE* base = (BYTE*)GetModuleHandleA(name);
    if (!base) return r;
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
    r.base = (uintptr_t)base;
    r.size = nt->OptionalHeader.SizeOfImage;
    return r;
}

static bool Ours(const wchar_t* path, int length)
{
    // An empty entry, left by a path that would not fit, matches nothing.
    for (const wchar_t* own : OwnLibraries)
        if (own[0] && SameFile(path, length, own)) return true;
    return false;
}

// Keeps a frame pointer: the system's walk of the frames (32-bit) starts from it.
__attribute__((optimize("no-omit-frame-pointer"))) static void CALLBACK LibraryLoaded(ULONG reason, const LoadNotice* notice, void*)
{
    if (reason != NoticeLoaded || !notice || !notice->fullName || !notice->fullName->Buffer) return;
    // The notice runs inside someone else's load, so their last error is restored at the end.
    DWORD error = GetLastError();
    void* frames[NoticeFrames];
    int count = RtlCaptureStackBackTrace(0, NoticeFrames, frames, NULL);
    const wchar_t* path = notice->fullName->Buffer;
    // Length is in bytes, so 40 bytes give 20 characters; the buffer need not end in a terminator,
    // so the copy adds one.
    int length = notice->fullName->Length / (int)sizeof(wchar_t);
    if (BroughtByWindowing(Images, frames, count) && length > 0 && !InFolder(path, length, SystemFolder) &&
        !Ours(path, length)) {
        // A longer path is cut to GuardPathUnits; the slot has one more unit for the terminator.
        if (length > GuardPathUnits) length = GuardPathUnits;
        for (OwnArrival& a : Arrivals) {
            if (InterlockedCompareExchange(&a.state, SlotFilling, SlotFree) != SlotFree) continue;
            for (int k = 0; k < length; ++k) a.path[k] = path[k];
            a.path[length] = 0;
            InterlockedExchange(&a.state, SlotPending);
            // The event resets itself, so several signals before the handler wakes count as one;
            // that is why the handler scans every slot.
            SetEvent(ArrivalWake);
            break;
        }
    }
    SetLastError(error);
}

static DWORD WINAPI HandleArrivals(void*)
{
    for (;;) {
        WaitForSingleObject(ArrivalWake, INFINITE);
        for (OwnArrival& a : Arrivals) {
            // A slot still being filled is skipped here; its own signal wakes the loop again.
            if (a.state != SlotPending) continue;
            DecideOwnArrival(a.path);
            // Freed only after the decision, so no notice overwrites a path while it is decided.
            InterlockedExchange(&a.state, SlotFree);
        }
    }
}

static void OwnLibrary(int i, const char* file)
{
    wchar_t* own = OwnLibraries[i];
    DWORD n = GetModuleFileNameW(NULL, own, MAX_PATH);
    while (n && own[n - 1] != '\\') --n;
    int fileLength = lstrlenA(file);
    // No folder, or folder, file and terminator together beyond MAX_PATH, leaves the entry empty.
    if (!n || n + fileLength >= MAX_PATH) {
        own[0] = 0;
        return;
    }
    // Each byte becomes one wide character, the terminator included.
    for (int k = 0; k <= fileLength; ++k) own[n + k] = (wchar_t)(unsigned char)file[k];
}

bool OptOutOfExtensionPoints()
{
    // Bound at run time; false when the function is missing or refuses the policy.
    SetPolicyFn setPolicy = (SetPolicyFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetProcessMitigationPolicy");
    DWORD flags = DisableExtensionPoints;
    return setPolicy && setPolicy(ExtensionPointDisablePolicy, &flags, sizeof flags);
}

void WatchOwnArrivals()
{
    static const char* const Loader[LoaderImages] = {"ntdll.dll", "kernelbase.dll", "kernel32.dll"};
    for (int i = 0; i < LoaderImages; ++i) Images.loader[i] = RangeOf(Loader[i]);
    Images.windowing = RangeOf("user32.dll");
    UINT n = GetWindowsDirectoryW(SystemFolder, MAX_PATH);
    // A failure, or a path that would not fit, leaves the folder empty.
    if (!n || n >= MAX_PATH) n = 0;
    while (n && SystemFolder[n - 1] == '\\') --n;
    SystemFolder[n] = 0;
    OwnLibrary(0, SENTRY_FILE_NAME);
    OwnLibrary(1, "impcheck.dll");

    typedef LONG(NTAPI * RegisterFn)(ULONG, void*, void*, void**);
    RegisterFn registerNotice = (RegisterFn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrRegisterDllNotification");
    ArrivalWake = CreateEventA(NULL, FALSE, FALSE, NULL);
    HANDLE thread = ArrivalWake ? CreateThread(NULL, 0, HandleArrivals, NULL, 0, NULL) : NULL;
    void* cookie = NULL;
    // The notice is registered only once the handler thread exists, so nothing is queued with no
    // one to decide it.
    if (thread && registerNotice) registerNotice(0, (void*)LibraryLoaded, NULL, &cookie);
    if (thread) CloseHandle(thread);
}
