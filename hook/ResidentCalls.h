// The Windows entries that msgsentry's resident code calls, one row each:
//   X(block, need, module, field, Entry)
// block   where the pointer lives: Sentry (SentryData) or Box (BoxData);
// need    Assumed: bound and used as is (user32's and kernel32's oldest);
//         Guard: without it the guard is not looked for (SentryData::guardPath
//         is left empty); Boxes: without it no box is guarded; Optional:
//         checked where it is used;
// module  the library that exports it, mapped in every process that has
//         msgsentry;
// field   the pointer's name in its block;
// Entry   the entry as windows.h declares it: the pointer's type is that of
//         &Entry, and its export's name is Entry's after macro expansion
//         (GetWindowLongPtrA is GetWindowLongA's on 32-bit Windows).
// Both blocks' pointer fields and the library's binding of them (Detour.cpp
// FillData, Boxes.cpp PrepareBoxes) come from this table alone.
#pragma once
#include <windows.h>
#include <winternl.h>

// Entries of Windows Vista, which windows.h declares only for builds that
// target it: declared here as the system exports them, for their pointers'
// types (never called by name, so nothing is imported).
#if _WIN32_WINNT < 0x0600
extern "C" {
BOOL WINAPI QueryFullProcessImageNameW(HANDLE, DWORD, LPWSTR, PDWORD);
int WINAPI CompareStringOrdinal(LPCWCH, int, LPCWCH, int, BOOL);
BOOL WINAPI GetNamedPipeServerProcessId(HANDLE, PULONG);
DWORD WINAPI GetProcessIdOfThread(HANDLE);
}
#endif

