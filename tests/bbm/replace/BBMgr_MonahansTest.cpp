// "Monahans BBM" (and, where the two schemes share it, "Monahans with AtmelECC"): the relocation
// table in the last page of block 0 byte by byte on 8- and 16-bit devices, the rank-based
// replacements from the top of the reserved area, the settings and their checks, the reserved
// table pages, the 6-byte codes of the table page, failed sockets and the scheme's memory.
#include <functional>
#include <string>
#include <vector>

#include "include/AlgorithmTypes.h"
#include "tests/bbm/replace/MonahansFixture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace montest;
using testkit::DebugCapture;
using testkit::FlagRuns;
using testkit::TranslateAll;

struct SchemeCase {
    const char* name;
    BadBlockMgr::BBSchemeCtor ctor;
};
const SchemeCase kSchemes[] = {{"Monahans BBM", BBMgr_Monahans::Construct},
                               {"Monahans with AtmelECC", BBMgr_Monahans_AtmelECC::Construct}};

using BbmMonahans = MonahansFixture;

// ---------------------------------------------------------------- the table

TEST_F(BbmMonahans, WithoutBadBlocksTheTableIsEmptyAndTheAreaIsNotProgrammed)
{
    for (const SchemeCase& sc : kSchemes) {
        SCOPED_TRACE(sc.name);
        host().clearFlagLog();
        auto m = ready(sc.ctor, device("x8-2k"));
        EXPECT_EQ(FlagRuns(host()), "1008-1023:0");
        EXPECT_EQ(host().commitPositions(), std::vector<size_t>{16});
        EXPECT_EQ(m->NumBlocksProgGet(), 4u);
        EXPECT_EQ(m->NumBlocksReadGet(), 4u);
        ASSERT_EQ(powerUp(*m, 1024, Lists({})).result, 0);

        const PageAnswer a = ask(*m, 0, 63);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
        EXPECT_FALSE(a.shared);
        for (int s = 0; s < kNumSockets; ++s)
            EXPECT_EQ(a.bytes[s], tablePage({0x4E, 0x52, 0x00, 0x00}, 16)) << "socket " << s;
    }
    // A whole-device image stops below the area.
    auto m = ready(BBMgr_Monahans::Construct, device("x8-2k", 1024));
    EXPECT_EQ(m->NumBlocksProgGet(), 1008u);
}

