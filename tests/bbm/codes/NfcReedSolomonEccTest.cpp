// The controller's sub-page parity: the known answers, its coverage, and the reference Reed-Solomon
// decoder, which must find every stored parity a codeword and correct up to 4 symbol errors in it.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/NfcReedSolomonEcc.h"
#include "support/RefCodes.h"

namespace {

using Bytes = std::vector<u8>;
using Parity = std::array<u8, 9>;

Parity parityOf(const Bytes& subPage)
{
    Parity p{};
    NfcReedSolomonEcc::Encode(subPage.data(), p.data());
    return p;
}

Bytes pseudoRandom(u32 seed, size_t n)
{
    Bytes s(n);
    u32 x = seed;
    for (u8& b : s) {
        x = x * 1103515245u + 12345u;
        b = u8(x >> 16);
    }
    return s;
}

Bytes signatureSubPage(const char* sig)
{
    Bytes s(519, 0xFF);
    std::memcpy(&s[512], sig, 4);
    s[516] = 0x01;
    return s;
}

TEST(NfcReedSolomonEcc, KnownAnswers)
{
    struct Case {
        const char* name;
        Bytes data;
        Parity parity;
    };
    const Case cases[] = {
        {"erased", Bytes(519, 0xFF), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"zeros", Bytes(519, 0x00), {0x0F, 0xBD, 0xB0, 0x78, 0xC0, 0x40, 0x41, 0xB5, 0x28}},
        {"Bbt0", signatureSubPage("Bbt0"), {0xC8, 0x7C, 0xA1, 0xAC, 0xF5, 0xD9, 0x62, 0xB7, 0xEB}},
        {"1tbB", signatureSubPage("1tbB"), {0xC8, 0x2B, 0x8B, 0xC6, 0x30, 0x9A, 0xEB, 0x9B, 0x35}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parityOf(c.data), c.parity) << c.name;
}

TEST(NfcReedSolomonEcc, EntryPointsPlaceTheSameParity)
{
    Bytes page = pseudoRandom(7, 1056);
    const Parity at0 = parityOf(Bytes(page.begin(), page.begin() + 519));
    const Parity at528 = parityOf(Bytes(page.begin() + 528, page.begin() + 528 + 519));

    std::array<u8, 16> ecc;
    ecc.fill(0x5A);
    EXPECT_EQ(NfcReedSolomonEcc::calc_ecc(page.data(), ecc.data()), 0);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(ecc[i], 0x5A) << "spare byte " << i << " is not the parity's";
    EXPECT_TRUE(std::equal(at0.begin(), at0.end(), ecc.begin() + 7));

    Parity out{};
    EXPECT_EQ(NfcReedSolomonEcc::ComputeNFC_ECC_IMX35(page.data(), out.data(), 528), 0);
    EXPECT_EQ(out, at528);

    // Registers b0 = 0x1FF and b7 = 1, the rest 0: packed, complemented and placed at byte 519, only when
    // the flag is 0.
    unsigned int regs[8] = {0x1FF, 0, 0, 0, 0, 0, 0, 0x001};  // b0 = 0x1FF, b7 = 1
    Bytes buf(528, 0x00);
    EXPECT_EQ(NfcReedSolomonEcc::calc_spare(1, 4, regs, buf.data()), 0);
    EXPECT_EQ(buf, Bytes(528, 0x00));
    EXPECT_EQ(NfcReedSolomonEcc::calc_spare(0, 4, regs, buf.data()), 0);
    // b7 first, least significant bit first: bit 0 set, then 62 zero bits, then b0's nine ones (bits 63..71).
    const Bytes stored(buf.begin() + 519, buf.end());
    EXPECT_EQ(stored, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}));
}

TEST(NfcReedSolomonEcc, CoversExactlyBytesZeroTo518)
{
    const Bytes base = pseudoRandom(11, 528);
    const Parity p = parityOf(base);
    for (size_t byte : {0u, 1u, 255u, 511u, 512u, 516u, 518u}) {
        for (int bit : {0, 7}) {
            Bytes changed = base;
            changed[byte] ^= u8(1u << bit);
            EXPECT_NE(parityOf(changed), p) << "byte " << byte << " bit " << bit;
        }
    }
    for (size_t byte = 519; byte < 528; ++byte) {
        Bytes changed = base;
        changed[byte] ^= 0xFF;
        EXPECT_EQ(parityOf(changed), p) << "byte " << byte;
    }
}

// The sub-page and its stored parity as a codeword over GF(2^9).
std::vector<u32> codeword(const Bytes& data519, const Parity& stored)
{
    return refcodes::NfcCodeword(data519.data(), stored.data());
}

std::vector<u32> syndromes(const std::vector<u32>& c)
{
    return refcodes::Syndromes(refcodes::NfcField(), c, 1, 8);
}

bool correct(std::vector<u32>& c)
{
    return refcodes::RsCorrect(refcodes::NfcField(), c, 8, 1);
}

TEST(NfcReedSolomonEcc, StoredParityMakesACodeword)
{
    const Bytes samples[] = {Bytes(519, 0xFF), Bytes(519, 0x00), signatureSubPage("Bbt0"), pseudoRandom(1, 519),
                             pseudoRandom(2, 519)};
    for (const Bytes& d : samples)
        EXPECT_EQ(syndromes(codeword(d, parityOf(d))), std::vector<u32>(8, 0)) << "sample " << &d - samples;
}

TEST(NfcReedSolomonEcc, ADecoderCorrectsUpToFourSymbolErrors)
{
    struct Case {
        std::vector<int> degrees;  // symbols hit
        u32 seed;
    };
    const Case cases[] = {
        {{469}, 3},               // the first message symbol
        {{8, 0}, 4},              // the last (3-bit) message symbol and a parity symbol
        {{100, 7, 300}, 5},
        {{469, 250, 9, 3}, 6},
        {{1, 2, 3, 4}, 7},        // parity symbols only
    };
    for (const Case& k : cases) {
        const Bytes data = pseudoRandom(k.seed, 519);
        const std::vector<u32> sent = codeword(data, parityOf(data));
        std::vector<u32> received = sent;
        u32 x = k.seed;
        for (int deg : k.degrees) {
            x = x * 1103515245u + 12345u;
            received[deg] ^= 1 + (x >> 8) % 511;
        }
        ASSERT_NE(received, sent);
        EXPECT_TRUE(correct(received)) << "case seed " << k.seed;
        EXPECT_EQ(received, sent) << "case seed " << k.seed;
    }
}

}  // namespace
