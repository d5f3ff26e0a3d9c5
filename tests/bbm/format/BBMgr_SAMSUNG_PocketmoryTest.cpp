// "Samsung PocketMory Filesystem": the 7-byte code (vectors, the reference decoder), the spare
// fields, the settings it accepts and refuses (one bank), the pads it deselects, the block map of
// each partition, the context record with its list, bitmap and status bytes, the replacement
// slots and lookups, the sockets it fails, the pages it writes and leaves out, its memory.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "bbm/format/BBMgr_SAMSUNG_Pocketmory.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;
using PM = BBMgr_SAMSUNG_Pocketmory;

class Pocket : public Probe<PM> {
public:
    using Probe<PM>::Probe;
    using PM::m_dwStep;
    using PM::m_dwTotBankNum;
    using PM::m_pVflCxt;
    const u8* context(int s) const { return m_pVflCxt[s][0]; }
};

constexpr u32 kNoBlock = 0xFFFFFFFFu;

// 64 blocks of 128 pages of 2048 + 64 bytes (8-bit).
constexpr u32 kBlocks = 64;
constexpr u32 kPages = 128;
constexpr size_t kPageBytes = 2112;
BB_SCHEME_PARAMS Params(FlashProgAPI* api, u32 blocks = kBlocks, u32 main = 2048, u32 spare = 64, u32 pages = kPages)
{
    BB_SCHEME_PARAMS p{};
    p.dev_blocks = p.img_blocks = blocks;
    p.pages_per_blk = pages;
    p.blk_bad_max = 20;
    p.page_size = main;
    p.spare_sz = spare;
    p.flash_api = api;
    p.data_width = 8;
    return p;
}

// Start, End, Length of partitions 1-7: 1 at 0-1, the TOC at 2-9 (one block), pairs at 10-17
// (4 blocks), units at 18-25 (6), context blocks 26-29, the reserve 30-39, units 40-63 (22).
using Layout = std::array<std::array<u32, 3>, 7>;
const Layout kLayout = {{{0, 1, 2}, {2, 9, 1}, {10, 17, 4}, {18, 25, 6}, {26, 29, 4}, {30, 39, 10}, {40, 63, 22}}};

void SetLayout(sim::Host& host, const Layout& l, u32 option = 0)
{
    for (u32 n = 0; n < 7; ++n) {
        const std::string head = "PocketMory " + std::to_string(n + 1) + " ";
        host.setFeature(head + "Start", l[n][0]);
        host.setFeature(head + "End", l[n][1]);
        host.setFeature(head + "Length", l[n][2]);
        host.setFeature(head + "Option", n == 0 ? option : 0);
    }
}

const refcodes::Field& Gf13()
{
    static const refcodes::Field f(13, 0x201B);
    return f;
}

// The codeword of data and its stored code by degree: the data bits (most significant first)
// from x^(53 + bits - 1) down to x^53, then the code's 53 bits from x^52 down.
std::vector<u8> Codeword(const u8* data, size_t bytes, const u8* code7)
{
    const size_t bits = 8 * bytes;
    std::vector<u8> c(53 + bits);
    for (size_t i = 0; i < bits; ++i)
        c[53 + bits - 1 - i] = static_cast<u8>(data[i / 8] >> (7 - i % 8) & 1);
    for (size_t b = 0; b < 53; ++b)
        c[52 - b] = static_cast<u8>(code7[b / 8] >> (7 - b % 8) & 1);
    return c;
}

// Whether the code is the 4-error-correcting BCH code times (x + 1) of the data: all syndromes
// S1..S8 zero, even weight, and 4 flipped bits corrected back; the bits behind x^0 are 0.
testing::AssertionResult IsCode(const u8* data, size_t bytes, const u8* code7)
{
    if ((code7[6] & 0x07) != 0)
        return testing::AssertionFailure() << "padding bits set";
    std::vector<u8> c = Codeword(data, bytes, code7);
    if (!refcodes::BchIsCodeword(Gf13(), c, 8))
        return testing::AssertionFailure() << "not a codeword";
    if (std::count(c.begin(), c.end(), 1) % 2 != 0)
        return testing::AssertionFailure() << "odd weight";
    const std::vector<u8> sent = c;
    for (size_t at : {size_t{3}, size_t{60}, c.size() / 2, c.size() - 1})
        c[at] ^= 1;
    if (!refcodes::BchCorrect(Gf13(), c, 4) || c != sent)
        return testing::AssertionFailure() << "4 errors not corrected";
    return testing::AssertionSuccess();
}

