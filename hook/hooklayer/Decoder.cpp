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

// ---------------------------------------------------------------------------
// The opcode maps. Each opcode has one row: what follows the opcode byte
// (ModRM, an immediate, a branch displacement), what kind of instruction it
// is, and which of its forms are defined and movable. Everything the rows do
// not accept is refused: system instructions, far branches, LOOP/JECXZ (no
// 32-bit form to rewrite them into), XBEGIN, VEX/EVEX/XOP, the 0F 38/0F 3A
// maps, the shift-by-immediate groups, undefined prefix combinations.

// What follows the opcode besides ModRM.
enum Immediate : uint8_t {
    NoImm,
    Ib,     // 1 byte
    Iw,     // 2 bytes (ret n)
    IwIb,   // 3 bytes (enter)
    Iz,     // 2 bytes with a 66 prefix (and no REX.W), else 4
    Iv,     // as Iz, or 8 with REX.W (mov r64, imm64)
    Io,     // an absolute memory offset: 4 bytes on x86, 8 on x64
    Rel8,   // a branch displacement of 1 byte
    Rel32   // a branch displacement of 4 bytes
};

enum OpcodeFlags : uint8_t {
    ModRm = 1,     // a ModRM byte (with SIB and displacement) follows
    X86Only = 2,   // undefined on x64
    X87 = 4,       // D8-DF: register forms as X87RegisterForms says
    TestImm = 8,   // F6/F7: the immediate only with /0 (test)
    Indirect = 16  // FF: /2 is an indirect call, /4 an indirect jump
};

// Which of the prefixes 66/F3/F2 the instruction carries, as the two-byte
// SSE forms read them: none, exactly one (repeated or not), or several.
enum PrefixClass : uint8_t { P0 = 1, P66 = 2, PF3 = 4, PF2 = 8, PMixed = 16, AnyPrefix = 31 };

struct Opcode {
    uint8_t kind;        // InstructionKind; InstrUnsupported: refused
    uint8_t flags;       // OpcodeFlags
    uint8_t imm;         // Immediate
    uint8_t regs;        // ModRM.reg values (bit n: /n) that are defined; for
                         // the x87 escapes, those of the memory forms
    uint8_t lock;        // ModRM.reg values that LOCK may precede, with a memory operand
    uint8_t prefixes;    // PrefixClass values that the instruction is defined with
    uint8_t memoryWith;  // with these it takes a memory operand only
    uint8_t registerWith;// with these it takes a register operand only
};

