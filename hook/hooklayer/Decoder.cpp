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

// SSE forms of the two-byte opcodes: which of the prefixes 66/F3/F2 (or
// none) select a defined instruction, and what the operand must be.
enum {
    SseNone = 1, Sse66 = 2, SseF3 = 4, SseF2 = 8, SseAll = 15,
    SseMemory = 16, SseRegister = 32, SseImm8 = 64
};

static uint8_t SseForm(uint8_t op)
{
    const uint8_t pair = SseNone | Sse66;
    switch (op) {
    case 0x10: case 0x11: case 0x12: case 0x2A: case 0x2C: case 0x2D: case 0x51: case 0x58: case 0x59:
    case 0x5A: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
        return SseAll;
    case 0x13: case 0x17: case 0x2B: case 0xE7:
        return pair | SseMemory;
    case 0x14: case 0x15: case 0x28: case 0x29: case 0x2E: case 0x2F: case 0x54: case 0x55: case 0x56:
    case 0x57: case 0x6E: case 0x74: case 0x75: case 0x76:
        return pair;
    case 0x16: return SseNone | Sse66 | SseF3;
    case 0x50: case 0xD7: case 0xF7: return pair | SseRegister;
    case 0x52: case 0x53: return SseNone | SseF3;
    case 0x5B: case 0x6F: case 0x7E: case 0x7F: return SseNone | Sse66 | SseF3;
    case 0x6C: case 0x6D: case 0xD6: return Sse66;
    case 0x70: return SseAll | SseImm8;
    case 0x7C: case 0x7D: case 0xD0: return Sse66 | SseF2;
    case 0xC2: return SseAll | SseImm8;
    case 0xC4: case 0xC6: return pair | SseImm8;
    case 0xC5: return pair | SseImm8 | SseRegister;
    case 0xE6: return Sse66 | SseF3 | SseF2;
    case 0xF0: return SseF2 | SseMemory;
    }
    if ((op >= 0x60 && op <= 0x6B) || (op >= 0xD1 && op <= 0xD5) || (op >= 0xD8 && op <= 0xE5) ||
        (op >= 0xE8 && op <= 0xEF) || (op >= 0xF1 && op <= 0xF6) || (op >= 0xF8 && op <= 0xFE))
        return pair;
    return 0;
}

