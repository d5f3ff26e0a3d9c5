// "Multiple Partition Uboot": the main and mirror table pages of each socket byte for byte, every
// sub-page a codeword of the controller's code, the erased pages around them, the table blocks kept
// out of the partitions' maps, the geometry and table-size checks, the buffers it cannot run
// without, the table-area rule and the page check that finds bad blocks at power-up.
#include <string>
#include <vector>

#include "bbm/table/BBMgr_MPF_Uboot.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Uboot = QmpProbe<BBMgr_MPF_Uboot>;
using Mode = BadBlockMgr::DATA_MODE_E;

constexpr u32 kPageBytes = 2112;
const std::vector<u8> kErasedPage(kPageBytes, 0xFF);
// The parities of sub-page 0 of an empty table (512 x 0xFF, the signature, 0x01, 0xFF, 0xFF).
const char* const kMainParity = "C8 7C A1 AC F5 D9 62 B7 EB";
const char* const kMirrorParity = "C8 2B 8B C6 30 9A EB 9B 35";

// One page request's answer.
struct PageAnswer {
    int result = -1;
    Mode mode = Mode::DATA_MODE_GANG;
    u8* buf[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};

    std::vector<u8> page(int s) const { return std::vector<u8>(buf[s], buf[s] + kPageBytes); }
};

class BbmUboot : public QmpFixture {
protected:
    // The x8-2k device (8-bit, 64 pages of 2048 + 64 bytes) with `blocks` blocks.
    BB_SCHEME_PARAMS x8Params(u32 blocks = kBlocks)
    {
        BB_SCHEME_PARAMS p = deviceParams("x8-2k");
        p.dev_blocks = blocks;
        return p;
    }

    std::unique_ptr<Uboot> makeReady(const std::vector<PartitionKeys>& parts, u32 blocks = kBlocks)
    {
        SetPartitionKeys(host(), parts);
        auto m = std::make_unique<Uboot>(x8Params(blocks));
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }

    PageAnswer pageData(BadBlockMgr& m, u32 blk, u32 page)
    {
        PageAnswer a;
        ImagePageInfo info{};
        if (!host().image().empty()) {
            info.BufStart = host().image().data();
            info.BufLast = info.BufStart + host().image().size() - 1;
        }
        const auto r = host().call([&] { return m.PageDataGet(blk, page, a.mode, a.buf, info); });
        a.result = r.ok ? r.result : -1;
        return a;
    }
};

// What a socket's table page must hold, worked out from its bad blocks: table byte t (blocks 4t to
// 4t + 3, block b in bits 2(b % 4) and 2(b % 4) + 1) is byte t % 512 of sub-page t / 512; sub-page
// k spans page bytes 528k to 528k + 527; the signature record is at bytes 512-518. The parity
// bytes (519-527 of every sub-page) are taken from the page as they are.
std::vector<u8> expectedTable(const std::vector<u8>& got, const char* signature, const std::vector<u32>& bad)
{
    std::vector<u8> want(kPageBytes, 0xFF);
    for (u32 b : bad) {
        const u32 t = b / 4;
        want[528 * (t / 512) + t % 512] &= static_cast<u8>(~(3u << (2 * (b % 4))));
    }
    for (int i = 0; i < 4; ++i)
        want[512 + static_cast<size_t>(i)] = static_cast<u8>(signature[i]);
    want[516] = 0x01;
    for (size_t k = 0; k < 4; ++k)
        for (size_t i = 519; i < 528; ++i)
            want[528 * k + i] = got[528 * k + i];
    return want;
}

std::vector<u8> parityOf(const std::vector<u8>& page, size_t subPage)
{
    return std::vector<u8>(page.begin() + static_cast<long>(528 * subPage + 519),
                           page.begin() + static_cast<long>(528 * subPage + 528));
}

const std::vector<u8> kErasedParity(9, 0xFF);

// Initialize accepted (text NULL) or refused with error 553 and the text.
void expectInitialize(const sim::CallResult<int>& r, const char* text)
{
    if (text == nullptr) {
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return;
    }
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, text);
}

// ---------------------------------------------------------------- table pages

