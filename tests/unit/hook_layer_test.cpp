// The length decoder and the trampoline builder, on byte sequences of real
// function prologues and on the branches and operands they must rewrite or
// refuse, in both the x86 and the x64 mode (each build runs both; the x64
// build runs them with 64-bit addresses).
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "hooklayer/Decoder.h"
#include "hooklayer/Trampoline.h"
#include "hook_prologues.h"

typedef std::vector<uint8_t> Bytes;

static const char* ModeName(DecodeMode mode) { return mode == Decode64 ? "x64" : "x86"; }

TEST(HookDecoder, DecodesProloguesInstructionByInstruction)
{
    for (const PrologueCase& c : PrologueCases()) {
        Bytes code = c.code;
        // Padding with 16 int3 bytes keeps a decoder that reads ahead, or walks past a wrong
        // length, inside the buffer, since an x86 instruction is at most 15 bytes long.
        code.resize(code.size() + 16, 0xCC);
        size_t at = 0;
        Instruction in = {};
        // Each expected length is checked at the offset that the earlier decoded lengths add up
        // to, so one wrong length shifts every later check; `in` keeps the last decoded
        // instruction for the kind check after the loop.
        for (size_t expected : c.lengths) {
            in = DecodeInstruction(&code[at], c.mode);
            EXPECT_EQ(expected, in.length) << c.what << " at offset " << at;
            at += in.length;
            // A zero length would decode the same offset forever, so the walk stops there.
            if (!in.length) break;
        }
        EXPECT_EQ(c.lastKind, in.kind) << c.what;
        // An unsupported last instruction ends the walk early, so the decoded lengths need not add
        // up to the whole case.
        if (c.lastKind != InstrUnsupported) {
            EXPECT_EQ(c.code.size(), at) << c.what;
        }
    }
}

