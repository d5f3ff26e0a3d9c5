// The line/column parity set of a byte block (the SmartMedia-style Hamming family) and per-scheme
// layouts of it.
//
// Data bit b (0 = least significant) of byte i has the bit address A = 8i + b. For address bit q
// the set holds P(q, 0) and P(q, 1): the parities of the data bits whose address has bit q clear
// and set. The set is a u32 with P(q, v) in bit 2q + v: column parities C(n, v) = P(n, v) for
// n = 0..2 (over the XOR of all bytes), line parities L(k, v) = P(k + 3, v) for the byte-index bits
// k = 0..lineBits-1. Index bits beyond the block are allowed: their "set" group is empty, so
// L(k, 1) = 0 and L(k, 0) is the parity of the whole block.
//
// A code is a ParityLayout applied to the set: each code bit carries one parity, possibly
// complemented, or a constant. Code bit 8m + j is bit j of stored byte m.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "include/NandTypes.h"

namespace codes {

class LineColumnParity {
public:
    static constexpr int kMaxLineBits = 13;  // 2 x (13 + 3) parities fill the u32

    // The parity set of data[0..bytes-1]; byte indexes are taken modulo 2^lineBits.
    static u32 Compute(const u8* data, size_t bytes, int lineBits);
};

// Where a code bit comes from: a parity of the set, complemented or not, or a constant.
using ParitySource = u8;
constexpr ParitySource kComplemented = 0x80;
constexpr ParitySource kZeroBit = 0x40;
constexpr ParitySource kOneBit = kZeroBit | kComplemented;
constexpr ParitySource Column(int n, int v) { return ParitySource(2 * n + v); }
constexpr ParitySource Line(int k, int v) { return ParitySource(2 * (k + 3) + v); }
constexpr ParitySource Not(ParitySource s) { return ParitySource(s ^ kComplemented); }

class ParityLayout {
public:
    // sources[j] feeds code bit j (at most 32); bits without a source are 0.
    ParityLayout(const ParitySource* sources, int count);
    ParityLayout(std::initializer_list<ParitySource> sources);

    // The code of a parity set: four table look-ups.
    u32 Apply(u32 set) const
    {
        return constant_ ^ byteMap_[0][set & 0xFF] ^ byteMap_[1][(set >> 8) & 0xFF] ^
               byteMap_[2][(set >> 16) & 0xFF] ^ byteMap_[3][set >> 24];
    }

    // The code bits the layout fills (the parity-carrying and constant ones).
    u32 UsedBits() const { return used_; }

private:
    u32 byteMap_[4][256];  // code bits fed by each byte of the set
    u32 constant_ = 0;     // constants and complements
    u32 used_ = 0;
};

// The code of data[0..bytes-1] laid out by layout.
inline u32 ParityCode(const u8* data, size_t bytes, int lineBits, const ParityLayout& layout)
{
    return layout.Apply(LineColumnParity::Compute(data, bytes, lineBits));
}

// code's bytes 0..count-1, least significant first.
inline void StoreLE(u32 code, u8* out, int count)
{
    for (int m = 0; m < count; ++m)
        out[m] = u8(code >> (8 * m));
}

}  // namespace codes