#define RESIDENT_CALLS(X)                                                                  \
    /* ---- Windows and messages */                                                        \
    X(Sentry, Assumed, "user32.dll", getWindowLongA, GetWindowLongA)                        \
    X(Sentry, Assumed, "user32.dll", getWindowThreadProcessId, GetWindowThreadProcessId)    \
    X(Sentry, Assumed, "user32.dll", getDlgItem, GetDlgItem)                                \
    X(Sentry, Assumed, "user32.dll", sendMessageTimeoutA, SendMessageTimeoutA)              \
    X(Sentry, Optional, "user32.dll", realGetWindowClassA, RealGetWindowClassA)             \
    X(Sentry, Guard, "user32.dll", findWindowExW, FindWindowExW)                            \
    X(Sentry, Guard, "user32.dll", getClassLongW, GetClassLongW)                            \
    /* ---- Threads, text, the last error */                                               \
    X(Sentry, Assumed, "kernel32.dll", wideCharToMultiByte, WideCharToMultiByte)            \
    X(Sentry, Assumed, "kernel32.dll", closeHandle, CloseHandle)                            \
    X(Sentry, Assumed, "kernel32.dll", getLastError, GetLastError)                          \
    X(Sentry, Assumed, "kernel32.dll", setLastError, SetLastError)                          \
    X(Sentry, Assumed, "kernel32.dll", tlsGetValue, TlsGetValue)                            \
    X(Sentry, Assumed, "kernel32.dll", tlsSetValue, TlsSetValue)                            \
    X(Sentry, Optional, "kernel32.dll", openThread, OpenThread)                              \
    /* ---- Finding the guard and asking it (ResidentGuard.inc) */                          \
    X(Sentry, Guard, "ntdll.dll", ntQuerySystemInformation, NtQuerySystemInformation)       \
    X(Sentry, Guard, "ntdll.dll", ntCreateFile, NtCreateFile)                               \
    X(Sentry, Assumed, "kernel32.dll", virtualAlloc, VirtualAlloc)                          \
    X(Sentry, Assumed, "kernel32.dll", virtualFree, VirtualFree)                            \
    X(Sentry, Assumed, "kernel32.dll", openProcess, OpenProcess)                            \
    X(Sentry, Guard, "kernel32.dll", queryFullProcessImageNameW, QueryFullProcessImageNameW) \
    X(Sentry, Guard, "kernel32.dll", compareStringOrdinal, CompareStringOrdinal)             \
    X(Sentry, Assumed, "kernel32.dll", getProcessTimes, GetProcessTimes)                    \
    X(Sentry, Assumed, "kernel32.dll", waitForSingleObject, WaitForSingleObject)            \
    X(Sentry, Assumed, "kernel32.dll", getTickCount, GetTickCount)                          \
    X(Sentry, Assumed, "kernel32.dll", sleep, Sleep)                                        \
    X(Sentry, Assumed, "kernel32.dll", createEventW, CreateEventW)                          \
    X(Sentry, Guard, "kernel32.dll", getNamedPipeServerProcessId, GetNamedPipeServerProcessId) \
    X(Sentry, Assumed, "kernel32.dll", writeFile, WriteFile)                                \
    X(Sentry, Assumed, "kernel32.dll", readFile, ReadFile)                                  \
    X(Sentry, Assumed, "kernel32.dll", getOverlappedResult, GetOverlappedResult)            \
    X(Sentry, Assumed, "kernel32.dll", cancelIo, CancelIo)                                  \
    X(Sentry, Guard, "kernel32.dll", getExitCodeProcess, GetExitCodeProcess)                \
    /* ---- Libraries that a window hook brings (ResidentArrivals.inc) */                  \
    X(Sentry, Optional, "ntdll.dll", rtlCaptureStackBackTrace, RtlCaptureStackBackTrace)    \
    X(Sentry, Optional, "kernel32.dll", createThread, CreateThread)                         \
    /* ---- The hook setters (ResidentHooks.inc) */                                        \
    X(Sentry, Optional, "kernel32.dll", getModuleFileNameW, GetModuleFileNameW)              \
    X(Sentry, Optional, "kernel32.dll", getProcessIdOfThread, GetProcessIdOfThread)          \
    /* ---- The boxes (ResidentBoxes.inc) */                                               \
    X(Box, Boxes, "user32.dll", getWindowLongPtrA, GetWindowLongPtrA)                       \
    X(Box, Boxes, "user32.dll", getWindowLongPtrW, GetWindowLongPtrW)                       \
    X(Box, Boxes, "user32.dll", getClassLongPtrA, GetClassLongPtrA)                         \
    X(Box, Boxes, "user32.dll", getClassLongPtrW, GetClassLongPtrW)                         \
    X(Box, Boxes, "user32.dll", setWindowLongPtrA, SetWindowLongPtrA)                       \
    X(Box, Boxes, "user32.dll", setWindowLongPtrW, SetWindowLongPtrW)                       \
    X(Box, Boxes, "user32.dll", callWindowProcA, CallWindowProcA)                           \
    X(Box, Boxes, "user32.dll", callWindowProcW, CallWindowProcW)                           \
    X(Box, Boxes, "user32.dll", defWindowProcA, DefWindowProcA)                             \
    X(Box, Boxes, "user32.dll", defWindowProcW, DefWindowProcW)                             \
    X(Box, Boxes, "user32.dll", isWindowUnicode, IsWindowUnicode)                           \
    X(Box, Boxes, "user32.dll", inSendMessageEx, InSendMessageEx)                           \
    X(Box, Optional, "user32.dll", setWindowsHookExW, SetWindowsHookExW)                    \
    X(Box, Boxes, "user32.dll", callNextHookEx, CallNextHookEx)                             \
    X(Box, Optional, "kernel32.dll", virtualQuery, VirtualQuery)                             \
    /* ---- The keystroke shield (ResidentShield.inc) */                                   \
    X(Box, Optional, "user32.dll", getKeyState, GetKeyState)                                \
    X(Box, Optional, "user32.dll", getKeyboardState, GetKeyboardState)                      \
    X(Box, Optional, "user32.dll", setKeyboardState, SetKeyboardState)

// The pointer fields of one block: RESIDENT_CALL_FIELDS(Sentry) inside
// struct SentryData, RESIDENT_CALL_FIELDS(Box) inside struct BoxData.
#define RESIDENT_CALL_FIELD_Sentry_Sentry(field, Entry) decltype(&::Entry) field;
#define RESIDENT_CALL_FIELD_Box_Box(field, Entry) decltype(&::Entry) field;
#define RESIDENT_CALL_FIELD_Sentry_Box(field, Entry)
#define RESIDENT_CALL_FIELD_Box_Sentry(field, Entry)
#define RESIDENT_CALL_FIELD2(want, block, field, Entry) RESIDENT_CALL_FIELD_##want##_##block(field, Entry)
#define RESIDENT_CALL_FIELDS(want) RESIDENT_CALLS(RESIDENT_CALL_FIELD_##want)
#define RESIDENT_CALL_FIELD_Sentry(block, need, module, field, Entry) RESIDENT_CALL_FIELD2(Sentry, block, field, Entry)
#define RESIDENT_CALL_FIELD_Box(block, need, module, field, Entry) RESIDENT_CALL_FIELD2(Box, block, field, Entry)

// The export's name: Entry after macro expansion, as text.
#define RESIDENT_CALL_NAME2(Entry) #Entry
#define RESIDENT_CALL_NAME(Entry) RESIDENT_CALL_NAME2(Entry)

enum ResidentCallNeed { NeedAssumed, NeedGuard, NeedBoxes, NeedOptional };
