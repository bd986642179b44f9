// Finding the guard and asking it, in msgsentry's resident code. Included
// by the resident translation unit only (ResidentDetours.cpp): the section
// is one object file, since a call from one object to another would be a
// relocation.
//
// The guard is a running process whose image is SentryData::guardPath
// (Tavrin.exe beside the msgsentry library): a process list from the system
// gives the candidates of that file name, and each one's full image path
// (QueryFullProcessImageNameW) is compared. A window caption or a name that
// any program can take is never trusted. The guard found is cached (id,
// handle, creation time) until it ends; when none is found the next look
// comes a second later at the earliest.
//
// AskGuard sends one GuardRequest over the guard's pipe and reads one
// GuardReply. The pipe's name takes the key the guard published in its
// main window; the pipe is used only when GetNamedPipeServerProcessId gives
// the guard's id. Every wait is bounded
// by the caller's time; no heap is used (the process list lies in pages of
// its own, the pipe is opened by its NT name), no lock is taken.
#pragma once
#include "Resident.h"
#include "SentryData.h"
#include <winternl.h>

enum : LONG {
    NtInfoLengthMismatch = (LONG)0xC0000004,
    NtInstanceNotAvailable = (LONG)0xC00000AB,
    NtPipeNotAvailable = (LONG)0xC00000AC,
    NtPipeBusy = (LONG)0xC00000AE,
};

INLINE DWORD Ticks(SentryData* d) { return d->getTickCount(); }
INLINE DWORD Left(SentryData* d, DWORD start, DWORD waitMs)
{
    DWORD spent = Ticks(d) - start;
    return spent >= waitMs ? 0 : waitMs - spent;
}

INLINE int Length(const WCHAR* s)
{
    int n = 0;
    while (s[n]) ++n;
    return n;
}

// Whether the process is the guard: its image is guardPath and it still
// runs. Its handle and creation time when it is.
static RESIDENT bool IsGuard(SentryData* d, DWORD id, HANDLE* process, ULONGLONG* created)
{
    HANDLE h = d->openProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!h) return false;
    WCHAR path[MAX_PATH];
    DWORD n = MAX_PATH;
    FILETIME c, e, k, u;
    if (d->queryFullProcessImageNameW(h, 0, path, &n) &&
        d->compareStringOrdinal(path, (int)n, d->guardPath, Length(d->guardPath), TRUE) == CSTR_EQUAL &&
        d->waitForSingleObject(h, 0) == WAIT_TIMEOUT && d->getProcessTimes(h, &c, &e, &k, &u)) {
        *process = h;
        *created = ((ULONGLONG)c.dwHighDateTime << 32) | c.dwLowDateTime;
        return true;
    }
    d->closeHandle(h);
    return false;
}

// Looks through the system's process list for the guard; its id, or 0.
static RESIDENT DWORD FindGuard(SentryData* d, HANDLE* process, ULONGLONG* created)
{
    const WCHAR* file = d->guardPath + Length(d->guardPath);
    while (file > d->guardPath && file[-1] != '\\') --file;
    int fileLength = Length(file);
    if (!fileLength) return 0;
    ULONG size = 256 * 1024;
    for (int tries = 0; tries < 4; ++tries, size *= 2) {
        BYTE* list = (BYTE*)d->virtualAlloc(0, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!list) return 0;
        ULONG needed = 0;
        LONG status = d->ntQuerySystemInformation(SystemProcessInformation, list, size, &needed);
        DWORD found = 0;
        for (BYTE* p = list; status >= 0 && !found;) {
            const SYSTEM_PROCESS_INFORMATION* e = (const SYSTEM_PROCESS_INFORMATION*)p;
            DWORD id = (DWORD)(ULONG_PTR)e->UniqueProcessId;
            if (e->ImageName.Buffer && id &&
                d->compareStringOrdinal(e->ImageName.Buffer, e->ImageName.Length / 2, file, fileLength, TRUE) == CSTR_EQUAL &&
                IsGuard(d, id, process, created))
                found = id;
            if (!e->NextEntryOffset) break;
            p += e->NextEntryOffset;
        }
        d->virtualFree(list, 0, MEM_RELEASE);
        if (status != NtInfoLengthMismatch) return found;
    }
    return 0;
}

