#include "Decoder.h"
#include <string.h>

// The longest instruction the processor accepts, prefixes included.
enum { MaxInstructionLength = 15 };

static Instruction Unsupported()
{
    Instruction in = {0, InstrUnsupported, 0, 0, 0};
    return in;
}

static int32_t Read32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

// What follows the opcode byte(s).
struct Operands {
    bool modrm;
    size_t imm;
};

// Two-byte opcodes (after 0F) that are not branches. Only the general-purpose,
// x87-free MMX/SSE and hint forms that compilers put into prologues; system
// instructions, the 0F 38/0F 3A maps and anything with a prefix-dependent
// meaning that is not plain are refused.
static bool TwoByte(uint8_t op, uint8_t simd, Operands* o)
{
    o->modrm = true;
    o->imm = 0;
    if (op == 0x31 || op == 0xA2 || (op >= 0xC8 && op <= 0xCF)) {  // rdtsc, cpuid, bswap
        o->modrm = false;
        return true;
    }
    if (op == 0x77) {  // emms
        o->modrm = false;
        return simd == 0;
    }
    if (op >= 0x10 && op <= 0x17) return true;
    if (op >= 0x18 && op <= 0x1F) return true;  // prefetch and hint nops, endbr32/endbr64 among them
    if (op >= 0x28 && op <= 0x2F) return true;
    if (op >= 0x40 && op <= 0x4F) return true;  // cmovcc
    if (op >= 0x50 && op <= 0x6F) return true;
    if (op == 0x70) {  // pshufw/pshufd/pshufhw/pshuflw
        o->imm = 1;
        return true;
    }
    if (op == 0x7C || op == 0x7D) return simd == 0x66 || simd == 0xF2;  // haddp*/hsubp*
    if (op >= 0x74 && op <= 0x76) return true;
    if (op == 0x7E || op == 0x7F) return true;
    if (op >= 0x90 && op <= 0x9F) return true;  // setcc
    if (op == 0xA3 || op == 0xAB || op == 0xB3 || op == 0xBB || op == 0xA5 || op == 0xAD || op == 0xAF) return true;
    if (op == 0xA4 || op == 0xAC) {  // shld/shrd imm8
        o->imm = 1;
        return true;
    }
    if (op == 0xB0 || op == 0xB1 || op == 0xC0 || op == 0xC1) return true;  // cmpxchg, xadd
    if (op >= 0xB6 && op <= 0xB7) return true;                              // movzx
    if (op >= 0xBC && op <= 0xBF) return true;                              // bsf/bsr/tzcnt/lzcnt, movsx
    if (op == 0xBA) {  // bt group with imm8: the caller checks reg
        o->imm = 1;
        return true;
    }
    if (op == 0xC2 || op == 0xC4 || op == 0xC5 || op == 0xC6) {
        o->imm = 1;
        return true;
    }
    if (op >= 0xD1 && op <= 0xFE) return true;
    return false;
}

// Length of the ModRM byte with its SIB and displacement (32- or 64-bit
// addressing); *rip tells whether it addresses relative to the next
// instruction (x64, mod=0 rm=5).
static size_t ModRmLength(const uint8_t* p, DecodeMode mode, bool* rip)
{
    uint8_t modrm = p[0];
    uint8_t mod = modrm >> 6, rm = modrm & 7;
    *rip = false;
    if (mod == 3) return 1;
    size_t n = 1;
    if (rm == 4) {
        n = 2;
        if (mod == 0 && (p[1] & 7) == 5) n += 4;
    } else if (mod == 0 && rm == 5) {
        n += 4;
        *rip = mode == Decode64;
    }
    if (mod == 1) n += 1;
    if (mod == 2) n += 4;
    return n;
}

static bool IsLegacyPrefix(uint8_t b)
{
    return b == 0x66 || b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3 || b == 0x26 || b == 0x2E || b == 0x36 ||
           b == 0x3E || b == 0x64 || b == 0x65;
}

// Prefixes a relative branch may carry: the branch hints (2E, 3E) and BND
// (F2). They change nothing that the rewritten branch must keep.
static bool OnlyBranchHints(const uint8_t* code, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (code[i] != 0x2E && code[i] != 0x3E && code[i] != 0xF2) return false;
    return true;
}

static Instruction Branch(InstructionKind kind, size_t length, int32_t displacement, uint8_t condition)
{
    Instruction in = {length, kind, condition, displacement, 0};
    return in;
}

