// The decoder and the trampoline builder checked against an independent
// disassembler (Zydis) on one input. Any disagreement aborts with a message,
// so that both the fuzzer and the plain differential pass report it.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct DecoderCheckStats {
    uint64_t inputs;
    uint64_t agreed;        // instructions the decoder accepted and the reference confirmed
    uint64_t refused;       // instructions the decoder refused (ends the walk of an input)
    uint64_t trampolines;   // trampolines built and confirmed instruction by instruction
    uint64_t untrampolined; // entries the builder refused
};

// An input: one flags byte (bit 0: x64 mode; bits 1-2: how far from the entry
// the trampoline runs) followed by code bytes.
void CheckDecoderInput(const uint8_t* data, size_t size, DecoderCheckStats* stats);

// Every one- and two-byte opcode with every ModRM byte, behind a set of
// prefix combinations, in both modes: each instruction the decoder accepts
// is checked as above (length, kind, targets), and moved into a trampoline
// when it refers to its own address.
void SweepDecoder(DecoderCheckStats* stats);
