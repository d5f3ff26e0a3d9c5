// Device commands, status bits, settle loops and controller and host codes that several of the
// NAND algorithm's source files use.
#pragma once

#include "include/NandTypes.h"

namespace stdnand {

// Device commands.
inline constexpr u8 CMD_PROGRAM_SETUP = 0x80;
inline constexpr u8 CMD_PROGRAM_CONFIRM = 0x10;
inline constexpr u8 CMD_READ_CONFIRM = 0x30;
inline constexpr u8 CMD_READ_STATUS = 0x70;
inline constexpr u8 CMD_RESET = 0xFF;
inline constexpr u8 CMD_ERASE_SETUP = 0x60;
inline constexpr u8 CMD_ERASE_CONFIRM = 0xD0;

// Status bits beside the ready bit: 7 not write-protected (must be 1), 0 fail (must be 0).
inline constexpr u16 kStatusNotProtected = 0x80;
inline constexpr u16 kStatusFail = 0x01;

// Empty loop passes after a program confirm and between two status polls, and after a page
// read set-up.
inline constexpr u32 kPollLoopPasses = 10;
inline constexpr u32 kReadSettleLoops = 10;
// Empty loop passes after an erase confirm, and between two erase status polls (a block erase
// takes much longer than a page program).
inline constexpr u32 kEraseConfirmLoops = 10;
inline constexpr u32 kErasePollLoops = 100;

// Host socket-state requests: active, put back into the run, taken out for a while.
inline constexpr int kSocketActive = 1;
inline constexpr int kSocketPutBack = 1;
inline constexpr int kSocketTakeOut = 4;

// Controller data register of socket 0 (sockets 1-3 follow it) for per-socket data cycles.
inline constexpr int kSocketDataReg0 = 0;
// Controller read-back register of socket 0 (sockets 1-3 follow it): its word of the last read.
inline constexpr int kSocketReadBackReg0 = 13;

// Numeric job value whose 0 takes the first byte of a 16-bit mark word, else the second.
inline constexpr int kJobByteOrder = 8;

// Devices with fewer main words a page are small-page devices.
inline constexpr u32 kSmallPageMainWords = 1024;

}  // namespace stdnand
