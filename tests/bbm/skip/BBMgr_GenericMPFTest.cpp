// "Generic Multiple Partition" and its two derived schemes, "X-Loader Skip" and "NFC MPF": the
// selection of exactly the partitions' data blocks, its boundaries, the partition tables
// refused, the maps and budgets the three share, their mark descriptors, and what a scheme
// derived from "Generic Multiple Partition" gets from it.
#include <string>
#include <vector>

#include "bbm/skip/BBMgr_GenericMPF.h"
#include "bbm/skip/BBMgr_NFC_ECC_Multiple_Parition.h"
#include "bbm/skip/BBMgr_XLoader_Skip.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Generic = QmpProbe<BBMgr_GenericMPF>;
constexpr u32 kUnused = 0xFFFFFFFFu;

class BbmGenericMPF : public QmpFixture {};

// ---------------------------------------------------------------- selection

TEST_F(BbmGenericMPF, DeselectsEveryBlockThenSelectsEachPartitionsDataWithoutCommit)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        std::string runs;
    };
    const Case cases[] = {
        {"one partition", {{10, 99, 50}}, "0-1023:0 10-59:1"},
        {"partitions in any order, with a hole", {{500, 599, 20}, kUnusedPartition, {0, 99, 5}},
         "0-1023:0 500-519:1 0-4:1"},
        {"a start at the device's size, without data", {{1024, 1023, 0}}, "0-1023:0"},
        {"data up to the device's end", {{1000, 1023, 24}}, "0-1023:0 1000-1023:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setAllBlockFlags(kBlockFlagProgram, 1);
        host().clearFlagLog();
        auto m = make<BBMgr_GenericMPF>(c.parts);
        auto r = init(*m);
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        EXPECT_EQ(FlagRuns(host()), c.runs);
        EXPECT_TRUE(host().commitPositions().empty());
    }
}

TEST_F(BbmGenericMPF, RefusesStartsAndLengthsBeyondTheDeviceAfterTheEarlierPartitionsFlags)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        std::string runs;  // flags set before the refusal
        const char* text;
    };
    const Case cases[] = {
        {"data one block past the device", {{1000, 1023, 25}}, "0-1023:0", "Partition Length is invalid value."},
        {"a start past the device", {{0, 99, 50}, {1025, 1023, 0}}, "0-1023:0 0-49:1",
         "Partition Start Address is invalid value."},
        {"a start negative as a signed value", {{0x80000000u, kUnused, 0}}, "0-1023:0",
         "Partition Start Address is invalid value."},
        {"a length that wraps past 32 bits", {{10, 99, 0xFFFFFFF8u}}, "0-1023:0", "Partition Length is invalid value."},
        // Tables whose data would be lost or written twice.
        {"a length beyond its partition", {{10, 19, 20}}, "0-1023:0 10-29:1",
         "QMP Partition 1 Length: length 20 exceeds the partition's 10 blocks (10 to 19)"},
        {"overlapping partitions", {{0, 99, 50}, {50, 149, 50}}, "0-1023:0 0-99:1",
         "QMP Partition 2 Start: partition 2 (blocks 50 to 149) overlaps partition 1 (blocks 0 to 99)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().clearFlagLog();
        auto m = make<BBMgr_GenericMPF>(c.parts);
        auto r = init(*m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(FlagRuns(host()), c.runs);
    }
}

TEST_F(BbmGenericMPF, ReadsTheSameKeysAndEndCheckAsTheMultiplePartitionSkip)
{
    SetPartitionKeys(host(), {{0, 99, 50}, {100, 1024, 50}});
    Generic m(deviceParams());
    auto r = init(m);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->text, "Partition End Address exceeds device size.");
    EXPECT_TRUE(host().flagLog().empty());

    SetPartitionKeys(host(), {{0, 99, 50}});
    host().clearFeature("QMP Partition 9 Length");
    Generic k(deviceParams());
    r = init(k);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->text, "Missing parameter: QMP Partition 9 Length");
}

