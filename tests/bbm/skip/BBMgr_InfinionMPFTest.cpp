// "Infinion Multiple Partitions style": the partition skip read from formatted "IMP" keys, the
// flags behind the last partition and a commit per partition, its 55-entry descriptor on pages
// above 512 words, the "DUT" budget text, and the tables it refuses.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_InfinionMPF.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Infineon = QmpProbe<BBMgr_InfinionMPF>;

class BbmInfinionMPF : public QmpFixture {};

TEST_F(BbmInfinionMPF, ReadsTheFormattedKeysOnly)
{
    SetPartitionKeys(host(), {{0, 99, 90}});  // the "QMP" keys alone
    Infineon m(deviceParams());
    auto r = init(m);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->text, "Missing parameter: IMP Partition 1 Start");

    SetPartitionKeys(host(), {{0, 99, 90}}, "IMP");
    host().clearFeature("IMP Partition 7 End");
    Infineon n(deviceParams());
    r = init(n);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->text, "Missing parameter: IMP Partition 7 End");

    SetPartitionKeys(host(), {kUnusedPartition, {100, 199, 50}}, "IMP");
    Infineon k(deviceParams());
    r = init(k);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->text, "IMP Partition 2 Start: partition 2 is used but partition 1 is not; the used partitions "
                             "must be numbered from 1 without holes");

    SetPartitionKeys(host(), {{0, 99, 90}}, "IMP");
    Infineon ok(deviceParams());
    ASSERT_TRUE(init(ok).ok);
    EXPECT_EQ(ok.m_qmp.m_part_start_key[0], nullptr);  // the keys are formatted for each read
    EXPECT_EQ(ok.m_qmp.m_part_length[0], 90u);
}

TEST_F(BbmInfinionMPF, SixteenPartitionsFlagTheTailAndCommitPerPartition)
{
    std::vector<PartitionKeys> parts;
    for (u32 n = 0; n < 16; ++n)
        parts.push_back({64 * n, 64 * n + 63, 60});
    SetPartitionKeys(host(), parts, "IMP");
    Infineon m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    std::string want = "1023-1020:0";
    for (u32 n = 15; n >= 1; --n)
        want += " " + std::to_string(64 * n - 1) + "-" + std::to_string(64 * n - 4) + ":0";
    EXPECT_EQ(FlagRuns(host()), want);
    std::vector<size_t> commits;
    for (size_t n = 15; n >= 1; --n)
        commits.push_back(4 + 4 * (16 - n));
    commits.push_back(64);
    EXPECT_EQ(host().commitPositions(), commits);
}

TEST_F(BbmInfinionMPF, DescriptorOnPagesAbove512Words)
{
    struct Case {
        const char* geometry;
        int has;
        std::vector<u16> want;
    };
    const u16 W = BBMARK_WORD_ANY, B = BBMARK_LOBYTE_ANY;
    std::vector<u16> x16(55, BBMARK_SKIP), x8(55, BBMARK_SKIP);
    x16[0] = x16[26] = x16[27] = W;
    x16[28] = BBMARK_END;
    x8[0] = x8[52] = x8[53] = B;
    x8[54] = BBMARK_END;
    const Case cases[] = {{"x16", 1, x16}, {"x8-2k", 1, x8}, {"x8-4k", 1, x8}, {"x8-512", 0, x8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        BB_SCHEME_PARAMS p = deviceParams(c.geometry);
        SetPartitionKeys(host(), {{0, 99, 90}}, "IMP");
        Infineon m(p);
        ASSERT_TRUE(init(m).ok);
        EXPECT_EQ(m.HasSpecialBBmark(), c.has);
        ASSERT_NE(m.GetSpecialBBmark(), nullptr);
        EXPECT_EQ(std::vector<u16>(m.GetSpecialBBmark(), m.GetSpecialBBmark() + 55), c.want);
    }
}

TEST_F(BbmInfinionMPF, BudgetTextNamesTheDut)
{
    std::vector<u32> bad = {210, 211, 212};  // partition 3 has 2 spare blocks
    SetPartitionKeys(host(), {{0, 99, 90}, {100, 199, 90}, {200, 299, 98}}, "IMP");
    Infineon m(deviceParams());
    ASSERT_TRUE(init(m).ok);
    ASSERT_EQ(SchemePowerUp(m, kBlocks, {{bad, {}, {}, {}}}).readNotify, 0);
    bool found = false;
    for (const std::string& l : host().eventLog())
        found = found || l == "Not enough blocks in partition 2 on DUT4 \n";
    EXPECT_TRUE(found);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x1/0/1"}));
    EXPECT_EQ(TranslateAll(m, 300)[210][0], 213u);
}

TEST_F(BbmInfinionMPF, DestructionFreesMapsAndDescriptor)
{
    BB_SCHEME_PARAMS p = deviceParams();
    SetPartitionKeys(host(), {{0, 99, 90}}, "IMP");
    BadBlockMgr* scheme = BBMgr_InfinionMPF::Construct(&p);
    ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
    EXPECT_EQ(host().outstandingAllocs(), 5u);
    DebugCapture debug;
    scheme->DeleteObj();
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_InfinionMPF: dtor\n", "BBMgr_Qualcomm: dtor\n",
                                                        "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
