// Writes the unit tests' prologue table (tests/unit/hook_prologues.h) for
// decoder_corpus.py, one case a line: "x86" or "x64", then the code's bytes
// in hex. The script takes the cases from here rather than reading the
// header itself.
// Usage: prologue_table OUT_FILE
#include "tests/unit/hook_prologues.h"
#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: prologue_table OUT_FILE\n");
        return 2;
    }
    FILE* out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    for (const PrologueCase& c : PrologueCases()) {
        fputs(c.mode == Decode64 ? "x64" : "x86", out);
        for (uint8_t b : c.code) fprintf(out, " %02x", b);
        fputc('\n', out);
    }
    return fclose(out) == 0 ? 0 : 1;
}