// ---------------------------------------------------------------- the three schemes

class BbmGenericFamily : public QmpFixture {
protected:
    // Partitions 0-99 (90 data) and 100-199 (92 data); a power-up with these bad blocks.
    template <class Scheme>
    void mapsAndBudgets()
    {
        host().prepareRun();
        std::vector<u32> over;  // 11 in partition 1: one more than its 10 spare blocks
        for (u32 b = 10; b < 21; ++b)
            over.push_back(b);
        const PerSocket<std::vector<u32>> bad = {{over, {5, 6, 150}, {99}, {}}};
        auto m = make<Scheme>({{0, 99, 90}, {100, 199, 92}});
        ASSERT_TRUE(init(*m).ok);
        const size_t logFrom = host().eventLog().size();
        const size_t callsFrom = host().failCalls().size();
        ASSERT_EQ(SchemePowerUp(*m, kBlocks, bad).readNotify, 0);
        std::vector<std::string> lines;
        for (size_t i = logFrom; i < host().eventLog().size(); ++i)
            if (host().eventLog()[i].rfind("Not enough", 0) == 0)
                lines.push_back(host().eventLog()[i]);
        EXPECT_EQ(lines, (std::vector<std::string>{"Not enough blocks in partition 0 on DUT4 \n"}));
        const std::vector<std::string> calls = FailCallTexts(host());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(callsFrom), calls.end()),
                  (std::vector<std::string>{"6/0x1/0/1"}));
        const std::vector<DeviceBlocks> got = TranslateAll(*m, kBlocks);
        for (int s = 0; s < kNumSockets; ++s) {
            const std::vector<u32> p1 = GoodBlocksFrom(0, 99, bad[s]);
            const std::vector<u32> p2 = GoodBlocksFrom(100, 199, bad[s]);
            for (u32 img = 0; img < kBlocks; ++img)
                ASSERT_EQ(got[img][s], img < 100 ? p1[img] : img < 200 ? p2[img - 100] : kUnused)
                    << "image block " << img << " socket index " << s;
        }
        EXPECT_EQ(m->m_qmp.m_part_bad_cnt[1][0], 2u);
        EXPECT_EQ(m->m_qmp.m_part_bad_cnt[1][1], 1u);
        EXPECT_EQ(m->NumBlocksProgGet(), kBlocks);
        EXPECT_EQ(m->NumBlocksReadGet(), kBlocks);

        // A failure that leaves no socket is answered.
        host().setRunSockets(0x1);
        EXPECT_EQ(SchemePowerUp(*m, kBlocks, bad).readNotify, 1);
        host().setRunSockets(0xF);
    }
};

TEST_F(BbmGenericFamily, TheThreeSchemesMapAndBudgetAlike)
{
    {
        SCOPED_TRACE("Generic Multiple Partition");
        mapsAndBudgets<BBMgr_GenericMPF>();
    }
    {
        SCOPED_TRACE("X-Loader Skip");
        mapsAndBudgets<BBMgr_XLoader_Skip>();
    }
    {
        SCOPED_TRACE("NFC MPF");
        mapsAndBudgets<BBMgr_NFC_ECC_Multiple_Parition>();
    }
}

