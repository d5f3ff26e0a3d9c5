// Loops over arrays of bus items (u16), four items to a 64-bit word: the page-sized loops of the
// devices and the controller's state machine. Items are plain u16 arrays of any alignment.
#pragma once

#include <cstring>

#include "include/NandTypes.h"

namespace sim::itemops {

inline u64 load4(const u16* p)
{
    u64 w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void store4(u16* p, u64 w) { std::memcpy(p, &w, sizeof w); }

inline u64 spread(u16 v) { return 0x0001000100010001ull * v; }

// out[i] = v.
inline void fill(u16* out, u32 n, u16 v)
{
    if (v == 0xFFFF) {
        std::memset(out, 0xFF, static_cast<size_t>(n) * sizeof(u16));
        return;
    }
    const u64 w = spread(v);
    u32 i = 0;
    for (; i + 4 <= n; i += 4)
        store4(out + i, w);
    for (; i < n; ++i)
        out[i] = v;
}

// out[i] = in[i] | bits.
inline void copyOr(u16* out, const u16* in, u32 n, u16 bits)
{
    if (bits == 0) {
        std::memcpy(out, in, static_cast<size_t>(n) * sizeof(u16));
        return;
    }
    const u64 w = spread(bits);
    u32 i = 0;
    for (; i + 4 <= n; i += 4)
        store4(out + i, load4(in + i) | w);
    for (; i < n; ++i)
        out[i] = static_cast<u16>(in[i] | bits);
}

// out[i] = in[i] & mask.
inline void copyAnd(u16* out, const u16* in, u32 n, u16 mask)
{
    if (mask == 0xFFFF) {
        std::memcpy(out, in, static_cast<size_t>(n) * sizeof(u16));
        return;
    }
    const u64 w = spread(mask);
    u32 i = 0;
    for (; i + 4 <= n; i += 4)
        store4(out + i, load4(in + i) & w);
    for (; i < n; ++i)
        out[i] = static_cast<u16>(in[i] & mask);
}

// dst[i] &= src[i] & mask: a program of the items.
inline void andInto(u16* dst, const u16* src, u32 n, u16 mask)
{
    const u64 w = spread(mask);
    u32 i = 0;
    for (; i + 4 <= n; i += 4)
        store4(dst + i, load4(dst + i) & load4(src + i) & w);
    for (; i < n; ++i)
        dst[i] = static_cast<u16>(dst[i] & src[i] & mask);
}

// The OR over i of (a[i] ^ b[i]) & mask: 0 when the arrays agree on the bits of mask.
inline u16 differing(const u16* a, const u16* b, u32 n, u16 mask)
{
    u64 acc = 0;
    u32 i = 0;
    for (; i + 4 <= n; i += 4)
        acc |= load4(a + i) ^ load4(b + i);
    acc &= spread(mask);
    u16 d = static_cast<u16>(acc | acc >> 16 | acc >> 32 | acc >> 48);
    for (; i < n; ++i)
        d = static_cast<u16>(d | ((a[i] ^ b[i]) & mask));
    return d;
}

}  // namespace sim::itemops
