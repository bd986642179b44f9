// Prints what the SendMessageA detour and the hooking cost, in one run:
//  - one SendMessageA(WM_NULL) to a window of the same thread with msgsentry
//    loaded (detour in place) divided by the same without it;
//  - CollectHooks to FlushHooks, in microseconds, with idle threads about;
//  - finding the process's own threads, by each way there is.
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include "hooklayer/Freeze.h"
#include "hooklayer/HookLayer.h"

static LARGE_INTEGER Frequency;

static double Now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / Frequency.QuadPart;
}

// Nanoseconds per call, best of several rounds.
static double SendCost(HWND window, int calls)
{
    double best = 1e9;
    for (int round = 0; round < 7; ++round) {
        double start = Now();
        for (int i = 0; i < calls; ++i) SendMessageA(window, WM_NULL, 0, 0);
        double ns = (Now() - start) * 1e9 / calls;
        if (ns < best) best = ns;
    }
    return best;
}

static DWORD WINAPI Idle(void* stop)
{
    WaitForSingleObject((HANDLE)stop, INFINITE);
    return 0;
}

static void Count(DWORD, HANDLE, void* cookie) { ++*(int*)cookie; }

static int ToolhelpThreads()
{
    int n = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 e;
    e.dwSize = sizeof e;
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

static LRESULT WINAPI PlainSendMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }
typedef LRESULT(WINAPI* SendFn)(HWND, UINT, WPARAM, LPARAM);
static SendFn NextIsWindowVisible;
static LRESULT WINAPI PassOn(HWND h, UINT m, WPARAM w, LPARAM l) { return NextIsWindowVisible(h, m, w, l); }

int main()
{
    QueryPerformanceFrequency(&Frequency);
    HWND window = CreateWindowExA(0, "STATIC", "bench", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    const int calls = 20000;

    HANDLE stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    for (int i = 0; i < 8; ++i) CloseHandle(CreateThread(NULL, 0, Idle, stop, 0, NULL));
    Sleep(100);

    // Thread listing, each way, averaged.
    PrepareFreezing();
    const int rounds = 20;
    int n = 0;
    double t0 = Now();
    for (int i = 0; i < rounds; ++i) n = ToolhelpThreads();
    double toolhelp = (Now() - t0) * 1e6 / rounds;
    int byNext = 0;
    t0 = Now();
    for (int i = 0; i < rounds; ++i) { byNext = 0; ListThreadsByNextThread(Count, &byNext); }
    double next = (Now() - t0) * 1e6 / rounds;
    int bySystem = 0;
    t0 = Now();
    for (int i = 0; i < rounds; ++i) { bySystem = 0; ListThreadsBySystemInformation(Count, &bySystem); }
    double system = (Now() - t0) * 1e6 / rounds;
    printf("own threads found: toolhelp %d, NtGetNextThread %d, NtQuerySystemInformation %d\n", n, byNext, bySystem);
    printf("listing own threads (us): toolhelp snapshot %.0f, NtGetNextThread %.0f, NtQuerySystemInformation %.0f\n",
           toolhelp, next, system);

    // Hooking one function with 9 other threads about: CollectHooks to FlushHooks.
    t0 = Now();
    CollectHooks();
    HookStatus hooked = HookAPI("user32.dll", "IsWindowVisible", (void*)PassOn, (void**)&NextIsWindowVisible, 0);
    HookStatus flushed = FlushHooks();
    double hookingUs = (Now() - t0) * 1e6;
    printf("hooking (CollectHooks..FlushHooks): %.0f us (%s, %s)\n", hookingUs, HookStatusText(hooked), HookStatusText(flushed));
    t0 = Now();
    RemoveHooks();
    printf("removing: %.0f us\n", (Now() - t0) * 1e6);
    (void)PlainSendMessage;

    // SendMessageA(WM_NULL) to a window of this thread: without, with, without the detour.
    // Alternating rounds, so that drift of the machine hits both sides alike.
    double plain = 0, with = 0;
    SendCost(window, calls);   // warm-up
    for (int round = 0; round < 3; ++round) {
        plain += SendCost(window, calls) / 3;
        HMODULE sentry = LoadLibraryA("msgsentry.dll");
        if (!sentry) {
            printf("msgsentry.dll not found\n");
            return 1;
        }
        with += SendCost(window, calls) / 3;
        FreeLibrary(sentry);
    }
    printf("SendMessageA(WM_NULL), same thread: %.0f ns plain, %.0f ns with detour, ratio %.3f (goal <= 1.05)\n",
           plain, with, with / plain);
    SetEvent(stop);
    return 0;
}
