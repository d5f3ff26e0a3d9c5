// The zone schemes "1000 Logical Block Skip" and "1000 Logical Block Skip 2.0": their zone
// numbering, each socket's bad blocks shifting only their own zone, the zones' budgets, devices
// without a whole zone, the mark offset of the first scheme and the translation past the device
// (an error only on a socket in the run).
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_1000_Logical_Block_Skip.h"
#include "bbm/skip/BBMgr_2_1000_LogBlock_Skip.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/bbm/skip/SkipSchemeKit.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

struct SchemeCase {
    const char* name;
    BadBlockMgr::BBSchemeCtor ctor;
    bool v2;
};
const SchemeCase kV1{"1000 Logical Block Skip", BBMgr_1000_Logical_Block_Skip::Construct, false};
const SchemeCase kV2{"1000 Logical Block Skip 2.0", BBMgr_2_1000_LogBlock_Skip::Construct, true};

// Zone and position inside the zone of an image block, as each scheme numbers them: zone 0 of
// the first scheme holds 1001 image blocks, every other zone 1000.
std::pair<u32, u32> ZoneOf(const SchemeCase& c, u32 img)
{
    if (c.v2)
        return {img / 1000, img % 1000};
    if (img <= 1000)
        return {0, img};
    return {(img - 1) / 1000, (img - 1) % 1000};
}

class BbmZoneSkip : public BbmFixture {
protected:
    BB_SCHEME_PARAMS params(const char* geometryName, u32 badMax = 0)
    {
        BB_SCHEME_PARAMS p = schemeParams(geometry(geometryName), &host());
        if (badMax != 0)
            p.blk_bad_max = badMax;
        return p;
    }
    SchemePtr make(const SchemeCase& c, BB_SCHEME_PARAMS p)
    {
        SCOPED_TRACE(c.name);
        return InitializedScheme(host(), c.ctor, p);
    }
};

// ---------------------------------------------------------------- translation

TEST_F(BbmZoneSkip, ImageBlocksGoToTheGoodBlocksOfTheirOwnZone)
{
    // Socket index 1: bad block 1030 in zone 1; index 2: bad block 5 in zone 0; index 3: both.
    const PerSocket<std::vector<u32>> bad = {{{}, {1030}, {5}, {5, 1030, 1031}}};
    struct Case {
        SchemeCase scheme;
        u32 blocks;                                  // NumBlocksProgGet
        std::vector<std::pair<u32, u32>> noBadBlocks;  // image -> device block without bad blocks
    };
    const Case cases[] = {
        {kV1, 2001, {{0, 0}, {1000, 1000}, {1001, 1024}, {2000, 2023}}},
        {kV2, 2000, {{0, 0}, {999, 999}, {1000, 1024}, {1999, 2023}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme.name);
        SchemePtr m = make(c.scheme, params("x16-2048"));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->NumBlocksProgGet(), c.blocks);
        EXPECT_EQ(m->NumBlocksReadGet(), c.blocks);
        ASSERT_EQ(SchemePowerUp(*m, 2048, bad).readNotify, 0);
        EXPECT_TRUE(host().failReports().empty());
        const std::vector<DeviceBlocks> got = TranslateAll(*m, c.blocks);
        for (const auto& e : c.noBadBlocks)
            EXPECT_EQ(got[e.first][0], e.second) << "image block " << e.first;
        for (int s = 0; s < kNumSockets; ++s) {
            const std::vector<u32> zone0 = GoodBlocksFrom(0, 1023, bad[s]);
            const std::vector<u32> zone1 = GoodBlocksFrom(1024, 2047, bad[s]);
            for (u32 k = 0; k < c.blocks; ++k) {
                const std::pair<u32, u32> z = ZoneOf(c.scheme, k);
                ASSERT_EQ(got[k][s], (z.first == 0 ? zone0 : zone1)[z.second])
                    << "image block " << k << " socket index " << s;
            }
        }
        // Bad block 1030 moves zone 1 from there on, and nothing in zone 0.
        const u32 at1030 = c.scheme.v2 ? 1006 : 1007;
        EXPECT_EQ(got[at1030 - 1][1], 1029u);
        EXPECT_EQ(got[at1030][1], 1031u);
        EXPECT_EQ(got[999][1], 999u);
        EXPECT_EQ(got[1100][2], got[1100][0]);
    }
}

