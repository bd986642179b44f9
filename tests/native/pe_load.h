// The loader's placement of a 32-bit PE file in memory, as the checks of the
// PE walker model it, written apart from the walker: the headers at 0, each
// section's data from the file at its RVA and zeros up to its virtual size
// (where sections overlap, the first in the table wins), and nothing else of
// the image readable.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <utility>
#include <vector>

struct LoadedImage {
    std::vector<uint8_t> memory;                          // SizeOfImage bytes
    std::vector<std::pair<uint32_t, uint32_t>> readable;  // merged [from, to) offsets, in order
};

// False when the loader would refuse the file (headers that do not lie in
// the headers, sections over the headers or beyond the image), or the image
// is larger than limit.
bool LoadImage(const uint8_t* file, size_t size, uint32_t limit, LoadedImage* image);

// A ReadableQuery over a LoadedImage (the context).
bool LoadedReadable(void* image, const uint8_t* address, const uint8_t** from, const uint8_t** to);
