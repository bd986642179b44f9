// What every piece of msgsentry's resident section uses: the section's
// attribute and the forced inlining (the section must hold all its code and
// no relocation; see ResidentDetours.cpp).
#pragma once

#define RESIDENT __attribute__((section(".rsdnt")))
#define INLINE static inline __attribute__((always_inline))
