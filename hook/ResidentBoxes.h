// The refusal in the box's own process: resident code (part of the
// `.rsdnt` section; included by ResidentDetours.cpp only, under its rules:
// no relocation, Win32 only through the pointers of BoxData).
//
// The refusal is decided where each box answers, at the time of each
// message: the procedures of the system's Edit and rich edit classes are
// patched (ClassProcN below; Boxes.cpp patches them), so every such box is
// screened whatever its subclasses (a framework that puts its own procedure
// in place of ours on its first message, a superclass) and whenever it
// became a password box. Boxes that no patched procedure reaches (any other
// window whose style carries bit 0x20, unless its class is one where that
// bit means something else; an edit of a class implementation that is not
// patched) are subclassed by BoxProcA/W. A box is a password box from the
// first moment it carries the bit (at creation, EM_SETPASSWORDCHAR, a style
// change, a read from another thread) and for its life: a reader cannot clear the style, or
// send EM_SETPASSWORDCHAR 0, and then read.
//
// While protection is on, a password box refuses what another process sends
// it: WM_GETTEXT and EM_GETLINE get 0 and an empty text (first character
// NUL, nothing else written), EM_SETPASSWORDCHAR 0 is dropped and a style
// change keeps the bit; whatever way the sender called, since the refusal is
// made where the box answers. What is relied on to tell the sender:
// - a read that this thread's innermost detour examines (ReadOfThisThread:
//   the same window, message and buffer) is this thread's own, and so is,
//   by InSendMessageEx, any message that did not come from another thread;
// - a read from another thread passes when a live thread of this process
//   has this very read open: the window and the buffer of the call
//   (EnterOwnRead, made by msgsentry's detours around every read of the
//   process's own windows, the direct system call included; see
//   SentryData.h for why another process's read never has such a buffer).
//   Anything else came from another process.
// Whether protection is on is the guard's answer (AskGuard, RequestRefused,
// which is also how the guard learns of the refusal); a guard that lives
// but does not answer in time leaves the last answer heard in force, and
// with no guard running the message passes.
// Refused as well (taken for another process's): a read that this process
// makes of its own box by calling the box's procedure directly while it
// handles a message sent by another thread; an own read when more than
// OwnReadSlots of them are open at once; a read from another thread that
// the system converts to the other character set on its way here (a
// subclass of the other character set in between: the box gets a converted
// copy, no caller's buffer); and EM_SETPASSWORDCHAR 0 or
// a style change taking the bit away that another thread of this process
// sends (only reads are marked).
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
        if (w == (LONG_PTR)window && (s->previous || (s->flags & BoxSeen))) return s;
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

// A slot claimed for the window with its thread noted, or null (ClaimBox).
static RESIDENT BoxSlot* ClaimBoxOf(SentryData* d, HWND window)
{
    BoxSlot* s = ClaimBox(d->boxes, window);
    if (s) s->thread = (LONG)d->getWindowThreadProcessId(window, 0);
    return s;
}

static RESIDENT void ReleaseBox(BoxSlot* s)
{
    s->previous = 0;
    s->flags = 0;
    s->thread = 0;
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

// Whether the procedure is one of the patched class procedures.
static RESIDENT bool Patched(BoxData* b, void* procedure)
{
    for (int i = 0; procedure && i < ClassProcSlots; ++i)
        if (b->classProcs[i].entry == procedure) return true;
    return false;
}

// The box's slot, marked as a password box (claimed when it has none); null
// when the table is full.
static RESIDENT BoxSlot* SeenBox(SentryData* d, HWND window, BoxSlot* s)
{
    BoxData* b = d->boxes;
    if (!s) s = FindBox(b, window);
    if (!s) s = ClaimBoxOf(d, window);
    if (s) __sync_fetch_and_or(&s->flags, BoxSeen);
    return s;
}

// Guards the window when it is one of this process's boxes and is not
// guarded yet: a box whose class procedure is patched is only remembered
// when it carries the bit, any other one is subclassed. Safe from any thread
// of the process, any number of times.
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
    if (Patched(b, (void*)b->getClassLongPtrA(window, GCLP_WNDPROC)) || Patched(b, (void*)b->getClassLongPtrW(window, GCLP_WNDPROC))) {
        if (flagged) SeenBox(d, window, 0);
        return;
    }
    bool ansi = !b->isWindowUnicode(window);
    void* current = (void*)(ansi ? b->getWindowLongPtrA : b->getWindowLongPtrW)(window, GWLP_WNDPROC);
    if (!current || IsOurs(b, current)) return;
    BoxSlot* s = ClaimBoxOf(d, window);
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
}

// ---- The refusal

// The messages a box screens; every other one goes straight on.
INLINE bool Screened(UINT message)
{
    return message == WM_GETTEXT || message == EM_GETLINE || message == EM_SETPASSWORDCHAR ||
           message == WM_STYLECHANGING || message == WM_STYLECHANGED || message == WM_NCCREATE || message == WM_NCDESTROY;
}

// Whether the message in hand came from another thread.
INLINE bool FromAnotherThread(BoxData* b)
{
    return b->inSendMessageEx(0) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK);
}

