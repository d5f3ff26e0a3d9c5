// CRC-32 checksums of what a job moved: the image as the host holds it, the read-out, and each
// socket's whole device contents (main and spare of every page, in the dump's byte order), so
// that two runs, or an image and its read-back, compare at a glance.
#pragma once

#include <cstddef>

#include "include/NandTypes.h"
#include "sim/NandDevice.h"

namespace nandprog {

// The CRC-32 of zip and PNG (reflected polynomial 0xEDB88320, initial and final value
// 0xFFFFFFFF), continued from `crc` (the CRC of the bytes before them; 0 for none).
u32 crc32(const u8* data, size_t size, u32 crc = 0);

// The CRC-32 of the device's dump (see Dump.h): every block, main then spare of each page, each
// bus word high byte first. Computed in memory; erased blocks cost next to nothing.
u32 deviceCrc32(const sim::NandDevice& device);

}  // namespace nandprog
