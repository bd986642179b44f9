// The refusal in the box's own process: resident code (part of the
// `.rsdnt` section; included by ResidentDetours.cpp only, under its rules:
// no relocation, Win32 only through the pointers of BoxData).
//
// Every password box of the process is subclassed by BoxProcA/W: Edit and
// rich edit windows whatever their style (a later EM_SETPASSWORDCHAR makes
// one a password box), and any other window whose style carries bit 0x20
// unless its class is one where that bit means something else. A box that
// has once carried the bit stays a password box for its life: a reader
// cannot clear the style, or send EM_SETPASSWORDCHAR 0, and then read.
//
// A WM_GETTEXT or EM_GETLINE that another process sends such a box gets 0
// and an empty text (first character NUL, nothing else written) while
// protection is on, whatever way the reader called: the refusal is made
// where the box answers. What is relied on to tell the reader's process:
// - InSendMessageEx: a message that did not come from another thread is
//   this thread's own call, and passes;
// - a message from another thread passes when a thread of this process has
//   a read of this very window open (EnterOwnRead, made by msgsentry's
//   detours around every read of the process's own windows, the direct
//   system call included). Anything else came from another process.
// Whether protection is on is the guard's answer (AskGuardForBox,
// RequestRefused, which is also how the guard learns of the refusal); a
// guard that lives but is not reached counts as on, and with no guard to
// ask the read is refused while the process's record of a guard's "on"
// holds (ProtectionOnFor): it fails closed once a guard has said on. The
// process asks for the state (LearnState) when its first box is guarded,
// so that a box knows it even when the guard is gone before the first read.
// A read that this process makes of its own box while it handles a message
// sent by another thread, by calling the box's procedure directly rather
// than through a send, is taken for another process's; so is an own read
// when more than OwnReadSlots of them are open at once.
#include "ResidentGuard.h"

// ---- The table of guarded boxes (open addressing on the window handle)

INLINE unsigned BoxHash(HWND window) { return ((unsigned)(uintptr_t)window * 2654435761u) >> 23; }
static_assert(BoxSlots == 1 << 9, "the hash gives 9 bits");

static RESIDENT BoxSlot* FindBox(BoxData* b, HWND window)
{
    unsigned at = BoxHash(window);
    for (int n = 0; n < BoxSlots; ++n, at = (at + 1) & (BoxSlots - 1)) {
        BoxSlot* s = &b->boxes[at];
        LONG_PTR w = s->window;
        if (!w) return 0;
        if (w == (LONG_PTR)window && s->previous) return s;
    }
    return 0;
}

// A slot claimed for the window, or null when it has one or none is free.
static RESIDENT BoxSlot* ClaimBox(BoxData* b, HWND window)
{
    if (FindBox(b, window)) return 0;
    unsigned at = BoxHash(window);
    for (int n = 0; n < BoxSlots; ++n, at = (at + 1) & (BoxSlots - 1)) {
        BoxSlot* s = &b->boxes[at];
        LONG_PTR w = s->window;
        if ((!w || w == FreedBox) && __sync_bool_compare_and_swap(&s->window, w, (LONG_PTR)window)) return s;
    }
    return 0;
}

static RESIDENT void ReleaseBox(BoxSlot* s)
{
    s->previous = 0;
    s->flags = 0;
    __sync_synchronize();
    s->window = FreedBox;
}

// ---- Which windows are boxes

INLINE char Lower(char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Edit, and the rich edit classes (RichEdit, RichEdit20A/W, RichEdit50W, ...).
static RESIDENT bool EditClassName(const char* name, UINT n)
{
    if (n == 4 && Lower(name[0]) == 'e' && Lower(name[1]) == 'd' && Lower(name[2]) == 'i' && Lower(name[3]) == 't')
        return true;
    return n >= 8 && Lower(name[0]) == 'r' && Lower(name[1]) == 'i' && Lower(name[2]) == 'c' &&
           Lower(name[3]) == 'h' && Lower(name[4]) == 'e' && Lower(name[5]) == 'd' && Lower(name[6]) == 'i' &&
           Lower(name[7]) == 't';
}

// Whether the procedure is plain code of a mapped image (not a handle the
// system hands out for a procedure of the other character set), so that
// the subclass can call it itself rather than through CallWindowProc.
static RESIDENT bool CodeOfAnImage(BoxData* b, void* procedure)
{
    MEMORY_BASIC_INFORMATION m;
    if (!b->virtualQuery || !b->virtualQuery(procedure, &m, sizeof m)) return false;
    return m.State == MEM_COMMIT && m.Type == MEM_IMAGE &&
           (m.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY));
}

INLINE bool IsOurs(BoxData* b, void* procedure)
{
    return procedure && (procedure == (void*)b->boxProcA || procedure == (void*)b->boxProcW);
}

