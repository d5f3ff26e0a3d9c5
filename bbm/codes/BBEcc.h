// Shared 3-byte Hamming codes over 512-byte sectors, which schemes put into spare areas: layouts of
// the line/column parity set (LineColumnParity.h).
//
// Code layout (bit 0 = least significant), with LPk-even / LPk-odd the parity of the bytes
// whose index has bit k clear / set and CPn the column parities of the XOR of all bytes:
//   byte 0: LP0-even LP0-odd LP1-even LP1-odd LP2-even LP2-odd LP3-even LP3-odd
//   byte 1: LP4-even .. LP7-odd
//   byte 2: LP8-even LP8-odd CP0-even CP0-odd CP1-even CP1-odd CP2-even CP2-odd
// CP0 = bits {0,2,4,6} / {1,3,5,7}, CP1 = {0,1,4,5} / {2,3,6,7}, CP2 = {0,1,2,3} / {4,5,6,7}.
#pragma once

#include "include/NandTypes.h"

// Result of the last EccGen3 or make_ecc_512 call; copy it before the next call.
extern u8 ecc_gen[3];
// Not used.
extern u8 imi_ecc_gen[16];

// Code of data[0..511] into ecc_gen; with complement each byte is stored inverted, so an
// erased sector (all 0xFF) gets FF FF FF.
void EccGen3(const u8* data, bool complement);

// Code of data[0..511] into ecc_gen as EccGen3 gives it for 128 big-endian 32-bit words whose
// bytes are numbered from the least significant end (the bytes of every word reversed): byte 0
// holds LP0-odd, LP0-even, LP1-odd, LP1-even in bits 0..3 (the two pairs exchanged against
// EccGen3); never complemented.
void make_ecc_512(u8* data);

// The address-parity form of the set over data[0..511], into code[0..2]: data bit j of 16-bit word
// i has the 12-bit address A = 16i + j, where word i is data[2i] + 256 x data[2i + 1] for width 1
// (so A is the bit's byte address 8 x byte + bit) and 256 x data[2i] + data[2i + 1] for width 2
// (the bus word of a 16-bit device: A is the byte address with bit 3 inverted). For address bit
// k, the parity of the set bits whose bit k is 0 / 1 goes to
//   k = 0..7:  bit k of byte 0 / bit k of byte 1
//   k = 8..11: bit k - 8 of byte 2 / bit k - 4 of byte 2
// Not complemented: a zero sector gives 00 00 00.
void EccAddressParity3(const u8* data, u8* code, u8 width);

// The generators below have no caller.

// EccGen3 with complement, into out[0..2].
void EccGen_S(const u8* data, u8* out);

// For 256 16-bit words: exchanges the two bytes of each word, then puts bits 15, 13, .., 1 into
// a[i] (bit 7 down to bit 0) and bits 14, 12, .., 0 into b[i].
void stream_split(u16* words, u8* a, u8* b);

// A 3-byte code of each of two 256-byte streams, a into out[0..2] and b into out[3..5]:
//   byte 0: LP0-even .. LP3-odd, byte 1: LP4-even .. LP7-odd (line parities over the byte index),
//   byte 2: bits 0-1 set, bits 2..7 CP0-even .. CP2-odd (column parities, from a table).
void yaffs_ECCCalculate(const u8* a, const u8* b, u8* out);

// stream_split then yaffs_ECCCalculate: a 6-byte code of a 512-byte sector held as 256 words.
void EccGen_IMI6B(u16* words, u8* out);
