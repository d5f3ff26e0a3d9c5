// "Skip_MX51": each socket's copy of the boot record (its device blocks, bad count and chunk codes)
// in the first four pages of the last four blocks, placed top-down; the bad-block list page in the
// block the record names; the blocks it leaves unprogrammed; the mark offset and descriptor; and
// what it refuses at Initialize.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bbm/table/BBMgr_Skip_MX51.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Geometries.h"
#include "tests/support/Imx51BchCheck.h"
#include "tests/support/SchemeKit.h"
#include "tests/support/SchemePowerUp.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Mode = BadBlockMgr::DATA_MODE_E;

// Widens access for the tests: the using-declarations make the scheme's list block and mark offset
// readable from outside, so a test can check what the constructor and Initialize settled on before
// a page is asked for.
class Mx51Probe : public Probe<BBMgr_Skip_MX51> {
public:
    using Probe<BBMgr_Skip_MX51>::Probe;
    using BBMgr_Skip_MX51::m_bbt_block;
    using BadBlockMgr::m_bbmark_offset;
};

// 64 blocks of 8 pages of 4096 + 224 bytes, at most 5 bad: the record block is 60, the unprogrammed
// budget blocks 55-59.
constexpr u32 kBlocks = 64;
constexpr u32 kPages = 8;
constexpr u32 kBadMax = 5;
constexpr size_t kPageBytes = 4320;
// 4320 * 8 = 34560 bytes; block b of the image starts at b * 34560, and both makeImage and
// imagePage count on that.
constexpr size_t kBlockBytes = kPageBytes * kPages;
constexpr u32 kRecordBlock = 60;

// Stores v lowest byte first. The caller must leave four bytes of room after `at`, as nothing
// checks the vector's end.
void PutLe32(std::vector<u8>& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = u8(v >> (8 * i));
}

// Each byte is widened to u32 before its shift, so a top byte of 0x80 or more does not run into
// the sign bit of an int.
u32 GetLe32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// Page bytes of the record's entry fields: entry k at logical 96 + 48k, 26 bytes further from
// logical 513 on.
constexpr size_t kKindAt[16] = {100, 148, 196, 244, 292, 340, 388, 436, 484, 558, 606, 654, 702, 750, 798, 846};
// The block field stands 4 bytes after the kind field. Entry 9 starts at logical 96 + 432 = 528,
// so its block field is logical 536 and, past the shift, page byte 562.
constexpr size_t kBlockAt[16] = {104, 152, 200, 248, 296, 344, 392, 440, 488, 562, 610, 658, 706, 754, 802, 850};

// One entry as the tests write it. The entries whose block the scheme is expected to translate
// carry kind 1; makeImage fills the entries a test does not give with kind 0xFF and block 0.
struct EntrySpec {
    u32 kind;
    u32 block;
};

// The image: pattern bytes everywhere; the record in block 60 (signature, entries); the list page
// "BADT" in page 0 of block 20.
std::vector<u8> makeImage(const std::vector<EntrySpec>& entries, const char* badt = "BADT")
{
    std::vector<u8> img(kBlocks * kBlockBytes);
    // The page number in the sum keeps blocks apart. i * 7 alone moves on by 32 per page (30240
    // mod 256), thus by 256 over 8 pages, and every block would look the same. With it a page
    // moves on by 33 and a block by 8, so a page taken from the wrong block shows up unless the
    // two are a multiple of 32 blocks apart.
    for (size_t i = 0; i < img.size(); ++i)
        img[i] = u8(i * 7 + i / 4320);
    const size_t rec = kRecordBlock * kBlockBytes;
    img[rec] = 0xB1, img[rec + 1] = 0xB1, img[rec + 2] = 0x0D, img[rec + 3] = 0x40;
    // All 16 entries are written, also those the caller leaves out: pattern bytes left in a block
    // field would read as a block number and could form a pair that names a list block.
    for (size_t k = 0; k < 16; ++k) {
        const EntrySpec e = k < entries.size() ? entries[k] : EntrySpec{0xFF, 0};
        PutLe32(img, rec + kKindAt[k], e.kind);
        PutLe32(img, rec + kBlockAt[k], e.block);
    }
    // The signature goes into block 20 whatever block the entries name, and `badt` must have at
    // least four characters. The rest of the page keeps the pattern.
    for (int i = 0; i < 4; ++i)
        img[20 * kBlockBytes + size_t(i)] = u8(badt[i]);
    return img;
}

