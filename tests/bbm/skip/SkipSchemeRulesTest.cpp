// The rules several plain skip variants share, through the schemes that use them: a bad block
// inside the range that must be good ("Skip_Inventec": blocks 0-9; "Skip with Required Good
// Blocks": the range of the settings) fails its socket at once and is not skipped; the range's
// settings; large-page devices and 8- or 16-bit widths only.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_Skip_Inventec.h"
#include "bbm/skip/BBMgr_Skip_PRA.h"
#include "bbm/skip/BBMgr_Skip_RGB.h"
#include "tests/bbm/skip/SkipFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

class BbmRequiredGood : public SkipFixture {
protected:
    void SetUp() override
    {
        SkipFixture::SetUp();
        setRange(100, 5);
        host().setFeature("Blocks of Private Area", 100);
    }
    void setRange(u32 start, u32 size)
    {
        host().setFeature("Required good block area: Start block", start);
        host().setFeature("Required good block area: Number of blocks", size);
    }
};

TEST_F(BbmRequiredGood, ABadBlockInTheRangeFailsItsSocketAndIsNotSkipped)
{
    struct Case {
        const char* what;
        u32 inside, outside;  // a block at the range's end, the block behind it
        const char* message;
    };
    const Case inventec = {"Inventec, blocks 0-9", 9, 10,
                           "BBMgr_Skip_Inventec::ReportBadBlock() ERROR:  badblk#9 found within the block#0~#9 is "
                           "not allowed\n"};
    const Case rgb = {"RGB, blocks 100-104", 104, 105,
                      "BBMgr_Skip_RGB::ReportBadBlock() ERROR:  badblk#104 found within the block#100~#104 is not "
                      "allowed\n"};
    auto check = [&](auto& m, const Case& c) {
        SCOPED_TRACE(c.what);
        host().prepareRun();
        ASSERT_TRUE(init(m).ok);
        DebugCapture debug;
        const size_t callsBefore = host().failCalls().size();
        // Socket index 1: the block inside and the one behind it; index 2: the one behind only.
        ASSERT_EQ(SchemePowerUp(m, kBlocks, {{{}, {c.inside, c.outside}, {c.outside}, {}}}).readNotify, 0);
        const std::vector<std::string> calls = FailCallTexts(host());
        ASSERT_EQ(calls.size(), callsBefore + 1);
        EXPECT_EQ(calls.back(), "6/0x2/" + std::to_string((c.inside << 12) + 0x800) + "/0");
        EXPECT_EQ(debug.count(c.message), 1u) << debug.all();
        // Both are found, only the block behind the range is listed.
        EXPECT_EQ(m.m_bad_blk_found[1], 2u);
        EXPECT_EQ(m.listed(1), std::vector<u32>{c.outside});
        EXPECT_EQ(m.listed(2), std::vector<u32>{c.outside});
        // The block inside is not skipped; the one behind is, as by "Skip Bad Blocks".
        const std::vector<DeviceBlocks> got = TranslateAll(m, 200);
        EXPECT_EQ(got[c.inside][1], c.inside);
        EXPECT_EQ(got[c.outside][1], c.outside + 1);
        EXPECT_EQ(got[c.inside][2], c.inside);
        EXPECT_EQ(got[c.outside][2], c.outside + 1);
    };
    auto a = make<BBMgr_Skip_Inventec>("x8-2k", 200);
    check(*a, inventec);
    auto b = make<BBMgr_Skip_RGB>("x8-2k", 200);
    check(*b, rgb);
}

