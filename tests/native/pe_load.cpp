/*
 * Builds the in-memory image of a 32-bit PE file and answers which parts of it can be read.
 * LoadImage checks the headers, copies them to offset 0, and lays each section's file data at its
 * RVA with zeros up to its extent. It then merges the ranges it filled into sorted, disjoint
 * spans, in which LoadedReadable finds the span holding an address.
 */
#include "pe_load.h"
#include <algorithm>
#include <string.h>

static uint32_t Get(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    memcpy(&v, p, bytes);
    return v;
}

bool LoadImage(const uint8_t* file, size_t size, uint32_t limit, LoadedImage* image)
{
    if (size < 0x40 || Get(file, 2) != 0x5A4D) return false;
    // 64-bit sums keep nt + 24 and the later offsets from wrapping, whatever the 32-bit fields
    // hold.
    uint64_t nt = Get(file + 0x3C, 4), optional = nt + 24;
    if (optional + 96 > size || Get(file + nt, 4) != 0x4550 || Get(file + optional, 2) != 0x10B) return false;
    uint64_t sections = Get(file + nt + 6, 2), table = optional + Get(file + nt + 20, 2);
    uint64_t imageSize = Get(file + optional + 56, 4), headers = Get(file + optional + 60, 4);
    uint64_t tableEnd = table + sections * 40;
    if (!imageSize || imageSize > limit || headers > imageSize || optional + 96 > headers || tableEnd > headers ||
        tableEnd > size)
        return false;
    image->memory.assign(imageSize, 0);
    image->readable.clear();
    memcpy(image->memory.data(), file, std::min<uint64_t>(headers, size));
    if (headers) image->readable.push_back({0, (uint32_t)headers});
    // Walking the table from its last entry makes an earlier section write last, so it wins where
    // sections overlap.
    for (uint64_t i = sections; i-- > 0;) {
        const uint8_t* s = file + table + i * 40;
        uint64_t virtualSize = Get(s + 8, 4), address = Get(s + 12, 4), raw = Get(s + 16, 4), at = Get(s + 20, 4);
        // The raw size, cut to a smaller nonzero virtual size: virtual 0x100 with raw 0x200 copies
        // 0x100 bytes into a 0x100 extent, while virtual 0 with raw 0x200 copies and reserves
        // 0x200.
        uint64_t data = virtualSize && virtualSize < raw ? virtualSize : raw;
        uint64_t extent = std::max(virtualSize, data);
        if (!extent) continue;
        if (address < headers || address + extent > imageSize) return false;
        // Zeroed first because a later table entry may already have written into this range.
        memset(&image->memory[address], 0, extent);
        if (at < size) memcpy(&image->memory[address], file + at, std::min<uint64_t>(data, size - at));
        image->readable.push_back({(uint32_t)address, (uint32_t)(address + extent)});
    }
    std::sort(image->readable.begin(), image->readable.end());
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (auto r : image->readable) {
        // Sorted ranges that touch or overlap are joined: [0,0x400) and [0x400,0x1000) become
        // [0,0x1000).
        if (!merged.empty() && r.first <= merged.back().second) merged.back().second = std::max(merged.back().second, r.second);
        else merged.push_back(r);
    }
    image->readable = merged;
    return true;
}

bool LoadedReadable(void* context, const uint8_t* address, const uint8_t** from, const uint8_t** to)
{
    LoadedImage* image = (LoadedImage*)context;
    const uint8_t* base = image->memory.data();
    if (address < base || address >= base + image->memory.size()) return false;
    uint32_t offset = (uint32_t)(address - base);
    for (auto r : image->readable) {
        // Spans are in order, so an offset below this span's start lies in a gap.
        if (offset < r.first) return false;
        if (offset < r.second) {
            *from = base + r.first;
            *to = base + r.second;
            return true;
        }
    }
    return false;
}