// Entries 0-2 and 9 in use; entry 2 (block 12) and entry 9 (block 20) stand before an entry
// without a block, the later one naming the list block.
const std::vector<EntrySpec> kEntries = {{1, 3}, {1, 7}, {1, 12}, {0xFF, 0}, {0xFF, 0}, {0xFF, 0}, {0xFF, 0},
                                         {0xFF, 0}, {0xFF, 0}, {1, 20}};

// Socket 0 has no bad block, socket 1 one low block, and sockets 2 and 3 have some low and some
// among the last four. So both the skipping of low blocks and the top-down placing of the record
// differ between sockets.
const PerSocket<std::vector<u32>> kBad = {{{}, {1}, {5, 6, 63}, {2, 11, 61, 62}}};

// What one PageDataGet call gave back. The result starts at -1, so a call that ended in an error
// cannot pass for the 0 of a good answer; page() needs buf[s] to be set, as it copies a whole page
// from there.
struct PageAnswer {
    int result = -1;
    Mode mode = Mode::DATA_MODE_GANG;
    u8* buf[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<u8> page(int s) const { return std::vector<u8>(buf[s], buf[s] + kPageBytes); }
};

// The usual path is makeReady, then prepareRun, then SchemePowerUp with a bad-block list per
// socket, then pageData. The device lists reach the scheme only at power-up, so per-socket pages
// mean nothing before it.
class BbmSkipMx51 : public BbmFixture {
protected:
    BB_SCHEME_PARAMS params(const char* geometryName = "x8-4k-224")
    {
        // Only the page sizes come from the named geometry. Blocks and pages are cut down to the
        // constants above, or the offsets in makeImage and imagePage would not fit the scheme's
        // view of the image.
        BB_SCHEME_PARAMS p = schemeParams(geometry(geometryName), &host());
        p.dev_blocks = kBlocks;
        p.img_blocks = kBlocks;
        p.pages_per_blk = kPages;
        p.blk_bad_max = kBadMax;
        return p;
    }

    std::unique_ptr<Mx51Probe> makeReady(const std::vector<EntrySpec>& entries = kEntries, const char* badt = "BADT")
    {
        host().setImage(makeImage(entries, badt));
        // A copy taken before the scheme runs. Tests compare the host's image with it afterwards,
        // and imagePage reads from it, so a scheme that wrote into the image could not spoil the
        // expected bytes as well.
        m_image = host().image();
        // The host's staging buffer holds its page windows: the scheme must leave it alone.
        std::fill(host().stagingBuffer(), host().stagingBuffer() + host().stagingBytes(), 0x77);
        auto m = std::make_unique<Mx51Probe>(params());
        const auto r = host().call([&] { return m->Initialize(); });
        EXPECT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
        return m;
    }

    sim::CallResult<int> initialize(const BB_SCHEME_PARAMS& p)
    {
        // The scheme is destroyed on return, so a caller that counts the host's outstanding
        // allocations afterwards sees only what was not given back.
        Mx51Probe m(p);
        return host().call([&] { return m.Initialize(); });
    }

    PageAnswer pageData(BadBlockMgr& m, u32 blk, u32 page)
    {
        PageAnswer a;
        ImagePageInfo info{};
        info.BufStart = host().image().data();
        // BufLast is the address of the last byte itself, not one past it, hence the - 1.
        info.BufLast = info.BufStart + host().image().size() - 1;
        const auto r = host().call([&] { return m.PageDataGet(blk, page, a.mode, a.buf, info); });
        a.result = r.ok ? r.result : -1;
        return a;
    }

    // Valid only after makeReady, which fills m_image.
    const u8* imagePage(u32 blk, u32 page) const { return m_image.data() + blk * kBlockBytes + page * kPageBytes; }

