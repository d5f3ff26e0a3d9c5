// The spare-area codes of the Monahans relocation-table page, one code of 6 bytes per 512 bytes.
//
// ECC_Monahans_6BYTE works on 2-bit symbols: the 512 bytes form 256 16-bit words (width 1: word i =
// data[2i] + 256 x data[2i + 1]; width 2: word i = 256 x data[2i] + data[2i + 1]), symbol q (0..7) of
// word i is its bits 2q + 1 .. 2q and has the 11-bit address 8i + q. For address bit k, P0[k] / P1[k]
// is the XOR of the symbols whose address has bit k clear / set. The code is the 48-bit
// little-endian string P0[0..10] (bits 2k, 2k + 1), P1[0..10] (bits 22 + 2k, 23 + 2k), four zero
// bits; not complemented.
//
// ECC_Monahans_2_3BByte is two 3-byte codes, code[0..2] of bytes 0..255 and code[3..5] of bytes
// 256..511, each from Compute256: the 256-byte SmartMedia line/column code of the half read with the
// bytes of every pair exchanged, in the byte order LP15..LP8, LP7..LP0, CP5..CP0 1 1, complemented.
#pragma once

#include "include/NandTypes.h"

// code[0..5] of data[0..511]; width is the device's data width in bytes (1 or 2).
void ECC_Monahans_6BYTE(const u8* data, u8* code, u8 width);

// code[0..5] of data[0..511]: Compute256 of each half.
void ECC_Monahans_2_3BByte(const u8* data, u8* code);

// code[0..2] of data[0..255], the bytes of every pair exchanged (D[j] = data[j ^ 1]).
void Compute256(const u8* data, u8* code);
