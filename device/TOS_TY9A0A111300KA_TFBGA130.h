// Device file of this load module: a 16-bit NAND flash in a 130-ball package,
// 1024 blocks of 64 pages, 1024 main and 32 spare words a page, codes 0x98/0xB1.
#pragma once

#include <array>

#include "include/DevRecords.h"

namespace TOS_TY9A0A111300KA_TFBGA130 {

constexpr u32 kNumPins = 130;
constexpr u32 kNumSects = 2;

extern DEVPARMS _parms;
extern std::array<DEVPINS, kNumPins> _pins;
extern DEVSECTORS _sects[kNumSects];
extern StdNandParamsPins alg_params;

}  // namespace TOS_TY9A0A111300KA_TFBGA130
