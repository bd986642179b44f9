// The differential check of the decoder and the trampoline builder over a
// whole corpus file (a length byte before each input, as decoder_corpus.py
// writes it), each entry in both modes and with the trampoline at every
// distance, over the unit tests' prologue table, and over every one- and
// two-byte opcode with every ModRM byte (SweepDecoder). Prints what it tried;
// aborts on the first disagreement with the reference.
#include <stdio.h>
#include <vector>
#include "decoder_check.h"
#include "tests/unit/hook_prologues.h"

static void CheckAllWays(std::vector<uint8_t> input, DecoderCheckStats* stats)
{
    for (int flags = 0; flags < 8; ++flags) {
        input[0] = (uint8_t)flags;
        CheckDecoderInput(input.data(), input.size(), stats);
    }
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s ENTRIES_FILE\n", argv[0]);
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 2;
    }
    DecoderCheckStats stats = {};
    size_t entries = 0;
    int size;
    while ((size = fgetc(f)) != EOF) {
        std::vector<uint8_t> input((size_t)size);
        if (!size || fread(input.data(), 1, input.size(), f) != input.size()) {
            fprintf(stderr, "%s: truncated\n", argv[1]);
            return 2;
        }
        CheckAllWays(input, &stats);
        ++entries;
    }
    fclose(f);
    for (const PrologueCase& c : PrologueCases()) {
        std::vector<uint8_t> input(1, 0);
        input.insert(input.end(), c.code.begin(), c.code.end());
        CheckAllWays(input, &stats);
        ++entries;
    }
    DecoderCheckStats sweep = {};
    SweepDecoder(&sweep);
    if (entries < 1000) {
        fprintf(stderr, "only %zu entries: the corpus is missing\n", entries);
        return 1;
    }
    printf("decoder differential: %zu entries, %llu checks: %llu instructions agreed, %llu refused; "
           "%llu trampolines confirmed, %llu entries refused\n",
           entries, (unsigned long long)stats.inputs, (unsigned long long)stats.agreed,
           (unsigned long long)stats.refused, (unsigned long long)stats.trampolines,
           (unsigned long long)stats.untrampolined);
    printf("decoder opcode sweep: %llu instructions agreed, %llu refused; %llu trampolines confirmed, %llu refused\n",
           (unsigned long long)sweep.agreed, (unsigned long long)sweep.refused, (unsigned long long)sweep.trampolines,
           (unsigned long long)sweep.untrampolined);
    return 0;
}
