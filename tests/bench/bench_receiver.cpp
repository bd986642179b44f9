// The floor for the alert latency: a window "Tavrin v1.0" that switches the
// hook on and, for each report, ends the reader at once: by the id the
// report carries, or else every process of the reported name.
#include <windows.h>
#include <tlhelp32.h>
#include <string.h>

static void EndByName(const char* name)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL ok = Process32First(snapshot, &e); ok; ok = Process32Next(snapshot, &e)) {
        if (strcmp(e.szExeFile, name)) continue;
        HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, e.th32ProcessID);
        TerminateProcess(p, 0);
        if (p) CloseHandle(p);
    }
    CloseHandle(snapshot);
}

static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        const COPYDATASTRUCT* cds = (const COPYDATASTRUCT*)lParam;
        char name[MAX_PATH] = "";
        DWORD n = cds->cbData < MAX_PATH - 1 ? cds->cbData : MAX_PATH - 1;
        memcpy(name, cds->lpData, n);
        name[n] = 0;
        if (cds->dwData) {
            HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, (DWORD)cds->dwData);
            TerminateProcess(p, 0);
            if (p) CloseHandle(p);
        } else {
            EndByName(name);
        }
        return TRUE;
    }
    if (msg == WM_CLOSE) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.lpszClassName = "BenchReceiver";
    RegisterClassA(&wc);
    CreateWindowExA(0, "BenchReceiver", "Tavrin v1.0", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL, NULL, instance, NULL);
    typedef void(WINAPI * HookSwitch)();
    HMODULE sentry = LoadLibraryA("msgsentry.dll");
    HookSwitch setHook = sentry ? (HookSwitch)(void*)GetProcAddress(sentry, "SetHook") : NULL;
    HookSwitch unHook = sentry ? (HookSwitch)(void*)GetProcAddress(sentry, "UnHook") : NULL;
    if (!setHook || !unHook) return 1;
    setHook();
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0) DispatchMessageA(&m);
    unHook();
    return 0;
}
