#include "ShieldKeys.h"
#include "ShieldChannel.h"
#include "Events.h"
#include "Protection.h"

// How long the shield waits for its thread to put the hook first, how often
// the hook is put first again and the entry looked at while it lasts, and
// how long a key typed after Tab, Enter or Escape waits for the focus to move.
static const DWORD ApplyLimitMs = 500;
static const UINT KeepFirstMs = 250;
static const DWORD SettleMs = 100;

// What the pipe's threads ask for, under Lock: the entry, numbered.
static struct ShieldLock {
    CRITICAL_SECTION section;
    ShieldLock() { InitializeCriticalSection(&section); }
} Lock;
static ShieldTarget Target;
static LONG Generation;           // raised at every new entry and end
static bool RaiseWanted;
static HANDLE Thread, Applied;
static DWORD ThreadId;
static volatile LONG AppliedGeneration;

// The hook thread's own state.
static HHOOK Hook;
static UINT_PTR Timer;
static UINT KeyMessage;
static LONG Entry;                // the generation the hook thread works for
static ShieldTarget Current;      // its target (box NULL: none)
static DWORD KeyNumber;           // the entry's next key number
static HKL Layout;                // the box's thread's keyboard layout
static bool Down[256];            // keys whose press was swallowed: their release is too
static bool ShiftDown[2], ControlDown[2], AltDown[2], WinDown[2], CapsOn;
static DWORD LeftAt;
static bool Settling;

static ShieldTarget TargetNow(LONG* generation)
{
    EnterCriticalSection(&Lock.section);
    ShieldTarget t = Target;
    *generation = Generation;
    LeaveCriticalSection(&Lock.section);
    return t;
}

// The window with the keyboard focus of the thread (0: the foreground thread).
static HWND FocusOf(DWORD thread)
{
    GUITHREADINFO info;
    ZeroMemory(&info, sizeof info);
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : NULL;
}

// ---- Which keys pass

static bool Modifier(DWORD key)
{
    switch (key) {
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL:
    case VK_MENU: case VK_LMENU: case VK_RMENU: case VK_LWIN: case VK_RWIN:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
        return true;
    }
    return false;
}

// Keys that the program's own loop acts on, which may move the focus.
static bool Leaves(DWORD key)
{
    return key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE || key == VK_APPS || (key >= VK_F1 && key <= VK_F24);
}

static bool Passes(DWORD key)
{
    // Alt's and the Windows key's combinations are the program's and the
    // system's shortcuts (Ctrl with Alt is AltGr: characters).
    bool alt = (AltDown[0] || AltDown[1]) && !(ControlDown[0] || ControlDown[1]);
    return Modifier(key) || Leaves(key) || alt || WinDown[0] || WinDown[1];
}

static void Track(DWORD key, bool up)
{
    int side = key == VK_RSHIFT || key == VK_RCONTROL || key == VK_RMENU;
    if (key == VK_SHIFT || key == VK_LSHIFT || key == VK_RSHIFT) ShiftDown[side] = !up;
    else if (key == VK_CONTROL || key == VK_LCONTROL || key == VK_RCONTROL) ControlDown[side] = !up;
    else if (key == VK_MENU || key == VK_LMENU || key == VK_RMENU) AltDown[side] = !up;
    else if (key == VK_LWIN || key == VK_RWIN) WinDown[key == VK_RWIN] = !up;
    else if (key == VK_CAPITAL && !up && !Down[VK_CAPITAL]) CapsOn = !CapsOn;
}

// ---- A key handed to the box

static void Send(DWORD payload)
{
    DWORD n = KeyNumber++;
    SendNotifyMessageW(Current.box, KeyMessage, (WPARAM)(payload ^ ShieldPad(Current.secret, n)),
                       (LPARAM)ShieldTag(Current.secret, n, payload));
}

