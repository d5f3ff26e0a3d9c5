// The Monahans spare codes against known answers, a bit-by-bit form of each and the textbook
// 256-byte SmartMedia code, and the single-bit location of the 6-byte code.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/MonahansEcc.h"

namespace {

using Code6 = std::array<u8, 6>;
using Sector = std::vector<u8>;

Sector oneBit(u32 byte, int bit)
{
    Sector s(512, 0);
    s[byte] = static_cast<u8>(1u << bit);
    return s;
}

Sector pseudoRandom(u32 seed)
{
    Sector s(512);
    u32 x = seed;
    for (u8& b : s) {
        x = x * 1103515245u + 12345u;
        b = static_cast<u8>(x >> 16);
    }
    return s;
}

Code6 sixByte(const Sector& s, u8 width)
{
    Code6 c{};
    ECC_Monahans_6BYTE(s.data(), c.data(), width);
    return c;
}

Code6 atmel(const Sector& s)
{
    Code6 c{};
    ECC_Monahans_2_3BByte(s.data(), c.data());
    return c;
}

// The 6-byte code one data bit at a time: data bit b of byte j is bit w of word j / 2 (w = b on the
// word's low byte, 8 + b on its high byte), that is bit w % 2 of symbol w / 2.
std::array<std::array<int, 2>, 11> symbolParities(const Sector& s, u8 width)
{
    std::array<std::array<int, 2>, 11> p{};  // p[k][v]: 2-bit XOR of the symbols with address bit k = v
    for (u32 j = 0; j < 512; ++j)
        for (int b = 0; b < 8; ++b) {
            if (!((s[j] >> b) & 1))
                continue;
            const bool highByte = width == 1 ? (j & 1) != 0 : (j & 1) == 0;
            const int w = b + (highByte ? 8 : 0);
            const u32 address = 8 * (j / 2) + u32(w / 2);
            for (int k = 0; k < 11; ++k)
                p[size_t(k)][(address >> k) & 1] ^= 1 << (w % 2);
        }
    return p;
}

Code6 textbookSixByte(const Sector& s, u8 width)
{
    const auto p = symbolParities(s, width);
    u64 bits = 0;
    for (int k = 0; k < 11; ++k)
        bits |= u64(p[size_t(k)][0]) << (2 * k) | u64(p[size_t(k)][1]) << (22 + 2 * k);
    Code6 c{};
    for (int m = 0; m < 6; ++m)
        c[size_t(m)] = static_cast<u8>(bits >> (8 * m));
    return c;
}

// The textbook 256-byte SmartMedia code: LP0..LP15 over the byte index (LP2k of the bytes whose
// index has bit k clear, LP2k+1 of those with it set), CP0..CP5 over the bit index; stored
// complemented: byte 0 = ~LP7..~LP0, byte 1 = ~LP15..~LP8, byte 2 = ~CP5..~CP0 1 1 (most
// significant bit first).
std::array<u8, 3> smartMedia256(const u8* d)
{
    int lp[16] = {};
    int cp[6] = {};
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 8; ++j) {
            if (!((d[i] >> j) & 1))
                continue;
            for (int k = 0; k < 8; ++k)
                lp[2 * k + ((i >> k) & 1)] ^= 1;
            cp[(j & 1) ? 1 : 0] ^= 1;
            cp[(j & 2) ? 3 : 2] ^= 1;
            cp[(j & 4) ? 5 : 4] ^= 1;
        }
    u32 b0 = 0, b1 = 0, b2 = 0;
    for (int k = 0; k < 8; ++k) {
        b0 |= u32(lp[k]) << k;
        b1 |= u32(lp[8 + k]) << k;
    }
    for (int k = 0; k < 6; ++k)
        b2 |= u32(cp[k]) << (2 + k);
    return {static_cast<u8>(~b0), static_cast<u8>(~b1), static_cast<u8>(~b2)};
}

// Compute256's textbook form: the SmartMedia code of the pair-swapped half, its two line-parity
// bytes exchanged.
std::array<u8, 3> textbookHalf(const u8* half)
{
    u8 swapped[256];
    for (int j = 0; j < 256; ++j)
        swapped[j] = half[j ^ 1];
    const auto c = smartMedia256(swapped);
    return {c[1], c[0], c[2]};
}

TEST(MonahansEcc, SixByteKnownAnswers)
{
    struct Case {
        const char* what;
        Sector data;
        u8 width;
        Code6 code;
    };
    Sector ff(512, 0xFF);
    const Case cases[] = {
        {"zeros, 8-bit", Sector(512, 0), 1, {0, 0, 0, 0, 0, 0}},
        {"zeros, 16-bit", Sector(512, 0), 2, {0, 0, 0, 0, 0, 0}},
        {"byte 0 bit 0, 8-bit", oneBit(0, 0), 1, {0x55, 0x55, 0x15, 0x00, 0x00, 0x00}},
        {"byte 0 bit 1, 8-bit", oneBit(0, 1), 1, {0xAA, 0xAA, 0x2A, 0x00, 0x00, 0x00}},
        // Byte 1 is the low half of word 0 on 16-bit devices.
        {"byte 1 bit 0, 16-bit", oneBit(1, 0), 2, {0x55, 0x55, 0x15, 0x00, 0x00, 0x00}},
        // Byte 1 bit 0 on 8-bit devices: word 0 bit 8, symbol 4 (address 4 = bit 2 set).
        {"byte 1 bit 0, 8-bit", oneBit(1, 0), 1, {0x45, 0x55, 0x15, 0x04, 0x00, 0x00}},
        // Byte 511 bit 7: word 255 bit 15, symbol 7 bit 1, address 2047: every "set" member.
        {"byte 511 bit 7, 8-bit", oneBit(511, 7), 1, {0x00, 0x00, 0x80, 0xAA, 0xAA, 0x0A}},
        // An even number of every symbol value cancels out.
        {"all 0xFF", ff, 1, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sixByte(c.data, c.width), c.code);
        EXPECT_EQ(textbookSixByte(c.data, c.width), c.code);
    }
}