// The verified guard's id (0: none running) and its creation time.
static RESIDENT DWORD Guard(SentryData* d, ULONGLONG* created)
{
    DWORD id = (DWORD)__atomic_load_n(&d->guardId, __ATOMIC_ACQUIRE);
    if (id) {
        *created = d->guardCreated;
        if (d->waitForSingleObject(d->guardProcess, 0) == WAIT_TIMEOUT) return id;
        // It has ended: whoever takes the claim first drops it.
        if (__sync_bool_compare_and_swap(&d->guardClaim, 0, 1)) {
            if ((DWORD)d->guardId == id) {
                __atomic_store_n(&d->guardId, 0, __ATOMIC_RELEASE);
                if (d->retiredProcess) d->closeHandle(d->retiredProcess);
                d->retiredProcess = d->guardProcess;
                d->guardProcess = 0;
            }
            __atomic_store_n(&d->guardClaim, 0, __ATOMIC_RELEASE);
        }
    }
    if (d->looked && Ticks(d) - (DWORD)d->lastLook < 1000) return 0;
    HANDLE process = 0;
    ULONGLONG time = 0;
    DWORD found = FindGuard(d, &process, &time);
    if (!found) {
        d->lastLook = (LONG)Ticks(d);
        __atomic_store_n(&d->looked, 1, __ATOMIC_RELEASE);
        return 0;
    }
    bool kept = false;
    if (__sync_bool_compare_and_swap(&d->guardClaim, 0, 1)) {
        if (!d->guardId) {
            if (d->retiredProcess) d->closeHandle(d->retiredProcess);
            d->retiredProcess = 0;
            d->guardProcess = process;
            d->guardCreated = time;
            __atomic_store_n(&d->guardId, (LONG)found, __ATOMIC_RELEASE);
            kept = true;
        }
        __atomic_store_n(&d->guardClaim, 0, __ATOMIC_RELEASE);
    }
    // Another thread published one meanwhile: this look serves this call only.
    if (!kept) d->closeHandle(process);
    *created = time;
    return found;
}

// The key the guard published in its main window's extra bytes: the main
// window is a window of the guard's class that the guard's process owns.
// False while the guard has no such window yet.
static RESIDENT bool GuardKey(SentryData* d, DWORD guard, ULONGLONG* key)
{
    HWND window = 0;
    for (int n = 0; n < 64; ++n) {
        window = d->findWindowExW(0, window, d->guardClass, 0);
        if (!window) return false;
        DWORD owner = 0;
        d->getWindowThreadProcessId(window, &owner);
        if (owner != guard) continue;
        ULONG high = (ULONG)d->getWindowLongW(window, GuardKeyHighOffset);
        ULONG low = (ULONG)d->getWindowLongW(window, GuardKeyLowOffset);
        *key = ((ULONGLONG)high << 32) | low;
        return *key != 0;
    }
    return false;
}

