// Device file of this load module: a 16-bit NAND flash in a 130-ball package,
// 1024 blocks of 64 pages, 1024 main and 32 spare words a page, codes 0x98/0xB1.
#pragma once

#include <array>

#include "include/DevRecords.h"

namespace TOS_TY9A0A111300KA_TFBGA130 {

constexpr u32 NUM_PINS = 130;
constexpr u32 NUM_SECTS = 2;

extern DEVPARMS _parms;
extern std::array<DEVPINS, NUM_PINS> _pins;
extern DEVSECTORS _sects[NUM_SECTS];
extern StdNandParamsPins alg_params;

}  // namespace TOS_TY9A0A111300KA_TFBGA130
