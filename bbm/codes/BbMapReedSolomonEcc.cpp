/*
 * Treats each byte of a 512-byte chunk as one 10-bit symbol, steps it through a shared engine and
 * packs the 8 remainder symbols of 10 bits into 80 bits, the 10 parity bytes.
 */
#include "bbm/codes/BbMapReedSolomonEcc.h"

#include "bbm/codes/ReedSolomon.h"

namespace {

// GF(2^10) from the primitive polynomial of degree 10, generator roots a^1..a^8.
const codes::ReedSolomon& Code()
{
    // Built on the first call and then shared; Prepare only forces that early.
    static const codes::ReedSolomon code(
        {BbMapReedSolomonEcc::kSymbolBits, codes::PrimitivePolynomial(BbMapReedSolomonEcc::kSymbolBits),
         BbMapReedSolomonEcc::kParitySymbols, 1});
    return code;
}

}  // namespace

void BbMapReedSolomonEcc::Encode(const unsigned char* data, unsigned char* parity)
{
    const codes::ReedSolomon& code = Code();
    u32 p[kParitySymbols] = {};
    for (int j = 0; j < kDataBytes; ++j)
        code.Step(data[j], p);
    codes::PackSymbolsLsbFirst(p, kParitySymbols, kSymbolBits, false, parity);
}

u32 BbMapReedSolomonEcc::Generator(int i)
{
    return Code().Generator(i);
}

void BbMapReedSolomonEcc::Prepare()
{
    (void)Code();
}
