// Prints what hooking costs in a process and what the detours cost per call,
// measured side by side in one run:
//  - finding the process's own threads, each way there is, and stopping
//    them all (freeze and thaw), with idle threads about;
//  - CollectHooks to FlushHooks for the six user32 entries that msgsentry
//    hooks: the first time in a process (the best of this one and a few
//    fresh ones), and again (resident blocks reused);
//  - per entry, a same-thread WM_NULL with msgsentry loaded divided by the
//    same call without it (--message=N: message N instead; WM_NULL lies
//    below the lowest text request and leaves a detour after its first
//    compare, WM_KEYDOWN, 256, lies among them and is compared with every
//    one).
// The 32-bit program also starts its 64-bit twin (hook_bench64.exe beside
// it) where the Wine prefix can run it, and prints both sets side by side:
// the 32-bit figures come from the emulated test bed, the 64-bit ones from
// the real processor.
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "bench_common.h"
#include "hooklayer/Freeze.h"
#include "hooklayer/HookLayer.h"

#ifdef _WIN64
static const char* const Sentry = "msgsentry64.dll";
static const char* const Bits = "64-bit";
#else
static const char* const Sentry = "msgsentry.dll";
static const char* const Bits = "32-bit";
#endif


// The figures, each with its value from this program and from the twin.
enum { MaxFigures = 24 };
struct Figure {
    char key[32];
    char what[96];
    double own, twin;
    bool haveOwn, haveTwin;
};
static Figure Figures[MaxFigures];
static int FigureCount;
static Figure* FigureOf(const char* key, const char* what)
{
    for (int i = 0; i < FigureCount; ++i)
        if (!strcmp(Figures[i].key, key)) return &Figures[i];
    if (FigureCount == MaxFigures) return NULL;
    Figure* f = &Figures[FigureCount++];
    snprintf(f->key, sizeof f->key, "%s", key);
    snprintf(f->what, sizeof f->what, "%s", what ? what : key);
    return f;
}
static void Put(const char* key, const char* what, double value)
{
    if (Figure* f = FigureOf(key, what)) f->own = value, f->haveOwn = true;
}

// The six entries, called with Message (WM_NULL unless --message) on a window of this thread.
static UINT Message = WM_NULL;
static HWND Window, Dialog;
enum { DialogItem = 100 };
typedef void (*Call)();
static void CallSendMessageA() { SendMessageA(Window, Message, 0, 0); }
static void CallSendMessageW() { SendMessageW(Window, Message, 0, 0); }
static void CallTimeoutA() { DWORD_PTR r; SendMessageTimeoutA(Window, Message, 0, 0, SMTO_NORMAL, 1000, &r); }
static void CallTimeoutW() { DWORD_PTR r; SendMessageTimeoutW(Window, Message, 0, 0, SMTO_NORMAL, 1000, &r); }
static void CallDlgItemA() { SendDlgItemMessageA(Dialog, DialogItem, Message, 0, 0); }
static void CallDlgItemW() { SendDlgItemMessageW(Dialog, DialogItem, Message, 0, 0); }

// Pass-through detours for hooking the same six entries with the layer alone.
typedef LRESULT(WINAPI* SendFn)(HWND, UINT, WPARAM, LPARAM);
typedef LRESULT(WINAPI* TimeoutFn)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);
typedef LRESULT(WINAPI* DlgItemFn)(HWND, int, UINT, WPARAM, LPARAM);
static void* Next[6];
static LRESULT WINAPI PassA(HWND h, UINT m, WPARAM w, LPARAM l) { return ((SendFn)Next[0])(h, m, w, l); }
static LRESULT WINAPI PassW(HWND h, UINT m, WPARAM w, LPARAM l) { return ((SendFn)Next[1])(h, m, w, l); }
static LRESULT WINAPI PassTA(HWND h, UINT m, WPARAM w, LPARAM l, UINT f, UINT t, PDWORD_PTR r) { return ((TimeoutFn)Next[2])(h, m, w, l, f, t, r); }
static LRESULT WINAPI PassTW(HWND h, UINT m, WPARAM w, LPARAM l, UINT f, UINT t, PDWORD_PTR r) { return ((TimeoutFn)Next[3])(h, m, w, l, f, t, r); }
static LRESULT WINAPI PassDA(HWND h, int i, UINT m, WPARAM w, LPARAM l) { return ((DlgItemFn)Next[4])(h, i, m, w, l); }
static LRESULT WINAPI PassDW(HWND h, int i, UINT m, WPARAM w, LPARAM l) { return ((DlgItemFn)Next[5])(h, i, m, w, l); }