// Ranks count every listed block: the lowest listed block takes the first good block from the
// top down, blocks inside the area are skipped and take one of their own (entry 0xFFFF).
TEST_F(BbmMonahans, EachSocketsTableListsItsBadBlocksWithTheirReplacements)
{
    struct Case {
        const char* what;
        const char* geometry;
        u32 reserved;
        std::vector<u32> bad;
        Bytes table;
        std::vector<std::pair<u32, u32>> moved;  // image block -> device block
    };
    const Case cases[] = {
        {"5 and 1020, 8-bit", "x8-2k", 16, {5, 1020},
         {0x4E, 0x52, 0x02, 0x00, 0x05, 0x00, 0xFF, 0x03, 0xFC, 0x03, 0xFF, 0xFF}, {{5, 1023}}},
        {"5 and 1020, 16-bit", "x16", 16, {5, 1020},
         {0x52, 0x4E, 0x00, 0x02, 0x00, 0x05, 0x03, 0xFF, 0x03, 0xFC, 0xFF, 0xFF}, {{5, 1023}}},
        {"100, 500 and 1023 with 20 reserved", "x8-2k", 20, {100, 500, 1023},
         {0x4E, 0x52, 0x03, 0x00, 0x64, 0x00, 0xFE, 0x03, 0xF4, 0x01, 0xFD, 0x03, 0xFF, 0x03, 0xFF, 0xFF},
         {{100, 1022}, {500, 1021}}},
        // 3 takes 1022 (1023 is bad), 1021 the next good block 1020, 1023 the block 1019.
        {"3, 1021 and 1023", "x8-2k", 16, {3, 1021, 1023},
         {0x4E, 0x52, 0x03, 0x00, 0x03, 0x00, 0xFE, 0x03, 0xFD, 0x03, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0xFF},
         {{3, 1022}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready(BBMgr_Monahans::Construct, device(c.geometry, 1024), c.reserved);
        ASSERT_EQ(powerUp(*m, 1024, Lists({}, c.bad)).result, 0);
        const PageAnswer a = ask(*m, 0, 63);
        ASSERT_EQ(a.result, 0);
        const bool wide = std::string(c.geometry) == "x16";
        Bytes empty;
        Field(empty, 0x524E, wide);
        Field(empty, 0, wide);
        EXPECT_EQ(a.bytes[1], tablePage(c.table, c.reserved));
        for (int s : {0, 2, 3})
            EXPECT_EQ(a.bytes[s], tablePage(empty, c.reserved)) << "socket " << s;
        const auto dev = TranslateAll(*m, m->NumBlocksProgGet());
        for (u32 b = 0; b < dev.size(); ++b) {
            u32 expected = b;
            for (const auto& mv : c.moved)
                if (mv.first == b)
                    expected = mv.second;
            ASSERT_EQ(dev[b][1], expected) << "image block " << b;
            ASSERT_EQ(dev[b][0], b);
        }
    }
}

// A page of block 0 before the reserved table pages, and any page of another block, is the
// image's page, one buffer for all sockets.
TEST_F(BbmMonahans, OtherPagesAreTheImagesPages)
{
    auto m = ready(BBMgr_Monahans::Construct, device("x8-2k"));
    ASSERT_EQ(powerUp(*m, 1024, Lists({5})).result, 0);
    for (const auto& bp : std::vector<std::pair<u32, u32>>{{0, 0}, {0, 1}, {0, 39}, {0, 40}, {0, 62}, {1, 63}}) {
        SCOPED_TRACE(testing::Message() << "block " << bp.first << " page " << bp.second);
        const PageAnswer a = ask(*m, bp.first, bp.second);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_TRUE(a.shared);
        EXPECT_EQ(a.pointers[0], m_window.at(bp.first, bp.second));
    }
}

TEST_F(BbmMonahans, ForcedFillingLeavesTheReservedTablePagesErased)
{
    host().setFeature("MON: Force filling FF to reserved bad block tables", 1);
    auto m = ready(BBMgr_Monahans::Construct, device("x8-2k"));
    ASSERT_EQ(powerUp(*m, 1024, Lists({})).result, 0);
    for (u32 page = 39; page < 64; ++page) {
        SCOPED_TRACE(page);
        const PageAnswer a = ask(*m, 0, page);
        ASSERT_EQ(a.result, 0);
        if (page == 39) {
            EXPECT_EQ(a.pointers[0], m_window.at(0, page));
        } else if (page < 63) {
            EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
            for (u8* p : a.pointers)
                EXPECT_EQ(p, nullptr);
        } else {
            EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
            EXPECT_EQ(a.bytes[0], tablePage({0x4E, 0x52, 0x00, 0x00}, 16));
        }
    }
    // Only exactly 1 forces the filling.
    host().setFeature("MON: Force filling FF to reserved bad block tables", 2);
    auto other = ready(BBMgr_Monahans::Construct, device("x8-2k"));
    ASSERT_EQ(powerUp(*other, 1024, Lists({})).result, 0);
    EXPECT_EQ(ask(*other, 0, 40).pointers[0], m_window.at(0, 40));
}

// ---------------------------------------------------------------- codes of the table page

// The main area's 512-byte sectors 1 to 3 are chosen with known codes; sector 0 holds the
// table and its code comes from the bit-by-bit reference.
TEST_F(BbmMonahans, SpareAreaSettingPutsTheSixByteCodesIntoTheTablePage)
{
    u8* image = m_window.at(0, 63);
    for (u32 i = 0; i < 2048; ++i)
        image[i] = 0;
    struct Case {
        const char* geometry;
        u32 spareArea;
        u32 part1Byte;  // the byte of part 1 whose bit 0 is set: word 0's low half
        Bytes part1Code;
    };
    const Case cases[] = {
        {"x8-2k", 1, 512, {0x55, 0x55, 0x15, 0x00, 0x00, 0x00}},
        // Each bus word carries the code's even byte in its low half: c1 c0 c3 c2 c5 c4.
        {"x16", 1, 513, {0x55, 0x55, 0x00, 0x15, 0x00, 0x00}},
        {"x8-2k", 0, 512, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.geometry << " spare area " << c.spareArea);
        image[512] = image[513] = 0;
        image[c.part1Byte] = 0x01;
        host().setFeature("Spare area", c.spareArea);
        auto m = ready(BBMgr_Monahans::Construct, device(c.geometry));
        ASSERT_EQ(powerUp(*m, 1024, Lists({})).result, 0);
        const PageAnswer a = ask(*m, 0, 63);
        ASSERT_EQ(a.result, 0);
        const bool wide = std::string(c.geometry) == "x16";
        Bytes head;
        Field(head, 0x524E, wide);
        Field(head, 0, wide);
        Bytes expected = tablePage(head, 16);
        if (!c.part1Code.empty()) {
            const auto part0 = refcodes::MonahansSixByte(expected.data(), wide ? 2 : 1);
            for (int k = 0; k < 6; ++k)
                expected[2048 + 40 + k] = part0[size_t(wide ? k ^ 1 : k)];
            for (int k = 0; k < 6; ++k)
                expected[2048 + 46 + k] = c.part1Code[size_t(k)];
            for (int k = 52; k < 64; ++k)
                expected[2048 + k] = 0x00;
        }
        for (int s = 0; s < kNumSockets; ++s)
            EXPECT_EQ(a.bytes[s], expected) << "socket " << s;
    }
}

// ---------------------------------------------------------------- settings

TEST_F(BbmMonahans, SettingsAndGeometryAreCheckedAtInitialize)
{
    struct Case {
        const char* what;
        const char* geometry;
        long reserved;  // -1: not set
        long next;      // -1: not set
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"no reserved blocks", "x8-2k", -1, -1, "Missed Special Feature 'MON: Number of Reserved blocks'"},
        {"more than the device", "x8-2k", 1025, -1, "the value of 'MON: Number of Reserved blocks' is over range!"},
        {"511: no room for the table", "x8-2k", 511, -1, "No Enough space for the BB table\n"},
        {"510", "x8-2k", 510, -1, nullptr},
        {"510, 16-bit", "x16", 510, -1, nullptr},
        {"small pages", "x8-512", 16, -1, "Only Large page devices supportted by this BBM now"},
        {"128 spare bytes", "x8-4k", 16, -1, "Only Large page devices supportted by this BBM now"},
        {"next block beyond the device", "x8-2k", 16, 1025, "the value of 'MON: Next Block of Reserved Area' is over range!"},
        {"area over block 0", "x8-2k", 16, 16, "the value of 'MON: Next Block of Reserved Area' is over range!"},
        {"area from block 1", "x8-2k", 16, 17, nullptr},
    };
    for (const SchemeCase& sc : kSchemes)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << sc.name << ": " << c.what);
            host().clearFeature("MON: Number of Reserved blocks");
            host().clearFeature("MON: Next Block of Reserved Area");
            if (c.reserved >= 0)
                host().setFeature("MON: Number of Reserved blocks", static_cast<u32>(c.reserved));
            if (c.next >= 0)
                host().setFeature("MON: Next Block of Reserved Area", static_cast<u32>(c.next));
            BB_SCHEME_PARAMS p = device(c.geometry);
            SchemePtr m(sc.ctor(&p));
            const auto r = init(*m);
            if (c.error == nullptr) {
                EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
                continue;
            }
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
            EXPECT_EQ(r.error->text, c.error);
        }
}

