// The binary BCH codes over GF(2^13) (primitive polynomial x^13 + x^4 + x^3 + x + 1) of the i.MX51
// boot media: the t = 8 and t = 4 codes of the BCH engine, with the bit orders of the schemes that
// store them. Other schemes take the engines and give their own orders.
#pragma once

#include "bbm/codes/BinaryBch.h"

namespace codes {

// The t = 8 code (104 parity bits) and the t = 4 code (52 parity bits).
const BinaryBch& Gf13BchT8();
const BinaryBch& Gf13BchT4();

// The i.MX51 order: the bytes as little-endian 16-bit words, each from bit 15 down, every bit
// inverted; the remainder from its highest coefficient down, padded with zero bits to whole
// 16-bit words, every bit inverted, each word stored little-endian. All-0xFF input gives all 0xFF.
constexpr BchInput kImx51BchInput{false, true, true};

// 14-byte code (t = 8) of 524 bytes into code[0..13].
void ECC_Skip_MX51_14BYTE(const u8* data, u8* code);
// 8-byte code (t = 4) of 520 bytes into code[0..7].
void ECC_Skip_iMX51_8BYTE(const u8* data, u8* code);

// The 13-byte sector code (t = 8) of the pair-skip map records: of 515 bytes (a 512-byte sector
// and 3 user bytes), taken in the order 1, 0, 3, 2, .., 511, 510, 514, 513, 512, each byte from
// bit 0 up; bit j of code byte k the coefficient of x^(8k + j) of the remainder. No inversion:
// all-0 input gives all 0.
constexpr u32 kEcc13Covered = 515;
constexpr u32 kEcc13Bytes = 13;
void Ecc_13B_BCH(const u8* data, u8* code);

}  // namespace codes
