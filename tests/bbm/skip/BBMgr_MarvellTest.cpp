// "Marvell File System": the partition skip without flags behind the last partition and without
// commits, its 9-entry descriptor, the "DUT" budget text and the tables it refuses.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_Marvell.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Marvell = QmpProbe<BBMgr_Marvell>;

class BbmMarvell : public QmpFixture {};

TEST_F(BbmMarvell, FlagsTheGapsButNotTheTailAndNeverCommits)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        std::string runs;
    };
    std::vector<PartitionKeys> sixteen;
    std::string sixteenRuns;
    for (u32 n = 0; n < 16; ++n)
        sixteen.push_back({64 * n, 64 * n + 63, 60});
    for (u32 n = 15; n >= 1; --n)
        sixteenRuns += std::string(n == 15 ? "" : " ") + std::to_string(64 * n - 1) + "-" +
                       std::to_string(64 * n - 4) + ":0";
    const Case cases[] = {
        {"all 16 partitions", sixteen, sixteenRuns},
        {"two partitions", {{10, 99, 90}, {100, 1023, 800}}, "1023-900:0 9-0:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFlagLog();
        auto m = make<BBMgr_Marvell>(c.parts);
        ASSERT_TRUE(init(*m).ok);
        EXPECT_EQ(FlagRuns(host()), c.runs);
        EXPECT_TRUE(host().commitPositions().empty());
    }
}

TEST_F(BbmMarvell, NineEntryDescriptorBudgetTextAndRefusals)
{
    for (const char* g : {"x16", "x8-2k"}) {
        SCOPED_TRACE(g);
        const u16 mark = std::string(g) == "x16" ? BBMARK_WORD_ANY : BBMARK_LOBYTE_ANY;
        auto m = make<BBMgr_Marvell>({{0, 99, 90}}, g);
        ASSERT_TRUE(init(*m).ok);
        EXPECT_EQ(m->HasSpecialBBmark(), 1);
        EXPECT_EQ(std::vector<u16>(m->GetSpecialBBmark(), m->GetSpecialBBmark() + 7),
                  (std::vector<u16>{mark, 0, 0, 0, 0, mark, BBMARK_END}));
    }

    std::vector<u32> bad;
    for (u32 b = 10; b < 21; ++b)
        bad.push_back(b);
    auto m = make<BBMgr_Marvell>({{0, 99, 90}});
    ASSERT_TRUE(init(*m).ok);
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {{{}, {}, bad, {}}}).readNotify, 0);
    bool found = false;
    for (const std::string& l : host().eventLog())
        found = found || l == "Not enough blocks in partition 0 on DUT2 \n";
    EXPECT_TRUE(found);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x4/0/1"}));

    auto n = make<BBMgr_Marvell>({{0, 99, 90}, {50, 149, 10}});
    auto r = init(*n);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->text, "QMP Partition 2 Start: partition 2 starts at block 50, before the end of partition 1's "
                             "data (block 89); the partitions must be in ascending order");

    BB_SCHEME_PARAMS p = deviceParams();
    p.data_width = 32;
    SetPartitionKeys(host(), {{0, 99, 90}});
    Marvell w(p);
    r = init(w);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->text, "device data width specified niether 16 nor 8!?");
}

TEST_F(BbmMarvell, DestructionFreesMapsAndDescriptor)
{
    BB_SCHEME_PARAMS p = deviceParams();
    SetPartitionKeys(host(), {{0, 99, 90}});
    BadBlockMgr* scheme = BBMgr_Marvell::Construct(&p);
    ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
    EXPECT_EQ(host().outstandingAllocs(), 5u);
    DebugCapture debug;
    scheme->DeleteObj();
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_Marvell: dtor\n", "BBMgr_Qualcomm: dtor\n",
                                                        "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