TEST_F(BbmUboot, EmptyTablesHoldTheSignatureSubPageWithItsParityAndErasedSubPages)
{
    auto m = makeReady({{0, 99, 90}});
    host().prepareRun();
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, {}).readNotify, 0);
    const struct {
        u32 block;
        const char* signature;
        const char* parity;
    } cases[] = {{1023, "Bbt0", kMainParity}, {1022, "1tbB", kMirrorParity}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        const PageAnswer a = pageData(*m, c.block, 0);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, Mode::DATA_MODE_PER_DUT);
        std::vector<u8> want(kPageBytes, 0xFF);
        const std::vector<u8> record = HexBytes(std::string(c.signature == std::string("Bbt0") ? "42 62 74 30" : "31 74 62 42") +
                                                " 01 FF FF " + c.parity);
        std::copy(record.begin(), record.end(), want.begin() + 512);
        for (int s = 0; s < kNumSockets; ++s) {
            ASSERT_NE(a.buf[s], nullptr);
            for (int o = 0; o < s; ++o)
                EXPECT_NE(a.buf[s], a.buf[o]) << "sockets share a table page";
            EXPECT_TRUE(BytesAre(a.buf[s], want)) << "socket index " << s;
        }
    }
}

TEST_F(BbmUboot, EachSocketsBadBlocksLandInTheirSubPagesWhichGetTheirOwnParity)
{
    constexpr u32 kBig = 4096;
    auto m = makeReady({{0, 99, 90}}, kBig);
    host().prepareRun();
    const PerSocket<std::vector<u32>> bad = {{{}, {2049}, {1, 5, 2047, 3000}, {4095 - 8, 2048, 2051}}};
    SchemePowerUp(*m, kBig, bad);
    for (const auto& [block, signature] : {std::pair<u32, const char*>{kBig - 1, "Bbt0"}, {kBig - 2, "1tbB"}}) {
        SCOPED_TRACE(signature);
        const PageAnswer a = pageData(*m, block, 0);
        ASSERT_EQ(a.result, 0);
        for (int s = 0; s < kNumSockets; ++s) {
            SCOPED_TRACE("socket index " + std::to_string(s));
            const std::vector<u8> got = a.page(s);
            EXPECT_TRUE(BytesAre(got.data(), expectedTable(got, signature, bad[s])));
            // Sub-page 0 without bad blocks has the empty table's parity; every other sub-page
            // without any is erased, parity included.
            const bool lowBad = s == 2;
            if (!lowBad)
                EXPECT_EQ(parityOf(got, 0), HexBytes(block == kBig - 1 ? kMainParity : kMirrorParity));
            else
                EXPECT_NE(parityOf(got, 0), HexBytes(block == kBig - 1 ? kMainParity : kMirrorParity));
            // Every sub-page with its stored parity is a codeword of the controller's code.
            for (size_t k = 0; k < 4; ++k) {
                const std::vector<u32> c = refcodes::NfcCodeword(&got[528 * k], &got[528 * k + 519]);
                EXPECT_EQ(refcodes::Syndromes(refcodes::NfcField(), c, 1, 8), std::vector<u32>(8, 0))
                    << "sub-page " << k;
            }
            for (size_t k = 1; k < 4; ++k) {
                bool any = false;
                for (u32 b : bad[s])
                    any = any || b / 2048 == k;
                EXPECT_EQ(parityOf(got, k) != kErasedParity, any) << "sub-page " << k;
            }
        }
        // Block 2049 is table byte 512, the first main byte of sub-page 1.
        EXPECT_EQ(a.buf[1][528], 0xF3);
    }

    // The pages follow the lists of the latest power-up.
    SchemePowerUp(*m, kBig, {{{2049}, {}, {}, {}}});
    const PageAnswer a = pageData(*m, kBig - 1, 0);
    EXPECT_EQ(a.buf[0][528], 0xF3);
    EXPECT_EQ(a.buf[1][528], 0xFF);
    EXPECT_EQ(parityOf(a.page(1), 1), kErasedParity);
}

