// msgsentry's detours and the examination of a read: all the code that a
// thread can be in because of msgsentry once the library has left the
// process. It is compiled into a section of its own, `.rsdnt`, which the
// library copies at every load into resident memory (memory never given
// back, reused by later loads) and runs only from there; so a thread that is
// blocked in a hooked call or in a report when the library is unmapped
// returns into code that is still there, and the library never waits for one.
//
// For the copy to run anywhere the section holds no relocation: no string,
// no constant table, no call outside it, no global but the slot below. Every
// Win32 call goes through the pointers of SentryData, which the slot of the
// copy points to (found relative to the instruction pointer). The build
// checks the object file for relocations in the section (CheckResident.cmake);
// the flags of this file keep the compiler from adding any (no builtins, no
// jump tables, no stack protector, no hot/cold split).
//
// One report per read: an entry may reach another hooked entry on its way
// (Wine's SendDlgItemMessageA calls SendMessageA through its patched start),
// so each thread keeps, in a TLS slot allocated once per process, a chain of
// the reads that detours further out are examining; the record lies on the
// stack of the detour that made it. An inner detour that finds its read in
// the chain only passes the call on.
#include "SentryData.h"

#define RESIDENT __attribute__((section(".rsdnt")))
#define INLINE static inline __attribute__((always_inline))
#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)
#define SYMBOL(name) STRINGIFY(__USER_LABEL_PREFIX__) name

// The slot that the copy's SentryData pointer is written to.
asm(".section .rsdnt,\"xr\"\n"
    ".p2align 3\n"
    ".globl " SYMBOL("SentryDataSlot") "\n" SYMBOL("SentryDataSlot") ":\n"
    "SentryDataHere:\n"
    "  .quad 0\n"
    ".text\n");

INLINE SentryData* Data()
{
    SentryData* d;
#ifdef __x86_64__
    asm("movq SentryDataHere(%%rip), %0" : "=r"(d));
#else
    asm("call 1f\n1: popl %0\n  movl SentryDataHere-1b(%0), %0" : "=r"(d));
#endif
    return d;
}

// The base (highest address) of this thread's stack, from its thread block.
INLINE void* StackBase()
{
    void* base;
#ifdef __x86_64__
    asm("movq %%gs:8, %0" : "=r"(base));
#else
    asm("movl %%fs:4, %0" : "=r"(base));
#endif
    return base;
}

INLINE bool IsRead(UINT message) { return message == WM_GETTEXT || message == EM_GETLINE; }

// A read under examination, on the stack of the detour that examines it.
struct ReadRecord {
    HWND window;
    UINT message;
    ReadRecord* outer;
};

// Takes the read on unless a detour further out on this thread already
// examines it. Only records between this frame and the stack's base count,
// each further out than the last: one left behind by a frame that an
// exception unwound ends the chain.
static RESIDENT bool BeginRead(SentryData* d, ReadRecord* r, HWND window, UINT message)
{
    r->window = window;
    r->message = message;
    r->outer = 0;
    if (d->tlsIndex == TLS_OUT_OF_INDEXES) return true;
    DWORD error = d->getLastError();
    ReadRecord* top = (ReadRecord*)d->tlsGetValue(d->tlsIndex);
    void* base = StackBase();
    if (top <= r || (void*)top >= base) top = 0;
    bool fresh = true;
    for (ReadRecord* x = top; x && fresh; x = x->outer > x && (void*)x->outer < base ? x->outer : 0)
        if (x->window == window && x->message == message) fresh = false;
    if (fresh) {
        r->outer = top;
        d->tlsSetValue(d->tlsIndex, r);
    }
    d->setLastError(error);
    return fresh;
}

static RESIDENT void Report(SentryData* d)
{
    HANDLE snapshot = d->createToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    BOOL ok = d->process32First(snapshot, &entry);
    while (ok && entry.th32ProcessID != d->processId) ok = d->process32Next(snapshot, &entry);
    d->closeHandle(snapshot);
    if (!ok) return;
    DWORD length = 0;
    while (length < sizeof entry.szExeFile && entry.szExeFile[length]) ++length;
    COPYDATASTRUCT data;
    data.dwData = d->processId;
    data.cbData = length;
    data.lpData = entry.szExeFile;
    HWND guard = d->findWindowA(0, d->guardCaption);
    if (!guard) return;
    DWORD_PTR result;
    d->sendMessageTimeoutA(guard, WM_COPYDATA, 0, (LPARAM)&data, SMTO_ABORTIFHUNG, ReportTimeoutMs, &result);
}

