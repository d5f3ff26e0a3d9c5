// The multiple-partition variants "Multiple Parition Skip for MLC" (0x99), "Qualcomm Multiple
// Partition style" 0xD9 and "QMP with Special BB Mark" (0xDB): MLC's blank pages left out while
// the host programs, the descriptor lengths of MLC and 0xD9, the budget line's wording, and the
// refusals all three share with "Qualcomm Multiple Partition style" (mark offset, partition
// table, host memory, a failure leaving no socket).
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bbm/skip/BBMgr_BH200_Broadcom.h"
#include "bbm/skip/BBMgr_HarmanMPF.h"
#include "bbm/skip/BBMgr_HarmanMPF_V2.h"
#include "bbm/skip/BBMgr_InfinionMPF.h"
#include "bbm/skip/BBMgr_Marvell.h"
#include "bbm/skip/BBMgr_QMP_spBBM.h"
#include "bbm/skip/BBMgr_QualcommMPF.h"
#include "bbm/skip/BBMgr_SkipMPF_MLC.h"
#include "bbm/skip/BBMgr_Skip_MPF_OMAP.h"
#include "frame/LM_Phapi.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;

class BbmQmpVariants : public QmpFixture {};

// ---------------------------------------------------------------- MLC: blank pages

// Two image blocks of a device, every byte 0xFF but those a case sets.
class BbmMlcBlankPages : public QmpFixture {
protected:
    void useImage(const char* geometryName)
    {
        const Geometry& g = geometry(geometryName);
        m_pageBytes = static_cast<u32>(g.blockBytes() / g.pagesPerBlock());
        m_pages = g.pagesPerBlock();
        m_image.assign(2ull * m_pages * m_pageBytes, 0xFF);
        m_info = ImagePageInfo{};
        m_info.BufStart = m_image.data();
        m_info.BufLast = m_image.data() + m_image.size() - 1;
        m_info.NumSectors = 2;
    }
    u8* page(u32 blk, u32 pg) { return m_image.data() + (static_cast<size_t>(blk) * m_pages + pg) * m_pageBytes; }

    std::vector<u8> m_image;
    ImagePageInfo m_info{};
    u32 m_pageBytes = 0;
    u32 m_pages = 0;
};

