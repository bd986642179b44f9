#include "Trampoline.h"
#include "Decoder.h"
#include <string.h>

static void Put32(uint8_t* p, int32_t v) { memcpy(p, &v, 4); }

bool BuildTrampoline(const uint8_t* entry, uint8_t* at, Trampoline* out)
{
    memset(out, 0, sizeof *out);
    size_t from = 0, to = 0;
    bool flowEnds = false;
    // Targets of the moved branches, checked once the moved range is known.
    uintptr_t targets[MaxMovedInstructions];
    size_t targetCount = 0;

    while (from < PatchSize) {
        if (flowEnds || out->boundaries == MaxMovedInstructions) return false;
        Instruction in = DecodeInstruction(entry + from);
        if (in.kind == InstrUnsupported || in.kind == InstrReturn) return false;
        if (to + 6 + 5 > TrampolineCapacity) return false;
        out->oldOffset[out->boundaries] = (uint8_t)from;
        out->newOffset[out->boundaries] = (uint8_t)to;
        ++out->boundaries;

        uintptr_t next = (uintptr_t)entry + from + in.length;
        uintptr_t target = next + (uintptr_t)(intptr_t)in.displacement;
        uint8_t* dst = out->code + to;
        uintptr_t dstAddress = (uintptr_t)at + to;
        switch (in.kind) {
        case InstrJmpRel8:
        case InstrJmpRel32:
            dst[0] = 0xE9;
            Put32(dst + 1, (int32_t)(target - (dstAddress + 5)));
            to += 5;
            flowEnds = true;
            targets[targetCount++] = target;
            break;
        case InstrCallRel32:
            dst[0] = 0xE8;
            Put32(dst + 1, (int32_t)(target - (dstAddress + 5)));
            to += 5;
            targets[targetCount++] = target;
            break;
        case InstrJccRel8:
        case InstrJccRel32:
            dst[0] = 0x0F;
            dst[1] = (uint8_t)(0x80 | in.condition);
            Put32(dst + 2, (int32_t)(target - (dstAddress + 6)));
            to += 6;
            targets[targetCount++] = target;
            break;
        default:
            memcpy(dst, entry + from, in.length);
            to += in.length;
            if (in.kind == InstrJmpIndirect) flowEnds = true;
            break;
        }
        from += in.length;
    }
    // A branch back into the bytes that the entry jump replaces would land
    // in the middle of that jump.
    for (size_t i = 0; i < targetCount; ++i)
        if (targets[i] > (uintptr_t)entry && targets[i] < (uintptr_t)entry + from) return false;
    // A branch to the very entry would run the detour again: also refused.
    for (size_t i = 0; i < targetCount; ++i)
        if (targets[i] == (uintptr_t)entry) return false;
    if (!flowEnds) {
        uint8_t* dst = out->code + to;
        dst[0] = 0xE9;
        Put32(dst + 1, (int32_t)(((uintptr_t)entry + from) - ((uintptr_t)at + to + 5)));
        to += 5;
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
