/*
 * Checks a hook layer's instruction decoder and trampoline builder against Zydis, used as the
 * reference. Each input's code is walked one instruction at a time, and every decode is compared
 * with Zydis's full decode of the same 15-byte window: length, kind, branch target and where a
 * RIP-relative displacement sits. A trampoline is then built for the code's start at a chosen
 * distance, and each moved instruction is re-decoded and compared with the original. SweepDecoder
 * generates windows from prefix, REX, opcode, ModRM and SIB combinations and feeds them through
 * the same checks. Any mismatch goes through Disagree, which aborts, while the counters in
 * DecoderCheckStats tally every outcome that passes.
 */
#include "decoder_check.h"
#include "hooklayer/Decoder.h"
#include "hooklayer/Trampoline.h"
#include <Zydis/Zydis.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <initializer_list>
#include <memory>

namespace {

// MaxLength is the longest x86 instruction. MaxCode caps the code taken from one input, so every
// padded buffer below can have a fixed size.
enum { MaxLength = 15, MaxCode = 64 };

// How far from the entry the trampoline runs, by bits 1-2 of the flags: near,
// just within reach backwards and forwards, and beyond reach on x64.
const int64_t Distances[4] = {0x10000, -0x7FFF0000ll, 0x7FFFFF00ll, 0x100000000ll};

// Listed in the order of the low nibble of the Jcc opcodes, because the decoder's condition field
// indexes this table directly.
const ZydisMnemonic Conditions[16] = {
    ZYDIS_MNEMONIC_JO, ZYDIS_MNEMONIC_JNO, ZYDIS_MNEMONIC_JB,  ZYDIS_MNEMONIC_JNB,
    ZYDIS_MNEMONIC_JZ, ZYDIS_MNEMONIC_JNZ, ZYDIS_MNEMONIC_JBE, ZYDIS_MNEMONIC_JNBE,
    ZYDIS_MNEMONIC_JS, ZYDIS_MNEMONIC_JNS, ZYDIS_MNEMONIC_JP,  ZYDIS_MNEMONIC_JNP,
    ZYDIS_MNEMONIC_JL, ZYDIS_MNEMONIC_JNL, ZYDIS_MNEMONIC_JLE, ZYDIS_MNEMONIC_JNLE,
};

// The mode and the whole raw input, including its flags byte, carried only so that Disagree can
// print them.
struct Context {
    DecodeMode mode;
    const uint8_t* input;
    size_t inputSize;
};

// Prints the mode, at most 15 bytes of the offending code and every input byte, then aborts, so
// the fuzzer and the differential run both stop at the first mismatch.
[[noreturn]] void Disagree(const Context& c, const char* what, const uint8_t* code, size_t size)
{
    fprintf(stderr, "decoder disagrees with the reference (%s mode): %s\n  at:",
            c.mode == Decode64 ? "x64" : "x86", what);
    for (size_t i = 0; i < size && i < MaxLength; ++i) fprintf(stderr, " %02X", code[i]);
    fprintf(stderr, "\n  input:");
    for (size_t i = 0; i < c.inputSize; ++i) fprintf(stderr, " %02X", c.input[i]);
    fprintf(stderr, "\n");
    abort();
}

// In x86 mode addresses wrap at 32 bits, so both sides compare targets in the same space. For
// example, the base 0x140001000 becomes 0x40001000.
uint64_t Mask(DecodeMode mode, uint64_t address) { return mode == Decode32 ? address & 0xFFFFFFFFull : address; }

// What the reference makes of one instruction.
struct Reference {
    bool ok;
    ZydisDecodedInstruction in;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    const ZydisDecodedOperand* relative;   // the relative immediate of a branch
    const ZydisDecodedOperand* ripMemory;  // a RIP-relative memory operand
};

// Decodes one instruction with Zydis. decoders[0] serves x86 (compat mode) and decoders[1] serves
// x64; the index comes from mode == Decode64. Both are set up on the first call and kept for every
// later call.
Reference Decode(DecodeMode mode, const uint8_t* code, size_t size)
{
    static ZydisDecoder decoders[2];
    static bool ready = false;
    if (!ready) {
        ZydisDecoderInit(&decoders[0], ZYDIS_MACHINE_MODE_LONG_COMPAT_32, ZYDIS_STACK_WIDTH_32);
        ZydisDecoderInit(&decoders[1], ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        ready = true;
    }
    Reference r;
    // Zeroing leaves relative and ripMemory null when no such operand exists, and keeps every
    // field defined when decoding fails.
    memset(&r, 0, sizeof r);
    r.ok = ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoders[mode == Decode64], code, size, &r.in, r.ops));
    if (!r.ok) return r;
    for (int i = 0; i < r.in.operand_count; ++i) {
        const ZydisDecodedOperand& op = r.ops[i];
        if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative) r.relative = &op;
        // An EIP base is the address-size-prefixed form of a RIP-relative operand in x64.
        if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && (op.mem.base == ZYDIS_REGISTER_RIP || op.mem.base == ZYDIS_REGISTER_EIP))
            r.ripMemory = &op;
    }
    return r;
}