TEST_F(BbmMlcBlankPages, OnlyAnAllErasedPageIsLeftOutAndOnlyWhileTheHostPrograms)
{
    struct Byte {
        u32 at;
        u8 value;
    };
    struct Case {
        const char* what;
        const char* geometry;
        int op;
        std::vector<Byte> bytes;  // set in block 1 page 3
        bool leftOut;
    };
    // 8-bit small page: 512 + 16 bytes; this module's page: 2112 bytes (1024 + 32 words).
    const Case cases[] = {
        {"8-bit, program, blank", "x8-512", 3, {}, true},
        {"8-bit, program, first main byte 0x00", "x8-512", 3, {{0, 0x00}}, false},
        {"8-bit, program, last main byte 0xFE", "x8-512", 3, {{511, 0xFE}}, false},
        {"8-bit, program, one spare byte 0x7F", "x8-512", 3, {{520, 0x7F}}, false},
        {"8-bit, program, last spare byte 0xFE", "x8-512", 3, {{527, 0xFE}}, false},
        {"8-bit, program with verify, blank", "x8-512", 10, {}, false},
        {"8-bit, verify, blank", "x8-512", 4, {}, false},
        {"16-bit, program, blank", "x16", 3, {}, true},
        {"16-bit, program, blank in the first half only", "x16", 3, {{1056, 0x00}, {1500, 0x12}, {2111, 0x00}}, false},
        {"16-bit, program, last spare byte 0xFE", "x16", 3, {{2111, 0xFE}}, false},
        {"16-bit, program with verify, blank", "x16", 10, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useImage(c.geometry);
        for (const Byte& b : c.bytes)
            page(1, 3)[b.at] = b.value;
        const Geometry& g = geometry(c.geometry);
        auto m = make<BBMgr_SkipMPF_MLC>({{0, g.blocks() - 1, g.blocks() - 20}}, c.geometry);
        ASSERT_TRUE(init(*m).ok);
        host().setCurrentOp(c.op);
        DebugCapture debug;
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT;
        u8* buf[4] = {};
        ASSERT_EQ(m->PageDataGet(1, 3, mode, buf, m_info), 0);
        EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
        u8* const want = c.leftOut ? nullptr : page(1, 3);
        for (int s = 0; s < kNumSockets; ++s)
            EXPECT_EQ(buf[s], want) << "socket index " << s;
        EXPECT_EQ(debug.pieces(), c.leftOut ? std::vector<std::string>{"Page Skip on Blk = 1, Page = 3\n"}
                                            : std::vector<std::string>{});
        // A page with data in the same request keeps its data.
        page(0, 0)[7] = 0x00;
        ASSERT_EQ(m->PageDataGet(0, 0, mode, buf, m_info), 0);
        EXPECT_EQ(buf[3], page(0, 0));
    }
}

TEST_F(BbmMlcBlankPages, APageOutsideTheWindowIsError40BeforeTheBlankTest)
{
    useImage("x16");
    auto m = make<BBMgr_SkipMPF_MLC>({{0, 1023, 1000}});
    ASSERT_TRUE(init(*m).ok);
    host().setCurrentOp(3);
    DebugCapture debug;
    BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
    u8* buf[4] = {};
    // Block 2 lies behind the window of two blocks.
    auto r = host().call([&] { return m->PageDataGet(2, 0, mode, buf, m_info); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 40u);
    EXPECT_TRUE(debug.pieces().empty()) << debug.all();
}

TEST_F(BbmMlcBlankPages, AReferencePageTheHeapCannotGiveIsRefusedAtConstruction)
{
    // 16 Mi words of main area: a page of 32 MiB.
    BB_SCHEME_PARAMS p = deviceParams();
    p.page_size = 1u << 24;
    const u32 pool = LM_Phapi::BufPoolCount;
    BadBlockMgr* built = nullptr;
    auto r = host().call([&] { built = BBMgr_SkipMPF_MLC::Construct(&p); });
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    EXPECT_EQ(r.error->file, "BBMgr_SkipMPF_MLC.cpp");
    EXPECT_EQ(built, nullptr);
    EXPECT_EQ(LM_Phapi::BufPoolCount, pool);
}

// ---------------------------------------------------------------- descriptors

// Entries of a descriptor up to and including its end, from the scheme built on params.
template <class Scheme>
std::vector<u16> DescriptorOf(BadBlockMgr::BB_SCHEME_PARAMS p, sim::Host& host)
{
    SetPartitionKeys(host, {{0, p.dev_blocks - 1, p.dev_blocks - 20}});
    QmpProbe<Scheme> m(p);
    EXPECT_TRUE(host.call([&] { return m.Initialize(); }).ok);
    const u16* d = m.GetSpecialBBmark();
    EXPECT_EQ(m.HasSpecialBBmark(), 1);
    if (d == nullptr)
        return {};
    std::vector<u16> out;
    for (size_t k = 0; k < 4096; ++k) {
        out.push_back(d[k]);
        if (d[k] == BBMARK_END)
            break;
    }
    return out;
}

// E entries: SKIP but the marks, END at E - 1.
std::vector<u16> Descriptor(size_t entries, const std::vector<std::pair<size_t, u16>>& marks)
{
    std::vector<u16> d(entries, BBMARK_SKIP);
    d.back() = BBMARK_END;
    for (const auto& m : marks)
        d[m.first] = m.second;
    return d;
}

TEST_F(BbmQmpVariants, DescriptorLengthsOfMlcAndTheD9Variant)
{
    struct Case {
        const char* what;
        const char* geometry;
        u32 pageWords, spareWords;  // 0: the geometry's
        size_t mlc, omap;           // entries
        std::vector<std::pair<size_t, u16>> marks;
    };
    const Case cases[] = {
        {"this module's device (2048 bytes of main area)", "x16", 0, 0, 64, 64, {{0, BBMARK_WORD_ANY}}},
        {"8-bit, 512 + 16 bytes", "x8-512", 0, 0, 64, 16, {{0, BBMARK_LOBYTE_ANY}, {5, BBMARK_LOBYTE_ANY}}},
        {"8-bit, 2048 + 64 bytes", "x8-2k", 0, 0, 64, 64, {{0, BBMARK_LOBYTE_ANY}}},
        {"8-bit, 4096 + 128 bytes", "x8-4k", 0, 0, 64, 224, {{0, BBMARK_LOBYTE_ANY}}},
        {"16-bit, 256 + 8 words (512 bytes)", "x16", 256, 8, 64, 16, {{0, BBMARK_WORD_ANY}, {5, BBMARK_WORD_ANY}}},
        {"16-bit, 2048 + 64 words (4096 bytes)", "x16", 2048, 64, 64, 224, {{0, BBMARK_WORD_ANY}}},
        // Another size: one entry per spare byte, as 0x1A has it.
        {"16-bit, 512 + 16 words (1024 bytes)", "x16", 512, 16, 64, 32, {{0, BBMARK_WORD_ANY}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BB_SCHEME_PARAMS p = deviceParams(c.geometry);
        if (c.pageWords != 0) {
            p.page_size = c.pageWords;
            p.spare_sz = c.spareWords;
        }
        EXPECT_EQ(DescriptorOf<BBMgr_SkipMPF_MLC>(p, host()), Descriptor(c.mlc, c.marks));
        EXPECT_EQ(DescriptorOf<BBMgr_Skip_MPF_OMAP>(p, host()), Descriptor(c.omap, c.marks));
    }
    // On this module's device MLC's descriptor is the one of "Qualcomm Multiple Partition style".
    EXPECT_EQ(DescriptorOf<BBMgr_SkipMPF_MLC>(deviceParams(), host()),
              DescriptorOf<BBMgr_QualcommMPF>(deviceParams(), host()));
}

TEST_F(BbmQmpVariants, TheMarkSettingsPlaceTheExtraPositionInsideTheLongerDescriptors)
{
    host().setFeature("Special BB Mark Valid", 1);
    host().setFeature("Bad Block Marker Offset", 15);
    EXPECT_EQ(DescriptorOf<BBMgr_SkipMPF_MLC>(deviceParams("x8-512"), host()),
              Descriptor(64, {{0, BBMARK_LOBYTE_ANY}, {5, BBMARK_LOBYTE_ANY}, {15, BBMARK_LOBYTE_ANY}}));
    host().setFeature("Bad Block Marker Offset", 127);
    EXPECT_EQ(DescriptorOf<BBMgr_Skip_MPF_OMAP>(deviceParams("x8-4k"), host()),
              Descriptor(224, {{0, BBMARK_LOBYTE_ANY}, {127, BBMARK_LOBYTE_ANY}}));
    host().setFeature("Bad Block Marker Offset", 31);
    host().setFeature("Bad Block Mark Masks", 2);
    EXPECT_EQ(DescriptorOf<BBMgr_QMP_spBBM>(deviceParams(), host()),
              Descriptor(64, {{0, BBMARK_HIBYTE_ANY}, {31, BBMARK_HIBYTE_ANY}}));
}

// ---------------------------------------------------------------- what all three share

// The three variants: the budget line, and the last "Bad Block Marker Offset" each takes on an
// 8-bit device with 512 + 16 and 4096 + 128 bytes per page: the spare area's last byte, unless
// the descriptor ends before it (the offset must lie before the end entry).
template <class Scheme>
struct Variant;
template <>
struct Variant<BBMgr_SkipMPF_MLC> {  // 64 entries
    static constexpr const char* budget = "Not enough blocks in partition 0 on DUT3 \n";
    static constexpr u32 lastOffset512 = 15;
    static constexpr u32 lastOffset4k = 62;
};
template <>
struct Variant<BBMgr_Skip_MPF_OMAP> {  // 16 and 224 entries
    static constexpr const char* budget = "Not enough blocks in partition 0 on SKT 3 \n";
    static constexpr u32 lastOffset512 = 14;
    static constexpr u32 lastOffset4k = 127;
};
template <>
struct Variant<BBMgr_QMP_spBBM> {  // one entry per spare byte: 16 and 128
    static constexpr const char* budget = "Not enough blocks in partition 0 on SKT 3 \n";
    static constexpr u32 lastOffset512 = 14;
    static constexpr u32 lastOffset4k = 126;
};

std::string OffsetText(u32 offset, u32 last)
{
    return "Bad Block Marker Offset " + std::to_string(offset) +
           " lies outside the spare area: positions 0 to " + std::to_string(last) + " are possible";
}

template <class Scheme>
class BbmQmpVariantRules : public QmpFixture {};
using Variants = testing::Types<BBMgr_SkipMPF_MLC, BBMgr_Skip_MPF_OMAP, BBMgr_QMP_spBBM>;
TYPED_TEST_SUITE(BbmQmpVariantRules, Variants);

TYPED_TEST(BbmQmpVariantRules, APartitionOverItsBudgetFailsTheSocketWithTheSchemesWording)
{
    // Partition 1 has 10 spare blocks: 10 bad pass, 11 fail the socket; the maps are built.
    for (u32 count : {10u, 11u}) {
        SCOPED_TRACE(testing::Message() << count << " bad blocks on socket index 1");
        this->host().prepareRun();
        std::vector<u32> bad;
        for (u32 b = 10; b < 10 + count; ++b)
            bad.push_back(b);
        auto m = this->template make<TypeParam>({{0, 99, 90}, {100, 1023, 900}});
        ASSERT_TRUE(this->init(*m).ok);
        const size_t logFrom = this->host().eventLog().size();
        const size_t callsFrom = this->host().failCalls().size();
        ASSERT_EQ(SchemePowerUp(*m, this->kBlocks, {{{}, bad, {}, {}}}).readNotify, 0);
        std::vector<std::string> lines;
        for (size_t i = logFrom; i < this->host().eventLog().size(); ++i)
            if (this->host().eventLog()[i].rfind("Not enough", 0) == 0)
                lines.push_back(this->host().eventLog()[i]);
        EXPECT_EQ(lines, count == 10 ? std::vector<std::string>{} : std::vector<std::string>{Variant<TypeParam>::budget});
        const std::vector<std::string> calls = FailCallTexts(this->host());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(callsFrom), calls.end()),
                  count == 10 ? std::vector<std::string>{} : std::vector<std::string>{"6/0x2/0/1"});
        const std::vector<u32> p1 = GoodBlocksFrom(0, 99, bad);
        const std::vector<DeviceBlocks> got = TranslateAll(*m, 101);
        for (u32 img = 0; img < 100; ++img)
            ASSERT_EQ(got[img][1], p1[img]) << "image block " << img;
        EXPECT_EQ(got[100][1], 100u);
        EXPECT_EQ(got[99][0], 99u);
    }
    // A failure that leaves no socket is answered.
    this->host().setRunSockets(0x2);
    auto m = this->template make<TypeParam>({{0, 99, 90}});
    ASSERT_TRUE(this->init(*m).ok);
    std::vector<u32> bad;
    for (u32 b = 10; b < 21; ++b)
        bad.push_back(b);
    EXPECT_EQ(SchemePowerUp(*m, this->kBlocks, {{{}, bad, {}, {}}}).readNotify, 1);
}

TYPED_TEST(BbmQmpVariantRules, RefusesAMarkOffsetOutsideTheSpareAreaAndTablesThatLoseData)
{
    using V = Variant<TypeParam>;
    struct Case {
        const char* what;
        const char* geometry;
        std::vector<PartitionKeys> parts;
        u32 offset;
        std::string text;
    };
    const Case cases[] = {
        {"16-bit: the offset at the spare area's end", "x16", {{0, 99, 90}}, 32, OffsetText(32, 31)},
        {"8-bit small page: one past the last offset", "x8-512", {{0, 99, 90}}, V::lastOffset512 + 1,
         OffsetText(V::lastOffset512 + 1, V::lastOffset512)},
        {"8-bit 4096-byte page: one past the last offset", "x8-4k", {{0, 99, 90}}, V::lastOffset4k + 1,
         OffsetText(V::lastOffset4k + 1, V::lastOffset4k)},
        {"8-bit 4096-byte page: past the spare area", "x8-4k", {{0, 99, 90}}, 128, OffsetText(128, V::lastOffset4k)},
        {"overlapping partitions", "x16", {{0, 99, 90}, {200, 299, 50}, {250, 399, 50}}, 0,
         "QMP Partition 3 Start: partition 3 (blocks 250 to 399) overlaps partition 2 (blocks 200 to 299)"},
        {"a hole in the numbering", "x16", {kUnusedPartition, {100, 199, 50}}, 0,
         "QMP Partition 2 Start: partition 2 is used but partition 1 is not; the used partitions must be numbered "
         "from 1 without holes"},
        {"a length beyond the partition", "x16", {{0, 99, 101}}, 0,
         "QMP Partition 1 Length: length 101 exceeds the partition's 100 blocks (0 to 99)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        this->host().setFeature("Special BB Mark Valid", 1);
        this->host().setFeature("Bad Block Marker Offset", c.offset);
        this->host().clearFlagLog();
        auto m = this->template make<TypeParam>(c.parts, c.geometry);
        auto r = this->init(*m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
    // The last offsets are taken.
    for (const auto& last : {std::make_pair("x8-512", V::lastOffset512), std::make_pair("x8-4k", V::lastOffset4k)}) {
        SCOPED_TRACE(last.first);
        this->host().setFeature("Bad Block Marker Offset", last.second);
        auto m = this->template make<TypeParam>({{0, 99, 90}}, last.first);
        auto r = this->init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
    }
}

TYPED_TEST(BbmQmpVariantRules, NoHostMemoryForAMapOrTheDescriptorIsRefused)
{
    // Four maps, then the descriptor.
    for (u32 taken : {0u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << taken << " allocations granted");
        auto m = this->template make<TypeParam>({{0, 99, 90}});
        this->host().failAllocs(taken);
        auto r = this->init(*m);
        this->host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    }
}

TEST_F(BbmQmpVariants, DestructionGivesBackMapsAndDescriptorAndNamesEachClass)
{
    struct Case {
        BadBlockMgr* (*construct)(BB_SCHEME_PARAMS*);
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {BBMgr_SkipMPF_MLC::Construct,
         {"BBMgr_SkipMPF_MLC: dtor\n", "BBMgr_Qualcomm: dtor\n", "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}},
        {BBMgr_Skip_MPF_OMAP::Construct,
         {"BBMgr_Skip_MPF_OMAP: dtor\n", "BBMgr_Qualcomm: dtor\n", "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}},
        {BBMgr_QMP_spBBM::Construct,
         {"BBMgr_QMP_spBBM Destruct()\n", "BBMgr_QualcommMPF: dtor\n", "BBMgr_Qualcomm: dtor\n", "BBMgr_Skip: dtor\n",
          "BadBlockMgr: dtor\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        const size_t before = host().outstandingAllocs();
        const u32 pool = LM_Phapi::BufPoolCount;
        BB_SCHEME_PARAMS p = deviceParams();
        SetPartitionKeys(host(), {{0, 99, 90}});
        BadBlockMgr* scheme = c.construct(&p);
        ASSERT_NE(scheme, nullptr);
        ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
        EXPECT_EQ(host().outstandingAllocs(), before + 5);
        EXPECT_EQ(scheme->NumBlocksProgGet(), kBlocks);
        EXPECT_EQ(scheme->NumBlocksReadGet(), kBlocks);
        DebugCapture debug;
        scheme->DeleteObj();
        EXPECT_EQ(host().outstandingAllocs(), before);
        EXPECT_EQ(LM_Phapi::BufPoolCount, pool);
        EXPECT_EQ(debug.pieces(), c.lines);
    }
}

TEST_F(BbmQmpVariants, DataInASelectedBlockAroundThePartitionsIsRefusedBeforeAnyFlag)
{
    // Every scheme whose set-up deselects the blocks in front of, between and behind the
    // partitions' data.
    struct Scheme {
        const char* name;
        BadBlockMgr* (*construct)(BB_SCHEME_PARAMS*);
        const char* prefix;  // of the partition keys
    };
    const Scheme schemes[] = {
        {"Qualcomm Multiple Partition style", BBMgr_QualcommMPF::Construct, "QMP"},
        {"Multiple Parition Skip for MLC", BBMgr_SkipMPF_MLC::Construct, "QMP"},
        {"0xD9", BBMgr_Skip_MPF_OMAP::Construct, "QMP"},
        {"QMP with Special BB Mark", BBMgr_QMP_spBBM::Construct, "QMP"},
        {"Infinion Multiple Partitions style", BBMgr_InfinionMPF::Construct, "IMP"},
        {"Marvell File System", BBMgr_Marvell::Construct, "QMP"},
        {"Harman Multiple Partition style", BBMgr_HarmanMPF::Construct, "QMP"},
        {"Harman Multiple Partition V2 style", BBMgr_HarmanMPF_V2::Construct, "QMP"},
        {"BroadCom XOR Remapping", BBMgr_BH200_Broadcom::Construct, "QMP"},
    };
    const u32 B = static_cast<u32>(geometry("x16").blockBytes());
    struct Poke {
        u32 block, at;
        u8 value;
    };
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;  // blocks
        u32 imageBlocks;
        std::vector<Poke> pokes;          // bytes written into the erased blocks outside the data
        std::vector<u32> hostDeselected;  // blocks the host does not program
        const char* text;                 // NULL: accepted
    };
    const Case cases[] = {
        {"the last spare byte of the block in front of partition 1", {{2, 31, 30}}, 12, {{1, B - 1, 0x00}}, {},
         "Image block 1 holds data but lies in no partition"},
        {"one bit of the image's first byte", {{2, 31, 30}}, 12, {{0, 0, 0xFE}, {1, 7, 0x00}}, {},
         "Image block 0 holds data but lies in no partition"},
        {"between two partitions", {{0, 9, 10}, {20, 29, 10}}, 30, {{15, 100, 0x00}}, {},
         "Image block 15 holds data but lies in no partition"},
        {"behind the last partition", {{0, 9, 10}}, 12, {{11, 5, 0x12}}, {},
         "Image block 11 holds data but lies in no partition"},
        {"an erased gap in front of partition 1", {{2, 31, 30}}, 12, {}, {}, nullptr},
        {"an erased gap between partitions, the image ending inside it", {{0, 9, 10}, {40, 49, 0}}, 25, {}, {},
         nullptr},
        {"data in a block the host does not program", {{2, 31, 30}}, 12, {{0, 0, 0x00}}, {0}, nullptr},
        // Blocks 8-15 are partition 1's reserve, behind its 8 blocks of data.
        {"the reserve behind a partition's data", {{0, 15, 8}, {16, 31, 16}}, 12, {}, {},
         "Image block 8 holds data behind the data of partition 1"},
        {"the reserve of the second partition", {{0, 15, 16}, {16, 31, 8}}, 32, {}, {},
         "Image block 24 holds data behind the data of partition 2"},
        {"a reserve the host does not program", {{0, 15, 8}, {16, 31, 16}}, 12, {}, {8, 9, 10, 11}, nullptr},
    };
    for (const Scheme& sc : schemes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << sc.name << ": " << c.what);
            // The partitions' blocks hold data, every other block only 0xFF but the pokes.
            std::vector<u8> image(static_cast<size_t>(c.imageBlocks) * B, 0xFF);
            for (const PartitionKeys& p : c.parts)
                for (u32 b = p.start; b <= p.end && b < c.imageBlocks; ++b)
                    std::fill(image.begin() + static_cast<long>(b) * B, image.begin() + static_cast<long>(b + 1) * B,
                              0x3C);
            for (const Poke& k : c.pokes)
                image[static_cast<size_t>(k.block) * B + k.at] = k.value;
            host().setImage(image);
            host().setAllBlockFlags(kBlockFlagProgram, 1);
            for (u32 b : c.hostDeselected)
                host().SetBlockFlag(kBlockFlagProgram, b, 0);
            host().clearFlagLog();
            const size_t before = host().outstandingAllocs();
            BB_SCHEME_PARAMS p = deviceParams();
            SetPartitionKeys(host(), c.parts, sc.prefix);
            BadBlockMgr* scheme = sc.construct(&p);
            ASSERT_NE(scheme, nullptr);
            auto r = host().call([&] { return scheme->Initialize(); });
            if (c.text != nullptr) {
                ASSERT_TRUE(r.error.has_value());
                EXPECT_EQ(r.error->code, 41u);
                EXPECT_EQ(r.error->text, c.text);
                EXPECT_TRUE(host().flagLog().empty());
                EXPECT_TRUE(host().commitPositions().empty());
            } else {
                ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
                // Nothing in front of or between the partitions stays selected.
                for (u32 b = 0; b < c.parts.back().start; ++b) {
                    const bool inside = std::any_of(c.parts.begin(), c.parts.end(), [b](const PartitionKeys& q) {
                        return b >= q.start && b < q.start + q.length;
                    });
                    if (!inside) {
                        ASSERT_EQ(host().GetBlockFlag(kBlockFlagProgram, b), 0) << "block " << b;
                    }
                }
            }
            scheme->DeleteObj();
            EXPECT_EQ(host().outstandingAllocs(), before);
        }
    }
}

}  // namespace