INLINE bool Refuse(SentryData* d, HWND window, UINT message)
{
    return ProtectionOnFor(d, AskGuard(d, RequestRefused, window, message, BoxWaitMs));
}

// What the box makes of a screened message before its procedure sees it:
// true when it is refused (answered with 0 and not passed on). A style
// change that would take the bit away is passed on with the bit kept.
static RESIDENT bool Refused(SentryData* d, BoxSlot* s, bool ansi, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    BoxData* b = d->boxes;
    bool seen = s && (s->flags & BoxSeen);
    bool refuse = false;
    if (message == WM_GETTEXT || message == EM_GETLINE) {
        // The thread's own reads (nearly all a program makes) pass first;
        // the bit is remembered where it appears, not here.
        if (ReadOfThisThread(d, window, message, lParam) || !FromAnotherThread(b)) return false;
        if (!seen) {
            if (!(d->getWindowLongA(window, GWL_STYLE) & 0x20)) return false;
            SeenBox(d, window, s);
        }
        if (OwnReadOf(d, window, lParam) || !Refuse(d, window, message)) return false;
        // Nothing of the box's memory goes back: an empty text, and for
        // EM_GETLINE the whole buffer cleared (Wine copies it back whole).
        UINT units = message == WM_GETTEXT ? (wParam ? 1 : 0) : lParam ? *(WORD*)lParam : 0;
        if (message == EM_GETLINE && !units) units = 1;
        for (UINT i = 0; lParam && i < units; ++i) {
            if (ansi) ((volatile char*)lParam)[i] = 0;
            else ((volatile WCHAR*)lParam)[i] = 0;
        }
        refuse = true;
    } else if (message == EM_SETPASSWORDCHAR) {
        if (wParam) SeenBox(d, window, s);
        else if ((seen || (d->getWindowLongA(window, GWL_STYLE) & 0x20)) && FromAnotherThread(b)) {
            SeenBox(d, window, s);
            refuse = Refuse(d, window, message);
        }
    } else if ((message == WM_STYLECHANGING || message == WM_STYLECHANGED) && (int)wParam == GWL_STYLE && lParam) {
        STYLESTRUCT* style = (STYLESTRUCT*)lParam;
        if (style->styleNew & 0x20) SeenBox(d, window, s);
        else if (message == WM_STYLECHANGING && (seen || (style->styleOld & 0x20)) && FromAnotherThread(b)) {
            SeenBox(d, window, s);
            if (Refuse(d, window, message)) style->styleNew |= 0x20;
        }
    } else if (message == WM_NCCREATE && lParam && (((CREATESTRUCTA*)lParam)->style & 0x20)) {
        SeenBox(d, window, s);
    }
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
    if (Screened(message)) {
        DWORD error = TebLastError();
        bool refused = Refused(d, s, ansi, window, message, wParam, lParam);
        SetTebLastError(error);
        if (refused) return 0;
    }
    LRESULT result = (s->flags & BoxDirect) ? ((WNDPROC)previous)(window, message, wParam, lParam)
                     : (ansi ? b->callWindowProcA : b->callWindowProcW)((WNDPROC)previous, window, message, wParam, lParam);
    if (message == WM_NCDESTROY) ReleaseBox(s);
    return result;
}

// A patched class procedure: its messages screened, then its own code.
static RESIDENT LRESULT ClassCall(int n, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SentryData* d = Data();
    BoxData* b = d->boxes;
    WNDPROC next = (WNDPROC)b->classProcs[n].next;
    if (!Screened(message) ||
        ((message == WM_GETTEXT || message == EM_GETLINE) &&
         (ReadOfThisThread(d, window, message, lParam) || !FromAnotherThread(b))))
        return next(window, message, wParam, lParam);
    DWORD error = TebLastError();
    BoxSlot* s = FindBox(b, window);
    bool refused = Refused(d, s, b->classProcs[n].ansi, window, message, wParam, lParam);
    SetTebLastError(error);
    if (refused) return 0;
    LRESULT result = next(window, message, wParam, lParam);
    // A subclassed box's slot is given back by its subclass.
    if (message == WM_NCDESTROY && (s = FindBox(b, window)) && !s->previous) ReleaseBox(s);
    return result;
}

#define CLASS_DETOUR(n)                                                                                             \
    extern "C" RESIDENT __attribute__((used)) LRESULT CALLBACK ClassProc##n(HWND, UINT, WPARAM, LPARAM) asm("TavrinClassProc" #n); \
    LRESULT CALLBACK ClassProc##n(HWND window, UINT message, WPARAM wParam, LPARAM lParam)                      \
    {                                                                                                            \
        return ClassCall(n, window, message, wParam, lParam);                                                    \
    }
CLASS_DETOUR(0)
CLASS_DETOUR(1)
CLASS_DETOUR(2)
CLASS_DETOUR(3)
CLASS_DETOUR(4)
CLASS_DETOUR(5)
static_assert(ClassProcSlots == 6, "one detour per class procedure slot");
#undef CLASS_DETOUR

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
