// The default page source: image pages out of the host's windows, main and spare area of every
// page, page after page, block after block.
#include <string>
#include <vector>

#include "bbm/BBMgr_Skip.h"
#include "tests/bbm/BbmFixture.h"

namespace {

using namespace bbmtest;
using SkipProbe = Probe<BBMgr_Skip>;

constexpr u32 kPages = 4;
constexpr u32 kPageBytes = 16;  // 12 main + 4 spare bytes
constexpr u32 kBlockBytes = kPages * kPageBytes;
constexpr u32 kImgBlocks = 8;

// Image byte at an offset, different for neighbouring pages and blocks.
u8 imageByte(u32 offset) { return static_cast<u8>(offset * 7 + offset / 256 + 3); }

ImagePageInfo pageInfo(const sim::ImageWindow& w)
{
    ImagePageInfo info{};
    info.BufStart = w.bufStart;
    info.BufLast = w.bufLast;
    info.BufImageOffset = w.bufImageOffset;
    info.FirstSector = w.firstSector;
    info.NumSectors = w.numSectors;
    return info;
}

class BbmPageData : public BbmFixture {
protected:
    void SetUp() override
    {
        BbmFixture::SetUp();
        std::vector<u8> image(kImgBlocks * kBlockBytes);
        for (u32 i = 0; i < image.size(); ++i)
            image[i] = imageByte(i);
        host().setImage(image);
    }
    // Asks for (blk, page); answers the error code, 0 when the page was handed out.
    u32 request(BadBlockMgr& m, u32 blk, u32 page, ImagePageInfo& info, u8** buf)
    {
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT;
        auto r = host().call([&] { return m.PageDataGet(blk, page, mode, buf, info); });
        if (!r.ok)
            return r.error->code;
        EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
        return 0;
    }
};

TEST_F(BbmPageData, EveryPageOfAWindowComesFromItsImageOffset)
{
    SkipProbe m(params(16, kImgBlocks, 2));
    for (const sim::ImageWindow& w : host().windows(0, kImgBlocks, kBlockBytes, 3)) {
        ImagePageInfo info = pageInfo(w);
        for (u32 blk = w.firstSector; blk < w.firstSector + w.numSectors; ++blk) {
            for (u32 page = 0; page < kPages; ++page) {
                u8* buf[4] = {};
                ASSERT_EQ(request(m, blk, page, info, buf), 0u) << "block " << blk << " page " << page;
                const u32 offset = (blk * kPages + page) * kPageBytes;
                for (int s = 0; s < 4; ++s)
                    EXPECT_EQ(buf[s], buf[0]);
                for (u32 i = 0; i < kPageBytes; ++i)
                    ASSERT_EQ(buf[0][i], imageByte(offset + i)) << "block " << blk << " page " << page << " byte " << i;
            }
        }
    }
}

TEST_F(BbmPageData, PagesOutsideTheWindowOrImageAreRefused)
{
    SkipProbe m(params(16, kImgBlocks, 2));
    // The window holds blocks 2..4.
    ImagePageInfo info = pageInfo(host().windows(2, 3, kBlockBytes, 0).at(0));
    struct Case {
        u32 blk, page;
        u32 code;
    };
    const Case cases[] = {
        {2, 0, 0},
        {4, 3, 0},   // the window's last page
        {1, 3, 40},  // just before the window's image offset
        {0, 0, 40},
        {5, 0, 40},  // past the window's last byte
        {3, kPages, 40},
        {kImgBlocks, 0, 40},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 40},
    };
    for (const Case& c : cases) {
        u8* buf[4] = {reinterpret_cast<u8*>(1), reinterpret_cast<u8*>(1), reinterpret_cast<u8*>(1),
                      reinterpret_cast<u8*>(1)};
        EXPECT_EQ(request(m, c.blk, c.page, info, buf), c.code) << "block " << c.blk << " page " << c.page;
        if (c.code != 0) {
            EXPECT_FALSE(host().callErrors().back().hasText);
        }
    }
}

