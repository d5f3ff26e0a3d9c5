// The Mode table schemes ("Techsonic Mode4 style", "Techsonic Mode5 style") side by side: the
// table page bytes, the block counts with and without "device blocks offset", the translation,
// the page answers, the base's rejection passed on, the refusals at initialize, what the layout
// needs of the image, the block selection and the destructors.
#include <memory>
#include <string>
#include <vector>

#include "bbm/table/BBMgr_MODE4.h"
#include "bbm/table/BBMgr_MODE5.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

template <class Scheme>
class ModeProbe : public Probe<Scheme> {
public:
    using Probe<Scheme>::Probe;
    using Scheme::m_table;
    Bytes tablePage(int s) const
    {
        const u8* p = m_table.m_table_page[s];
        return Bytes(p, p + m_table.m_table_page.size());
    }
};

// "NAND128MMODE4" and "NAND002GMODE5" in ASCII.
const Bytes kTag4 = {0x4E, 0x41, 0x4E, 0x44, 0x31, 0x32, 0x38, 0x4D, 0x4D, 0x4F, 0x44, 0x45, 0x34};
const Bytes kTag5 = {0x4E, 0x41, 0x4E, 0x44, 0x30, 0x30, 0x32, 0x47, 0x4D, 0x4F, 0x44, 0x45, 0x35};

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// head, then 0xFF to pageBytes.
Bytes Padded(Bytes head, size_t pageBytes)
{
    head.resize(pageBytes, 0xFF);
    return head;
}

struct Mode4 {
    using Scheme = BBMgr_MODE4;
    static constexpr bool kFive = false;
    static constexpr const char* kName = "Techsonic Mode4 style";
    static constexpr const char* kDtor = "BBMgr_MODE4: dtor\n";
};
struct Mode5 {
    using Scheme = BBMgr_MODE5;
    static constexpr bool kFive = true;
    static constexpr const char* kName = "Techsonic Mode5 style";
    static constexpr const char* kDtor = "BBMgr_MODE5: dtor\n";
};

