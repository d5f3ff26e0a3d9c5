/*
 * Builds the log and power tables and the generator polynomial that the inline Step uses, and
 * packs symbols into bytes. Encode clears the registers and feeds Step one symbol at a time.
 */
#include "bbm/codes/ReedSolomon.h"

namespace codes {

u32 PrimitivePolynomial(int degree)
{
    static const u32 kByDegree[] = {7,    11,   19,    37,    67,    137,   285,  529,
                                    1033, 2053, 4179, 8219, 17475, 32771, 69643};
    return degree >= 2 && degree <= 16 ? kByDegree[degree - 2] : 0;
}

ReedSolomon::ReedSolomon(const ReedSolomonParams& params)
    : n_(params.paritySymbols), fieldMask_((1u << params.m) - 1)
{
    const u32 order = fieldMask_;
    // The zero tail stands in for products with a zero coefficient. For m = 9 the order is 511:
    // real log sums reach at most 1020, while a zero coefficient's log of 1022 gives indexes 1022
    // to 1532, which all read 0.
    exp_.assign(3 * size_t(order) + 1, 0);
    log_.assign(size_t(order) + 1, 0);
    u32 v = 1;
    for (u32 i = 0; i < order; ++i) {
        exp_[i] = exp_[i + order] = u16(v);
        log_[v] = i;
        v <<= 1;
        if (v & (1u << params.m))
            v ^= params.primitivePoly;
    }
    auto mul = [&](u32 a, u32 b) -> u32 { return a && b ? exp_[log_[a] + log_[b]] : 0; };

    generator_.assign(size_t(n_) + 1, 0);
    generator_[0] = 1;
    for (int i = 0; i < n_; ++i) {
        const u32 root = exp_[u32(params.firstRoot + i) % order];
        // Multiplies by (x + root) in place; k runs downward so that generator_[k - 1] still holds
        // its old value.
        for (int k = i + 1; k > 0; --k)
            generator_[size_t(k)] = generator_[size_t(k - 1)] ^ mul(generator_[size_t(k)], root);
        generator_[0] = mul(generator_[0], root);
    }
    genLog_.resize(size_t(n_));
    for (int k = 0; k < n_; ++k)
        genLog_[size_t(k)] = generator_[size_t(k)] ? log_[generator_[size_t(k)]] : 2 * order;
}

void ReedSolomon::Encode(const u16* symbols, size_t count, u32* regs) const
{
    for (int k = 0; k < n_; ++k)
        regs[k] = 0;
    for (size_t j = 0; j < count; ++j)
        Step(symbols[j], regs);
}

void PackSymbolsLsbFirst(const u32* symbols, int count, int bits, bool highestFirst, u8* out)
{
    const u32 mask = (1u << bits) - 1;
    u32 acc = 0;
    int held = 0;
    int o = 0;
    for (int i = 0; i < count; ++i) {
        acc |= (symbols[highestFirst ? count - 1 - i : i] & mask) << held;
        held += bits;
        // Fewer than 8 bits remain after this loop, so a 16-bit symbol needs at most 23 bits of
        // acc.
        while (held >= 8) {
            out[o++] = u8(acc);
            acc >>= 8;
            held -= 8;
        }
    }
    if (held > 0)
        out[o] = u8(acc);
}

}  // namespace codes