// Rows for the one-byte map.
constexpr Opcode None{InstrPlain, 0, NoImm, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode Bad{InstrUnsupported, 0, NoImm, 0, 0, 0, 0, 0};
constexpr Opcode Prefix = Bad;   // read before the opcode, never looked up here
constexpr Opcode Escape = Bad;   // 0F: the two-byte map
constexpr Opcode M{InstrPlain, ModRm, NoImm, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode MLock{InstrPlain, ModRm, NoImm, 0xFF, 0xFF, AnyPrefix, 0, 0};    // add r/m, r ...; xchg
constexpr Opcode I8{InstrPlain, 0, Ib, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode IZ{InstrPlain, 0, Iz, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode IV{InstrPlain, 0, Iv, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode IO{InstrPlain, 0, Io, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode MI8{InstrPlain, ModRm, Ib, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode MIZ{InstrPlain, ModRm, Iz, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode Old{InstrPlain, X86Only, NoImm, 0xFF, 0, AnyPrefix, 0, 0};       // push/pop es.., daa.., pusha
constexpr Opcode OldI8{InstrPlain, X86Only, Ib, 0xFF, 0, AnyPrefix, 0, 0};        // aam, aad
constexpr Opcode OldMem{InstrPlain, ModRm | X86Only, NoImm, 0xFF, 0, AnyPrefix, AnyPrefix, 0};  // bound, les, lds (VEX/EVEX else)
constexpr Opcode Grp1I8{InstrPlain, ModRm, Ib, 0xFF, 0x7F, AnyPrefix, 0, 0};     // 80, 83: all but cmp lock
constexpr Opcode Grp1IZ{InstrPlain, ModRm, Iz, 0xFF, 0x7F, AnyPrefix, 0, 0};     // 81
constexpr Opcode Grp1Old{InstrPlain, ModRm | X86Only, Ib, 0xFF, 0x7F, AnyPrefix, 0, 0};  // 82
constexpr Opcode MovFromSeg{InstrPlain, ModRm, NoImm, 0x3F, 0, AnyPrefix, 0, 0};   // six segment registers
constexpr Opcode MovToSeg{InstrPlain, ModRm, NoImm, 0x3D, 0, AnyPrefix, 0, 0};     // cs cannot be loaded
constexpr Opcode Lea{InstrPlain, ModRm, NoImm, 0xFF, 0, AnyPrefix, AnyPrefix, 0};
constexpr Opcode PopRm{InstrPlain, ModRm, NoImm, 0x01, 0, AnyPrefix, 0, 0};       // 8F /0; XOP else
constexpr Opcode MovI8{InstrPlain, ModRm, Ib, 0x01, 0, AnyPrefix, 0, 0};          // C6 /0; XABORT else
constexpr Opcode MovIZ{InstrPlain, ModRm, Iz, 0x01, 0, AnyPrefix, 0, 0};          // C7 /0; XBEGIN else
constexpr Opcode Enter{InstrPlain, 0, IwIb, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode RetN{InstrReturn, 0, Iw, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode Ret{InstrReturn, 0, NoImm, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode Fpu{InstrPlain, ModRm | X87, NoImm, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode FpuD9{InstrPlain, ModRm | X87, NoImm, 0xFD, 0, AnyPrefix, 0, 0};  // no /1 with memory
constexpr Opcode FpuDB{InstrPlain, ModRm | X87, NoImm, 0xAF, 0, AnyPrefix, 0, 0};  // no /4, /6
constexpr Opcode FpuDD{InstrPlain, ModRm | X87, NoImm, 0xDF, 0, AnyPrefix, 0, 0};  // no /5
constexpr Opcode Jcc8{InstrJccRel8, 0, Rel8, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode Jmp8{InstrJmpRel8, 0, Rel8, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode Jmp32{InstrJmpRel32, 0, Rel32, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode Call32{InstrCallRel32, 0, Rel32, 0xFF, 0, AnyPrefix, 0, 0};
// F6/F7: test (/0, with an immediate), not, neg (lockable), mul..idiv; /1 is
// an undocumented alias of test.
constexpr Opcode Grp3I8{InstrPlain, ModRm | TestImm, Ib, 0xFD, 0x0C, AnyPrefix, 0, 0};
constexpr Opcode Grp3IZ{InstrPlain, ModRm | TestImm, Iz, 0xFD, 0x0C, AnyPrefix, 0, 0};
constexpr Opcode Grp4{InstrPlain, ModRm, NoImm, 0x03, 0x03, AnyPrefix, 0, 0};     // FE: inc, dec
// FF: inc, dec, call, jmp, push; /3 and /5 are far branches, /7 undefined.
constexpr Opcode Grp5{InstrPlain, ModRm | Indirect, NoImm, 0x57, 0x03, AnyPrefix, 0, 0};

static const Opcode OneByteMap[256] = {
    //      x0      x1      x2      x3      x4      x5      x6      x7      x8      x9      xA      xB      xC      xD      xE      xF
    /*0x*/  MLock,  MLock,  M,      M,      I8,     IZ,     Old,    Old,    MLock,  MLock,  M,      M,      I8,     IZ,     Old,    Escape,
    /*1x*/  MLock,  MLock,  M,      M,      I8,     IZ,     Old,    Old,    MLock,  MLock,  M,      M,      I8,     IZ,     Old,    Old,
    /*2x*/  MLock,  MLock,  M,      M,      I8,     IZ,     Prefix, Old,    MLock,  MLock,  M,      M,      I8,     IZ,     Prefix, Old,
    /*3x*/  MLock,  MLock,  M,      M,      I8,     IZ,     Prefix, Old,    M,      M,      M,      M,      I8,     IZ,     Prefix, Old,
    /*4x*/  None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,
    /*5x*/  None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   None,
    /*6x*/  Old,    Old,    OldMem, M,      Prefix, Prefix, Prefix, Prefix, IZ,     MIZ,    I8,     MI8,    None,   None,   None,   None,
    /*7x*/  Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,   Jcc8,
    /*8x*/  Grp1I8, Grp1IZ, Grp1Old,Grp1I8, M,      M,      MLock,  MLock,  M,      M,      M,      M,   MovFromSeg,Lea, MovToSeg, PopRm,
    /*9x*/  None,   None,   None,   None,   None,   None,   None,   None,   None,   None,   Bad,    None,   None,   None,   None,   None,
    /*Ax*/  IO,     IO,     IO,     IO,     None,   None,   None,   None,   I8,     IZ,     None,   None,   None,   None,   None,   None,
    /*Bx*/  I8,     I8,     I8,     I8,     I8,     I8,     I8,     I8,     IV,     IV,     IV,     IV,     IV,     IV,     IV,     IV,
    /*Cx*/  MI8,    MI8,    RetN,   Ret,    OldMem, OldMem, MovI8,  MovIZ,  Enter,  None,   Bad,    Bad,    Bad,    I8,     Bad,    Bad,
    /*Dx*/  M,      M,      M,      M,      OldI8,  OldI8,  Bad,    None,   Fpu,    FpuD9,  Fpu,    FpuDB,  Fpu,    FpuDD,  Fpu,    Fpu,
    /*Ex*/  Bad,    Bad,    Bad,    Bad,    I8,     I8,     I8,     I8,     Call32, Jmp32,  Bad,    Jmp8,   None,   None,   None,   None,
    /*Fx*/  Prefix, Bad,    Prefix, Prefix, None,   None,   Grp3I8, Grp3IZ, None,   None,   None,   None,   None,   None,   Grp4,   Grp5,
};
// 40-4F are inc/dec on x86 (REX prefixes on x64, read before the opcode);
// 9A/EA far branches, CC/F1 breakpoints (a debugger's, never ours to move),
// CE into, CA/CB/CF returns across segments or privilege, D6, E0-E3
// LOOP/JECXZ.

// Rows for the two-byte map (after 0F).
constexpr Opcode NoM{InstrPlain, 0, NoImm, 0xFF, 0, AnyPrefix, 0, 0};            // rdtsc, cpuid, bswap
constexpr Opcode Emms{InstrPlain, 0, NoImm, 0xFF, 0, P0, 0, 0};
constexpr Opcode Jcc32{InstrJccRel32, 0, Rel32, 0xFF, 0, AnyPrefix, 0, 0};
constexpr Opcode BitLock{InstrPlain, ModRm, NoImm, 0xFF, 0xFF, AnyPrefix, 0, 0};  // bts/btr/btc, cmpxchg, xadd
constexpr Opcode BitI8{InstrPlain, ModRm, Ib, 0xF0, 0xE0, AnyPrefix, 0, 0};      // BA: bt/bts/btr/btc imm8
// SSE and MMX forms: the prefixes that select a defined instruction (P0: the
// MMX or ps form; 66, F3, F2: pd, ss, sd and the like), and the operand.
constexpr Opcode Sse(uint8_t prefixes, uint8_t memoryWith = 0, uint8_t registerWith = 0, uint8_t imm = NoImm)
{
    return Opcode{InstrPlain, ModRm, imm, 0xFF, 0, prefixes, memoryWith, registerWith};
}
constexpr uint8_t Pair = P0 | P66, AllSse = P0 | P66 | PF3 | PF2, MovDq = P0 | P66 | PF3;
constexpr Opcode SA = Sse(AllSse);
constexpr Opcode SP = Sse(Pair);
constexpr Opcode SPm = Sse(Pair, AnyPrefix);                // stores to memory: movlps.., movntps, movntq
constexpr Opcode SPr = Sse(Pair, 0, AnyPrefix);             // movmskps, pmovmskb, maskmovq
constexpr Opcode SQ = Sse(MovDq);                           // movq/movdqa/movdqu, cvtdq2ps
constexpr Opcode SLo = Sse(AllSse, P66);                    // 12: movlpd takes memory only
constexpr Opcode SHi = Sse(MovDq, P66);                     // 16: movhpd takes memory only
constexpr Opcode SRcp = Sse(P0 | PF3);                      // rsqrt, rcp
constexpr Opcode S66 = Sse(P66);
constexpr Opcode SHadd = Sse(P66 | PF2);                    // haddpd.., addsubpd
constexpr Opcode SA8 = Sse(AllSse, 0, 0, Ib);               // pshufw.., cmpps..
constexpr Opcode SP8 = Sse(Pair, 0, 0, Ib);                 // pinsrw, shufps
constexpr Opcode SPr8 = Sse(Pair, 0, AnyPrefix, Ib);        // pextrw
constexpr Opcode SCvt = Sse(P66 | PF3 | PF2);               // E6: cvttpd2dq..
constexpr Opcode Lddqu = Sse(PF2, AnyPrefix);
// 18-1F: prefetch and hint nops, endbr32/endbr64 among them; 1A/1B are the
// bound register loads and stores where MPX exists.
static const Opcode TwoByteMap[256] = {
    //      x0      x1      x2      x3      x4      x5      x6      x7      x8      x9      xA      xB      xC      xD      xE      xF
    /*0x*/  Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,
    /*1x*/  SA,     SA,     SLo,    SPm,    SP,     SP,     SHi,    SPm,    M,      M,      Bad,    Bad,    M,      M,      M,      M,
    /*2x*/  Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    SP,     SP,     SA,     SPm,    SA,     SA,     SP,     SP,
    /*3x*/  Bad,    NoM,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,    Bad,
    /*4x*/  M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,
    /*5x*/  SPr,    SA,     SRcp,   SRcp,   SP,     SP,     SP,     SP,     SA,     SA,     SA,     SQ,     SA,     SA,     SA,     SA,
    /*6x*/  SP,     SP,     SP,     SP,     SP,     SP,     SP,     SP,     SP,     SP,     SP,     SP,     S66,    S66,    SP,     SQ,
    /*7x*/  SA8,    Bad,    Bad,    Bad,    SP,     SP,     SP,     Emms,   Bad,    Bad,    Bad,    Bad,    SHadd,  SHadd,  SQ,     SQ,
    /*8x*/  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,  Jcc32,
    /*9x*/  M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,      M,
    /*Ax*/  Bad,    Bad,    NoM,    M,      MI8,    M,      Bad,    Bad,    Bad,    Bad,    Bad,    BitLock,MI8,    M,      Bad,    M,
    /*Bx*/  BitLock,BitLock,Bad,    BitLock,Bad,    Bad,    M,      M,      Bad,    Bad,    BitI8,  BitLock,M,      M,      M,      M,
    /*Cx*/  BitLock,BitLock,SA8,    Bad,    SP8,    SPr8,   SP8,    Bad,    NoM,    NoM,    NoM,    NoM,    NoM,    NoM,    NoM,    NoM,
    /*Dx*/  SHadd,  SP,     SP,     SP,     SP,     SP,     S66,    SPr,    SP,     SP,     SP,     SP,     SP,     SP,     SP,     SP,
    /*Ex*/  SP,     SP,     SP,     SP,     SP,     SP,     SCvt,   SPm,    SP,     SP,     SP,     SP,     SP,     SP,     SP,     SP,
    /*Fx*/  Lddqu,  SP,     SP,     SP,     SP,     SP,     SP,     SPr,    SP,     SP,     SP,     SP,     SP,     SP,     SP,     Bad,
};
// 0F 38 and 0F 3A (three-byte maps), system instructions (00-0F, 20-37,
// A0/A1 A8/A9 push/pop fs/gs, ...), 0F 0F 3DNow!, 71-73 shifts by immediate,
// AE fences and state saves, B8 popcnt, C7 group 9 and the like are refused.

// The x87 register forms (ModRM C0-FF) that are documented: no aliases, no
// 8087 leftovers. All memory forms but those the rows leave out are defined.
static const struct { uint8_t escape, first, last; } X87RegisterForms[] = {
    {0xD8, 0xC0, 0xFF},                                         // fadd..fdivr st, st(i)
    {0xD9, 0xC0, 0xD0}, {0xD9, 0xE0, 0xE1}, {0xD9, 0xE4, 0xE5}, // fld, fxch, fnop; fchs, fabs; ftst, fxam
    {0xD9, 0xE8, 0xEE}, {0xD9, 0xF0, 0xFF},                     // constants; f2xm1..fcos
    {0xDA, 0xC0, 0xDF}, {0xDA, 0xE9, 0xE9},                     // fcmov; fucompp
    {0xDB, 0xC0, 0xDF}, {0xDB, 0xE2, 0xE3}, {0xDB, 0xE8, 0xF7}, // fcmovn; fnclex, fninit; fucomi, fcomi
    {0xDC, 0xC0, 0xC7}, {0xDC, 0xE0, 0xFF},                     // fadd, fsub.. st(i), st
    {0xDD, 0xC0, 0xC7}, {0xDD, 0xD0, 0xEF},                     // ffree; fst, fstp, fucom, fucomp
    {0xDE, 0xC0, 0xCF}, {0xDE, 0xD9, 0xD9}, {0xDE, 0xE0, 0xFF}, // faddp, fmulp; fcompp; fsubp..
    {0xDF, 0xE0, 0xE0}, {0xDF, 0xE8, 0xF7},                     // fnstsw ax; fucomip, fcomip
};

static bool X87RegisterFormDefined(uint8_t escape, uint8_t modrm)
{
    for (const auto& r : X87RegisterForms)
        if (r.escape == escape && modrm >= r.first && modrm <= r.last) return true;
    return false;
}

// ---------------------------------------------------------------------------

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

static bool IsRelativeBranch(uint8_t kind)
{
    return kind == InstrJmpRel8 || kind == InstrJccRel8 || kind == InstrJmpRel32 || kind == InstrCallRel32 ||
           kind == InstrJccRel32;
}

// Bytes of the immediate (or branch displacement) of a row.
static size_t ImmediateSize(uint8_t imm, bool x64, bool operand16, bool wide)
{
    const size_t z = (operand16 && !wide) ? 2 : 4;
    switch (imm) {
    case Ib: case Rel8: return 1;
    case Iw: return 2;
    case IwIb: return 3;
    case Iz: return z;
    case Iv: return wide ? 8 : z;
    case Io: return x64 ? 8 : 4;
    case Rel32: return 4;
    default: return 0;
    }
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
    if (prefixes >= MaxInstructionLength) return Unsupported();   // prefixes alone fill the 15 bytes
    const uint8_t prefixClass = simd == 0 ? P0 : simd == 0x66 ? P66 : simd == 0xF3 ? PF3 : simd == 0xF2 ? PF2 : PMixed;

    uint8_t op = *p++;
    const bool twoByte = op == 0x0F;
    if (twoByte) op = byte(p++);
    const Opcode& row = twoByte ? TwoByteMap[op] : OneByteMap[op];
    // What follows the opcode: ModRM (and SIB), or a branch displacement.
    const uint8_t rest[5] = {byte(p), byte(p + 1), byte(p + 2), byte(p + 3), byte(p + 4)};
    const uint8_t reg = (rest[0] >> 3) & 7;
    const bool memory = (rest[0] >> 6) != 3;

    if (row.kind == InstrUnsupported || (x64 && (row.flags & X86Only)) || !(row.prefixes & prefixClass))
        return Unsupported();
    Instruction in = {0, (InstructionKind)row.kind, 0, 0, 0};
    if (row.flags & ModRm) {
        if (!(row.regs & (1 << reg)) && (memory || !(row.flags & X87))) return Unsupported();
        if ((memory ? row.registerWith : row.memoryWith) & prefixClass) return Unsupported();
        if ((row.flags & X87) && !memory && !X87RegisterFormDefined(op, rest[0])) return Unsupported();
        if ((row.flags & Indirect) && (reg == 2 || reg == 4)) {
            // An indirect branch with a 16-bit operand would cut the address.
            if (operand16) return Unsupported();
            in.kind = reg == 4 ? InstrJmpIndirect : InstrCallIndirect;
        }
    }
    // Hint and BND prefixes are all a relative branch may carry; LOCK goes
    // only with the read-modify-write forms, on memory.
    if (IsRelativeBranch(row.kind) && !OnlyBranchHints(code, prefixes)) return Unsupported();
    if (lock && (!(row.flags & ModRm) || !memory || !(row.lock & (1 << reg)))) return Unsupported();

    size_t n = (size_t)(p - code);
    if (row.flags & ModRm) {
        bool rip = false;
        size_t modrm = ModRmLength(rest, mode, &rip);
        if (rip) in.ripOffset = (uint8_t)(n + 1);
        n += modrm;
    }
    if (!(row.flags & TestImm) || reg == 0) n += ImmediateSize(row.imm, x64, operand16, (rex & 8) != 0);
    if (n > MaxInstructionLength) return Unsupported();
    in.length = n;
    if (row.imm == Rel8) in.displacement = (int8_t)rest[0];
    if (row.imm == Rel32) in.displacement = Read32(rest);
    if (row.kind == InstrJccRel8 || row.kind == InstrJccRel32) in.condition = op & 0x0F;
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
