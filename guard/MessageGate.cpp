#include "MessageGate.h"

#ifndef WM_SYSTIMER
#define WM_SYSTIMER 0x0118
#endif

static HWND MainWindow;
static HHOOK GetMessageHook;

static bool IsOrder(UINT message, WPARAM wParam)
{
    if (message == WM_SYSCOMMAND) {
        WPARAM command = wParam & 0xFFF0;
        return command != SC_CLOSE && command != SC_MINIMIZE && command != SC_RESTORE && command != SC_MOVE;
    }
    return message == WM_COMMAND || message == WM_NOTIFY || message == BM_CLICK;
}

bool DropsPostedMessage(const MSG& msg, HWND main)
{
    if (!msg.hwnd) return msg.message != WM_QUIT || IsWindow(main);
    if ((msg.message == WM_TIMER || msg.message == WM_SYSTIMER) && msg.lParam) return true;
    return IsOrder(msg.message, msg.wParam);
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