TEST_F(BbmUboot, OtherPagesOfTheTableBlocksAreErasedAndOtherBlocksGiveTheImage)
{
    host().setImage(std::vector<u8>(4 * 64 * kPageBytes, 0x3C));
    auto m = makeReady({{0, 99, 4}});
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, {{{3}, {1022}, {}, {1023}}});
    for (u32 block : {1022u, 1023u}) {
        for (u32 page : {1u, 2u, 63u}) {
            SCOPED_TRACE("block " + std::to_string(block) + " page " + std::to_string(page));
            const PageAnswer a = pageData(*m, block, page);
            ASSERT_EQ(a.result, 0);
            EXPECT_EQ(a.mode, Mode::DATA_MODE_GANG);
            for (int s = 0; s < kNumSockets; ++s) {
                EXPECT_EQ(a.buf[s], a.buf[0]);
                EXPECT_EQ(a.page(s), kErasedPage);
            }
        }
    }
    const PageAnswer image = pageData(*m, 2, 5);
    ASSERT_EQ(image.result, 0);
    EXPECT_EQ(image.mode, Mode::DATA_MODE_GANG);
    EXPECT_EQ(image.buf[0], host().image().data() + (2 * 64 + 5) * kPageBytes);
    // Past the device is no table block: the base refuses it.
    EXPECT_EQ(pageData(*m, 1024, 0).result, -1);
    EXPECT_EQ(lastError().code, 40u);
}

// ---------------------------------------------------------------- blocks

TEST_F(BbmUboot, TableBlocksAreSelectedAndNeverTranslated)
{
    host().clearFlagLog();
    auto m = makeReady({{0, 99, 90}, {1000, 1019, 10}});
    EXPECT_EQ(FlagRuns(host()), "0-1023:0 0-89:1 1000-1009:1 1022-1023:1");
    EXPECT_EQ(host().commitPositions(), std::vector<size_t>{host().flagLog().size()});

    host().prepareRun();
    const PerSocket<std::vector<u32>> bad = {{{5}, {1001, 1002}, {}, {50, 1010}}};
    SchemePowerUp(*m, kBlocks, bad);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, kBlocks);
    for (int s = 0; s < kNumSockets; ++s) {
        const std::vector<u32> p1 = GoodBlocksFrom(0, 99, bad[s]);
        const std::vector<u32> p2 = GoodBlocksFrom(1000, 1019, bad[s]);
        EXPECT_EQ(got[1022][s], 1022u);
        EXPECT_EQ(got[1023][s], 1023u);
        for (u32 img : {0u, 40u, 89u})
            EXPECT_EQ(got[img][s], p1[img]) << img;
        for (u32 img : {1000u, 1009u})
            EXPECT_EQ(got[img][s], p2[img - 1000]) << img;
    }
}

// The host walks only the blocks its image covers: the tables need an image spanning the device.
TEST_F(BbmUboot, TheTableBlocksAreTheImageBlocksTheLayoutNeeds)
{
    auto m = makeReady({{0, 99, 90}});
    const BadBlockMgr::ImageBlockSpan span = m->LayoutImageBlocks();
    EXPECT_EQ(span.first, kBlocks - 2);
    EXPECT_EQ(span.last, kBlocks - 1);
}

// ---------------------------------------------------------------- Initialize refusals

