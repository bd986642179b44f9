// libFuzzer entry: every input goes through the differential check of the
// decoder and the trampoline builder (decoder_check.h), which aborts on any
// disagreement with the reference.
#include "decoder_check.h"

static DecoderCheckStats Stats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckDecoderInput(data, size, &Stats);
    return 0;
}
