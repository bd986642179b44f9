// The trampoline: the instructions that the entry jump overwrites, moved to
// other memory with their relative branches and RIP-relative operands
// rewritten, followed by a jump back to the first instruction that stays in
// place. On x64 the trampoline must lie within +-2 GB of the entry (and of
// whatever the moved instructions refer to), or it is refused.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "Decoder.h"

// The entry jump is E9 rel32 in both modes (on x64 it reaches a relay near
// the entry).
enum { PatchSize = 5, TrampolineCapacity = 96, MaxMovedInstructions = 8 };
// The most bytes of an entry the patch can take: four bytes of earlier
// instructions, then one instruction of up to 15 bytes.
enum { MaxPatchedSize = PatchSize - 1 + 15 };

struct Trampoline {
    uint8_t code[TrampolineCapacity];
    size_t codeSize;
    size_t patchedSize;   // bytes of the entry that are taken (>= PatchSize)
    // Instruction boundaries: the n-th moved instruction starts at oldOffset[n]
    // in the entry and at newOffset[n] in the trampoline.
    size_t boundaries;
    uint8_t oldOffset[MaxMovedInstructions];
    uint8_t newOffset[MaxMovedInstructions];
};

// Builds the trampoline for the function at entry, to be run from address
// `at`. False, and the function must stay unpatched, when the first bytes
// cannot be moved safely (too short a function, a branch into the moved
// bytes, a call that would return into the patch, an instruction the decoder
// does not know or cannot move, a target out of reach of `at`).
bool BuildTrampoline(const uint8_t* entry, uint8_t* at, Trampoline* out, DecodeMode mode = NativeDecodeMode);

// Where a thread stopped at entry+offset must go on in the trampoline; -1
// when offset is not an instruction boundary of the moved bytes.
int MovedOffset(const Trampoline& t, size_t offset);
