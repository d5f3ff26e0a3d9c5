// "Magellan Navigation large blocks": the descriptor naming spare byte 5 of 8-bit devices, built
// before the base Initialize and kept; other widths, 16 bits included, and host memory refused
// are errors.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_Magellan_Nav_Skip.h"
#include "tests/bbm/skip/SkipFixture.h"

namespace {

using namespace bbmtest;

using BbmMagellan = SkipFixture;

TEST_F(BbmMagellan, EightBitDevicesGetAMarkAtSpareByteFive)
{
    auto m = make<BBMgr_Magellan_Nav_Skip>("x8-2k");
    ASSERT_TRUE(init(*m).ok);
    EXPECT_TRUE(m->m_initialized);
    EXPECT_EQ(m->HasSpecialBBmark(), 1);
    std::vector<u16> want(64, BBMARK_SKIP);
    want[5] = BBMARK_LOBYTE_ANY;
    want[63] = BBMARK_END;
    const BBMarkDescriptor* d = m->GetSpecialBBmark();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::vector<u16>(d, d + 64), want);
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(m->GetSpecialBBmark(), d);
    EXPECT_EQ(host().outstandingAllocs(), 1u);
}

TEST_F(BbmMagellan, OtherWidthsAndNoHostMemoryAreRefused)
{
    struct Case {
        const char* what;
        const char* geometry;
        u8 width;
        bool memory;
        const char* text;
    };
    const Case cases[] = {
        {"16 bits", "x16", 16, true, "device data width specified niether 16 nor 8!?"},
        {"32 bits", "x8-2k", 32, true, "device data width specified niether 16 nor 8!?"},
        {"host memory refused", "x8-2k", 8, false, "No Enough memory allocated\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearAllocFailures();
        if (!c.memory)
            host().failAllocs(0);
        BB_SCHEME_PARAMS p = deviceParams(c.geometry);
        p.data_width = c.width;
        auto m = make<BBMgr_Magellan_Nav_Skip>(p);
        auto r = init(*m);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(m->GetSpecialBBmark(), nullptr);
        EXPECT_FALSE(m->m_initialized);
    }
}

}  // namespace