    std::vector<u8> m_image;
};

// ---------------------------------------------------------------- the record copies

TEST_F(BbmSkipMx51, EachSocketsRecordNamesItsOwnBlocksAndGoesTopDownIntoTheLastFourBlocks)
{
    auto m = makeReady();
    host().prepareRun();
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, kBad).readNotify, 0);
    struct Expected {
        u32 entries[4];  // device blocks of image blocks 3, 7, 12, 20
        u32 field52;     // device block of image block 55
        u32 count;
        u32 lastFour[4];  // device blocks of image blocks 60..63
    };
    // Entries and image block 55 skip upwards: on socket index 3, with 2 and 11 bad, 12 becomes
    // 14. The last four go down from the top: there 63 is good and 62 and 61 are bad, so image
    // blocks 63, 62, 61, 60 land on 63, 60, 59, 58. Upward skipping would not do for them: one low
    // bad block already moves image block 63 to 64, off the device.
    const Expected want[kNumSockets] = {
        {{3, 7, 12, 20}, 55, 0, {60, 61, 62, 63}},
        {{4, 8, 13, 21}, 56, 1, {60, 61, 62, 63}},
        {{3, 9, 14, 22}, 57, 3, {59, 60, 61, 62}},
        {{4, 8, 14, 22}, 57, 4, {58, 59, 60, 63}},
    };
    const std::vector<DeviceBlocks> dev = TranslateAll(*m, kBlocks);
    for (int s = 0; s < kNumSockets; ++s)
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(dev[60 + i][size_t(s)], want[s].lastFour[i]) << "socket index " << s << ", image block " << 60 + i;

    for (u32 blk = 60; blk < 64; ++blk) {
        for (u32 page = 0; page < 4; ++page) {
            const PageAnswer a = pageData(*m, blk, page);
            ASSERT_EQ(a.result, 0);
            ASSERT_EQ(a.mode, Mode::DATA_MODE_PER_DUT);
            for (int s = 0; s < kNumSockets; ++s) {
                SCOPED_TRACE("block " + std::to_string(blk) + " page " + std::to_string(page) + " socket index " +
                             std::to_string(s));
                // The expected bytes come from block 60 for all four blocks. Blocks 61 to 63 of
                // the image hold other pattern bytes, so sending their own pages would fail here.
                std::vector<u8> expect(imagePage(kRecordBlock, page), imagePage(kRecordBlock, page) + kPageBytes);
                const std::vector<u8> got = a.page(s);
                // Only page 0 carries changed fields and codes; pages 1 to 3 must equal the
                // image's record pages byte for byte.
                if (page == 0) {
                    const std::vector<u8> fixed = HexBytes("02 00 00 CB");
                    std::copy(fixed.begin(), fixed.end(), expect.begin() + 40);
                    PutLe32(expect, 52, want[s].field52);
                    PutLe32(expect, 56, 1);
                    PutLe32(expect, 60, 1);
                    PutLe32(expect, 68, want[s].count);
                    // These are the entries of kEntries with kind 1. The other twelve must keep
                    // the image's block 0 and not be translated.
                    const size_t used[4] = {0, 1, 2, 9};
                    for (size_t k = 0; k < 4; ++k)
                        PutLe32(expect, kBlockAt[used[k]], want[s].entries[k]);
                    // Chunks 0 and 1 carry codes of their first 524 bytes.
                    for (size_t c = 0; c < 2; ++c) {
                        // A chunk takes 538 bytes: 524 that the code covers and 14 of code, so
                        // chunk 1 starts at 538 and its code at 1062. Once the code has passed
                        // this check it is copied into the expected page, and the comparison below
                        // then judges the other bytes.
                        EXPECT_TRUE(Imx51IsCodeword(got.data() + 538 * c, 524, got.data() + 538 * c + 524, 8)) << "chunk " << c;
                        std::copy(got.begin() + long(538 * c + 524), got.begin() + long(538 * c + 538),
                                  expect.begin() + long(538 * c + 524));
                    }
                }
                EXPECT_TRUE(BytesAre(got.data(), expect));
            }
        }
        // Page 4 on comes from the image, the same for every socket.
        const PageAnswer a = pageData(*m, blk, 4);
        EXPECT_EQ(a.mode, Mode::DATA_MODE_GANG);
        // The pointer itself is compared: the page is sent straight from the image, without a
        // copy.
        EXPECT_EQ(a.buf[0], host().image().data() + blk * kBlockBytes + 4 * kPageBytes);
    }
    // The host's image and its staging buffer are left as they were: the copies are the scheme's own.
    EXPECT_TRUE(host().image() == m_image);
    EXPECT_TRUE(std::all_of(host().stagingBuffer(), host().stagingBuffer() + host().stagingBytes(),
                            [](u8 b) { return b == 0x77; }));
}

TEST_F(BbmSkipMx51, ASecondDeviceSetStartsFromTheImagesRecordAgain)
{
    auto m = makeReady();
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, kBad);
    // The second set has no bad blocks, so every field must return to the image's own number. Had
    // the scheme translated the first set's result, socket index 3 would start from 22 for entry 9
    // instead of 20.
    SchemePowerUp(*m, kBlocks, {});
    const PageAnswer a = pageData(*m, 61, 0);
    for (int s = 0; s < kNumSockets; ++s) {
        EXPECT_EQ(GetLe32(a.buf[s] + 68), 0u);
        EXPECT_EQ(GetLe32(a.buf[s] + 52), 55u);
        EXPECT_EQ(GetLe32(a.buf[s] + kBlockAt[9]), 20u);
    }
}

