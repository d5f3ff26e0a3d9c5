// Test devices beside this module's own, by name: for each, the device records the algorithm is
// handed (as a device file gives them), the simulated device that matches them and the
// construction record a scheme gets on it. They are test devices, not device files of the
// module; "x16" is the module's own device, taken from its device file.
//
//   x16       x16, 1024 blocks of 64 pages of 1024 + 32 words (this module's device)
//   x16-2048  the same with 2048 blocks (three row address cycles)
//   x8-2k     x8, 1024 blocks of 64 pages of 2048 + 64 bytes
//   x8-512    x8, 4096 blocks of 32 pages of 512 + 16 bytes (one column cycle, one-cycle read)
//   x8-4k     x8, 1024 blocks of 64 pages of 4096 + 128 bytes
//
// The simulator keeps the same devices as its presets; Geometry has the members and accessors of
// a simulator preset, so the test records can become those presets without changing a test.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/BadBlockMgr.h"
#include "device/TOS_TY9A0A111300KA_TFBGA130.h"
#include "include/DevRecords.h"
#include "sim/NandConfig.h"

namespace testkit {

struct Geometry {
    std::string name;
    std::string description;            // one line, for lists
    DEVPARMS parms{};                   // the device parameter record
    StdNandParamsPins params{};         // the NAND algorithm's parameter set
    std::array<DEVSECTORS, 2> sects{};  // the first and the last block, as the device file lists them
    const DEVPINS* pins = nullptr;      // the package's pin table (the algorithm only hands it on)
    bool use8BitMarking = false;        // the last argument of the algorithm's creation
    sim::NandConfig device;             // the simulated device in every socket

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

namespace geometrydetail {

// A geometry's records: the module's device file with the geometry, width, codes and address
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

inline Geometry moduleDevice()
{
    namespace dev = TOS_TY9A0A111300KA_TFBGA130;
    Geometry g;
    g.name = "x16";
    g.description = "x16, 1024 blocks of 64 pages of 1024 + 32 words (this module's device)";
    g.parms = dev::_parms;
    g.params = dev::alg_params;
    g.sects = {dev::_sects[0], dev::_sects[1]};
    g.pins = dev::_pins.data();
    g.device = sim::NandConfig::fromDeviceRecords(g.parms, g.params);
    return g;
}

inline Geometry fromShape(const Shape& s)
{
    namespace dev = TOS_TY9A0A111300KA_TFBGA130;
    Geometry g = moduleDevice();
    g.name = s.name;
    g.description = s.description;

    const u32 pageItems = s.mainItems + s.spareItems;
    const u32 blockItems = s.pagesPerBlock * pageItems;
    g.parms.DevCode = s.devCode;
    g.parms.DataWidth = static_cast<u8>(s.dataWidth);
    g.parms.DevSizeWords = s.blocks * blockItems;
    g.parms.NumSectors = s.blocks;
    g.parms.BBMarkOption = BBMARKOPT_WORD_VALID | s.markItem;
    if (s.twoCycleRead)
        g.parms.AccessFlags |= ACCESS_TWO_CYCLE_READ;
    else
        g.parms.AccessFlags &= ~static_cast<u32>(ACCESS_TWO_CYCLE_READ);

    g.params.NumBlocks = s.blocks;
    g.params.NumImageBlocks = s.blocks;
    g.params.PagesPerBlock = s.pagesPerBlock;
    // The device file's allowance, 20 in 1024 blocks.
    g.params.BlkBadMax = dev::alg_params.BlkBadMax * s.blocks / dev::alg_params.NumBlocks;
    g.params.MainWordsPerPage = s.mainItems;
    g.params.SpareWordsPerPage = s.spareItems;
    g.params.AleStyle = s.aleStyle;

    g.sects[0] = DEVSECTORS{0, blockItems - 1};
    g.sects[1] = DEVSECTORS{(s.blocks - 1) * blockItems, s.blocks * blockItems - 1};
    g.device = sim::NandConfig::fromDeviceRecords(g.parms, g.params);
    return g;
}

inline std::vector<Geometry> makeGeometries()
{
    std::vector<Geometry> list{moduleDevice()};
    // Rows beyond 65536 take three row cycles (address style 3: 2 + 3, style 1: 1 + 3). The
    // small-page device has one column cycle, no read confirm, and its mark in byte 5.
    const Shape shapes[] = {
        {"x16-2048", "x16, 2048 blocks of 64 pages of 1024 + 32 words", 16, 2048, 64, 1024, 32, 3, 0xCA, 0, true},
        {"x8-2k", "x8, 1024 blocks of 64 pages of 2048 + 64 bytes", 8, 1024, 64, 2048, 64, 2, 0xF1, 0, true},
        {"x8-512", "x8, 4096 blocks of 32 pages of 512 + 16 bytes", 8, 4096, 32, 512, 16, 1, 0x76, 5, false},
        {"x8-4k", "x8, 1024 blocks of 64 pages of 4096 + 128 bytes", 8, 1024, 64, 4096, 128, 2, 0xDA, 0, true},
    };
    for (const Shape& s : shapes)
        list.push_back(fromShape(s));
    return list;
}

}  // namespace geometrydetail

// Every geometry, this module's device first.
inline const std::vector<Geometry>& geometries()
{
    static const std::vector<Geometry> all = geometrydetail::makeGeometries();
    return all;
}

// The geometry of that name; an unknown name fails the test and answers this module's device.
inline const Geometry& geometry(const std::string& name)
{
    for (const Geometry& g : geometries())
        if (g.name == name)
            return g;
    ADD_FAILURE() << "no test geometry \"" << name << "\"";
    return geometries().front();
}

// The construction record the algorithm hands a scheme on this geometry (one die, the whole
// device available).
inline BB_SCHEME_PARAMS schemeParams(const Geometry& g, FlashProgAPI* api)
{
    BB_SCHEME_PARAMS p{};
    p.dev_blocks = g.params.NumBlocks;
    p.img_blocks = g.params.NumImageBlocks;
    p.pages_per_blk = g.params.PagesPerBlock;
    p.blk_bad_max = g.params.BlkBadMax;
    p.page_size = g.params.MainWordsPerPage;
    p.spare_sz = g.params.SpareWordsPerPage;
    p.flash_api = api;
    p.data_width = g.parms.DataWidth;
    return p;
}

// Test names of a table over the geometries: the name with its dashes as underscores.
inline std::string GeometryName(const testing::TestParamInfo<Geometry>& i)
{
    std::string n = i.param.name;
    for (char& c : n)
        if (c == '-')
            c = '_';
    return n;
}
inline void PrintTo(const Geometry& g, std::ostream* os) { *os << g.name; }

}  // namespace testkit