// The address is masked going in and the result masked coming out. A failed calculation yields
// ~0ull, which callers compare like any other target.
uint64_t Absolute(DecodeMode mode, const Reference& r, const ZydisDecodedOperand* op, uint64_t address)
{
    ZyanU64 result = 0;
    if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&r.in, op, Mask(mode, address), &result))) return ~0ull;
    return Mask(mode, result);
}

// Categories that transfer control. They are used to catch a branch that the decoder reports as
// plain.
bool IsBranch(const Reference& r)
{
    ZydisInstructionCategory k = r.in.meta.category;
    return k == ZYDIS_CATEGORY_COND_BR || k == ZYDIS_CATEGORY_UNCOND_BR || k == ZYDIS_CATEGORY_CALL ||
           k == ZYDIS_CATEGORY_RET;
}

// One instruction decoded from a window of exactly 15 bytes (so that the
// address sanitizer catches a read beyond it). False when refused.
bool CheckInstruction(const Context& c, const uint8_t* window, uint64_t address, Instruction* decoded,
                      DecoderCheckStats* stats, size_t available)
{
    std::unique_ptr<uint8_t[]> code(new uint8_t[MaxLength]);
    memcpy(code.get(), window, MaxLength);
    // The decoder and the reference both read the same 15 heap bytes.
    Instruction in = DecodeInstruction(code.get(), c.mode);
    *decoded = in;
    Reference r = Decode(c.mode, code.get(), MaxLength);
    // A refused instruction must report length 0. It ends the walk and is counted as refused.
    if (in.kind == InstrUnsupported) {
        if (in.length) Disagree(c, "a refused instruction has a length", window, MaxLength);
        ++stats->refused;
        return false;
    }
    // An instruction longer than the remaining real bytes reaches into the 0xCC padding, so it is
    // neither checked nor counted and the walk stops. For example, a 5-byte instruction with 3
    // bytes available.
    if (in.length > available || (r.ok && r.in.length > available)) return false;
    // This check comes after the length check, and r.in is trusted only from here on.
    if (!r.ok) Disagree(c, "accepted an instruction that the reference cannot decode", window, MaxLength);
    if (in.length != r.in.length) {
        char what[80];
        snprintf(what, sizeof what, "length %zu, the reference says %u", in.length, r.in.length);
        Disagree(c, what, window, MaxLength);
    }
    // The decoder's own absolute target, for a relative branch or a RIP-relative operand, masked
    // like the reference's.
    const uint64_t ours = Mask(c.mode, RelativeTarget(address, code.get(), in));
    ZydisInstructionCategory k = r.in.meta.category;
    switch (in.kind) {
    // Relative branches need a reference relative immediate with the same target, the matching
    // category, and for a Jcc the same condition mnemonic.
    case InstrJmpRel8:
    case InstrJmpRel32:
    case InstrCallRel32:
    case InstrJccRel8:
    case InstrJccRel32:
        if (!r.relative) Disagree(c, "a relative branch that the reference does not see as one", window, in.length);
        if (ours != Absolute(c.mode, r, r.relative, address)) Disagree(c, "branch target differs", window, in.length);
        if ((in.kind == InstrJmpRel8 || in.kind == InstrJmpRel32) && k != ZYDIS_CATEGORY_UNCOND_BR)
            Disagree(c, "not an unconditional jump", window, in.length);
        if (in.kind == InstrCallRel32 && k != ZYDIS_CATEGORY_CALL) Disagree(c, "not a call", window, in.length);
        if ((in.kind == InstrJccRel8 || in.kind == InstrJccRel32) && r.in.mnemonic != Conditions[in.condition])
            Disagree(c, "condition differs", window, in.length);
        break;
    // A non-branch kind must not have a relative immediate. The relative attribute is allowed only
    // when it comes from a RIP memory operand, and a ripOffset of 0 means no RIP operand.
    default:
        if (r.relative || ((r.in.attributes & ZYDIS_ATTRIB_IS_RELATIVE) && !r.ripMemory))
            Disagree(c, "a relative instruction taken as plain", window, in.length);
        if (r.ripMemory) {
            if (in.ripOffset != r.in.raw.disp.offset) Disagree(c, "RIP-relative displacement placed elsewhere", window, in.length);
            if (ours != Absolute(c.mode, r, r.ripMemory, address)) Disagree(c, "RIP-relative address differs", window, in.length);
        } else if (in.ripOffset) {
            Disagree(c, "RIP-relative operand that the reference does not see", window, in.length);
        }
        if (in.kind == InstrJmpIndirect && k != ZYDIS_CATEGORY_UNCOND_BR) Disagree(c, "not an indirect jump", window, in.length);
        if (in.kind == InstrCallIndirect && k != ZYDIS_CATEGORY_CALL) Disagree(c, "not an indirect call", window, in.length);
        if (in.kind == InstrReturn && k != ZYDIS_CATEGORY_RET) Disagree(c, "not a return", window, in.length);
        if (in.kind == InstrPlain && IsBranch(r)) Disagree(c, "a branch taken as plain", window, in.length);
        break;
    }
    ++stats->agreed;
    return true;
}