TEST_F(BbmGenericFamily, MarkDescriptorsAndFillRequests)
{
    struct Case {
        const char* what;
        const char* geometry;  // NULL: 16-bit with 256-word pages
        int generic;           // HasSpecialBBmark of Generic and X-Loader
        std::vector<u16> nine;
        std::vector<std::pair<size_t, u16>> nfc;  // NFC entries other than SKIP
    };
    const u16 W = BBMARK_WORD_ANY, B = BBMARK_LOBYTE_ANY, E = BBMARK_END;
    const Case cases[] = {
        {"16-bit, 1024-word pages", "x16", 0, {W, 0, 0, 0, 0, W, E}, {{0, W}, {5, W}, {6, E}}},
        {"16-bit, 256-word pages", nullptr, 1, {W, 0, 0, 0, 0, W, E}, {{0, W}, {5, W}, {6, E}}},
        {"8-bit, 512-byte pages", "x8-512", 1, {B, 0, 0, 0, 0, B, E}, {{0, B}, {53, B}, {54, E}}},
        {"8-bit, 2048-byte pages", "x8-2k", 0, {B, 0, 0, 0, 0, B, E}, {{0, B}, {53, B}, {54, E}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BB_SCHEME_PARAMS p = deviceParams(c.geometry != nullptr ? c.geometry : "x16");
        if (c.geometry == nullptr) {
            p.page_size = 256;
            p.spare_sz = 8;
        }
        SetPartitionKeys(host(), {{0, 99, 90}});
        QmpProbe<BBMgr_GenericMPF> g(p);
        QmpProbe<BBMgr_XLoader_Skip> x(p);
        QmpProbe<BBMgr_NFC_ECC_Multiple_Parition> n(p);
        for (BadBlockMgr* m : std::vector<BadBlockMgr*>{&g, &x, &n})
            ASSERT_TRUE(host().call([&] { return m->Initialize(); }).ok);
        for (BBMgr_GenericMPF* m : {static_cast<BBMgr_GenericMPF*>(&g), static_cast<BBMgr_GenericMPF*>(&x)}) {
            EXPECT_EQ(m->HasSpecialBBmark(), c.generic);
            ASSERT_NE(m->GetSpecialBBmark(), nullptr);
            EXPECT_EQ(std::vector<u16>(m->GetSpecialBBmark(), m->GetSpecialBBmark() + 7), c.nine);
            EXPECT_EQ(m->FillBadBlocksWithZeros(), 0);
        }
        EXPECT_EQ(n.HasSpecialBBmark(), 1);
        std::vector<u16> want(BBMgr_NFC_ECC_Multiple_Parition::kEntries, BBMARK_SKIP);
        for (const auto& e : c.nfc)
            want[e.first] = e.second;
        ASSERT_NE(n.GetSpecialBBmark(), nullptr);
        EXPECT_EQ(std::vector<u16>(n.GetSpecialBBmark(), n.GetSpecialBBmark() + want.size()), want);
        EXPECT_NE(n.GetSpecialBBmark(), n.m_qmp.m_special_bbmark);  // its own, not the 9-entry one
        EXPECT_EQ(n.FillBadBlocksWithZeros(), 1);
        EXPECT_EQ(n.EraseBadBlockBeforeFillWithZeros(), 0);
    }
}

TEST_F(BbmGenericFamily, OtherWidthsAreRefusedAtInitializeOrByNfcAtConstruction)
{
    BB_SCHEME_PARAMS p = deviceParams();
    p.data_width = 32;
    SetPartitionKeys(host(), {{0, 99, 90}});
    Generic g(p);
    auto r = init(g);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->text, "device data width specified niether 16 nor 8!?");

    const u32 pool = LM_Phapi::BufPoolCount;
    auto c = host().call([&] { return BBMgr_NFC_ECC_Multiple_Parition::Construct(&p); });
    ASSERT_TRUE(c.error.has_value());
    EXPECT_EQ(c.error->code, 553u);
    EXPECT_EQ(c.error->text, "device data width specified niether 16 nor 8!?");
    EXPECT_EQ(LM_Phapi::BufPoolCount, pool);
}

TEST_F(BbmGenericFamily, NoHostMemoryForAMapOrTheDescriptorIsRefused)
{
    for (u32 taken : {0u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << taken << " allocations granted");
        auto m = make<BBMgr_GenericMPF>({{0, 99, 90}});
        host().failAllocs(taken);
        auto r = init(*m);
        host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    }
}

TEST_F(BbmGenericFamily, DestructorsFreeEverythingAndNameTheirClasses)
{
    struct Case {
        BadBlockMgr::BBSchemeCtor ctor;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> tail = {"BBMgr_GenericMPF: dtor\n", "BBMgr_Qualcomm: dtor\n", "BBMgr_Skip: dtor\n",
                                           "BadBlockMgr: dtor\n"};
    for (BadBlockMgr::BBSchemeCtor ctor : {&BBMgr_GenericMPF::Construct, &BBMgr_XLoader_Skip::Construct,
                                           &BBMgr_NFC_ECC_Multiple_Parition::Construct}) {
        BB_SCHEME_PARAMS p = deviceParams();
        SetPartitionKeys(host(), {{0, 99, 90}});
        BadBlockMgr* scheme = ctor(&p);
        ASSERT_NE(scheme, nullptr);
        ASSERT_TRUE(host().call([&] { return scheme->Initialize(); }).ok);
        EXPECT_EQ(host().outstandingAllocs(), 5u);  // four maps and the 9-entry descriptor
        DebugCapture debug;
        scheme->DeleteObj();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        EXPECT_EQ(debug.pieces(), tail);
    }
}

// ---------------------------------------------------------------- what derived schemes get

// A scheme built on "Generic Multiple Partition" as the table-writing schemes are: it calls the
// base's Initialize, BadBlocksReadNotify and BlockNumTranslate and keeps the rest.
class DerivedFromGeneric : public BBMgr_GenericMPF {
public:
    using BBMgr_GenericMPF::BBMgr_GenericMPF;
    static void* operator new(size_t n) { return ::operator new(n); }
    static void operator delete(void* p) { ::operator delete(p); }

    int Initialize() override
    {
        ++initCalls;
        return BBMgr_GenericMPF::Initialize();
    }
    int BadBlocksReadNotify() override { return BBMgr_GenericMPF::BadBlocksReadNotify(); }
    int BlockNumTranslate(u32 blk, u32* dev) override { return BBMgr_GenericMPF::BlockNumTranslate(blk, dev); }
    ~DerivedFromGeneric() override { dbgprintf("DerivedFromGeneric: dtor\n"); }

    int initCalls = 0;
};

TEST_F(BbmGenericFamily, ADerivedSchemeGetsSelectionMapsDescriptorAndCleanUp)
{
    SetPartitionKeys(host(), {{0, 99, 90}});
    BB_SCHEME_PARAMS p = deviceParams("x8-512");
    auto m = std::make_unique<DerivedFromGeneric>(p, 0);
    ASSERT_TRUE(host().call([&] { return m->Initialize(); }).ok);
    EXPECT_EQ(m->initCalls, 1);
    EXPECT_EQ(FlagRuns(host()), "0-4095:0 0-89:1");
    EXPECT_EQ(m->HasSpecialBBmark(), 1);
    const u16 B = BBMARK_LOBYTE_ANY;
    EXPECT_EQ(std::vector<u16>(m->GetSpecialBBmark(), m->GetSpecialBBmark() + 7),
              (std::vector<u16>{B, 0, 0, 0, 0, B, BBMARK_END}));
    EXPECT_EQ(m->NumBlocksProgGet(), 4096u);
    EXPECT_EQ(m->NumBlocksReadGet(), 4096u);
    ASSERT_EQ(SchemePowerUp(*m, 4096, {{{3}, {}, {}, {}}}).readNotify, 0);
    u32 dev[4] = {};
    m->BlockNumTranslate(3, dev);
    EXPECT_EQ(std::vector<u32>(dev, dev + 4), (std::vector<u32>{4, 3, 3, 3}));
    m->BlockNumTranslate(100, dev);
    EXPECT_EQ(std::vector<u32>(dev, dev + 4), (std::vector<u32>(4, kUnused)));
    EXPECT_EQ(host().outstandingAllocs(), 5u);
    DebugCapture debug;
    m.reset();
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_EQ(debug.pieces(),
              (std::vector<std::string>{"DerivedFromGeneric: dtor\n", "BBMgr_GenericMPF: dtor\n", "BBMgr_Qualcomm: dtor\n",
                                        "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
