// What every piece of msgsentry's resident section uses: the section's
// attribute and the forced inlining (the section must hold all its code and
// no relocation; see ResidentDetours.cpp).
#pragma once

#define RESIDENT __attribute__((section(".rsdnt")))
#define INLINE static inline __attribute__((always_inline))

// The calling thread's last error and its first TLS slots live in its thread
// block (the TEB's LastErrorValue and TlsSlots): the resident code reads and
// writes them there instead of calling GetLastError, SetLastError,
// TlsGetValue and TlsSetValue, which cost a call each on every read a
// detour examines (and TlsGetValue clears the last error besides).
enum { TebTlsSlots = 64 };
INLINE unsigned long TebLastError()
{
    unsigned long e;
#ifdef __x86_64__
    asm volatile("movl %%gs:0x68, %0" : "=r"(e));
#else
    asm volatile("movl %%fs:0x34, %0" : "=r"(e));
#endif
    return e;
}
INLINE void SetTebLastError(unsigned long e)
{
#ifdef __x86_64__
    asm volatile("movl %0, %%gs:0x68" : : "r"(e) : "memory");
#else
    asm volatile("movl %0, %%fs:0x34" : : "r"(e) : "memory");
#endif
}
// Only for index < TebTlsSlots.
INLINE void* TebTlsValue(unsigned long index)
{
    void* v;
#ifdef __x86_64__
    asm volatile("movq %%gs:0x1480(,%1,8), %0" : "=r"(v) : "r"((unsigned long long)index) : "memory");
#else
    asm volatile("movl %%fs:0xE10(,%1,4), %0" : "=r"(v) : "r"(index) : "memory");
#endif
    return v;
}
INLINE void SetTebTlsValue(unsigned long index, void* v)
{
#ifdef __x86_64__
    asm volatile("movq %0, %%gs:0x1480(,%1,8)" : : "r"(v), "r"((unsigned long long)index) : "memory");
#else
    asm volatile("movl %0, %%fs:0xE10(,%1,4)" : : "r"(v), "r"(index) : "memory");
#endif
}

// This thread's id, from its thread block.
INLINE unsigned long SentryThreadId()
{
    unsigned long id;
#ifdef __x86_64__
    asm volatile("movl %%gs:0x48, %0" : "=r"(id));
#else
    asm volatile("movl %%fs:0x24, %0" : "=r"(id));
#endif
    return id;
}
