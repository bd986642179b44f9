// Length decoder for the 32-bit x86 instructions found in function
// prologues. It tells how long an instruction is and whether it branches
// relative to its own address, which the trampoline builder must rewrite.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum InstructionKind {
    InstrPlain,        // copied as it is
    InstrJmpRel8,      // EB cb
    InstrJccRel8,      // 7x cb
    InstrJmpRel32,     // E9 cd
    InstrCallRel32,    // E8 cd
    InstrJccRel32,     // 0F 8x cd
    InstrJmpIndirect,  // FF /4: copied as it is, but the flow does not go on
    InstrReturn,       // C2 iw, C3: the function may end here
    InstrUnsupported   // unknown, or not movable (LOOP/JECXZ, far branches, 16-bit addressing)
};

struct Instruction {
    size_t length;      // 0 when unsupported
    InstructionKind kind;
    uint8_t condition;  // 0..15 for the conditional branches
    int32_t displacement; // of the relative branches
};

// Decodes the instruction at code; at most 15 bytes are read.
Instruction DecodeInstruction(const uint8_t* code);