TEST_F(BbmMonahans, InitializeTextsAndTheSettingsEachSchemeReads)
{
    host().setFeature("Spare area", 1);
    {
        DebugCapture debug;
        auto m = ready(BBMgr_Monahans::Construct, device("x16"));
        ASSERT_FALSE(debug.pieces().empty());
        EXPECT_EQ(debug.pieces().front(), "BBMgr_Monahans::Initialize () m_dev_word_size = #2Byte\n");
        EXPECT_EQ(debug.count("Number of Reserved blocks=#16\n"), 1u);
        EXPECT_EQ(debug.count("Need to Update ECC field\n"), 1u);
        EXPECT_EQ(host().askedKeys().count("ECC Byte Swap Enable"), 0u);
    }
    host().setFeature("Spare area", 0);
    DebugCapture debug;
    auto m = ready(BBMgr_Monahans_AtmelECC::Construct, device("x8-2k"));
    ASSERT_FALSE(debug.pieces().empty());
    EXPECT_EQ(debug.pieces().front(), "BBMgr_Monahans_AtmelECC::Initialize () m_dev_word_size = #1Byte\n");
    EXPECT_EQ(debug.count("Need to Update ECC field\n"), 0u);
    EXPECT_EQ(host().askedKeys().count("ECC Byte Swap Enable"), 1u);
}