// After the system's call: a read of another process's box with style bit
// 0x20, while protection is on, is reported. The caller's last error is
// the system's call's.
static RESIDENT void EndRead(SentryData* d, ReadRecord* r, bool fresh)
{
    if (!fresh) return;
    DWORD error = d->getLastError();
    if (d->tlsIndex != TLS_OUT_OF_INDEXES) d->tlsSetValue(d->tlsIndex, r->outer);
    DWORD owner = 0;
    if (d->present && (d->getWindowLongA(r->window, GWL_STYLE) & 0x20) &&
        d->getWindowThreadProcessId(r->window, &owner) && owner != d->processId) {
        HANDLE on = d->openMutexA(SYNCHRONIZE, FALSE, d->protectionName);
        if (on) {
            d->closeHandle(on);
            Report(d);
        }
    }
    d->setLastError(error);
}

extern "C" RESIDENT LRESULT WINAPI SendMessageADetour(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SentryData* d = Data();
    SendMessageFn next = (SendMessageFn)d->next[EntrySendMessageA];
    if (!IsRead(message)) return next(window, message, wParam, lParam);
    ReadRecord r;
    bool fresh = BeginRead(d, &r, window, message);
    LRESULT result = next(window, message, wParam, lParam);
    EndRead(d, &r, fresh);
    return result;
}

extern "C" RESIDENT LRESULT WINAPI SendMessageWDetour(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SentryData* d = Data();
    SendMessageFn next = (SendMessageFn)d->next[EntrySendMessageW];
    if (!IsRead(message)) return next(window, message, wParam, lParam);
    ReadRecord r;
    bool fresh = BeginRead(d, &r, window, message);
    LRESULT result = next(window, message, wParam, lParam);
    EndRead(d, &r, fresh);
    return result;
}

extern "C" RESIDENT LRESULT WINAPI SendMessageTimeoutADetour(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                             UINT flags, UINT timeout, PDWORD_PTR result)
{
    SentryData* d = Data();
    SendMessageTimeoutFn next = (SendMessageTimeoutFn)d->next[EntrySendMessageTimeoutA];
    if (!IsRead(message)) return next(window, message, wParam, lParam, flags, timeout, result);
    ReadRecord r;
    bool fresh = BeginRead(d, &r, window, message);
    LRESULT done = next(window, message, wParam, lParam, flags, timeout, result);
    EndRead(d, &r, fresh);
    return done;
}

extern "C" RESIDENT LRESULT WINAPI SendMessageTimeoutWDetour(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                             UINT flags, UINT timeout, PDWORD_PTR result)
{
    SentryData* d = Data();
    SendMessageTimeoutFn next = (SendMessageTimeoutFn)d->next[EntrySendMessageTimeoutW];
    if (!IsRead(message)) return next(window, message, wParam, lParam, flags, timeout, result);
    ReadRecord r;
    bool fresh = BeginRead(d, &r, window, message);
    LRESULT done = next(window, message, wParam, lParam, flags, timeout, result);
    EndRead(d, &r, fresh);
    return done;
}

extern "C" RESIDENT LRESULT WINAPI SendDlgItemMessageADetour(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    SentryData* d = Data();
    SendDlgItemMessageFn next = (SendDlgItemMessageFn)d->next[EntrySendDlgItemMessageA];
    if (!IsRead(message)) return next(dialog, id, message, wParam, lParam);
    ReadRecord r;
    bool fresh = BeginRead(d, &r, d->getDlgItem(dialog, id), message);
    LRESULT result = next(dialog, id, message, wParam, lParam);
    EndRead(d, &r, fresh);
    return result;
}

extern "C" RESIDENT LRESULT WINAPI SendDlgItemMessageWDetour(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    SentryData* d = Data();
    SendDlgItemMessageFn next = (SendDlgItemMessageFn)d->next[EntrySendDlgItemMessageW];
    if (!IsRead(message)) return next(dialog, id, message, wParam, lParam);
    ReadRecord r;
    bool fresh = BeginRead(d, &r, d->getDlgItem(dialog, id), message);
    LRESULT result = next(dialog, id, message, wParam, lParam);
    EndRead(d, &r, fresh);
    return result;
}
