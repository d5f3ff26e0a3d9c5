// "Datalight FlashFX Pro 3.3" and "FlashFX Pro 3.3 with BCM5892": the reserved area and its
// settings, the header bytes and their CRC-32 (against zlib's and the catalogue's CRC-32), where
// the header blocks and replacements go for each kind of bad block, the header pages on small
// and large pages and 16-bit devices, the sockets the reserved area cannot serve, the buffers,
// the image bytes the header pages take; the BCM5892 spare tag and codes against the code's own
// definition.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef NANDALG_TEST_ZLIB
#include <zlib.h>
#endif

#include "bbm/format/BBMgrDatalight_v33.h"
#include "bbm/format/BBMgrDatalight_v33_BCM5892.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

template <class Scheme>
class V33Probe : public Probe<Scheme> {
public:
    using Probe<Scheme>::Probe;
    using Scheme::m_HeaderBuf;
    using Scheme::m_HeaderPhyBlock;
    using Scheme::m_HeaderPhyBlockNext;
    using Scheme::m_HeaderSize;
    using Scheme::m_ReservedAreaBlocks;
    Bytes header(int s) const { return Bytes(m_HeaderBuf[s], m_HeaderBuf[s] + m_HeaderSize); }
};
using V33 = V33Probe<BBMgrDatalight_v33>;
using Bcm = V33Probe<BBMgrDatalight_v33_BCM5892>;

// 1024 blocks of `pages` pages of `main` + main/32 bytes, 8-bit (or 16-bit with main/2 words).
BB_SCHEME_PARAMS Device(FlashProgAPI* api, u32 main, u32 pages = 8, u8 width = 8, u32 blocks = 1024)
{
    BB_SCHEME_PARAMS p = DeviceParams(api, width == 8 ? main : main / 2, width, blocks, blocks);
    p.spare_sz = main / 32 / (width / 8);
    p.pages_per_blk = pages;
    return p;
}

void PutLE(Bytes& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<u8>(v >> (8 * i));
}

// The 24-bit code as its definition reads, byte by byte.
u32 SwEccByDefinition(const u8* data, size_t length)
{
    auto par = [](u32 v) { return static_cast<u32>(__builtin_popcount(v) & 1); };
    u32 r = 0;
    for (size_t i = 0; i < length; ++i) {
        const u32 a = data[i];
        const u32 f = par(a);
        r ^= par(a & 0xAA) << 0 | par(a & 0xCC) << 1 | par(a & 0xF0) << 2;
        r ^= par(a & 0x55) << 12 | par(a & 0x33) << 13 | par(a & 0x0F) << 14;
        for (int m = 0; m <= 8; ++m)
            r ^= ((i >> m) & 1) != 0 ? f << (3 + m) : f << (15 + m);
    }
    return r;
}

u32 ZlibCrc32(const Bytes& b)
{
#ifdef NANDALG_TEST_ZLIB
    return static_cast<u32>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
#else
    return refcodes::BitwiseCrc(refcodes::CrcCatalogue()[0], b.data(), b.size());
#endif
}

