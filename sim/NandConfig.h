// Configuration of one simulated NAND device: geometry, bus width, address cycles, ID codes,
// dies with their chip enables, one-time-programmable areas and busy times.
#pragma once

#include <vector>

#include "include/DevRecords.h"

namespace sim {

// One die: its own device code and chip-enable pin, owning device blocks first..last.
struct NandDie {
    u16 devCode = 0;
    u32 cePin = PIN_CE;  // PIN_NAME_E
    u32 firstBlock = 0;
    u32 lastBlock = 0;
};

// One OTP area of each die. After the entry commands (as consecutive command cycles) the die is in
// OTP mode, where rows block × pagesPerBlock + page .. + pages - 1 (as the address carries them)
// reach the area's pages instead of the array.
struct NandOtpArea {
    std::vector<u8> entryCmds;
    u32 block = 0;
    u32 page = 0;
    u32 pages = 1;
    // Command that starts an OTP page read after the address; -1: the read starts with the last
    // address cycle.
    int readConfirm = -1;
    // Command that starts an OTP page program after the data; -1: each data item is programmed
    // into the area as it arrives.
    int progConfirm = -1;
};

// Busy times, nanoseconds of virtual time.
struct NandTiming {
    u64 tR = 25'000;
    u64 tPROG = 200'000;
    u64 tBERS = 2'000'000;
    u64 tRST = 5'000;
};

struct NandConfig {
    u32 blocks = 1024;
    u32 pagesPerBlock = 64;
    u32 mainItems = 1024;  // bus items: 16-bit words on an x16 device, bytes on an x8 device
    u32 spareItems = 32;
    u32 dataWidth = 16;    // 8 or 16
    // Address style 0..7: 0: 1 column + 2 row cycles, 1: 1 + 3, 2 and 4: 2 + 2, 3, 5, 6, 7: 2 + 3.
    u32 addressStyle = 2;
    // 00h + address + 30h. When false the read starts with the last address cycle.
    bool twoCycleRead = true;
    u16 mfrCode = 0x98;
    u16 devCode = 0xB1;              // of the single die made when `dies` is empty
    std::vector<u8> extraIdBytes;    // ID bytes after the device code; later reads give 0
    std::vector<NandDie> dies;       // empty: one die over every block, CE on PIN_CE
    bool dieRelativeBlocks = false;  // rows carry the block number within the die
    std::vector<NandOtpArea> otp;
    NandTiming timing;
    u8 x8HighByte = 0xFF;            // what D8-D15 read while an x8 device drives D0-D7
    size_t traceCapacity = 256;      // cycles kept by the trace ring

    u32 columnCycles() const { return (addressStyle == 0 || addressStyle == 1) ? 1u : 2u; }
    u32 rowCycles() const { return (addressStyle == 0 || addressStyle == 2 || addressStyle == 4) ? 2u : 3u; }
    u32 pageItems() const { return mainItems + spareItems; }

    // Geometry, codes, width, address style and read form of a device definition; one die on the
    // parameter set's chip enable (PIN_CE when it names none).
    static NandConfig fromDeviceRecords(const DEVPARMS& dev, const StdNandParamsPins& params);
};

}  // namespace sim
