// The length decoder and the trampoline builder, on byte sequences of real
// function prologues and on the branches they must rewrite or refuse.
#include <gtest/gtest.h>
#include <string.h>
#include <vector>
#include "hooklayer/Decoder.h"
#include "hooklayer/Trampoline.h"

typedef std::vector<uint8_t> Bytes;

struct DecodeCase {
    const char* what;
    Bytes code;
    std::vector<size_t> lengths;   // of the instructions in order; 0 = refused
    InstructionKind lastKind;
};

static std::vector<DecodeCase> DecodeCases()
{
    return {
        {"Windows hot-patchable entry", {0x8B, 0xFF, 0x55, 0x8B, 0xEC}, {2, 1, 2}, InstrPlain},
        {"Wine stack-aligning entry", {0x8D, 0x4C, 0x24, 0x04, 0x83, 0xE4, 0xF0, 0xFF, 0x71, 0xFC, 0x55, 0x89, 0xE5}, {4, 3, 3, 1, 2}, InstrPlain},
        {"frame with sub esp,imm32", {0x55, 0x8B, 0xEC, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, {1, 2, 6}, InstrPlain},
        {"frame with sub esp,imm8 and saved registers", {0x55, 0x89, 0xE5, 0x83, 0xEC, 0x18, 0x56, 0x57}, {1, 2, 3, 1, 1}, InstrPlain},
        {"argument load through SIB", {0x8B, 0x44, 0x24, 0x0C, 0x8B, 0x84, 0xB3, 0x78, 0x56, 0x34, 0x12}, {4, 7}, InstrPlain},
        {"SEH frame: fs segment and absolute offset", {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x6A, 0xFF, 0x68, 1, 2, 3, 4}, {6, 2, 5}, InstrPlain},
        {"local stores with displacement and immediate", {0xC7, 0x45, 0xF8, 1, 0, 0, 0, 0xC6, 0x45, 0xF7, 0x00}, {7, 4}, InstrPlain},
        {"SIB with no base and disp32", {0x8B, 0x04, 0x85, 0x10, 0x20, 0x30, 0x40}, {7}, InstrPlain},
        {"operand-size prefix", {0x66, 0xB8, 0x34, 0x12, 0x66, 0xC7, 0x45, 0xFC, 0x01, 0x00, 0x66, 0x81, 0xF9, 0x00, 0x10}, {4, 6, 5}, InstrPlain},
        {"two-byte opcodes", {0x0F, 0xB6, 0x45, 0x08, 0x0F, 0xAF, 0xC1, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x0F, 0xBA, 0xE0, 0x03}, {4, 3, 5, 4}, InstrPlain},
        {"test with immediate by ModRM reg field", {0xF6, 0x40, 0x01, 0x02, 0xF7, 0xC0, 0, 0, 0, 0x80, 0xF7, 0xD8}, {4, 6, 2}, InstrPlain},
        {"indirect import jump", {0xFF, 0x25, 0x00, 0x10, 0x40, 0x00}, {6}, InstrJmpIndirect},
        {"relative call", {0xE8, 0x10, 0, 0, 0}, {5}, InstrCallRel32},
        {"relative jump", {0xE9, 0xF0, 0xFF, 0xFF, 0xFF}, {5}, InstrJmpRel32},
        {"short jump", {0xEB, 0x10}, {2}, InstrJmpRel8},
        {"short conditional", {0x74, 0xFE}, {2}, InstrJccRel8},
        {"near conditional", {0x0F, 0x85, 0, 1, 0, 0}, {6}, InstrJccRel32},
        {"return with pop", {0xC2, 0x10, 0x00}, {3}, InstrReturn},
        {"LOOP", {0xE2, 0xFE}, {0}, InstrUnsupported},
        {"JECXZ", {0xE3, 0x02}, {0}, InstrUnsupported},
        {"far jump", {0xEA, 1, 2, 3, 4, 5, 6}, {0}, InstrUnsupported},
        {"16-bit addressing", {0x67, 0x8B, 0x07}, {0}, InstrUnsupported},
    };
}

TEST(HookDecoder, DecodesProloguesInstructionByInstruction)
{
    for (const DecodeCase& c : DecodeCases()) {
        Bytes code = c.code;
        code.resize(code.size() + 16, 0xCC);
        size_t at = 0;
        Instruction in = {};
        for (size_t expected : c.lengths) {
            in = DecodeInstruction(&code[at]);
            EXPECT_EQ(expected, in.length) << c.what << " at offset " << at;
            at += in.length;
            if (!in.length) break;
        }
        EXPECT_EQ(c.lastKind, in.kind) << c.what;
        if (c.lastKind != InstrUnsupported) {
            EXPECT_EQ(c.code.size(), at) << c.what;
        }
    }
}

// Builds a trampoline for code placed at a known address; the trampoline is
// built for another known address.
struct Built {
    bool ok;
    Trampoline t;
};

static uint8_t Entry[64];
static uint8_t At[TrampolineCapacity];

static Built Build(const Bytes& code)
{
    memset(Entry, 0xCC, sizeof Entry);
    memcpy(Entry, code.data(), code.size());
    Built b;
    b.ok = BuildTrampoline(Entry, At, &b.t);
    return b;
}

static uintptr_t Target32(const Trampoline& t, size_t at, size_t size)
{
    int32_t rel;
    memcpy(&rel, t.code + at + size - 4, 4);
    return (uintptr_t)At + at + size + rel;
}

TEST(HookTrampoline, CopiesPlainPrologueAndJumpsBack)
{
    struct { Bytes code; size_t patched; } cases[] = {
        {{0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D}, 5},
        {{0x8D, 0x4C, 0x24, 0x04, 0x83, 0xE4, 0xF0, 0xFF, 0x71, 0xFC}, 7},
        {{0x55, 0x8B, 0xEC, 0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, 9},
    };
    for (auto& c : cases) {
        Built b = Build(c.code);
        ASSERT_TRUE(b.ok);
        EXPECT_EQ(c.patched, b.t.patchedSize);
        EXPECT_EQ(0, memcmp(b.t.code, c.code.data(), c.patched));
        EXPECT_EQ(0xE9, b.t.code[c.patched]);
        EXPECT_EQ((uintptr_t)Entry + c.patched, Target32(b.t, c.patched, 5));
        EXPECT_EQ(c.patched + 5, b.t.codeSize);
    }
}

TEST(HookTrampoline, RewritesRelativeBranchesToTheSameTargets)
{
    // call rel32 first: same callee, then the jump back.
    Built call = Build({0xE8, 0x00, 0x10, 0x00, 0x00, 0x90});
    ASSERT_TRUE(call.ok);
    EXPECT_EQ(0xE8, call.t.code[0]);
    EXPECT_EQ((uintptr_t)Entry + 5 + 0x1000, Target32(call.t, 0, 5));

    // xor eax,eax; jz +0x20; inc eax: the short branch becomes a near one.
    Built jcc = Build({0x31, 0xC0, 0x74, 0x20, 0x40, 0x90});
    ASSERT_TRUE(jcc.ok);
    EXPECT_EQ(5u, jcc.t.patchedSize);
    EXPECT_EQ(0x0F, jcc.t.code[2]);
    EXPECT_EQ(0x84, jcc.t.code[3]);
    EXPECT_EQ((uintptr_t)Entry + 4 + 0x20, Target32(jcc.t, 2, 6));
    EXPECT_EQ(0x40, jcc.t.code[8]);
    EXPECT_EQ(8, MovedOffset(jcc.t, 4));
    EXPECT_EQ(-1, MovedOffset(jcc.t, 3));

    // A jump ending the first five bytes: no jump back is added.
    Built jmp = Build({0x90, 0x90, 0x90, 0xEB, 0x40});
    ASSERT_TRUE(jmp.ok);
    EXPECT_EQ(0xE9, jmp.t.code[3]);
    EXPECT_EQ((uintptr_t)Entry + 5 + 0x40, Target32(jmp.t, 3, 5));
    EXPECT_EQ(8u, jmp.t.codeSize);
}

TEST(HookTrampoline, RefusesWhatCannotBeMoved)
{
    const Bytes refused[] = {
        {0xC3},                               // a function shorter than the jump
        {0x55, 0x5D, 0xC2, 0x04, 0x00},
        {0x55, 0xEB, 0x10, 0x90, 0x90},       // flow leaves before five bytes
        {0x8B, 0xFF, 0xE2, 0xFC, 0x90},       // LOOP
        {0x55, 0x8B, 0xEC, 0x75, 0xFB},       // branch back to the entry
        {0x55, 0x8B, 0xEC, 0x75, 0xFC},       // branch into the replaced bytes
        {0x55, 0x67, 0x8B, 0x07, 0x90},       // 16-bit addressing
    };
    for (const Bytes& code : refused) EXPECT_FALSE(Build(code).ok) << "first byte " << (int)code[0] << ", size " << code.size();
}