class BbmDatalightV33 : public ReplaceFixture {
protected:
    template <class Scheme>
    std::unique_ptr<Scheme> ready(const BB_SCHEME_PARAMS& p)
    {
        m_params = p;
        auto m = std::make_unique<Scheme>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    size_t pageBytes() const { return static_cast<size_t>(m_params.page_size + m_params.spare_sz) * m_params.data_width / 8; }
    size_t mainBytes() const { return static_cast<size_t>(m_params.page_size) * m_params.data_width / 8; }
    // An image window over image block blk only, each byte a pattern of its position.
    void imageBlock(u32 blk)
    {
        const size_t blockBytes = pageBytes() * m_params.pages_per_blk;
        m_image.resize(blockBytes);
        for (size_t i = 0; i < blockBytes; ++i)
            m_image[i] = static_cast<u8>(i * 7 + 3);
        m_window = ImagePageInfo{};
        m_window.BufStart = m_image.data();
        m_window.BufLast = m_image.data() + blockBytes - 1;
        m_window.BufImageOffset = static_cast<u32>(blk * blockBytes);
        m_window.FirstSector = blk;
        m_window.NumSectors = 1;
    }
    Bytes imagePage(u32 page) const
    {
        return Bytes(m_image.begin() + static_cast<long>(page * pageBytes()),
                     m_image.begin() + static_cast<long>((page + 1) * pageBytes()));
    }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window, pageBytes()); }
    std::vector<u32> translate(BadBlockMgr& m, u32 img)
    {
        u32 dev[kNumSockets] = {};
        const auto r = host().call([&] { return m.BlockNumTranslate(img, dev); });
        EXPECT_TRUE(r.ok);
        return {dev[0], dev[1], dev[2], dev[3]};
    }
    bool logged(const std::string& line, size_t from = 0) const
    {
        const auto& log = const_cast<BbmDatalightV33*>(this)->host().eventLog();
        return std::find(log.begin() + static_cast<long>(from), log.end(), line) != log.end();
    }
    size_t logSize() { return host().eventLog().size(); }

    BB_SCHEME_PARAMS m_params{};
    Bytes m_image;
    ImagePageInfo m_window{};
};

// ---------------------------------------------------------------- codes

TEST(DatalightV33Codes, NandCalcSwEccReferenceVectorsAndItsDefinition)
{
    const Bytes zeros(512, 0x00), ones(512, 0xFF);
    Bytes first1(512, 0), first80(512, 0), last1(512, 0);
    first1[0] = 0x01;
    first80[0] = 0x80;
    last1[511] = 0x01;
    EXPECT_EQ(BBMgrDatalight_v33_BCM5892::NANDCalcSwEcc(zeros.data(), 512), 0u);
    EXPECT_EQ(BBMgrDatalight_v33_BCM5892::NANDCalcSwEcc(ones.data(), 512), 0u);
    EXPECT_EQ(BBMgrDatalight_v33_BCM5892::NANDCalcSwEcc(first1.data(), 512), 0xFFF000u);   // bits 12-23
    EXPECT_EQ(BBMgrDatalight_v33_BCM5892::NANDCalcSwEcc(first80.data(), 512), 0xFF8007u);  // 0-2, 15-23
    EXPECT_EQ(BBMgrDatalight_v33_BCM5892::NANDCalcSwEcc(last1.data(), 512), 0x007FF8u);    // bits 3-14

    std::mt19937 gen(206);
    for (size_t length : {512u, 8u, 32u, 100u}) {
        for (int round = 0; round < 20; ++round) {
            Bytes data(length);
            for (u8& b : data)
                b = static_cast<u8>(gen());
            ASSERT_EQ(BBMgrDatalight_v33_BCM5892::NANDCalcSwEcc(data.data(), static_cast<u32>(length)),
                      SwEccByDefinition(data.data(), length))
                << length << " " << round;
        }
    }
}

// ---------------------------------------------------------------- layout

TEST_F(BbmDatalightV33, ReservedAreaHeaderSizeAndTheImageBlocksItDeselects)
{
    host().setBlockCount(1024);
    host().clearFlagLog();
    auto m = ready<V33>(Device(&host(), 2048));
    EXPECT_EQ(m->m_blk_bad_max, 24u);
    EXPECT_EQ(m->m_ReservedAreaBlocks, 26u);
    EXPECT_EQ(m->m_HeaderSize, 152u);
    EXPECT_EQ(m->NumBlocksProgGet(), 1024u);
    EXPECT_EQ(m->NumBlocksReadGet(), 1024u);
    EXPECT_EQ(m->LayoutImageBlocks().first, 1022u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 1022u);
    // The top 24 blocks deselected from 1023 down, the header's 1022 kept and selected last.
    const auto& flags = host().flagLog();
    ASSERT_EQ(flags.size(), 24u);
    u32 want = 1023;
    for (size_t i = 0; i + 1 < flags.size(); ++i, --want) {
        if (want == 1022)
            --want;
        EXPECT_EQ(flags[i].block, want);
        EXPECT_EQ(flags[i].on, 0);
    }
    EXPECT_EQ(flags.back().block, 1022u);
    EXPECT_EQ(flags.back().on, 1);
    ASSERT_EQ(host().commitPositions().size(), 1u);
    EXPECT_TRUE(logged("Please note the blocks from #1000 to #1023 of data file will be truncated as this is bad "
                       "block reserved area!\n"));
    EXPECT_TRUE(logged("Please NOTE that LOAD FROM MASTER with this BBM might cannot work!\n"));
}