// Two-byte opcodes (after 0F) that are not branches: the general-purpose,
// MMX/SSE and hint forms that compilers put into prologues. System
// instructions, the 0F 38/0F 3A maps, the shift-by-immediate groups and
// undefined prefix combinations are refused. `simd` is the one prefix of
// 66/F3/F2 (0 for none, 1 for more than one); modrm points after the opcode.
static bool TwoByte(uint8_t op, uint8_t simd, const uint8_t* modrm, Operands* o)
{
    o->modrm = true;
    o->imm = 0;
    if (uint8_t form = SseForm(op)) {
        uint8_t allowed = simd == 0 ? SseNone : simd == 0x66 ? Sse66 : simd == 0xF3 ? SseF3 : simd == 0xF2 ? SseF2 : 0;
        if (!(form & allowed)) return false;
        bool memory = (modrm[0] >> 6) != 3;
        if (((form & SseMemory) && !memory) || ((form & SseRegister) && memory)) return false;
        if ((op == 0x12 || op == 0x16) && simd == 0x66 && !memory) return false;   // movlpd/movhpd
        if (form & SseImm8) o->imm = 1;
        return true;
    }
    if (op == 0x31 || op == 0xA2 || (op >= 0xC8 && op <= 0xCF)) {  // rdtsc, cpuid, bswap
        o->modrm = false;
        return true;
    }
    if (op == 0x77) {  // emms
        o->modrm = false;
        return simd == 0;
    }
    // Prefetch and hint nops, endbr32/endbr64 among them; 1A/1B are the bound
    // register loads and stores where MPX exists.
    if (op >= 0x18 && op <= 0x1F) return op != 0x1A && op != 0x1B;
    if (op >= 0x40 && op <= 0x4F) return true;  // cmovcc
    if (op >= 0x90 && op <= 0x9F) return true;  // setcc
    if (op == 0xA3 || op == 0xAB || op == 0xB3 || op == 0xBB || op == 0xA5 || op == 0xAD || op == 0xAF) return true;
    if (op == 0xA4 || op == 0xAC || op == 0xBA) {  // shld/shrd imm8, bt group (the caller checks reg)
        o->imm = 1;
        return true;
    }
    if (op == 0xB0 || op == 0xB1 || op == 0xC0 || op == 0xC1) return true;  // cmpxchg, xadd
    if (op == 0xB6 || op == 0xB7 || (op >= 0xBC && op <= 0xBF)) return true; // movzx, bsf/bsr/tzcnt/lzcnt, movsx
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

// x87 escapes (D8-DF): the defined forms. With memory operands all but four;
// of the register forms, those documented (no aliases, no 8087 leftovers).
static bool X87Defined(uint8_t op, uint8_t modrm)
{
    uint8_t reg = (modrm >> 3) & 7;
    if ((modrm >> 6) != 3)
        return !((op == 0xD9 && reg == 1) || (op == 0xDB && (reg == 4 || reg == 6)) || (op == 0xDD && reg == 5));
    switch (op) {
    case 0xD8: return true;
    case 0xD9: return modrm <= 0xCF || modrm == 0xD0 || modrm == 0xE0 || modrm == 0xE1 || modrm == 0xE4 ||
                      modrm == 0xE5 || (modrm >= 0xE8 && modrm <= 0xEE) || modrm >= 0xF0;
    case 0xDA: return modrm <= 0xDF || modrm == 0xE9;
    case 0xDB: return modrm <= 0xDF || modrm == 0xE2 || modrm == 0xE3 || (modrm >= 0xE8 && modrm <= 0xF7);
    case 0xDC: return modrm <= 0xC7 || modrm >= 0xE0;
    case 0xDD: return modrm <= 0xC7 || (modrm >= 0xD0 && modrm <= 0xEF);
    case 0xDE: return modrm <= 0xCF || modrm == 0xD9 || modrm >= 0xE0;
    default:   return modrm == 0xE0 || (modrm >= 0xE8 && modrm <= 0xF7);
    }
}

// LOCK is allowed only on the read-modify-write forms, with a memory operand.
static bool Lockable(bool twoByte, uint8_t op, uint8_t reg)
{
    if (twoByte) {
        if (op == 0xBA) return reg >= 5;   // bts/btr/btc imm8
        return op == 0xAB || op == 0xB3 || op == 0xBB || op == 0xB0 || op == 0xB1 || op == 0xC0 || op == 0xC1;
    }
    if (op < 0x40) return (op & 7) < 2 && op != 0x38 && op != 0x39;   // add..xor r/m,r; cmp reads only
    if (op >= 0x80 && op <= 0x83) return reg != 7;
    if (op == 0x86 || op == 0x87) return true;
    if (op == 0xF6 || op == 0xF7) return reg == 2 || reg == 3;   // not, neg
    if (op == 0xFE || op == 0xFF) return reg < 2;               // inc, dec
    return false;
}

static Instruction Branch(InstructionKind kind, size_t length, int32_t displacement, uint8_t condition)
{
    if (length > MaxInstructionLength) return Unsupported();
    Instruction in = {length, kind, condition, displacement, 0};
    return in;
}

Instruction DecodeInstruction(const uint8_t* code, DecodeMode mode)
{
    const bool x64 = mode == Decode64;
    const uint8_t* p = code;
    // Nothing past the 15 bytes is read: a byte there reads as 0, and an
    // instruction that would need it is too long anyway.
    const uint8_t* const end = code + MaxInstructionLength;
    auto byte = [end](const uint8_t* q) -> uint8_t { return q < end ? *q : 0; };
    bool operand16 = false, lock = false;
    uint8_t simd = 0;   // 66/F2/F3 as SSE reads them: the one given, 1 for several
    uint8_t rex = 0;
    // Legacy prefixes in any number up to the length limit; on x64 a REX
    // prefix right before the opcode.
    while (IsLegacyPrefix(byte(p))) {
        if (*p == 0x66) operand16 = true;
        if (*p == 0xF0) lock = true;
        if (*p == 0x66 || *p == 0xF2 || *p == 0xF3) simd = simd && simd != *p ? 1 : *p;
        // Address size: 16-bit addressing on x86, truncated addresses on x64.
        if (*p == 0x67) return Unsupported();
        ++p;
    }
    if (x64 && (byte(p) & 0xF0) == 0x40) {
        rex = *p++;
        // Another prefix after REX voids it; nothing compilers emit.
        if (IsLegacyPrefix(byte(p)) || (byte(p) & 0xF0) == 0x40) return Unsupported();
    }
    const size_t prefixes = (size_t)(p - code);
    const bool wide = (rex & 8) != 0;
    if (prefixes >= MaxInstructionLength) return Unsupported();   // prefixes alone fill the 15 bytes

    uint8_t op = *p++;
    const bool twoByte = op == 0x0F;
    uint8_t op2 = 0;
    const size_t immFull = (operand16 && !wide) ? 2 : 4;   // iz
    Operands o = {false, 0};
    // What follows the opcode: ModRM (and SIB), or a branch displacement.
    const uint8_t* operands = p + (twoByte ? 1 : 0);
    const uint8_t rest[5] = {byte(operands), byte(operands + 1), byte(operands + 2), byte(operands + 3),
                             byte(operands + 4)};
    Instruction in = {0, InstrPlain, 0, 0, 0};

    if (op == 0x0F) {
        op2 = byte(p++);
        if (op2 >= 0x80 && op2 <= 0x8F) {
            if (!OnlyBranchHints(code, prefixes)) return Unsupported();
            return Branch(InstrJccRel32, prefixes + 6, Read32(rest), op2 & 0x0F);
        }
        if (!TwoByte(op2, simd, rest, &o)) return Unsupported();
        if (op2 == 0xBA && ((rest[0] >> 3) & 7) < 4) return Unsupported();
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
        if (x64 || (rest[0] >> 6) == 3) return Unsupported();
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
        return Branch(InstrJccRel8, prefixes + 2, (int8_t)rest[0], op & 0x0F);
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
        if ((rest[0] >> 6) == 3) return Unsupported();   // lea of a register
        o.modrm = true;
    } else if (op == 0x8F) {
        if (((rest[0] >> 3) & 7) != 0) return Unsupported();   // XOP
        o.modrm = true;
    } else if (op == 0x8C || op == 0x8E) {
        // mov from/to a segment register: six of them, and cs cannot be loaded
        uint8_t reg = (rest[0] >> 3) & 7;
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
        if (lock) return Unsupported();
        in.kind = InstrReturn;
        in.length = prefixes + (op == 0xC2 ? 3 : 1);
        return in.length > MaxInstructionLength ? Unsupported() : in;
    } else if (op == 0xC4 || op == 0xC5) {
        // LES/LDS on x86 with a memory operand; VEX otherwise, and always on x64.
        if (x64 || (rest[0] >> 6) == 3) return Unsupported();
        o.modrm = true;
    } else if (op == 0xC6 || op == 0xC7) {
        // mov r/m, imm; C6 F8 is XABORT, C7 F8 XBEGIN (a relative branch).
        if (((rest[0] >> 3) & 7) != 0) return Unsupported();
        o.modrm = true;
        o.imm = op == 0xC6 ? 1 : immFull;
    } else if (op >= 0xD0 && op <= 0xD3) {
        o.modrm = true;
    } else if (op >= 0xD8 && op <= 0xDF) {
        if (!X87Defined(op, rest[0])) return Unsupported();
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
        return Branch(op == 0xE8 ? InstrCallRel32 : InstrJmpRel32, prefixes + 5, Read32(rest), 0);
    } else if (op == 0xEB) {
        if (!OnlyBranchHints(code, prefixes)) return Unsupported();
        return Branch(InstrJmpRel8, prefixes + 2, (int8_t)rest[0], 0);
    } else if (op == 0xF6 || op == 0xF7) {
        o.modrm = true;
        uint8_t reg = (rest[0] >> 3) & 7;
        if (reg == 1) return Unsupported();   // undocumented alias of test
        if (reg == 0) o.imm = op == 0xF6 ? 1 : immFull;
    } else if (op == 0xFE) {
        if (((rest[0] >> 3) & 7) > 1) return Unsupported();
        o.modrm = true;
    } else if (op == 0xFF) {
        o.modrm = true;
        uint8_t reg = (rest[0] >> 3) & 7;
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
    if (lock && (!o.modrm || (rest[0] >> 6) == 3 || !Lockable(twoByte, twoByte ? op2 : op, (rest[0] >> 3) & 7)))
        return Unsupported();
    size_t n = (size_t)(p - code);
    bool rip = false;
    if (o.modrm) {
        size_t modrm = ModRmLength(rest, mode, &rip);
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
