// The two partition-skip schemes without flags outside the partitions: with a boot area (0x78),
// its selection, budget and page data from the image's first block, and the image that is too
// short for it; without it (0x95), partition 1's reserve left to the host and its blocks kept
// inside partition 1.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_SkipMPF_No_OMAP.h"
#include "bbm/skip/BBMgr_SkipMPF_OMAP.h"
#include "tests/bbm/skip/SmpFixture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Boot = QmpProbe<BBMgr_SkipMPF_OMAP>;
using NoBoot = QmpProbe<BBMgr_SkipMPF_No_OMAP>;
constexpr u32 kNone = 0xFFFFFFFFu;
constexpr u32 kImageBlocks = 10;

u8 imageByte(size_t offset) { return static_cast<u8>(offset * 13 + offset / 2112 + 5); }

class BbmSkipMPF_OMAP : public SmpFixture {
protected:
    void SetUp() override
    {
        SmpFixture::SetUp();
        std::vector<u8> image(kImageBlocks * blockBytes());
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = imageByte(i);
        host().setImage(std::move(image));
    }
    // A boot area of one block takes only an image whose first block is erased.
    void eraseFirstImageBlockFor(const std::vector<PartitionKeys>& parts)
    {
        if (!parts.empty() && parts[0].start == parts[0].end)
            std::fill(host().image().begin(), host().image().begin() + static_cast<long>(blockBytes()), 0xFF);
    }
    static size_t pageBytes() { return geometry("x16").pageBytes(); }
    static size_t blockBytes() { return geometry("x16").blockBytes(); }

    // A window over the whole image.
    ImagePageInfo window()
    {
        const sim::ImageWindow w = host().windows(0, kImageBlocks, static_cast<u32>(blockBytes()), 0).at(0);
        ImagePageInfo info{};
        info.BufStart = w.bufStart;
        info.BufLast = w.bufLast;
        info.BufImageOffset = w.bufImageOffset;
        info.FirstSector = w.firstSector;
        info.NumSectors = w.numSectors;
        return info;
    }

    // Every page of a boot area 0-7 comes from the image's first block, in the host's image
    // buffer; the blocks behind it from the image's window.
    void expectBootAreaFromFirstBlock();
};

// ---------------------------------------------------------------- with a boot area

TEST_F(BbmSkipMPF_OMAP, TheBootAreaIsSelectedButItsLastBlockWhateverItsLength)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        std::string runs;
    };
    const Case cases[] = {
        {"boot area 0-7, no data set", {{0, 7, 0}, {100, 199, 50}}, "0-6:1 7:0 199-150:0"},
        {"boot area 0-7, more data set than it has blocks", {{0, 7, 1000}, {100, 199, 50}}, "0-6:1 7:0 199-150:0"},
        {"boot area 10-17, alone", {{10, 17, 8}}, "10-16:1 17:0"},
        {"a boot area of one block", {{20, 20, 1}, {21, 1023, 900}}, "20:0 1023-921:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFlagLog();
        eraseFirstImageBlockFor(c.parts);
        auto m = makeSmp<BBMgr_SkipMPF_OMAP>(c.parts);
        auto r = init(*m);
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        EXPECT_EQ(FlagRuns(host()), c.runs);
        EXPECT_EQ(host().commitPositions(), std::vector<size_t>{host().flagLog().size()});
        EXPECT_EQ(m->m_qmp.m_part_length[0], m->m_qmp.m_part_size[0] - 1);
        EXPECT_EQ(m->m_qmp.m_part_gap[0], 0u);
    }
}

// The copies of the image's first block go to the blocks of the boot area but its last: the host
// walks only the blocks its image covers, so the image must reach them.
TEST_F(BbmSkipMPF_OMAP, TheBootAreasCopiesAreTheImageBlocksTheLayoutNeeds)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        bool empty;
        u32 first, last;
    };
    const Case cases[] = {
        {"boot area 0-7", {{0, 7, 0}, {100, 199, 50}}, false, 0, 6},
        {"boot area 10-17", {{10, 17, 8}}, false, 10, 16},
        {"a boot area of one block: no copy", {{20, 20, 1}, {21, 1023, 900}}, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eraseFirstImageBlockFor(c.parts);
        auto m = makeSmp<BBMgr_SkipMPF_OMAP>(c.parts);
        ASSERT_TRUE(init(*m).ok);
        const BadBlockMgr::ImageBlockSpan span = m->LayoutImageBlocks();
        EXPECT_EQ(span.empty(), c.empty);
        if (!c.empty) {
            EXPECT_EQ(span.first, c.first);
            EXPECT_EQ(span.last, c.last);
        }
    }
}

