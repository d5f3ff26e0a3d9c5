// Test devices beside this module's own, by name, as the tests use them: the simulator's device
// presets (sim/DevicePresets.h: the device records, pin table and sector list, and the matching
// simulated device), and the construction record a scheme gets on each.
//
//   x16       x16, 1024 blocks of 64 pages of 1024 + 32 words (this module's device)
//   x16-2048  the same with 2048 blocks (three row address cycles)
//   x8-2k     x8, 1024 blocks of 64 pages of 2048 + 64 bytes
//   x8-512    x8, 4096 blocks of 32 pages of 512 + 16 bytes (one column cycle, one-cycle read)
//   x8-4k     x8, 1024 blocks of 64 pages of 4096 + 128 bytes
//   x8-4k-224 x8, 1024 blocks of 128 pages of 4096 + 224 bytes
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/BadBlockMgr.h"
#include "sim/DevicePresets.h"

namespace sim {

// A geometry in a test's name and messages: its name.
inline void PrintTo(const DevicePreset& p, std::ostream* os) { *os << p.name; }

}  // namespace sim

namespace testkit {

using Geometry = sim::DevicePreset;

// Every geometry, this module's device first.
inline const std::vector<Geometry>& geometries() { return sim::devicePresets(); }

// The geometry of that name; an unknown name fails the test and answers this module's device.
inline const Geometry& geometry(const std::string& name)
{
    if (const Geometry* g = sim::findDevicePreset(name))
        return *g;
    ADD_FAILURE() << "no test geometry \"" << name << "\"";
    return sim::moduleDevicePreset();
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

}  // namespace testkit
