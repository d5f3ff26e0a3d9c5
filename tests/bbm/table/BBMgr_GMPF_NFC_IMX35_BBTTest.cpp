// "Generic MPF NFC_IMX35_ECC & BBT": the main and mirror table pages byte for byte (8- and 16-bit),
// each sub-page a codeword of the controller's code; the encoder check; the tables left to the
// image; the table block's placement in the last partition and the sockets it fails; the
// read-back of the tables at power-up; the refusals and the settings read at Initialize.
#include <string>
#include <vector>

#include "bbm/table/BBMgr_GMPF_NFC_IMX35_BBT.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Imx35 = Probe<BBMgr_GMPF_NFC_IMX35_BBT>;
using Mode = BadBlockMgr::DATA_MODE_E;

constexpr u32 kPageBytes = 2112;
const char* const kMainRecord = "42 62 74 30 01 FF FF C8 7C A1 AC F5 D9 62 B7 EB";
const char* const kMirrorRecord = "31 74 62 42 01 FF FF C8 2B 8B C6 30 9A EB 9B 35";

struct PageAnswer {
    int result = -1;
    Mode mode = Mode::DATA_MODE_GANG;
    u8* buf[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
};

class BbmImx35 : public QmpFixture {
protected:
    BB_SCHEME_PARAMS params(const char* geometryName, u32 blocks)
    {
        BB_SCHEME_PARAMS p = deviceParams(geometryName);
        p.dev_blocks = blocks;
        p.img_blocks = blocks;
        return p;
    }

    std::unique_ptr<Imx35> makeReady(const std::vector<PartitionKeys>& parts, const char* geometryName = "x16",
                                     u32 blocks = kBlocks)
    {
        SetPartitionKeys(host(), parts);
        auto m = std::make_unique<Imx35>(params(geometryName, blocks));
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }

    // Page 0 of image block blk, the image's pages lying where the host keeps them: the request
    // window holds only that block.
    PageAnswer pageData(BadBlockMgr& m, u32 blk, u32 page = 0)
    {
        PageAnswer a;
        window.assign(64 * kPageBytes, 0x5A);
        ImagePageInfo info{};
        info.BufStart = window.data();
        info.BufLast = window.data() + window.size() - 1;
        info.FirstSector = blk;
        info.NumSectors = 1;
        info.BufImageOffset = blk * 64 * kPageBytes;
        const auto r = host().call([&] { return m.PageDataGet(blk, page, a.mode, a.buf, info); });
        a.result = r.ok ? r.result : -1;
        return a;
    }

    std::vector<u8> window;
};

// The failure calls from the from-th on.
std::vector<std::string> FailsFrom(const sim::Host& host, size_t from)
{
    const std::vector<std::string> all = FailCallTexts(host);
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
}

bool IsNfcCodeword(const u8* subPage)
{
    const std::vector<u32> c = refcodes::NfcCodeword(subPage, subPage + 519);
    return refcodes::Syndromes(refcodes::NfcField(), c, 1, 8) == std::vector<u32>(8, 0);
}

// ---------------------------------------------------------------- the table pages

TEST_F(BbmImx35, EmptyTablesAreTheSignatureSubPageAndAnErasedSecondSubPage)
{
    auto m = makeReady({{0, 99, 90}, {4000, 4095, 96}}, "x8-2k", 4096);
    host().prepareRun();
    ASSERT_EQ(SchemePowerUp(*m, 4096, {}).readNotify, 0);
    for (const auto& [blk, record] : {std::pair<u32, const char*>{4095, kMainRecord}, {4094, kMirrorRecord}}) {
        SCOPED_TRACE(blk);
        const PageAnswer a = pageData(*m, blk);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, Mode::DATA_MODE_PER_DUT);
        std::vector<u8> want(kPageBytes, 0xFF);
        const std::vector<u8> r = HexBytes(record);
        std::copy(r.begin(), r.end(), want.begin() + 512);
        for (int s = 0; s < kNumSockets; ++s)
            EXPECT_TRUE(BytesAre(a.buf[s], want)) << "socket index " << s;
    }
    // Other pages and blocks come from the image.
    EXPECT_EQ(pageData(*m, 4095, 1).mode, Mode::DATA_MODE_GANG);
    EXPECT_EQ(pageData(*m, 4093, 0).mode, Mode::DATA_MODE_GANG);
}