template <class T>
class ModeTable : public ReplaceFixture {
protected:
    using Scheme = typename T::Scheme;
    std::unique_ptr<ModeProbe<Scheme>> ready(const BB_SCHEME_PARAMS& p)
    {
        auto m = std::make_unique<ModeProbe<Scheme>>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    // The small 8-bit device of 64 blocks of 4 pages, pages of 512 + 16 bytes, 5 bad blocks allowed.
    BB_SCHEME_PARAMS small(u32 imgBlocks = 64, u32 badMax = 5)
    {
        BB_SCHEME_PARAMS p = smallParams(&host(), 64, imgBlocks, badMax);
        p.page_size = 512;
        p.spare_sz = 16;
        return p;
    }
};

using Schemes = testing::Types<Mode4, Mode5>;
class SchemeNames {
public:
    template <class T>
    static std::string GetName(int) { return T::kFive ? "Mode5" : "Mode4"; }
};
TYPED_TEST_SUITE(ModeTable, Schemes, SchemeNames);

// ---------------------------------------------------------------- the table page

TYPED_TEST(ModeTable, TablePageHoldsTagCountAndEntriesLowByteFirstThenErasedBytes)
{
    constexpr bool five = TypeParam::kFive;
    const Bytes tag = five ? kTag5 : kTag4;
    // Socket 0 none, socket 1 block 0x23, socket 2 blocks 2, 0x10 and 0x3F, socket 3 block 0x31.
    auto m = this->ready(this->small());
    ASSERT_TRUE(this->powerUp(*m, 64, Lists({}, {0x23}, {2, 0x10, 0x3F}, {0x31})).ok);
    const Bytes head = Cat(tag, {0x00, 0xFF, 0xFF});
    const Bytes want[4] = {
        Padded(Cat(head, five ? Bytes{0x01, 0x00, 0x00, 0x00} : Bytes{0x01, 0x00, 0x00}), 528),
        Padded(Cat(head, five ? Bytes{0x02, 0x00, 0x00, 0x00, 0x23, 0x00} : Bytes{0x02, 0x00, 0x00, 0x23, 0x00}), 528),
        Padded(Cat(head, five ? Bytes{0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x3F, 0x00}
                              : Bytes{0x04, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x3F, 0x00}),
               528),
        Padded(Cat(head, five ? Bytes{0x02, 0x00, 0x00, 0x00, 0x31, 0x00} : Bytes{0x02, 0x00, 0x00, 0x31, 0x00}), 528),
    };
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(m->tablePage(s), want[s]) << "socket " << s;
}

// Block numbers beyond a byte and beyond 16 bits; a count beyond 8 bits; a 16-bit device whose
// page is 2112 bytes, spare area included.
TYPED_TEST(ModeTable, EntriesAreCutTo16BitsTheCountToItsFieldAndTheSpareAreaIsErased)
{
    constexpr bool five = TypeParam::kFive;
    const u32 listAt = five ? 20 : 19;
    BB_SCHEME_PARAMS p{};
    p.dev_blocks = 70000;
    p.img_blocks = 70000;
    p.pages_per_blk = 2;
    p.blk_bad_max = 300;
    p.page_size = 1024;
    p.spare_sz = 32;
    p.flash_api = &this->host();
    p.data_width = 16;
    auto m = this->ready(p);
    std::vector<u32> many;
    for (u32 b = 1; b <= 255; ++b)
        many.push_back(b);
    ASSERT_TRUE(this->powerUp(*m, 70000, Lists({0x0123, 65537}, many)).ok);

    const Bytes page0 = m->tablePage(0);
    ASSERT_EQ(page0.size(), 2112u);
    // 0x0123 as 23 01, 65537 cut to 01 00.
    const Bytes head0 = Cat(Cat(five ? kTag5 : kTag4, {0x00, 0xFF, 0xFF}),
                            five ? Bytes{0x03, 0x00, 0x00, 0x00, 0x23, 0x01, 0x01, 0x00}
                                 : Bytes{0x03, 0x00, 0x00, 0x23, 0x01, 0x01, 0x00});
    EXPECT_EQ(page0, Padded(head0, 2112));

    // 255 bad blocks: the count 256 is 00 in Mode4's byte, 00 01 in Mode5's two.
    const Bytes page1 = m->tablePage(1);
    EXPECT_EQ(page1[16], 0x00);
    EXPECT_EQ(page1[17], five ? 0x01 : 0x00);
    EXPECT_EQ(page1[18], 0x00);
    EXPECT_EQ(page1[listAt - 1], 0x00);
    for (u32 i = 0; i < 255; ++i) {
        EXPECT_EQ(page1[listAt + 2 * i], i + 1) << i;
        EXPECT_EQ(page1[listAt + 2 * i + 1], 0x00) << i;
    }
    for (size_t i = listAt + 2 * 255; i < 2112; ++i)
        ASSERT_EQ(page1[i], 0xFF) << i;
}

// ---------------------------------------------------------------- block counts

TYPED_TEST(ModeTable, BlockCountsWithAndWithoutTheOffset)
{
    constexpr bool five = TypeParam::kFive;
    struct Case {
        u32 imgBlocks;
        u32 offset;
        u32 prog4, prog5, read;
    };
    // 1024 device blocks, 20 bad blocks allowed: room 1004 - offset.
    const Case cases[] = {
        {100, 0, 101, 100, 100},      // Mode5's table in the place of image block 99
        {1003, 0, 1004, 1003, 1003},  //
        {1004, 0, 1005, 1005, 1004},  // the device side is the limit: both add the table
        {1024, 0, 1005, 1005, 1004},  //
        {100, 2, 100, 100, 100},      // no table
        {1024, 2, 1002, 1002, 1002},  //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("image " + std::to_string(c.imgBlocks) + ", offset " + std::to_string(c.offset));
        BB_SCHEME_PARAMS p = DeviceParams(&this->host(), 1024, 16, 1024, c.imgBlocks);
        p.pages_per_blk = 2;
        if (c.offset != 0)
            this->host().setFeature("device blocks offset", c.offset);
        auto m = this->ready(p);
        EXPECT_EQ(m->NumBlocksProgGet(), five ? c.prog5 : c.prog4);
        EXPECT_EQ(m->NumBlocksReadGet(), c.read);
        // The image must reach the table block, and its image data there is the table's place.
        const BadBlockMgr::ImageBlockSpan layout = m->LayoutImageBlocks();
        const BadBlockMgr::ImageBlockSpan replaced = m->ReplacedImageBlocks();
        if (c.offset == 0) {
            const u32 table = m->NumBlocksProgGet() - 1;
            EXPECT_EQ(layout.first, table);
            EXPECT_EQ(layout.last, table);
            EXPECT_EQ(replaced.first, table);
            EXPECT_EQ(replaced.last, table);
        } else {
            EXPECT_TRUE(layout.empty());
            EXPECT_TRUE(replaced.empty());
        }
        m.reset();
        this->host().clearFeature("device blocks offset");
    }
}

// ---------------------------------------------------------------- translation and pages

TYPED_TEST(ModeTable, TableOnTheFirstGoodBlockImageFromTheNextOrPastTheOffset)
{
    // Room 59: Mode4 programs 60 (table 59), Mode5 with 30 image blocks programs 30 (table 29).
    constexpr bool five = TypeParam::kFive;
    const u32 imgBlocks = five ? 30 : 64;
    const u32 table = five ? 29 : 59;
    const auto lists = Lists({}, {1}, {3, 4}, {63, 2});
    struct Case {
        u32 img;
        DeviceBlocks dev;
    };
    {
        SCOPED_TRACE("offset 0");
        auto m = this->ready(this->small(imgBlocks));
        ASSERT_TRUE(this->powerUp(*m, 64, lists).ok);
        const Case cases[] = {{table, {0, 0, 0, 0}}, {0, {1, 2, 1, 1}}, {1, {2, 3, 2, 3}}, {2, {3, 4, 5, 4}},
                              {3, {4, 5, 6, 5}}};
        for (const Case& c : cases) {
            DeviceBlocks dev{};
            ASSERT_TRUE(this->host().call([&] { return m->BlockNumTranslate(c.img, dev.data()); }).ok);
            EXPECT_EQ(dev, c.dev) << "image block " << c.img;
        }
    }
    {
        SCOPED_TRACE("offset 2");
        this->host().setFeature("device blocks offset", 2);
        auto m = this->ready(this->small(imgBlocks));
        ASSERT_TRUE(this->powerUp(*m, 64, lists).ok);
        // Image block 0 on good block index 3; the last block is an image block like the others
        // (Mode4 programs 57, Mode5 30).
        const u32 last = m->NumBlocksProgGet() - 1;
        EXPECT_EQ(last, five ? 29u : 56u);
        const Case cases[] = {{0, {3, 4, 5, 4}}, {1, {4, 5, 6, 5}}, {last, {last + 3, last + 4, last + 5, last + 4}}};
        for (const Case& c : cases) {
            DeviceBlocks dev{};
            ASSERT_TRUE(this->host().call([&] { return m->BlockNumTranslate(c.img, dev.data()); }).ok);
            EXPECT_EQ(dev, c.dev) << "image block " << c.img;
        }
        this->host().clearFeature("device blocks offset");
    }
}

TYPED_TEST(ModeTable, EveryPageOfTheTableBlockIsPerSocketOtherPagesAreTheImagesOutOfRangeRaises40)
{
    constexpr bool five = TypeParam::kFive;
    const u32 imgBlocks = five ? 30 : 64;
    auto m = this->ready(this->small(imgBlocks));
    ASSERT_TRUE(this->powerUp(*m, 64, Lists({}, {5})).ok);
    const u32 nbp = m->NumBlocksProgGet();
    HostWindow w(0, nbp, 4, 528);
    for (u32 page = 0; page < 4; ++page) {
        const PageAnswer a = AskPage(*m, nbp - 1, page, w.info, 528);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(a.bytes[s], m->tablePage(s)) << "page " << page << ", socket " << s;
        EXPECT_EQ(a.bytes[1][five ? 20 : 19], 0x05);
    }
    for (u32 blk : {0u, nbp - 2}) {
        const PageAnswer a = AskPage(*m, blk, 3, w.info, 528);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_TRUE(a.shared);
        EXPECT_EQ(a.pointers[0], w.at(blk, 3));
    }
    for (const auto& bp : {std::pair<u32, u32>{nbp, 0}, {0, 4}, {nbp - 1, 4}}) {
        BadBlockMgr::DATA_MODE_E mode;
        u8* bufs[4];
        const auto r = this->host().call([&] { return m->PageDataGet(bp.first, bp.second, mode, bufs, w.info); });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, 40u);
        EXPECT_FALSE(r.error->hasText);
    }
}