TEST_F(BbmZoneSkip, OneZoneOnThisModulesDeviceAndTheImageSize)
{
    struct Case {
        SchemeCase scheme;
        u32 imageBlocks;
        u32 blocks;
    };
    const Case cases[] = {{kV1, 1024, 1001}, {kV2, 1024, 1000}, {kV1, 64, 64}, {kV2, 64, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme.name);
        BB_SCHEME_PARAMS p = params("x16");
        p.img_blocks = c.imageBlocks;
        SchemePtr m = make(c.scheme, p);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->NumBlocksProgGet(), c.blocks);
        EXPECT_EQ(m->NumBlocksReadGet(), c.blocks);
    }
}

TEST_F(BbmZoneSkip, ATranslationPastTheDeviceIsErrorFortyOnlyOnASocketInTheRun)
{
    // Socket index 3 holds more bad blocks in zone 0 than the zone's budget, and the base lets
    // them through: the zone's last image block would need device block 1024 there.
    struct Case {
        SchemeCase scheme;
        std::vector<u32> bad;
        u32 img;  // the zone's last image block
        const char* file;
    };
    const Case cases[] = {
        {kV1, Blocks(1000, 24), 1000, "BBMgr_1000_Logical_Block_Skip.cpp"},
        {kV2, Blocks(100, 25), 999, "BBMgr_2_1000_LogBlock_Skip.cpp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme.name);
        host().setRunSockets(0xF);
        SchemePtr m = make(c.scheme, params("x16", 30));
        ASSERT_NE(m, nullptr);
        const size_t callFrom = host().failCalls().size();
        ASSERT_EQ(SchemePowerUp(*m, 1024, {{{}, {}, {}, c.bad}}).readNotify, 0);
        ASSERT_EQ(FailCallsFrom(host(), callFrom), std::vector<std::string>{"6/0x8/0/1"});

        // Failed by its budget, the socket is out of the run and stops none of the others.
        u32 dev[4] = {};
        auto r = host().call([&] { return m->BlockNumTranslate(c.img, dev); });
        ASSERT_TRUE(r.ok) << (r.error ? r.error->file : "");
        EXPECT_EQ(r.result, 0);
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(dev[s], c.img) << "socket index " << s;
        EXPECT_EQ(dev[3], 1024u);

        // In the run, the same socket is error 40 from the scheme's own file.
        host().prepareRun();
        r = host().call([&] { return m->BlockNumTranslate(c.img, dev); });
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 40u);
        EXPECT_FALSE(r.error->hasText);
        EXPECT_EQ(r.error->file, c.file);
    }
}

// ---------------------------------------------------------------- budgets

