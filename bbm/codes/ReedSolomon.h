// Reed-Solomon encoders over GF(2^m): the remainder of x^n m(x) divided by the generator
// g(x) = (x + a^r)(x + a^(r+1))..(x + a^(r+n-1)), with a = x (the element 2), r the first root and n
// the number of parity symbols. Message symbols enter highest degree first.
#pragma once

#include <cstddef>
#include <vector>

#include "include/NandTypes.h"

namespace codes {

// A primitive polynomial of each degree 2..16 (with its x^degree term): 7, 11, 19, 37, 67, 137,
// 285, 529, 1033, 2053, 4179, 8219, 17475, 32771, 69643; 0 for any other degree.
u32 PrimitivePolynomial(int degree);

struct ReedSolomonParams {
    int m;               // symbol bits, 2..16
    u32 primitivePoly;   // with its x^m term, e.g. 0x211 for x^9 + x^4 + 1
    int paritySymbols;   // n
    int firstRoot;       // r
};

class ReedSolomon {
public:
    explicit ReedSolomon(const ReedSolomonParams& params);

    int ParitySymbols() const { return n_; }
    // Coefficient of x^i of the generator, i = 0..n (that of x^n is 1).
    u32 Generator(int i) const { return generator_[size_t(i)]; }

    // One message symbol into the remainder regs[0..n-1], regs[k] the coefficient of x^k (start all 0).
    void Step(u32 symbol, u32* regs) const
    {
        const u32 fb = (symbol ^ regs[n_ - 1]) & fieldMask_;
        if (fb == 0) {
            for (int k = n_ - 1; k > 0; --k)
                regs[k] = regs[k - 1];
            regs[0] = 0;
            return;
        }
        const u16* e = exp_.data() + log_[fb];
        for (int k = n_ - 1; k > 0; --k)
            regs[k] = regs[k - 1] ^ e[genLog_[size_t(k)]];
        regs[0] = e[genLog_[0]];
    }

    // The remainder of count symbols (symbols[0] of highest degree) into regs[0..n-1].
    void Encode(const u16* symbols, size_t count, u32* regs) const;

private:
    int n_;
    u32 fieldMask_;
    std::vector<u16> exp_;     // a^i for i = 0 .. 3 x order; 0 from 2 x order on (zero coefficients)
    std::vector<u32> log_;     // log_[a^i] = i
    std::vector<u32> generator_;
    std::vector<u32> genLog_;  // log of g_k, or 2 x order for a zero coefficient
};

// Packs count symbols of `bits` bits each, least significant bit first, into ceil(count x bits / 8)
// bytes; highestFirst takes symbols[count-1] first, otherwise symbols[0] first.
void PackSymbolsLsbFirst(const u32* symbols, int count, int bits, bool highestFirst, u8* out);

}  // namespace codes
