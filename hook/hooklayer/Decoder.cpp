#include "Decoder.h"
#include <string.h>

// Bytes taken by a ModRM byte with its SIB and displacement (32-bit addressing).
static size_t ModRmLength(const uint8_t* p)
{
    uint8_t modrm = p[0];
    uint8_t mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3) return 1;
    size_t n = 1;
    if (rm == 4) {
        uint8_t sib = p[1];
        n = 2;
        if (mod == 0 && (sib & 7) == 5) n += 4;
    } else if (mod == 0 && rm == 5) {
        n += 4;
    }
    if (mod == 1) n += 1;
    if (mod == 2) n += 4;
    return n;
}

static Instruction Unsupported()
{
    Instruction in = {0, InstrUnsupported, 0, 0};
    return in;
}

static int32_t Read32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Two-byte opcodes (after 0F); the 0F 8x branches are handled by the caller.
static bool TwoByte(uint8_t op, bool* modrm, size_t* imm)
{
    *modrm = true;
    *imm = 0;
    if (op == 0x31 || op == 0xA2 || op == 0x77 || (op >= 0xC8 && op <= 0xCF)) { *modrm = false; return true; }
    if ((op >= 0x70 && op <= 0x73) || op == 0xA4 || op == 0xAC || op == 0xBA || op == 0xC2 || op == 0xC4 ||
        op == 0xC5 || op == 0xC6) { *imm = 1; return true; }
    if (op == 0x1F || (op >= 0x10 && op <= 0x17) || (op >= 0x28 && op <= 0x2F) || (op >= 0x40 && op <= 0x7F) ||
        (op >= 0x90 && op <= 0x9F) || op == 0xA3 || op == 0xA5 || op == 0xAB || op == 0xAD || op == 0xAF ||
        op == 0xB0 || op == 0xB1 || op == 0xB3 || (op >= 0xB6 && op <= 0xBF) || op == 0xC0 || op == 0xC1 ||
        op == 0xC7 || op >= 0xD0)
        return op != 0xFF;
    return false;
}

Instruction DecodeInstruction(const uint8_t* code)
{
    const uint8_t* p = code;
    bool operand16 = false;
    // Prefixes: operand size, lock/rep, segments. Address-size (67) is refused.
    for (int i = 0; i < 4; ++i) {
        uint8_t b = *p;
        if (b == 0x66) operand16 = true;
        else if (b == 0x67) return Unsupported();
        else if (!(b == 0xF0 || b == 0xF2 || b == 0xF3 || b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E ||
                   b == 0x64 || b == 0x65))
            break;
        ++p;
    }
    size_t prefixes = (size_t)(p - code);
    uint8_t op = *p++;
    size_t immFull = operand16 ? 2 : 4;
    size_t imm = 0;
    bool modrm = false;
    Instruction in = {0, InstrPlain, 0, 0};

    if (op == 0x0F) {
        uint8_t op2 = *p++;
        if (op2 >= 0x80 && op2 <= 0x8F) {
            if (prefixes) return Unsupported();
            in.kind = InstrJccRel32;
            in.condition = op2 & 0x0F;
            in.displacement = Read32(p);
            in.length = 6;
            return in;
        }
        if (!TwoByte(op2, &modrm, &imm)) return Unsupported();
    } else if (op < 0x40) {
        uint8_t low = op & 7;
        if (low < 4) modrm = true;
        else if (low == 4) imm = 1;
        else if (low == 5) imm = immFull;
        // 06/07/0E/16/17/1E/1F and the BCD adjusts take no operands; 26/2E/36/3E were prefixes.
    } else if (op < 0x60) {
        // inc, dec, push, pop of registers
    } else if (op == 0x60 || op == 0x61 || (op >= 0x6C && op <= 0x6F)) {
    } else if (op == 0x62 || op == 0x63) {
        modrm = true;
    } else if (op == 0x68) {
        imm = immFull;
    } else if (op == 0x69) {
        modrm = true; imm = immFull;
    } else if (op == 0x6A) {
        imm = 1;
    } else if (op == 0x6B) {
        modrm = true; imm = 1;
    } else if (op >= 0x70 && op <= 0x7F) {
        if (prefixes) return Unsupported();
        in.kind = InstrJccRel8;
        in.condition = op & 0x0F;
        in.displacement = (int8_t)p[0];
        in.length = 2;
        return in;
    } else if (op == 0x80 || op == 0x82 || op == 0x83 || op == 0xC0 || op == 0xC1 || op == 0xC6) {
        modrm = true; imm = 1;
    } else if (op == 0x81 || op == 0xC7) {
        modrm = true; imm = immFull;
    } else if (op >= 0x84 && op <= 0x8F) {
        modrm = true;
    } else if ((op >= 0x90 && op <= 0x99) || (op >= 0x9B && op <= 0x9F)) {
    } else if (op >= 0xA0 && op <= 0xA3) {
        imm = 4;   // absolute memory offset
    } else if ((op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF)) {
    } else if (op == 0xA8 || (op >= 0xB0 && op <= 0xB7)) {
        imm = 1;
    } else if (op == 0xA9 || (op >= 0xB8 && op <= 0xBF)) {
        imm = immFull;
    } else if (op == 0xC2 || op == 0xC3) {
        in.kind = InstrReturn;
        in.length = prefixes + (op == 0xC2 ? 3 : 1);
        return in;
    } else if (op == 0xC4 || op == 0xC5 || (op >= 0xD0 && op <= 0xD3) || (op >= 0xD8 && op <= 0xDF) || op == 0xFE) {
        modrm = true;
    } else if (op == 0xC8) {
        imm = 3;
    } else if (op == 0xC9 || op == 0xCC || op == 0xF1 || op == 0xF4 || op == 0xF5 || (op >= 0xF8 && op <= 0xFD) ||
               op == 0xD6 || op == 0xD7 || (op >= 0xEC && op <= 0xEF)) {
    } else if (op == 0xCD || op == 0xD4 || op == 0xD5 || (op >= 0xE4 && op <= 0xE7)) {
        imm = 1;
    } else if (op == 0xE8 || op == 0xE9) {
        if (prefixes) return Unsupported();
        in.kind = op == 0xE8 ? InstrCallRel32 : InstrJmpRel32;
        in.displacement = Read32(p);
        in.length = 5;
        return in;
    } else if (op == 0xEB) {
        if (prefixes) return Unsupported();
        in.kind = InstrJmpRel8;
        in.displacement = (int8_t)p[0];
        in.length = 2;
        return in;
    } else if (op == 0xF6 || op == 0xF7) {
        modrm = true;
        if (((p[0] >> 3) & 7) < 2) imm = op == 0xF6 ? 1 : immFull;
    } else if (op == 0xFF) {
        modrm = true;
        uint8_t reg = (p[0] >> 3) & 7;
        if (reg == 3 || reg == 5 || reg == 7) return Unsupported();   // far call/jmp
        if (reg == 4) in.kind = InstrJmpIndirect;
    } else {
        // 9A/EA far branches, E0-E3 LOOP/JECXZ (no 32-bit form to rewrite them into),
        // CA/CB/CF far returns, CE, and anything not listed.
        return Unsupported();
    }
    size_t n = (size_t)(p - code);
    if (modrm) n += ModRmLength(p);
    n += imm;
    if (n > 15) return Unsupported();
    in.length = n;
    return in;
}
