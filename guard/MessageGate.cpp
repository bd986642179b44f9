#include "MessageGate.h"

#ifndef WM_SYSTIMER
#define WM_SYSTIMER 0x0118
#endif

static HWND MainWindow;
static HHOOK GetMessageHook;
// The last key press that came from the keyboard: the characters that
// TranslateMessage posts for it carry its window and lParam.
static HWND KeyWindow;
static LPARAM KeyData;
// The keys and buttons (by virtual key) whose press came from the user and
// has not been let go yet: a release of any other was posted.
static BYTE Pressed[256];
// The last message judged and whether it was dropped: the thread's
// WH_GETMESSAGE hook judges each message, and the main loop judges it again.
static MSG Judged;
static bool JudgedDropped;

static bool IsOrder(UINT message, WPARAM wParam)
{
    if (message == WM_SYSCOMMAND) {
        WPARAM command = wParam & 0xFFF0;
        return command != SC_CLOSE && command != SC_MINIMIZE && command != SC_RESTORE && command != SC_MOVE;
    }
    return message == WM_COMMAND || message == WM_NOTIFY || message == BM_CLICK || message == WM_CONTEXTMENU;
}

// The key or mouse button of an input message (0: none), and whether the
// message says it went down.
static int KeyOf(const MSG& msg, bool* down)
{
    UINT m = msg.message;
    *down = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
    if (*down || m == WM_KEYUP || m == WM_SYSKEYUP) return (int)(msg.wParam & 0xFF);
    // WM_NC*BUTTON* lie as far below WM_NCMOUSEMOVE as WM_*BUTTON* below WM_MOUSEMOVE.
    if (m >= WM_NCLBUTTONDOWN && m <= WM_NCXBUTTONDBLCLK) m += WM_LBUTTONDOWN - WM_NCLBUTTONDOWN;
    switch (m) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: *down = true; /* fall through */
    case WM_LBUTTONUP: return VK_LBUTTON;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: *down = true; /* fall through */
    case WM_RBUTTONUP: return VK_RBUTTON;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: *down = true; /* fall through */
    case WM_MBUTTONUP: return VK_MBUTTON;
    case WM_XBUTTONDOWN: case WM_XBUTTONDBLCLK: *down = true; /* fall through */
    case WM_XBUTTONUP: return HIWORD(msg.wParam) == XBUTTON2 ? VK_XBUTTON2 : VK_XBUTTON1;
    }
    return 0;
}

static bool IsHeld(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// Input the system took from the keyboard or the mouse has set the thread's
// key state by the time its message is taken off the queue: a press shows
// the key or button down, a release shows it up. A message that another
// program posted changes nothing there, so a press that the state does not
// show, or a release while the key is still down, was posted; so was a
// release of a key or button whose press the user never made here (a
// posted right-button release on the caption would open the system menu).
// A character passes only when it follows the keyboard's press it was
// translated from.
static bool IsPostedInput(const MSG& msg)
{
    UINT m = msg.message;
    if (m == WM_CHAR || m == WM_SYSCHAR || m == WM_DEADCHAR || m == WM_SYSDEADCHAR)
        return !msg.hwnd || msg.hwnd != KeyWindow || msg.lParam != KeyData;
    bool down;
    int key = KeyOf(msg, &down);
    if (!key) return false;
    bool held = IsHeld(key);
    // With the buttons swapped, the left and the right one trade their keys.
    if (!held && (key == VK_LBUTTON || key == VK_RBUTTON) && GetSystemMetrics(SM_SWAPBUTTON))
        held = IsHeld(key == VK_LBUTTON ? VK_RBUTTON : VK_LBUTTON);
    if (held != down) return true;
    if (!down) {
        if (!Pressed[key]) return true;
        Pressed[key] = 0;
        return false;
    }
    Pressed[key] = 1;
    if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
        KeyWindow = msg.hwnd;
        KeyData = msg.lParam;
    }
    return false;
}

static bool Drops(const MSG& msg, HWND main)
{
    if (!msg.hwnd) return msg.message != WM_QUIT || IsWindow(main);
    if (IsPostedInput(msg)) return true;
    if ((msg.message == WM_TIMER || msg.message == WM_SYSTIMER) && msg.lParam) return true;
    return IsOrder(msg.message, msg.wParam);
}

bool DropsPostedMessage(const MSG& msg, HWND main)
{
    if (msg.hwnd == Judged.hwnd && msg.message == Judged.message && msg.wParam == Judged.wParam &&
        msg.lParam == Judged.lParam && msg.time == Judged.time && msg.pt.x == Judged.pt.x && msg.pt.y == Judged.pt.y)
        return JudgedDropped;
    JudgedDropped = Drops(msg, main);
    Judged = msg;
    return JudgedDropped;
}

bool IsForeignOrder(UINT message, WPARAM wParam)
{
    return IsOrder(message, wParam) && (InSendMessageEx(NULL) & (ISMEX_SEND | ISMEX_NOTIFY | ISMEX_CALLBACK)) != 0;
}

// Sees every message a loop of the thread takes off the queue; one that is
// dropped reaches no one as WM_NULL.
static LRESULT CALLBACK GetMessageProc(int code, WPARAM removed, LPARAM lParam)
{
    if (code == HC_ACTION && removed == PM_REMOVE) {
        MSG* msg = (MSG*)lParam;
        if (DropsPostedMessage(*msg, MainWindow)) {
            msg->message = WM_NULL;
            msg->wParam = 0;
            msg->lParam = 0;
        }
    }
    return CallNextHookEx(GetMessageHook, code, removed, lParam);
}

void GuardThreadMessages(HWND main)
{
    MainWindow = main;
    if (!GetMessageHook) GetMessageHook = SetWindowsHookExA(WH_GETMESSAGE, GetMessageProc, NULL, GetCurrentThreadId());
}
