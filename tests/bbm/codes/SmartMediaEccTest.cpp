// The SmartMedia boot-record codes against known answers, the textbook 512-byte code and a
// bit-by-bit parity reference, and their single-bit error location.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/SmartMediaEcc.h"
#include "support/RefCodes.h"

namespace {

using Bytes = std::vector<u8>;

Bytes pseudoRandom(size_t n, u32 seed)
{
    Bytes s(n);
    u32 x = seed;
    for (u8& b : s) {
        x = x * 1103515245u + 12345u;
        b = static_cast<u8>(x >> 16);
    }
    return s;
}

Bytes oneBit(size_t n, u32 byte, int bit)
{
    Bytes s(n, 0);
    s[byte] = static_cast<u8>(1u << bit);
    return s;
}

// The code as stored, low byte first.
Bytes stored(u32 code, int count)
{
    Bytes b;
    for (int m = 0; m < count; ++m)
        b.push_back(u8(code >> (8 * m)));
    return b;
}

// The standard complemented 512-byte code, its 24-bit value rotated right by 2 bits.
u32 rotatedReference(const Bytes& s)
{
    const std::array<u8, 3> c = refcodes::SmartMedia512(s.data(), true);
    const u32 v = u32(c[0]) | u32(c[1]) << 8 | u32(c[2]) << 16;
    return ((v >> 2) | (v << 22)) & 0xFFFFFFu;
}

// The 10-bit code from the parities of the five address bits of three bytes: address bit 4 is the
// word index, bits 0..3 the position in the word.
u32 threeByteReference(const Bytes& s)
{
    const auto p = refcodes::AddressParities(s.data(), 3, 5);
    u32 v = u32(p[4][0]) | u32(p[4][1]) << 1;
    for (int n = 0; n < 4; ++n)
        v |= u32(p[size_t(n)][0]) << (2 + 2 * n) | u32(p[size_t(n)][1]) << (3 + 2 * n);
    return ~v & 0x3FFu;
}

std::vector<u16> littleEndianWords(const Bytes& s)
{
    std::vector<u16> w(s.size() / 2);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<u16>(s[2 * i] | s[2 * i + 1] << 8);
    return w;
}

TEST(SmartMediaEcc, KnownAnswers)
{
    struct Case {
        const char* what;
        Bytes data;
        Bytes code;
    };
    const Case sectors[] = {
        {"all 0x00", Bytes(512, 0x00), {0xFF, 0xFF, 0xFF}},
        {"all 0xFF", Bytes(512, 0xFF), {0xFF, 0xFF, 0xFF}},
        {"byte 1 bit 0", oneBit(512, 1, 0), {0xAA, 0xAA, 0x6A}},
        {"byte 0 bit 0", oneBit(512, 0, 0), {0xAA, 0xAA, 0xAA}},
        {"byte 511 bit 7", oneBit(512, 511, 7), {0x55, 0x55, 0x55}},
    };
    for (const Case& c : sectors) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stored(make_ecc_512byte(c.data.data()), 3), c.code);
        EXPECT_EQ(stored(make_ecc_256word(littleEndianWords(c.data).data()), 3), c.code);
    }
    const Case triples[] = {
        {"three 0x00", Bytes(3, 0x00), {0xFF, 0x03}},
        {"three 0xFF", Bytes(3, 0xFF), {0xFF, 0x03}},
        {"byte 2 bit 0", oneBit(3, 2, 0), {0xA9, 0x02}},
        {"byte 1 bit 7", oneBit(3, 1, 7), {0x56, 0x01}},
    };
    for (const Case& c : triples) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stored(make_ecc_3byte(c.data.data()), 2), c.code);
    }
}

TEST(SmartMediaEcc, RandomDataMatchesTheRotatedTextbookCode)
{
    for (u32 seed : {1u, 0xC0FFEEu, 20240611u, 77u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Bytes s = pseudoRandom(512, seed);
        EXPECT_EQ(make_ecc_512byte(s.data()), rotatedReference(s));
        EXPECT_EQ(make_ecc_256word(littleEndianWords(s).data()), rotatedReference(s));
        const Bytes t = pseudoRandom(3, seed);
        EXPECT_EQ(make_ecc_3byte(t.data()), threeByteReference(t));
    }
}

// One flipped data bit changes one member of every pair; the changed "set" members spell the
// flipped bit's word index (pairs 0..7) and position (the last four pairs).
u32 locate(u32 diff, int wordBits, bool& ok)
{
    const int pairs = wordBits + 4;
    u32 wordIndex = 0, position = 0;
    ok = true;
    for (int k = 0; k < pairs; ++k) {
        const u32 p = (diff >> (2 * k)) & 3u;
        ok = ok && (p == 1 || p == 2);
        const u32 set = p == 2;
        if (k < wordBits)
            wordIndex |= set << k;
        else
            position |= set << (k - wordBits);
    }
    return 16 * wordIndex + position;
}

TEST(SmartMediaEcc, OneFlippedBitIsLocated)
{
    const Bytes base = pseudoRandom(512, 99);
    const u32 before = make_ecc_512byte(base.data());
    for (u32 pos : {0u, 1u, 2u, 77u, 256u, 301u, 510u, 511u})
        for (int bit : {0, 4, 7}) {
            Bytes s = base;
            s[pos] = static_cast<u8>(s[pos] ^ (1u << bit));
            bool ok = false;
            EXPECT_EQ(locate(before ^ make_ecc_512byte(s.data()), 8, ok), 8 * pos + u32(bit));
            EXPECT_TRUE(ok) << "byte " << pos << " bit " << bit;
        }
    const Bytes triple = pseudoRandom(3, 5);
    const u32 before3 = make_ecc_3byte(triple.data());
    for (u32 pos = 0; pos < 3; ++pos)
        for (int bit = 0; bit < 8; ++bit) {
            Bytes s = triple;
            s[pos] = static_cast<u8>(s[pos] ^ (1u << bit));
            bool ok = false;
            EXPECT_EQ(locate(before3 ^ make_ecc_3byte(s.data()), 1, ok), 8 * pos + u32(bit));
            EXPECT_TRUE(ok) << "byte " << pos << " bit " << bit;
        }
}

}  // namespace
