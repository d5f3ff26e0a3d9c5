#include "sim/DevicePresets.h"

#include "device/TOS_TY9A0A111300KA_TFBGA130.h"

namespace sim {

namespace {

// A preset's records: the module's device file with the geometry, width, codes and address
// style changed; the mark position, read form and bad-block allowance follow the geometry.
struct Shape {
    const char* name;
    const char* description;
    u32 dataWidth;
    u32 blocks;
    u32 pagesPerBlock;
    u32 mainItems;
    u32 spareItems;
    u32 aleStyle;
    u16 devCode;
    u32 markItem;
    bool twoCycleRead;
};

DevicePreset fromShape(const Shape& s)
{
    namespace dev = TOS_TY9A0A111300KA_TFBGA130;
    DevicePreset p;
    p.name = s.name;
    p.description = s.description;
    p.parms = dev::_parms;
    p.params = dev::alg_params;
    p.pins = dev::_pins.data();
    p.use8BitMarking = false;

    const u32 pageItems = s.mainItems + s.spareItems;
    const u32 blockItems = s.pagesPerBlock * pageItems;
    p.parms.DevCode = s.devCode;
    p.parms.DataWidth = static_cast<u8>(s.dataWidth);
    p.parms.DevSizeWords = s.blocks * blockItems;
    p.parms.NumSectors = s.blocks;
    p.parms.BBMarkOption = BBMARKOPT_WORD_VALID | s.markItem;
    if (s.twoCycleRead)
        p.parms.AccessFlags |= ACCESS_TWO_CYCLE_READ;
    else
        p.parms.AccessFlags &= ~static_cast<u32>(ACCESS_TWO_CYCLE_READ);

    p.params.NumBlocks = s.blocks;
    p.params.NumImageBlocks = s.blocks;
    p.params.PagesPerBlock = s.pagesPerBlock;
    // The device file's allowance, 20 in 1024 blocks.
    p.params.BlkBadMax = dev::alg_params.BlkBadMax * s.blocks / dev::alg_params.NumBlocks;
    p.params.MainWordsPerPage = s.mainItems;
    p.params.SpareWordsPerPage = s.spareItems;
    p.params.AleStyle = s.aleStyle;

    p.sects[0] = DEVSECTORS{0, blockItems - 1};
    p.sects[1] = DEVSECTORS{(s.blocks - 1) * blockItems, s.blocks * blockItems - 1};
    p.device = NandConfig::fromDeviceRecords(p.parms, p.params);
    return p;
}

std::vector<DevicePreset> makePresets()
{
    namespace dev = TOS_TY9A0A111300KA_TFBGA130;
    std::vector<DevicePreset> list;

    // This module's device, exactly as its device file gives it.
    DevicePreset own;
    own.name = "x16";
    own.description = "x16, 1024 blocks of 64 pages of 1024 + 32 words (this module's device)";
    own.parms = dev::_parms;
    own.params = dev::alg_params;
    own.sects = {dev::_sects[0], dev::_sects[1]};
    own.pins = dev::_pins.data();
    own.use8BitMarking = false;
    own.device = NandConfig::fromDeviceRecords(own.parms, own.params);
    list.push_back(own);

    // Rows beyond 65536 take three row cycles (address style 3: 2 + 3, style 1: 1 + 3). The
    // small-page device has one column cycle, no read confirm, and its mark in byte 5.
    const Shape shapes[] = {
        {"x16-2048", "x16, 2048 blocks of 64 pages of 1024 + 32 words", 16, 2048, 64, 1024, 32, 3, 0xCA, 0, true},
        {"x8-2k", "x8, 1024 blocks of 64 pages of 2048 + 64 bytes", 8, 1024, 64, 2048, 64, 2, 0xF1, 0, true},
        {"x8-512", "x8, 4096 blocks of 32 pages of 512 + 16 bytes", 8, 4096, 32, 512, 16, 1, 0x76, 5, false},
        {"x8-4k", "x8, 1024 blocks of 64 pages of 4096 + 128 bytes", 8, 1024, 64, 4096, 128, 2, 0xDA, 0, true},
        {"x8-4k-224", "x8, 1024 blocks of 128 pages of 4096 + 224 bytes", 8, 1024, 128, 4096, 224, 3, 0xDC, 0, true},
    };
    for (const Shape& s : shapes)
        list.push_back(fromShape(s));
    return list;
}

}  // namespace

const std::vector<DevicePreset>& devicePresets()
{
    static const std::vector<DevicePreset> presets = makePresets();
    return presets;
}

const DevicePreset* findDevicePreset(const std::string& name)
{
    for (const DevicePreset& p : devicePresets())
        if (p.name == name)
            return &p;
    return nullptr;
}

const DevicePreset& moduleDevicePreset()
{
    return devicePresets().front();
}

}  // namespace sim
