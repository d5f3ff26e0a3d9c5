// Also the 13-byte sector code of the pair-skip map records (the same t = 8 code in another order).
//
// The i.MX51 controller's view of a chunk protected by a binary BCH code over GF(2^13)
// (x^13 + x^4 + x^3 + x + 1), worked out from the stored bytes alone: the message is the chunk's
// bytes as little-endian 16-bit words, bit 15 first, every bit inverted, the first bit the highest
// degree; the r parity coefficients follow from x^(r-1) down in the stored little-endian words,
// bit 15 first, inverted. The reference decoder of RefCodes corrects the codeword; the corrected
// bits go back into the bytes.
#pragma once

#include <vector>

#include "include/NandTypes.h"
#include "tests/support/RefCodes.h"

namespace testkit {

inline const refcodes::Field& Gf13Field()
{
    static const refcodes::Field f(13, 0x201B);
    return f;
}

// Bit i (0 = first) of the inverted little-endian word stream of bytes.
inline u8 Imx51StreamBit(const u8* bytes, size_t i)
{
    const size_t w = i / 16;
    const unsigned word = unsigned(bytes[2 * w]) | unsigned(bytes[2 * w + 1]) << 8;
    return u8(((word >> (15 - i % 16)) & 1) ^ 1);
}

inline void Imx51StreamBitSet(u8* bytes, size_t i, u8 bit)
{
    const size_t w = i / 16;
    const size_t at = 2 * w + ((15 - i % 16) >= 8 ? 1 : 0);
    const unsigned mask = 1u << ((15 - i % 16) % 8);
    if (bit ^ 1)
        bytes[at] = u8(bytes[at] | mask);
    else
        bytes[at] = u8(bytes[at] & ~mask);
}

// The codeword of `bytes` data bytes and the stored code, coefficients by degree.
inline std::vector<u8> Imx51Codeword(const u8* data, size_t bytes, const u8* code, int r)
{
    const size_t k = 8 * bytes;
    std::vector<u8> c(size_t(r) + k);
    for (size_t i = 0; i < k; ++i)
        c[size_t(r) + k - 1 - i] = Imx51StreamBit(data, i);
    for (int j = 0; j < r; ++j)
        c[size_t(r - 1 - j)] = Imx51StreamBit(code, size_t(j));
    return c;
}

// Whether the stored chunk is a codeword of the t-error code (r = 13t parity bits).
inline bool Imx51IsCodeword(const u8* data, size_t bytes, const u8* code, int t)
{
    return refcodes::BchIsCodeword(Gf13Field(), Imx51Codeword(data, bytes, code, 13 * t), 2 * t);
}

// Corrects up to t flipped bits of the data and the code's parity bits in place; false when the
// decoder cannot.
inline bool Imx51Correct(u8* data, size_t bytes, u8* code, int t)
{
    const int r = 13 * t;
    std::vector<u8> c = Imx51Codeword(data, bytes, code, r);
    if (!refcodes::BchCorrect(Gf13Field(), c, t))
        return false;
    const size_t k = 8 * bytes;
    for (size_t i = 0; i < k; ++i)
        Imx51StreamBitSet(data, i, c[size_t(r) + k - 1 - i]);
    for (int j = 0; j < r; ++j)
        Imx51StreamBitSet(code, size_t(j), c[size_t(r - 1 - j)]);
    return true;
}

// ---- The 13-byte sector code: a 512-byte sector and 3 user bytes, read as the bytes
// 1, 0, 3, 2, .., 511, 510, 514, 513, 512, each from bit 0 up, the first bit the highest degree;
// the 104 parity coefficients stored as bit j of byte k = x^(8k + j); nothing inverted.

constexpr size_t kSector13Bytes = 515;
constexpr int kSector13Parity = 104;

// The data byte that is message byte n.
inline size_t Sector13ByteOf(size_t n) { return n < 512 ? (n ^ 1) : 514 - (n - 512); }

inline std::vector<u8> Sector13Codeword(const u8* data, const u8* code)
{
    const size_t k = 8 * kSector13Bytes;
    std::vector<u8> c(size_t(kSector13Parity) + k);
    for (size_t i = 0; i < k; ++i)
        c[size_t(kSector13Parity) + k - 1 - i] = u8((data[Sector13ByteOf(i / 8)] >> (i % 8)) & 1);
    for (int j = 0; j < kSector13Parity; ++j)
        c[size_t(j)] = u8((code[j / 8] >> (j % 8)) & 1);
    return c;
}

inline bool Sector13IsCodeword(const u8* data, const u8* code)
{
    return refcodes::BchIsCodeword(Gf13Field(), Sector13Codeword(data, code), 16);
}

// Corrects up to 8 flipped bits of the 515 data bytes and the 13 code bytes in place; false when
// the decoder cannot.
inline bool Sector13Correct(u8* data, u8* code)
{
    std::vector<u8> c = Sector13Codeword(data, code);
    if (!refcodes::BchCorrect(Gf13Field(), c, 8))
        return false;
    const size_t k = 8 * kSector13Bytes;
    auto put = [](u8& byte, unsigned bit, u8 v) { byte = u8(v ? byte | (1u << bit) : byte & ~(1u << bit)); };
    for (size_t i = 0; i < k; ++i)
        put(data[Sector13ByteOf(i / 8)], unsigned(i % 8), c[size_t(kSector13Parity) + k - 1 - i]);
    for (int j = 0; j < kSector13Parity; ++j)
        put(code[j / 8], unsigned(j % 8), c[size_t(j)]);
    return true;
}

}  // namespace testkit
