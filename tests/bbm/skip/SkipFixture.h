// What the plain skip variant and MLC scheme tests share: schemes built on a test geometry
// (directly, or by number through the registry) and Initialize as the algorithm calls it. Where
// "Skip Bad Blocks" puts each image block is GoodBlocksFrom(0, ...) of the partition tests.
#pragma once

#include <memory>
#include <vector>

#include "bbm/BBSchemeList.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/Geometries.h"
#include "tests/support/SchemeKit.h"
#include "tests/support/SchemePowerUp.h"

class SkipFixture : public BbmFixture {
protected:
    static constexpr u32 kBlocks = 1024;  // of every geometry used here

    // The construction record on the geometry ("x16": this module's device; "x8-2k" for the
    // schemes of large-page 8-bit devices).
    BB_SCHEME_PARAMS deviceParams(const char* geometryName = "x16", u32 imgBlocks = 64)
    {
        BB_SCHEME_PARAMS p = testkit::schemeParams(testkit::geometry(geometryName), &host());
        p.img_blocks = imgBlocks;
        return p;
    }

    template <class Scheme>
    std::unique_ptr<bbmtest::Probe<Scheme>> make(const char* geometryName = "x16", u32 imgBlocks = 64)
    {
        return std::make_unique<bbmtest::Probe<Scheme>>(deviceParams(geometryName, imgBlocks));
    }
    template <class Scheme>
    std::unique_ptr<bbmtest::Probe<Scheme>> make(const BB_SCHEME_PARAMS& p)
    {
        return std::make_unique<bbmtest::Probe<Scheme>>(p);
    }

    // The registry's scheme of that number, built in the buffer pool.
    bbmtest::SchemePtr byId(u32 id, BB_SCHEME_PARAMS p)
    {
        BBSchemesRegister();
        BadBlockMgr::BBSchemeQuery q = nullptr;
        if (!BadBlockMgr::GetBBSchemeCallBack(static_cast<int>(id), &q)) {
            ADD_FAILURE() << "no scheme " << id;
            return nullptr;
        }
        BadBlockMgr* scheme = nullptr;
        EXPECT_TRUE(BadBlockMgr::BBSchemeContruct(q, &p, &scheme));
        return bbmtest::SchemePtr(scheme);
    }

    // Initialize as the algorithm calls it; a raised error is the answer.
    sim::CallResult<int> init(BadBlockMgr& scheme)
    {
        return host().call([&] { return scheme.Initialize(); });
    }
};
