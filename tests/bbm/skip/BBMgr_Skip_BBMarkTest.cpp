// "Skip with Specail Bad Block Mark": the descriptor by data width, mask and offset, built once;
// offsets the descriptor or the spare area cannot hold, a missing offset, other data widths
// and host memory refused are errors.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_Skip_BBMark.h"
#include "tests/bbm/skip/SkipFixture.h"

namespace {

using namespace bbmtest;
using BBMark = Probe<BBMgr_Skip_BBMark>;

// 32 entries: SKIP but for the (entry, code) pairs given and the end code at entry 31.
std::vector<u16> Descriptor(std::initializer_list<std::pair<u32, u16>> set)
{
    std::vector<u16> d(32, BBMARK_SKIP);
    d[31] = BBMARK_END;
    for (const auto& e : set)
        d[e.first] = e.second;
    return d;
}

std::vector<u16> Entries(BadBlockMgr& m)
{
    const BBMarkDescriptor* d = m.GetSpecialBBmark();
    return d != nullptr ? std::vector<u16>(d, d + 32) : std::vector<u16>();
}

class BbmSkipBBMark : public SkipFixture {
protected:
    void setMark(u32 offset, int masks)
    {
        host().setFeature("Bad Block Marker Offset", offset);
        if (masks < 0)
            host().clearFeature("Bad Block Mark Masks");
        else
            host().setFeature("Bad Block Mark Masks", static_cast<u32>(masks));
    }
};

TEST_F(BbmSkipBBMark, DescriptorNamesWordsZeroAndFiveAndTheOffset)
{
    struct Case {
        const char* what;
        const char* geometry;
        u32 offset;
        int masks;  // -1: not set
        std::vector<u16> want;
    };
    const Case cases[] = {
        {"8-bit, offset 7, mask ignored", "x8-2k", 7, 2, Descriptor({{0, 3}, {5, 3}, {7, 3}})},
        {"8-bit, no mask", "x8-2k", 7, -1, Descriptor({{0, 3}, {5, 3}, {7, 3}})},
        {"8-bit, offset 2 adds", "x8-2k", 2, 0, Descriptor({{0, 3}, {2, 3}, {5, 3}})},
        {"16-bit, mask 0: whole words", "x16", 7, 0, Descriptor({{0, 1}, {5, 1}, {7, 1}})},
        {"16-bit, no mask: whole words", "x16", 9, -1, Descriptor({{0, 1}, {5, 1}, {9, 1}})},
        {"16-bit, mask 1: low bytes", "x16", 7, 1, Descriptor({{0, 3}, {5, 3}, {7, 3}})},
        {"16-bit, mask 2, offset 3 adds nothing", "x16", 3, 2, Descriptor({{0, 5}, {5, 5}})},
        {"16-bit, mask 7: no position at all", "x16", 7, 7, Descriptor({})},
        {"16-bit, offset 31 is the end code", "x16", 31, 0, Descriptor({{0, 1}, {5, 1}})},
        {"8-bit small page, last spare byte", "x8-512", 15, 0, Descriptor({{0, 3}, {5, 3}, {15, 3}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setMark(c.offset, c.masks);
        auto m = make<BBMgr_Skip_BBMark>(c.geometry);
        ASSERT_TRUE(init(*m).ok);
        EXPECT_EQ(m->HasSpecialBBmark(), 1);
        EXPECT_EQ(Entries(*m), c.want);
        EXPECT_EQ(m->GetBadBlockMarkOffset(), 0u);
    }
}

TEST_F(BbmSkipBBMark, DescriptorIsBuiltOnceAndKeptByLaterInitializes)
{
    setMark(7, 0);
    auto m = make<BBMgr_Skip_BBMark>();
    ASSERT_TRUE(init(*m).ok);
    const BBMarkDescriptor* first = m->GetSpecialBBmark();
    EXPECT_EQ(host().outstandingAllocs(), 1u);
    // The settings are not read again: gone or changed, they change nothing.
    host().clearFeature("Bad Block Marker Offset");
    host().setFeature("Bad Block Mark Masks", 2);
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(m->GetSpecialBBmark(), first);
    EXPECT_EQ(Entries(*m), Descriptor({{0, 1}, {5, 1}, {7, 1}}));
    EXPECT_EQ(host().outstandingAllocs(), 1u);
    m.reset();
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

TEST_F(BbmSkipBBMark, OffsetsOutsideTheDescriptorOrTheSpareAreaAreRefused)
{
    struct Case {
        const char* geometry;
        u32 offset;
        const char* text;
    };
    const Case cases[] = {
        {"x16", 32, "Bad Block Marker Offset 32 is out of range: positions 0 to 31 are possible"},
        {"x8-2k", 40, "Bad Block Marker Offset 40 is out of range: positions 0 to 31 are possible"},
        {"x16", 0xFFFFFFFFu, "Bad Block Marker Offset 4294967295 is out of range: positions 0 to 31 are possible"},
        {"x8-512", 16, "Bad Block Marker Offset 16 is out of range: positions 0 to 15 are possible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setMark(c.offset, 0);
        auto m = make<BBMgr_Skip_BBMark>(c.geometry);
        auto r = init(*m);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(m->GetSpecialBBmark(), nullptr);
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
}

TEST_F(BbmSkipBBMark, MissingOffsetOtherWidthsAndNoHostMemoryAreSettingErrors)
{
    struct Case {
        const char* what;
        u8 width;
        bool offset;
        bool memory;
        const char* text;
    };
    const Case cases[] = {
        {"offset missing", 16, false, true, "Missing parameter: Bad Block Marker Offset"},
        {"32 bits wide", 32, true, true, "device data width specified niether 16 nor 8!?"},
        {"host memory refused", 16, true, false, "No Enough memory allocated\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearAllocFailures();
        if (c.offset)
            setMark(7, 0);
        else
            host().clearFeature("Bad Block Marker Offset");
        if (!c.memory)
            host().failAllocs(0);
        BB_SCHEME_PARAMS p = deviceParams();
        p.data_width = c.width;
        auto m = make<BBMgr_Skip_BBMark>(p);
        auto r = init(*m);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(r.error->file, "BBMgr_Skip_BBMark.cpp");
        EXPECT_EQ(m->GetSpecialBBmark(), nullptr);
    }
}

}  // namespace
