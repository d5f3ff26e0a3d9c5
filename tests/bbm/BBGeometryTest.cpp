// The one view kits have of a scheme's base state, and the geometry checks and the host
// buffer that schemes share.
#include <string>
#include <vector>

#include "bbm/BBGeometry.h"
#include "bbm/BBHostBuffer.h"
#include "bbm/BBMgr_None.h"
#include "bbm/KitAccess.h"
#include "tests/bbm/BbmFixture.h"

namespace {

using namespace bbmtest;
using NoneProbe = Probe<BBMgr_None>;

// A kit written here, outside the framework: it reaches the base state only through the view.
struct CountingKit {
    // Listed blocks of every socket below `below`; raises the bad-block maximum to `max`.
    static u32 ListedBelow(BadBlockMgr::KitAccess m, u32 below, u32 max)
    {
        m.BlkBadMax() = max;
        u32 n = 0;
        for (int s = 0; s < kNumSockets; ++s)
            for (u32 i = 0; i < m.ListedCount(s); ++i)
                n += m.List(s)[i].blk_num < below ? 1 : 0;
        return n;
    }
};

using BbmKitAccess = BbmFixture;

TEST_F(BbmKitAccess, AKitOutsideTheFrameworkReadsAndSetsTheBaseState)
{
    NoneProbe m(params(64, 60, 5));
    ASSERT_EQ(m.Initialize(), 0);
    m.NewDevicesNotify();
    ASSERT_EQ(m.ReportBadBlock(0x3, 7), 0);   // sockets 0 and 1
    ASSERT_EQ(m.ReportBadBlock(0x4, 40), 0);  // socket 2

    const BadBlockMgr::KitAccess k(m);
    // The record of smallParams: 64 blocks of 4 pages, 12 main + 4 spare bytes, 8 bits.
    EXPECT_EQ(k.DevBlocks(), 64u);
    EXPECT_EQ(k.ImgBlocks(), 60u);
    EXPECT_EQ(k.PagesPerBlk(), 4u);
    EXPECT_EQ(k.PageSize(), 12u);
    EXPECT_EQ(k.SpareSz(), 4u);
    EXPECT_EQ(k.DataWidth(), 8u);
    EXPECT_EQ(k.DevWordSize(), 1u);
    EXPECT_EQ(k.MainareaSzBytes(), 12u);
    EXPECT_EQ(k.SpareSzBytes(), 4u);
    EXPECT_EQ(k.PageSzBytes(), 16u);
    EXPECT_EQ(k.Api(), &host());
    EXPECT_TRUE(k.Initialized());
    EXPECT_EQ(&k.Scheme(), static_cast<BadBlockMgr*>(&m));
    EXPECT_EQ(k.BadBlkFound(2), 1u);

    // The scheme hands itself to the kit; what the kit sets is the scheme's own state.
    EXPECT_EQ(CountingKit::ListedBelow(m, 10, 9), 2u);
    EXPECT_EQ(CountingKit::ListedBelow(m, 64, 9), 3u);
    EXPECT_EQ(m.m_blk_bad_max, 9u);
}

using BbmGeometryChecks = BbmFixture;

TEST_F(BbmGeometryChecks, ChecksRefuseOtherGeometriesWithTheirTextsAndTheCallersPlace)
{
    const char* const largeOnly = "Only Large page devices supportted by this BBM now";
    const char* const width = "device data width specified niether 16 nor 8!?";
    struct Case {
        const char* what;
        u32 pageWords, spareWords;
        u8 bits;
        int check;  // 0 large page, 1 width, 2 width with a text of its own, 3 page layout 8-bit 2048 + 64
        const char* text;  // NULL: accepted
    };
    const Case cases[] = {
        {"64 spare words", 2048, 64, 8, 0, nullptr},
        {"64 spare words, 16-bit", 1024, 64, 16, 0, nullptr},
        {"16 spare bytes", 512, 16, 8, 0, largeOnly},
        {"32 spare words", 1024, 32, 16, 0, largeOnly},
        {"8 bits", 512, 16, 8, 1, nullptr},
        {"16 bits", 512, 16, 16, 1, nullptr},
        {"32 bits", 512, 16, 32, 1, width},
        {"32 bits, own text", 512, 16, 32, 2, "no width"},
        {"8-bit 2048 + 64", 2048, 64, 8, 3, nullptr},
        {"16-bit 1024 + 32 words", 1024, 32, 16, 3,
         "Tested scheme needs 8-bit devices with pages of 2048 + 64 bytes, not 16-bit with 2048 + 64 bytes"},
        {"8-bit 512 + 16", 512, 16, 8, 3,
         "Tested scheme needs 8-bit devices with pages of 2048 + 64 bytes, not 8-bit with 512 + 16 bytes"},
        {"8-bit 2048 + 128", 2048, 128, 8, 3,
         "Tested scheme needs 8-bit devices with pages of 2048 + 64 bytes, not 8-bit with 2048 + 128 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BB_SCHEME_PARAMS p = params();
        p.page_size = c.pageWords;
        p.spare_sz = c.spareWords;
        p.data_width = c.bits;
        NoneProbe m(p);
        auto r = host().call([&] {
            switch (c.check) {
            case 0:
                return BBGeometry::LargePageCheck(m, 123, "Caller.cpp");
            case 1:
                return BBGeometry::WidthCheck(m, 123, "Caller.cpp");
            case 2:
                return BBGeometry::WidthCheck(m, 123, "Caller.cpp", "no width");
            default:
                return BBGeometry::PageLayoutCheck(m, "Tested scheme", 8, 2048, 64, 123, "Caller.cpp");
            }
        });
        if (c.text == nullptr) {
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.result, 0);
            continue;
        }
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(r.error->line, 123u);
        EXPECT_EQ(r.error->file, "Caller.cpp");
    }
}

}  // namespace

namespace {

using BbmHostBuffer = BbmFixture;

TEST_F(BbmHostBuffer, HoldsOneHostBufferAndGivesItBackWhenRetakenReleasedOrDestroyed)
{
    {
        BBHostBuffer b;
        EXPECT_EQ(b.get(), nullptr);
        b.Release();  // nothing held: no MemFree at all
        ASSERT_NE(b.Allocate(&host(), 64, 10, "Caller.cpp"), nullptr);
        EXPECT_EQ(host().outstandingAllocs(), 1u);
        ASSERT_NE(b.Allocate(&host(), 128, 11, "Caller.cpp"), nullptr);
        EXPECT_EQ(host().outstandingAllocs(), 1u) << "the first buffer goes back before the second is taken";
        b.Release();
        EXPECT_EQ(b.get(), nullptr);
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        ASSERT_NE(b.Allocate(&host(), 32, 12, "Caller.cpp"), nullptr);
    }
    EXPECT_EQ(host().outstandingAllocs(), 0u) << "the destructor gives the buffer back";

    // A host without memory: error 553 with the text of every scheme buffer, at the caller's place.
    BBHostBuffer b;
    ASSERT_NE(b.Allocate(&host(), 16, 13, "Caller.cpp"), nullptr);
    host().failAllocs(0);
    auto r = host().call([&] { return b.Allocate(&host(), 16, 77, "Caller.cpp"); });
    host().clearAllocFailures();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    EXPECT_EQ(r.error->line, 77u);
    EXPECT_EQ(r.error->file, "Caller.cpp");
    EXPECT_EQ(b.get(), nullptr);
    EXPECT_EQ(host().outstandingAllocs(), 0u) << "the buffer held before went back";
    EXPECT_TRUE(host().memErrors().empty());
    EXPECT_EQ(host().nullFrees(), 0u);
}

}  // namespace
