// The SmartMedia boot-record Hamming codes: complemented layouts of the line/column parity set
// (LineColumnParity.h) over a sector seen as little-endian 16-bit words.
//
// A data bit has word index i and bit position j (0..15) in the word; for a byte sector, byte B bit
// b is word B / 2, position 8 x (B mod 2) + b, so the bit address 16i + j is the byte address 8B + b.
// P(n, 0/1) are the parities over word-index bit n clear / set, Q(n, 0/1) over position bit n.
// Code bits (then every bit complemented):
//   24-bit: bit 2n / 2n + 1 = P(n, 0) / P(n, 1), n = 0..7; bit 16 + 2n / 17 + 2n = Q(n, 0) / Q(n, 1),
//           n = 0..3. This is the complemented EccGen3 code rotated right by 2 bits.
//   10-bit (3 bytes = word 0 and the low byte of word 1): bits 0 / 1 = P(0, 0) / P(0, 1), bits
//           2 + 2n / 3 + 2n = Q(n, 0) / Q(n, 1).
// Stored low byte first: an erased or all-zero sector gives FF FF FF, three such bytes FF 03.
#pragma once

#include "include/NandTypes.h"

// The 24-bit code of 256 words.
u32 make_ecc_256word(const u16* words);

// The 24-bit code of data[0..511]: make_ecc_256word of the little-endian words of the bytes.
u32 make_ecc_512byte(const u8* data);

// The 10-bit code of data[0..2].
u32 make_ecc_3byte(const u8* data);