// The spare fields around the codes (flag: context page), the codes checked by the decoder.
void ExpectSpare(const u8* page, u8 flag)
{
    const u8* spare = page + 2048;
    Bytes head = HexBytes("FF 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF");
    head[8] = flag ? 0x00 : 0xFF;
    EXPECT_TRUE(BytesAre(spare, head));
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(IsCode(page + 512 * k, 512, spare + 16 + 8 * k)) << "sector " << k;
        EXPECT_EQ(spare[23 + 8 * k], 0x00);
    }
    Bytes w(512, 0xFF);
    std::copy(spare + 4, spare + 48, w.begin());
    EXPECT_TRUE(IsCode(w.data(), 512, spare + 48)) << "spare fields";
    EXPECT_EQ(spare[55], 0x00);
    EXPECT_TRUE(BytesAre(spare + 56, Bytes(spare + 48, spare + 56)));
}

// The context record after the build, from the fields the test names.
struct Record {
    u32 start7Step = 40;      // entries 0..9 start there
    u32 pointer = 3;
    u32 count = 0;
    u32 half = 0;
    std::vector<std::pair<u32, u32>> list;  // slot, value
    std::vector<std::pair<u32, u8>> bitmap;  // byte, value
    std::array<u8, 4> status = {0, 0, 0xFF, 0xFF};
};

Bytes RecordBytes(const Record& r)
{
    Bytes b(2012, 0x00);
    const auto put16 = [&](size_t at, u32 v) {
        b[at] = static_cast<u8>(v & 0xFF);
        b[at + 1] = static_cast<u8>(v >> 8);
    };
    for (u32 k = 0; k < 65; ++k)
        put16(4 + 2 * k, k < 10 ? r.start7Step + k : 0xFFFF);
    std::fill_n(b.begin() + 136, 4, 0xFF);
    b[140] = static_cast<u8>(r.pointer);
    put16(144, r.count);
    put16(150, r.half);
    for (const auto& e : r.list)
        put16(152 + 2 * e.first, e.second);
    std::fill_n(b.begin() + 1752, 256, 0xFF);
    for (const auto& e : r.bitmap)
        b[1752 + e.first] = e.second;
    std::copy(r.status.begin(), r.status.end(), b.begin() + 2008);
    return b;
}

class BbmPocket : public ReplaceFixture {
protected:
    void SetUp() override
    {
        ReplaceFixture::SetUp();
        SetLayout(host(), kLayout);
    }
    std::unique_ptr<Pocket> ready(const BB_SCHEME_PARAMS& p)
    {
        auto m = std::make_unique<Pocket>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    sim::CallResult<int> refused(const BB_SCHEME_PARAMS& p)
    {
        Pocket m(p);
        return init(m);
    }
    std::vector<u32> map(BadBlockMgr& m, int s)
    {
        std::vector<u32> out;
        for (const DeviceBlocks& d : TranslateAll(m, kBlocks))
            out.push_back(d[static_cast<size_t>(s)]);
        return out;
    }
    // The page request over a window of the block, its pages erased but for `fill` at byte 0.
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page, int fill = -1)
    {
        m_window = std::make_unique<HostWindow>(blk, 1, kPages, kPageBytes);
        std::fill(m_window->bytes.begin(), m_window->bytes.end(), 0xFF);
        if (fill >= 0)
            *m_window->at(blk, page) = static_cast<u8>(fill);
        return AskPage(m, blk, page, m_window->info, kPageBytes);
    }
    bool logged(const std::string& line)
    {
        return std::find(host().eventLog().begin(), host().eventLog().end(), line) != host().eventLog().end();
    }

    std::unique_ptr<HostWindow> m_window;
};

// ---------------------------------------------------------------- the code

