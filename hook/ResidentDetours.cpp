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
#include "Resident.h"
#include "ResidentGuard.h"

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
    DWORD error = TebLastError();
    ReadRecord* top = (ReadRecord*)(d->tlsIndex < TebTlsSlots ? TebTlsValue(d->tlsIndex) : d->tlsGetValue(d->tlsIndex));
    void* base = StackBase();
    if (top <= r || (void*)top >= base) top = 0;
    bool fresh = true;
    for (ReadRecord* x = top; x && fresh; x = x->outer > x && (void*)x->outer < base ? x->outer : 0)
        if (x->window == window && x->message == message) fresh = false;
    if (fresh) {
        r->outer = top;
        if (d->tlsIndex < TebTlsSlots) SetTebTlsValue(d->tlsIndex, r);
        else d->tlsSetValue(d->tlsIndex, r);
    }
    SetTebLastError(error);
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

// Reports the reader to the guard's main window (which the guard's reply
// named; it is used only when it belongs to the guard's process) by its id
// and its name as the process list gives it: the last part of the image's
// path, in the ANSI code page. The path is the process's own, so no
// snapshot of every process on the system is taken inside the reader's
// call, and the name is converted into this frame.
static RESIDENT void Report(SentryData* d, HWND guardWindow)
{
    DWORD owner = 0;
    if (!guardWindow || !d->getWindowThreadProcessId(guardWindow, &owner) || !owner || owner != (DWORD)d->guardId) return;
    const PathString* path = ImagePath();
    int end = path->length / 2, start = end;
    while (start > 0 && path->buffer[start - 1] != '\\') --start;
    char name[1024];   // a path component is at most 255 units: up to 765 bytes (UTF-8 as the ANSI code page)
    int length = start < end ? d->wideCharToMultiByte(CP_ACP, 0, path->buffer + start, end - start, name, sizeof name, 0, 0) : 0;
    COPYDATASTRUCT data;
    data.dwData = d->processId;
    data.cbData = length > 0 ? length : 0;
    data.lpData = name;
    DWORD_PTR result;
    d->sendMessageTimeoutA(guardWindow, WM_COPYDATA, 0, (LPARAM)&data, SMTO_ABORTIFHUNG, ReportTimeoutMs, &result);
}

// The window's real class (the system class a superclassed control derives
// from): its length in name, 0 when it cannot be read or does not fit.
enum { ClassNameRoom = 64 };
static RESIDENT UINT RealClass(SentryData* d, HWND window, char (&name)[ClassNameRoom])
{
    UINT length = d->realGetWindowClassA ? d->realGetWindowClassA(window, name, ClassNameRoom) : 0;
    return length < ClassNameRoom ? length : 0;
}

// Whether the class is one whose style bit 0x20 is no password flag. A
// class that cannot be read counts as unknown: not one of them.
static RESIDENT bool PlainClassName(SentryData* d, const char* name, UINT length)
{
    if (!length) return false;
    for (const char* c = d->plainClasses; *c;) {
        UINT i = 0;
        while (i < length && c[i] && (name[i] >= 'A' && name[i] <= 'Z' ? name[i] + ('a' - 'A') : name[i]) == c[i]) ++i;
        if (i == length && !c[i]) return true;
        while (*c) ++c;
        ++c;
    }
    return false;
}

static RESIDENT bool PlainClass(SentryData* d, HWND window)
{
    char name[ClassNameRoom];
    return PlainClassName(d, name, RealClass(d, window, name));
}

#include "ResidentBoxes.h"

// Before the system's call. A read of another process's box with style
// bit 0x20 (unless the box is a standard control for which that bit means
// something else) is announced to the guard first, and the reader waits for
// its reply: the guard may end the reader meanwhile, before any text has
// reached the reader's memory. With protection on, the old WM_COPYDATA
// report follows; then the call is made (and the box refuses it). A send to
// a window of this process is registered as an own read for the time of
// the call; the slot to give back, or -1. The caller's last error is kept.
static RESIDENT int Examine(SentryData* d, HWND window, UINT message, bool send)
{
    if (!d->present) return -1;
    DWORD error = TebLastError();
    int slot = -1;
    DWORD owner = 0;
    if (d->boxes && FindBox(d->boxes, window)) {
        // One of this process's guarded boxes (the table holds no other):
        // an own read, told without asking the system whose window it is.
        if (send) slot = EnterOwnRead(d, window);
    } else if (!d->getWindowThreadProcessId(window, &owner)) {
        // no window: the system's call fails by itself
    } else if (owner == d->processId) {
        if (send) slot = EnterOwnRead(d, window);
    } else if ((d->getWindowLongA(window, GWL_STYLE) & 0x20) && !PlainClass(d, window) && d->guardPath[0]) {
        HWND guardWindow = 0;
        if (AskGuardFor(d, RequestRead, window, message, ReaderWaitMs, ReaderWaitMs, &guardWindow) == GuardOn) Report(d, guardWindow);
    }
    SetTebLastError(error);
    return slot;
}

// After the system's call; its last error stays.
static RESIDENT void EndRead(SentryData* d, ReadRecord* r, bool fresh, int slot)
{
    if (!fresh) return;
    DWORD error = TebLastError();
    if (d->tlsIndex < TebTlsSlots) SetTebTlsValue(d->tlsIndex, r->outer);
    else if (d->tlsIndex != TLS_OUT_OF_INDEXES) d->tlsSetValue(d->tlsIndex, r->outer);
    LeaveOwnRead(d, slot);
    SetTebLastError(error);
}

