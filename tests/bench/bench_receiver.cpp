// The floor for the alert latency: copied as Tavrin.exe beside msgsentry.dll
// it is the guard that msgsentry asks. It serves the guard's pipe
// (GuardContract.h) and ends each reader (and hook setter) at once, through a handle opened
// once by the pipe's client id, before it replies. A sent WM_APP switches
// its hook off, WM_APP+1 on again.
#include <windows.h>
#include "GuardContract.h"
#include "FixtureWindow.h"
#include "GuardPipeName.h"

extern "C" BOOL WINAPI GetNamedPipeClientProcessId(HANDLE pipe, PULONG id);

typedef void(WINAPI * HookSwitch)();
static HookSwitch SetHook, UnHook;

static DWORD WINAPI Serve(void* window)
{
    HANDLE pipe = MakeStandInPipe((HWND)window, 64, 64);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    for (;;) {
        if (ConnectNamedPipe(pipe, NULL) || GetLastError() == ERROR_PIPE_CONNECTED) {
            ULONG client = 0;
            GetNamedPipeClientProcessId(pipe, &client);
            HANDLE reader = client ? OpenProcess(PROCESS_TERMINATE, FALSE, client) : NULL;
            GuardRequest q;
            DWORD got = 0;
            if (ReadFile(pipe, &q, sizeof q, &got, NULL) && got == sizeof q && (q.kind == RequestRead || q.kind == RequestHook) && reader)
                TerminateProcess(reader, 0);
            if (reader) CloseHandle(reader);
        }
        DisconnectNamedPipe(pipe);
    }
}

static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_APP && InSendMessage()) UnHook();
    if (msg == WM_APP + 1 && InSendMessage()) SetHook();
    if (msg == WM_CLOSE) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    HWND window = MakeFixtureWindow(FRMMAIN_CLASS, Proc, "bench receiver", 200, 100, GuardClassExtraBytes);
    // Its own folder's library, by its full path: the guard's, of the same
    // name, may have come in already with this program's window.
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    while (n && path[n - 1] != '\\') --n;
    lstrcpyA(path + n, "msgsentry.dll");
    HMODULE sentry = n ? LoadLibraryA(path) : NULL;
    SetHook = sentry ? (HookSwitch)(void*)GetProcAddress(sentry, "SetHook") : NULL;
    UnHook = sentry ? (HookSwitch)(void*)GetProcAddress(sentry, "UnHook") : NULL;
    if (!SetHook || !UnHook) return 1;
    CloseHandle(CreateThread(NULL, 0, Serve, window, 0, NULL));
    SetHook();
    RunMessages();
    UnHook();
    return 0;
}