TEST_F(BbmSkipMPF_OMAP, TheBootAreaTakesOneBadBlockAndTheRestIsLeftToTheHost)
{
    struct Case {
        const char* what;
        std::vector<u32> bad;  // socket index 0
        bool fails;
    };
    const Case cases[] = {
        {"one bad block", {3}, false},
        {"the reserve block bad", {7}, false},
        {"two bad blocks", {3, 5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().prepareRun();
        auto m = makeSmp<BBMgr_SkipMPF_OMAP>({{0, 7, 0}, {100, 199, 50}});
        ASSERT_TRUE(init(*m).ok);
        const PerSocket<std::vector<u32>> bad = {{c.bad, {}, {}, {}}};
        const BudgetRun r = powerUpCounting(*m, bad);
        EXPECT_EQ(r.lines, c.fails ? std::vector<std::string>{"Not enough blocks in partition 0 on DUT4 \n"}
                                   : std::vector<std::string>{});
        // The reserve's image block may land behind the boot area: it is deselected.
        expectGoodBlockMaps(*m, {{0, 7}, {100, 199}}, bad, 200);
    }
    // Blocks outside the partitions are not flagged: a block the host deselected stays so, the
    // others stay selected.
    host().setAllBlockFlags(kBlockFlagProgram, 1);
    host().SetBlockFlag(kBlockFlagProgram, 50, 0);
    auto m = makeSmp<BBMgr_SkipMPF_OMAP>({{0, 7, 0}, {100, 199, 50}});
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 50), 0);
    EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 51), 1);
    EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 500), 1);
}

TEST_F(BbmSkipMPF_OMAP, EveryPageOfTheBootAreaComesFromTheImagesFirstBlock)
{
    // The host copies into its image buffer, or answers with a pointer to its own copy of the
    // image; the buffer holds something else before.
    for (bool ownCopy : {false, true}) {
        SCOPED_TRACE(ownCopy ? "host answers with its own copy" : "host copies into the buffer");
        host().setImageBufPointsToOwnCopy(ownCopy);
        std::memset(host().stagingBuffer(), 0xA5, blockBytes());
        expectBootAreaFromFirstBlock();
    }
    host().setImageBufPointsToOwnCopy(false);
}

void BbmSkipMPF_OMAP::expectBootAreaFromFirstBlock()
{
    auto m = makeSmp<BBMgr_SkipMPF_OMAP>({{0, 7, 0}, {8, 99, 50}});
    ASSERT_TRUE(init(*m).ok);
    u8* hostBuffer = nullptr;
    host().ImageBufPtrGet(&hostBuffer);
    ImagePageInfo info = window();
    for (u32 blk = 0; blk < 8; ++blk) {
        for (u32 page = 0; page < kPages; ++page) {
            BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
            u8* buf[4] = {};
            ASSERT_EQ(m->PageDataGet(blk, page, mode, buf, info), 0);
            ASSERT_EQ(mode, BadBlockMgr::DATA_MODE_PER_DUT);
            // The host's image buffer, where the first block was taken, for every socket.
            ASSERT_EQ(buf[0], hostBuffer + page * pageBytes()) << "block " << blk << " page " << page;
            for (int s = 1; s < kNumSockets; ++s)
                ASSERT_EQ(buf[s], buf[0]);
            for (size_t i = 0; i < pageBytes(); ++i)
                ASSERT_EQ(buf[0][i], imageByte(page * pageBytes() + i))
                    << "block " << blk << " page " << page << " byte " << i;
        }
    }
    // Behind the boot area, the image's own pages for all sockets at once.
    for (u32 blk : {8u, 9u}) {
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT;
        u8* buf[4] = {};
        ASSERT_EQ(m->PageDataGet(blk, 3, mode, buf, info), 0);
        EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_EQ(buf[0], info.BufStart + blk * blockBytes() + 3 * pageBytes());
        EXPECT_EQ(buf[3], buf[0]);
    }
}