// ---------------------------------------------------------------- sockets that do not fit

TEST_F(BbmMonahans, ASocketWithMoreBadBlocksThanReservedBlocksFailsAlone)
{
    std::vector<u32> seventeen;
    for (u32 b = 100; b < 117; ++b)
        seventeen.push_back(b);
    auto m = ready(BBMgr_Monahans::Construct, device("x8-2k", 1024));
    const auto r = powerUp(*m, 1024, Lists({5}, {}, seventeen));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(host().eventLog().back(), "Found too many bad blocks: 17, on DUT2, max allowed is 16 \n");
    ASSERT_EQ(host().failCalls().size(), 1u);
    EXPECT_EQ(host().failCalls()[0].op, AlgorithmTypes::READ);
    EXPECT_EQ(host().failCalls()[0].socketMask, 0x4);
    EXPECT_EQ(host().failCalls()[0].address, 0u);
    EXPECT_EQ(host().failCalls()[0].data, 1);
    // The failed socket keeps the identity; the others have their tables.
    u32 dev[kNumSockets] = {};
    ASSERT_EQ(m->BlockNumTranslate(100, dev), 0);
    EXPECT_EQ(dev[2], 100u);
    ASSERT_EQ(m->BlockNumTranslate(5, dev), 0);
    EXPECT_EQ(dev[0], 1023u);
    const PageAnswer a = ask(*m, 0, 63);
    EXPECT_EQ(a.bytes[0], tablePage({0x4E, 0x52, 0x01, 0x00, 0x05, 0x00, 0xFF, 0x03}, 16));
    EXPECT_EQ(a.bytes[1], tablePage({0x4E, 0x52, 0x00, 0x00}, 16));

    // When the host answers that no socket is left, so does the scheme.
    auto last = ready(BBMgr_Monahans::Construct, device("x8-2k", 1024));
    host().scriptFailAnswers({false});
    const auto r2 = powerUp(*last, 1024, Lists(seventeen));
    ASSERT_TRUE(r2.ok);
    EXPECT_EQ(r2.result, 1);
}