TEST_F(BbmZoneSkip, AZoneOverItsBudgetFailsTheSocket)
{
    // The first scheme allows 22 bad blocks a zone, the second the zone's 24 blocks of reserve.
    struct Case {
        const char* what;
        SchemeCase scheme;
        PerSocket<std::vector<u32>> bad;
        std::vector<std::string> lines;
        std::vector<std::string> calls;
    };
    const std::vector<u32> both23 = [] {
        std::vector<u32> v = Blocks(100, 23);
        const std::vector<u32> z1 = Blocks(1100, 23);
        v.insert(v.end(), z1.begin(), z1.end());
        return v;
    }();
    std::vector<u32> each22 = Blocks(1, 22);
    for (u32 b : Blocks(1024, 22))
        each22.push_back(b);
    const Case cases[] = {
        {"22 in zone 1", kV1, {{{}, {}, Blocks(1100, 22), {}}}, {}, {}},
        {"23 in zone 1", kV1, {{{}, {}, Blocks(1100, 23), {}}}, {"Too many bad blocks in DUT3 (Zone 1: 23 blks)"},
         {"6/0x4/0/1"}},
        {"23 in zone 0 on socket index 0", kV1, {{Blocks(1, 23), {}, {}, {}}},
         {"Too many bad blocks in DUT1 (Zone 0: 23 blks)"}, {"6/0x1/0/1"}},
        {"23 in both zones: the first is reported", kV1, {{{}, both23, {}, {}}},
         {"Too many bad blocks in DUT2 (Zone 0: 23 blks)"}, {"6/0x2/0/1"}},
        {"22 in each zone", kV1, {{{}, {}, {}, each22}}, {}, {}},
        {"24 in zone 1", kV2, {{{}, {}, Blocks(1100, 24), {}}}, {}, {}},
        {"25 in zone 1", kV2, {{{}, {}, Blocks(1100, 25), {}}}, {"Too many bad blocks in DUT3 (Zone 1: 25 blks)"},
         {"6/0x4/0/1"}},
        {"25 in zone 0 on socket index 3", kV2, {{{}, {}, {}, Blocks(999, 25)}},
         {"Too many bad blocks in DUT4 (Zone 0: 25 blks)"}, {"6/0x8/0/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme.name) + ": " + c.what);
        host().prepareRun();
        SchemePtr m = make(c.scheme, params("x16-2048", 50));
        ASSERT_NE(m, nullptr);
        const size_t logFrom = host().eventLog().size();
        const size_t callFrom = host().failCalls().size();
        ASSERT_EQ(SchemePowerUp(*m, 2048, c.bad).readNotify, 0);
        EXPECT_EQ(SchemeMessagesFrom(host(), logFrom), c.lines);
        EXPECT_EQ(FailCallsFrom(host(), callFrom), c.calls);
    }
}

TEST_F(BbmZoneSkip, TheZoneCheckAlsoReportsASocketTheBaseChecksRejected)
{
    // Block 0 bad and 23 bad blocks in zone 0 on socket index 1: reported twice.
    SchemePtr m = make(kV1, params("x16", 30));
    ASSERT_NE(m, nullptr);
    std::vector<u32> bad = Blocks(1, 22);
    bad.insert(bad.begin(), 0);
    const size_t logFrom = host().eventLog().size();
    ASSERT_EQ(SchemePowerUp(*m, 1024, {{{}, bad, {}, {}}}).readNotify, 0);
    EXPECT_EQ(SchemeMessagesFrom(host(), logFrom),
              (std::vector<std::string>{"Block 0 is bad on Skt3", "Too many bad blocks in DUT2 (Zone 0: 23 blks)"}));
    EXPECT_EQ(FailCallsFrom(host(), 0), (std::vector<std::string>{"6/0x2/0/1", "6/0x2/0/1"}));
}

TEST_F(BbmZoneSkip, AFailureThatLeavesNoSocketIsAnswered)
{
    for (const SchemeCase& c : {kV1, kV2}) {
        SCOPED_TRACE(c.name);
        host().setRunSockets(0x4);
        SchemePtr m = make(c, params("x16", 30));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(SchemePowerUp(*m, 1024, {{{}, {}, Blocks(500, 25), {}}}).readNotify, 1);
    }
}

// ---------------------------------------------------------------- settings and devices

TEST_F(BbmZoneSkip, ADeviceWithoutAWholeZoneIsRefused)
{
    for (const SchemeCase& c : {kV1, kV2}) {
        SCOPED_TRACE(c.name);
        BB_SCHEME_PARAMS p = params("x16");
        p.dev_blocks = 1000;
        p.img_blocks = 1000;
        SchemePtr m(c.ctor(&p));
        auto r = host().call([&] { return m->Initialize(); });
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "Device does not contain the correct number of blocks for this method");
    }
}

TEST_F(BbmZoneSkip, MarkerOffsetOneMovesTheFirstSchemesMarkOnPagesOf2048Words)
{
    struct Case {
        const char* what;
        SchemeCase scheme;
        const char* geometry;
        int setting;  // -1: absent
        u32 offset;
        const char* error;
    };
    const Case cases[] = {
        {"2048-word pages", kV1, "x8-2k", 1, 53, nullptr},
        {"absent", kV1, "x8-2k", -1, 0, nullptr},
        {"0", kV1, "x8-2k", 0, 0, nullptr},
        {"2", kV1, "x8-2k", 2, 0, nullptr},
        {"1024-word pages", kV1, "x16", 1, 0, "Invalid setting for \"BB Marker Offset\""},
        {"4096-word pages", kV1, "x8-4k", 1, 0, "Invalid setting for \"BB Marker Offset\""},
        {"the second scheme has no such setting", kV2, "x8-2k", 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme.name) + ": " + c.what);
        if (c.setting < 0)
            host().clearFeature("Bad Block Marker Offset");
        else
            host().setFeature("Bad Block Marker Offset", static_cast<u32>(c.setting));
        BB_SCHEME_PARAMS p = params(c.geometry);
        SchemePtr m;
        auto r = host().call([&] { m.reset(c.scheme.ctor(&p)); });
        if (c.error != nullptr) {
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, c.error);
            EXPECT_EQ(m, nullptr);
        } else {
            ASSERT_TRUE(r.ok);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->GetBadBlockMarkOffset(), c.offset);
        }
    }
}

TEST_F(BbmZoneSkip, DestructorsNameTheirClass)
{
    for (const SchemeCase& c : {kV1, kV2}) {
        BB_SCHEME_PARAMS p = params("x16");
        SchemePtr m(c.ctor(&p));
        DebugCapture debug;
        m.reset();
        EXPECT_EQ(debug.pieces(), (std::vector<std::string>{c.v2 ? "BBMgr_2_1000_LogBlock_Skip: dtor\n"
                                                                 : "BBMgr_1000_Logical_Block_Skip: dtor\n",
                                                            "BadBlockMgr: dtor\n"}));
    }
}

}  // namespace
