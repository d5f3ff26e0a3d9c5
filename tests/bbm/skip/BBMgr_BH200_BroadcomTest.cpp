// "BroadCom XOR Remapping": the window's base by the device's size, image (window) blocks to
// device blocks through the XOR, a socket's bad device blocks converted into window blocks and
// skipped there, the budgets counted in window blocks, partitions reaching outside the device
// refused, host memory and destruction.
#include <memory>
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_BH200_Broadcom.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
constexpr u32 kNone = 0xFFFFFFFFu;

class BH200Probe : public QmpProbe<BBMgr_BH200_Broadcom> {
public:
    using QmpProbe<BBMgr_BH200_Broadcom>::QmpProbe;
    using BBMgr_BH200_Broadcom::m_dwStartOffset;
    using BBMgr_BH200_Broadcom::m_remap_bad;
};

// With 128 KiB blocks the XOR exchanges 4 MiB sections of 32 blocks: on a device of N sections
// (N = 32, 64 or 128, up to 512 MiB) window section c lies in device section N - 1 - c, in the
// same order inside the section. The rule is its own inverse.
u32 Swapped(u32 block, u32 sections) { return (sections - 1 - block / 32) * 32 + block % 32; }

std::vector<u32> ToWindow(const std::vector<u32>& deviceBlocks, u32 sections)
{
    std::vector<u32> out;
    for (u32 d : deviceBlocks)
        out.push_back(Swapped(d, sections));
    return out;
}

class BbmBH200 : public QmpFixture {
protected:
    // This module's device with `blocks` blocks of 128 KiB.
    BB_SCHEME_PARAMS params(u32 blocks)
    {
        BB_SCHEME_PARAMS p = deviceParams();
        p.dev_blocks = blocks;
        return p;
    }
};

TEST_F(BbmBH200, WindowBaseAndBlocksByDeviceSize)
{
    const struct {
        const char* what;
        u32 blocks;
        u32 base;
        const char* line;
    } cases[] = {
        {"128 MiB", 1024, 0x18000000u, "m_dev_blocks = 1024, m_dwStartOffset = 0x18000000\n"},
        {"256 MiB", 2048, 0x10000000u, "m_dev_blocks = 2048, m_dwStartOffset = 0x10000000\n"},
        {"512 MiB", 4096, 0u, "m_dev_blocks = 4096, m_dwStartOffset = 0x   0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetPartitionKeys(host(), {{0, c.blocks - 1, c.blocks - 20}});
        BH200Probe m(params(c.blocks));
        DebugCapture debug;
        ASSERT_TRUE(init(m).ok);
        EXPECT_EQ(m.m_dwStartOffset, c.base);
        // The base's own line comes first.
        ASSERT_FALSE(debug.pieces().empty());
        EXPECT_EQ(debug.pieces().back(), c.line);
        ASSERT_EQ(SchemePowerUp(m, c.blocks, {}).readNotify, 0);
        const std::vector<DeviceBlocks> got = TranslateAll(m, c.blocks);
        for (u32 img = 0; img < c.blocks; ++img)
            for (int s = 0; s < kNumSockets; ++s)
                ASSERT_EQ(got[img][s], Swapped(img, c.blocks / 32)) << "image block " << img << " socket index " << s;
        // No mark descriptor of its own: the algorithm reads the factory marks.
        EXPECT_EQ(m.HasSpecialBBmark(), 0);
        EXPECT_EQ(m.GetSpecialBBmark(), nullptr);
        EXPECT_EQ(m.NumBlocksProgGet(), c.blocks);
    }
}

TEST_F(BbmBH200, TheDevicesBlocksInNumbers)
{
    auto m = make<BBMgr_BH200_Broadcom>({{0, 1023, 1000}});
    ASSERT_TRUE(init(*m).ok);
    ASSERT_EQ(SchemePowerUp(*m, 1024, {}).readNotify, 0);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, 1024);
    const std::pair<u32, u32> known[] = {{0, 992}, {31, 1023}, {32, 960}, {992, 0}, {1023, 31}};
    for (const auto& k : known)
        EXPECT_EQ(got[k.first][0], k.second) << "image block " << k.first;
}