TEST_F(BbmDatalightV33, MaxAllowedBelowTheDeviceSizeIsTaken)
{
    struct Case {
        u32 value;
        u32 badMax;
    };
    for (const Case& c : {Case{10, 10}, Case{1023, 1023}, Case{1024, 24}, Case{5000, 24}}) {
        SCOPED_TRACE(c.value);
        host().setFeature("BB: max allowed", c.value);
        auto m = ready<V33>(Device(&host(), 2048));
        EXPECT_EQ(m->m_blk_bad_max, c.badMax);
        EXPECT_EQ(m->m_HeaderSize, 48u + 4u * (c.badMax + 2));
    }
}

TEST_F(BbmDatalightV33, HeaderBytesAndTheirCrc32)
{
    // 1024 blocks of 64 pages of 2048 bytes, no serial number, no bad blocks.
    auto m = ready<V33>(Device(&host(), 2048, 64));
    ASSERT_TRUE(powerUp(*m, 1024, Lists({})).ok);
    Bytes want = HexBytes(
        "64 42 42 4D 35 2E 30 30  00 00 00 00  0C 00 00 00  40 00 0B 00  1A 00 00 00  E6 03 00 00  1A 00 00 00 "
        "01 00 00 00  FF 03 00 00  00 00 00 00  01 64 C6 EE");
    want.resize(152, 0xFF);
    PutLE(want, 48, 0x100003FF);  // k = 1: block 1023, a header block
    PutLE(want, 52, 0x100003FE);  // k = 2: block 1022
    for (int s = 0; s < kNumSockets; ++s)
        EXPECT_EQ(m->header(s), want) << s;

    // The stored CRC is zlib's CRC-32 of the header with the field zeroed.
    Bytes zeroed = want;
    PutLE(zeroed, 44, 0);
    EXPECT_EQ(ZlibCrc32(zeroed), 0xEEC66401u);
    EXPECT_EQ(ZlibCrc32(HexBytes("31 32 33 34 35 36 37 38 39")), refcodes::CrcCatalogue()[0].check);

    // A serial number, bad blocks: another CRC, still zlib's.
    host().setFeature("Serial Number", 0x12345678);
    auto n = ready<V33>(Device(&host(), 2048, 64));
    ASSERT_TRUE(powerUp(*n, 1024, Lists({7, 1023}, {}, {500})).ok);
    for (int s = 0; s < kNumSockets; ++s) {
        Bytes h = n->header(s);
        EXPECT_EQ(Bytes(h.begin() + 8, h.begin() + 12), HexBytes("78 56 34 12"));
        const u32 stored = u32(h[44]) | u32(h[45]) << 8 | u32(h[46]) << 16 | u32(h[47]) << 24;
        PutLE(h, 44, 0);
        EXPECT_EQ(stored, ZlibCrc32(h)) << s;
    }
}