// The examination of one read around the system's call: taken on before the
// call (unless a detour further out has it) and let go after it. No
// destructor: a frame that an exception unwinds leaves its record behind,
// which BeginRead knows to skip (and its own-read slot taken).
struct Read {
    SentryData* d;
    void* next;
    ReadRecord record;
    bool fresh;
    int slot;

    __attribute__((always_inline)) Read(ReadEntry entry, HWND window, UINT message, bool send)
        : d(Data()), next(d->next[entry]), slot(-1)
    {
        fresh = BeginRead(d, &record, window, message);
        if (fresh) slot = Examine(d, window, message, send);
    }
    __attribute__((always_inline)) LRESULT End(LRESULT result)
    {
        EndRead(d, &record, fresh, slot);
        return result;
    }
};

INLINE HWND DialogItem(HWND dialog, int id) { return Data()->getDlgItem(dialog, id); }

// The entries' shapes: their arguments, how to pass them on, the window
// read, whether the call is a send, and where the message is for the
// detours below (on x86 its offset from the stack pointer, stdcall, the
// return address at 0; on x64 its register).
#define ShapeSendParams (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
#define ShapeSendArgs (window, message, wParam, lParam)
#define ShapeSendFn SendMessageFn
#define ShapeSendWindow window
#define ShapeSendIsSend true
#define ShapeSendAt "8"
#define ShapeSendRegister "%edx"
#define ShapeTimeoutParams \
    (HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout, PDWORD_PTR result)
#define ShapeTimeoutArgs (window, message, wParam, lParam, flags, timeout, result)
#define ShapeTimeoutFn SendMessageTimeoutFn
#define ShapeTimeoutWindow window
#define ShapeTimeoutIsSend true
#define ShapeTimeoutAt "8"
#define ShapeTimeoutRegister "%edx"
#define ShapeDlgItemParams (HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
#define ShapeDlgItemArgs (dialog, id, message, wParam, lParam)
#define ShapeDlgItemFn SendDlgItemMessageFn
#define ShapeDlgItemWindow DialogItem(dialog, id)
#define ShapeDlgItemIsSend true
#define ShapeDlgItemAt "12"
#define ShapeDlgItemRegister "%r8d"
// NtUserMessageCall's other kinds of call run a window procedure in this
// process (DefWindowProc and the like, also on the box's side of a read):
// a read of another process's box by any kind is announced, but only a
// send registers an own read.
#define ShapeMessageCallParams \
    (HWND window, UINT message, WPARAM wParam, LPARAM lParam, ULONG_PTR info, DWORD type, BOOL ansi)
#define ShapeMessageCallArgs (window, message, wParam, lParam, info, type, ansi)
#define ShapeMessageCallFn MessageCallFn
#define ShapeMessageCallWindow window
#define ShapeMessageCallIsSend (type == MessageCallSend || type == MessageCallSendTimeout)
#define ShapeMessageCallAt "8"
#define ShapeMessageCallRegister "%edx"

// The reads, one per entry, reached from the detours below with the
// caller's arguments as they came. Named for the assembler, which jumps to
// them, and kept with their standard calling convention.
#define READ_PATH(name, module, shape, via)                                                          \
    extern "C" RESIDENT __attribute__((used)) LRESULT WINAPI name##Read Shape##shape##Params asm(#name "Read"); \
    LRESULT WINAPI name##Read Shape##shape##Params                                                  \
    {                                                                                               \
        Read r(Entry##name, Shape##shape##Window, message, Shape##shape##IsSend);                     \
        return r.End(((Shape##shape##Fn)r.next)Shape##shape##Args);                                  \
    }
SENTRY_ENTRIES(READ_PATH)

// The detours, where each hook leads. A call that is no read (almost every
// call) leaves at once by a jump into the entry's trampoline, with the
// caller's frame and registers as they came: two compares of the message
// and one indirect jump, through the entry's `next` slot of SentryData,
// whose address is written into the jump when the section is copied
// (SentryDetours tells where). A read jumps on to its read path above.
//
// DETOUR name, read path, where the message is (x86 offset, x64 register);
// one row per entry of SENTRY_ENTRIES, in its order.
#ifdef __x86_64__
asm(".macro DETOUR name, read, at, message\n"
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
asm(".macro DETOUR name, read, at, message\n"
    "\\name:\n"
    "  cmpl $" STRINGIFY(WM_GETTEXT) ", \\at(%esp)\n"
    "  je \\read\n"
    "  cmpl $" STRINGIFY(EM_GETLINE) ", \\at(%esp)\n"
    "  je \\read\n"
    "  .byte 0xFF, 0x25\n"   // jmp *(&next[entry])
    "1:.long 0\n"
#endif
    "  .section .rdata,\"dr\"\n"
    "  .long \\name - SentryDataHere, 1b - SentryDataHere\n"
    "  .section .rsdnt,\"xr\"\n"
    ".endm\n"
    ".section .rdata,\"dr\"\n"
    ".p2align 2\n"
    ".globl " SYMBOL("SentryDetours") "\n" SYMBOL("SentryDetours") ":\n"
    ".section .rsdnt,\"xr\"\n"
#define DETOUR_ROW(name, module, shape, via) \
    "DETOUR " #name "Detour, " #name "Read, " Shape##shape##At ", " Shape##shape##Register "\n"
    SENTRY_ENTRIES(DETOUR_ROW)
    ".text\n");