TEST_F(BbmUboot, InitializeRefusesOtherGeometriesAndTablesLargerThanOnePage)
{
    struct Case {
        const char* what;
        const char* geometry;
        u32 blocks;  // 0: the geometry's
        const char* text;  // NULL: accepted
    };
    const Case cases[] = {
        {"16-bit, 2112-byte pages", "x16", 0,
         "Multiple Partition Uboot needs 8-bit devices with pages of 2048 + 64 bytes, not 16-bit with 2048 + 64 bytes"},
        {"small pages", "x8-512", 0,
         "Multiple Partition Uboot needs 8-bit devices with pages of 2048 + 64 bytes, not 8-bit with 512 + 16 bytes"},
        {"4k pages", "x8-4k", 0,
         "Multiple Partition Uboot needs 8-bit devices with pages of 2048 + 64 bytes, not 8-bit with 4096 + 128 bytes"},
        {"8192 blocks, one table byte per 4 main bytes", "x8-2k", 8192, nullptr},
        {"8196 blocks", "x8-2k", 8196, "Bad block manager does not support creating tables larger than 1 page."},
    };
    SetPartitionKeys(host(), {{0, 99, 90}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BB_SCHEME_PARAMS p = deviceParams(c.geometry);
        if (c.blocks != 0)
            p.dev_blocks = c.blocks;
        host().clearFlagLog();
        Uboot m(p);
        expectInitialize(init(m), c.text);
        if (c.text == nullptr)
            continue;
        // The table blocks are not selected.
        for (const sim::BlockFlagSet& f : host().flagLog())
            EXPECT_FALSE(f.block >= p.dev_blocks - 2 && f.on == 1) << f.block;
    }
}

TEST_F(BbmUboot, EveryBufferMissingIsError553AndNothingIsKept)
{
    // The four table pages, the blank page, the two page-check arrays and the per-block array.
    constexpr u32 kBuffers = 8;
    BB_SCHEME_PARAMS p = x8Params();
    SetPartitionKeys(host(), {{0, 99, 90}});
    for (u32 k = 0; k <= kBuffers; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        const u32 pool = LM_Phapi::BufPoolCount;
        host().failAllocs(k);
        const auto r = host().call([&] { return BBMgr_MPF_Uboot::Construct(&p); });
        host().clearAllocFailures();
        if (k == kBuffers) {
            ASSERT_TRUE(r.ok) << r.error->text;
            SchemePtr scheme(r.result);
            EXPECT_EQ(host().outstandingAllocs(), kBuffers);
            EXPECT_EQ(scheme->Initialize(), 0);
            continue;
        }
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "Not Enough Available memory.");
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        EXPECT_EQ(LM_Phapi::BufPoolCount, pool);
    }
}

// ---------------------------------------------------------------- the table area

TEST_F(BbmUboot, ABadBlockAmongTheLastFourFailsItsSocketOnce)
{
    auto m = makeReady({{0, 99, 90}});
    host().prepareRun();
    const size_t logFrom = host().eventLog().size();
    // Block 1019 lies before the area; 1021 holds no table and still fails its socket.
    const auto r = SchemePowerUp(*m, kBlocks, {{{1019}, {1021}, {1020, 1022, 1023}, {}}});
    EXPECT_EQ(r.readNotify, 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"7/0x2/0/0", "7/0x4/0/0"}));
    std::vector<std::string> lines;
    for (size_t i = logFrom; i < host().eventLog().size(); ++i)
        if (host().eventLog()[i].rfind("Device failed", 0) == 0)
            lines.push_back(host().eventLog()[i]);
    EXPECT_EQ(lines, (std::vector<std::string>{"Device failed due to bad block in table area: skt:1 blkNum:1021",
                                               "Device failed due to bad block in table area: skt:2 blkNum:1020"}));

    // Failing the last socket of the run is answered.
    host().setRunSockets(0x2);
    host().prepareRun();
    EXPECT_EQ(SchemePowerUp(*m, kBlocks, {{{}, {1021}, {}, {}}}).readNotify, 1);
}

TEST_F(BbmUboot, PartitionDataAreKeptOffTheTableBlocks)
{
    // Data reaching image block 1022 or 1023 would never be written: refused at Initialize.
    const struct {
        PartitionKeys part;
        const char* text;  // NULL: accepted
    } settings[] = {
        {{1000, 1023, 22}, nullptr},
        {{1000, 1023, 23},
         "QMP Partition 1 Length: the data reach block 1022, but blocks 1022 and 1023 hold the bad-block tables"},
    };
    for (const auto& c : settings) {
        SetPartitionKeys(host(), {c.part});
        Uboot m(x8Params());
        expectInitialize(init(m), c.text);
    }

    // Bad blocks within the partition's budget that push its data onto a table block fail that
    // socket: data 1000..1019 end at 1021 with two bad blocks, at 1022 with three.
    auto m = makeReady({{1000, 1023, 20}});
    host().prepareRun();
    const size_t logFrom = host().eventLog().size();
    const auto r = SchemePowerUp(*m, kBlocks, {{{1005, 1010}, {1001, 1002, 1003}, {}, {}}});
    EXPECT_EQ(r.readNotify, 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"7/0x2/0/0"}));
    std::vector<std::string> lines;
    for (size_t i = logFrom; i < host().eventLog().size(); ++i)
        if (host().eventLog()[i].rfind("Device failed", 0) == 0)
            lines.push_back(host().eventLog()[i]);
    EXPECT_EQ(lines, (std::vector<std::string>{"Device failed due to partition data in table area: skt:1 blkNum:1022"}));
    u32 dev[kNumSockets];
    ASSERT_EQ(m->BlockNumTranslate(1019, dev), 0);
    EXPECT_EQ(dev[0], 1021u);

    // Failing the last socket of the run is answered.
    host().setRunSockets(0x2);
    host().prepareRun();
    EXPECT_EQ(SchemePowerUp(*m, kBlocks, {{{}, {1001, 1002, 1003}, {}, {}}}).readNotify, 1);
}