// A socket the base checks reject: their answer comes back, and no table page is built.
TYPED_TEST(ModeTable, TheBaseChecksAnswerIsPassedOnAndNoTableIsBuilt)
{
    this->host().setRunSockets(0x1);
    auto m = this->ready(this->small());
    const auto r = this->powerUp(*m, 64, Lists({0, 7}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(m->tablePage(0), Bytes(528, 0xFF));
}

// ---------------------------------------------------------------- refusals and memory

TYPED_TEST(ModeTable, OffsetsWithoutRoomPagesTooSmallForTheListAndMissingMemoryAreRefused)
{
    const std::string who = TypeParam::kName;
    struct Case {
        const char* what;
        u32 badMax;
        u32 offset;
        bool failMemory;
        std::string text;  // empty: accepted
    };
    // 64 blocks; pages of 528 bytes hold 254 entries behind Mode5's header (20 + 508), 254 behind
    // Mode4's (19 + 508, one byte spare).
    const Case cases[] = {
        {"offset leaving one block", 5, 58, false, ""},
        {"offset leaving none", 5, 59, false,
         who + ": \"device blocks offset\" 59 leaves no block for the image on 64 blocks with 5 bad blocks allowed"},
        {"offset past the device", 5, 100, false,
         who + ": \"device blocks offset\" 100 leaves no block for the image on 64 blocks with 5 bad blocks allowed"},
        {"254 bad blocks", 254, 0, false, ""},
        {"255 bad blocks", 255, 0, false, who + ": a table page of 528 bytes cannot list 255 bad blocks"},
        {"no memory", 5, 0, true, "No Enough memory allocated\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A device of more blocks than the allowance for the list cases.
        BB_SCHEME_PARAMS p = this->small(64, c.badMax);
        if (c.badMax > 5)
            p.dev_blocks = p.img_blocks = 1024;
        if (c.offset != 0)
            this->host().setFeature("device blocks offset", c.offset);
        if (c.failMemory)
            this->host().failAllocs(0);
        {
            ModeProbe<typename TypeParam::Scheme> m(p);
            const auto r = this->init(m);
            if (c.text.empty()) {
                EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
                EXPECT_GE(m.NumBlocksReadGet(), 1u);
            } else {
                ASSERT_TRUE(r.error.has_value());
                EXPECT_EQ(r.error->code, 553u);
                EXPECT_EQ(r.error->text, c.text);
            }
        }
        this->host().clearAllocFailures();
        this->host().clearFeature("device blocks offset");
        EXPECT_EQ(this->host().outstandingAllocs(), 0u);
    }
}

// Mode5 selects the table block for program and erase and commits, whatever the offset; Mode4
// selects nothing.
TYPED_TEST(ModeTable, BlockSelectionAtInitialize)
{
    constexpr bool five = TypeParam::kFive;
    for (u32 offset : {0u, 2u}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        this->host().clearFlagLog();
        if (offset != 0)
            this->host().setFeature("device blocks offset", offset);
        auto m = this->ready(this->small(30));
        // Mode5 programs 30 blocks either way: block 29 is selected.
        EXPECT_EQ(FlagRuns(this->host()), five ? "29:1 29:1(kind 0)" : "");
        EXPECT_EQ(this->host().commitPositions().size(), five ? 1u : 0u);
        this->host().clearFeature("device blocks offset");
    }
}

TYPED_TEST(ModeTable, DestructorNamesTheClassAndReturnsTheTablePages)
{
    BB_SCHEME_PARAMS p = this->small();
    BadBlockMgr* m = TypeParam::Scheme::Construct(&p);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(this->host().call([&] { return m->Initialize(); }).ok);
    EXPECT_EQ(this->host().outstandingAllocs(), 4u);
    DebugCapture debug;
    m->DeleteObj();
    EXPECT_EQ(debug.pieces(),
              (std::vector<std::string>{TypeParam::kDtor, "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
    EXPECT_EQ(this->host().outstandingAllocs(), 0u);
}

}  // namespace