// Subclasses the window when it is one of this process's boxes and is not
// guarded yet. Safe from any thread of the process, any number of times.
extern "C" RESIDENT void GuardBox(SentryData* d, HWND window) asm("TavrinGuardBox");
void GuardBox(SentryData* d, HWND window)
{
    BoxData* b = d->boxes;
    DWORD owner = 0;
    if (!b || !window || !d->getWindowThreadProcessId(window, &owner) || owner != d->processId) return;
    // The class is read once: a window made anywhere in the process passes here.
    char name[ClassNameRoom];
    UINT length = RealClass(d, window, name);
    bool flagged = (d->getWindowLongA(window, GWL_STYLE) & 0x20) && !PlainClassName(d, name, length);
    if (!flagged && !EditClassName(name, length)) return;
    bool ansi = !b->isWindowUnicode(window);
    void* current = (void*)(ansi ? b->getWindowLongPtrA : b->getWindowLongPtrW)(window, GWLP_WNDPROC);
    if (!current || IsOurs(b, current)) return;
    BoxSlot* s = ClaimBox(b, window);
    if (!s) return;
    s->flags = flagged ? (LONG)BoxSeen : 0;
    s->previous = current;
    __sync_synchronize();
    void* mine = (void*)(ansi ? b->boxProcA : b->boxProcW);
    void* old = (void*)(ansi ? b->setWindowLongPtrA : b->setWindowLongPtrW)(window, GWLP_WNDPROC, (LONG_PTR)mine);
    if (!old || IsOurs(b, old)) {
        // Not subclassed, or another thread guarded it first: its slot holds the procedure.
        ReleaseBox(s);
        return;
    }
    if (old != current) s->previous = old;
    if (CodeOfAnImage(b, s->previous)) __sync_fetch_and_or(&s->flags, BoxDirect);
    if (!d->stateKnown) LearnState(d);
}

// ---- The refusal

static RESIDENT bool Refuses(SentryData* d, BoxSlot* s, HWND window, UINT message)
{
    BoxData* b = d->boxes;
    DWORD error = TebLastError();
    bool refuse = false;
    if (!(s->flags & BoxSeen) && (d->getWindowLongA(window, GWL_STYLE) & 0x20)) __sync_fetch_and_or(&s->flags, BoxSeen);
    if ((s->flags & BoxSeen) && (b->inSendMessageEx(0) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK)) &&
        !OwnReadOf(d, window))
        refuse = ProtectionOnFor(d, AskGuardForBox(d, window, message));
    SetTebLastError(error);
    return refuse;
}

// Kept with a frame pointer: a procedure called directly that leaves the
// stack pointer wrong (not every program's is a proper stdcall one) is then
// no harm to this frame.
static RESIDENT __attribute__((optimize("no-omit-frame-pointer"))) LRESULT BoxCall(bool ansi, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SentryData* d = Data();
    BoxData* b = d->boxes;
    BoxSlot* s = FindBox(b, window);
    void* previous = s ? s->previous : 0;
    if (!previous) return (ansi ? b->defWindowProcA : b->defWindowProcW)(window, message, wParam, lParam);
    if ((message == WM_GETTEXT || message == EM_GETLINE) && Refuses(d, s, window, message)) {
        // Nothing of the box's memory goes back: an empty text, and for
        // EM_GETLINE the whole buffer cleared (Wine copies it back whole).
        UINT units = message == WM_GETTEXT ? (wParam ? 1 : 0) : lParam ? *(WORD*)lParam : 0;
        if (message == EM_GETLINE && !units) units = 1;
        for (UINT i = 0; lParam && i < units; ++i) {
            if (ansi) ((volatile char*)lParam)[i] = 0;
            else ((volatile WCHAR*)lParam)[i] = 0;
        }
        return 0;
    }
    LRESULT result = (s->flags & BoxDirect) ? ((WNDPROC)previous)(window, message, wParam, lParam)
                     : (ansi ? b->callWindowProcA : b->callWindowProcW)((WNDPROC)previous, window, message, wParam, lParam);
    if (message == WM_NCDESTROY) ReleaseBox(s);
    return result;
}

extern "C" RESIDENT __attribute__((used)) LRESULT CALLBACK BoxProcA(HWND, UINT, WPARAM, LPARAM) asm("TavrinBoxProcA");
extern "C" RESIDENT __attribute__((used)) LRESULT CALLBACK BoxProcW(HWND, UINT, WPARAM, LPARAM) asm("TavrinBoxProcW");
LRESULT CALLBACK BoxProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return BoxCall(true, window, message, wParam, lParam);
}
LRESULT CALLBACK BoxProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return BoxCall(false, window, message, wParam, lParam);
}

// A thread's own creation hook (set where no global hook sees window
// creation): every window the thread makes is looked at.
extern "C" RESIDENT __attribute__((used)) LRESULT CALLBACK BoxCreationHook(int, WPARAM, LPARAM) asm("TavrinBoxCreationHook");
LRESULT CALLBACK BoxCreationHook(int code, WPARAM wParam, LPARAM lParam)
{
    SentryData* d = Data();
    if (code == HCBT_CREATEWND) GuardBox(d, (HWND)wParam);
    return d->boxes->callNextHookEx(0, code, wParam, lParam);
}
