// Length decoder for the x86 and x86-64 instructions found in function
// prologues. It tells how long an instruction is and whether it depends on
// its own address (relative branches, RIP-relative operands), which the
// trampoline builder must rewrite. Pure code: no Windows headers, so it is
// also built and checked on the host.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum DecodeMode { Decode32, Decode64 };
#if defined(__x86_64__) || defined(_M_X64)
const DecodeMode NativeDecodeMode = Decode64;
#else
const DecodeMode NativeDecodeMode = Decode32;
#endif

enum InstructionKind {
    InstrPlain,        // copied as it is (re-based first when ripOffset is set)
    InstrJmpRel8,      // EB cb
    InstrJccRel8,      // 7x cb
    InstrJmpRel32,     // E9 cd
    InstrCallRel32,    // E8 cd
    InstrJccRel32,     // 0F 8x cd
    InstrJmpIndirect,  // FF /4: copied as it is, but the flow does not go on
    InstrCallIndirect, // FF /2: copied as it is; it returns after itself
    InstrReturn,       // C2 iw, C3: the function may end here
    InstrUnsupported   // unknown, or not movable (LOOP/JECXZ, XBEGIN, far branches,
                       // VEX/EVEX/XOP, 16-bit addressing, ...)
};

struct Instruction {
    size_t length;        // 0 when unsupported
    InstructionKind kind;
    uint8_t condition;    // 0..15 for the conditional branches
    int32_t displacement; // of the relative branches, from the end of the instruction
    uint8_t ripOffset;    // x64: offset in the instruction of the disp32 of a
                          // RIP-relative operand (0: none); that operand counts
                          // from the end of the instruction
};

// Decodes the instruction at code; at most 15 bytes are read.
Instruction DecodeInstruction(const uint8_t* code, DecodeMode mode = NativeDecodeMode);

// The address that the instruction decoded at `address` refers to relative to
// itself: the target of a relative branch, or the memory operand of a
// RIP-relative one (for FF 25 the cell holding the jump's target); 0 when it
// has neither.
uint64_t RelativeTarget(uint64_t address, const uint8_t* code, const Instruction& in);