INLINE int PutHex(WCHAR* name, int at, ULONGLONG value)
{
    for (int shift = 60; shift >= 0; shift -= 4) {
        unsigned nibble = (unsigned)(value >> shift) & 15;
        name[at++] = (WCHAR)(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
    }
    return at;
}

// "\??\pipe\Tavrin.<id>.<creation time, 16 hex digits>.<key, 16 hex digits>" into name.
static RESIDENT int PipeName(SentryData* d, DWORD id, ULONGLONG created, ULONGLONG key, WCHAR* name)
{
    int at = 0;
    for (const WCHAR* p = d->pipePrefix; *p;) name[at++] = *p++;
    WCHAR digits[10];
    int count = 0;
    do {
        digits[count++] = (WCHAR)('0' + id % 10);
        id /= 10;
    } while (id);
    while (count) name[at++] = digits[--count];
    name[at++] = '.';
    at = PutHex(name, at, created);
    name[at++] = '.';
    at = PutHex(name, at, key);
    name[at] = 0;
    return at;
}

static RESIDENT HANDLE OpenPipe(SentryData* d, WCHAR* name, int length, LONG* status)
{
    UNICODE_STRING path;
    path.Buffer = name;
    path.Length = path.MaximumLength = (USHORT)(length * 2);
    OBJECT_ATTRIBUTES attributes;
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = 0;
    attributes.ObjectName = &path;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    attributes.SecurityDescriptor = 0;
    attributes.SecurityQualityOfService = 0;
    IO_STATUS_BLOCK io;
    HANDLE h = 0;
    // Opened for overlapped use (no synchronous-I/O option), so that every
    // wait on it can be bounded.
    *status = d->ntCreateFile(&h, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, 0, 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, 0, 0);
    return *status >= 0 ? h : 0;
}

// One whole write or read on the pipe, given up when the time is out. An
// operation given up is cancelled and waited for (a second) before its
// buffer, on the caller's stack, is left.
static RESIDENT bool Transfer(SentryData* d, HANDLE pipe, HANDLE event, bool write, void* buffer, DWORD size,
                              DWORD start, DWORD waitMs)
{
    OVERLAPPED o;
    BYTE* z = (BYTE*)&o;
    for (unsigned i = 0; i < sizeof o; ++i) z[i] = 0;
    o.hEvent = event;
    DWORD done = 0;
    BOOL now = write ? d->writeFile(pipe, buffer, size, &done, &o) : d->readFile(pipe, buffer, size, &done, &o);
    if (!now && d->getLastError() != ERROR_IO_PENDING) return false;
    if (d->waitForSingleObject(event, Left(d, start, waitMs)) != WAIT_OBJECT_0) {
        d->cancelIo(pipe);
        d->waitForSingleObject(event, 1000);
        return false;
    }
    return d->getOverlappedResult(pipe, &o, &done, FALSE) && done == size;
}

// The request and its reply over the guard's pipe; false when the guard
// could not be reached in time. A pipe served by another process is not
// used; a busy one, or a guard that has not published its key yet, is
// tried again until reachMs is out (the whole exchange until waitMs).
static RESIDENT bool Exchange(SentryData* d, DWORD guard, ULONGLONG created, GuardRequest* request, GuardReply* reply,
                              DWORD start, DWORD waitMs, DWORD reachMs)
{
    for (;;) {
        bool busy = true;
        ULONGLONG key = 0;
        if (GuardKey(d, guard, &key)) {
            WCHAR name[80];
            LONG status = 0;
            HANDLE pipe = OpenPipe(d, name, PipeName(d, guard, created, key, name), &status);
            if (pipe) {
                ULONG server = 0;
                bool ours = d->getNamedPipeServerProcessId(pipe, &server) && server == guard;
                bool ok = false;
                if (ours) {
                    HANDLE event = d->createEventW(0, TRUE, FALSE, 0);
                    ok = event && Transfer(d, pipe, event, true, request, sizeof *request, start, waitMs) &&
                         Transfer(d, pipe, event, false, reply, sizeof *reply, start, waitMs) &&
                         reply->magic == GuardRequestMagic;
                    if (event) d->closeHandle(event);
                }
                d->closeHandle(pipe);
                if (ours) return ok;
                busy = false;
            } else {
                busy = status == NtPipeNotAvailable || status == NtInstanceNotAvailable || status == NtPipeBusy;
            }
        }
        DWORD left = Left(d, start, reachMs < waitMs ? reachMs : waitMs);
        if (!busy || !left) return false;
        d->sleep(left < 10 ? left : 10);
    }
}

// ---- What the process heard from the guard (SentryData::heardGuard)

INLINE bool SamePath(const WCHAR* a, const WCHAR* b)
{
    int i = 0;
    while (a[i] && a[i] == b[i]) ++i;
    return a[i] == b[i];
}

// Drops the record of the guard `id` (it said off, or ended by its user's
// exit). Not waited for: a thread that finds the claim taken leaves the
// record to the next look.
static RESIDENT void ForgetGuard(SentryData* d, DWORD id)
{
    if (!__sync_bool_compare_and_swap(&d->heardClaim, 0, 1)) return;
    if ((DWORD)d->heardGuard == id) __atomic_store_n(&d->heardGuard, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&d->heardClaim, 0, __ATOMIC_RELEASE);
}

// The verified guard `guard` (of guardPath, made at `created`) said
// protection is on: it is recorded with its exit token, unless the record
// holds a guard of another image (a library of another folder loaded
// since), which only its own side can release.
static RESIDENT void HeardOn(SentryData* d, DWORD guard, ULONGLONG created, DWORD token)
{
    DWORD held = (DWORD)__atomic_load_n(&d->heardGuard, __ATOMIC_ACQUIRE);
    if (held == guard && d->heardToken == token) return;
    if (held && !SamePath(d->heardPath, d->guardPath)) return;
    HANDLE h = d->openProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, guard);
    if (!h) return;
    FILETIME c, e, k, u;
    if (!d->getProcessTimes(h, &c, &e, &k, &u) || (((ULONGLONG)c.dwHighDateTime << 32) | c.dwLowDateTime) != created ||
        !__sync_bool_compare_and_swap(&d->heardClaim, 0, 1)) {
        d->closeHandle(h);
        return;
    }
    // heardGuard is never cleared on the way: a thread that looks meanwhile
    // finds a guard recorded, whichever, and refuses.
    if (d->heardRetired) d->closeHandle(d->heardRetired);
    d->heardRetired = d->heardProcess;
    d->heardProcess = h;
    d->heardToken = token;
    int i = 0;
    for (; d->guardPath[i] && i < MAX_PATH - 1; ++i) d->heardPath[i] = d->guardPath[i];
    d->heardPath[i] = 0;
    __atomic_store_n(&d->heardGuard, (LONG)guard, __ATOMIC_RELEASE);
    __atomic_store_n(&d->heardClaim, 0, __ATOMIC_RELEASE);
}