TEST(PocketmoryCode, SevenByteCodeMeetsItsVectorsAndTheReferenceDecoder)
{
    struct Case {
        Bytes data;
        const char* code;
    };
    const std::vector<Case> cases = {{HexBytes("61 62 63"), "86 94 10 26 25 40 C0"},
                                     {Bytes(512, 0x00), "00 00 00 00 00 00 00"},
                                     {Bytes(512, 0xFF), "D7 EC 33 C6 69 53 80"}};
    for (const Case& c : cases) {
        u8 code[7] = {};
        PM::enc_reg(static_cast<int>(c.data.size()), c.data.data(), code);
        EXPECT_TRUE(BytesAre(code, HexBytes(c.code)));
        EXPECT_TRUE(IsCode(c.data.data(), c.data.size(), code));
    }
    Bytes sector(512);
    for (size_t i = 0; i < sector.size(); ++i)
        sector[i] = static_cast<u8>(i * 37 + (i >> 3));
    u8 code[7] = {};
    PM::enc_reg(512, sector.data(), code);
    EXPECT_TRUE(IsCode(sector.data(), sector.size(), code));
}

// ---------------------------------------------------------------- settings

TEST_F(BbmPocket, SettingsItAcceptsAndRefuses)
{
    struct Case {
        const char* name;
        u32 partition;  // 1..7, 0: none changed
        int field;      // 0 Start, 1 End, 2 Length
        u32 value;
        u32 option;
        const char* error;  // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {"End at the device size", 1, 1, kBlocks, 0, nullptr},
        {"End unused", 3, 1, 0xFFFFFFFFu, 0, nullptr},
        {"End past the device", 1, 1, kBlocks + 1, 0, "Partition End Address exceeds device size."},
        {"two banks", 0, 0, 0, 0x0F000000u, "PocketMory 1 Option 0x0F000000 selects 2 banks; only one bank is supported"},
        {"four banks", 0, 0, 0, 0xFF000000u, "PocketMory 1 Option 0xFF000000 selects 4 banks; only one bank is supported"},
        {"two chips", 0, 0, 0, 0x10000000u, "PocketMory 1 Option 0x10000000 selects 2 banks; only one bank is supported"},
        {"step 2, one bank", 0, 0, 0, 0x000F0000u, nullptr},
        // Pads that would count down through zero.
        {"partition 3 into 4", 3, 2, 9, 0, "PocketMory 3 Start and Length reach beyond PocketMory 4 Start"},
        {"partition 7 beyond its End", 7, 2, 25, 0, "PocketMory 7 End must lie inside the device, behind its Start and Length"},
        {"partition 7 End at the device size", 7, 1, kBlocks, 0,
         "PocketMory 7 End must lie inside the device, behind its Start and Length"},
        // Nine context blocks: the record has four status bytes.
        {"partition 5 of 9 blocks", 6, 0, 35, 0, "PocketMory 5 has more than 8 blocks: the context holds 4 status bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l = kLayout;
        if (c.partition == 6 && c.field == 0) {
            l[5] = {35, 39, 5};
            l[4] = {26, 34, 4};
        } else if (c.partition != 0) {
            l[c.partition - 1][static_cast<size_t>(c.field)] = c.value;
        }
        SetLayout(host(), l, c.option);
        Pocket m(Params(&host()));
        const auto r = init(m);
        if (c.error == nullptr) {
            EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
            EXPECT_EQ(m.m_dwTotBankNum, 1u);
            EXPECT_EQ(m.m_dwStep, c.option == 0x000F0000u ? 2u : 1u);
        } else {
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, c.error);
        }
    }

    SetLayout(host(), kLayout);
    host().clearFeature("PocketMory 3 Length");
    auto missing = refused(Params(&host()));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->text, "Missing parameter: PocketMory 3 Length");

    // The reserve's list has 800 slots.
    SetLayout(host(), {{{0, 1, 2}, {2, 9, 1}, {10, 17, 4}, {18, 25, 6}, {26, 29, 4}, {30, 830, 801}, {831, 1023, 193}}});
    auto reserve = refused(Params(&host(), 1024));
    ASSERT_TRUE(reserve.error);
    EXPECT_EQ(reserve.error->text, "PocketMory 6 has more than 800 blocks: the context lists 800");
}

