// "Multi-Partition w NFC an BBT": the table page of each socket byte for byte (8- and 16-bit), a
// codeword of the controller's code; which blocks carry it; the partitions' skip maps; the read
// page; the translation past the device on failed sockets; the refusals and the buffers.
#include <string>
#include <vector>

#include "bbm/table/BBMgr_NFC_GMPF_LinBBT.h"
#include "tests/bbm/skip/QmpFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using LinBbt = QmpProbe<BBMgr_NFC_GMPF_LinBBT>;
using Mode = BadBlockMgr::DATA_MODE_E;

// Compares the scheme's answers with table pages and block translations worked out by hand. The
// table and translation tests share one order: partition keys go to the host, the manager is built
// and initialised, the host is prepared for a run, the power-up hands over one bad block list per
// socket, and only then are pages or block numbers asked for. makeReady and pageData wrap the two
// ends of that path. The table's start block and the image span follow from the keys alone, while
// the table's contents and the skip maps need the power-up's lists.
constexpr u32 kPageBytes = 2112;

// The defaults stand for an unanswered call: result -1 cannot be taken for the 0 of a successful
// request. buf has one page pointer per socket, and the struct does not free them.
struct PageAnswer {
    int result = -1;
    Mode mode = Mode::DATA_MODE_GANG;
    u8* buf[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
};

class BbmLinBbt : public QmpFixture {
protected:
    BB_SCHEME_PARAMS params(const char* geometryName, u32 blocks)
    {
        BB_SCHEME_PARAMS p = deviceParams(geometryName);
        p.dev_blocks = blocks;
        return p;
    }

    // The keys are set before the manager is built, since TableStart and LayoutImageBlocks are
    // asked straight after this returns, with no power-up in between. A failed init is recorded by
    // EXPECT and the manager still returned, because gtest's ASSERT macros need a void function.
    std::unique_ptr<LinBbt> makeReady(const std::vector<PartitionKeys>& parts, const char* geometryName = "x16",
                                      u32 blocks = kBlocks)
    {
        SetPartitionKeys(host(), parts);
        auto m = std::make_unique<LinBbt>(params(geometryName, blocks));
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }

    PageAnswer pageData(BadBlockMgr& m, u32 blk, u32 page)
    {
        PageAnswer a;
        ImagePageInfo info{};
        if (!host().image().empty()) {
            // BufLast is the address of the image's last byte, not one past it. With no image set
            // both ends stay null.
            info.BufStart = host().image().data();
            info.BufLast = info.BufStart + host().image().size() - 1;
        }
        // The request runs inside host().call, so a raised error comes back as result -1 and the
        // test can go on.
        const auto r = host().call([&] { return m.PageDataGet(blk, page, a.mode, a.buf, info); });
        a.result = r.ok ? r.result : -1;
        return a;
    }
};

// Every sub-page 0 a codeword of the controller's code, checked by the textbook decoder.
bool IsNfcCodeword(const u8* page)
{
    // The nine parity bytes start at 519, after 512 table bytes and 7 record bytes. All eight
    // syndromes must be zero; a single wrong bit in data or parity leaves some of them nonzero.
    const std::vector<u32> c = refcodes::NfcCodeword(page, page + 519);
    return refcodes::Syndromes(refcodes::NfcField(), c, 1, 8) == std::vector<u32>(8, 0);
}

// ---------------------------------------------------------------- the table page

TEST_F(BbmLinBbt, TablePageBytesOnBothWidths)
{
    struct Case {
        const char* geometry;
        const char* record;  // page bytes 512-518
    };
    // The 16-bit record has the 8-bit one's bytes swapped in pairs: 42 62 becomes 62 42 and 01 FF
    // becomes FF 01.
    const Case cases[] = {{"x8-2k", "42 62 74 30 01 FF FF"}, {"x16", "62 42 30 74 FF 01 FF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        // 0x5A differs from the FF expected in the unused part of the table page, so image bytes
        // left there would show up in the comparison.
        host().setImage(std::vector<u8>(8 * 64 * kPageBytes, 0x5A));
        auto m = makeReady({{0, 3, 2}, {4, 7, 2}}, c.geometry, 2048);
        host().prepareRun();
        // Blocks 3 and 5 are one bad block in each partition, within its two spare ones, so no
        // socket fails. Block 2047 lies in neither partition: the table covers the whole device.
        ASSERT_EQ(SchemePowerUp(*m, 2048, {{{3, 5, 2047}, {}, {3, 5, 2047}, {}}}).readNotify, 0);
        const PageAnswer a = pageData(*m, 4, 0);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, Mode::DATA_MODE_PER_DUT);
        for (int s = 0; s < kNumSockets; ++s) {
            SCOPED_TRACE("socket index " + std::to_string(s));
            std::vector<u8> want(kPageBytes, 0xFF);
            if (s % 2 == 0) {
                // Each block has two bits, four blocks to a byte from the low end, 11 for good and
                // 00 for bad. Block 5 is in byte 5 / 4 = 1 at bits 2 and 3, which gives F3; block
                // 2047 is in byte 511 at bits 6 and 7, which gives 3F.
                want[0] = 0x3F;  // block 3
                want[1] = 0xF3;  // block 5
                want[511] = 0x3F;  // block 2047
            }
            const std::vector<u8> record = HexBytes(c.record);
            std::copy(record.begin(), record.end(), want.begin() + 512);
            // The parity as it stands; checked below by the decoder.
            std::copy(a.buf[s] + 519, a.buf[s] + 528, want.begin() + 519);
            EXPECT_TRUE(BytesAre(a.buf[s], want));
            EXPECT_TRUE(IsNfcCodeword(a.buf[s]));
        }
        // The empty table's parity on an 8-bit socket is the controller's reference value.
        if (std::string(c.geometry) == "x8-2k") {
            // A fixed value also pins how the parity is packed into its nine bytes, without
            // leaning on the decoder. Socket index 1 has an empty list, so its 512 table bytes are
            // all FF.
            EXPECT_TRUE(BytesAre(a.buf[1] + 519, HexBytes("C8 7C A1 AC F5 D9 62 B7 EB")));
        }
    }
}

TEST_F(BbmLinBbt, TheTableGoesIntoPageZeroFromTheLastPartitionsStart)
{
    host().setImage(std::vector<u8>(8 * 64 * kPageBytes, 0x5A));
    struct Case {
        const char* what;
        std::vector<PartitionKeys> parts;
        // kBlocks stands for no table: with fewer than two partitions none of the blocks asked
        // below reaches it, so each of their pages is expected from the image.
        u32 tableStart;
    };
    const Case cases[] = {
        {"partitions 1 and 2", {{0, 2, 2}, {3, 199, 50}}, 3},
        {"partitions 1, 2 and 3", {{0, 1, 1}, {2, 3, 1}, {6, 7, 1}}, 6},
        {"partition 1 alone", {{0, 99, 90}}, kBlocks},
        {"no partition", {}, kBlocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = makeReady(c.parts);
        EXPECT_EQ(m->TableStart(), c.tableStart);
        // The image must reach the last table block: the last partition's data.
        const BadBlockMgr::ImageBlockSpan span = m->LayoutImageBlocks();
        EXPECT_EQ(span.empty(), c.tableStart == kBlocks);
        if (!span.empty()) {
            // For {3, 199, 50} the span runs from 3 to 3 + 50 - 1 = 52: it follows the data
            // length, the third key, not the end block 199.
            EXPECT_EQ(span.first, c.tableStart);
            EXPECT_EQ(span.last, c.tableStart + c.parts.back().length - 1);
        }
        host().prepareRun();
        SchemePowerUp(*m, kBlocks, {});
        // Block 7 is the last one the eight-block image holds. In the second case it lies past the
        // single data block of {6, 7, 1}, yet its page 0 still gets the table: only the start
        // block decides. Page 1 stays the image's.
        for (u32 blk : {0u, 2u, 3u, 5u, 6u, 7u}) {
            const PageAnswer p0 = pageData(*m, blk, 0);
            EXPECT_EQ(p0.mode, blk >= c.tableStart ? Mode::DATA_MODE_PER_DUT : Mode::DATA_MODE_GANG) << blk;
            EXPECT_EQ(pageData(*m, blk, 1).mode, Mode::DATA_MODE_GANG) << blk;
        }
    }
}

TEST_F(BbmLinBbt, DevicesBeyondTheTablesBlocksAndTooSmallPagesAreRefused)
{
    struct Case {
        const char* geometry;
        u32 blocks;
        const char* text;
    };
    // 2048 blocks at two bits fill exactly the 512 bytes before the record; 2052 blocks would need
    // 513. Table, record and parity together take 512 + 7 + 9 = 528 bytes, hence the smallest page
    // accepted.
    const Case cases[] = {
        {"x16", 2048, nullptr},
        {"x16", 2052,
         "Multi-Partition w NFC an BBT needs at most 2048 blocks and pages of at least 528 bytes, not 2052 blocks of "
         "2112-byte pages"},
        {"x8-512", 1024, nullptr},
    };
    SetPartitionKeys(host(), {{0, 99, 90}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks));
        LinBbt m(params(c.geometry, c.blocks));
        const auto r = init(m);
        if (c.text == nullptr) {
            EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
            continue;
        }
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
}

// ---------------------------------------------------------------- maps and translation

TEST_F(BbmLinBbt, PartitionsAreSkipMappedPastTheirEnd)
{
    auto m = makeReady({{0, 99, 90}, {100, 199, 90}});
    host().prepareRun();
    const PerSocket<std::vector<u32>> bad = {{{100, 101}, {}, {5, 150}, {}}};
    SchemePowerUp(*m, kBlocks, bad);
    const std::vector<DeviceBlocks> got = TranslateAll(*m, 200);
    EXPECT_EQ(got[100][0], 102u);
    // Image block 199 lies outside the partition's 90 data blocks and still has a mapping: the bad
    // blocks 100 and 101 shift it by two, to 201, beyond the partition's end.
    EXPECT_EQ(got[199][0], 201u);
    EXPECT_EQ(got[100][1], 100u);
    EXPECT_EQ(got[5][2], 6u);
    EXPECT_EQ(got[150][2], 151u);
    // Block 5 is bad on this socket too, but it belongs to the first partition. The second starts
    // afresh at its own first block, so 149 is not shifted and 150 moves by one only.
    EXPECT_EQ(got[149][2], 149u);
}

TEST_F(BbmLinBbt, AFailedSocketMappingPastTheDeviceDoesNotStopTheOthers)
{
    // Socket index 1 has five bad blocks in a partition with four spare blocks: it fails, and its
    // data run past the device's last block.
    auto m = makeReady({{0, 99, 90}, {1000, 1023, 20}});
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, {{{}, {1000, 1001, 1002, 1003, 1004}, {}, {}}});
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x2/0/1"}));
    u32 dev[kNumSockets];
    // 1019 is the last data block, 1000 + 20 - 1. Five bad blocks below it push it to 1024, one
    // past the partition's end at 1023. The call still succeeds because the socket has already
    // been failed.
    const auto r = host().call([&] { return m->BlockNumTranslate(1019, dev); });
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(dev[0], 1019u);
    EXPECT_GE(dev[1], kBlocks);
    // On a socket in the run it is error 40.
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, {{{}, {1000, 1001, 1002, 1003, 1004}, {}, {}}});
    // Preparing the run again brings the failed socket back while the maps of the power-up stay,
    // so the same image block now raises the error.
    host().prepareRun();
    const auto again = host().call([&] { return m->BlockNumTranslate(1019, dev); });
    ASSERT_TRUE(again.error.has_value());
    EXPECT_EQ(again.error->code, 40u);
    // Failing the last socket of the run is answered.
    host().setRunSockets(0x2);
    host().prepareRun();
    EXPECT_EQ(SchemePowerUp(*m, kBlocks, {{{}, {1000, 1001, 1002, 1003, 1004}, {}, {}}}).readNotify, 1);
}

