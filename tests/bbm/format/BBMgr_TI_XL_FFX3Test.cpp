// "TI X-Loader and FFX3.0": the boot images' areas and deselected padding, each image skipping its
// own bad blocks, the sockets whose padding is too short, the layout settings it refuses, the
// partition-relative block map (header and entries with their parity bits), the sockets the
// reserved area cannot serve, and its boot tables' memory.
#include <string>
#include <vector>

#include "bbm/format/BBMgr_TI_XL_FFX3.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

class Ti : public Probe<BBMgr_TI_XL_FFX3> {
public:
    using Probe<BBMgr_TI_XL_FFX3>::Probe;
};

// 1024 blocks of 8 pages of 2048 + 64 bytes (8-bit), 20 reserved blocks (1004-1023) as
// constructed.
BB_SCHEME_PARAMS Large(FlashProgAPI* api) { return DeviceParams(api, 2048, 8, 1024, 1024); }

constexpr u32 C = 0x7FFFFFFF, B = 0x7FFFFFFE, F = 0xFFFFFFFF;

// The partition's page, copy 0: F = 1024 - 165 = 859 blocks, r = 3F / 128 = 20: clients 839
// (six ones: 47 03 00 80), 2048 x 8 = 16384 words per block (one one, odd already: 00 40), 20 reserved (two
// ones: 14 80), page size 2048; then the map.
Bytes MapMain(const std::vector<u32>& map)
{
    Bytes main = HexBytes("DB C0 95 77 7A 5C F7 2C 47 03 00 80 00 40 00 00 47 03 00 80 00 40 00 08 FF FF 14 80 14 80 FF FF");
    for (u32 e : map)
        for (int i = 0; i < 4; ++i)
            main.push_back(static_cast<u8>(e >> (8 * i)));
    main.resize(2048, 0xFF);
    return main;
}

class BbmTi : public ReplaceFixture {
protected:
    std::unique_ptr<Ti> ready(const BB_SCHEME_PARAMS& p)
    {
        auto m = std::make_unique<Ti>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    std::vector<u32> translate(BadBlockMgr& m, u32 img)
    {
        u32 dev[kNumSockets] = {};
        EXPECT_TRUE(host().call([&] { return m.BlockNumTranslate(img, dev); }).ok);
        return {dev[0], dev[1], dev[2], dev[3]};
    }
    bool logged(const std::string& line) { return std::find(host().eventLog().begin(), host().eventLog().end(), line) != host().eventLog().end(); }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window, 2112); }

    ImagePageInfo m_window{};
};

