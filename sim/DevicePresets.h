// Test devices beside this module's own, by name: for each, the device records a module is
// handed (as a device file gives them) and the simulated device that matches them (geometry,
// width, address cycles, ID codes). The simulator, the runner and the tests build their devices
// from these. They are test devices, not device files of the module; "x16" is the module's own
// device, taken from its device file.
//
//   x16       x16, 1024 blocks of 64 pages of 1024 + 32 words (this module's device)
//   x16-2048  the same with 2048 blocks (three row address cycles)
//   x8-2k     x8, 1024 blocks of 64 pages of 2048 + 64 bytes
//   x8-512    x8, 4096 blocks of 32 pages of 512 + 16 bytes (one column cycle, one-cycle read)
//   x8-4k     x8, 1024 blocks of 64 pages of 4096 + 128 bytes
//   x8-4k-224 x8, 1024 blocks of 128 pages of 4096 + 224 bytes
#pragma once

#include <array>
#include <string>
#include <vector>

#include "include/DevRecords.h"
#include "sim/NandConfig.h"

namespace sim {

struct DevicePreset {
    std::string name;
    std::string description;         // one line, for lists
    DEVPARMS parms{};                // the device parameter record
    StdNandParamsPins params{};      // the NAND algorithm's parameter set
    std::array<DEVSECTORS, 2> sects{};  // the first and the last block, as the device file lists them
    const DEVPINS* pins = nullptr;   // the package's pin table (the algorithm only hands it on)
    bool use8BitMarking = false;     // the last argument of the algorithm's creation
    NandConfig device;               // the simulated device in every socket

    u32 blocks() const { return params.NumBlocks; }
    u32 pagesPerBlock() const { return params.PagesPerBlock; }
    u32 mainItems() const { return params.MainWordsPerPage; }  // bus items: words on x16, bytes on x8
    u32 spareItems() const { return params.SpareWordsPerPage; }
    u32 dataWidth() const { return parms.DataWidth; }
    u32 itemBytes() const { return dataWidth() / 8; }
    u32 pageItems() const { return mainItems() + spareItems(); }
    u32 pageBytes() const { return pageItems() * itemBytes(); }
    u32 blockBytes() const { return pageBytes() * pagesPerBlock(); }
    u64 deviceBytes() const { return static_cast<u64>(blockBytes()) * blocks(); }
    // The spare item holding the factory bad-block mark (DEVPARMS::BBMarkOption).
    u32 markItem() const { return parms.BBMarkOption & BBMARKOPT_WORD_MASK; }
};

// Every preset, this module's device first.
const std::vector<DevicePreset>& devicePresets();
// The preset of that name; NULL when there is none.
const DevicePreset* findDevicePreset(const std::string& name);
// "x16": this module's device.
const DevicePreset& moduleDevicePreset();

}  // namespace sim