// A verified guard said protection is off: the record goes when it is of
// that guard's image.
static RESIDENT void HeardOff(SentryData* d)
{
    DWORD held = (DWORD)__atomic_load_n(&d->heardGuard, __ATOMIC_ACQUIRE);
    if (held && SamePath(d->heardPath, d->guardPath)) ForgetGuard(d, held);
}

// Whether a guard's "on" holds with no guard to ask: it does until the
// guard that said it has ended with its token.
static RESIDENT bool HeldOn(SentryData* d)
{
    DWORD held = (DWORD)__atomic_load_n(&d->heardGuard, __ATOMIC_ACQUIRE);
    if (!held) return false;
    HANDLE h = d->heardProcess;
    DWORD code = STILL_ACTIVE;
    if (d->waitForSingleObject(h, 0) != WAIT_OBJECT_0 || !d->getExitCodeProcess(h, &code) || code != d->heardToken)
        return true;
    ForgetGuard(d, held);
    return false;
}

// Asks the guard about a read of `window`: RequestRead from a reader,
// RequestRefused from the box's process, RequestState from a process that
// wants to know the state only. GuardOn or GuardOff as the guard said (and
// recorded, see HeardOn), GuardAbsent when no verified guard runs but this
// process, or GuardUnreachable when the guard lives but was not reached
// within reachMs or gave no reply within waitMs; that one counts a missed
// request (but for RequestState), which the next delivered request
// carries. The guard's main window (for the WM_COPYDATA report) when
// `mainWindow` is given and the guard answered.
static RESIDENT int AskGuardFor(SentryData* d, uint32_t kind, HWND window, UINT message, DWORD waitMs, DWORD reachMs,
                                HWND* mainWindow)
{
    DWORD start = Ticks(d);
    ULONGLONG created = 0;
    DWORD guard = Guard(d, &created);
    // The guard's own threads would wait on the guard's own handling, and
    // the guard never locks itself out.
    if (!guard || guard == d->processId) return GuardAbsent;
    DWORD owner = 0;
    if (window) d->getWindowThreadProcessId(window, &owner);
    bool counted = kind != RequestState;
    LONG missed = counted ? d->missed : 0;
    GuardRequest request;
    request.magic = GuardRequestMagic;
    request.kind = kind;
    request.window = (uint64_t)(ULONG_PTR)window;
    request.message = message;
    request.boxProcess = owner;
    request.missed = (uint32_t)missed;
    request.reserved = 0;
    GuardReply reply;
    if (!Exchange(d, guard, created, &request, &reply, start, waitMs, reachMs)) {
        if (counted) __sync_fetch_and_add(&d->missed, 1);
        return GuardUnreachable;
    }
    if (counted) __sync_fetch_and_sub(&d->missed, missed);
    if (reply.protection) HeardOn(d, guard, created, reply.exitToken);
    else HeardOff(d);
    if (mainWindow) *mainWindow = (HWND)(ULONG_PTR)reply.mainWindow;
    return reply.protection ? GuardOn : GuardOff;
}

// The box's question about a read that another process makes of it.
static RESIDENT int AskGuardForBox(SentryData* d, HWND window, UINT message)
{
    return AskGuardFor(d, RequestRefused, window, message, BoxWaitMs, BoxReachMs, 0);
}

// Whether to refuse after an answer: on as the guard said; a verified
// guard that lives but is not reached is taken as on (it may be held); with
// no guard to ask, or one of another image that said off, the record
// decides (HeldOn).
INLINE bool ProtectionOnFor(SentryData* d, int answer)
{
    return answer == GuardOn || answer == GuardUnreachable || HeldOn(d);
}

// Asks the guard whether protection is on, so that the process's boxes
// know it before the first read comes. One thread asks at a time; the
// process knows the state once a guard has answered.
extern "C" RESIDENT __attribute__((used)) void LearnState(SentryData* d) asm("TavrinLearnState");
void LearnState(SentryData* d)
{
    if (!d->guardPath[0] || !__sync_bool_compare_and_swap(&d->stateKnown, 0, 2)) return;
    // A guard that has just come (its hook brought this call) is looked
    // for even when the last look, a moment ago, found none.
    __atomic_store_n(&d->looked, 0, __ATOMIC_RELEASE);
    int answer = AskGuardFor(d, RequestState, 0, 0, BoxWaitMs, BoxReachMs, 0);
    d->lastLearn = Ticks(d);
    __atomic_store_n(&d->stateKnown, answer == GuardOn || answer == GuardOff ? 1 : 0, __ATOMIC_RELEASE);
}