TEST_F(BbmDatalightV33, HeaderBlocksAndReplacementsPerKindOfBadBlock)
{
    // Entries k = 1.. (offset 48 + 4(k - 1)) for blocks 1023 downward; unlisted entries FF.
    struct Case {
        const char* what;
        std::vector<u32> bad;
        u32 header, next;
        std::vector<std::pair<u32, u32>> entries;  // k, value
        std::vector<std::pair<u32, u32>> moved;    // image block, device block
    };
    const Case cases[] = {
        {"no bad blocks", {}, 1022, 1023, {{1, 0x100003FF}, {2, 0x100003FE}}, {{7, 7}}},
        {"top block bad", {1023}, 1021, 1022, {{1, 1023}, {2, 0x100003FE}, {3, 0x100003FD}}, {{1022, 1021}}},
        {"data block bad", {7}, 1022, 1023, {{1, 0x100003FF}, {2, 0x100003FE}, {3, 7}}, {{7, 1021}, {8, 8}}},
        {"data and reserved blocks bad",
         {7, 9, 1020, 1022},
         1021,
         1023,
         {{1, 0x100003FF}, {2, 1022}, {3, 0x100003FD}, {4, 1020}, {5, 7}, {6, 9}},
         {{7, 1019}, {9, 1018}, {1022, 1021}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready<V33>(Device(&host(), 2048));
        const auto r = powerUp(*m, 1024, Lists(c.bad));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(m->m_HeaderPhyBlock[0], c.header);
        EXPECT_EQ(m->m_HeaderPhyBlockNext[0], c.next);
        Bytes want(152 - 48, 0xFF);
        for (const auto& e : c.entries)
            PutLE(want, 4 * (e.first - 1), e.second);
        const Bytes h = m->header(0);
        EXPECT_EQ(Bytes(h.begin() + 48, h.end()), want);
        EXPECT_EQ(h[36] | h[37] << 8 | h[38] << 16, static_cast<int>(c.next));
        for (const auto& mv : c.moved)
            EXPECT_EQ(translate(*m, mv.first)[0], mv.second) << mv.first;
        // The other sockets keep the whole top.
        EXPECT_EQ(translate(*m, 1022)[1], 1022u);
    }
}

TEST_F(BbmDatalightV33, AReplacementBelowTheDeselectedBlocksFailsItsSocket)
{
    // 64 blocks, 4 bad blocks at most: blocks 60-63 deselected but 62 (the header's image
    // block); headers at 62 and 63, replacements 61, 60. A third would be block 59, which holds
    // image block 59.
    struct Case {
        const char* what;
        std::vector<u32> bad;
        std::string line;
    };
    const Case cases[] = {
        {"three replacements", {3, 4, 5}, "FAILED to found replacement block for block #5 at dut1"},
        {"no second header block", {60, 61, 62, 63}, "FAILED to found m_HeaderPhyBlockNext at dut1"},
        {"no header block", {60, 61, 63}, "FAILED to found m_HeaderPhyBlock at dut1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setFeature("BB: max allowed", 4);
        auto m = ready<V33>(Device(&host(), 2048, 8, 8, 64));
        const size_t calls = host().failCalls().size();
        const auto r = powerUp(*m, 64, Lists({3, 4}, c.bad));
        ASSERT_TRUE(r.ok) << (r.error ? r.error->text : "");
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(logged(c.line));
        ASSERT_EQ(host().failCalls().size(), calls + 1);
        EXPECT_EQ(host().failCalls().back().socketMask, 0x2);
        EXPECT_EQ(host().failCalls().back().address, 0u);
        EXPECT_EQ(host().failCalls().back().data, 1u);
        // Socket 0 is served: 3 and 4 on 61 and 60.
        EXPECT_EQ(translate(*m, 3)[0], 61u);
        EXPECT_EQ(translate(*m, 4)[0], 60u);
    }
    // The failed socket was the last one: the power-up answers 1.
    host().setRunSockets(0x2);
    auto m = ready<V33>(Device(&host(), 2048, 8, 8, 64));
    const auto r = powerUp(*m, 64, Lists({}, {3, 4, 5}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 1);
}

TEST_F(BbmDatalightV33, HeaderPagesCarryTheHeaderWithTheImagesSpareBytes)
{
    struct Case {
        const char* what;
        u32 main;
        u32 maxBad;      // 0: default
        u32 headerPages; // pages whose main area is the header's
    };
    const Case cases[] = {
        {"2048-byte pages", 2048, 0, 1},
        {"512-byte pages, 152-byte header", 512, 0, 1},
        {"512-byte pages, 512-byte header: one more page of FF", 512, 114, 2},
        {"512-byte pages, 600-byte header", 512, 136, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.maxBad != 0)
            host().setFeature("BB: max allowed", c.maxBad);
        else
            host().clearFeature("BB: max allowed");
        auto m = ready<V33>(Device(&host(), c.main));
        ASSERT_TRUE(powerUp(*m, 1024, Lists({}, {1023})).ok);
        imageBlock(1022);
        for (u32 page = 0; page < 3; ++page) {
            const PageAnswer a = ask(*m, 1022, page);
            ASSERT_EQ(a.result, 0);
            if (page >= c.headerPages) {
                EXPECT_EQ(a.bytes[0], imagePage(page)) << page;
                continue;
            }
            EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
            for (int s = 0; s < kNumSockets; ++s) {
                Bytes want = imagePage(page);
                const Bytes h = m->header(s);
                std::fill(want.begin(), want.begin() + static_cast<long>(c.main), 0xFF);
                for (size_t i = 0; i < c.main && page * c.main + i < h.size(); ++i)
                    want[i] = h[page * c.main + i];
                EXPECT_EQ(a.bytes[s], want) << page << " " << s;
            }
        }
        // The socket's header names its own blocks.
        EXPECT_EQ(ask(*m, 1022, 0).bytes[1][36], 0xFE);
        EXPECT_EQ(ask(*m, 1022, 0).bytes[0][36], 0xFF);
    }
}

TEST_F(BbmDatalightV33, SixteenBitDevicesTakeTheHeaderWordsExchanged)
{
    auto m = ready<V33>(Device(&host(), 2048, 64, 16));
    ASSERT_TRUE(powerUp(*m, 1024, Lists({})).ok);
    const Bytes h = m->header(2);
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 8), HexBytes("42 64 4D 42 2E 35 30 30"));
    EXPECT_EQ(Bytes(h.begin() + 16, h.begin() + 20), HexBytes("00 40 00 0B"));
    EXPECT_EQ(Bytes(h.begin() + 48, h.begin() + 52), HexBytes("03 FF 10 00"));
    // The CRC is that of the header in sequence order.
    Bytes seq = h;
    for (size_t i = 0; i + 1 < seq.size(); i += 2)
        std::swap(seq[i], seq[i + 1]);
    const u32 stored = u32(seq[44]) | u32(seq[45]) << 8 | u32(seq[46]) << 16 | u32(seq[47]) << 24;
    PutLE(seq, 44, 0);
    EXPECT_EQ(stored, ZlibCrc32(seq));
}

TEST_F(BbmDatalightV33, EveryBufferIsCheckedAndGivenBack)
{
    // The header buffers (four), then the page buffers (four).
    for (u32 after = 0; after < 8; ++after) {
        SCOPED_TRACE("allocation " + std::to_string(after));
        const size_t before = host().outstandingAllocs();
        {
            V33 m(Device(&host(), 2048));
            host().failAllocs(after, 1);
            const auto r = init(m);
            host().clearAllocFailures();
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, "NO enough memory gotten\n");
        }
        EXPECT_EQ(host().outstandingAllocs(), before);
    }
}

// The image bytes the header pages take are named: of image block 1022, the main areas of the
// header's pages (the header, then 0xFF); with BCM5892 also the tag and code bytes of their spare
// areas, on 16-bit devices at the image bytes of the words' other halves. Every byte the scheme
// hands out other than the image's lies in them; the spare area's other bytes stay the image's.
TEST_F(BbmDatalightV33, TheImageBytesTheHeaderPagesTakeAreNamed)
{
    struct Case {
        const char* what;
        bool bcm;
        u32 main;
        u8 width;
        u32 maxBad;  // 0: default
        i32 eccAt;   // "ECC store from"; -1: unset
        u32 pages;   // header pages
        std::vector<std::pair<size_t, size_t>> spare;  // named spare bytes first..last
    };
    const std::vector<Case> cases = {
        {"2048", false, 2048, 8, 0, -1, 1, {}},
        {"2048 x16", false, 2048, 16, 0, -1, 1, {}},
        {"512, 512-byte header", false, 512, 8, 114, -1, 2, {}},
        {"512, 600-byte header", false, 512, 8, 136, -1, 2, {}},
        {"BCM 512", true, 512, 8, 0, -1, 1, {{0, 4}, {8, 12}}},
        {"BCM 512 x16", true, 512, 16, 0, -1, 1, {{0, 3}, {5, 5}, {8, 11}, {13, 13}}},
        {"BCM 2048", true, 2048, 8, 0, -1, 1, {{1, 5}, {32, 45}}},
        {"BCM 2048 x16", true, 2048, 16, 0, -1, 1, {{0, 0}, {2, 5}, {32, 45}}},
        {"BCM 2048, codes from 0", true, 2048, 8, 0, 0, 1, {{0, 13}}},
        {"BCM 2048 x16, codes from 33", true, 2048, 16, 0, 33, 1, {{0, 0}, {2, 5}, {32, 32}, {34, 45}, {47, 47}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.maxBad != 0)
            host().setFeature("BB: max allowed", c.maxBad);
        else
            host().clearFeature("BB: max allowed");
        if (c.eccAt >= 0)
            host().setFeature("ECC store from", static_cast<u32>(c.eccAt));
        else
            host().clearFeature("ECC store from");
        const BB_SCHEME_PARAMS p = Device(&host(), c.main, 8, c.width);
        std::unique_ptr<BadBlockMgr> m;
        if (c.bcm)
            m = ready<Bcm>(p);
        else
            m = ready<V33>(p);
        const size_t bytes = pageBytes();
        Bytes mask(bytes, 0);
        std::fill_n(mask.begin(), c.main, 1);
        for (const auto& [first, last] : c.spare)
            std::fill(mask.begin() + static_cast<long>(c.main + first), mask.begin() + static_cast<long>(c.main + last + 1), 1);
        std::map<u32, Bytes> expected;
        for (u32 page = 0; page < c.pages; ++page)
            expected[page] = mask;
        std::map<u32, Bytes> named;
        for (u32 i = 0; i < m->ReplacedImagePagesCount(); ++i) {
            const BadBlockMgr::ImagePages r = m->ReplacedImagePages(i);
            ASSERT_EQ(r.block, 1022u);
            for (u32 page = r.first; page < r.first + r.count; ++page) {
                Bytes& got = named.emplace(page, Bytes(bytes, 0)).first->second;
                for (size_t b = r.byteFirst; b < std::min<size_t>(bytes, size_t{r.byteFirst} + r.byteCount); ++b)
                    got[b] = 1;
            }
        }
        EXPECT_EQ(named, expected);

        ASSERT_TRUE(powerUp(*m, 1024, Lists({}, {7}, {1023})).ok);
        imageBlock(1022);
        for (u32 page = 0; page <= c.pages; ++page) {
            const PageAnswer a = ask(*m, 1022, page);
            ASSERT_EQ(a.result, 0);
            const Bytes image = imagePage(page);
            for (size_t s = 0; s < kNumSockets; ++s)
                for (size_t b = 0; b < bytes; ++b)
                    if (a.bytes[s][b] != image[b]) {
                        ASSERT_EQ(named[page][b], 1) << "page " << page << " socket " << s << " byte " << b;
                    }
        }
    }
    host().clearFeature("BB: max allowed");
    host().clearFeature("ECC store from");
}

// ---------------------------------------------------------------- BCM5892

TEST_F(BbmDatalightV33, Bcm5892SpareTagAndCodesOfTheHeaderPages)
{
    struct Case {
        const char* what;
        u32 main;
        std::vector<std::pair<size_t, u8>> tag;
        size_t codesAt;
        size_t covered;
    };
    const Case cases[] = {
        {"512 + 16", 512, {{0, 0x42}, {1, 0x64}, {2, 0xD9}, {3, 0x12}, {4, 0x0F}}, 8, 8},
        {"2048 + 64", 2048, {{1, 0x0F}, {2, 0x42}, {3, 0x64}, {4, 0xD9}, {5, 0x12}}, 32, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready<Bcm>(Device(&host(), c.main));
        ASSERT_TRUE(powerUp(*m, 1024, Lists({}, {7})).ok);
        imageBlock(1022);
        const PageAnswer a = ask(*m, 1022, 0);
        for (int s = 0; s < kNumSockets; ++s) {
            const Bytes& got = a.bytes[s];
            const Bytes h = m->header(s);
            Bytes want = imagePage(0);
            std::fill(want.begin(), want.begin() + static_cast<long>(c.main), 0xFF);
            std::copy(h.begin(), h.end(), want.begin());
            const size_t sp = c.main;
            for (const auto& t : c.tag)
                want[sp + t.first] = t.second;
            const size_t sectors = c.main / 512;
            for (size_t k = 0; k < sectors; ++k) {
                const u32 g = ~SwEccByDefinition(want.data() + 512 * k, 512);
                for (size_t i = 0; i < 3; ++i)
                    want[sp + c.codesAt + 3 * k + i] = static_cast<u8>(g >> (8 * i));
            }
            Bytes work(512, 0xFF);
            std::copy(want.begin() + static_cast<long>(sp), want.begin() + static_cast<long>(sp + c.covered), work.begin());
            const u32 g = ~SwEccByDefinition(work.data(), 512);
            want[sp + c.codesAt + 3 * sectors] = static_cast<u8>(g);
            want[sp + c.codesAt + 3 * sectors + 1] = static_cast<u8>(((g >> 8) & 0xFF) >> 4 | ((g >> 16) << 4 & 0xF0));
            EXPECT_EQ(got, want) << s;
        }
        EXPECT_TRUE(logged("ECC result store from #" + std::to_string(c.codesAt) + " byte of spare area, 0 based.\n"));
        // Other pages are the image's.
        EXPECT_EQ(ask(*m, 1022, 1).bytes[0], imagePage(1));
    }
}

TEST_F(BbmDatalightV33, Bcm5892EccOffsetOnlyWhereCodesAndSpareCodeFit)
{
    // 2048 + 64: four sector codes (12 bytes) and the 2-byte spare code end inside the spare area
    // from offset 50 at most.
    struct Case {
        u32 value;
        u32 taken;
    };
    for (const Case& c : {Case{0, 0}, Case{50, 50}, Case{51, 32}, Case{64, 32}}) {
        SCOPED_TRACE(c.value);
        host().setFeature("ECC store from", c.value);
        const size_t from = logSize();
        auto m = ready<Bcm>(Device(&host(), 2048));
        ASSERT_TRUE(powerUp(*m, 1024, Lists({})).ok);
        EXPECT_TRUE(logged("ECC result store from #" + std::to_string(c.taken) + " byte of spare area, 0 based.\n", from));
        EXPECT_EQ(logged("WARNNING! The value " + std::to_string(c.value) +
                         " of [ECC store from] is invalid, max #50 allowed\n", from),
                  c.taken != c.value);
        imageBlock(1022);
        const Bytes page = ask(*m, 1022, 0).bytes[0];
        // The spare code follows the four sector codes.
        Bytes work(512, 0xFF);
        std::copy(page.begin() + 2048, page.begin() + 2048 + 32, work.begin());
        if (c.taken >= 32) {
            EXPECT_EQ(page[2048 + c.taken + 12], static_cast<u8>(~SwEccByDefinition(work.data(), 512)));
        }
    }
    // Only 512- and 2048-byte pages have a tag place.
    auto m = std::make_unique<Bcm>(Device(&host(), 4096));
    const auto r = init(*m);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Page size note supported yet!\n");
}

TEST_F(BbmDatalightV33, DestructorsAnnounceTheClassTree)
{
    DebugCapture capture;
    { V33 m(Device(&host(), 2048)); }
    EXPECT_EQ(capture.pieces(), (std::vector<std::string>{"BBMgrDatalight_v33: dtor\n", "BadBlockMgr: dtor\n"}));
    capture.clear();
    { Bcm m(Device(&host(), 2048)); }
    EXPECT_EQ(capture.pieces(),
              (std::vector<std::string>{"BBMgrDatalight_v33_BCM5892 construct\n", "BBMgrDatalight_v33_BCM5892 Destruct()\n",
                                        "BBMgrDatalight_v33: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