TEST_F(BbmTi, DefaultAreasDeselectThePaddingAndEachImageSkipsItsOwnBadBlocks)
{
    host().clearFlagLog();
    auto m = ready(Large(&host()));
    // Padding 52 and 109-164 not programmed; the copies' image blocks 1004/1005 programmed.
    EXPECT_EQ(FlagRuns(host()), "52:0 109-164:0 1004-1005:1");
    ASSERT_EQ(host().commitPositions().size(), 1u);
    EXPECT_TRUE(logged("1st ptn, start at blk #0, total #52 blks\n"));
    EXPECT_TRUE(logged("2nd ptn, start at blk #53, total #56 blks\n"));
    EXPECT_TRUE(logged("FFX ptn, start at blk #165\n"));
    EXPECT_EQ(m->NumBlocksProgGet(), 1006u);
    // The copies' image blocks are the scheme's whole: an image may hold no data there.
    EXPECT_EQ(m->ReplacedImageBlocks().first, 1004u);
    EXPECT_EQ(m->ReplacedImageBlocks().last, 1005u);

    // Socket index 0: 10 in image 1. Index 1: 52 in image 1's padding, which image 1 does not
    // reach, and 60 in image 2. Index 2: 53, image 2's start block, counts to image 2. Index 3:
    // 108, image 2's last block.
    ASSERT_TRUE(powerUp(*m, 1024, Lists({10}, {52, 60}, {53}, {108})).ok);
    EXPECT_TRUE(host().failCalls().empty());
    const std::pair<u32, std::vector<u32>> cases[] = {
        {0, {0, 0, 0, 0}},       {9, {9, 9, 9, 9}},         {10, {11, 10, 10, 10}},    {51, {52, 51, 51, 51}},
        {52, {0, 0, 0, 0}},      {53, {53, 53, 54, 53}},    {60, {60, 61, 61, 60}},    {107, {107, 108, 108, 107}},
        {108, {108, 109, 109, 109}}, {109, {0, 0, 0, 0}},   {164, {0, 0, 0, 0}},       {165, {165, 165, 165, 165}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(*m, c.first), c.second) << "image block " << c.first;
}

TEST_F(BbmTi, ASocketWhosePaddingIsTooShortIsFailed)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, u32>> keys;
        std::vector<u32> bad;  // socket index 2 (DUT2)
        std::string line;
    };
    const Case cases[] = {
        {"image 1", {}, {10, 30}, "There are too many bad blocks in Image 1 on the device need:2 blocks of padding on DUT2 \n"},
        {"image 2", {{"TI Partition: 2nd Image Code Size (blocks)", 110}}, {60, 70, 80},
         "There are too many bad blocks in Image 2 on the device need:3 blocks of padding on DUT2 \n"},
        {"before image 1", {{"TI Parition: 1st Image Start Block", 2}, {"TI Partition: 1st Image Code Size (blocks)", 50}},
         {1}, "There are too many bad blocks before Image 1 on the device need:1 blocks of padding on DUT2 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& k : c.keys)
            host().setFeature(k.first, k.second);
        auto m = ready(Large(&host()));
        const size_t calls = host().failCalls().size();
        const auto r = powerUp(*m, 1024, Lists({}, {}, c.bad));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(logged(c.line));
        ASSERT_EQ(host().failCalls().size(), calls + 1);
        EXPECT_EQ(FailCallTexts(host()).back(), "6/0x4/0/1");
        // No block map for it; the others have theirs.
        const PageAnswer a = ask(*m, 1004, 0);
        EXPECT_TRUE(a.bytes[2].empty());
        EXPECT_EQ(Bytes(a.bytes[0].begin(), a.bytes[0].begin() + 2048), MapMain({C, C}));
        for (const auto& k : c.keys)
            host().clearFeature(k.first);
    }
    // The last socket failed: the power-up answers 1 without maps.
    host().setRunSockets(0x4);
    auto m = ready(Large(&host()));
    const auto r = powerUp(*m, 1024, Lists({}, {}, {10, 30}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 1);
}

TEST_F(BbmTi, LayoutsThatOverlapAreRefusedAtInitialize)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, u32>> keys;
        const char* text;
    };
    const Case cases[] = {
        {"starts out of order", {{"TI Partition: 2nd Image Start Block", 200}}, "Image 1 followed by 2 then File System"},
        {"image 1 longer than its area", {{"TI Partition: 1st Image Code Size (blocks)", 54}},
         "Image code size exceeds the blocks up to the next start block"},
        {"image 2 longer than its area", {{"TI Partition: 2nd Image Code Size (blocks)", 113}},
         "Image code size exceeds the blocks up to the next start block"},
        {"partition in the reserved area", {{"TI Partition: FS Image Start Block", 1004}}, "File System start block is in RBA area."},
        {"image ending before the partition", {}, "Image blks end before the File System start block."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& k : c.keys)
            host().setFeature(k.first, k.second);
        BB_SCHEME_PARAMS p = Large(&host());
        if (c.keys.empty())
            p.img_blocks = 184;  // copies' image blocks 164/165, inside image 2's padding
        Ti m(p);
        const auto r = init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        for (const auto& k : c.keys)
            host().clearFeature(k.first);
    }
}

