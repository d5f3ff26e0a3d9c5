// The codes of a protected 512-byte sector of the Lexmark reserved-block-area table pages.
//
// The CRC is CRC-16/MCRF4XX (reflected polynomial 0x8408, register 0xFFFF, no final XOR); the
// sector's CRC byte is the register's low 8 bits.
//
// The Hamming word is the line/column parity set of the 512 bytes (9 byte-index bits): with
// LP0[k] / LP1[k] the parities of the bytes whose index has bit k clear / set and c7..c0 the bits of
// the XOR of all bytes,
//   bits 27..19  LP0[8] .. LP0[0]
//   bit 18, 17, 16  c0^c1^c2^c3, c0^c1^c4^c5, c0^c2^c4^c6
//   bits 11..3   LP1[8] .. LP1[0]
//   bit 2, 1, 0  c4^c5^c6^c7, c2^c3^c6^c7, c1^c3^c5^c7
// every other bit 0, not complemented.
#pragma once

#include "include/NandTypes.h"

// *ecc and *crc of data[0..511], as given (the caller reverses the byte groups beforehand).
void GenerateECCandCRC_512(const unsigned char* data, unsigned int* ecc, unsigned char* crc);