TEST_F(BbmLinBbt, ReadGivesTheImagePageAndBadBlocksAreFilledWithZeros)
{
    host().setImage(std::vector<u8>(4 * 64 * kPageBytes, 0x3C));
    auto m = makeReady({{0, 1, 1}, {2, 3, 2}});
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, {});
    ImagePageInfo info{};
    info.BufStart = host().image().data();
    info.BufLast = info.BufStart + host().image().size() - 1;
    u8* buf = nullptr;
    // A read of the table's page gets a pointer straight into the image, while the same page asked
    // for programming below is the per-socket table.
    ASSERT_EQ(m->PageDataGetRead(2, 0, buf, info), 0);
    EXPECT_EQ(buf, host().image().data() + 2 * 64 * kPageBytes);
    EXPECT_EQ(pageData(*m, 2, 0).mode, Mode::DATA_MODE_PER_DUT);
    EXPECT_EQ(m->FillBadBlocksWithZeros(), 1);
    EXPECT_EQ(m->HasSpecialBBmark(), 1);
    // 16-bit: mark words 0 and 5, the end at 6.
    const BBMarkDescriptor* d = m->GetSpecialBBmark();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ((std::vector<u16>(d, d + 7)), (std::vector<u16>{1, 0, 0, 0, 0, 1, 15}));
}

TEST_F(BbmLinBbt, EveryBufferMissingIsError553AndTheClassTreeIsTheSchemes)
{
    // The four maps, the four table pages and the descriptor.
    constexpr u32 kBuffers = 9;
    SetPartitionKeys(host(), {{0, 99, 90}, {100, 199, 50}});
    // failAllocs(k) lets k allocations through and fails the next, so the loop hits each of the
    // nine in turn.
    for (u32 k = 0; k < kBuffers; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        LinBbt m(params("x16", kBlocks));
        host().failAllocs(k);
        const auto r = init(m);
        // Cleared before the assertions, since a failing ASSERT leaves the test at once.
        host().clearAllocFailures();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
    }
    {
        auto m = std::make_unique<LinBbt>(params("x16", kBlocks));
        ASSERT_TRUE(init(*m).ok);
        // The loop above needs at least nine allocations; this count shows that there are no more.
        EXPECT_EQ(host().outstandingAllocs(), kBuffers);
        // The capture starts after init, so it holds what the destructors print, the most derived
        // class first.
        DebugCapture debug;
        m.reset();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_NFC_GMPF_LinBBT: dtor\n", "BBMgr_Qualcomm: dtor\n",
                                                           "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
    }
}

}  // namespace