TEST_F(BbmTi, PartitionRelativeMapAndItsReplacements)
{
    auto m = ready(Large(&host()));
    // Index 0: partition blocks 168 (relative 3, two ones: bit 31 set) and 200 (relative 35,
    // three ones) and a boot block, passed over. Index 1: reserved 1010, which no walk meets.
    ASSERT_TRUE(powerUp(*m, 1024, Lists({10, 168, 200}, {1010})).ok);
    const PageAnswer copy0 = ask(*m, 1004, 0), copy1 = ask(*m, 1005, 0);
    EXPECT_EQ(Bytes(copy0.bytes[0].begin(), copy0.bytes[0].begin() + 2048), MapMain({C, C, 0x80000003, 0x00000023}));
    EXPECT_EQ(Bytes(copy0.bytes[0].begin() + 2048, copy0.bytes[0].end()), Bytes(64, 0xFF));
    std::vector<u32> late(14, F);
    late[0] = late[1] = C;
    late[13] = B;
    EXPECT_EQ(Bytes(copy0.bytes[1].begin(), copy0.bytes[1].begin() + 2048), MapMain(late));
    Bytes main1 = MapMain({C, C});
    main1[14] = main1[15] = 0xFF;
    EXPECT_EQ(Bytes(copy1.bytes[3].begin(), copy1.bytes[3].begin() + 2048), main1);
    EXPECT_EQ(translate(*m, 168), (std::vector<u32>{1021, 168, 168, 168}));
    EXPECT_EQ(translate(*m, 200), (std::vector<u32>{1020, 200, 200, 200}));
    EXPECT_EQ(translate(*m, 1004), (std::vector<u32>{1022, 1022, 1022, 1022}));
}

TEST_F(BbmTi, ASocketWhoseReplacementsWouldEnterThePartitionIsFailed)
{
    // Every other reserved block bad from 1022 to 1006 leaves 1004/1005 for the copies and no
    // replacement for block 300.
    std::vector<u32> bad;
    for (u32 b = 1006; b <= 1022; b += 2)
        bad.push_back(b);
    bad.insert(bad.begin(), 300);
    auto m = ready(Large(&host()));
    const auto r = powerUp(*m, 1024, Lists(bad));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(logged("Reserved block array too small, need:21 blocks on DUT1 \n"));
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x1/0/1"}));
    EXPECT_TRUE(ask(*m, 1004, 0).bytes[0].empty());
}

TEST_F(BbmTi, EveryBufferIsCheckedAndGivenBack)
{
    // The lists, the four boot tables, the page copies, the blank page, then the map at
    // power-up: each missing one stops the run with error 553.
    u32 after = 0;
    for (;; ++after) {
        SCOPED_TRACE("allocation " + std::to_string(after));
        const size_t before = host().outstandingAllocs();
        bool done = false;
        {
            Ti m(Large(&host()));
            host().failAllocs(after, 1);
            auto r = init(m);
            if (r.ok)
                r = powerUp(m, 1024, Lists({}));
            host().clearAllocFailures();
            done = r.ok;
            if (!done) {
                ASSERT_TRUE(r.error.has_value());
                EXPECT_EQ(r.error->code, 553u);
                EXPECT_TRUE(r.error->text == BadBlockMgr::kNoMemoryText || r.error->text == "Malloc is not successful.")
                    << r.error->text;
            }
        }
        EXPECT_EQ(host().outstandingAllocs(), before);
        if (done)
            break;
    }
    // Four boot tables among them.
    EXPECT_GE(after, 4u + 8u);
}

TEST_F(BbmTi, Destructor)
{
    DebugCapture capture;
    {
        Ti m(Large(&host()));
        ASSERT_TRUE(init(m).ok);
        capture.clear();
    }
    EXPECT_EQ(capture.pieces(), (std::vector<std::string>{"BBMgr_TI_XL_FFX3: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