TEST_F(BbmPageData, TheWholePageMustEndInsideTheWindow)
{
    SkipProbe m(params(16, kImgBlocks, 2));
    std::vector<u8> buffer(kImgBlocks * kBlockBytes);
    ImagePageInfo info{};
    info.BufStart = buffer.data();
    info.BufImageOffset = 3 * kBlockBytes;
    const u32 rel = kPageBytes;  // block 3 page 1
    u8* buf[4] = {};
    info.BufLast = buffer.data() + rel + kPageBytes - 2;
    EXPECT_EQ(request(m, 3, 1, info, buf), 40u);
    info.BufLast = buffer.data() + rel + kPageBytes - 1;
    EXPECT_EQ(request(m, 3, 1, info, buf), 0u);
    EXPECT_EQ(buf[0], buffer.data() + rel);
    // A window that does not start at a page boundary is fine when the page lies inside it.
    info.BufImageOffset = 3 * kBlockBytes + 5;
    EXPECT_EQ(request(m, 3, 1, info, buf), 0u);
    EXPECT_EQ(buf[3], buffer.data() + rel - 5);
}

TEST_F(BbmPageData, BlocksBeyondTheSchemesCountsAreRefused)
{
    // 10 device blocks, 4 of them kept for bad blocks: 6 of the 8 image blocks are used.
    SkipProbe m(params(10, kImgBlocks, 4));
    std::vector<u8>& image = host().image();
    ImagePageInfo info{};
    info.BufStart = image.data();
    info.BufLast = image.data() + image.size() - 1;
    u8* buf[4] = {};
    EXPECT_EQ(request(m, 5, kPages - 1, info, buf), 0u);
    EXPECT_EQ(request(m, 6, 0, info, buf), 40u);
}

TEST_F(BbmPageData, RefusedPageLeavesNoPointerWhenTheHostReturns)
{
    SkipProbe m(params(16, kImgBlocks, 2));
    ImagePageInfo info = pageInfo(host().windows(2, 1, kBlockBytes, 0).at(0));
    host().setErrorRaiseReturns(true);
    u8* buf[4] = {info.BufStart, info.BufStart, info.BufStart, info.BufStart};
    BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
    EXPECT_NE(m.PageDataGet(7, 0, mode, buf, info), 0);
    ASSERT_EQ(host().errors().size(), 1u);
    EXPECT_EQ(host().errors()[0].code, 40u);
    for (u8* p : buf)
        EXPECT_EQ(p, nullptr);
}

// A scheme whose page source answers its own buffer; read pages still come from the image.
class OwnPages : public BBMgr_Skip {
public:
    explicit OwnPages(const BB_SCHEME_PARAMS& p)
        : BBMgr_Skip(p.dev_blocks, p.img_blocks, p.pages_per_blk, p.blk_bad_max, p.page_size, p.spare_sz,
                     p.flash_api, p.data_width, 0, 0, 0, 0, 0, 0)
    {
    }
    int PageDataGet(u32, u32, DATA_MODE_E& mode, u8** buf, ImagePageInfo&) override
    {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < 4; ++s)
            buf[s] = own;
        return 0;
    }
    u8 own[kPageBytes] = {};
};

TEST_F(BbmPageData, ReadPagesComeFromTheBasePageSource)
{
    OwnPages m(params(16, kImgBlocks, 2));
    ImagePageInfo info = pageInfo(host().windows(0, kImgBlocks, kBlockBytes, 0).at(0));
    u8* read = nullptr;
    ASSERT_EQ(m.PageDataGetRead(kImgBlocks - 1, kPages - 1, read, info), 0);
    EXPECT_EQ(read, info.BufStart + ((kImgBlocks - 1) * kPages + kPages - 1) * kPageBytes);

    auto r = host().call([&] { return m.PageDataGetRead(kImgBlocks, 0, read, info); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 40u);
}

}  // namespace