// The target (a branch's, or a RIP-relative operand's) of a reference decode.
bool TargetOf(DecodeMode mode, const Reference& r, uint64_t address, uint64_t* target)
{
    // A branch immediate takes precedence over a RIP-relative operand.
    const ZydisDecodedOperand* op = r.relative ? r.relative : r.ripMemory;
    if (!op) return false;
    *target = Absolute(mode, r, op, address);
    return true;
}

// A trampoline built for the entry, decoded by the reference and compared
// instruction by instruction with the original bytes.
void CheckTrampoline(const Context& c, const uint8_t* code, size_t codeSize, int64_t distance, DecoderCheckStats* stats)
{
    // The builder may read the patch's first bytes and one instruction after
    // them, no more: the buffer ends there unless the code goes on.
    const size_t window = codeSize > (size_t)MaxPatchedSize ? codeSize : (size_t)MaxPatchedSize;
    // The entry is filled with int3 beyond the code so that bytes the builder reads past the input
    // are defined. This filler is also what the check after the loop expects past a final
    // unconditional jump.
    std::unique_ptr<uint8_t[]> entry(new uint8_t[window]);
    memset(entry.get(), 0xCC, window);
    memcpy(entry.get(), code, codeSize);
    const uint64_t entryAddress = (uintptr_t)entry.get();
    // The trampoline address is only computed, from the real entry address. A distance of
    // 0x100000000 puts it beyond rel32 reach, while 0x7FFFFF00 keeps it just within reach.
    const uint64_t at = entryAddress + (uint64_t)distance;
    Trampoline t;
    if (!BuildTrampoline(entry.get(), (uint8_t*)(uintptr_t)at, &t, c.mode)) {
        ++stats->untrampolined;
        return;
    }
    const uint8_t* e = entry.get();
    // These bounds are checked before the loop, and t.codeSize is checked before t.code is copied
    // into padded, which is sized from TrampolineCapacity.
    if (t.patchedSize < PatchSize || t.patchedSize > MaxPatchedSize) Disagree(c, "patched size out of bounds", e, t.patchedSize);
    if (t.codeSize > TrampolineCapacity || !t.boundaries || t.boundaries > MaxMovedInstructions)
        Disagree(c, "trampoline size out of bounds", e, t.patchedSize);
    uint8_t padded[TrampolineCapacity + MaxLength];
    memset(padded, 0xCC, sizeof padded);
    memcpy(padded, t.code, t.codeSize);

    // old walks offsets in the original code and moved walks offsets in the trampoline, both
    // advanced by the reference's lengths. Each recorded boundary must sit exactly at that pair.
    size_t old = 0, moved = 0;
    bool flowEnds = false;
    for (size_t i = 0; i < t.boundaries; ++i) {
        if (flowEnds) Disagree(c, "instructions moved after the flow ended", e, t.patchedSize);
        if (t.oldOffset[i] != old || t.newOffset[i] != moved) Disagree(c, "boundary map differs from the reference's walk", e, t.patchedSize);
        if (MovedOffset(t, old) != (int)moved) Disagree(c, "MovedOffset differs from the boundary map", e, t.patchedSize);
        const uint64_t from = entryAddress + old, to = at + moved;
        // The original is decoded with the rest of the entry window, and the copy with the rest of
        // the trampoline.
        Reference o = Decode(c.mode, e + old, window - old);
        Reference n = Decode(c.mode, padded + moved, t.codeSize - moved);
        if (!o.ok || !n.ok) Disagree(c, "moved instruction the reference cannot decode", e + old, MaxLength);
        const ZydisInstructionCategory k = o.in.meta.category;
        // A return may never be moved. A call may only be the last moved instruction.
        if (k == ZYDIS_CATEGORY_RET) Disagree(c, "a return was moved", e + old, o.in.length);
        if (k == ZYDIS_CATEGORY_CALL && i + 1 != t.boundaries) Disagree(c, "a call returns into the patch", e + old, o.in.length);
        uint64_t target;
        // A target in [entry, entry + patchedSize) would land on bytes the patch overwrites.
        if (TargetOf(c.mode, o, from, &target) && target >= Mask(c.mode, entryAddress) &&
            target < Mask(c.mode, entryAddress) + t.patchedSize)
            Disagree(c, "moved instruction refers into the patch", e + old, o.in.length);
        // A rewritten branch may change length, but it must keep its category and condition and
        // must reach the same absolute target when computed from its new address.
        if (o.relative) {
            uint64_t newTarget;
            if (!n.relative || n.in.meta.category != k || (k == ZYDIS_CATEGORY_COND_BR && n.in.mnemonic != o.in.mnemonic))
                Disagree(c, "branch rewritten into another kind", e + old, o.in.length);
            TargetOf(c.mode, n, to, &newTarget);
            if (newTarget != target) Disagree(c, "rewritten branch leads elsewhere", e + old, o.in.length);
        } else if (o.ripMemory) {
            uint64_t newTarget;
            const uint8_t offset = o.in.raw.disp.offset;
            if (n.in.length != o.in.length || n.in.mnemonic != o.in.mnemonic || !TargetOf(c.mode, n, to, &newTarget) ||
                newTarget != target || memcmp(padded + moved, e + old, offset) ||
                memcmp(padded + moved + offset + 4, e + old + offset + 4, o.in.length - offset - 4))
                Disagree(c, "RIP-relative instruction not re-based faithfully", e + old, o.in.length);
        } else if (n.in.length != o.in.length || memcmp(padded + moved, e + old, o.in.length)) {
            Disagree(c, "plain instruction not copied as it is", e + old, o.in.length);
        }
        // After an unconditional jump nothing more may be moved, and no jump back is needed.
        flowEnds = k == ZYDIS_CATEGORY_UNCOND_BR;
        old += o.in.length;
        moved += n.in.length;
    }
    // The patch may extend past the moved bytes only over 0xCC filler.
    if (flowEnds) {
        for (size_t i = old; i < t.patchedSize; ++i)
            if (e[i] != 0xCC) Disagree(c, "live bytes after a moved jump are patched", e, t.patchedSize);
        if (old > t.patchedSize) Disagree(c, "patched size short of the moved bytes", e, t.patchedSize);
    } else {
        // Otherwise the moved bytes must fill the patch exactly and be followed by one
        // unconditional jump to entry + old.
        if (old != t.patchedSize) Disagree(c, "patched size differs from the moved instructions", e, t.patchedSize);
        Reference back = Decode(c.mode, padded + moved, t.codeSize - moved);
        uint64_t target;
        if (!back.ok || back.in.meta.category != ZYDIS_CATEGORY_UNCOND_BR || !TargetOf(c.mode, back, at + moved, &target) ||
            target != Mask(c.mode, entryAddress + old))
            Disagree(c, "no jump back to the first byte that stays", e, t.patchedSize);
        moved += back.in.length;
    }
    // The moved lengths plus any jump back must add up to the whole trampoline.
    if (moved != t.codeSize) Disagree(c, "trampoline size differs from its instructions", e, t.patchedSize);
    // Offset 0 and every boundary were checked in the loop. Every other offset inside the patch
    // must map to -1.
    for (size_t offset = 1; offset < t.patchedSize; ++offset) {
        bool boundary = false;
        for (size_t i = 0; i < t.boundaries; ++i) boundary |= t.oldOffset[i] == offset;
        if (!boundary && MovedOffset(t, offset) != -1) Disagree(c, "MovedOffset inside an instruction", e, t.patchedSize);
    }
    ++stats->trampolines;
}

}  // namespace