TEST(HookDecoder, RefusesWhatX64DroppedAndTakesRexAsPrefix)
{
    for (uint8_t op : InvalidOnX64()) {
        // The rest of the 16 bytes are zero, so the decoder reads only known bytes after the
        // opcode.
        const uint8_t code[16] = {op, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        EXPECT_EQ(InstrUnsupported, DecodeInstruction(code, Decode64).kind) << "opcode " << std::hex << (int)op;
    }
    // 48 is dec eax on x86 and REX.W on x64.
    const uint8_t decOrRex[16] = {0x48, 0x89, 0xC8};
    EXPECT_EQ(1u, DecodeInstruction(decOrRex, Decode32).length);
    // As a REX.W prefix, 48 joins the two-byte 89 C8 that follows it, giving three bytes in all.
    EXPECT_EQ(3u, DecodeInstruction(decOrRex, Decode64).length);
}

TEST(HookDecoder, FindsWhatAnInstructionRefersToRelativeToItself)
{
    // An address above 4 GB, so that the targets must be computed with 64 bits.
    const uint64_t address = 0x140001000ull;
    // ripOffset is where the 32-bit displacement starts inside the instruction, and 0 when there
    // is none. Targets count from the instruction's end: the load is 7 bytes with displacement
    // 0x10, so its target is address + 7 + 0x10 = 0x140001017. The store's 4-byte immediate lies
    // after its displacement, so its end is at 10.
    struct {
        const char* what;
        DecodeMode mode;
        Bytes code;
        uint8_t ripOffset;
        uint64_t target;   // 0: none
    } cases[] = {
        {"RIP-relative load", Decode64, {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, 3, address + 7 + 0x10},
        {"RIP-relative store, immediate after it", Decode64, {0xC7, 0x05, 0xF0, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, 2, address + 10 - 0x10},
        {"RIP-relative compare with imm8", Decode64, {0x80, 0x3D, 0x00, 0x01, 0x00, 0x00, 0x00}, 2, address + 7 + 0x100},
        {"RIP-relative import jump", Decode64, {0xFF, 0x25, 0x00, 0x10, 0x00, 0x00}, 2, address + 6 + 0x1000},
        {"absolute through SIB on x64", Decode64, {0x48, 0x8B, 0x04, 0x25, 0x00, 0x10, 0x00, 0x00}, 0, 0},
        {"the same ModRM is absolute on x86", Decode32, {0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, 0, 0},
        {"short jump backwards", Decode32, {0xEB, 0xFE}, 0, address},
        {"hinted conditional", Decode64, {0x3E, 0x0F, 0x84, 0x00, 0x00, 0x00, 0x80}, 0, address + 7 - 0x80000000ull},
    };
    for (auto& c : cases) {
        Bytes code = c.code;
        // Padding to 16 bytes covers the longest instruction.
        code.resize(16, 0xCC);
        Instruction in = DecodeInstruction(code.data(), c.mode);
        // ASSERT rather than EXPECT, because with a wrong length the offset and the target checked
        // below would mean nothing.
        ASSERT_EQ(c.code.size(), in.length) << c.what;
        EXPECT_EQ(c.ripOffset, in.ripOffset) << c.what;
        // For the short jump EB FE, rel8 -2 counts from its end at address + 2, so it leads back
        // to address itself.
        EXPECT_EQ(c.target, RelativeTarget(address, code.data(), in)) << c.what;
    }
}

// Trampolines are built for code in Entry, to be run from a made-up address
// `distance` bytes further on (never written to: the builder only computes
// with it).
static uint8_t Entry[64];

// ok is what BuildTrampoline returned, t is the trampoline it filled, and at is the address that
// trampoline is taken to run from.
struct Built {
    bool ok;
    Trampoline t;
    uintptr_t at;
};

// OutOfReach is more than 2 GB past Entry, beyond a signed rel32 on x64. x86 addresses wrap at 4
// GB, where a rel32 still reaches, so the x86 case built at OutOfReach is expected to succeed.
enum : uintptr_t { Near = 0x10000, OneGigabyte = 0x40000000, OutOfReach = 0x90000000 };

static Built Build(const Bytes& code, DecodeMode mode, uintptr_t distance = Near)
{
    // Refilling with int3 keeps the bytes of a longer earlier case from trailing a shorter one.
    memset(Entry, 0xCC, sizeof Entry);
    memcpy(Entry, code.data(), code.size());
    Built b;
    // The run address is only computed with; nothing is ever written there.
    b.at = (uintptr_t)Entry + distance;
    b.ok = BuildTrampoline(Entry, (uint8_t*)b.at, &b.t, mode);
    return b;
}

// Where the rel32 that ends the `size`-byte instruction at `offset` of the
// trampoline leads.
static uint64_t Target32(const Built& b, size_t offset, size_t size)
{
    int32_t rel;
    // The rel32 is the instruction's last four bytes, and memcpy reads it without needing
    // alignment.
    memcpy(&rel, b.t.code + offset + size - 4, 4);
    // A rel32 counts from the end of its instruction at the run address: a 5-byte jump at offset 5
    // with rel 0x100 leads to at + 10 + 0x100.
    return (uint64_t)b.at + offset + size + (int64_t)rel;
}

static uint64_t EntryPlus(int64_t offset) { return (uint64_t)(uintptr_t)Entry + offset; }

TEST(HookTrampoline, CopiesPlainPrologueAndJumpsBack)
{
    // patched is the count of whole instructions copied until at least five bytes are covered. For
    // example, 8B FF, 55 and 8B EC make exactly 5 bytes, and 40 53 followed by 48 83 EC 28 makes
    // 6.
    struct { DecodeMode mode; Bytes code; size_t patched; uintptr_t distance; } cases[] = {
        {Decode32, {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D}, 5, Near},
        {Decode32, {0x8D, 0x4C, 0x24, 0x04, 0x83, 0xE4, 0xF0, 0xFF, 0x71, 0xFC}, 7, Near},
        {Decode32, {0x55, 0x8B, 0xEC, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, 9, OutOfReach},
        {Decode32, {0xF3, 0x0F, 0x1E, 0xFB, 0x55, 0x89, 0xE5}, 5, Near},
        {Decode64, {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57}, 5, Near},
        {Decode64, {0x40, 0x53, 0x48, 0x83, 0xEC, 0x28}, 6, OneGigabyte},
        {Decode64, {0x4C, 0x8B, 0xDC, 0x49, 0x89, 0x5B, 0x08}, 7, Near},
        {Decode64, {0x41, 0x54, 0x55, 0x57, 0x56, 0x48, 0x81, 0xEC, 0xA8, 0x00, 0x00, 0x00}, 5, Near},
        {Decode64, {0x56, 0x53, 0x48, 0x83, 0xEC, 0x28}, 6, Near},
    };
    for (auto& c : cases) {
        Built b = Build(c.code, c.mode, c.distance);
        ASSERT_TRUE(b.ok) << ModeName(c.mode) << " entry " << std::hex << (int)c.code[0];
        EXPECT_EQ(c.patched, b.t.patchedSize);
        EXPECT_EQ(0, memcmp(b.t.code, c.code.data(), c.patched));
        // The jump back sits right after the copied bytes and leads to the first instruction not
        // copied, at Entry + patched.
        EXPECT_EQ(0xE9, b.t.code[c.patched]);
        // x86 addresses wrap at 4 GB.
        const uint64_t mask = c.mode == Decode32 ? 0xFFFFFFFFull : ~0ull;
        EXPECT_EQ(EntryPlus(c.patched) & mask, Target32(b, c.patched, 5) & mask);
        // The copied bytes plus the five-byte jump make up the whole trampoline.
        EXPECT_EQ(c.patched + 5, b.t.codeSize);
    }
}

// What a trampoline with rewritten branches must hold: bytes at offsets of
// it, near branches (the rel32 ending the `size`-byte instruction at `at`)
// with their targets as offsets from the entry, and moved offsets.
struct TrampolineByte {
    size_t at;
    uint8_t value;
};
struct TrampolineBranch {
    size_t at, size;
    int64_t target;
};
struct MovedInstruction {
    size_t from;
    int to;   // -1: not an instruction boundary
};
struct BranchCase {
    const char* what;
    Bytes code;
    uintptr_t distance;
    size_t patched;    // 0: not checked
    size_t codeSize;   // 0: not checked
    std::vector<TrampolineByte> bytes;
    std::vector<TrampolineBranch> branches;
    std::vector<MovedInstruction> moved;
};

TEST(HookTrampoline, RewritesRelativeBranchesToTheSameTargets)
{
    // In the jz case, the 2-byte short branch at offset 2 becomes the 6-byte near 0F 84, which
    // pushes inc eax from offset 4 to 8. Offset 3 lay inside jz, so it has no moved offset.
    // Targets count from the branch's end in the entry, here 4 + 0x20. In the last case all 9
    // bytes are patched: the 6-byte near jz, then a 5-byte E9 at offset 6, making 11.
    const BranchCase cases[] = {
        {"call rel32 first: same callee, then the jump back",
         {0xE8, 0x00, 0x10, 0x00, 0x00, 0x90}, OneGigabyte, 0, 0,
         {{0, 0xE8}}, {{0, 5, 5 + 0x1000}}, {}},
        {"xor eax,eax; jz +0x20; inc eax: the short branch becomes a near one",
         {0x31, 0xC0, 0x74, 0x20, 0xFF, 0xC0}, Near, 6, 0,
         {{2, 0x0F}, {3, 0x84}, {8, 0xFF}}, {{2, 6, 4 + 0x20}}, {{4, 8}, {3, -1}}},
        {"a jump ending the first five bytes: no jump back is added",
         {0x90, 0x90, 0x90, 0xEB, 0x40}, Near, 0, 8,
         {{3, 0xE9}}, {{3, 5, 5 + 0x40}}, {}},
        {"another hooker's short jump at the entry, int3 filler after it: the same target through a near jump",
         {0xEB, 0x10, 0xCC, 0xCC, 0xCC}, Near, 5, 5,
         {{0, 0xE9}}, {{0, 5, 2 + 0x10}}, {}},
        {"branch hint and BND prefixes are dropped from the rewritten branches",
         {0x3E, 0x74, 0x10, 0xF2, 0xE9, 0x00, 0x01, 0x00, 0x00}, Near, 9, 11,
         {{0, 0x0F}, {1, 0x84}, {6, 0xE9}}, {{0, 6, 3 + 0x10}, {6, 5, 9 + 0x100}}, {}},
    };
    // These byte sequences decode alike in both modes, so each case runs in both.
    for (DecodeMode mode : {Decode32, Decode64}) {
        SCOPED_TRACE(ModeName(mode));
        for (const BranchCase& c : cases) {
            SCOPED_TRACE(c.what);
            Built b = Build(c.code, mode, c.distance);
            ASSERT_TRUE(b.ok);
            if (c.patched) {
                EXPECT_EQ(c.patched, b.t.patchedSize);
            }
            for (const TrampolineByte& byte : c.bytes) EXPECT_EQ((int)byte.value, (int)b.t.code[byte.at]) << "byte " << byte.at;
            for (const TrampolineBranch& branch : c.branches)
                EXPECT_EQ(EntryPlus(branch.target), Target32(b, branch.at, branch.size)) << "branch at " << branch.at;
            // MovedOffset maps an offset in the entry to the offset where that instruction now
            // starts in the trampoline.
            for (const MovedInstruction& m : c.moved) EXPECT_EQ(m.to, MovedOffset(b.t, m.from)) << "from " << m.from;
            if (c.codeSize) {
                EXPECT_EQ(c.codeSize, b.t.codeSize);
            }
        }
    }
}

TEST(HookTrampoline, RebasesRipRelativeOperandsOnX64)
{
    // mov rax,[rip+0x10]: the same cell from 1 GB away.
    Built load = Build({0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, Decode64, OneGigabyte);
    ASSERT_TRUE(load.ok);
    // Only the REX, opcode and ModRM bytes are copied as they were. The displacement is rewritten
    // so that, from 1 GB further on, it still leads to Entry + 7 + 0x10.
    EXPECT_EQ(0, memcmp(load.t.code, "\x48\x8B\x05", 3));
    EXPECT_EQ(EntryPlus(7 + 0x10), Target32(load, 0, 7));
    EXPECT_EQ(0xE9, load.t.code[7]);

    // mov dword [rip-0x20], 1: the displacement sits before the immediate.
    Built store = Build({0xC7, 0x05, 0xE0, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}, Decode64, OneGigabyte);
    ASSERT_TRUE(store.ok);
    int32_t disp;
    memcpy(&disp, store.t.code + 2, 4);
    // The displacement still counts from the instruction's end at 10, after the immediate, so the
    // rebased cell is at + 10 + disp.
    EXPECT_EQ(EntryPlus(10 - 0x20), (uint64_t)store.at + 10 + (int64_t)disp);
    EXPECT_EQ(0, memcmp(store.t.code + 6, "\x01\x00\x00\x00", 4));

    // jmp [rip+0x1000], an import thunk: re-based, and the flow ends there.
    Built thunk = Build({0xFF, 0x25, 0x00, 0x10, 0x00, 0x00}, Decode64, OneGigabyte);
    ASSERT_TRUE(thunk.ok);
    EXPECT_EQ(EntryPlus(6 + 0x1000), Target32(thunk, 0, 6));
    // No jump back follows: the six bytes of the jump are the whole trampoline.
    EXPECT_EQ(6u, thunk.t.codeSize);

    // On x86 the same ModRM is an absolute address: copied unchanged.
    Built absolute = Build({0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, Decode32, OneGigabyte);
    ASSERT_TRUE(absolute.ok);
    EXPECT_EQ(0, memcmp(absolute.t.code, "\x8B\x05\x10\x00\x00\x00", 6));
}

TEST(HookTrampoline, RefusesWhatCannotBeMoved)
{
    struct { const char* what; DecodeMode mode; Bytes code; uintptr_t distance; } refused[] = {
        {"a function shorter than the jump", Decode32, {0xC3}, Near},
        {"return within the patch", Decode32, {0x55, 0x5D, 0xC2, 0x04, 0x00}, Near},
        {"flow leaves before five bytes", Decode32, {0x55, 0xEB, 0x10, 0x90, 0x90}, Near},
        {"short jump with live bytes after it (hot-patch hooker)", Decode32, {0xEB, 0xF9, 0x55, 0x8B, 0xEC}, Near},
        {"LOOP", Decode32, {0x8B, 0xFF, 0xE2, 0xFC, 0x90}, Near},
        {"branch back to the entry", Decode32, {0x55, 0x8B, 0xEC, 0x75, 0xFB}, Near},
        {"branch into the replaced bytes", Decode32, {0x55, 0x8B, 0xEC, 0x75, 0xFC}, Near},
        {"16-bit addressing", Decode32, {0x55, 0x67, 0x8B, 0x07, 0x90}, Near},
        {"call returning into the patch", Decode32, {0xFF, 0xD0, 0x8B, 0xFF, 0x55}, Near},
        {"call returning into the patch (x64)", Decode64, {0x41, 0xFF, 0xD3, 0x90, 0x90}, Near},
        {"call returning into the patch, another call last", Decode32, {0xFF, 0x11, 0x2F, 0xE8, 0x05, 0xFF, 0xB8, 0x90}, Near},
        {"VEX", Decode32, {0xC5, 0xF8, 0x77, 0x90, 0x90}, Near},
        {"XBEGIN", Decode32, {0xC7, 0xF8, 0x10, 0x00, 0x00, 0x00}, Near},
        {"operand-size jump", Decode32, {0x66, 0xE9, 0x10, 0x00, 0x90}, Near},
        {"call out of reach", Decode64, {0xE8, 0x00, 0x10, 0x00, 0x00}, OutOfReach},
        {"RIP-relative operand out of reach", Decode64, {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00}, OutOfReach},
        {"jump back out of reach", Decode64, {0x48, 0x89, 0x5C, 0x24, 0x08}, OutOfReach},
        {"RIP-relative operand pointing into the patch", Decode64, {0x48, 0x8D, 0x05, 0xF9, 0xFF, 0xFF, 0xFF}, Near},
    };
    // Every case must be refused. Each shows one reason the entry cannot be moved: too few bytes
    // before control leaves, a branch or return address inside the replaced bytes, an unsupported
    // encoding, or a target beyond rel32 reach on x64.
    for (auto& c : refused) EXPECT_FALSE(Build(c.code, c.mode, c.distance).ok) << c.what;
}
