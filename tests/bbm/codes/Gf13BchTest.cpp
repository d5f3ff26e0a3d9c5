// The i.MX51 chunk codes and the 13-byte sector code of the map records: their known answers, and
// chunks they protect read back in their own bit order and corrected by the reference decoder
// after bit errors.
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/Gf13Bch.h"
#include "tests/support/Bytes.h"
#include "tests/support/Imx51BchCheck.h"

namespace {

using Bytes = std::vector<u8>;

struct Member {
    const char* name;
    void (*encode)(const u8*, u8*);
    size_t bytes;  // covered
    size_t codeBytes;
    int t;
};
const Member kMembers[] = {
    {"14 bytes", codes::ECC_Skip_MX51_14BYTE, 524, 14, 8},
    {"8 bytes", codes::ECC_Skip_iMX51_8BYTE, 520, 8, 4},
};

Bytes encode(const Member& m, const Bytes& data)
{
    Bytes code(m.codeBytes + 2, 0xA5);  // the bytes behind the code stay as they are
    m.encode(data.data(), code.data());
    EXPECT_EQ(code[m.codeBytes], 0xA5) << m.name;
    EXPECT_EQ(code[m.codeBytes + 1], 0xA5) << m.name;
    code.resize(m.codeBytes);
    return code;
}

TEST(Gf13Bch, ChunkCodesGiveTheirKnownAnswers)
{
    using testkit::HexBytes;
    const struct {
        const Member& member;
        u8 fill;
        const char* want;
    } cases[] = {
        {kMembers[0], 0x00, "34 C6 10 DA 92 29 EC 4C 8F FE A0 EC FF 1D"},
        {kMembers[0], 0xFF, "FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
        {kMembers[1], 0x00, "FB 9B 27 E6 89 1E FF CF"},
        {kMembers[1], 0xFF, "FF FF FF FF FF FF FF FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode(c.member, Bytes(c.member.bytes, c.fill)), HexBytes(c.want))
            << c.member.name << ", fill " << int(c.fill);
}

// A chunk with its code is a codeword in the controller's bit order (padding bits stored as ones),
// and up to t flipped bits anywhere in data or parity are corrected back to what was written.
TEST(Gf13Bch, TheControllersDecoderCorrectsUpToTBitErrorsInAChunk)
{
    std::mt19937 rng(51);
    for (const Member& m : kMembers) {
        SCOPED_TRACE(m.name);
        const int r = 13 * m.t;
        for (int errors = 0; errors <= m.t; ++errors) {
            Bytes data(m.bytes);
            for (u8& b : data)
                b = u8(rng());
            const Bytes code = encode(m, data);
            ASSERT_TRUE(testkit::Imx51IsCodeword(data.data(), data.size(), code.data(), m.t));
            for (size_t i = size_t(r); i < 8 * m.codeBytes; ++i)
                EXPECT_EQ(testkit::Imx51StreamBit(code.data(), i), 0) << "padding bit " << i << " not stored as one";

            Bytes badData = data, badCode = code;
            std::vector<size_t> hit;
            const size_t bits = 8 * m.bytes + size_t(r);
            while (int(hit.size()) < errors) {
                const size_t at = rng() % bits;
                if (std::find(hit.begin(), hit.end(), at) == hit.end())
                    hit.push_back(at);
            }
            for (size_t at : hit) {
                if (at < 8 * m.bytes)
                    badData[at / 8] ^= u8(1u << (at % 8));
                else
                    testkit::Imx51StreamBitSet(badCode.data(), at - 8 * m.bytes,
                                               testkit::Imx51StreamBit(badCode.data(), at - 8 * m.bytes) ^ 1);
            }
            ASSERT_TRUE(testkit::Imx51Correct(badData.data(), badData.size(), badCode.data(), m.t)) << errors << " errors";
            EXPECT_EQ(badData, data) << errors << " errors";
            EXPECT_EQ(badCode, code) << errors << " errors";
        }
    }
}

// ---------------------------------------------------------------- the 13-byte sector code

Bytes sectorCode(const Bytes& data)
{
    Bytes code(15, 0xA5);
    codes::Ecc_13B_BCH(data.data(), code.data());
    EXPECT_EQ(code[13], 0xA5);
    EXPECT_EQ(code[14], 0xA5);
    code.resize(13);
    return code;
}

TEST(Gf13Bch, SectorCodeGivesItsKnownAnswers)
{
    using testkit::HexBytes;
    EXPECT_EQ(sectorCode(Bytes(515, 0x00)), Bytes(13, 0x00));
    EXPECT_EQ(sectorCode(Bytes(515, 0xFF)), HexBytes("C5 27 B4 B1 FF F9 D5 AA 7B F6 F9 83 43"));
}

// The order matters byte by byte: the bytes of a pair exchanged, and the three user bytes taken
// last to first. A sector that is a codeword in that order is one no longer when two bytes the
// order exchanges are written the other way round.
TEST(Gf13Bch, SectorCodeIsACodewordInItsOwnOrderAndCorrectsUpToEightBitErrors)
{
    std::mt19937 rng(13);
    for (int errors = 0; errors <= 8; ++errors) {
        Bytes data(515);
        for (u8& b : data)
            b = u8(rng());
        data[0] = 0x01, data[1] = 0x80, data[512] = 0x0F, data[514] = 0xF0;
        const Bytes code = sectorCode(data);
        ASSERT_TRUE(testkit::Sector13IsCodeword(data.data(), code.data()));
        for (const auto& [a, b] : {std::pair<size_t, size_t>{0, 1}, {512, 514}}) {
            Bytes swapped = data;
            std::swap(swapped[a], swapped[b]);
            EXPECT_FALSE(testkit::Sector13IsCodeword(swapped.data(), code.data())) << a << " and " << b;
        }

        Bytes badData = data, badCode = code;
        std::vector<size_t> hit;
        const size_t bits = 8 * 515 + 104;
        while (int(hit.size()) < errors) {
            const size_t at = rng() % bits;
            if (std::find(hit.begin(), hit.end(), at) == hit.end())
                hit.push_back(at);
        }
        for (size_t at : hit) {
            if (at < 8 * 515)
                badData[at / 8] ^= u8(1u << (at % 8));
            else
                badCode[(at - 8 * 515) / 8] ^= u8(1u << ((at - 8 * 515) % 8));
        }
        ASSERT_TRUE(testkit::Sector13Correct(badData.data(), badCode.data())) << errors << " errors";
        EXPECT_EQ(badData, data) << errors << " errors";
        EXPECT_EQ(badCode, code) << errors << " errors";
    }
}

}  // namespace
