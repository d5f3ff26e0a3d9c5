/*
 * Builds a generator polynomial and a 256-entry remainder table once in the constructor, then
 * codes messages a byte at a time with one table lookup each. Update carries the remainder in a
 * register the caller owns, so a message may come in several pieces, and Store turns that register
 * into bytes. Encode does both, starting from a zeroed register. The coding methods are const and
 * share only what the constructor built.
 */
#include "bbm/codes/BinaryBch.h"

namespace codes {

namespace {

struct ReverseTable {
    u8 entry[256];
    constexpr ReverseTable() : entry()
    {
        for (int v = 0; v < 256; ++v) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                r |= ((v >> b) & 1) << (7 - b);
            entry[v] = u8(r);
        }
    }
};
constexpr ReverseTable kReverse;

// The binary minimal polynomial of a^i over GF(2^m) (coefficients of x^0 up), and the exponents of its
// cyclotomic coset.
std::vector<u8> MinimalPolynomial(u32 i, int m, u32 poly, std::vector<u8>& covered)
{
    const u32 order = (1u << m) - 1;
    std::vector<u32> exp(order), log(order + 1);
    u32 v = 1;
    for (u32 k = 0; k < order; ++k) {
        exp[k] = v;
        log[v] = k;
        v <<= 1;
        if (v & (1u << m))
            v ^= poly;
    }
    // Multiplies by adding logarithms; zero has none, so it is answered separately.
    auto mul = [&](u32 a, u32 b) -> u32 { return a && b ? exp[(log[a] + log[b]) % order] : 0; };
    std::vector<u32> p{1};
    u32 e = i % order;
    // Multiplies p by (x + root) for each conjugate root, doubling the exponent until it returns
    // to the start: for m = 4 and i = 3 that is 3, 6, 12, 9, giving degree 4. Going from the top
    // coefficient down keeps p[k - 1] at its old value.
    do {
        covered[e] = 1;
        const u32 root = exp[e];
        p.push_back(0);
        for (size_t k = p.size() - 1; k > 0; --k)
            p[k] = p[k - 1] ^ mul(p[k], root);
        p[0] = mul(p[0], root);
        e = (2 * e) % order;
    } while (e != i % order);
    std::vector<u8> bits(p.size());
    for (size_t k = 0; k < p.size(); ++k)
        bits[k] = u8(p[k] & 1);  // the coefficients are 0 or 1
    return bits;
}

std::vector<u8> Multiply(const std::vector<u8>& a, const std::vector<u8>& b)
{
    std::vector<u8> c(a.size() + b.size() - 1, 0);
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i])
            for (size_t j = 0; j < b.size(); ++j)
                c[i + j] ^= b[j];
    return c;
}

}  // namespace

BinaryBch::BinaryBch(const BchParams& params)
{
    const u32 order = (1u << params.m) - 1;
    std::vector<u8> covered(order, 0);
    std::vector<u8> g{1};
    // Even powers are conjugates of lower odd ones, and an odd one already covered must not be
    // multiplied in twice. With m = 4 and t = 2, i = 1 and i = 3 give 4 + 4 = 8 parity bits.
    for (int i = 1; i < 2 * params.t; i += 2) {
        if (covered[u32(i) % order])
            continue;
        g = Multiply(g, MinimalPolynomial(u32(i), params.m, params.primitivePoly, covered));
    }
    if (params.timesXPlusOne)
        g = Multiply(g, {1, 1});
    generator_ = g;
    r_ = int(g.size()) - 1;
    if (r_ > kMaxParityBits || r_ < 8) {
        r_ = 0;  // outside what the register holds: no code
        return;
    }
    words_ = (r_ + 63) / 64;

    // g without its x^r term, in register form.
    Register gl{};
    for (int d = 0; d < r_; ++d) {
        if (!generator_[size_t(d)])
            continue;
        // With r = 13, x^12 goes to bit 63 of word 0 and x^0 to bit 51.
        const int p = r_ - 1 - d;
        gl[size_t(p / 64)] |= u64(1) << (63 - p % 64);
    }
    table_.assign(256, Register{});
    for (int v = 0; v < 256; ++v) {
        Register reg{};
        for (int b = 7; b >= 0; --b) {
            const bool fb = ((reg[0] >> 63) & 1) != ((v >> b) & 1);
            for (int w = 0; w < kWords; ++w)
                reg[size_t(w)] = reg[size_t(w)] << 1 | (w + 1 < kWords ? reg[size_t(w + 1)] >> 63 : 0);
            if (fb)
                for (int w = 0; w < kWords; ++w)
                    reg[size_t(w)] ^= gl[size_t(w)];
        }
        table_[size_t(v)] = reg;
    }
}

