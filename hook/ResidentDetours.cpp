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
// copy points to (found relative to the instruction pointer); the detours'
// own jumps get the address of their `next` written in by the copy. The
// build checks the object file for relocations in the section and for code
// outside it (CheckResident.cmake); the flags of this file keep the compiler
// from adding any (no builtins, no jump tables, no stack protector, no
// hot/cold split, no exception tables).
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

// The full path of this process's image file, from its process parameters
// (the documented PEB and RTL_USER_PROCESS_PARAMETERS fields).
struct PathString {
    USHORT length, maximum;   // in bytes
    const WCHAR* buffer;
};
INLINE const PathString* ImagePath()
{
    const BYTE* peb;
#ifdef __x86_64__
    asm("movq %%gs:0x60, %0" : "=r"(peb));
    return (const PathString*)(*(const BYTE* const*)(peb + 0x20) + 0x60);
#else
    asm("movl %%fs:0x30, %0" : "=r"(peb));
    return (const PathString*)(*(const BYTE* const*)(peb + 0x10) + 0x38);
#endif
}

// Reports the reader by its id and its name as the process list gives it:
// the last part of the image's path, in the ANSI code page. The path is the
// process's own, so no snapshot of every process on the system is taken
// inside the reader's call (a walk that is slow, and when it fails the
// report was lost), and the name is converted into this frame.
static RESIDENT void Report(SentryData* d)
{
    const PathString* path = ImagePath();
    int end = path->length / 2, start = end;
    while (start > 0 && path->buffer[start - 1] != '\\') --start;
    char name[1024];   // a path component is at most 255 units: up to 765 bytes (UTF-8 as the ANSI code page)
    int length = start < end ? d->wideCharToMultiByte(CP_ACP, 0, path->buffer + start, end - start, name, sizeof name, 0, 0) : 0;
    COPYDATASTRUCT data;
    data.dwData = d->processId;
    data.cbData = length > 0 ? length : 0;
    data.lpData = name;
    HWND guard = d->findWindowA(0, d->guardCaption);
    if (!guard) return;
    DWORD_PTR result;
    d->sendMessageTimeoutA(guard, WM_COPYDATA, 0, (LPARAM)&data, SMTO_ABORTIFHUNG, ReportTimeoutMs, &result);
}

// Whether the window's real class (the system class a superclassed control
// derives from) is one whose style bit 0x20 is no password flag. A class
// that cannot be read counts as unknown: not one of them.
static RESIDENT bool PlainClass(SentryData* d, HWND window)
{
    char name[64];
    if (!d->realGetWindowClassA) return false;
    UINT length = d->realGetWindowClassA(window, name, sizeof name);
    if (!length || length >= sizeof name) return false;
    for (const char* c = d->plainClasses; *c;) {
        UINT i = 0;
        while (i < length && c[i] && (name[i] >= 'A' && name[i] <= 'Z' ? name[i] + ('a' - 'A') : name[i]) == c[i]) ++i;
        if (i == length && !c[i]) return true;
        while (*c) ++c;
        ++c;
    }
    return false;
}

#include "ResidentBoxes.h"

// After the system's call: a read of another process's box with style bit
// 0x20, while protection is on, is reported, unless the box is a standard
// control for which that bit means something else. The caller's last error is
// the system's call's.
static RESIDENT void EndRead(SentryData* d, ReadRecord* r, bool fresh)
{
    if (!fresh) return;
    DWORD error = d->getLastError();
    if (d->tlsIndex != TLS_OUT_OF_INDEXES) d->tlsSetValue(d->tlsIndex, r->outer);
    DWORD owner = 0;
    if (d->present && (d->getWindowLongA(r->window, GWL_STYLE) & 0x20) &&
        d->getWindowThreadProcessId(r->window, &owner) && owner != d->processId && !PlainClass(d, r->window)) {
        HANDLE on = d->openMutexA(SYNCHRONIZE, FALSE, d->protectionName);
        if (on) {
            d->closeHandle(on);
            Report(d);
        }
    }
    d->setLastError(error);
}

// A read of one of the process's own windows is marked open for its boxes.
static RESIDENT int OpenOwnRead(SentryData* d, HWND window)
{
    DWORD owner = 0;
    if (!d->boxes) return -1;
    DWORD error = d->getLastError();
    int slot = d->getWindowThreadProcessId(window, &owner) && owner == d->processId ? OwnReadBegin(d->boxes, window) : -1;
    d->setLastError(error);
    return slot;
}

// The examination of one read around the system's call: taken on before the
// call (unless a detour further out has it) and reported after it. No
// destructor: a frame that an exception unwinds leaves its record behind,
// which BeginRead knows to skip.
struct Read {
    SentryData* d;
    void* next;
    ReadRecord record;
    bool fresh;
    int own;   // the open read of one of the process's own windows, or -1

    __attribute__((always_inline)) Read(ReadEntry entry, HWND window, UINT message)
        : d(Data()), next(d->next[entry])
    {
        fresh = BeginRead(d, &record, window, message);
        own = fresh ? OpenOwnRead(d, window) : -1;
    }
    __attribute__((always_inline)) LRESULT End(LRESULT result)
    {
        if (own >= 0) OwnReadEnd(d->boxes, own);
        EndRead(d, &record, fresh);
        return result;
    }
};

INLINE HWND DialogItem(HWND dialog, int id) { return Data()->getDlgItem(dialog, id); }

