#include "Trampoline.h"
#include <string.h>

// Space one moved instruction may take in the trampoline, with the jump back
// after it: the longest rewritten branch is 6 bytes, a plain one 15.
enum { LongestMoved = 15, JumpSize = 5 };

// The rel32 that reaches target from an instruction ending at next. On x86
// addresses wrap at 4 GB, so every target is in reach; on x64 it must lie
// within +-2 GB.
static bool Rel32(uint64_t target, uint64_t next, DecodeMode mode, int32_t* rel)
{
    int64_t distance = (int64_t)(target - next);
    if (mode == Decode32) {
        *rel = (int32_t)(uint32_t)distance;
        return true;
    }
    if (distance < INT32_MIN || distance > INT32_MAX) return false;
    *rel = (int32_t)distance;
    return true;
}

static bool PutBranch(uint8_t* dst, uint64_t dstAddress, const uint8_t* opcode, size_t opcodeSize, uint64_t target,
                      DecodeMode mode)
{
    int32_t rel;
    if (!Rel32(target, dstAddress + opcodeSize + 4, mode, &rel)) return false;
    memcpy(dst, opcode, opcodeSize);
    memcpy(dst + opcodeSize, &rel, 4);
    return true;
}

static bool AllInt3(const uint8_t* p, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (p[i] != 0xCC) return false;
    return true;
}

// Where one moved instruction goes: the trampoline's bytes from dst on, which
// will run at dstAddress.
struct Emit {
    uint8_t* dst;
    uint64_t dstAddress;
    DecodeMode mode;
};

// How a moved instruction leaves the flow: it goes on after it, it ends it
// (a jump: nothing after it is moved, and no jump back is needed), or it is a
// call (nothing may be moved after it: a thread inside the callee when the
// patch goes in returns right after the call).
enum Flow { FlowOn, FlowEnds, FlowCalls };

// Each emitter writes one moved instruction, returns its size in the
// trampoline (0: it cannot be moved from here), and tells how the flow goes on.

// Copied as it is: no part of it depends on where it runs.
static size_t EmitCopied(const Emit& e, const uint8_t* code, const Instruction& in, Flow* flow)
{
    memcpy(e.dst, code, in.length);
    *flow = in.kind == InstrJmpIndirect ? FlowEnds : in.kind == InstrCallIndirect ? FlowCalls : FlowOn;
    return in.length;
}

// Copied with its RIP-relative displacement re-based on the new place, so that
// it still refers to `target`.
static size_t EmitRebased(const Emit& e, const uint8_t* code, const Instruction& in, uint64_t target, Flow* flow)
{
    EmitCopied(e, code, in, flow);
    int32_t rel;
    if (!Rel32(target, e.dstAddress + in.length, e.mode, &rel)) return 0;
    memcpy(e.dst + in.ripOffset, &rel, 4);
    return in.length;
}

// A short or near jump or conditional jump, rewritten into its near form to
// the same target. Hint and BND prefixes are dropped: the rewritten branch is
// the plain near form.
static size_t EmitBranch(const Emit& e, const Instruction& in, uint64_t target, Flow* flow)
{
    if (in.kind == InstrJmpRel8 || in.kind == InstrJmpRel32) {
        static const uint8_t jmp[] = {0xE9};
        *flow = FlowEnds;
        return PutBranch(e.dst, e.dstAddress, jmp, 1, target, e.mode) ? 5 : 0;
    }
    const uint8_t jcc[] = {0x0F, (uint8_t)(0x80 | in.condition)};
    *flow = FlowOn;
    return PutBranch(e.dst, e.dstAddress, jcc, 2, target, e.mode) ? 6 : 0;
}

// call rel32 to the same callee.
static size_t EmitCall(const Emit& e, uint64_t target, Flow* flow)
{
    static const uint8_t call[] = {0xE8};
    *flow = FlowCalls;
    return PutBranch(e.dst, e.dstAddress, call, 1, target, e.mode) ? 5 : 0;
}

static size_t EmitMoved(const Emit& e, const uint8_t* code, const Instruction& in, uint64_t target, Flow* flow)
{
    switch (in.kind) {
    case InstrJmpRel8:
    case InstrJmpRel32:
    case InstrJccRel8:
    case InstrJccRel32:
        return EmitBranch(e, in, target, flow);
    case InstrCallRel32:
        return EmitCall(e, target, flow);
    default:
        return in.ripOffset ? EmitRebased(e, code, in, target, flow) : EmitCopied(e, code, in, flow);
    }
}

bool BuildTrampoline(const uint8_t* entry, uint8_t* at, Trampoline* out, DecodeMode mode)
{
    memset(out, 0, sizeof *out);
    const uint64_t entryAddress = (uintptr_t)entry;
    size_t from = 0, to = 0;
    Flow flow = FlowOn;
    // What the moved instructions refer to, checked once the moved range is known.
    uint64_t targets[MaxMovedInstructions];
    size_t targetCount = 0;

    while (from < PatchSize) {
        if (flow == FlowEnds) {
            // A jump that ends the flow early (another hooker's short jump at
            // the entry) may be moved only when what follows it up to the end
            // of the patch is int3 filler: anything else may be reached from
            // elsewhere, such as the rest of a prologue that the other
            // hooker's own trampoline jumps back into.
            if (!AllInt3(entry + from, PatchSize - from)) return false;
            from = PatchSize;
            break;
        }
        // A call followed by more moved instructions returns, for a thread
        // that was inside the callee when the patch went in, into the middle
        // of the entry jump.
        if (flow == FlowCalls) return false;
        if (out->boundaries == MaxMovedInstructions) return false;
        Instruction in = DecodeInstruction(entry + from, mode);
        if (in.kind == InstrUnsupported || in.kind == InstrReturn) return false;
        if (to + LongestMoved + JumpSize > TrampolineCapacity) return false;
        out->oldOffset[out->boundaries] = (uint8_t)from;
        out->newOffset[out->boundaries] = (uint8_t)to;
        ++out->boundaries;

        const uint64_t target = RelativeTarget(entryAddress + from, entry + from, in);
        const Emit e = {out->code + to, (uintptr_t)at + to, mode};
        const size_t size = EmitMoved(e, entry + from, in, target, &flow);
        if (!size) return false;
        to += size;
        if (target) targets[targetCount++] = target;
        from += in.length;
    }
    // A branch (or a RIP-relative operand) into the bytes that the entry jump
    // replaces would land in (or read) the middle of that jump; one to the
    // very entry would run the detour again.
    for (size_t i = 0; i < targetCount; ++i)
        if (targets[i] >= entryAddress && targets[i] < entryAddress + from) return false;
    if (flow != FlowEnds) {
        static const uint8_t jmp[] = {0xE9};
        if (!PutBranch(out->code + to, (uintptr_t)at + to, jmp, 1, entryAddress + from, mode)) return false;
        to += JumpSize;
    }
    out->codeSize = to;
    out->patchedSize = from;
    return true;
}

int MovedOffset(const Trampoline& t, size_t offset)
{
    for (size_t i = 0; i < t.boundaries; ++i)
        if (t.oldOffset[i] == offset) return t.newOffset[i];
    return -1;
}
