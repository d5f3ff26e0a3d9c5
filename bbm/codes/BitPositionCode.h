// A 32-bit code of the positions of the set bits of a buffer: the XOR, over every set bit of
// overall index t (t = 8 x byte index + bit number, bit 0 the least significant), of
// 0xFFFF x (t + 1) modulo 2^32. Below t = 65536 that is (t << 16) | (0xFFFF - t): the high half
// collects the XOR of the indices of the set bits, the low half the XOR of their complements, so
// one flipped bit changes the code by its own index and complement.
#pragma once

#include "include/NandTypes.h"

namespace codes {

// The code of the first (bytes / 4) x 4 bytes of data (the data is taken as 32-bit words formed
// low byte first; bytes past the last whole word do not count).
u32 BitPositionCode(const u8* data, u32 bytes);

}  // namespace codes
