// The fixed page rules of the MLC skip schemes as one table: the rule pages of image block 0 get
// no data for any socket, their neighbours and every page of other blocks are the image's, and
// reads of the devices get every page, rule pages included.
#include <set>
#include <string>
#include <vector>

#include "tests/bbm/skip/SkipFixture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

struct Rule {
    const char* name;
    u32 id;
    std::set<u32> pages;  // pages of image block 0 left out
};

void PrintTo(const Rule& r, std::ostream* os) { *os << r.name; }

const std::set<u32> kMlc = {2, 3, 4, 5, 126, 127};
const std::set<u32> kMlc2 = {4, 5, 6, 7, 8, 9, 126, 127};
const Rule kRules[] = {
    {"MLC", 0x62, kMlc},
    {"MLC2", 0x8A, kMlc2},
    {"MLC4", 0xB0, kMlc2},
    {"MLC5", 0xBA, kMlc2},
};

class MlcPageRule : public SkipFixture, public testing::WithParamInterface<Rule> {
protected:
    // This module's page (1024 + 32 words) in blocks of `pages` pages, an image of two blocks.
    BB_SCHEME_PARAMS params(u32 pages)
    {
        BB_SCHEME_PARAMS p = deviceParams("x16", 2);
        p.pages_per_blk = pages;
        m_image.assign(2ull * pages * kPageBytes, 0);
        for (size_t i = 0; i < m_image.size(); ++i)
            m_image[i] = static_cast<u8>(i * 7 + i / 2112);
        m_info = ImagePageInfo{};
        m_info.BufStart = m_image.data();
        m_info.BufLast = m_image.data() + m_image.size() - 1;
        m_info.NumSectors = 2;
        return p;
    }
    u8* page(u32 pages, u32 blk, u32 pg) { return m_image.data() + (static_cast<size_t>(blk) * pages + pg) * kPageBytes; }

    static constexpr u32 kPageBytes = 2112;
    std::vector<u8> m_image;
    ImagePageInfo m_info{};
};

TEST_P(MlcPageRule, RulePagesOfImageBlockZeroGetNoDataAndEveryOtherPageIsTheImages)
{
    const u32 pages = 128;
    SchemePtr m = byId(GetParam().id, params(pages));
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(init(*m).ok);
    for (u32 blk = 0; blk < 2; ++blk) {
        for (u32 pg = 0; pg < pages; ++pg) {
            SCOPED_TRACE(testing::Message() << "block " << blk << " page " << pg);
            BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT;
            u8* buf[4] = {};
            ASSERT_EQ(m->PageDataGet(blk, pg, mode, buf, m_info), 0);
            EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
            const bool left = blk == 0 && GetParam().pages.count(pg) != 0;
            for (int s = 0; s < kNumSockets; ++s)
                ASSERT_EQ(buf[s], left ? nullptr : page(pages, blk, pg)) << "socket index " << s;
            u8* read = nullptr;
            ASSERT_EQ(m->PageDataGetRead(blk, pg, read, m_info), 0);
            EXPECT_EQ(read, page(pages, blk, pg));
        }
    }
}

TEST_P(MlcPageRule, OnBlocksOfSixtyFourPagesOnlyTheLowRulePagesOccur)
{
    const u32 pages = 64;
    SchemePtr m = byId(GetParam().id, params(pages));
    ASSERT_TRUE(init(*m).ok);
    std::set<u32> left;
    for (u32 pg = 0; pg < pages; ++pg) {
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
        u8* buf[4] = {};
        ASSERT_EQ(m->PageDataGet(0, pg, mode, buf, m_info), 0);
        if (buf[0] == nullptr)
            left.insert(pg);
    }
    std::set<u32> want;
    for (u32 pg : GetParam().pages)
        if (pg < pages)
            want.insert(pg);
    EXPECT_EQ(left, want);
    // Page 126 is not a page of this device: the image has none.
    BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
    u8* buf[4] = {};
    auto r = host().call([&] { return m->PageDataGet(0, 126, mode, buf, m_info); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 40u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, MlcPageRule, testing::ValuesIn(kRules),
                         [](const testing::TestParamInfo<Rule>& i) { return std::string(i.param.name); });

}  // namespace
