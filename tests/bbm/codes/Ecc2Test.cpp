// The version-2 spare codes against their known answers and against the textbook address
// parities bit by bit (each code bit the complement of one parity, in the tables' order), and
// the Hamming property: one flipped data bit changes one member of every parity pair.
#include <array>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/Ecc2.h"
#include "support/RefCodes.h"

namespace {

using Bytes = std::vector<u8>;

// A code bit: the complement of L(k, v) ('L') or C(n, v) ('C'), or a constant ('0', '1').
struct Bit {
    char kind;
    int k, v;
};

// The tables of the two codes, byte by byte, bit 0 first.
const Bit k256[24] = {
    {'L', 1, 0}, {'L', 2, 0}, {'L', 3, 0}, {'L', 4, 0}, {'L', 5, 0}, {'L', 6, 0}, {'L', 7, 0}, {'0', 0, 0},
    {'L', 5, 1}, {'L', 6, 1}, {'L', 7, 1}, {'0', 0, 0}, {'C', 0, 0}, {'C', 1, 0}, {'C', 2, 0}, {'L', 0, 0},
    {'C', 0, 1}, {'C', 1, 1}, {'C', 2, 1}, {'L', 0, 1}, {'L', 1, 1}, {'L', 2, 1}, {'L', 3, 1}, {'L', 4, 1},
};
const Bit k8[16] = {
    {'C', 0, 0}, {'C', 1, 0}, {'C', 2, 0}, {'L', 0, 0}, {'L', 1, 0}, {'L', 2, 0}, {'L', 3, 0}, {'0', 0, 0},
    {'C', 0, 1}, {'C', 1, 1}, {'C', 2, 1}, {'L', 0, 1}, {'L', 1, 1}, {'L', 2, 1}, {'1', 0, 0}, {'0', 0, 0},
};

// The code from the textbook parities: address bits 0..2 the column parities, 3.. the line
// parities of the byte index.
Bytes reference(const Bytes& data, const Bit* table, int bits, int lineBits)
{
    const auto p = refcodes::AddressParities(data.data(), data.size(), lineBits + 3);
    Bytes code(size_t(bits / 8), 0);
    for (int j = 0; j < bits; ++j) {
        const Bit& b = table[j];
        int value = 0;
        if (b.kind == '1')
            value = 1;
        else if (b.kind == 'C')
            value = 1 ^ p[size_t(b.k)][size_t(b.v)];
        else if (b.kind == 'L')
            value = 1 ^ p[size_t(b.k + 3)][size_t(b.v)];
        code[size_t(j / 8)] |= u8(value << (j % 8));
    }
    return code;
}

Bytes code256(const Bytes& d)
{
    Bytes c(3, 0x55);
    make_ecc_256_ECC2(c.data(), d.data());
    return c;
}

Bytes code8(const Bytes& d)
{
    Bytes c(2, 0x55);
    make_ecc_8_ECC2(c.data(), d.data());
    return c;
}

int changedBits(const Bytes& a, const Bytes& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += __builtin_popcount(unsigned(a[i] ^ b[i]));
    return n;
}

TEST(Ecc2Codes, KnownAnswers)
{
    for (u8 fill : {u8(0x00), u8(0xFF)}) {
        EXPECT_EQ(code256(Bytes(256, fill)), (Bytes{0x7F, 0xF7, 0xFF})) << int(fill);
        EXPECT_EQ(code8(Bytes(8, fill)), (Bytes{0x7F, 0x7F})) << int(fill);
    }
    // One bit, bit 0 of byte 0: every "clear" group holds it (those bits drop to 0).
    Bytes d256(256, 0), d8(8, 0);
    d256[0] = d8[0] = 0x01;
    EXPECT_EQ(code256(d256), (Bytes{0x00, 0x07, 0xFF}));
    EXPECT_EQ(code8(d8), (Bytes{0x00, 0x7F}));
    // Bit 7 of the last byte: every "set" group holds it.
    d256.assign(256, 0);
    d8.assign(8, 0);
    d256[255] = d8[7] = 0x80;
    EXPECT_EQ(code256(d256), (Bytes{0x7F, 0xF0, 0x00}));
    EXPECT_EQ(code8(d8), (Bytes{0x3F, 0x40}));  // index 7 has bit 3 clear
}

TEST(Ecc2Codes, EqualTheTextbookParitiesAndAFlippedBitChangesEveryPair)
{
    struct Case {
        const char* what;
        size_t bytes;
        const Bit* table;
        int bits, lineBits, pairs;
        Bytes (*code)(const Bytes&);
    };
    // 256 bytes: 11 pairs; 8 bytes: 7 pairs (of index bit 3 only the "clear" member can change).
    const Case cases[] = {{"256 bytes", 256, k256, 24, 8, 11, code256}, {"8 bytes", 8, k8, 16, 4, 7, code8}};
    std::mt19937 rng(102);
    for (const Case& c : cases) {
        for (int round = 0; round < 200; ++round) {
            Bytes d(c.bytes);
            for (u8& b : d)
                b = u8(rng());
            const Bytes before = c.code(d);
            ASSERT_EQ(before, reference(d, c.table, c.bits, c.lineBits)) << c.what << " round " << round;
            d[rng() % c.bytes] ^= u8(1u << (rng() % 8));
            EXPECT_EQ(changedBits(before, c.code(d)), c.pairs) << c.what << " round " << round;
        }
    }
}

}  // namespace