// ---------------------------------------------------------------- the list page

TEST_F(BbmSkipMx51, TheListBlockIsTheLastEntryBeforeOneWithoutABlock)
{
    const struct {
        const char* name;
        std::vector<EntrySpec> entries;
        u32 bbt;
    } cases[] = {
        {"entries 0-2 with blocks, entry 3 without", {{1, 3}, {1, 7}, {1, 12}}, 12},
        {"two such pairs: the later wins", kEntries, 20},
        {"entry 0 without a block: no pair", {{1, 0}, {1, 0}}, 0xFFFFFFFFu},
        {"every entry with a block", std::vector<EntrySpec>(16, EntrySpec{0xFF, 9}), 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = makeReady(c.entries);
        EXPECT_EQ(m->m_bbt_block, c.bbt);
    }
}

// Schemes live in the buffer pool, which is not cleared: without a pair the list block is none
// whatever the memory held.
TEST_F(BbmSkipMx51, WithoutAPairNoPageIsTheListPageWhateverThePoolHeld)
{
    host().setImage(makeImage(std::vector<EntrySpec>(16, EntrySpec{0xFF, 20})));
    alignas(Mx51Probe) unsigned char raw[sizeof(Mx51Probe)];
    // Every byte of the memory is set to 0x14, so a 32-bit list block the constructor and
    // Initialize left unset would hold 0x14141414 and not the value for none.
    std::fill(raw, raw + sizeof raw, u8(0x14));
    // Built in place on the filled bytes. Such an object is not destroyed by leaving the scope, so
    // the test has to call the destructor itself at the end.
    Mx51Probe* m = ::new (raw) Mx51Probe(params());
    const auto r = host().call([&] { return m->Initialize(); });
    EXPECT_TRUE(r.ok && r.result == 0);
    EXPECT_EQ(m->m_bbt_block, 0xFFFFFFFFu);
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, kBad);
    // Page 0 of block 20 does hold the "BADT" signature, and the entries name 20, yet without a
    // pair it must go out as an ordinary image page.
    const PageAnswer a = pageData(*m, 20, 0);
    EXPECT_EQ(a.mode, Mode::DATA_MODE_GANG);
    m->~Mx51Probe();
}

TEST_F(BbmSkipMx51, SocketsWithBadBlocksGetTheirListAndCodeInTheListPage)
{
    auto m = makeReady();
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, kBad);
    const PageAnswer a = pageData(*m, 20, 0);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(a.mode, Mode::DATA_MODE_PER_DUT);
    // A count, then the block numbers, each four bytes low byte first: 3, then 5, 6 and 63 (0x3F).
    // The null entry stands for a socket without bad blocks, whose page stays exactly the image's.
    const char* const lists[kNumSockets] = {nullptr, "01 00 00 00  01 00 00 00",
                                            "03 00 00 00  05 00 00 00 06 00 00 00 3F 00 00 00",
                                            "04 00 00 00  02 00 00 00 0B 00 00 00 3D 00 00 00 3E 00 00 00"};
    for (int s = 0; s < kNumSockets; ++s) {
        SCOPED_TRACE("socket index " + std::to_string(s));
        std::vector<u8> expect(imagePage(20, 0), imagePage(20, 0) + kPageBytes);
        const std::vector<u8> got = a.page(s);
        if (lists[s] != nullptr) {
            const std::vector<u8> list = HexBytes(lists[s]);
            // The list starts right behind the four signature bytes, and the code in bytes 524 to
            // 537 covers both.
            std::copy(list.begin(), list.end(), expect.begin() + 4);
            EXPECT_TRUE(Imx51IsCodeword(got.data(), 524, got.data() + 524, 8));
            std::copy(got.begin() + 524, got.begin() + 538, expect.begin() + 524);
        }
        EXPECT_TRUE(BytesAre(got.data(), expect));
    }
    EXPECT_TRUE(host().failCalls().empty());
    EXPECT_TRUE(host().image() == m_image);
}

