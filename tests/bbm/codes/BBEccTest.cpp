// The shared 3-byte Hamming codes against known answers and a bit-by-bit reference.
#include <array>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/BBEcc.h"
#include "support/RefCodes.h"

namespace {

using Code = std::array<u8, 3>;
using Sector = std::vector<u8>;

Code eccGen3(const Sector& s, bool complement)
{
    EccGen3(s.data(), complement);
    return {ecc_gen[0], ecc_gen[1], ecc_gen[2]};
}

Code makeEcc512(Sector s)
{
    make_ecc_512(s.data());
    return {ecc_gen[0], ecc_gen[1], ecc_gen[2]};
}

Sector filled(u8 v) { return Sector(512, v); }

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

// The textbook code, one data bit at a time.
Code reference(const Sector& s)
{
    return refcodes::SmartMedia512(s.data(), false);
}

// The sector with the bytes of every 32-bit word in reverse order.
Sector wordsReversed(const Sector& s)
{
    Sector r(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        r[i] = s[(i & ~size_t(3)) + 3 - (i & 3)];
    return r;
}

Code inverted(Code c)
{
    for (u8& b : c)
        b = static_cast<u8>(~b);
    return c;
}

TEST(BbmEcc, KnownAnswers)
{
    struct Case {
        const char* what;
        Sector data;
        Code plain, complemented, make512;
    };
    const Case cases[] = {
        {"all 0x00", filled(0x00), {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}},
        {"all 0xFF", filled(0xFF), {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}},
        {"byte 0 bit 0", oneBit(0, 0), {0x55, 0x55, 0x55}, {0xAA, 0xAA, 0xAA}, {0x5A, 0x55, 0x55}},
        {"byte 511 bit 7", oneBit(511, 7), {0xAA, 0xAA, 0xAA}, {0x55, 0x55, 0x55}, {0xA5, 0xAA, 0xAA}},
        {"byte 1 bit 4", oneBit(1, 4), {0x56, 0x55, 0x95}, {0xA9, 0xAA, 0x6A}, {0x59, 0x55, 0x95}},
        {"byte 256 bit 2", oneBit(256, 2), {0x55, 0x55, 0x66}, {0xAA, 0xAA, 0x99}, {0x5A, 0x55, 0x66}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eccGen3(c.data, false), c.plain);
        EXPECT_EQ(eccGen3(c.data, true), c.complemented);
        EXPECT_EQ(makeEcc512(c.data), c.make512);
        u8 out[3] = {};
        EccGen_S(c.data.data(), out);
        EXPECT_EQ((Code{out[0], out[1], out[2]}), c.complemented);
    }
}

TEST(BbmEcc, PseudoRandomSectorsMatchTheBitByBitReference)
{
    for (u32 seed : {1u, 0xC0FFEEu, 20240611u}) {
        const Sector s = pseudoRandom(seed);
        const Code ref = reference(s);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        EXPECT_EQ(eccGen3(s, false), ref);
        EXPECT_EQ(eccGen3(s, true), inverted(ref));
        EXPECT_EQ(makeEcc512(s), reference(wordsReversed(s)));
        // Which is the reference with bits 0/1 and 2/3 of byte 0 exchanged.
        Code swapped = ref;
        swapped[0] = static_cast<u8>((ref[0] & 0xF0) | (ref[0] & 0x05) << 1 | (ref[0] & 0x0A) >> 1);
        EXPECT_EQ(makeEcc512(s), swapped);
    }
    // The sector is not changed.
    Sector s = pseudoRandom(7);
    const Sector copy = s;
    make_ecc_512(s.data());
    EccGen3(s.data(), true);
    EXPECT_EQ(s, copy);
}

TEST(BbmEcc, OneFlippedBitChangesOneBitOfEveryPair)
{
    const Sector base = pseudoRandom(99);
    enum Gen { GEN3_PLAIN, GEN3_COMPLEMENT, MAKE512 };
    auto code = [](Gen g, const Sector& s) {
        return g == MAKE512 ? makeEcc512(s) : eccGen3(s, g == GEN3_COMPLEMENT);
    };
    for (Gen g : {GEN3_PLAIN, GEN3_COMPLEMENT, MAKE512}) {
        const Code before = code(g, base);
        for (u32 pos : {0u, 1u, 2u, 3u, 77u, 255u, 256u, 300u, 510u, 511u}) {
            for (int bit : {0, 3, 7}) {
                Sector s = base;
                s[pos] = static_cast<u8>(s[pos] ^ (1u << bit));
                const Code after = code(g, s);
                const u32 diff = u32(before[0] ^ after[0]) | u32(before[1] ^ after[1]) << 8 |
                                 u32(before[2] ^ after[2]) << 16;
                EXPECT_EQ(__builtin_popcount(diff), 12) << "gen " << g << " byte " << pos << " bit " << bit;
                for (int pair = 0; pair < 12; ++pair) {
                    const u32 p = (diff >> (2 * pair)) & 3u;
                    EXPECT_TRUE(p == 1 || p == 2) << "gen " << g << " byte " << pos << " bit " << bit << " pair " << pair;
                }
            }
        }
    }
}

// ---------------------------------------------------------------- generators with no caller

TEST(BbmEcc, StreamSplitTakesOddAndEvenBitsOfTheSwappedWord)
{
    std::vector<u16> words(256, 0);
    words[0] = 0x1234;  // swapped 0x3412
    words[1] = 0xFFFF;
    words[2] = 0xAAAA;  // odd bits only
    std::vector<u8> a(256, 0xEE), b(256, 0xEE);
    stream_split(words.data(), a.data(), b.data());
    EXPECT_EQ(a[0], 0x41);
    EXPECT_EQ(b[0], 0x64);
    EXPECT_EQ(a[1], 0xFF);
    EXPECT_EQ(b[1], 0xFF);
    EXPECT_EQ(a[2], 0xFF);
    EXPECT_EQ(b[2], 0x00);
    EXPECT_EQ(a[3], 0x00);
    EXPECT_EQ(b[3], 0x00);
}

TEST(BbmEcc, StreamCodesCoverBothHalves)
{
    std::vector<u8> a(256, 0), b(256, 0);
    u8 out[6] = {};
    yaffs_ECCCalculate(a.data(), b.data(), out);
    EXPECT_EQ((std::vector<u8>(out, out + 6)), (std::vector<u8>{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}));
    // Bit 0 of byte 0 of stream b: every even pair in b's code.
    b[0] = 0x01;
    yaffs_ECCCalculate(a.data(), b.data(), out);
    EXPECT_EQ((std::vector<u8>(out, out + 6)), (std::vector<u8>{0x00, 0x00, 0x03, 0x55, 0x55, 0x57}));
    // Bit 7 of byte 255 of stream a: every odd pair in a's code.
    b[0] = 0;
    a[255] = 0x80;
    yaffs_ECCCalculate(a.data(), b.data(), out);
    EXPECT_EQ((std::vector<u8>(out, out + 6)), (std::vector<u8>{0xAA, 0xAA, 0xAB, 0x00, 0x00, 0x03}));

    // The 6-byte code of a sector of words is the two stream codes of its split.
    std::vector<u16> words(256);
    for (u32 i = 0; i < 256; ++i)
        words[i] = static_cast<u16>(i * 40503u + 17);
    u8 viaWords[6] = {};
    EccGen_IMI6B(words.data(), viaWords);
    stream_split(words.data(), a.data(), b.data());
    yaffs_ECCCalculate(a.data(), b.data(), out);
    EXPECT_EQ((std::vector<u8>(viaWords, viaWords + 6)), (std::vector<u8>(out, out + 6)));
}

// The textbook bit-by-bit reference.
Code addressParity(const Sector& s, u8 width)
{
    return refcodes::AddressParity3(s.data(), width);
}

Code eccAddressParity3(const Sector& s, u8 width)
{
    Code c = {0xEE, 0xEE, 0xEE};
    EccAddressParity3(s.data(), c.data(), width);
    return c;
}

TEST(BbmEcc, AddressParityCodeKnownAnswersAndReference)
{
    struct Case {
        const char* what;
        Sector data;
        u8 width;
        Code code;
    };
    const Case cases[] = {
        {"zeros", filled(0x00), 1, {0x00, 0x00, 0x00}},
        {"erased", filled(0xFF), 1, {0x00, 0x00, 0x00}},
        {"byte 0 bit 0", oneBit(0, 0), 1, {0xFF, 0x00, 0x0F}},
        {"byte 2 bit 0", oneBit(2, 0), 1, {0xEF, 0x10, 0x0F}},
        {"byte 511 bit 7", oneBit(511, 7), 1, {0x00, 0xFF, 0xF0}},
        // Bus word 0's low half is byte 1: address 0.
        {"bus word, byte 1 bit 0", oneBit(1, 0), 2, {0xFF, 0x00, 0x0F}},
        // Byte 0 is the high half of bus word 0: address 8.
        {"bus word, byte 0 bit 0", oneBit(0, 0), 2, {0xF7, 0x08, 0x0F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(eccAddressParity3(c.data, c.width), c.code);
        EXPECT_EQ(addressParity(c.data, c.width), c.code);
    }
    for (u32 seed : {1u, 2u, 77u, 1234u})
        for (u8 width : {u8(1), u8(2)}) {
            const Sector s = pseudoRandom(seed);
            EXPECT_EQ(eccAddressParity3(s, width), addressParity(s, width)) << seed << " width " << int(width);
        }
}

// One flipped data bit changes 12 code bits, one of each pair, and the changed "1" members spell
// the bit's address.
TEST(BbmEcc, AddressParityCodeLocatesASingleFlippedBit)
{
    const Sector s = pseudoRandom(9);
    for (u32 at : {0u, 13u, 2048u + 5u, 4095u}) {
        Sector t = s;
        t[at / 8] = static_cast<u8>(t[at / 8] ^ (1u << (at % 8)));
        const Code a = eccAddressParity3(s, 1), b = eccAddressParity3(t, 1);
        u32 address = 0;
        for (int k = 0; k < 12; ++k) {
            const int zero = k < 8 ? (a[0] ^ b[0]) >> k & 1 : (a[2] ^ b[2]) >> (k - 8) & 1;
            const int one = k < 8 ? (a[1] ^ b[1]) >> k & 1 : (a[2] ^ b[2]) >> (k - 4) & 1;
            EXPECT_NE(zero, one) << at << " bit " << k;
            address |= u32(one) << k;
        }
        EXPECT_EQ(address, at);
    }
}

}  // namespace