TEST_F(BbmRequiredGood, OneReportPerSocketAndTheLastSocketGoneIsTheAnswer)
{
    auto m = make<BBMgr_Skip_Inventec>("x8-2k");
    ASSERT_TRUE(init(*m).ok);
    m->NewDevicesNotify();
    EXPECT_EQ(m->ReportBadBlock(0x5, 3), 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x1/14336/0", "6/0x4/14336/0"}));
    EXPECT_EQ(m->m_bad_blk_found[0], 1u);
    EXPECT_EQ(m->m_bad_blk_found[2], 1u);
    EXPECT_EQ(m->m_bad_blk_cnt[0], 0u);
    // A report that leaves no socket is answered with 1 (the algorithm then ends the run).
    host().scriptFailAnswers({false});
    EXPECT_EQ(m->ReportBadBlock(0x2, 0), 1);
    // Outside the range the base's listing answers.
    EXPECT_EQ(m->ReportBadBlock(0x2, 10), 0);
    EXPECT_EQ(m->listed(1), std::vector<u32>{10});
}

TEST_F(BbmRequiredGood, AnEmptyRangeIsPlainSkipAndTheRangeIsAnnounced)
{
    setRange(0, 0);
    auto m = make<BBMgr_Skip_RGB>("x8-2k");
    DebugCapture debug;
    ASSERT_TRUE(init(*m).ok);
    EXPECT_TRUE(debug.has("RequiredGood Block start=#0, Number of Required good block=#0\n")) << debug.all();
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {{{5}, {}, {}, {}}}).readNotify, 0);
    EXPECT_TRUE(host().failCalls().empty());
    EXPECT_EQ(m->listed(0), std::vector<u32>{5});
    EXPECT_EQ(TranslateAll(*m, 6)[5][0], 6u);
}

TEST_F(BbmRequiredGood, ReportsBeforeInitializeAreRefused)
{
    for (u32 id : {0x58u, 0x5Eu}) {
        SchemePtr m = byId(id, deviceParams("x8-2k"));
        auto r = host().call([&] { return m->ReportBadBlock(1, 3); });
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 32u);
        EXPECT_EQ(r.error->text, "not intialized");
        EXPECT_EQ(r.error->file, id == 0x58 ? "BBMgr_Skip_Inventec.cpp" : "BBMgr_Skip_RGB.cpp");
    }
}

TEST_F(BbmRequiredGood, DevicesAndSettingsTheSchemesRefuse)
{
    struct Case {
        const char* what;
        u32 id;
        const char* geometry;
        u8 width;            // 0: the geometry's
        const char* missing;  // setting removed, or NULL
        const char* text;
        const char* file;
    };
    const char* const largeOnly = "Only Large page devices supportted by this BBM now";
    const char* const width = "device data width specified niether 16 nor 8!?";
    const Case cases[] = {
        {"Inventec, 32 spare words", 0x58, "x16", 0, nullptr, largeOnly, "BBMgr_Skip_Inventec.cpp"},
        {"RGB, 16 spare bytes", 0x5E, "x8-512", 0, nullptr, largeOnly, "BBMgr_Skip_RGB.cpp"},
        {"PRA, 32 spare words", 0x6B, "x16", 0, nullptr, largeOnly, "BBMgr_Skip_PRA.cpp"},
        {"Inventec, 32 bits", 0x58, "x8-2k", 32, nullptr, width, "BBMgr_Skip_Inventec.cpp"},
        {"RGB, 32 bits", 0x5E, "x8-2k", 32, nullptr, width, "BBMgr_Skip_RGB.cpp"},
        {"RGB without start", 0x5E, "x8-2k", 0, "Required good block area: Start block",
         "Missed Special Feature 'Required good block area: Start block'", "BBMgr_Skip_RGB.cpp"},
        {"RGB without size", 0x5E, "x8-2k", 0, "Required good block area: Number of blocks",
         "Missed Special Feature 'Required good block area: Number of blocks'", "BBMgr_Skip_RGB.cpp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRange(100, 5);
        if (c.missing != nullptr)
            host().clearFeature(c.missing);
        BB_SCHEME_PARAMS p = deviceParams(c.geometry);
        if (c.width != 0)
            p.data_width = c.width;
        SchemePtr m = byId(c.id, p);
        auto r = init(*m);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(r.error->file, c.file);
    }
}

}  // namespace
