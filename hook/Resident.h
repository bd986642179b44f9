// What every piece of msgsentry's resident section uses (see Resident.cpp):
// the section's attribute, the forced inlining (the section must hold all
// its code and no relocation), and the system's blocks that the resident
// code reads directly: the calling thread's block (TEB) and its process's
// (PEB), at the offsets their documented layouts give.
#pragma once

#define RESIDENT __attribute__((section(".rsdnt")))
#define INLINE static inline __attribute__((always_inline))

// ---- The system's blocks
//
// The thread environment block lies at fs:0 (x86) and gs:0 (x64). Of it,
// and of the blocks it leads to, the resident code reads:
//   NT_TIB.StackBase                        the highest address of the stack
//   TEB.ClientId.UniqueThread               the thread's id
//   TEB.ProcessEnvironmentBlock             the PEB
//   TEB.LastErrorValue                      GetLastError's value
//   TEB.TlsSlots[TebTlsSlots]               the first TLS slots (TlsGetValue's)
//   PEB.ProcessParameters                   RTL_USER_PROCESS_PARAMETERS
//   RTL_USER_PROCESS_PARAMETERS.ImagePathName   the image's full path (UNICODE_STRING)
enum SystemBlockOffsets {
#ifdef __x86_64__
    TebStackBase = 0x08,
    TebThreadId = 0x48,
    TebPeb = 0x60,
    TebLastErrorValue = 0x68,
    TebTlsSlotsAt = 0x1480,
    PebProcessParameters = 0x20,
    ParametersImagePathName = 0x60,
#else
    TebStackBase = 0x04,
    TebThreadId = 0x24,
    TebPeb = 0x30,
    TebLastErrorValue = 0x34,
    TebTlsSlotsAt = 0xE10,
    PebProcessParameters = 0x10,
    ParametersImagePathName = 0x38,
#endif
};
enum { TebTlsSlots = 64 };

// The calling thread's last error and its first TLS slots are read and
// written in its thread block instead of calling GetLastError,
// SetLastError, TlsGetValue and TlsSetValue, which cost a call each on
// every read a detour examines (and TlsGetValue clears the last error
// besides).
#ifdef __x86_64__
#define TEB_SEGMENT "%%gs:"
#else
#define TEB_SEGMENT "%%fs:"
#endif
INLINE unsigned long TebLastError()
{
    unsigned long e;
    asm volatile("movl " TEB_SEGMENT "%c1, %0" : "=r"(e) : "i"(TebLastErrorValue));
    return e;
}
INLINE void SetTebLastError(unsigned long e)
{
    asm volatile("movl %0, " TEB_SEGMENT "%c1" : : "r"(e), "i"(TebLastErrorValue) : "memory");
}
// Only for index < TebTlsSlots.
INLINE void* TebTlsValue(unsigned long index)
{
    void* v;
#ifdef __x86_64__
    asm volatile("movq " TEB_SEGMENT "%c2(,%1,8), %0" : "=r"(v) : "r"((unsigned long long)index), "i"(TebTlsSlotsAt) : "memory");
#else
    asm volatile("movl " TEB_SEGMENT "%c2(,%1,4), %0" : "=r"(v) : "r"(index), "i"(TebTlsSlotsAt) : "memory");
#endif
    return v;
}
INLINE void SetTebTlsValue(unsigned long index, void* v)
{
#ifdef __x86_64__
    asm volatile("movq %0, " TEB_SEGMENT "%c2(,%1,8)" : : "r"(v), "r"((unsigned long long)index), "i"(TebTlsSlotsAt) : "memory");
#else
    asm volatile("movl %0, " TEB_SEGMENT "%c2(,%1,4)" : : "r"(v), "r"(index), "i"(TebTlsSlotsAt) : "memory");
#endif
}

// This thread's id.
INLINE unsigned long SentryThreadId()
{
    unsigned long id;
    asm volatile("movl " TEB_SEGMENT "%c1, %0" : "=r"(id) : "i"(TebThreadId));
    return id;
}

// The base (highest address) of this thread's stack.
INLINE void* StackBase()
{
    void* base;
#ifdef __x86_64__
    asm("movq " TEB_SEGMENT "%c1, %0" : "=r"(base) : "i"(TebStackBase));
#else
    asm("movl " TEB_SEGMENT "%c1, %0" : "=r"(base) : "i"(TebStackBase));
#endif
    return base;
}

// The full path of this process's image file, from its process parameters.
struct PathString {
    unsigned short length, maximum;   // in bytes
    const wchar_t* buffer;
};
INLINE const PathString* ImagePath()
{
    const unsigned char* peb;
#ifdef __x86_64__
    asm("movq " TEB_SEGMENT "%c1, %0" : "=r"(peb) : "i"(TebPeb));
#else
    asm("movl " TEB_SEGMENT "%c1, %0" : "=r"(peb) : "i"(TebPeb));
#endif
    const unsigned char* parameters = *(const unsigned char* const*)(peb + PebProcessParameters);
    return (const PathString*)(parameters + ParametersImagePathName);
}