TEST_F(BbmImx35, BadBlocksFromBlock2048OnLandBehindTheFirstSubPage)
{
    auto m = makeReady({{0, 99, 90}, {4000, 4095, 96}}, "x8-2k", 4096);
    host().prepareRun();
    SchemePowerUp(*m, 4096, {{{2048}, {2047}, {1, 4095 - 100}, {}}});
    const PageAnswer a = pageData(*m, 4095);
    struct Case {
        int s;
        u32 at;
        u8 value;
        bool secondParity;  // sub-page 1 holds a bad block: its parity is no longer erased
    };
    const Case cases[] = {{0, 528, 0xFC, true}, {1, 511, 0x3F, false}, {2, 0, 0xF3, true}, {3, 0, 0xFF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("socket index " + std::to_string(c.s));
        const u8* page = a.buf[c.s];
        EXPECT_EQ(page[c.at], c.value);
        EXPECT_TRUE(IsNfcCodeword(page));
        EXPECT_TRUE(IsNfcCodeword(page + 528));
        EXPECT_EQ(std::vector<u8>(page + 1047, page + 1056) != std::vector<u8>(9, 0xFF), c.secondParity);
    }
    // Block 3995: table byte 998, at page byte 998 + 16, bits 6-7.
    EXPECT_EQ(a.buf[2][1014], 0x3F);
}

TEST_F(BbmImx35, On16BitDevicesThePageIsSwappedBeforeTheParity)
{
    auto m = makeReady({{0, 99, 90}, {1000, 1023, 24}});
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, {{{3}, {}, {}, {}}});
    const PageAnswer a = pageData(*m, 1023);
    const u8* page = a.buf[0];
    // Block 3 in table byte 0, which the swap moves to byte 1.
    EXPECT_EQ(page[0], 0xFF);
    EXPECT_EQ(page[1], 0x3F);
    // Byte pair 518-519 swapped too: the first byte of the stored empty-table parity (C8) stands
    // at 518, and the parity computed afterwards overwrites 519.
    EXPECT_TRUE(BytesAre(page + 512, HexBytes("62 42 30 74 FF 01 C8")));
    // The parity stands unswapped: the page as stored is a codeword.
    EXPECT_TRUE(IsNfcCodeword(page));
    EXPECT_TRUE(IsNfcCodeword(page + 528));
}

TEST_F(BbmImx35, InactiveSocketsKeepTheImagePage)
{
    auto m = makeReady({{0, 99, 90}, {1000, 1023, 24}});
    host().setRunSockets(0x5);
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, {});
    const PageAnswer a = pageData(*m, 1022);
    EXPECT_EQ(a.mode, Mode::DATA_MODE_PER_DUT);
    EXPECT_EQ(a.buf[1], window.data());
    EXPECT_EQ(a.buf[3], window.data());
    EXPECT_TRUE(BytesAre(a.buf[0] + 512, HexBytes("74 31 42 62 FF 01")));
}