void CheckDecoderInput(const uint8_t* data, size_t size, DecoderCheckStats* stats)
{
    // Inputs under 2 bytes hold no code and are not counted.
    if (size < 2) return;
    ++stats->inputs;
    Context c = {(data[0] & 1) ? Decode64 : Decode32, data, size};
    const uint8_t* code = data + 1;
    size_t codeSize = size - 1;
    // Code past 64 bytes is ignored, both here and in the trampoline check.
    if (codeSize > MaxCode) codeSize = MaxCode;

    // Instruction by instruction while the decoder accepts and the
    // instruction lies within the input (the window of each instruction is
    // padded with int3 past the input's end, which may change what the last
    // one means).
    uint8_t padded[MaxCode + MaxLength];
    memset(padded, 0xCC, sizeof padded);
    memcpy(padded, code, codeSize);
    const uint64_t base = 0x140001000ull;
    for (size_t at = 0; at < codeSize;) {
        Instruction in;
        // Only the bytes left in the input count as available, even though the window reads 15.
        if (!CheckInstruction(c, padded + at, base + at, &in, stats, codeSize - at)) break;
        at += in.length;
    }
    // The trampoline is built from the unpadded code. Bits 1-2 of the flags choose the distance.
    CheckTrampoline(c, code, codeSize, Distances[(data[0] >> 1) & 3], stats);
}