TEST_F(BbmPocket, GeometriesWithoutRoomForTheRecordOrTheSpareFieldsAreRefused)
{
    struct Case {
        u32 blocks, main, spare;
        const char* text;
    };
    const Case cases[] = {
        {kBlocks, 512, 16, "Samsung PocketMory Filesystem cannot lay out 64 blocks of 512 + 16 byte pages"},
        {kBlocks, 2048, 32, "Samsung PocketMory Filesystem cannot lay out 64 blocks of 2048 + 32 byte pages"},
        {kBlocks, 4096, 64, "Samsung PocketMory Filesystem cannot lay out 64 blocks of 4096 + 64 byte pages"},
        {16385, 2048, 64, "Samsung PocketMory Filesystem cannot lay out 16385 blocks of 2048 + 64 byte pages"},
    };
    for (const Case& c : cases) {
        const auto r = refused(Params(&host(), c.blocks, c.main, c.spare));
        ASSERT_TRUE(r.error) << c.text;
        EXPECT_EQ(r.error->text, c.text);
    }
    EXPECT_TRUE(init(*std::make_unique<Pocket>(Params(&host(), kBlocks, 4096, 128))).ok);
}

TEST_F(BbmPocket, PadsAreDeselectedAndTheContextBlockSelected)
{
    host().clearFlagLog();
    auto m = ready(Params(&host()));
    // From partition 7 down: 62-63 behind partition 7's data, 24-25, 14-17, 3-9; block 26 and
    // block 0 selected after each; one commit at the end.
    EXPECT_EQ(FlagRuns(host()),
              "62-63:0 26:1 0:1 26:1 0:1 25-24:0 26:1 0:1 17-14:0 26:1 0:1 9-3:0 26:1 0:1 26:1 0:1 26:1 0:1");
    ASSERT_EQ(host().commitPositions().size(), 1u);
    EXPECT_EQ(host().commitPositions()[0], host().flagLog().size());
    EXPECT_EQ(m->NumBlocksProgGet(), kBlocks);
    EXPECT_EQ(m->NumBlocksReadGet(), kBlocks);
    EXPECT_EQ(m->LayoutImageBlocks().first, 26u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 26u);
}

// ---------------------------------------------------------------- maps and records

TEST_F(BbmPocket, WithoutBadBlocksEveryBlockStaysAndTheRecordIsEmpty)
{
    auto m = ready(Params(&host()));
    ASSERT_TRUE(powerUp(*m, kBlocks, Lists({})).ok);
    std::vector<u32> identity(kBlocks);
    for (u32 b = 0; b < kBlocks; ++b)
        identity[b] = b;
    for (int s = 0; s < kNumSockets; ++s) {
        EXPECT_EQ(map(*m, s), identity);
        EXPECT_TRUE(BytesAre(m->context(s), RecordBytes(Record{})));
    }
    EXPECT_TRUE(host().failCalls().empty());
}

