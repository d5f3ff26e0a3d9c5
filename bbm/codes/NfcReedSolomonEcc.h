// The NAND controller's parity code for 528-byte sub-pages: a shortened Reed-Solomon RS(511, 503) code
// over GF(2^9) (x^9 + x^4 + 1, alpha = 2, generator (x + a)(x + a^2)..(x + a^8)).
//
// Sub-page bytes 0..518 (512 main bytes and spare bytes 0..6) are complemented and read least
// significant bit first into 462 nine-bit message symbols, symbol 0 of highest degree; the last symbol
// holds 3 bits. The remainder b7..b0 of x^8 m(x) / g(x) is packed b7 first, each register least
// significant bit first, into 9 bytes, which are stored complemented at sub-page bytes 519..527.
// An erased sub-page (all 0xFF) therefore has the parity FF x 9. The code is a configuration of the
// Reed-Solomon engine (ReedSolomon.h).
#pragma once

#include "include/NandTypes.h"

class NfcReedSolomonEcc {
public:
    static constexpr int kCoveredBytes = 519;  // sub-page bytes 0..518 enter the parity
    static constexpr int kParityBytes = 9;     // stored at sub-page bytes 519..527

    // The 9 stored (inverted) parity bytes of data[0..518] into parity[0..8].
    static void Encode(const unsigned char* data, unsigned char* parity);

    // Parity of data[0..518] into ecc[7..15] of a 16-byte spare buffer; ecc[0..6] are left as they are.
    static int calc_ecc(const unsigned char* data, unsigned char* ecc);

    // Packs 2 x pairs nine-bit registers regs[0..2*pairs-1] (b0 first), the highest register first and
    // each least significant bit first, into 9 x pairs / 4 bytes; with flag 0 their complements are
    // stored at buf[519] onward, with any other flag nothing is stored.
    static int calc_spare(char flag, int pairs, unsigned int* regs, unsigned char* buf);

    // Parity of page[offset .. offset + 518] into out[0..8].
    static int ComputeNFC_ECC_IMX35(unsigned char* page, unsigned char* out, int offset);
};
