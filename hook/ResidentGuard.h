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
// used; a busy one is tried again until the time is out.
static RESIDENT bool Exchange(SentryData* d, DWORD guard, ULONGLONG created, GuardRequest* request, GuardReply* reply,
                              DWORD start, DWORD waitMs)
{
    for (;;) {
        // No key published yet is no pipe yet: not waited for, as a name
        // that does not exist is not.
        bool busy = false;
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
            } else {
                busy = status == NtPipeNotAvailable || status == NtInstanceNotAvailable || status == NtPipeBusy;
            }
        }
        if (!busy || !Left(d, start, waitMs)) return false;
        d->sleep(10);
    }
}

// Asks the guard about a read of `window`: RequestRead from a reader,
// RequestRefused from the box's process. GuardOff when no guard runs (or
// it said off), GuardOn, or GuardUnreachable when the guard lives but gave
// no reply within waitMs; that one counts a missed request, which the next
// delivered request carries. The guard's main window (for the WM_COPYDATA
// report) when `mainWindow` is given and the guard answered.
static RESIDENT int AskGuardFor(SentryData* d, uint32_t kind, HWND window, UINT message, DWORD waitMs, HWND* mainWindow)
{
    DWORD start = Ticks(d);
    ULONGLONG created = 0;
    DWORD guard = Guard(d, &created);
    if (!guard) return GuardOff;
    // The guard's own threads would wait on the guard's own handling.
    if (guard == d->processId) return GuardUnreachable;
    DWORD owner = 0;
    d->getWindowThreadProcessId(window, &owner);
    LONG missed = d->missed;
    GuardRequest request;
    request.magic = GuardRequestMagic;
    request.kind = kind;
    request.window = (uint64_t)(ULONG_PTR)window;
    request.message = message;
    request.boxProcess = owner;
    request.missed = (uint32_t)missed;
    request.reserved = 0;
    GuardReply reply;
    if (!Exchange(d, guard, created, &request, &reply, start, waitMs)) {
        __sync_fetch_and_add(&d->missed, 1);
        return GuardUnreachable;
    }
    __sync_fetch_and_sub(&d->missed, missed);
    __atomic_store_n(&d->lastState, reply.protection ? 1 : 0, __ATOMIC_RELEASE);
    if (mainWindow) *mainWindow = (HWND)(ULONG_PTR)reply.mainWindow;
    return reply.protection ? GuardOn : GuardOff;
}

static RESIDENT __attribute__((used)) int AskGuard(SentryData* d, uint32_t kind, HWND window, UINT message, DWORD waitMs)
{
    return AskGuardFor(d, kind, window, message, waitMs, 0);
}

// Whether to treat protection as on after an answer: an unreachable guard
// keeps the last state it told this process (on until it says otherwise);
// with no guard running, protection is off.
INLINE bool ProtectionOnFor(SentryData* d, int answer)
{
    return answer == GuardOn || (answer == GuardUnreachable && d->lastState);
}