static void HandOver(const KBDLLHOOKSTRUCT& k, DWORD key, bool repeat)
{
    bool shift = ShiftDown[0] || ShiftDown[1], control = ControlDown[0] || ControlDown[1];
    BYTE state[256];
    ZeroMemory(state, sizeof state);
    if (shift) state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
    if (control) state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
    // Ctrl with Alt (AltGr) types the layout's third characters.
    if (AltDown[0] || AltDown[1]) state[VK_MENU] = 0x80;
    if (CapsOn) state[VK_CAPITAL] = 0x01;
    WCHAR text[4] = {};
    int n = ToUnicodeEx(key, k.scanCode, state, text, 4, 0, Layout);
    DWORD flags = (shift ? ShieldShift : 0) | (control ? ShieldControl : 0) | (CapsOn ? ShieldCaps : 0) |
                  ((k.flags & LLKHF_EXTENDED) ? ShieldExtended : 0) | (repeat ? ShieldRepeat : 0);
    Send(key | (n >= 1 ? (DWORD)text[0] << ShieldCharShift : 0) | flags);
    for (int i = 1; i < n && i < 4; ++i) Send(((DWORD)text[i] << ShieldCharShift) | flags);
}

// A key pressed: true when it is swallowed (handed to the box).
static bool TakePress(const KBDLLHOOKSTRUCT& k, DWORD key)
{
    LONG generation;
    ShieldTarget t = TargetNow(&generation);
    if (!t.box || generation != Entry || !ProtectionOn()) return false;
    if (Passes(key)) {
        if (Leaves(key)) {
            LeftAt = GetTickCount();
            Settling = true;
        }
        return false;
    }
    if (Settling) {
        Settling = false;
        while (GetTickCount() - LeftAt < SettleMs && FocusOf(0) == t.box) Sleep(1);
    }
    if (FocusOf(0) != t.box) return false;
    bool repeat = Down[key];
    HandOver(k, key, repeat);
    Down[key] = true;
    return true;
}

static LRESULT CALLBACK ShieldHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        const KBDLLHOOKSTRUCT& k = *(const KBDLLHOOKSTRUCT*)lParam;
        DWORD key = k.vkCode & 0xFF;
        bool up = (k.flags & LLKHF_UP) != 0;
        bool swallowed;
        if (up) {
            // A release is swallowed when its press was: it ends nothing anyone saw begin.
            swallowed = Down[key];
            Down[key] = false;
        } else {
            swallowed = TakePress(k, key);
        }
        Track(key, up);
        if (swallowed) return 1;
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

// ---- The hook thread

// A new hook before the old one goes: no key slips between them.
static void PutFirst()
{
    HHOOK fresh = SetWindowsHookExW(WH_KEYBOARD_LL, ShieldHookProc, GetModuleHandleW(NULL), 0);
    if (!fresh) return;
    if (Hook) UnhookWindowsHookEx(Hook);
    Hook = fresh;
}

static void StartEntry(const ShieldTarget& t, LONG generation)
{
    Current = t;
    Entry = generation;
    KeyNumber = 0;
    ZeroMemory(Down, sizeof Down);
    Layout = GetKeyboardLayout(t.thread);
    Settling = false;
    CapsOn = t.capsOn;
    ShiftDown[0] = GetAsyncKeyState(VK_LSHIFT) < 0;
    ShiftDown[1] = GetAsyncKeyState(VK_RSHIFT) < 0;
    ControlDown[0] = GetAsyncKeyState(VK_LCONTROL) < 0;
    ControlDown[1] = GetAsyncKeyState(VK_RCONTROL) < 0;
    AltDown[0] = GetAsyncKeyState(VK_LMENU) < 0;
    AltDown[1] = GetAsyncKeyState(VK_RMENU) < 0;
    WinDown[0] = GetAsyncKeyState(VK_LWIN) < 0;
    WinDown[1] = GetAsyncKeyState(VK_RWIN) < 0;
}