Instruction DecodeInstruction(const uint8_t* code, DecodeMode mode)
{
    const bool x64 = mode == Decode64;
    const uint8_t* p = code;
    bool operand16 = false;
    uint8_t simd = 0;   // the last of 66/F2/F3, as SSE reads it
    uint8_t rex = 0;
    // Legacy prefixes in any number up to the length limit; on x64 a REX
    // prefix right before the opcode.
    while (p - code < MaxInstructionLength - 1 && IsLegacyPrefix(*p)) {
        if (*p == 0x66) operand16 = true;
        if (*p == 0x66 || *p == 0xF2 || *p == 0xF3) simd = *p;
        // Address size: 16-bit addressing on x86, truncated addresses on x64.
        if (*p == 0x67) return Unsupported();
        ++p;
    }
    if (x64 && (*p & 0xF0) == 0x40) {
        rex = *p++;
        // Another prefix after REX voids it; nothing compilers emit.
        if (IsLegacyPrefix(*p) || (*p & 0xF0) == 0x40) return Unsupported();
    }
    const size_t prefixes = (size_t)(p - code);
    const bool wide = (rex & 8) != 0;
    if (prefixes >= MaxInstructionLength) return Unsupported();

    uint8_t op = *p++;
    const size_t immFull = (operand16 && !wide) ? 2 : 4;   // iz
    Operands o = {false, 0};
    Instruction in = {0, InstrPlain, 0, 0, 0};

    if (op == 0x0F) {
        uint8_t op2 = *p++;
        if (op2 >= 0x80 && op2 <= 0x8F) {
            if (!OnlyBranchHints(code, prefixes)) return Unsupported();
            return Branch(InstrJccRel32, prefixes + 6, Read32(p), op2 & 0x0F);
        }
        if (!TwoByte(op2, simd, &o)) return Unsupported();
        if (op2 == 0xBA && ((p[0] >> 3) & 7) < 4) return Unsupported();
        // Register-only forms given a memory operand are undefined.
        if ((op2 == 0x50 || op2 == 0xC5 || op2 == 0xD7 || op2 == 0xF7) && (p[0] >> 6) != 3) return Unsupported();
    } else if (op < 0x40) {
        uint8_t low = op & 7;
        if (low < 4) {
            o.modrm = true;
        } else if (low == 4) {
            o.imm = 1;
        } else if (low == 5) {
            o.imm = immFull;
        } else {
            // 06/07/0E/16/17/1E/1F push/pop of segments and 27/2F/37/3F the
            // BCD adjusts (26/2E/36/3E were prefixes); none exists on x64.
            if (x64) return Unsupported();
        }
    } else if (op < 0x60) {
        // inc/dec (x86 only, on x64 40-4F were REX) and push/pop of registers
    } else if (op == 0x60 || op == 0x61) {
        if (x64) return Unsupported();
    } else if (op == 0x62) {
        // BOUND on x86 when the ModRM names memory; EVEX otherwise, and always on x64.
        if (x64 || (p[0] >> 6) == 3) return Unsupported();
        o.modrm = true;
    } else if (op == 0x63) {
        o.modrm = true;   // arpl, movsxd on x64
    } else if (op >= 0x6C && op <= 0x6F) {
    } else if (op == 0x68) {
        o.imm = immFull;
    } else if (op == 0x69) {
        o.modrm = true;
        o.imm = immFull;
    } else if (op == 0x6A) {
        o.imm = 1;
    } else if (op == 0x6B) {
        o.modrm = true;
        o.imm = 1;
    } else if (op >= 0x70 && op <= 0x7F) {
        if (!OnlyBranchHints(code, prefixes)) return Unsupported();
        return Branch(InstrJccRel8, prefixes + 2, (int8_t)p[0], op & 0x0F);
    } else if (op == 0x80 || op == 0x83 || op == 0xC0 || op == 0xC1) {
        o.modrm = true;
        o.imm = 1;
    } else if (op == 0x82) {
        if (x64) return Unsupported();
        o.modrm = true;
        o.imm = 1;
    } else if (op == 0x81) {
        o.modrm = true;
        o.imm = immFull;
    } else if (op == 0x8D) {
        if ((p[0] >> 6) == 3) return Unsupported();   // lea of a register
        o.modrm = true;
    } else if (op == 0x8F) {
        if (((p[0] >> 3) & 7) != 0) return Unsupported();   // XOP
        o.modrm = true;
    } else if (op == 0x8C || op == 0x8E) {
        // mov from/to a segment register: six of them, and cs cannot be loaded
        uint8_t reg = (p[0] >> 3) & 7;
        if (reg > 5 || (op == 0x8E && reg == 1)) return Unsupported();
        o.modrm = true;
    } else if (op >= 0x84 && op <= 0x8B) {
        o.modrm = true;
    } else if ((op >= 0x90 && op <= 0x99) || (op >= 0x9B && op <= 0x9F)) {
    } else if (op >= 0xA0 && op <= 0xA3) {
        o.imm = x64 ? 8 : 4;   // absolute memory offset
    } else if ((op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF)) {
    } else if (op == 0xA8 || (op >= 0xB0 && op <= 0xB7)) {
        o.imm = 1;
    } else if (op == 0xA9) {
        o.imm = immFull;
    } else if (op >= 0xB8 && op <= 0xBF) {
        o.imm = wide ? 8 : immFull;
    } else if (op == 0xC2 || op == 0xC3) {
        in.kind = InstrReturn;
        in.length = prefixes + (op == 0xC2 ? 3 : 1);
        return in;
    } else if (op == 0xC4 || op == 0xC5) {
        // LES/LDS on x86 with a memory operand; VEX otherwise, and always on x64.
        if (x64 || (p[0] >> 6) == 3) return Unsupported();
        o.modrm = true;
    } else if (op == 0xC6 || op == 0xC7) {
        // mov r/m, imm; C6 F8 is XABORT, C7 F8 XBEGIN (a relative branch).
        if (((p[0] >> 3) & 7) != 0) return Unsupported();
        o.modrm = true;
        o.imm = op == 0xC6 ? 1 : immFull;
    } else if (op >= 0xD0 && op <= 0xD3) {
        o.modrm = true;
    } else if (op >= 0xD8 && op <= 0xDF) {
        o.modrm = true;
    } else if (op == 0xC8) {
        o.imm = 3;
    } else if (op == 0xC9 || op == 0xF4 || op == 0xF5 || (op >= 0xF8 && op <= 0xFD) || op == 0xD7 ||
               (op >= 0xEC && op <= 0xEF)) {
    } else if (op == 0xCD || (op >= 0xE4 && op <= 0xE7)) {
        o.imm = 1;
    } else if (op == 0xD4 || op == 0xD5) {
        if (x64) return Unsupported();
        o.imm = 1;
    } else if (op == 0xE8 || op == 0xE9) {
        if (!OnlyBranchHints(code, prefixes)) return Unsupported();
        return Branch(op == 0xE8 ? InstrCallRel32 : InstrJmpRel32, prefixes + 5, Read32(p), 0);
    } else if (op == 0xEB) {
        if (!OnlyBranchHints(code, prefixes)) return Unsupported();
        return Branch(InstrJmpRel8, prefixes + 2, (int8_t)p[0], 0);
    } else if (op == 0xF6 || op == 0xF7) {
        o.modrm = true;
        uint8_t reg = (p[0] >> 3) & 7;
        if (reg == 1) return Unsupported();   // undocumented alias of test
        if (reg == 0) o.imm = op == 0xF6 ? 1 : immFull;
    } else if (op == 0xFE) {
        if (((p[0] >> 3) & 7) > 1) return Unsupported();
        o.modrm = true;
    } else if (op == 0xFF) {
        o.modrm = true;
        uint8_t reg = (p[0] >> 3) & 7;
        if (reg == 3 || reg == 5 || reg == 7) return Unsupported();   // far call/jmp, undefined
        if (reg == 2 || reg == 4) {
            // An indirect branch with a 16-bit operand would cut the address.
            if (operand16) return Unsupported();
            in.kind = reg == 4 ? InstrJmpIndirect : InstrCallIndirect;
        }
    } else {
        // CC/F1 breakpoints (a debugger's, never ours to move), CE into,
        // CF/CA/CB returns across privilege or segments, D6, 9A/EA far
        // branches, E0-E3 LOOP/JECXZ (no 32-bit form to rewrite them into).
        return Unsupported();
    }
    size_t n = (size_t)(p - code);
    bool rip = false;
    if (o.modrm) {
        size_t modrm = ModRmLength(p, mode, &rip);
        if (rip) in.ripOffset = (uint8_t)(n + 1);
        n += modrm;
    }
    n += o.imm;
    if (n > MaxInstructionLength) return Unsupported();
    in.length = n;
    return in;
}

uint64_t RelativeTarget(uint64_t address, const uint8_t* code, const Instruction& in)
{
    uint64_t next = address + in.length;
    switch (in.kind) {
    case InstrJmpRel8:
    case InstrJccRel8:
    case InstrJmpRel32:
    case InstrCallRel32:
    case InstrJccRel32:
        return next + (uint64_t)(int64_t)in.displacement;
    case InstrUnsupported:
        return 0;
    default:
        if (!in.ripOffset) return 0;
        return next + (uint64_t)(int64_t)Read32(code + in.ripOffset);
    }
}