// The reads, one per entry, reached from the detours below with the
// caller's arguments as they came. Named for the assembler, which jumps to
// them, and kept with their standard calling convention.
#define READ_PATH(name) extern "C" RESIDENT __attribute__((used)) LRESULT WINAPI name
READ_PATH(SendMessageARead)(HWND, UINT, WPARAM, LPARAM) asm("SendMessageARead");
READ_PATH(SendMessageWRead)(HWND, UINT, WPARAM, LPARAM) asm("SendMessageWRead");
READ_PATH(SendMessageTimeoutARead)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR) asm("SendMessageTimeoutARead");
READ_PATH(SendMessageTimeoutWRead)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR) asm("SendMessageTimeoutWRead");
READ_PATH(SendDlgItemMessageARead)(HWND, int, UINT, WPARAM, LPARAM) asm("SendDlgItemMessageARead");
READ_PATH(SendDlgItemMessageWRead)(HWND, int, UINT, WPARAM, LPARAM) asm("SendDlgItemMessageWRead");

LRESULT WINAPI SendMessageARead(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Read r(EntrySendMessageA, window, message);
    return r.End(((SendMessageFn)r.next)(window, message, wParam, lParam));
}

LRESULT WINAPI SendMessageWRead(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Read r(EntrySendMessageW, window, message);
    return r.End(((SendMessageFn)r.next)(window, message, wParam, lParam));
}

LRESULT WINAPI SendMessageTimeoutARead(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                       UINT timeout, PDWORD_PTR result)
{
    Read r(EntrySendMessageTimeoutA, window, message);
    return r.End(((SendMessageTimeoutFn)r.next)(window, message, wParam, lParam, flags, timeout, result));
}

LRESULT WINAPI SendMessageTimeoutWRead(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                       UINT timeout, PDWORD_PTR result)
{
    Read r(EntrySendMessageTimeoutW, window, message);
    return r.End(((SendMessageTimeoutFn)r.next)(window, message, wParam, lParam, flags, timeout, result));
}

LRESULT WINAPI SendDlgItemMessageARead(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    Read r(EntrySendDlgItemMessageA, DialogItem(dialog, id), message);
    return r.End(((SendDlgItemMessageFn)r.next)(dialog, id, message, wParam, lParam));
}

LRESULT WINAPI SendDlgItemMessageWRead(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    Read r(EntrySendDlgItemMessageW, DialogItem(dialog, id), message);
    return r.End(((SendDlgItemMessageFn)r.next)(dialog, id, message, wParam, lParam));
}

// The detours, where each hook leads. A call that is no read (almost every
// call) leaves at once by a jump into the entry's trampoline, with the
// caller's frame and registers as they came: two compares of the message
// and one indirect jump, through the entry's `next` slot of SentryData,
// whose address is written into the jump when the section is copied
// (SentryDetours tells where). A read jumps on to its read path above.
//
// DETOUR name, read path, entry, where the message is: on x86 its offset
// from the stack pointer (stdcall, the return address at 0), on x64 its
// register.
#ifdef __x86_64__
asm(".macro DETOUR name, read, entry, at, message\n"
    "\\name:\n"
    "  .seh_proc \\name\n"
    "  .seh_endprologue\n"
    "  cmpl $" STRINGIFY(WM_GETTEXT) ", \\message\n"
    "  je \\read\n"
    "  cmpl $" STRINGIFY(EM_GETLINE) ", \\message\n"
    "  je \\read\n"
    "  .byte 0x48, 0xB8\n"   // movabs $&next[entry], %rax
    "1:.quad 0\n"
    "  jmpq *(%rax)\n"
    "  .seh_endproc\n"
#else
asm(".macro DETOUR name, read, entry, at, message\n"
    "\\name:\n"
    "  cmpl $" STRINGIFY(WM_GETTEXT) ", \\at(%esp)\n"
    "  je \\read\n"
    "  cmpl $" STRINGIFY(EM_GETLINE) ", \\at(%esp)\n"
    "  je \\read\n"
    "  .byte 0xFF, 0x25\n"   // jmp *(&next[entry])
    "1:.long 0\n"
#endif
    "  .section .rdata,\"dr\"\n"
    "  .long \\entry, \\name - SentryDataHere, 1b - SentryDataHere\n"
    "  .section .rsdnt,\"xr\"\n"
    ".endm\n"
    ".section .rdata,\"dr\"\n"
    ".p2align 2\n"
    ".globl " SYMBOL("SentryDetours") "\n" SYMBOL("SentryDetours") ":\n"
    ".section .rsdnt,\"xr\"\n"
    "DETOUR SendMessageADetour, SendMessageARead, 0, 8, %edx\n"
    "DETOUR SendMessageWDetour, SendMessageWRead, 1, 8, %edx\n"
    "DETOUR SendMessageTimeoutADetour, SendMessageTimeoutARead, 2, 8, %edx\n"
    "DETOUR SendMessageTimeoutWDetour, SendMessageTimeoutWRead, 3, 8, %edx\n"
    "DETOUR SendDlgItemMessageADetour, SendDlgItemMessageARead, 4, 12, %r8d\n"
    "DETOUR SendDlgItemMessageWDetour, SendDlgItemMessageWRead, 5, 12, %r8d\n"
    ".text\n");
static_assert(EntrySendMessageA == 0 && EntrySendMessageW == 1 && EntrySendMessageTimeoutA == 2 &&
                  EntrySendMessageTimeoutW == 3 && EntrySendDlgItemMessageA == 4 && EntrySendDlgItemMessageW == 5 &&
                  EntryCount == 6,
              "the detours above name the entries by number");