TEST_F(BbmImx35, TheEncoderCheckRefusesAWrongStoredParity)
{
    std::vector<u8> sub(528, 0xFF);
    const std::vector<u8> record = HexBytes(kMainRecord);
    std::copy(record.begin(), record.end(), sub.begin() + 512);
    EXPECT_TRUE(host().call([&] { return BBMgr_GMPF_NFC_IMX35_BBT::ParityCheck(&host(), sub.data()); }).ok);
    sub[519 + 4] ^= 0x01;  // F5 stored as F4
    const size_t logFrom = host().eventLog().size();
    const auto r = host().call([&] { return BBMgr_GMPF_NFC_IMX35_BBT::ParityCheck(&host(), sub.data()); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 552u);
    EXPECT_EQ(r.error->text, "Bbt0 Signature has wrong ECC value.");
    ASSERT_GT(host().eventLog().size(), logFrom);
    EXPECT_EQ(host().eventLog().back(), "BB-TABLE ECC Calculation Error! 4 F4 F5 ");
}

TEST_F(BbmImx35, TablesInTheImageLeaveThePagesAndEveryPartitionIsSkipMapped)
{
    // Set (any nonzero value is the flag), then absent: an absent setting means the tables are
    // generated.
    host().setFeature("BB-Table Partition Added", 0xFFFFFFFF);
    auto m = makeReady({{0, 99, 90}, {1000, 1023, 20}});
    EXPECT_TRUE(m->LayoutImageBlocks().empty());
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, {{{5, 1000}, {}, {}, {}}});
    const PageAnswer a = pageData(*m, 1023);
    EXPECT_EQ(a.mode, Mode::DATA_MODE_GANG);
    EXPECT_EQ(a.buf[0], window.data());
    u32 dev[kNumSockets];
    ASSERT_EQ(m->BlockNumTranslate(1000, dev), 0);
    EXPECT_EQ(dev[0], 1001u);
    ASSERT_EQ(m->BlockNumTranslate(5, dev), 0);
    EXPECT_EQ(dev[0], 6u);

    host().clearFeature("BB-Table Partition Added");
    SetPartitionKeys(host(), {{0, 99, 90}, {1000, 1023, 24}});
    ASSERT_TRUE(init(*m).ok);
    // The tables go with the image's last two blocks.
    EXPECT_EQ(m->LayoutImageBlocks().first, 1022u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 1023u);
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, {{{1000}, {}, {}, {}}});
    EXPECT_EQ(pageData(*m, 1023).mode, Mode::DATA_MODE_PER_DUT);
    ASSERT_EQ(m->BlockNumTranslate(1000, dev), 0);
    EXPECT_EQ(dev[0], 1000u);
}

TEST_F(BbmImx35, DevicesBeyondTheTablesBlocksAndSmallPagesAreRefused)
{
    SetPartitionKeys(host(), {{0, 99, 90}});
    struct Case {
        const char* geometry;
        u32 blocks;
        bool ok;
    };
    for (const Case& c : {Case{"x8-2k", 4096, true}, Case{"x8-2k", 4100, false}, Case{"x8-512", 1024, false}}) {
        SCOPED_TRACE(std::string(c.geometry) + " " + std::to_string(c.blocks));
        Imx35 m(params(c.geometry, c.blocks));
        const auto r = init(m);
        EXPECT_EQ(r.ok, c.ok) << (r.error ? r.error->text : "");
        if (!c.ok) {
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
        }
    }
}