TEST_F(BbmSkipMPF_OMAP, AnImageShorterThanABlockStopsInitialize)
{
    struct Case {
        const char* what;
        size_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {"half a block", 135168 / 2, "The image's first block is not available: 0 of 135168 bytes"},
        {"no image", 0, "The image's first block is not available: 0 of 135168 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setImage(std::vector<u8>(c.bytes, 0x11));
        auto m = makeSmp<BBMgr_SkipMPF_OMAP>({{0, 7, 0}});
        auto r = init(*m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 40u);
        EXPECT_EQ(r.error->text, c.text);
    }
    // An image of exactly one block is enough.
    host().setImage(std::vector<u8>(blockBytes(), 0x11));
    auto m = makeSmp<BBMgr_SkipMPF_OMAP>({{0, 7, 0}});
    EXPECT_TRUE(init(*m).ok);
}

TEST_F(BbmSkipMPF_OMAP, ABootAreaOfOneBlockRefusesAnImageWhoseFirstBlockHoldsData)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        size_t dataAt;  // the one byte other than 0xFF in image block 0; npos: block 0 erased
        bool refused;
    };
    constexpr size_t kErased = std::string::npos;
    const Case cases[] = {
        {"boot area 0-0, data in the first page", {{0, 0, 1}, {1, 1023, 900}}, 0, true},
        {"boot area 0-0, data in the last spare byte", {{0, 0, 1}, {1, 1023, 900}}, 135168 - 1, true},
        {"boot area 20-20, data", {{20, 20, 1}, {21, 1023, 900}}, 4000, true},
        {"boot area 0-0, first block erased", {{0, 0, 1}, {1, 1023, 900}}, kErased, false},
        {"boot area 0-1, data: one copy in block 0", {{0, 1, 2}, {2, 1023, 900}}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> image(kImageBlocks * blockBytes(), 0x11);
        std::fill(image.begin(), image.begin() + static_cast<long>(blockBytes()), 0xFF);
        if (c.dataAt != kErased)
            image[c.dataAt] = 0x7F;
        host().setImage(std::move(image));
        auto m = makeSmp<BBMgr_SkipMPF_OMAP>(c.parts);
        const auto r = init(*m);
        if (!c.refused) {
            EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
            continue;
        }
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 41u);
        EXPECT_EQ(r.error->text,
                  "Image block 0 holds data but the boot area (SMP Partition 1) of one block holds no copy of it");
    }
}

// ---------------------------------------------------------------- without a boot area

TEST_F(BbmSkipMPF_OMAP, WithoutBootAreaOnlyTheTailsOfLaterPartitionsAreDeselected)
{
    host().setAllBlockFlags(kBlockFlagProgram, 1);
    host().SetBlockFlag(kBlockFlagProgram, 60, 0);
    host().clearFlagLog();
    auto m = makeSmp<BBMgr_SkipMPF_No_OMAP>({{0, 99, 50}, {200, 299, 60}, {300, 399, 100}});
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(FlagRuns(host()), "299-260:0");
    EXPECT_EQ(host().commitPositions(), std::vector<size_t>{1 * 40});
    EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 60), 0);  // partition 1's reserve: the host's
    EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 70), 1);
    EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 150), 1);  // outside every partition
    EXPECT_EQ(m->HasSpecialBBmark(), 0);

    // Its page data are the image's own, also in partition 1.
    ImagePageInfo info = window();
    BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT;
    u8* buf[4] = {};
    ASSERT_EQ(m->PageDataGet(1, 2, mode, buf, info), 0);
    EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
    EXPECT_EQ(buf[0], info.BufStart + blockBytes() + 2 * pageBytes());
}

TEST_F(BbmSkipMPF_OMAP, WithoutBootAreaPartitionOneNeverReachesBehindItsEnd)
{
    auto m = makeSmp<BBMgr_SkipMPF_No_OMAP>({{0, 99, 50}, {100, 199, 60}});
    ASSERT_TRUE(init(*m).ok);
    const PerSocket<std::vector<u32>> bad = {{{10}, {98, 99}, {40, 41, 42}, {}}};
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, bad).readNotify, 0);
    EXPECT_TRUE(host().failReports().empty());
    const std::vector<DeviceBlocks> got = TranslateAll(*m, kBlocks);
    for (int s = 0; s < kNumSockets; ++s) {
        const std::vector<u32> p1 = GoodBlocksFrom(0, 99, bad[s]);
        const std::vector<u32> p2 = GoodBlocksFrom(100, 199, bad[s]);
        for (u32 img = 0; img < kBlocks; ++img) {
            u32 want = kNone;
            if (img < 100)
                want = p1[img] <= 99 ? p1[img] : kNone;  // never onto partition 2's blocks
            else if (img < 200)
                want = p2[img - 100];
            ASSERT_EQ(got[img][s], want) << "image block " << img << " socket index " << s;
        }
    }
    EXPECT_EQ(got[99][0], kNone);
    EXPECT_EQ(got[98][0], 99u);
    EXPECT_EQ(got[97][1], 97u);
    EXPECT_EQ(got[98][1], kNone);
    EXPECT_EQ(got[99][3], 99u);
    EXPECT_EQ(got[100][0], 100u);  // partition 2 keeps its own first block
}

}  // namespace
