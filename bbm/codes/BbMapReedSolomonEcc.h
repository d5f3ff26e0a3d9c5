// The parity of the bad-block map chunks: a Reed-Solomon RS(520, 512) code over GF(2^10)
// (x^10 + x^3 + 1, alpha = 2, generator (x + a)(x + a^2)..(x + a^8), t = 4).
//
// The 512 data bytes are the message symbols, byte j the coefficient of x^(519 - j); the parity
// symbols P0..P7 are the remainder of that polynomial (x^0..x^7 zero) divided by g(x), no
// complement. They are stored as the 80-bit number P0 + P1 2^10 + .. + P7 2^70, least significant
// byte first, in 10 bytes. A chunk of 0xFF has the parity 3F 27 56 F5 29 D8 61 D9 9D 14, a chunk of
// zeros ten zeros. The code is a configuration of the Reed-Solomon engine (ReedSolomon.h).
#pragma once

#include "include/NandTypes.h"

class BbMapReedSolomonEcc {
public:
    static constexpr int kSymbolBits = 10;
    static constexpr int kDataBytes = 512;
    static constexpr int kParitySymbols = 8;
    static constexpr int kParityBytes = 10;

    // The 10 stored parity bytes of data[0..511] into parity[0..9].
    static void Encode(const unsigned char* data, unsigned char* parity);
    // Coefficient of x^i of the generator, i = 0..8.
    static u32 Generator(int i);
    // Builds the field and the generator (done once, on the first use otherwise).
    static void Prepare();
};