// Above 512 MiB the XOR exchanges sections inside each 512 MiB; a partition starting beyond the
// first 512 MiB of the window goes through it like any other.
TEST_F(BbmBH200, AboveHalfAGigabyteEach512MiBIsRemappedAlike)
{
    SetPartitionKeys(host(), {{0, 4999, 4990}, {5000, 8191, 3000}});
    BH200Probe m(params(8192));
    ASSERT_TRUE(init(m).ok);
    EXPECT_EQ(m.m_dwStartOffset, 0u);
    ASSERT_EQ(SchemePowerUp(m, 8192, {{{4097}, {}, {}, {}}}).readNotify, 0);
    const std::vector<DeviceBlocks> got = TranslateAll(m, 8192);
    // Device block 4097 holds window block 4096 + 4065 = 8161, in partition 2.
    const std::vector<u32> bad = {4096 + Swapped(1, 128)};
    const std::vector<u32> p2 = GoodBlocksFrom(5000, 8191, bad);
    for (u32 img = 0; img < 8192; ++img) {
        const u32 w = img < 5000 ? img : p2[img - 5000];
        ASSERT_EQ(got[img][0], (w / 4096) * 4096 + Swapped(w % 4096, 128)) << "image block " << img;
    }
    EXPECT_EQ(m.m_qmp.m_part_bad_cnt[0][1], 1u);
}

// Each socket skips its own bad blocks in window numbers: a device block's neighbours in the
// window move, the other sockets do not.
TEST_F(BbmBH200, ABadBlockInTheWindowMovesItsNeighboursOnThatSocketOnly)
{
    auto m = make<BBMgr_BH200_Broadcom>({{0, 99, 90}, {100, 1023, 900}});
    ASSERT_TRUE(init(*m).ok);
    const PerSocket<std::vector<u32>> bad = {{
        {993},                // window block 1
        {960, 5, 1023, 995},  // window blocks 32, 997, 31 and 3
        {100},                // window block 900, in partition 2
        {},
    }};
    ASSERT_EQ(SchemePowerUp(*m, 1024, bad).readNotify, 0);
    EXPECT_TRUE(host().failReports().empty());
    const std::vector<DeviceBlocks> got = TranslateAll(*m, 1024);
    EXPECT_EQ(got[0][0], 992u);
    EXPECT_EQ(got[1][0], 994u);
    EXPECT_EQ(got[2][0], 995u);
    for (int s = 1; s < kNumSockets; ++s)
        EXPECT_EQ(got[1][s], 993u) << s;
    for (int s = 0; s < kNumSockets; ++s) {
        const std::vector<u32> window = ToWindow(bad[s], 32);
        const std::vector<u32> p1 = GoodBlocksFrom(0, 99, window);
        const std::vector<u32> p2 = GoodBlocksFrom(100, 1023, window);
        // The data blocks (the reserves' image blocks are not programmed).
        for (u32 img = 0; img < 1000; ++img)
            if (img < 90 || img >= 100) {
                ASSERT_EQ(got[img][s], Swapped(img < 100 ? p1[img] : p2[img - 100], 32))
                    << "image block " << img << " socket index " << s;
            }
    }
}

TEST_F(BbmBH200, ConvertedListsAreSortedAndRebuiltAtEachPowerUp)
{
    SetPartitionKeys(host(), {{0, 1023, 1000}});
    auto m = std::make_unique<BH200Probe>(deviceParams());
    ASSERT_TRUE(init(*m).ok);
    ASSERT_EQ(SchemePowerUp(*m, 1024, {{{5, 960, 993}, {}, {1, 2}, {}}}).readNotify, 0);
    EXPECT_EQ(std::vector<u32>(m->m_remap_bad[0], m->m_remap_bad[0] + 3), (std::vector<u32>{1, 32, 997}));
    EXPECT_EQ(std::vector<u32>(m->m_remap_bad[2], m->m_remap_bad[2] + 2), (std::vector<u32>{993, 994}));
    ASSERT_EQ(SchemePowerUp(*m, 1024, {{{994}, {}, {}, {}}}).readNotify, 0);
    EXPECT_EQ(m->m_remap_bad[0][0], 2u);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, 40);
    EXPECT_EQ(got[1][0], 993u);
    EXPECT_EQ(got[2][0], 995u);
    EXPECT_EQ(got[32][2], 960u);  // socket index 2's old bad blocks are gone
}