TEST_F(BbmPocket, BadBlocksArePairedReplacedAndRecorded)
{
    auto m = ready(Params(&host()));
    // Socket index 2: 12 (partition 3), 20 (partition 4), 32 (the reserve), 45 and 47
    // (partition 7). Socket index 0: 29 (context blocks) and 50.
    ASSERT_TRUE(powerUp(*m, kBlocks, Lists({29, 50}, {}, {12, 20, 32, 45, 47})).ok);
    EXPECT_TRUE(host().failCalls().empty());

    std::vector<u32> want(kBlocks);
    for (u32 b = 0; b < kBlocks; ++b)
        want[b] = b;
    // Pairs: 10, 11 stay, 12, 13 go to 14, 15. Partition 4's 20 to slot 0 (block 30), partition
    // 7's 45 to slot 1 (31) and 47 past slot 2 (32 is bad) to slot 3 (33): the slot that lists
    // the block's own number.
    std::vector<u32> want2 = want;
    want2[12] = 14;
    want2[13] = 15;
    want2[20] = 30;
    want2[45] = 31;
    want2[47] = 33;
    // The reserve's bad 32 holds no image data: no device block.
    want2[32] = kNoBlock;
    EXPECT_EQ(map(*m, 2), want2);
    // Four bad blocks counted (partition 3's is not).
    Record r2;
    r2.count = r2.half = 4;
    r2.list = {{0, 20}, {1, 45}, {2, 0xFFFF}, {3, 47}};
    // 20: bit 5 of byte 0; 45 and 47: bit 2.
    r2.bitmap = {{0, 0xDB}};
    EXPECT_TRUE(BytesAre(m->context(2), RecordBytes(r2)));

    // Socket index 0: pair 1's status is 1 (its block 29 bad), pair 0 is good: the pointer stays
    // 3 and block 26 in place; 50 to slot 0 (bit 1 of byte 0).
    std::vector<u32> want0 = want;
    want0[50] = 30;
    want0[29] = kNoBlock;
    EXPECT_EQ(map(*m, 0), want0);
    Record r0;
    r0.count = r0.half = 2;
    r0.list = {{0, 50}};
    r0.bitmap = {{0, 0xFD}};
    r0.status = {0, 1, 0xFF, 0xFF};
    EXPECT_TRUE(BytesAre(m->context(0), RecordBytes(r0)));
    EXPECT_EQ(map(*m, 1), want);
}

TEST_F(BbmPocket, StepTwoHalvesTheCountAndTheFirstGoodPairMovesThePointer)
{
    SetLayout(host(), kLayout, 0x000F0000u);
    auto m = ready(Params(&host()));
    // Blocks 26 and 20 bad: pairs 26 (bad), 28 (good); status bytes 1 0, pointer (1 + 3) mod 4,
    // image block 26 on 26 + 1; two bad blocks, half of them rounded up 1; entries from 40 / 2.
    ASSERT_TRUE(powerUp(*m, kBlocks, Lists({26, 20})).ok);
    Record r;
    r.start7Step = 20;
    r.count = 2;
    r.half = 1;
    r.pointer = 0;
    r.list = {{0, 20}};
    r.bitmap = {{0, 0xDF}};
    r.status = {1, 0, 0xFF, 0xFF};
    EXPECT_TRUE(BytesAre(m->context(0), RecordBytes(r)));
    EXPECT_EQ(map(*m, 0)[26], 27u);
    EXPECT_EQ(map(*m, 0)[20], 30u);
}