TEST(MonahansEcc, SixByteMatchesBitByBitFormAndIsLinear)
{
    for (u8 width : {u8(1), u8(2)})
        for (u32 seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(testing::Message() << "width " << int(width) << " seed " << seed);
            const Sector a = pseudoRandom(seed);
            const Sector b = pseudoRandom(seed + 1000);
            Sector x(512);
            for (size_t i = 0; i < 512; ++i)
                x[i] = static_cast<u8>(a[i] ^ b[i]);
            const Code6 ca = sixByte(a, width);
            const Code6 cb = sixByte(b, width);
            EXPECT_EQ(ca, textbookSixByte(a, width));
            Code6 sum{};
            for (size_t m = 0; m < 6; ++m)
                sum[m] = static_cast<u8>(ca[m] ^ cb[m]);
            EXPECT_EQ(sixByte(x, width), sum);
        }
}

// One flipped data bit changes exactly one member of every symbol pair, in the same symbol bit; the
// changed "set" members spell the symbol's address and the bit gives the word bit, which lead back
// to the flipped byte and bit.
TEST(MonahansEcc, SixByteLocatesASingleFlippedBit)
{
    for (u8 width : {u8(1), u8(2)}) {
        const Sector data = pseudoRandom(7 + width);
        const Code6 before = sixByte(data, width);
        for (u32 byte = 0; byte < 512; byte += 37)
            for (int bit = 0; bit < 8; ++bit) {
                Sector flipped = data;
                flipped[byte] ^= static_cast<u8>(1u << bit);
                const Code6 after = sixByte(flipped, width);
                u64 diff = 0;
                for (int m = 0; m < 6; ++m)
                    diff |= u64(before[size_t(m)] ^ after[size_t(m)]) << (8 * m);
                u32 address = 0;
                int symbolBit = -1;
                bool located = (diff >> 44) == 0;
                for (int k = 0; k < 11 && located; ++k) {
                    const u32 d0 = u32(diff >> (2 * k)) & 3u;
                    const u32 d1 = u32(diff >> (22 + 2 * k)) & 3u;
                    const u32 d = d0 | d1;
                    const int t = d == 1 ? 0 : d == 2 ? 1 : -1;
                    located = (d0 == 0) != (d1 == 0) && t >= 0 && (symbolBit < 0 || t == symbolBit);
                    symbolBit = t;
                    address |= u32(d1 != 0) << k;
                }
                ASSERT_TRUE(located) << "byte " << byte << " bit " << bit;
                const u32 word = address / 8;
                const int w = int(address % 8) * 2 + symbolBit;
                const bool highByte = w >= 8;
                const u32 foundByte = 2 * word + (width == 1 ? u32(highByte) : u32(!highByte));
                EXPECT_EQ(foundByte, byte);
                EXPECT_EQ(w % 8, bit);
            }
    }
}

TEST(MonahansEcc, AtmelKnownAnswers)
{
    struct Case {
        const char* what;
        Sector data;
        Code6 code;
    };
    const Case cases[] = {
        {"zeros", Sector(512, 0), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"byte 0 bit 0", oneBit(0, 0), {0xAA, 0xA9, 0xAB, 0xFF, 0xFF, 0xFF}},
        {"byte 256 bit 0", oneBit(256, 0), {0xFF, 0xFF, 0xFF, 0xAA, 0xA9, 0xAB}},
        // Byte 1 is read as byte 0 of the half: every "clear" member.
        {"byte 1 bit 0", oneBit(1, 0), {0xAA, 0xAA, 0xAB, 0xFF, 0xFF, 0xFF}},
        // Byte 254 is read as byte 255: every "set" member.
        {"byte 254 bit 7", oneBit(254, 7), {0x55, 0x55, 0x57, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(atmel(c.data), c.code);
    }
}

TEST(MonahansEcc, AtmelIsTheSmartMedia256CodeOfEachSwappedHalf)
{
    for (u32 seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const Sector s = pseudoRandom(seed);
        const Code6 c = atmel(s);
        const auto lo = textbookHalf(s.data());
        const auto hi = textbookHalf(s.data() + 256);
        EXPECT_EQ(c, (Code6{lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]}));
        u8 half[3];
        Compute256(s.data() + 256, half);
        EXPECT_EQ((std::array<u8, 3>{half[0], half[1], half[2]}), hi);
    }
}

}  // namespace