TEST_F(BbmImx35, PartitionTablesAndBuffersInitializeRefuses)
{
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        const char* text;
    };
    const Case cases[] = {
        {"end before start", {{0, 99, 90}, {200, 150, 10}}, "Partition Start address exceeds end address."},
        {"overlap", {{0, 99, 90}, {99, 150, 10}}, "Partition overlap."},
        {"a used partition behind an unused one", {{0, 99, 90}, kUnusedPartition, {200, 300, 10}},
         "Partition overlap."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPartitionKeys(host(), c.parts);
        Imx35 m(params("x16", kBlocks));
        const auto r = init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
    // The four table pages, the per-block array and the four maps, then the descriptor.
    SetPartitionKeys(host(), {{0, 99, 90}, {1000, 1023, 24}});
    for (u32 k = 0; k < 10; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        Imx35 m(params("x16", kBlocks));
        host().failAllocs(k);
        const auto r = init(m);
        host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->text, k < 9 ? "Malloc is not successful." : "No Enough memory allocated\n");
    }
    // Everything back to the host, and the class tree is the scheme's.
    auto m = std::make_unique<Imx35>(params("x16", kBlocks));
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(host().outstandingAllocs(), 10u);
    DebugCapture debug;
    m.reset();
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_Qualcomm: dtor\n", "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

TEST_F(BbmImx35, APartitionCountOfAnEarlierInitializeIsNotKept)
{
    host().setFeature("Debug Messages in Eventlog", 1);
    auto m = makeReady({{0, 99, 90}, {1000, 1023, 24}});
    SetPartitionKeys(host(), {});
    ASSERT_TRUE(init(*m).ok);
    host().prepareRun();
    const size_t logFrom = host().eventLog().size();
    SchemePowerUp(*m, kBlocks, {});
    for (size_t i = logFrom; i < host().eventLog().size(); ++i)
        EXPECT_NE(host().eventLog()[i], "Skt P StartB EndB Size BB");
}

// ---------------------------------------------------------------- the table block

TEST_F(BbmImx35, TheTableBlockGoesToTheLastPartitionsHighestGoodBlock)
{
    struct Case {
        const char* what;
        PartitionKeys last;
        std::vector<u32> bad;
        u32 tableBlock;
        std::vector<std::string> fails;  // "op/mask/address/data"
    };
    const Case cases[] = {
        {"last block good", {1020, 1023, 1}, {}, 1023, {}},
        {"1023 and 1022 bad", {1020, 1023, 1}, {1022, 1023}, 1021, {}},
        // A listed block above the partition does not stop the walk down.
        {"a bad block behind the partition", {1000, 1019, 10}, {1019, 1021}, 1018, {}},
        // Every socket, whatever its bad blocks.
        {"a one-block partition",
         {1023, 1023, 1},
         {},
         1023,
         {"6/0x1/0/17476", "6/0x2/0/17476", "6/0x4/0/17476", "6/0x8/0/17476"}},
        {"every block bad", {1020, 1023, 0}, {1020, 1021, 1022, 1023}, 1019, {"6/0x1/0/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = makeReady({{0, 99, 90}, c.last});
        host().prepareRun();
        const size_t logFrom = host().eventLog().size();
        const size_t failFrom = host().failCalls().size();
        SchemePowerUp(*m, kBlocks, {{c.bad, {}, {}, {}}});
        u32 dev[kNumSockets];
        ASSERT_EQ(m->BlockNumTranslate(1023, dev), 0);
        EXPECT_EQ(dev[0], c.tableBlock);
        EXPECT_EQ(dev[1], c.last.end);
        EXPECT_EQ(m->listed(0), c.bad) << "the list is left as it is";
        EXPECT_EQ(FailsFrom(host(), failFrom), c.fails);
        const bool moved = c.fails.empty() && c.tableBlock != 1023;
        bool logged = false;
        for (size_t i = logFrom; i < host().eventLog().size(); ++i)
            logged = logged || host().eventLog()[i] == "Mapped socket: 4  BB/PP-table blocks to: " +
                                                           std::to_string(c.tableBlock) + " ";
        EXPECT_EQ(logged, moved);
        // The other blocks of the last partition keep their numbers.
        ASSERT_EQ(m->BlockNumTranslate(c.last.start, dev), 0);
        EXPECT_EQ(dev[0], c.last.start);
    }
}

TEST_F(BbmImx35, AMainTableLandingOnTheMirrorsBlockFailsTheSocket)
{
    // The mirror's block 1022 holds data of the partition; the table block, when the host
    // programs it, may not go there.
    auto m = makeReady({{0, 99, 90}, {1000, 1023, 23}});
    host().SetBlockFlag(kBlockFlagProgram, 1023, 1);
    host().prepareRun();
    const size_t logFrom = host().eventLog().size();
    EXPECT_EQ(SchemePowerUp(*m, kBlocks, {{{1023}, {1010}, {}, {}}}).readNotify, 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x1/0/1"}));
    ASSERT_GT(host().eventLog().size(), logFrom);
    EXPECT_EQ(host().eventLog().back(), "Not enough blocks in partition 1 on DUT4 \n");
    // The layout is otherwise the same.
    u32 dev[kNumSockets];
    ASSERT_EQ(m->BlockNumTranslate(1023, dev), 0);
    EXPECT_EQ(dev[0], 1022u);
    // Failing the last socket of the run is answered.
    host().setRunSockets(0x1);
    host().prepareRun();
    EXPECT_EQ(SchemePowerUp(*m, kBlocks, {{{1023}, {}, {}, {}}}).readNotify, 1);
}

// ---------------------------------------------------------------- read-back at power-up

// One table page as the algorithm reads it: each byte of an 8-bit device in its own word.
std::vector<u16> asRead(const std::vector<u8>& page)
{
    return std::vector<u16>(page.begin(), page.end());
}

TEST_F(BbmImx35, TablesReadBackGiveTheBadBlocksAndFreshSocketsAmongThemFail)
{
    auto m = makeReady({{0, 99, 90}, {4000, 4095, 96}}, "x8-2k", 4096);
    EXPECT_EQ(m->BB_QueryStyle(), BBMARK_TABLE);
    EXPECT_EQ(m->BB_TableGetNumPages(), 4);
    int blk = 0, page = 9;
    EXPECT_EQ(m->BB_TableQueryPage(3, blk, page), 1);
    EXPECT_EQ(blk, 4095);
    EXPECT_EQ(page, 0);
    EXPECT_EQ(m->BB_TableQueryPage(4, blk, page), 0);

    // Socket indexes 0 and 1 hold a main table that lists blocks 7 (byte 1 = 0x3F), 2048 (byte
    // 528 = 0xFC) and 10 as 01 and 9 as 10 (byte 2 = 0xF6: good); socket 2 is erased, socket 3's
    // page is a mirror.
    std::vector<u8> mainTable(kPageBytes, 0xFF);
    mainTable[1] = 0x3F;
    mainTable[2] = 0xF6;
    mainTable[528] = 0xFC;
    const std::vector<u8> rec = HexBytes("42 62 74 30 01 FF");
    std::copy(rec.begin(), rec.end(), mainTable.begin() + 512);
    std::vector<u8> mirror = mainTable;
    std::copy_n(HexBytes("31 74 62 42").begin(), 4, mirror.begin() + 512);
    std::vector<u16> w0 = asRead(mainTable), w1 = asRead(mainTable), w2(kPageBytes, 0xFF), w3 = asRead(mirror);
    u16* words[kNumSockets] = {w0.data(), w1.data(), w2.data(), w3.data()};
    host().setRunSockets(0xF);
    host().prepareRun();
    EXPECT_EQ(m->BB_InitialHandleBBMark(), 1);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(m->BB_TableAnalyzeResult(n, words), 1);
    EXPECT_EQ(m->BB_TableAnalyzeResult(4, words), 0);
    std::vector<u8> info(4096, 0);
    EXPECT_EQ(m->BB_GetBadBlockInfo(info.data()), 1);
    std::vector<u8> want(4096, 0);
    want[7] = want[2048] = 0x3;
    EXPECT_EQ(info, want);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x4/16962/1", "6/0x8/16962/1"}));

    // A later scan forgets the table found before: fresh devices now in every socket.
    host().prepareRun();
    EXPECT_EQ(m->BB_InitialHandleBBMark(), 1);
    std::vector<u16> erased(kPageBytes, 0xFF);
    u16* fresh[kNumSockets] = {erased.data(), erased.data(), erased.data(), erased.data()};
    for (int n = 0; n < 4; ++n)
        m->BB_TableAnalyzeResult(n, fresh);
    EXPECT_EQ(m->BB_GetBadBlockInfo(info.data()), 0);

    // Socket 0 with a table, socket 1 now fresh (its table of the first scan no longer counts):
    // it fails, and once the last socket is failed the power-up answers 1.
    host().setRunSockets(0x3);
    host().prepareRun();
    const size_t failFrom = host().failCalls().size();
    m->BB_InitialHandleBBMark();
    u16* mixed[kNumSockets] = {w0.data(), erased.data(), erased.data(), erased.data()};
    for (int n = 0; n < 4; ++n)
        m->BB_TableAnalyzeResult(n, mixed);
    host().scriptFailAnswers({false});
    EXPECT_EQ(m->BB_GetBadBlockInfo(info.data()), 1);
    EXPECT_EQ(FailsFrom(host(), failFrom), (std::vector<std::string>{"6/0x2/16962/1"}));
    EXPECT_EQ(m->BB_GetBadBlockInfo(nullptr), 0);
    EXPECT_EQ(m->BadBlocksReadNotify(), 1);
}

}  // namespace
