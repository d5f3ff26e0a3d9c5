// The version-2 spare codes of the FDM 4.x layout: complemented line/column parity codes
// (LineColumnParity.h) of a 256-byte half sector in 3 bytes and of 8 spare bytes in 2 bytes.
//
// With L(k, v) the parity of the bytes whose index has bit k equal to v and C(n, v) the column
// parities of the XOR of all bytes, every parity complemented (bit 0 = least significant):
//   256 bytes: byte 0 = L(1..7,0), 0;  byte 1 = L(5..7,1), 0, C(0..2,0), L(0,0);
//              byte 2 = C(0..2,1), L(0..4,1)
//   8 bytes:   byte 0 = C(0..2,0), L(0..3,0), 0;  byte 1 = C(0..2,1), L(0..3,1), 0
// (over 8 bytes the index never has bit 3 set, so the complemented L(3,1) is always 1).
// Blocks of all 0x00 or all 0xFF give 7F F7 FF and 7F 7F.
#pragma once

#include "include/NandTypes.h"

// Code of data[0..255] into code[0..2].
void make_ecc_256_ECC2(u8* code, const u8* data);
// Code of data[0..7] into code[0..1].
void make_ecc_8_ECC2(u8* code, const u8* data);