struct Entry {
    const char* name;
    Call call;
    void* pass;
};
static const Entry Entries[6] = {
    {"SendMessageA", CallSendMessageA, (void*)PassA},
    {"SendMessageW", CallSendMessageW, (void*)PassW},
    {"SendMessageTimeoutA", CallTimeoutA, (void*)PassTA},
    {"SendMessageTimeoutW", CallTimeoutW, (void*)PassTW},
    {"SendDlgItemMessageA", CallDlgItemA, (void*)PassDA},
    {"SendDlgItemMessageW", CallDlgItemW, (void*)PassDW},
};

// Microseconds for CollectHooks..FlushHooks of the six entries; false when
// one could not be hooked.
static bool HookAll(double* us)
{
    double t0 = Now();
    CollectHooks();
    bool ok = true;
    for (int i = 0; i < 6; ++i) {
        HookStatus s = HookAPI("user32.dll", Entries[i].name, Entries[i].pass, &Next[i]);
        if (s != HookOk) printf("%s: %s\n", Entries[i].name, HookStatusText(s)), ok = false;
    }
    HookStatus flushed = FlushHooks();
    *us = Now() - t0;
    if (flushed != HookOk) printf("FlushHooks: %s\n", HookStatusText(flushed)), ok = false;
    return ok;
}