// Ends the entry of that generation, if it is still the one asked for.
static void EndEntry(LONG generation)
{
    EnterCriticalSection(&Lock.section);
    if (Generation == generation && Target.box) {
        Target.box = NULL;
        ++Generation;
    }
    LeaveCriticalSection(&Lock.section);
}

// Brings the hook and its timer in line with what is asked; `tick`: the
// timer's, when the entry is looked at and the hook put first again.
static void Apply(bool tick)
{
    EnterCriticalSection(&Lock.section);
    ShieldTarget t = Target;
    LONG generation = Generation;
    bool raise = RaiseWanted || tick;
    RaiseWanted = false;
    LeaveCriticalSection(&Lock.section);
    if (t.box && generation == Entry && tick && (!IsWindow(t.box) || FocusOf(t.thread) != t.box || !ProtectionOn())) {
        // The box lost the focus, or went, without a word from its program;
        // or protection was switched off.
        EndEntry(generation);
        t.box = NULL;
    }
    bool was = Current.box != NULL;
    if (t.box) {
        if (generation != Entry) {
            StartEntry(t, generation);
            raise = true;
        }
        if (!Hook || raise) PutFirst();
        if (!Timer) Timer = SetTimer(NULL, 0, KeepFirstMs, NULL);
    } else {
        Current.box = NULL;
        Entry = generation;
        if (Hook) UnhookWindowsHookEx(Hook);
        Hook = NULL;
        if (Timer) KillTimer(NULL, Timer);
        Timer = 0;
    }
    if (was != (Current.box != NULL) || (t.box && raise && !tick)) PostShieldChange();
    InterlockedExchange(&AppliedGeneration, Hook || !t.box ? generation : -1);
    SetEvent(Applied);
}

// Any message wakes the thread to look again at what is asked (the values
// are read under the lock, never from a message: anyone can post to a
// thread); nothing is dispatched, and WM_QUIT ends nothing.
static DWORD WINAPI ShieldThread(void*)
{
    MSG msg;
    PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE);
    KeyMessage = RegisterWindowMessageW(SHIELD_KEY_MESSAGE_W);
    SetEvent(Applied);
    for (;;) {
        BOOL got = GetMessageW(&msg, NULL, 0, 0);
        if (got == -1) Sleep(10);
        Apply(got > 0 && msg.message == WM_TIMER && !msg.hwnd && msg.wParam == Timer && Timer);
    }
}

static bool Wake()
{
    if (!Thread) {
        Applied = CreateEventW(NULL, FALSE, FALSE, NULL);
        Thread = Applied ? CreateThread(NULL, 0, ShieldThread, NULL, 0, &ThreadId) : NULL;
        if (!Thread) return false;
        WaitForSingleObject(Applied, ApplyLimitMs);
    }
    return PostThreadMessageW(ThreadId, WM_NULL, 0, 0) != FALSE;
}

bool ShieldKeysOf(const ShieldTarget& target)
{
    EnterCriticalSection(&Lock.section);
    Target = target;
    LONG generation = ++Generation;
    LeaveCriticalSection(&Lock.section);
    if (!Wake()) return false;
    DWORD start = GetTickCount();
    while (AppliedGeneration != generation) {
        DWORD spent = GetTickCount() - start;
        if (spent >= ApplyLimitMs || WaitForSingleObject(Applied, ApplyLimitMs - spent) != WAIT_OBJECT_0) break;
    }
    return AppliedGeneration == generation;
}

void EndShieldOf(HWND box)
{
    EnterCriticalSection(&Lock.section);
    bool ours = Target.box == box && box;
    if (ours) {
        Target.box = NULL;
        ++Generation;
    }
    LeaveCriticalSection(&Lock.section);
    if (ours) Wake();
}

void RaiseShieldHook()
{
    EnterCriticalSection(&Lock.section);
    RaiseWanted = true;
    bool wanted = Target.box != NULL;
    LeaveCriticalSection(&Lock.section);
    if (wanted) Wake();
}

HWND ShieldedBox()
{
    LONG generation;
    return TargetNow(&generation).box;
}