// The budget counts a partition's bad blocks in window numbers: device blocks 1-11 lie at
// window blocks 993-1003, outside partition 1.
TEST_F(BbmBH200, BudgetsCountBadBlocksInTheWindow)
{
    // Device blocks 1-11, and the device blocks of window blocks 1-11.
    std::vector<u32> lowDevice, lowWindow;
    for (u32 b = 1; b <= 11; ++b) {
        lowDevice.push_back(b);
        lowWindow.push_back(Swapped(b, 32));
    }
    struct Case {
        const char* what;
        u8 run;
        PerSocket<std::vector<u32>> bad;
        std::vector<std::string> lines;
        int answer;
    };
    const Case cases[] = {
        {"device blocks 1-11: outside the partition", 0xF, {{lowDevice, {}, {}, {}}}, {}, 0},
        {"window blocks 1-11: one over the reserve of 10", 0xF, {{{}, lowWindow, {}, {}}},
         {"Not enough blocks in partition 0 on DUT3 \n"}, 0},
        {"the only socket of the run fails", 0x2, {{{}, lowWindow, {}, {}}},
         {"Not enough blocks in partition 0 on DUT3 \n"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().prepareRun();
        host().setRunSockets(c.run);
        auto m = make<BBMgr_BH200_Broadcom>({{0, 99, 90}});
        ASSERT_TRUE(init(*m).ok);
        const size_t logFrom = host().eventLog().size();
        const size_t callsFrom = host().failCalls().size();
        EXPECT_EQ(SchemePowerUp(*m, 1024, c.bad).readNotify, c.answer);
        std::vector<std::string> lines;
        for (size_t i = logFrom; i < host().eventLog().size(); ++i)
            if (host().eventLog()[i].rfind("Not enough", 0) == 0)
                lines.push_back(host().eventLog()[i]);
        EXPECT_EQ(lines, c.lines);
        const std::vector<std::string> calls = FailCallTexts(host());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(callsFrom), calls.end()),
                  c.lines.empty() ? std::vector<std::string>{} : std::vector<std::string>{"6/0x2/0/1"});
    }
}

TEST_F(BbmBH200, FlagsTheGapsInWindowBlocks)
{
    auto m = make<BBMgr_BH200_Broadcom>({{0, 99, 90}, {100, 1023, 800}});
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(FlagRuns(host()), "1023-900:0 99-90:0");
    EXPECT_EQ(host().commitPositions().size(), 16u);
}

// A partition whose window blocks lie past the device would have its data dropped: refused at
// initialize with error 40, before any block is flagged.
TEST_F(BbmBH200, APartitionReachingPastTheDeviceIsRefused)
{
    const struct {
        const char* what;
        u32 blocks;
        PartitionKeys part;
        const char* text;  // NULL: accepted
    } cases[] = {
        // 1000 blocks: window blocks 8-31 lie at device blocks 1000-1023.
        {"1000 blocks, partition over window block 8", 1000, {0, 99, 90},
         "QMP Partition 1: window block 8 lies at device block 1000, beyond the device's 1000 blocks"},
        {"1000 blocks, partition from window block 32", 1000, {32, 99, 60}, nullptr},
        {"1000 blocks, reserve reaching window block 8", 1000, {0, 8, 1},
         "QMP Partition 1: window block 8 lies at device block 1000, beyond the device's 1000 blocks"},
        // 64 MiB: window address 0x18000000 reaches the flash at 124 MiB.
        {"512 blocks", 512, {0, 99, 90},
         "QMP Partition 1: window block 0 lies at device block 992, beyond the device's 512 blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetPartitionKeys(host(), {c.part});
        host().clearFlagLog();
        BH200Probe m(params(c.blocks));
        auto r = init(m);
        if (c.text == nullptr) {
            EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
            continue;
        }
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 40u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_TRUE(host().flagLog().empty());
    }
}

TEST_F(BbmBH200, PartitionTablesThatLoseDataAreRefused)
{
    const struct {
        std::vector<PartitionKeys> parts;
        const char* text;
    } cases[] = {
        {{{0, 99, 90}, {5000, 4000, 10}}, "Partition End Address exceeds device size."},
        {{{0, 99, 90}, {300, 299, 10}}, "QMP Partition 2 Start: start 300 lies beyond the partition's end 299"},
        {{{0, 99, 120}}, "QMP Partition 1 Length: length 120 exceeds the partition's 100 blocks (0 to 99)"},
        {{{0, 99, 90}, {50, 199, 10}},
         "QMP Partition 2 Start: partition 2 starts at block 50, before the end of partition 1's data (block 89); "
         "the partitions must be in ascending order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SetPartitionKeys(host(), c.parts);
        BH200Probe m(deviceParams());
        auto r = init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
}

TEST_F(BbmBH200, NoHostMemoryForAMapOrAConvertedListIsRefused)
{
    // Four maps, then four converted lists.
    for (u32 granted : {0u, 3u, 4u, 7u}) {
        SCOPED_TRACE(testing::Message() << granted << " allocations granted");
        auto m = make<BBMgr_BH200_Broadcom>({{0, 99, 90}});
        host().failAllocs(granted);
        auto r = init(*m);
        host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    }
}

TEST_F(BbmBH200, DestructionGivesBackMapsAndListsAndNamesEachClass)
{
    BB_SCHEME_PARAMS p = deviceParams();
    SetPartitionKeys(host(), {{0, 99, 90}});
    BadBlockMgr* scheme = BBMgr_BH200_Broadcom::Construct(&p);
    ASSERT_NE(scheme, nullptr);
    ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
    EXPECT_EQ(host().outstandingAllocs(), 8u);
    DebugCapture debug;
    scheme->DeleteObj();
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_BH200_Broadcom: dtor\n", "BBMgr_Qualcomm: dtor\n",
                                                        "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