// Bad blocks inside the area take good blocks of it too: a socket whose list needs more good
// blocks than the area holds would get replacements below the area, on image blocks, and fails
// (the area's good blocks are the allowance).
TEST_F(BbmMonahans, ASocketWhoseReplacementsWouldReachTheImageFails)
{
    for (const SchemeCase& sc : kSchemes) {
        SCOPED_TRACE(sc.name);
        host().clearFlagLog();
        auto m = ready(sc.ctor, device("x8-2k", 1024), 4);
        const size_t calls = host().failCalls().size();
        const auto r = powerUp(*m, 1024, Lists({5, 6, 1021, 1022}, {5, 1022}));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(host().eventLog().back(), "Found too many bad blocks: 4, on DUT4, max allowed is 2 \n");
        ASSERT_EQ(host().failCalls().size(), calls + 1);
        EXPECT_EQ(host().failCalls().back().socketMask, 0x1);
        // Socket 1 fits: 5 takes 1023, 1022 (inside the area) the block 1021.
        const PageAnswer a = ask(*m, 0, 63);
        EXPECT_EQ(a.bytes[1], tablePage({0x4E, 0x52, 0x02, 0x00, 0x05, 0x00, 0xFF, 0x03, 0xFE, 0x03, 0xFF, 0xFF}, 4));
        u32 dev[kNumSockets] = {};
        ASSERT_EQ(m->BlockNumTranslate(6, dev), 0);
        EXPECT_EQ(dev[0], 6u);
    }
}

// The area lies below "MON: Next Block of Reserved Area": its blocks are the ones not programmed
// and the image stops below them, so that no replacement is also an image block.
TEST_F(BbmMonahans, TheAreaEndsAtItsNextBlock)
{
    host().setFeature("MON: Next Block of Reserved Area", 1000);
    host().clearFlagLog();
    auto m = ready(BBMgr_Monahans::Construct, device("x8-2k", 1024));
    EXPECT_EQ(FlagRuns(host()), "984-999:0");
    EXPECT_EQ(m->NumBlocksProgGet(), 984u);
    // 990 lies in the area: entry 0xFFFF.
    ASSERT_EQ(powerUp(*m, 1024, Lists({5, 990})).result, 0);
    EXPECT_EQ(ask(*m, 0, 63).bytes[0],
              tablePage({0x4E, 0x52, 0x02, 0x00, 0x05, 0x00, 0xE7, 0x03, 0xDE, 0x03, 0xFF, 0xFF}, 16));
}

// ---------------------------------------------------------------- ranges and memory

TEST_F(BbmMonahans, RequestsOutsideTheImageOrTheDeviceRaiseError40)
{
    auto m = ready(BBMgr_Monahans::Construct, device("x8-2k"));
    ASSERT_EQ(powerUp(*m, 1024, Lists({})).result, 0);
    u8* buf[kNumSockets] = {};
    BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
    u32 dev[kNumSockets] = {};
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"block 4 of a 4-block image", [&] { return m->PageDataGet(4, 0, mode, buf, m_window.info); }},
        {"page 64", [&] { return m->PageDataGet(0, 64, mode, buf, m_window.info); }},
        {"block 1024", [&] { return m->BlockNumTranslate(1024, dev); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = host().call(c.call);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_ADDRESS));
        EXPECT_FALSE(r.error->hasText);
    }
}

TEST_F(BbmMonahans, EveryAllocationIsCheckedAndEverythingGoesBack)
{
    const struct {
        BadBlockMgr::BBSchemeCtor ctor;
        const char* dtor;
    } cases[] = {{BBMgr_Monahans::Construct, "BBMgr_Monahans: dtor\n"},
                 {BBMgr_Monahans_AtmelECC::Construct, "BBMgr_Monahans_AtmelECC: dtor\n"}};
    host().setFeature("MON: Number of Reserved blocks", 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dtor);
        BB_SCHEME_PARAMS p = device("x8-2k");
        for (u32 k = 0; k < kNumSockets; ++k) {
            SCOPED_TRACE(k);
            host().failAllocs(k, 1);
            SchemePtr m(c.ctor(&p));
            const auto r = init(*m);
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
            EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
            m.reset();
            EXPECT_EQ(host().outstandingAllocs(), 0u);
            host().clearAllocFailures();
        }
        DebugCapture debug;
        SchemePtr built(c.ctor(&p));
        ASSERT_TRUE(init(*built).ok);
        EXPECT_EQ(host().outstandingAllocs(), 4u);
        debug.clear();
        built.reset();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        EXPECT_EQ(debug.pieces(), (std::vector<std::string>{c.dtor, "BadBlockMgr: dtor\n"}));
    }
}

}  // namespace