// Loops over 2 modes, 13 prefix sets, 9 REX sets (only the empty one in x86), 2 opcode maps, 256
// opcodes, 256 ModRM bytes and up to 3 SIB bytes.
void SweepDecoder(DecoderCheckStats* stats)
{
    static const char* const prefixSets[] = {
        "", "\x66", "\xF2", "\xF3", "\xF0", "\x2E", "\x3E", "\x64", "\x67", "\x66\xF2", "\xF3\x66", "\xF0\x66",
        "\x26\x36\x3E\x64\x65",
    };
    static const char* const rexSets[] = {"", "\x48", "\x41", "\x4C", "\x40", "\x66\x48", "\xF0\x48", "\xF3\x48", "\xF2\x4F"};
    static const uint8_t sibs[] = {0x24, 0x25, 0x8D};
    for (DecodeMode mode : {Decode32, Decode64}) {
        for (const char* prefixes : prefixSets) {
            for (const char* rex : rexSets) {
                // In x86 mode the bytes 0x40-0x4F are INC/DEC, not REX prefixes.
                if (*rex && mode == Decode32) continue;
                for (int map = 0; map < 2; ++map) {
                    for (int op = 0; op < 256; ++op) {
                        for (int modrm = 0; modrm < 256; ++modrm) {
                            for (uint8_t sib : sibs) {
                                // The SIB byte matters only with rm=4 and memory.
                                if (sib != sibs[0] && ((modrm & 7) != 4 || (modrm >> 6) == 3)) continue;
                                uint8_t window[MaxLength];
                                size_t n = 0;
                                for (const char* q = prefixes; *q; ++q) window[n++] = (uint8_t)*q;
                                for (const char* q = rex; *q; ++q) window[n++] = (uint8_t)*q;
                                if (map) window[n++] = 0x0F;
                                window[n++] = (uint8_t)op;
                                window[n++] = (uint8_t)modrm;
                                window[n++] = sib;
                                // At least 3 bytes precede the fill, so at most 12 fill bytes are
                                // needed, running from 0x11 up to 0xCC, which gives immediates and
                                // displacements distinct nonzero bytes.
                                for (uint8_t fill = 0x11; n < MaxLength; fill += 0x11) window[n++] = fill;
                                Context c = {mode, window, MaxLength};
                                Instruction in;
                                // The window doubles as the Context's input. Refused instructions,
                                // and instructions running past the window, are skipped.
                                if (!CheckInstruction(c, window, 0x140001000ull, &in, stats, MaxLength)) continue;
                                // What refers to its own address is moved too, near and far.
                                if (in.ripOffset || (in.kind != InstrPlain && in.kind != InstrReturn))
                                    for (int64_t distance : Distances) CheckTrampoline(c, window, MaxLength, distance, stats);
                            }
                        }
                    }
                }
            }
        }
    }
}
