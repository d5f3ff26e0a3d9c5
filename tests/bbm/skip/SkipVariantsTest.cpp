// The skip translation and block counts of every plain skip variant and MLC scheme, as one
// table: bad blocks shift the image blocks of their socket only, a skip past the last device
// block on any socket (in the run or not) is error 40, and each class's program and read
// counts. The numbers that are "Skip Bad Blocks" under another name behave as it does.
#include <string>
#include <vector>

#include "tests/bbm/skip/SkipFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

struct Row {
    const char* name;
    u32 id;
    const char* geometry;
    u32 prog;  // NumBlocksProgGet with 1030 image blocks (1024 device blocks, at most 20 bad)
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Skip: min(1030, 1024 - 20); the private area holds 100 blocks; Block 0 Only keeps no room.
const Row kRows[] = {
    {"Skip", 0x01, "x16", 1004},
    {"SpecialMark", 0x3C, "x16", 1004},
    {"Inventec", 0x58, "x8-2k", 1004},
    {"RequiredGood", 0x5E, "x8-2k", 1004},
    {"MLC", 0x62, "x16", 1004},
    {"PrivateArea", 0x6B, "x8-2k", 100},
    {"Thales", 0x17, "x16", 1004},
    {"MLC2", 0x8A, "x16", 1004},
    {"MLC4", 0xB0, "x16", 1004},
    {"MLC5", 0xBA, "x16", 1004},
    {"Magellan", 0x96, "x8-2k", 1004},
    {"MLC3", 0x8B, "x16", 1004},
    {"EMP", 0x92, "x16", 1004},
    {"AtmelLargepage", 0xB5, "x16", 1004},
    {"MonahansEcc", 0xC0, "x16", 1004},
    {"Block0Only", 0xD1, "x16", 1024},
};

class SkipTranslation : public SkipFixture, public testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        SkipFixture::SetUp();
        host().setFeature("Bad Block Marker Offset", 7);
        host().setFeature("Required good block area: Start block", 0);
        host().setFeature("Required good block area: Number of blocks", 0);
        host().setFeature("Blocks of Private Area", 100);
    }
};

TEST_P(SkipTranslation, BadBlocksShiftTheirSocketsImageBlocksAndTheEndIsError40OnEverySocket)
{
    // Socket index 3 takes no part in the run. Bad blocks lie above block 9 (which one scheme
    // requires good) and are reported unsorted.
    host().setRunSockets(0x7);
    const PerSocket<std::vector<u32>> bad = {{{13, 12}, {}, {1000, 17}, {19, 15, 16}}};
    SchemePtr m = byId(GetParam().id, deviceParams(GetParam().geometry, 1030));
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(init(*m).ok);
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, bad).readNotify, 0);
    EXPECT_TRUE(host().failReports().empty());
    EXPECT_EQ(m->NumBlocksProgGet(), GetParam().prog);
    EXPECT_EQ(m->NumBlocksReadGet(), GetParam().prog);

    const std::vector<DeviceBlocks> got = TranslateAll(*m, 1020);
    for (int s = 0; s < kNumSockets; ++s) {
        const std::vector<u32> want = GoodBlocksFrom(0, 1019, bad[s]);
        for (u32 b = 0; b < 1020; ++b)
            ASSERT_EQ(got[b][s], want[b]) << "image block " << b << " socket index " << s;
    }
    // In numbers: bad blocks 12 and 13 send image block 12 to 14 on socket index 0 only.
    EXPECT_EQ(got[12], (DeviceBlocks{14, 12, 12, 12}));
    EXPECT_EQ(got[1019], (DeviceBlocks{1021, 1019, 1021, 1022}));

    // Image block 1021 needs block 1024 on socket index 3, which is not in the run.
    u32 dev[4] = {};
    auto r = host().call([&] { return m->BlockNumTranslate(1021, dev); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 40u);
    EXPECT_FALSE(r.error->hasText);
    EXPECT_EQ(dev[3], 1024u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, SkipTranslation, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- other numbers of Skip

using SkipNumbers = SkipFixture;

TEST_F(SkipNumbers, TheAtmelLargepageEntryIsSkipUnderItsOwnName)
{
    host().setFeature("Bad block handling type", 0xB5);
    BB_SCHEME_PARAMS p = deviceParams();
    BBSchemesRegister();
    BadBlockMgr* built = nullptr;
    ASSERT_TRUE(host().call([&] { built = BadBlockMgr::Construct(&p, nullptr); }).ok);
    SchemePtr m(built);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(host().eventLog().back(), "Bad blocking scheme = Skip with Atmel BBM Largepage");
    // The object is "Skip Bad Blocks" itself.
    DebugCapture debug;
    m.reset();
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

TEST_F(SkipNumbers, SkipUnderOtherNumbersAnswersAsSkipDoes)
{
    // Everything the algorithm asks a scheme beyond the translation, compared with number 1.
    SchemePtr skip = byId(0x01, deviceParams());
    for (u32 id : {0x17u, 0xB5u, 0xC0u}) {
        SCOPED_TRACE(id);
        SchemePtr m = byId(id, deviceParams());
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(init(*m).ok);
        ASSERT_TRUE(init(*skip).ok);
        EXPECT_EQ(m->GetBadBlockMarkOffset(), skip->GetBadBlockMarkOffset());
        EXPECT_EQ(m->HasSpecialBBmark(), 0);
        EXPECT_EQ(m->GetSpecialBBmark(), nullptr);
        EXPECT_EQ(m->GetNumBlocksPreProg(), 0u);
        EXPECT_EQ(m->BB_QueryStyle(), skip->BB_QueryStyle());
        EXPECT_EQ(m->NumWordsProgPerPageGet(0, 0), skip->NumWordsProgPerPageGet(0, 0));
        int counts[4] = {};
        u32* lists[4] = {};
        int pages = 0;
        EXPECT_EQ(m->GetBlocksToMarkBad(counts, lists, nullptr, &pages), 2);
    }
}

}  // namespace