TEST_F(BbmSkipMx51, AWrongListSignatureFailsEachSocketWithBadBlocksOncePerByte)
{
    auto m = makeReady(kEntries, "BAxx");
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, kBad);
    const PageAnswer a = pageData(*m, 20, 0);
    // Bytes 2 and 3 of "BAxx" are wrong, which makes two reports for each of the three sockets
    // with bad blocks, six in all. The second field is the socket's bit (0x2 is index 1), while
    // the messages count the other way: index 1 is SKT3.
    EXPECT_EQ(FailCallTexts(host()),
              (std::vector<std::string>{"6/0x2/0/1", "6/0x2/0/1", "6/0x4/0/1", "6/0x4/0/1", "6/0x8/0/1", "6/0x8/0/1"}));
    const std::vector<std::string>& log = host().eventLog();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 6, log.end()),
              (std::vector<std::string>{"BBT Signature is not correct in SKT3", "BBT Signature is not correct in SKT3",
                                        "BBT Signature is not correct in SKT2", "BBT Signature is not correct in SKT2",
                                        "BBT Signature is not correct in SKT1", "BBT Signature is not correct in SKT1"}));
    // The socket without bad blocks keeps the image page, signature and all.
    EXPECT_TRUE(BytesAre(a.buf[0], std::vector<u8>(imagePage(20, 0), imagePage(20, 0) + kPageBytes)));
}

TEST_F(BbmSkipMx51, WhenNoSocketIsLeftTheListPageEndsAtOnce)
{
    // Only socket index 3 is in the run, and only it has bad blocks.
    auto m = makeReady(kEntries, "xADT");
    // Bit 3 alone, so the single wrong byte of "xADT" takes out the last socket: the host answers
    // false and PageDataGet returns 1.
    host().setRunSockets(0x8);
    SchemePowerUp(*m, kBlocks, {{{}, {}, {}, {2}}});
    const PageAnswer a = pageData(*m, 20, 0);
    EXPECT_EQ(a.result, 1);
    ASSERT_EQ(host().failCalls().size(), 1u);
    EXPECT_FALSE(host().failCalls()[0].answer);
    // Every socket still has a page to send.
    for (int s = 0; s < kNumSockets; ++s)
        EXPECT_NE(a.buf[s], nullptr);
}

// ---------------------------------------------------------------- flags, settings, refusals

TEST_F(BbmSkipMx51, TheBudgetInFrontOfTheLastFourBlocksIsNotProgrammed)
{
    // Block 55 included: with five bad blocks below it, its skip translation is block 60, which
    // takes the record.
    auto m = makeReady();
    // Five budget blocks in front of record block 60 give 60 - 5 = 55 as the first with flag 0.
    // The flags are set by Initialize alone, before any device is known.
    EXPECT_EQ(FlagRuns(host()), "55-59:0 61-63:1");
    EXPECT_EQ(host().commitPositions().size(), 1u);
}

