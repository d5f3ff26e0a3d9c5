// "Skip bad blocks MLC3": while the host programs (operation 3) every page whose image data is
// all 0xFF, main and spare area, gets no data for any socket; a single other byte anywhere makes
// the page programmed; other operations and reads get every page. The reference page comes from
// the platform heap, checked.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_Skip_MLC3.h"
#include "tests/bbm/skip/SkipFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

constexpr u32 kPages = 64;
constexpr u32 kPageBytes = 2112;  // this module's page: 1024 + 32 words

class BbmMlc3 : public SkipFixture {
protected:
    // Two image blocks of this module's device: every page blank (0xFF) but those set here.
    void SetUp() override
    {
        SkipFixture::SetUp();
        m_image.assign(2ull * kPages * kPageBytes, 0xFF);
        m_info.BufStart = m_image.data();
        m_info.BufLast = m_image.data() + m_image.size() - 1;
        m_info.NumSectors = 2;
    }
    u8* page(u32 blk, u32 pg) { return m_image.data() + (static_cast<size_t>(blk) * kPages + pg) * kPageBytes; }
    // Whether a program request for the page gets data (all four sockets alike).
    bool programmed(BadBlockMgr& m, u32 blk, u32 pg)
    {
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT;
        u8* buf[4] = {};
        EXPECT_EQ(m.PageDataGet(blk, pg, mode, buf, m_info), 0);
        EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
        for (int s = 1; s < kNumSockets; ++s)
            EXPECT_EQ(buf[s], buf[0]);
        if (buf[0] != nullptr) {
            EXPECT_EQ(buf[0], page(blk, pg));
        }
        return buf[0] != nullptr;
    }

    std::vector<u8> m_image;
    ImagePageInfo m_info{};
};

TEST_F(BbmMlc3, DuringProgramBlankPagesAreLeftOutAndOneOtherByteAnywhereKeepsAPage)
{
    // Block 1 pages 10..: one byte other than 0xFF at the first and last byte of main and spare
    // area, and a 0xFE in the middle of the spare area.
    struct Byte {
        u32 page, at;
        u8 value;
    };
    const Byte marks[] = {{10, 0, 0x00}, {11, 2047, 0x7F}, {12, 2048, 0x00}, {13, 2111, 0xFE}, {14, 2080, 0xFE}};
    for (const Byte& b : marks)
        page(1, b.page)[b.at] = b.value;
    page(0, 3)[100] = 0x12;

    auto m = make<BBMgr_Skip_MLC3>("x16", 2);
    ASSERT_TRUE(init(*m).ok);
    host().setCurrentOp(3);
    DebugCapture debug;
    for (u32 blk = 0; blk < 2; ++blk) {
        for (u32 pg = 0; pg < kPages; ++pg) {
            const bool data = (blk == 0 && pg == 3) || (blk == 1 && pg >= 10 && pg <= 14);
            EXPECT_EQ(programmed(*m, blk, pg), data) << "block " << blk << " page " << pg;
        }
    }
    EXPECT_EQ(debug.count("Page Skip on Blk = 0, Page = 0\n"), 1u);
    EXPECT_EQ(debug.count("Page Skip on Blk = 1, Page = 63\n"), 1u);
    EXPECT_EQ(debug.pieces().size(), 2u * kPages - 6);
}

TEST_F(BbmMlc3, OtherOperationsAndReadsGetEveryPage)
{
    auto m = make<BBMgr_Skip_MLC3>("x16", 2);
    ASSERT_TRUE(init(*m).ok);
    DebugCapture debug;
    for (int op : {0, 1, 2, 5, 6, 7}) {
        host().setCurrentOp(op);
        for (u32 pg : {0u, 1u, 63u})
            EXPECT_TRUE(programmed(*m, 1, pg)) << "operation " << op << " page " << pg;
    }
    host().setCurrentOp(3);
    for (u32 pg : {0u, 1u, 63u}) {
        u8* read = nullptr;
        ASSERT_EQ(m->PageDataGetRead(1, pg, read, m_info), 0);
        EXPECT_EQ(read, page(1, pg));
    }
    EXPECT_TRUE(debug.pieces().empty()) << debug.all();
}

TEST_F(BbmMlc3, AReferencePageTheHeapCannotGiveIsRefusedAtConstruction)
{
    // 16 Mi words of main area: a page of 32 MiB.
    BB_SCHEME_PARAMS p = deviceParams();
    p.page_size = 1u << 24;
    const u32 pool = LM_Phapi::BufPoolCount;
    BadBlockMgr* built = nullptr;
    auto r = host().call([&] { built = BBMgr_Skip_MLC3::Construct(&p); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    EXPECT_EQ(r.error->file, "BBMgr_Skip_MLC3.cpp");
    EXPECT_EQ(built, nullptr);
    EXPECT_EQ(LM_Phapi::BufPoolCount, pool);
}

}  // namespace