// Nanoseconds per call: the least of `batches` batches of `calls` calls. On
// a shared machine a short batch often runs undisturbed, a long one seldom.
static double CallCost(Call call, int calls, int batches)
{
    double best = 1e12;
    for (int batch = 0; batch < batches; ++batch) {
        double start = Now();
        for (int i = 0; i < calls; ++i) call();
        double ns = (Now() - start) * 1e3 / calls;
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

// The idle threads about every measurement (none for --first-alone).
enum { IdleCount = 8 };
static HANDLE IdleThreads[IdleCount];
static int IdleStarted;
static HANDLE StartIdleThreads(int count = IdleCount)
{
    HANDLE stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    for (IdleStarted = 0; IdleStarted < count; ++IdleStarted)
        IdleThreads[IdleStarted] = CreateThread(NULL, 0, Idle, stop, 0, NULL);
    Sleep(100);
    return stop;
}
static void StopIdleThreads(HANDLE stop)
{
    SetEvent(stop);
    if (IdleStarted) WaitForMultipleObjects(IdleStarted, IdleThreads, TRUE, 10000);
    for (int i = 0; i < IdleStarted; ++i) CloseHandle(IdleThreads[i]);
    CloseHandle(stop);
}

// The same work as a freeze and thaw of the idle threads with nothing but
// the system calls: open, suspend, read where it stopped, resume, close.
static void BareStopAndRestart()
{
    HANDLE own[IdleCount];
    for (int i = 0; i < IdleStarted; ++i) {
        own[i] = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, GetThreadId(IdleThreads[i]));
        SuspendThread(own[i]);
    }
    CONTEXT c;
    for (int i = 0; i < IdleStarted; ++i) c.ContextFlags = CONTEXT_CONTROL, GetThreadContext(own[i], &c);
    for (int i = 0; i < IdleStarted; ++i) ResumeThread(own[i]), CloseHandle(own[i]);
}

// With --first (--first-alone): the first hooking in this fresh process,
// with the idle threads about (with no other thread), printed alone.
static int FirstHookingOnly(bool alone)
{
    HANDLE stop = StartIdleThreads(alone ? 0 : IdleCount);
    double us;
    bool ok = HookAll(&us);
    RemoveHooks();
    StopIdleThreads(stop);
    printf("%.1f\n", ok ? us : -1.0);
    fflush(stdout);
    return 0;
}

// The first hooking happens once per process: the best of `processes`
// fresh ones (this program with `option`), and of `best`.
static double FirstHookingBestOf(int processes, const char* option, double best = 1e12)
{
    char command[MAX_PATH + 32] = "\"";
    GetModuleFileNameA(NULL, command + 1, MAX_PATH);
    strcat(command, "\" ");
    strcat(command, option);
    for (int i = 0; i < processes; ++i) {
        char output[256];
        double us;
        if (RunAndRead(command, output, sizeof output, 30) && sscanf(output, "%lf", &us) == 1 && us > 0 && us < best) best = us;
    }
    return best;
}

// msgsentry from where the build puts it: bin/ beside tests/, or this folder.
static HMODULE LoadSentry(char* path, size_t size)
{
    static const char* const Places[] = {"\\", "\\..\\bin\\", "\\..\\..\\bin\\"};
    for (const char* place : Places) {
        snprintf(path, size, "%s%s%s", ExeDir().c_str(), place, Sentry);
        if (HMODULE m = LoadLibraryA(path)) return m;
    }
    return NULL;
}

static void Measure(bool calls)
{
    Window = CreateWindowExA(0, "STATIC", "bench", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    Dialog = CreateWindowExA(0, "STATIC", "dialog", 0, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    CreateWindowExA(0, "STATIC", "item", WS_CHILD, 0, 0, 5, 5, Dialog, (HMENU)(INT_PTR)DialogItem, NULL, NULL);
    HANDLE stop = StartIdleThreads();

    // Hooking the six entries: the first time in a process, then again.
    double first = 0, again = 1e12, removing = 0;
    if (HookAll(&first)) {
        double t0 = Now();
        RemoveHooks();
        removing = Now() - t0;
        for (int round = 0; round < 5; ++round) {
            double us;
            HookAll(&us);
            RemoveHooks();
            if (us < again) again = us;
        }
        const int fresh = 5;
        Put("hook_first", "hooking the 6 entries, first in a process, best of 6 (us)", FirstHookingBestOf(fresh, "--first", first));
        Put("hook_first_alone", "  the same with no other thread, best of 5 (us)", FirstHookingBestOf(fresh, "--first-alone"));
        Put("hook_again", "hooking the 6 entries again (us)", again);
        Put("remove", "removing the 6 hooks (us)", removing);
    }

    // Finding and stopping the threads, averaged.
    PrepareFreezing();
    const int rounds = 20;
    int byNext = 0, bySystem = 0;
    double t0 = Now();
    for (int i = 0; i < rounds; ++i) ToolhelpThreads();
    Put("list_toolhelp", "listing own threads: toolhelp snapshot (us)", (Now() - t0) / rounds);
    t0 = Now();
    for (int i = 0; i < rounds; ++i) byNext = 0, ListThreadsByNextThread(Count, &byNext);
    Put("list_next", "listing own threads: NtGetNextThread (us)", (Now() - t0) / rounds);
    t0 = Now();
    for (int i = 0; i < rounds; ++i) bySystem = 0, ListThreadsBySystemInformation(Count, &bySystem);
    Put("list_system", "listing own threads: NtQuerySystemInformation (us)", (Now() - t0) / rounds);
    Put("threads", "threads in the process", byNext);
    // The freeze against the bare system calls it cannot do without, round
    // and round about.
    FrozenThreads* list = NewThreadList();
    double freeze = 0, bare = 0;
    for (int i = 0; i < rounds; ++i) {
        t0 = Now();
        FreezeOtherThreads(list);
        ThawThreads(list);
        double t1 = Now();
        BareStopAndRestart();
        freeze += t1 - t0;
        bare += Now() - t1;
    }
    Put("freeze", "stopping and restarting the other threads (us)", freeze / rounds);
    Put("freeze_bare", "  the bare system calls for the same (us)", bare / rounds);
    FreeThreadList(list);

    // Each entry with msgsentry's detours against without, in pairs of rounds
    // (msgsentry loaded for the second of each) so that drift of the machine
    // hits both sides alike. A round's cost is its least batch (a batch
    // lasts about BatchUs); the ratio is the median over the pairs, which a
    // pair that one side had lucky or unlucky does not move.
    enum { Pairs = 41, BatchesPerRound = 16, BatchUs = 150 };
    char path[MAX_PATH];
    HMODULE sentry = calls ? LoadSentry(path, sizeof path) : NULL;
    HWND item = GetDlgItem(Dialog, DialogItem);
    if (!calls) {
    } else if (!Window || !item) {
        printf("no windows for the calls (no display?): the per-call figures are left out\n");
    } else if (!sentry) {
        printf("%s not found beside %s or in ..\\bin\\\n", Sentry, "this program");
    } else {
        FreeLibrary(sentry);
        double plain[6], ratios[6][Pairs];
        int batch[6];
        // Whether msgsentry patches each entry: one whose code calls a hooked
        // entry directly (Wine's SendDlgItemMessage calls SendMessage) is left
        // as it is, and its row then measures the detours of the entries it
        // reaches, not one of its own.
        const uint8_t* code[6];
        uint8_t unpatched[6][5];
        bool patched[6] = {};
        for (int i = 0; i < 6; ++i) {
            code[i] = (const uint8_t*)(void*)GetProcAddress(GetModuleHandleA("user32.dll"), Entries[i].name);
            memcpy(unpatched[i], code[i], sizeof unpatched[i]);
        }
        for (int i = 0; i < 6; ++i) {
            plain[i] = 1e12;
            CallCost(Entries[i].call, 16, 1);   // warm-up
            double ns = CallCost(Entries[i].call, 16, 4);
            batch[i] = ns > 0 && BatchUs * 1000 / ns > 4 ? (int)(BatchUs * 1000 / ns) : 4;
        }
        for (int pair = 0; pair < Pairs; ++pair) {
            double without[6];
            for (int loaded = 0; loaded < 2; ++loaded) {
                if (loaded) sentry = LoadLibraryA(path);
                for (int i = 0; loaded && i < 6; ++i) patched[i] |= memcmp(code[i], unpatched[i], sizeof unpatched[i]) != 0;
                for (int i = 0; i < 6; ++i) {
                    CallCost(Entries[i].call, batch[i], 1);   // the first calls after the (un)hooking
                    double ns = CallCost(Entries[i].call, batch[i], BatchesPerRound);
                    if (!loaded) without[i] = ns;
                    else ratios[i][pair] = ns / without[i];
                    if (!loaded && ns < plain[i]) plain[i] = ns;
                }
                if (loaded) FreeLibrary(sentry);
            }
        }
        for (int i = 0; i < 6; ++i) {
            char key[32], what[96];
            snprintf(key, sizeof key, "plain_%d", i);
            if (Message == WM_NULL) snprintf(what, sizeof what, "%s(WM_NULL), same thread, plain (ns)", Entries[i].name);
            else snprintf(what, sizeof what, "%s(message %u), same thread, plain (ns)", Entries[i].name, Message);
            Put(key, what, plain[i]);
            snprintf(key, sizeof key, "ratio_%d", i);
            snprintf(what, sizeof what, patched[i] ? "  with msgsentry's detour / plain (goal <= 1.02)"
                                                   : "  with msgsentry, entry not hooked / plain (goal <= 1.02)");
            Put(key, what, Median(std::vector<double>(ratios[i], ratios[i] + Pairs)));
        }
    }
    StopIdleThreads(stop);
}

// Runs the 64-bit twin and takes its figures ("key value what" lines).
static void RunTwin()
{
#ifndef _WIN64
    std::string command = "\"" + ExeDir() + "\\hook_bench64.exe\" --figures --message=" + std::to_string(Message);
    static char output[16384];
    if (!RunAndRead(command.c_str(), output, sizeof output, 180)) {
        printf("(64-bit twin not run: hook_bench64.exe missing, or a 32-bit Wine prefix - see the README)\n");
        return;
    }
    for (char* line = strtok(output, "\r\n"); line; line = strtok(NULL, "\r\n")) {
        char key[32];
        double value;
        int used = 0;
        if (sscanf(line, "figure %31s %lf %n", key, &value, &used) == 2 && used) {
            if (Figure* f = FigureOf(key, line + used)) f->twin = value, f->haveTwin = true;
        } else {
            printf("64-bit: %s\n", line);
        }
    }
#endif
}

int main(int argc, char** argv)
{
    // --figures: machine-readable lines for the twin; --hooking: the hooking
    // figures only; --message=N: the calls send message N.
    bool figuresOnly = false, calls = true;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--first")) return FirstHookingOnly(false);
        if (!strcmp(argv[i], "--first-alone")) return FirstHookingOnly(true);
        figuresOnly |= !strcmp(argv[i], "--figures");
        calls &= strcmp(argv[i], "--hooking") != 0;
        if (!strncmp(argv[i], "--message=", 10)) Message = (UINT)strtoul(argv[i] + 10, NULL, 0);
    }
    Measure(calls);
    if (figuresOnly) {
        for (int i = 0; i < FigureCount; ++i) printf("figure %s %.4f %s\n", Figures[i].key, Figures[i].own, Figures[i].what);
        return 0;
    }
    RunTwin();
    bool twin = false;
    for (int i = 0; i < FigureCount; ++i) twin |= Figures[i].haveTwin;
    printf("%-58s %18s%s\n", "", Bits, twin ? "   64-bit (native)" : "");
    for (int i = 0; i < FigureCount; ++i) {
        const Figure& f = Figures[i];
        char own[32] = "-", other[32] = "-";
        const char* format = !strncmp(f.key, "ratio", 5) ? "%.3f" : "%.0f";
        if (f.haveOwn) snprintf(own, sizeof own, format, f.own);
        if (f.haveTwin) snprintf(other, sizeof other, format, f.twin);
        printf("%-58s %18s", f.what, own);
        if (twin) printf(" %18s", other);
        printf("\n");
    }
    return 0;
}