TEST_F(BbmPocket, PlacementsOnBadOrUsedBlocksFailTheSocketAndTheLastOneAnswersOne)
{
    auto m = ready(Params(&host()));
    const auto r = powerUp(*m, kBlocks,
                           Lists(
                               // Pairs 10 and 12 bad: image blocks 12, 13 have no pair left.
                               {10, 12},
                               // The reserve's 30-38 bad: partition 4's 20 takes slot 9 (39), 22
                               // would take slot 10, partition 7's first block.
                               {30, 31, 32, 33, 34, 35, 36, 37, 38, 20, 22},
                               // 27 bad: pair 0's status is 1, pair 1's 0, so the record would
                               // go to 26 + 1 = 27.
                               {27},
                               // The whole TOC bad: more than its seven spare blocks.
                               {2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x1/0/1", "6/0x2/0/1", "6/0x4/0/1", "6/0x8/0/1"}));
    EXPECT_TRUE(logged("Not enough block pairs in partition 3 on DUT4 \n"));
    EXPECT_TRUE(logged("Not enough blocks in VFS reserved area on DUT3 \n"));
    EXPECT_TRUE(logged("No good VFL context block on DUT2 \n"));
    EXPECT_TRUE(logged("Not enough blocks in TOC on DUT1 \n"));
    EXPECT_EQ(map(*m, 1)[20], 39u);
}

TEST_F(BbmPocket, AReplacementOnAReserveBlockTheImageFillsFailsTheSocket)
{
    // Blocks of 4 pages; image block 30 (the reserve's first) holds data on page 2.
    const BB_SCHEME_PARAMS p = Params(&host(), kBlocks, 2048, 64, 4);
    Bytes image(static_cast<size_t>(kBlocks) * 4 * kPageBytes, 0xFF);
    for (u32 blk : {20u, 21u, 45u})
        image[static_cast<size_t>(blk) * 4 * kPageBytes + 10] = static_cast<u8>(blk);
    image[(30 * 4 + 2) * kPageBytes] = 0x30;
    host().setImage(image);
    auto m = ready(p);
    // Socket index 1: 20 goes to block 30, where image block 30 lies; index 3: 45 as well.
    ASSERT_TRUE(powerUp(*m, kBlocks, Lists({}, {20}, {}, {45})).ok);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x2/0/1", "6/0x8/0/1"}));
    EXPECT_TRUE(logged("Two image blocks with data land on block 30 on DUT3 \n"));
    EXPECT_TRUE(logged("Two image blocks with data land on block 30 on DUT1 \n"));

    // With the reserve erased in the image the replacements stand.
    image[(30 * 4 + 2) * kPageBytes] = 0xFF;
    host().setImage(image);
    auto ok = ready(p);
    host().prepareRun();
    const size_t before = host().failCalls().size();
    ASSERT_TRUE(powerUp(*ok, kBlocks, Lists({}, {20}, {}, {45})).ok);
    EXPECT_EQ(host().failCalls().size(), before);
    EXPECT_EQ(map(*ok, 1)[20], 30u);
    EXPECT_EQ(map(*ok, 3)[45], 30u);
}

TEST_F(BbmPocket, AnErasedImageBlockOnABadBlockHasNoDeviceBlockAndOneWithDataFailsTheSocket)
{
    // Blocks of 4 pages; socket index 1 has the one bad block. An erased image block left on it
    // gets no device block (nothing to program, nothing to blank check); with data on its last
    // page the socket is failed. A pad is not programmed: its block stays as it is.
    struct Case {
        const char* what;
        u32 bad;
        bool pad;
    };
    const Case cases[] = {
        {"partition 1", 1, false},
        {"a context block behind the record's", 28, false},
        {"the reserve's first block", 30, false},
        {"the reserve's last block", 39, false},
        {"a pad behind partition 3's pairs", 16, true},
    };
    const BB_SCHEME_PARAMS p = Params(&host(), kBlocks, 2048, 64, 4);
    for (const Case& c : cases) {
        for (bool data : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (data ? " with data" : " erased"));
            Bytes image(static_cast<size_t>(kBlocks) * 4 * kPageBytes, 0xFF);
            image[10] = 0x00;
            if (data)
                image[(static_cast<size_t>(c.bad) * 4 + 3) * kPageBytes + 7] = 0x42;
            host().setImage(image);
            auto m = ready(p);
            host().prepareRun();
            const size_t before = host().failCalls().size();
            ASSERT_TRUE(powerUp(*m, kBlocks, Lists({}, {c.bad})).ok);
            const std::vector<std::string> all = FailCallTexts(host());
            const std::vector<std::string> calls(all.begin() + static_cast<long>(before), all.end());
            const std::string line = "Image block " + std::to_string(c.bad) + " with data lands on bad block " +
                                     std::to_string(c.bad) + " on DUT3 \n";
            if (data && !c.pad) {
                EXPECT_EQ(calls, std::vector<std::string>{"6/0x2/0/1"});
                EXPECT_TRUE(logged(line));
                continue;
            }
            EXPECT_TRUE(calls.empty());
            EXPECT_FALSE(logged(line));
            std::vector<u32> want(kBlocks);
            for (u32 b = 0; b < kBlocks; ++b)
                want[b] = b;
            want[c.bad] = c.pad ? c.bad : kNoBlock;
            EXPECT_EQ(map(*m, 1), want);
            EXPECT_EQ(map(*m, 0)[c.bad], c.bad);
        }
    }
}

TEST_F(BbmPocket, TheSystemBlockBadFailsTheSocket)
{
    auto m = ready(Params(&host()));
    ASSERT_TRUE(powerUp(*m, kBlocks, Lists({}, {0})).ok);
    EXPECT_TRUE(logged("System block is bad, 0 bad block in socket 3 \n"));
    EXPECT_FALSE(host().failReports().empty());
    for (const auto& f : host().failReports())
        EXPECT_EQ(f.socket, 1);
}

// ---------------------------------------------------------------- pages

TEST_F(BbmPocket, ContextAndStatusPagesPerSocketAndErasedPagesLeftOut)
{
    auto m = ready(Params(&host()));
    ASSERT_TRUE(powerUp(*m, kBlocks, Lists({}, {29, 50})).ok);
    // The context page: the record, zeros to the end of the main area, the spare fields with the
    // flag byte cleared.
    PageAnswer a = ask(*m, 26, 0);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
    Record r1;
    r1.count = r1.half = 2;
    r1.list = {{0, 50}};
    r1.bitmap = {{0, 0xFD}};
    r1.status = {0, 1, 0xFF, 0xFF};
    for (int s = 0; s < kNumSockets; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        const Bytes& page = a.bytes[static_cast<size_t>(s)];
        Bytes main = RecordBytes(s == 1 ? r1 : Record{});
        main.resize(2048, 0x00);
        EXPECT_TRUE(BytesAre(page.data(), main));
        ExpectSpare(page.data(), 1);
        EXPECT_TRUE(BytesAre(page.data() + 2048 + 64, {}));
    }
    // The status page: the four status bytes, the main area erased behind them.
    a = ask(*m, 0, 126);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
    for (int s = 0; s < kNumSockets; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        const Bytes& page = a.bytes[static_cast<size_t>(s)];
        Bytes main(2048, 0xFF);
        main[0] = main[1] = 0x00;
        if (s == 1)
            main[1] = 0x01;
        EXPECT_TRUE(BytesAre(page.data(), main));
        ExpectSpare(page.data(), 0);
    }
    // Other pages as the image holds them; erased ones, spare included, are not programmed.
    a = ask(*m, 26, 1);
    EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
    EXPECT_EQ(a.pointers[0], nullptr);
    a = ask(*m, 0, 125, 0xFE);
    EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
    ASSERT_NE(a.pointers[0], nullptr);
    EXPECT_EQ(a.bytes[0][0], 0xFE);
    m_window = std::make_unique<HostWindow>(5, 1, kPages, kPageBytes);
    std::fill(m_window->bytes.begin(), m_window->bytes.end(), 0xFF);
    m_window->at(5, 3)[kPageBytes - 1] = 0x7F;  // the last spare byte
    a = AskPage(*m, 5, 3, m_window->info, kPageBytes);
    EXPECT_NE(a.pointers[0], nullptr);
}

TEST_F(BbmPocket, AnImageWithDataWhereTheSchemeWritesItsPagesIsRefused)
{
    struct Case {
        u32 blk, page;
        const char* text;
    };
    const Case cases[] = {
        {26, 0, "Image block 26 page 0 holds data, but the page carries the PocketMory context record"},
        {0, 126, "Image block 0 page 126 holds data, but the page carries the PocketMory context status"},
    };
    for (const Case& c : cases) {
        Bytes image(static_cast<size_t>(27) * kPages * kPageBytes, 0xFF);
        image[(static_cast<size_t>(c.blk) * kPages + c.page) * kPageBytes + 100] = 0x00;
        host().setImage(image);
        const auto r = refused(Params(&host()));
        ASSERT_TRUE(r.error) << c.text;
        EXPECT_EQ(r.error->code, 41u);
        EXPECT_EQ(r.error->text, c.text);
    }
    host().setImage(Bytes(static_cast<size_t>(27) * kPages * kPageBytes, 0xFF));
    EXPECT_TRUE(refused(Params(&host())).ok);
}

TEST_F(BbmPocket, EveryBufferIsCheckedAndGivenBack)
{
    // Per socket the map, the page buffer and the record, then the blank page and the block
    // use table: 14 buffers.
    for (u32 k = 0; k < 14; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        host().failAllocs(k);
        {
            Pocket m(Params(&host()));
            const auto r = init(m);
            host().clearAllocFailures();
            ASSERT_TRUE(r.error);
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, BadBlockMgr::kNoMemoryText);
        }
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
    {
        Pocket m(Params(&host()));
        EXPECT_TRUE(init(m).ok);
        EXPECT_TRUE(init(m).ok);  // the buffers are taken once
        EXPECT_EQ(host().outstandingAllocs(), 14u);
    }
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