TEST_F(BbmSkipMx51, MarkOffsetSettingOnFourKilobytePages)
{
    const struct {
        u32 value;
        u32 offset;
    } cases[] = {{0, 0}, {1, 0}, {2, 96}, {3, 183}, {4, 0}};
    for (const auto& c : cases) {
        host().setFeature("Bad Block Marker Offset", c.value);
        Mx51Probe m(params());
        // The offset is settled by the constructor, so the setting has to be made before the
        // scheme is built, and no Initialize is needed here.
        EXPECT_EQ(m.m_bbmark_offset, c.offset) << c.value;
    }
    // Another page size refuses 0, 2 and 3.
    host().setFeature("Bad Block Marker Offset", 2);
    // The constructor itself refuses, so it has to run inside the host call for the error to come
    // back as a result.
    const auto r = host().call([&] { Mx51Probe m(params("x8-2k")); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Invalid setting for \"BB Marker Offset\"");
}

TEST_F(BbmSkipMx51, TheDescriptorMarksTheFirstByteAndTheSpecialOffset)
{
    host().setFeature("Special BB Mark Valid", 1);
    host().setFeature("Bad Block Marker Offset", 3);
    auto m = makeReady();
    const BBMarkDescriptor* d = m->GetSpecialBBmark();
    ASSERT_NE(d, nullptr);
    std::vector<u16> want(200, BBMARK_SKIP);
    // As a special mark the setting 3 names descriptor entry 3 directly, unlike the mark offset,
    // where 3 selects 183. Entry 199 is taken by the end sign.
    want[0] = want[3] = BBMARK_LOBYTE_ANY;
    want[199] = BBMARK_END;
    EXPECT_EQ(std::vector<u16>(d, d + 200), want);
}

TEST_F(BbmSkipMx51, InitializeRefuses)
{
    // A null text means the error must carry none. A failed ASSERT leaves only this lambda, so the
    // cases after it still run.
    const auto refused = [&](const sim::CallResult<int>& r, u32 code, const char* text) {
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, code);
        if (text != nullptr)
            EXPECT_EQ(r.error->text, text);
        else
            EXPECT_FALSE(r.error->hasText) << r.error->text;
    };
    host().setImage(makeImage(kEntries));
    {
        SCOPED_TRACE("4096 + 128-byte pages");
        DebugCapture debug;
        refused(initialize(params("x8-4k")), 40, nullptr);
        EXPECT_TRUE(debug.has("BBM Skip_MX51 only support device with 4096 + 224 bytes page size.\n"));
    }
    {
        SCOPED_TRACE("2048 + 64-byte pages");
        refused(initialize(params("x8-2k")), 40, nullptr);
    }
    {
        SCOPED_TRACE("more bad blocks than the list page holds");
        BB_SCHEME_PARAMS p = params();
        p.dev_blocks = 1024;
        // The list starts at byte 8 of the page, after signature and count, and the code covers
        // 524 bytes: (524 - 8) / 4 = 129 numbers fit and 130 do not. The larger device leaves room
        // for 130 blocks in front of the last four, so the list is what overflows.
        p.blk_bad_max = 130;
        refused(initialize(p), 553,
                "Skip_MX51 lists at most 129 bad blocks and keeps them in front of the last four blocks: 130 bad "
                "blocks on 1024 blocks do not fit");
    }
    {
        SCOPED_TRACE("an entry in use beyond the device");
        // The device has blocks 0 to 63, so 64 is the first number that must be refused.
        host().setImage(makeImage({{1, 3}, {1, 64}}));
        refused(initialize(params()), 553, "DPS entry 1 names block 64, beyond the device's 64 blocks");
    }
    {
        SCOPED_TRACE("wrong record signature");
        std::vector<u8> img = makeImage(kEntries);
        img[kRecordBlock * kBlockBytes + 2] = 0x0E;
        host().setImage(img);
        refused(initialize(params()), 40, nullptr);
        EXPECT_EQ(host().eventLog().back(), "Wrong DPS Signature in data file");
    }
    {
        SCOPED_TRACE("an image that ends inside the record pages");
        std::vector<u8> img = makeImage(kEntries);
        // Three of the four record pages are left, so fetching the fourth is what fails.
        img.resize(kRecordBlock * kBlockBytes + 3 * kPageBytes);
        host().setImage(img);
        refused(initialize(params()), 552, "ImageBufGet Failed");
    }
    {
        SCOPED_TRACE("a special-mark offset past the descriptor");
        // The full image goes back first; with the shortened one of the case before, Initialize
        // could stop at the record pages and never show this error.
        host().setImage(makeImage(kEntries));
        host().setFeature("Special BB Mark Valid", 1);
        host().setFeature("Bad Block Marker Offset", 199);
        refused(initialize(params()), 553,
                "Bad Block Marker Offset 199 lies outside the mark descriptor: entries 0 to 198 are possible");
    }
}

TEST_F(BbmSkipMx51, EveryHostBufferItCannotGetIsError553)
{
    host().setImage(makeImage(kEntries));
    // Maps (4), workspace, descriptor, table pages (4).
    for (u32 after = 0; after < 10; ++after) {
        SCOPED_TRACE("allocation " + std::to_string(after));
        host().failAllocs(after);
        const auto r = initialize(params());
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
        host().clearAllocFailures();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
}

TEST_F(BbmSkipMx51, TheLayoutNeedsTheImageUpToTheLastBlock)
{
    auto m = makeReady();
    EXPECT_EQ(m->LayoutImageBlocks().first, 60u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 63u);
}

TEST_F(BbmSkipMx51, DestructionNamesTheClassTreeAndGivesEveryBufferBack)
{
    host().setImage(makeImage(kEntries));
    BB_SCHEME_PARAMS p = params();
    BadBlockMgr* m = BBMgr_Skip_MX51::Construct(&p);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->Initialize(), 0);
    // Capturing starts only now, so that just the destructors' texts are collected, from the
    // derived class down to the base.
    DebugCapture debug;
    m->DeleteObj();
    EXPECT_EQ(debug.pieces(),
              (std::vector<std::string>{"BBMgr_Skip_MX51: dtor\n", "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