void BinaryBch::Update(Register& reg, const u8* data, size_t bytes, const BchInput& in) const
{
    if (words_ == 0)
        return;
    const size_t swap = in.pairsSwapped ? 1 : 0;
    const u8 flip = in.inverted ? 0xFF : 0x00;
    const int last = words_ - 1;
    for (size_t i = 0; i < bytes; ++i) {
        // The exchange reads data[i ^ 1], so an odd count would reach one byte past the end.
        u8 b = data[i ^ swap];
        if (in.lsbFirst)
            b = kReverse.entry[b];
        b ^= flip;
        // The register's top byte leaves in the shift; combined with the message byte it selects
        // the remainder to fold back in, which needs r to be at least 8.
        const Register& t = table_[size_t((reg[0] >> 56) ^ b)];
        for (int w = 0; w < last; ++w)
            reg[size_t(w)] = (reg[size_t(w)] << 8 | reg[size_t(w + 1)] >> 56) ^ t[size_t(w)];
        reg[size_t(last)] = (reg[size_t(last)] << 8) ^ t[size_t(last)];
    }
}

bool BinaryBch::Coefficient(const Register& reg, int degree) const
{
    const int p = r_ - 1 - degree;
    return (reg[size_t(p / 64)] >> (63 - p % 64)) & 1;
}

void BinaryBch::Store(const Register& reg, const BchOutput& out, u8* bytes) const
{
    // The 8 register bits from position p (0 = the coefficient of x^(r-1)) on, p first as bit 7;
    // positions before 0 read as 0.
    auto window = [&reg](int p) -> u8 {
        const int q = p < 0 ? 0 : p;
        const size_t w = size_t(q / 64);
        const int o = q % 64;
        u64 v = w < size_t(kWords) ? reg[w] << o : 0;
        // A shift by 64 is undefined, hence the test of o.
        if (o && w + 1 < size_t(kWords))
            v |= reg[w + 1] >> (64 - o);
        // For r = 13 stored lowest first, byte 1 starts at p = -3: the right shift by 3 puts
        // x^12..x^8 in bits 4..0.
        return u8((v >> 56) >> (p < 0 ? -p : 0));
    };
    for (int k = 0; k < out.bytes; ++k) {
        // Highest first: byte k holds positions 8k..8k+7. Lowest first: byte k holds x^(8k+7)..x^(8k),
        // positions r-8-8k on.
        const u8 v = out.lowestFirst ? (r_ - 8 - 8 * k > -8 ? window(r_ - 8 - 8 * k) : 0) : window(8 * k);
        bytes[k] = out.complemented ? u8(~v) : v;
    }
    if (out.pairsSwapped)
        for (int k = 0; k + 1 < out.bytes; k += 2) {
            const u8 v = bytes[k];
            bytes[k] = bytes[k + 1];
            bytes[k + 1] = v;
        }
}

void BinaryBch::Encode(const u8* data, size_t bytes, const BchInput& in, const BchOutput& outLayout, u8* out) const
{
    Register reg{};
    Update(reg, data, bytes, in);
    Store(reg, outLayout, out);
}

}  // namespace codes
