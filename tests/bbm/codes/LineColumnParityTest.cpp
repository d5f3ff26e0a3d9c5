// The line/column parity engine against the textbook parities, and every Hamming-family member
// configured as its scheme lays the code out, with the known answers of each member.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/BBEcc.h"
#include "bbm/codes/LineColumnParity.h"
#include "support/RefCodes.h"

namespace {

using codes::Column;
using codes::Line;
using codes::Not;
using codes::ParityLayout;
using codes::ParitySource;
using Bytes = std::vector<u8>;

Bytes randomBytes(std::mt19937& rng, size_t n)
{
    Bytes b(n);
    for (u8& v : b)
        v = u8(rng());
    return b;
}

// The textbook parities in the engine's set order (P(q, v) in bit 2q + v).
u32 textbookSet(const Bytes& d, int lineBits)
{
    const auto p = refcodes::AddressParities(d.data(), d.size(), lineBits + 3);
    u32 set = 0;
    for (int q = 0; q < lineBits + 3; ++q)
        set |= u32(p[size_t(q)][0]) << (2 * q) | u32(p[size_t(q)][1]) << (2 * q + 1);
    return set;
}

TEST(LineColumnParity, EqualsTheTextbookParitiesOnRandomBlocks)
{
    std::mt19937 rng(20240611);
    struct Case {
        size_t bytes;
        int lineBits;
    };
    // Whole index ranges, and index bits beyond the block (their "set" group empty).
    const Case cases[] = {{512, 9}, {256, 8}, {3, 2}, {4, 2}, {8, 4}, {128, 7}, {512, 10}, {512, 13}, {100, 7}};
    for (const Case& c : cases)
        for (int round = 0; round < 4; ++round) {
            const Bytes d = randomBytes(rng, c.bytes);
            EXPECT_EQ(codes::LineColumnParity::Compute(d.data(), d.size(), c.lineBits), textbookSet(d, c.lineBits))
                << c.bytes << " bytes, " << c.lineBits << " line bits";
        }
}

TEST(LineColumnParity, OneFlippedBitIsLocatedFromTheCodes)
{
    std::mt19937 rng(7);
    auto pairs = [](u32 set, int q) {
        std::vector<std::array<int, 2>> p(static_cast<size_t>(q));
        for (int i = 0; i < q; ++i)
            p[size_t(i)] = {int((set >> (2 * i)) & 1), int((set >> (2 * i + 1)) & 1)};
        return p;
    };
    for (int round = 0; round < 64; ++round) {
        const size_t bytes = round % 2 ? 256 : 512;
        const int lineBits = bytes == 256 ? 8 : 9;
        Bytes d = randomBytes(rng, bytes);
        const u32 before = codes::LineColumnParity::Compute(d.data(), bytes, lineBits);
        const u32 address = u32(rng() % (8 * bytes));
        d[address / 8] ^= u8(1u << (address % 8));
        const u32 after = codes::LineColumnParity::Compute(d.data(), bytes, lineBits);
        EXPECT_EQ(__builtin_popcount(before ^ after), lineBits + 3);
        u32 located = 0;
        ASSERT_TRUE(refcodes::LocateSingleBit(pairs(before, lineBits + 3), pairs(after, lineBits + 3), located));
        EXPECT_EQ(located, address);
    }
}

// ---------------------------------------------------------------- the family's layouts

// The EccGen3 layout: line pairs 0..8, then the column pairs, complemented or not.
ParityLayout smartMedia(bool complement)
{
    std::vector<ParitySource> s;
    for (int k = 0; k < 9; ++k)
        for (int v = 0; v < 2; ++v)
            s.push_back(Line(k, v));
    for (int n = 0; n < 3; ++n)
        for (int v = 0; v < 2; ++v)
            s.push_back(Column(n, v));
    if (complement)
        for (ParitySource& x : s)
            x = Not(x);
    return ParityLayout(s.data(), int(s.size()));
}

ParityLayout fromList(std::vector<ParitySource> s, bool complement = false)
{
    if (complement)
        for (ParitySource& x : s)
            if (!(x & codes::kZeroBit))  // constants stay as they are
                x = Not(x);
    return ParityLayout(s.data(), int(s.size()));
}

// Address bit q of the bit address 8 x byte + bit, as a parity source.
ParitySource addressBit(int q, int v) { return q < 3 ? Column(q, v) : Line(q - 3, v); }

// The scheme code in which P1(j) of address bit j sits at V bit pos[j] and P0(j) one lower, V's bit
// 23 first in byte 0, complemented.
ParityLayout positionTable(const int pos[12])
{
    std::vector<ParitySource> s(24, codes::kZeroBit);
    auto codeBit = [](int vbit) { return 8 * (2 - vbit / 8) + vbit % 8; };
    for (int j = 0; j < 12; ++j) {
        s[size_t(codeBit(pos[j]))] = Not(addressBit(j, 1));
        s[size_t(codeBit(pos[j] - 1))] = Not(addressBit(j, 0));
    }
    return ParityLayout(s.data(), int(s.size()));
}

Bytes oneBit(size_t bytes, size_t byte, int bit)
{
    Bytes d(bytes, 0);
    d[byte] = u8(1u << bit);
    return d;
}

Bytes withByte(size_t bytes, size_t byte, u8 v)
{
    Bytes d(bytes, 0);
    d[byte] = v;
    return d;
}

TEST(LineColumnParity, FamilyMembersReproduceTheirKnownAnswers)
{
    const int getEcc8[12] = {15, 1, 3, 5, 7, 17, 19, 21, 23, 9, 11, 13};
    const int getEcc16[12] = {13, 15, 1, 3, 5, 7, 17, 19, 21, 23, 9, 11};

    // make_ecc_512byte: word index bits (byte index bits 1..8) in bits 0..15, bit-position bits 0..2
    // (columns) and 3 (byte index bit 0) in bits 16..23; complemented.
    std::vector<ParitySource> word512;
    for (int k = 1; k <= 8; ++k)
        word512.insert(word512.end(), {Line(k, 0), Line(k, 1)});
    word512.insert(word512.end(), {Column(0, 0), Column(0, 1), Column(1, 0), Column(1, 1), Column(2, 0),
                                   Column(2, 1), Line(0, 0), Line(0, 1)});
    // make_ecc_3byte: word index bit 0, then bit-position bits 0..3; complemented.
    const std::vector<ParitySource> word3 = {Line(1, 0), Line(1, 1), Column(0, 0), Column(0, 1), Column(1, 0),
                                             Column(1, 1), Column(2, 0), Column(2, 1), Line(0, 0), Line(0, 1)};
    // GetECC with the parity byte: EccGen3 complemented, then bits 4 and 6 the complemented total
    // parity (L(9, 0) of a 512-byte block), bits 5 and 7 set.
    std::vector<ParitySource> getEccParity;
    for (int k = 0; k < 9; ++k)
        getEccParity.insert(getEccParity.end(), {Not(Line(k, 0)), Not(Line(k, 1))});
    for (int n = 0; n < 3; ++n)
        getEccParity.insert(getEccParity.end(), {Not(Column(n, 0)), Not(Column(n, 1))});
    getEccParity.insert(getEccParity.end(), {codes::kZeroBit, codes::kZeroBit, codes::kZeroBit, codes::kZeroBit,
                                             Not(Line(9, 0)), codes::kOneBit, Not(Line(9, 0)), codes::kOneBit});
    // The Hamming word over the group-reversed sector (byte index bits 0 and 1 inverted, so their pairs
    // exchanged): bits 16..18 C(0..2, 0), 19..27 L(0..8, 0), bits 0..2 C(0..2, 1), 3..11 L(0..8, 1).
    std::vector<ParitySource> hammingWord(28, codes::kZeroBit);
    for (int n = 0; n < 3; ++n) {
        hammingWord[size_t(16 + n)] = Column(n, 0);
        hammingWord[size_t(n)] = Column(n, 1);
    }
    for (int k = 0; k < 9; ++k) {
        const int flip = k < 2 ? 1 : 0;
        hammingWord[size_t(19 + k)] = Line(k, 0 ^ flip);
        hammingWord[size_t(3 + k)] = Line(k, 1 ^ flip);
    }
    // ECC_Hamming_3BYTE: byte 1 the "set" members of address bits 0..7, byte 0 the "clear" ones,
    // byte 2 bits 4..7 / 0..3 those of address bits 8..11. Width 2 takes the bytes as big-endian
    // words: byte index bit 0 inverted.
    auto hamming3 = [](int width) {
        std::vector<ParitySource> s(24);
        for (int k = 0; k < 12; ++k) {
            int one = 1, zero = 0;
            if (width == 2 && k == 3)
                std::swap(one, zero);
            const size_t setBit = k < 8 ? size_t(8 + k) : size_t(16 + 4 + k - 8);
            const size_t clearBit = k < 8 ? size_t(k) : size_t(16 + k - 8);
            s[setBit] = addressBit(k, one);
            s[clearBit] = addressBit(k, zero);
        }
        return s;
    };
    // Compute256 over the pair-swapped half (byte index bit 0 inverted), complemented: byte 0 L(4..7),
    // byte 1 L(0..3) (the "clear" member first), byte 2 bits 2..7 C(0,0) C(0,1) C(1,0) C(1,1) C(2,0)
    // C(2,1), bits 0..1 complemented zeros (ones).
    std::vector<ParitySource> compute256;
    for (int k : {4, 5, 6, 7, 0, 1, 2, 3})
        compute256.insert(compute256.end(), {Line(k, k == 0 ? 1 : 0), Line(k, k == 0 ? 0 : 1)});
    compute256.insert(compute256.end(), {codes::kOneBit, codes::kOneBit, Column(0, 0), Column(0, 1), Column(1, 0),
                                         Column(1, 1), Column(2, 0), Column(2, 1)});
    // GetECCVal: byte 0 C(0..2, 0) L(0..4, 0), byte 1 L(5..8, 0), byte 2 and 3 the same with the "set"
    // members; not complemented.
    std::vector<ParitySource> getEccVal;
    for (int v = 0; v < 2; ++v) {
        getEccVal.insert(getEccVal.end(), {Column(0, v), Column(1, v), Column(2, v)});
        for (int k = 0; k < 9; ++k)
            getEccVal.push_back(Line(k, v));
        getEccVal.insert(getEccVal.end(), {codes::kZeroBit, codes::kZeroBit, codes::kZeroBit, codes::kZeroBit});
    }
    // make_ecc_256_ECC2 and make_ecc_8_ECC2 (complemented, constant zeros kept).
    const std::vector<ParitySource> ecc2_256 = {
        Line(1, 0), Line(2, 0), Line(3, 0), Line(4, 0), Line(5, 0), Line(6, 0), Line(7, 0), codes::kZeroBit,
        Line(5, 1), Line(6, 1), Line(7, 1), codes::kZeroBit, Column(0, 0), Column(1, 0), Column(2, 0), Line(0, 0),
        Column(0, 1), Column(1, 1), Column(2, 1), Line(0, 1), Line(1, 1), Line(2, 1), Line(3, 1), Line(4, 1)};
    const std::vector<ParitySource> ecc2_8 = {
        Column(0, 0), Column(1, 0), Column(2, 0), Line(0, 0), Line(1, 0), Line(2, 0), Line(3, 0), codes::kZeroBit,
        Column(0, 1), Column(1, 1), Column(2, 1), Line(0, 1), Line(1, 1), Line(2, 1), Line(3, 1), codes::kZeroBit};
    // UpdateECCLargeBlk per 256 bytes: E1 (bits 0..10 the "set" members of address bits 0..10), then E2
    // (the "clear" ones), 16 bits each.
    std::vector<ParitySource> largeBlk(32, codes::kZeroBit);
    for (int i = 0; i <= 10; ++i) {
        largeBlk[size_t(i)] = addressBit(i, 1);
        largeBlk[size_t(16 + i)] = addressBit(i, 0);
    }
    // DclEccGenerate: bits 0..5 the columns, then line pairs 0..12; complemented.
    std::vector<ParitySource> dcl = {Column(0, 0), Column(0, 1), Column(1, 0), Column(1, 1), Column(2, 0), Column(2, 1)};
    for (int k = 0; k < 13; ++k)
        dcl.insert(dcl.end(), {Line(k, 0), Line(k, 1)});
    // NANDCalcSwEcc: bits 0..2 C(0..2, 1), 3..11 L(0..8, 1), 12..14 C(0..2, 0), 15..23 L(0..8, 0).
    std::vector<ParitySource> nandSw;
    for (int v : {1, 0}) {
        nandSw.insert(nandSw.end(), {Column(0, v), Column(1, v), Column(2, v)});
        for (int k = 0; k < 9; ++k)
            nandSw.push_back(Line(k, v));
    }
    // tools_calculate_ecc: L = line pairs 0..3, H = pairs 4..6, C = the columns; value 00 C H L.
    std::vector<ParitySource> tools;
    for (int k = 0; k < 7; ++k)
        tools.insert(tools.end(), {Line(k, 0), Line(k, 1)});
    tools.insert(tools.end(), {codes::kZeroBit, codes::kZeroBit, Column(0, 0), Column(0, 1), Column(1, 0),
                               Column(1, 1), Column(2, 0), Column(2, 1)});
    std::vector<ParitySource> tools4;  // n = 4: line pairs 0..1 only
    tools4.insert(tools4.end(), {Line(0, 0), Line(0, 1), Line(1, 0), Line(1, 1)});
    tools4.resize(16, codes::kZeroBit);
    tools4.insert(tools4.end(), {Column(0, 0), Column(0, 1), Column(1, 0), Column(1, 1), Column(2, 0), Column(2, 1)});

    struct Case {
        const char* member;
        Bytes data;
        int lineBits;
        ParityLayout layout;
        u32 code;  // code bit 8m + j = bit j of stored byte m
        u32 known = 0xFFFFFFFF;  // the code bits the answer states
    };
    const Case cases[] = {
        {"EccGen3 complemented, zeros", Bytes(512, 0), 9, smartMedia(true), 0xFFFFFF},
        {"EccGen3, byte 1 bit 4", oneBit(512, 1, 4), 9, smartMedia(false), 0x955556 /* 56 55 95 */},
        {"make_ecc_512byte, zeros", Bytes(512, 0x00), 9, fromList(word512, true), 0xFFFFFF},
        {"make_ecc_512byte, 0xFF", Bytes(512, 0xFF), 9, fromList(word512, true), 0xFFFFFF},
        {"make_ecc_512byte, byte 1 bit 0", oneBit(512, 1, 0), 9, fromList(word512, true), 0x6AAAAA /* AA AA 6A */},
        {"make_ecc_3byte, zeros", Bytes(3, 0x00), 2, fromList(word3, true), 0x3FF /* FF 03 */},
        {"make_ecc_3byte, 0xFF", Bytes(3, 0xFF), 2, fromList(word3, true), 0x3FF},
        {"GetECC 8-bit, zeros", Bytes(512, 0), 9, positionTable(getEcc8), 0xFFFFFF},
        {"GetECC 8-bit, byte 0 = 01", withByte(512, 0, 0x01), 9, positionTable(getEcc8), 0xAAAAAA},
        {"GetECC 16-bit, byte 0 = 01", withByte(512, 0, 0x01), 9, positionTable(getEcc16), 0xAAAAAA},
        {"GetECC 8-bit, byte 0 = 02", withByte(512, 0, 0x02), 9, positionTable(getEcc8), 0xAA6AAA /* AA 6A AA */},
        {"GetECC 16-bit, byte 0 = 02", withByte(512, 0, 0x02), 9, positionTable(getEcc16), 0xAA9AAA /* AA 9A AA */},
        {"GetECC with parity byte, zeros", Bytes(512, 0x00), 10, fromList(getEccParity), 0xF0FFFFFF /* FF FF FF F0 */},
        {"GetECC with parity byte, 0xFF", Bytes(512, 0xFF), 10, fromList(getEccParity), 0xF0FFFFFF},
        {"GetECC with parity byte, one bit", oneBit(512, 300, 5), 10, fromList(getEccParity), 0xA0000000, 0xFF000000 /* ends in A0 */},
        {"GetECC with parity byte, two bits", withByte(512, 17, 0x81), 10, fromList(getEccParity), 0xF0000000, 0xFF000000 /* ends in F0 */},
        {"Hamming word, zeros", Bytes(512, 0x00), 9, fromList(hammingWord), 0},
        {"Hamming word, 0xFF", Bytes(512, 0xFF), 9, fromList(hammingWord), 0},
        {"Hamming word, byte 3 = 01", withByte(512, 3, 0x01), 9, fromList(hammingWord), 0x0FFF0000},
        {"ECC_Hamming_3BYTE width 1, zeros", Bytes(512, 0), 9, fromList(hamming3(1)), 0},
        {"ECC_Hamming_3BYTE width 1, byte 0 bit 0", oneBit(512, 0, 0), 9, fromList(hamming3(1)), 0x0F00FF /* FF 00 0F */},
        {"ECC_Hamming_3BYTE width 1, byte 2 bit 0", oneBit(512, 2, 0), 9, fromList(hamming3(1)), 0x0F10EF /* EF 10 0F */},
        {"ECC_Hamming_3BYTE width 2, byte 1 bit 0", oneBit(512, 1, 0), 9, fromList(hamming3(2)), 0x0F00FF},
        {"Compute256, zeros", Bytes(256, 0), 8, fromList(compute256, true), 0xFFFFFF},
        {"Compute256, byte 0 bit 0", oneBit(256, 0, 0), 8, fromList(compute256, true), 0xABA9AA /* AA A9 AB */},
        // The members below have no known answer of their own; these follow from their tables.
        {"GetECCVal, byte 0 bit 0", oneBit(512, 0, 0), 9, fromList(getEccVal), 0x00000FFF /* FF 0F 00 00 */},
        {"GetECCVal, byte 511 bit 7", oneBit(512, 511, 7), 9, fromList(getEccVal), 0x0FFF0000 /* 00 00 FF 0F */},
        {"make_ecc_256_ECC2, zeros", Bytes(256, 0), 8, fromList(ecc2_256, true), 0xFFF77F /* 7F F7 FF */},
        {"make_ecc_8_ECC2, zeros", Bytes(8, 0), 4, fromList(ecc2_8, true), 0x7F7F /* 7F 7F */},
        {"make_ecc_8_ECC2, byte 7 bit 7", oneBit(8, 7, 7), 4, fromList(ecc2_8, true), 0x403F /* 3F 40 */},
        // Known answers again.
        {"UpdateECCLargeBlk, byte 0 bit 1", oneBit(256, 0, 1), 8, fromList(largeBlk), 0x07FE0001 /* 01 00 FE 07 */},
        {"DclEccGenerate, zeros", Bytes(512, 0x00), 13, fromList(dcl, true), 0xFFFFFFFF},
        {"DclEccGenerate, 0xFF", Bytes(512, 0xFF), 13, fromList(dcl, true), 0xFFFFFFFF},
        {"DclEccGenerate, byte 0 = 01", withByte(512, 0, 0x01), 13, fromList(dcl, true), 0xAAAAAAAA},
        {"NANDCalcSwEcc, zeros", Bytes(512, 0x00), 9, fromList(nandSw), 0},
        {"NANDCalcSwEcc, 0xFF", Bytes(512, 0xFF), 9, fromList(nandSw), 0},
        {"NANDCalcSwEcc, byte 0 = 01", withByte(512, 0, 0x01), 9, fromList(nandSw), 0xFFF000},
        {"NANDCalcSwEcc, byte 0 = 80", withByte(512, 0, 0x80), 9, fromList(nandSw), 0xFF8007},
        {"NANDCalcSwEcc, byte 511 = 01", withByte(512, 511, 0x01), 9, fromList(nandSw), 0x007FF8},
        {"tools_calculate_ecc n 4, abc", Bytes{0x61, 0x62, 0x63, 0x00}, 2, fromList(tools4), 0x000F0003},
        {"tools_calculate_ecc n 128, zeros", Bytes(128, 0x00), 7, fromList(tools), 0},
        {"tools_calculate_ecc n 128, 0xFF", Bytes(128, 0xFF), 7, fromList(tools), 0},
    };
    for (const Case& c : cases) {
        const u32 got = codes::ParityCode(c.data.data(), c.data.size(), c.lineBits, c.layout);
        EXPECT_EQ(got & c.known, c.code) << c.member << ": got 0x" << std::hex << got;
    }
}

TEST(LineColumnParity, EccGen3AndMakeEcc512AreConfigurationsOfTheEngine)
{
    // make_ecc_512: the EccGen3 layout with the members of line pairs 0 and 1 exchanged.
    std::vector<ParitySource> reversed;
    for (int k = 0; k < 9; ++k)
        reversed.insert(reversed.end(), {Line(k, k < 2 ? 1 : 0), Line(k, k < 2 ? 0 : 1)});
    for (int n = 0; n < 3; ++n)
        reversed.insert(reversed.end(), {Column(n, 0), Column(n, 1)});
    const ParityLayout plain = smartMedia(false), complemented = smartMedia(true), wordReversed = fromList(reversed);
    std::mt19937 rng(99);
    for (int round = 0; round < 16; ++round) {
        Bytes d = randomBytes(rng, 512);
        auto code = [&d](const ParityLayout& l) { return codes::ParityCode(d.data(), 512, 9, l); };
        auto gen = [] { return u32(ecc_gen[0]) | u32(ecc_gen[1]) << 8 | u32(ecc_gen[2]) << 16; };
        EccGen3(d.data(), false);
        EXPECT_EQ(gen(), code(plain));
        EccGen3(d.data(), true);
        EXPECT_EQ(gen(), code(complemented));
        make_ecc_512(d.data());
        EXPECT_EQ(gen(), code(wordReversed));
        // And the layout is the textbook SmartMedia code.
        const auto ref = refcodes::SmartMedia512(d.data(), true);
        EXPECT_EQ(code(complemented), u32(ref[0]) | u32(ref[1]) << 8 | u32(ref[2]) << 16);
    }
}

}  // namespace
