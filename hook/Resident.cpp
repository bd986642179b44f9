// msgsentry's resident code: all the code that a thread can be in because
// of msgsentry once the library has left the process. It is compiled into
// a section of its own, `.rsdnt`, which the library copies at every load
// into resident memory (memory never given back, reused by later loads)
// and runs only from there; so a thread that is blocked in a hooked call or
// in a report when the library is unmapped returns into code that is still
// there, and the library never waits for one.
//
// For the copy to run anywhere the section holds no relocation: no string,
// no constant table, no call outside it, no global but the slot below. Every
// Win32 call goes through the pointers of SentryData, which the slot of the
// copy points to (found relative to the instruction pointer); the detours'
// own jumps get the address of their `next` written in by the copy. The
// build checks the object file for relocations in the section and for code
// outside it (CheckResident.cmake); the flags of this file keep the compiler
// from adding any (no builtins, no jump tables, no stack protector, no
// hot/cold split, no exception tables).
//
// One report per read: an entry may reach another hooked entry on its way
// (Wine's SendDlgItemMessageA calls SendMessageA through its patched start),
// so each thread keeps, in a TLS slot allocated once per process, a chain of
// the reads that detours further out are examining; the record lies on the
// stack of the detour that made it. An inner detour that finds its read in
// the chain only passes the call on.
//
// The map. The unit is this file and the fragments it includes, in this
// order; each uses only what comes before it.
//   1. Resident.h           the section's attribute, the system's blocks
//                           (TEB, PEB: named offsets) and what is read there
//      SentryData.h         the process's data block, and through it
//      ResidentCalls.h      the table of the Windows entries called, whose
//                           pointers SentryData and BoxData hold
//      (this file)          the slot of the copy's SentryData, Data()
//   2. ResidentShared.inc   helpers of more than one fragment: window classes,
//                           a thread's record of the read it examines
//   3. ResidentGuard.inc    finding the guard, its pipe, asking it; what the
//                           process heard (the boxes' fail-closed record)
//  3b. ResidentShield.inc   the keystroke shield: a box's focus told to the
//                           guard, the keys it hands over called into the box
//   4. ResidentBoxes.inc    the guarded boxes: table, subclass, refusal
//   5. ResidentReads.inc    a read's examination, the report, the read paths
//   6. ResidentHooks.inc    a hook setter's announcement, its paths
//  6b. ResidentPolls.inc    the key-state reads counted, a fast poll told
//   7. ResidentDetours.inc  the detours, where the hooks lead
//   8. ResidentArrivals.inc the loader's notice of a library that a window
//                           hook brought, and its report to the guard
#include "Resident.h"
#include "SentryData.h"
#include "ShieldChannel.h"

#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)
#define SYMBOL(name) STRINGIFY(__USER_LABEL_PREFIX__) name

// The slot that the copy's SentryData pointer is written to.
asm(".section .rsdnt,\"xr\"\n"
    ".p2align 3\n"
    ".globl " SYMBOL("SentryDataSlot") "\n" SYMBOL("SentryDataSlot") ":\n"
    "SentryDataHere:\n"
    "  .quad 0\n"
    ".text\n");

INLINE SentryData* Data()
{
    SentryData* d;
#ifdef __x86_64__
    asm("movq SentryDataHere(%%rip), %0" : "=r"(d));
#else
    asm("call 1f\n1: popl %0\n  movl SentryDataHere-1b(%0), %0" : "=r"(d));
#endif
    return d;
}

#include "ResidentShared.inc"
#include "ResidentGuard.inc"
#include "ResidentShield.inc"
#include "ResidentBoxes.inc"
#include "ResidentReads.inc"
#include "ResidentHooks.inc"
#include "ResidentPolls.inc"
#include "ResidentDetours.inc"
#include "ResidentArrivals.inc"
