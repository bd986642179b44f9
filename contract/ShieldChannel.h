// The keystroke shield's channel: how the guard hands a key that it took at
// its low-level keyboard hook to msgsentry in the program whose password box
// has the keyboard focus.
//
// The entry. msgsentry asks the guard with RequestShield (GuardContract.h)
// when a password box of its process gains the focus; the guard checks that
// the box is a window of the sender's and has the focus of its thread, and
// replies with a secret of 32 random bits for this entry (0: not shielded).
// Both sides then number the keys of the entry from 0.
//
// A key. The guard sends the box the registered message SHIELD_KEY_MESSAGE_W
// (SendNotifyMessageW: a sent message, which no message queue holds and no
// WH_GETMESSAGE hook sees) with
//     wParam = payload ^ ShieldPad(secret, n)
//     lParam = ShieldTag(secret, n, payload)      (the low 32 bits count)
// for the entry's n-th key. msgsentry takes a message whose tag matches the
// next number (or one of the few after it) and calls the box's procedure
// with the key and its character; anything else is dropped. A program that
// sends the message without the secret delivers nothing; one that watches
// the box's messages from inside the box's program (a WH_CALLWNDPROC hook)
// sees numbers that mean nothing without it. Code already inside the box's
// program can read the secret: that is the channel's limit.
#pragma once
#include <stdint.h>

#define SHIELD_KEY_MESSAGE_W L"Tavrin.ShieldKey"

// RequestShield's `reserved`: the box thread's toggles when its box gained the focus.
static const uint32_t ShieldCapsOn = 1;

// The payload of one key.
static const uint32_t ShieldKeyMask = 0xFF;            // bits 0-7: the virtual key; 0: a character alone
static const uint32_t ShieldCharShift = 8;             // bits 8-23: the character it types (UTF-16); 0: none
static const uint32_t ShieldShift = 1u << 24;          // Shift was held
static const uint32_t ShieldControl = 1u << 25;        // Ctrl was held
static const uint32_t ShieldCaps = 1u << 26;           // Caps Lock was on
static const uint32_t ShieldExtended = 1u << 27;       // an extended key (the arrows, Home, End, Delete of the separate block)
static const uint32_t ShieldRepeat = 1u << 28;         // the key was down already (auto-repeat)

// How many numbers past the next one msgsentry tries.
enum { ShieldSlack = 4 };

// Plain arithmetic, inlined: msgsentry's resident code calls it too.
static inline __attribute__((always_inline)) uint32_t ShieldMix(uint32_t secret, uint32_t n, uint32_t salt)
{
    uint32_t x = secret ^ (n * 0x9E3779B9u) ^ salt;
    for (int round = 0; round < 2; ++round) {
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        x ^= x >> 16;
        x += secret;
    }
    return x;
}

static inline __attribute__((always_inline)) uint32_t ShieldPad(uint32_t secret, uint32_t n)
{
    return ShieldMix(secret, n, 0x1B873593u);
}

static inline __attribute__((always_inline)) uint32_t ShieldTag(uint32_t secret, uint32_t n, uint32_t payload)
{
    return ShieldMix(secret ^ ShieldMix(payload, n, 0xCC9E2D51u), n, 0xE6546B64u);
}