// ---------------------------------------------------------------- the page check

TEST_F(BbmUboot, PageCheckLooksAtThreeBytesOfPageZero)
{
    auto m = makeReady({{0, 99, 90}});
    EXPECT_EQ(m->BB_QueryStyle(), BBMARK_PAGECHECK);
    EXPECT_EQ(m->BB_MarkGetNumPages(7), 1);
    std::vector<u16> expect(kPageBytes, 0x1234);
    std::vector<u16> mask(kPageBytes, 0x1234);
    int page = -1;
    EXPECT_EQ(m->BB_MarkQueryPage(0, 7, page, expect.data(), mask.data()), 1);
    EXPECT_EQ(page, 0);
    for (u32 k = 0; k < kPageBytes; ++k) {
        EXPECT_EQ(expect[k], 0x00FF) << k;
        // Only the data byte of positions 512, 517 and 2048 is compared.
        EXPECT_EQ(mask[k], k == 512 || k == 517 || k == 2048 ? 0xFF00 : 0x00FF) << k;
    }
}

TEST_F(BbmUboot, ABlockIsBadOnASocketOnlyWhenAllThreeBytesDifferThere)
{
    auto m = makeReady({{0, 99, 90}});
    struct Case {
        u32 block;
        u16 at512, at517, at2048;
        u8 info;
    };
    const Case cases[] = {
        {1, 0x0F, 0x0F, 0x0F, 0x0F},
        {2, 0x01, 0x03, 0x07, 0x01},
        {3, 0x0F, 0x0F, 0x00, 0x00},  // 2048 differs nowhere
        {4, 0x00, 0x0F, 0x0F, 0x00},  // 2048 differs but 512 matches
        {5, 0x0A, 0x05, 0x0F, 0x00},
        {6, 0x0C, 0x0E, 0x0D, 0x0C},
    };
    EXPECT_EQ(m->BB_InitialHandleBBMark(), 1);
    for (const Case& c : cases) {
        std::vector<u16> result(kPageBytes, 0x000F);  // every other position differs everywhere
        result[512] = c.at512;
        result[517] = c.at517;
        result[2048] = c.at2048;
        EXPECT_EQ(m->BB_MarkAnalyzePageResult(0, static_cast<int>(c.block), result.data()), 0);
    }
    std::vector<u8> info(kBlocks, 0x55);
    EXPECT_EQ(m->BB_GetBadBlockInfo(info.data()), 1);
    std::vector<u8> want(kBlocks, 0);
    for (const Case& c : cases)
        want[c.block] = c.info;
    EXPECT_EQ(info, want);

    // A later result overwrites, one without a difference leaves the entry; a new scan clears.
    std::vector<u16> result(kPageBytes, 0);
    result[512] = result[517] = result[2048] = 0x04;
    m->BB_MarkAnalyzePageResult(0, 1, result.data());
    result[517] = 0;
    m->BB_MarkAnalyzePageResult(0, 2, result.data());
    m->BB_GetBadBlockInfo(info.data());
    EXPECT_EQ(info[1], 0x04);
    EXPECT_EQ(info[2], 0x01);
    m->BB_InitialHandleBBMark();
    m->BB_GetBadBlockInfo(info.data());
    EXPECT_EQ(info, std::vector<u8>(kBlocks, 0));
}

}  // namespace
