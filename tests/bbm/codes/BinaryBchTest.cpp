// The binary BCH engine: its generators, each member's known answers in the member's bit order, and
// random messages whose codewords the reference decoder accepts and corrects up to t bit errors in.
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/codes/BinaryBch.h"
#include "support/Bytes.h"
#include "support/RefCodes.h"

namespace {

using codes::BchInput;
using codes::BchOutput;
using codes::BinaryBch;
using Bytes = std::vector<u8>;

constexpr u32 kPoly13 = 0x201B;  // x^13 + x^4 + x^3 + x + 1

const BinaryBch& bch8()
{
    static const BinaryBch code({13, kPoly13, 8, false});
    return code;
}
const BinaryBch& bch4()
{
    static const BinaryBch code({13, kPoly13, 4, false});
    return code;
}
const BinaryBch& bch4x1()
{
    static const BinaryBch code({13, kPoly13, 4, true});
    return code;
}

const refcodes::Field& field13()
{
    static const refcodes::Field f(13, kPoly13);
    return f;
}

TEST(BinaryBch, GeneratorsHaveTheDesignedRootsAndDegrees)
{
    struct Case {
        const BinaryBch* code;
        int degree;
        int firstRoot;  // roots a^first .. a^2t
        int t;
    };
    const Case cases[] = {{&bch8(), 104, 1, 8}, {&bch4(), 52, 1, 4}, {&bch4x1(), 53, 0, 4}};
    for (const Case& c : cases) {
        ASSERT_EQ(c.code->ParityBits(), c.degree);
        std::vector<u32> g(size_t(c.degree) + 1);
        for (int i = 0; i <= c.degree; ++i)
            g[size_t(i)] = c.code->Generator(i);
        EXPECT_EQ(g[size_t(c.degree)], 1u);
        for (int j = c.firstRoot; j <= 2 * c.t; ++j)
            EXPECT_EQ(field13().Eval(g, field13().Pow(j)), 0u) << "degree " << c.degree << " root a^" << j;
    }
    // The (x + 1) t = 4 generator as its Part gives it: bit n = coefficient of x^n.
    u64 value = 0;
    for (int i = 0; i <= 53; ++i)
        value |= u64(bch4x1().Generator(i)) << i;
    EXPECT_EQ(value, 0x3CF650C4FC8BFDull);
}

// The members, each with its own bit order.
// 14 and 8 bytes: little-endian 16-bit words, bits 15 down to 0, inverted; stored complemented from
// x^(r-1) down, padded with ones to whole 16-bit words, each word little-endian.
const BchInput kWordsInverted{false, true, true};
const BchOutput kMx51Out{false, 14, true, true};
const BchOutput kIMx51Out{false, 8, true, true};
// 13 bytes: bytes 0..511 pair-swapped and bytes 514, 513, 512, each from bit 0 up; byte k bit j the
// coefficient of x^(8k + j).
Bytes ecc13(const Bytes& data515)
{
    BinaryBch::Register reg{};
    bch8().Update(reg, data515.data(), 512, BchInput{true, true, false});
    const u8 tail[3] = {data515[514], data515[513], data515[512]};
    bch8().Update(reg, tail, 3, BchInput{true, false, false});
    Bytes out(13);
    bch8().Store(reg, BchOutput{true, 13, false, false}, out.data());
    return out;
}
// 7 bytes: bytes in order, most significant bit first; stored from x^52 down, left-aligned.
const BchOutput kSevenOut{false, 7, false, false};

Bytes encode(const BinaryBch& code, const Bytes& data, const BchInput& in, const BchOutput& out)
{
    Bytes b(size_t(out.bytes));
    code.Encode(data.data(), data.size(), in, out, b.data());
    return b;
}

TEST(BinaryBch, MembersReproduceTheirKnownAnswers)
{
    using testkit::HexBytes;
    struct Case {
        const char* member;
        Bytes got;
        const char* want;
    };
    const Case cases[] = {
        {"14 bytes, 524 x 00", encode(bch8(), Bytes(524, 0x00), kWordsInverted, kMx51Out),
         "34 C6 10 DA 92 29 EC 4C 8F FE A0 EC FF 1D"},
        {"14 bytes, 524 x FF", encode(bch8(), Bytes(524, 0xFF), kWordsInverted, kMx51Out),
         "FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
        {"8 bytes, 520 x 00", encode(bch4(), Bytes(520, 0x00), kWordsInverted, kIMx51Out), "FB 9B 27 E6 89 1E FF CF"},
        {"8 bytes, 520 x FF", encode(bch4(), Bytes(520, 0xFF), kWordsInverted, kIMx51Out), "FF FF FF FF FF FF FF FF"},
        {"13 bytes, 515 x 00", ecc13(Bytes(515, 0x00)), "00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"13 bytes, 515 x FF", ecc13(Bytes(515, 0xFF)), "C5 27 B4 B1 FF F9 D5 AA 7B F6 F9 83 43"},
        {"7 bytes, abc", encode(bch4x1(), Bytes{0x61, 0x62, 0x63}, BchInput{}, kSevenOut), "86 94 10 26 25 40 C0"},
        {"7 bytes, 512 x 00", encode(bch4x1(), Bytes(512, 0x00), BchInput{}, kSevenOut), "00 00 00 00 00 00 00"},
        {"7 bytes, 512 x FF", encode(bch4x1(), Bytes(512, 0xFF), BchInput{}, kSevenOut), "D7 EC 33 C6 69 53 80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, HexBytes(c.want)) << c.member;
}

// The codeword of a message as coefficients by degree: the message bits (first bit highest) above the
// r remainder coefficients.
std::vector<u8> codeword(const BinaryBch& code, const Bytes& msg)
{
    BinaryBch::Register reg{};
    code.Update(reg, msg.data(), msg.size(), BchInput{});
    const int r = code.ParityBits();
    const size_t k = 8 * msg.size();
    std::vector<u8> c(size_t(r) + k);
    for (int d = 0; d < r; ++d)
        c[size_t(d)] = code.Coefficient(reg, d);
    for (size_t i = 0; i < k; ++i)
        c[size_t(r) + k - 1 - i] = (msg[i / 8] >> (7 - i % 8)) & 1;
    return c;
}

TEST(BinaryBch, TheReferenceDecoderCorrectsUpToTBitErrors)
{
    std::mt19937 rng(42);
    struct Case {
        const BinaryBch* code;
        int t;
        size_t bytes;
    };
    const Case cases[] = {{&bch8(), 8, 524}, {&bch4(), 4, 520}, {&bch4x1(), 4, 512}, {&bch8(), 8, 13}};
    for (const Case& c : cases)
        for (int errors = 0; errors <= c.t; ++errors) {
            Bytes msg(c.bytes);
            for (u8& b : msg)
                b = u8(rng());
            const std::vector<u8> sent = codeword(*c.code, msg);
            EXPECT_TRUE(refcodes::BchIsCodeword(field13(), sent, 2 * c.t));
            std::vector<u8> received = sent;
            std::vector<size_t> hit;
            while (int(hit.size()) < errors) {
                const size_t at = rng() % sent.size();
                if (std::find(hit.begin(), hit.end(), at) == hit.end())
                    hit.push_back(at);
            }
            for (size_t at : hit)
                received[at] ^= 1;
            EXPECT_TRUE(refcodes::BchCorrect(field13(), received, c.t)) << c.bytes << " bytes, " << errors << " errors";
            EXPECT_EQ(received, sent) << c.bytes << " bytes, " << errors << " errors";
        }
}

TEST(BinaryBch, ByteOrderOptionsEqualTheReorderedMessage)
{
    // Swapped pairs, bit 0 first and inversion are the plain encoder on the reordered bytes.
    std::mt19937 rng(5);
    Bytes msg(520);
    for (u8& b : msg)
        b = u8(rng());
    Bytes reordered(msg.size());
    for (size_t i = 0; i < msg.size(); ++i) {
        u8 v = msg[i ^ 1], r = 0;
        for (int b = 0; b < 8; ++b)
            r = u8(r | ((v >> b) & 1) << (7 - b));
        reordered[i] = u8(~r);
    }
    const BchOutput raw{false, 7, false, false};
    EXPECT_EQ(encode(bch4(), msg, BchInput{true, true, true}, raw), encode(bch4(), reordered, BchInput{}, raw));
    // Lowest-first storage is the highest-first storage in reverse byte order when r is a multiple of 8.
    const Bytes high = encode(bch8(), msg, BchInput{}, BchOutput{false, 13, false, false});
    const Bytes low = encode(bch8(), msg, BchInput{}, BchOutput{true, 13, false, false});
    EXPECT_EQ(low, Bytes(high.rbegin(), high.rend()));
}

}  // namespace
