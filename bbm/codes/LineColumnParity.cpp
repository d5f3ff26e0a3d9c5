#include "bbm/codes/LineColumnParity.h"

#include "include/ByteOrder.h"

namespace codes {

namespace {

// Per byte value: bits 0..5 its column parities C(n, v) at 2n + v, bit 6 its parity.
struct ByteTable {
    u8 entry[256];
    constexpr ByteTable() : entry()
    {
        for (int x = 0; x < 256; ++x) {
            int bits = 0;
            for (int b = 0; b < 8; ++b) {
                if (!((x >> b) & 1))
                    continue;
                for (int n = 0; n < 3; ++n)
                    bits ^= 1 << (2 * n + ((b >> n) & 1));
            }
            entry[x] = u8(bits | (__builtin_popcount(unsigned(x)) & 1) << 6);
        }
    }
};
constexpr ByteTable kByte;

// Bits 0..15 of v spread to the even bits 0..30.
inline u32 Spread(u32 v)
{
    v &= 0xFFFFu;
    v = (v | v << 8) & 0x00FF00FFu;
    v = (v | v << 4) & 0x0F0F0F0Fu;
    v = (v | v << 2) & 0x33333333u;
    v = (v | v << 1) & 0x55555555u;
    return v;
}

}  // namespace

u32 LineColumnParity::Compute(const u8* data, size_t bytes, int lineBits)
{
    // Eight bytes at a time: their parities in bits 0, 8, .. 56 (byte j of the word in bits 8j).
    constexpr u64 kLow = 0x0101010101010101ull;
    u64 x64 = 0;
    u64 oddBytes = 0;     // XOR of the words' byte parities
    u32 oddWordXor = 0;   // XOR of the indexes of the words with an odd count of odd-parity bytes
    size_t i = 0;
    for (u32 w = 0; i + 8 <= bytes; i += 8, ++w) {
        const u64 v = u64(LoadLE32(data + i)) | u64(LoadLE32(data + i + 4)) << 32;
        x64 ^= v;
        u64 p = v ^ v >> 4;
        p ^= p >> 2;
        p ^= p >> 1;
        p &= kLow;
        oddBytes ^= p;
        oddWordXor ^= w & (0u - u32(((p * kLow) >> 56) & 1));
    }
    auto parity64 = [](u64 v) { return u32(((v * kLow) >> 56) & 1); };
    u32 total = parity64(oddBytes);
    u32 oddIndexXor = oddWordXor << 3 | parity64(oddBytes & 0x0100010001000100ull) |
                      parity64(oddBytes & 0x0101000001010000ull) << 1 | parity64(oddBytes & 0x0101010100000000ull) << 2;
    x64 ^= x64 >> 32;
    x64 ^= x64 >> 16;
    x64 ^= x64 >> 8;
    u32 x = kByte.entry[x64 & 0xFF];
    // The bytes after the last whole word.
    for (; i < bytes; ++i) {
        const u32 e = kByte.entry[data[i]];
        x ^= e;
        const u32 odd = (e >> 6) & 1u;
        oddIndexXor ^= u32(i) & (0u - odd);
        total ^= odd;
    }
    const u32 mask = (1u << lineBits) - 1;
    const u32 set1 = oddIndexXor & mask;            // L(k, 1)
    const u32 set0 = set1 ^ (mask & (0u - total));  // L(k, 0)
    const u32 lines = Spread(set0) | Spread(set1) << 1;
    return (x & 0x3Fu) | lines << 6;
}

ParityLayout::ParityLayout(const ParitySource* sources, int count) : byteMap_()
{
    for (int j = 0; j < count && j < 32; ++j) {
        const ParitySource s = sources[j];
        const u32 bit = 1u << j;
        used_ |= bit;
        if (s & kComplemented)
            constant_ ^= bit;
        if (s & kZeroBit)
            continue;
        const int p = s & 0x1F;
        for (int v = 0; v < 256; ++v)
            if ((v >> (p % 8)) & 1)
                byteMap_[p / 8][v] ^= bit;
    }
}

ParityLayout::ParityLayout(std::initializer_list<ParitySource> sources)
    : ParityLayout(sources.begin(), int(sources.size()))
{
}

}  // namespace codes
