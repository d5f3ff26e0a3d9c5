// "MTK NAND FDM 4.5" on this module's x16 device (1024 blocks of 64 pages of 2048 + 64 bytes, the
// small-page spare layout) and, for the spare layouts, on x8-2k: the version-2 spare layout, the
// FOTA super block (header, range page with its sum, list page) and the partition list with
// RESB markers byte by byte, the code partitions in reserved spans per socket, the host's block
// selection, the settings; and the mends (a partition pushed past its span, or code blocks into
// the file system, fails the socket; unplaced blocks get no device block and no page; no socket
// left answers 1; layouts that do not fit and missing memory are refused).
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/format/BBMgr_MTK_FDM45.h"
#include "bbm/format/MtkLayout.h"
#include "include/AlgError.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Geometries.h"
#include "tests/support/RefCodes.h"
#include "tests/support/SchemeKit.h"
#include "tests/support/SchemePowerUp.h"

namespace {

using namespace bbmtest;
using namespace testkit;

constexpr u32 kD = 1024;
constexpr u32 kPages = 64;
constexpr u32 kMain = 2048;
constexpr u32 kSpare = 64;
constexpr u32 kPageBytes = kMain + kSpare;
constexpr u32 kBlockBytes = kPages * kPageBytes;
constexpr u32 kNone = 0xFFFFFFFFu;

using Bytes = std::vector<u8>;

// The version-2 codes from the textbook address parities (q = 0..2 columns, 3.. lines of the
// byte index), every parity complemented: 256 bytes into 3 bytes, 8 bytes into 2.
Bytes ref256(const u8* d)
{
    const auto p = refcodes::AddressParities(d, 256, 11);
    auto L = [&](int k, int v) { return 1 ^ p[size_t(k + 3)][size_t(v)]; };
    auto C = [&](int n, int v) { return 1 ^ p[size_t(n)][size_t(v)]; };
    u32 b0 = 0, b1 = 0, b2 = 0;
    for (int k = 1; k <= 7; ++k)
        b0 |= u32(L(k, 0)) << (k - 1);
    for (int k = 5; k <= 7; ++k)
        b1 |= u32(L(k, 1)) << (k - 5);
    for (int n = 0; n < 3; ++n)
        b1 |= u32(C(n, 0)) << (4 + n), b2 |= u32(C(n, 1)) << n;
    b1 |= u32(L(0, 0)) << 7;
    for (int k = 0; k <= 4; ++k)
        b2 |= u32(L(k, 1)) << (3 + k);
    return {u8(b0), u8(b1), u8(b2)};
}

Bytes ref8(const u8* d)
{
    const auto p = refcodes::AddressParities(d, 8, 7);
    u32 lo = 0, hi = 0;
    for (int q = 0; q < 7; ++q) {
        lo |= u32(1 ^ p[size_t(q)][0]) << q;
        hi |= u32(1 ^ p[size_t(q)][1]) << q;
    }
    return {u8(lo), u8(hi)};
}

// The FDM 4.x sector code in its layout, from the textbook SmartMedia parities.
std::array<u8, 4> refCodeV1(const u8* sector)
{
    const std::array<u8, 3> sm = refcodes::SmartMedia512(sector, false);
    const u32 v = u32(sm[0]) | u32(sm[1]) << 8 | u32(sm[2]) << 16;
    std::array<u8, 4> out{};
    for (int set = 0; set < 2; ++set) {
        u32 lo = 0;
        for (int n = 0; n < 3; ++n)
            lo |= ((v >> (18 + 2 * n + set)) & 1u) << n;
        for (int k = 0; k < 5; ++k)
            lo |= ((v >> (2 * k + set)) & 1u) << (3 + k);
        u32 hi = 0;
        for (int k = 5; k < 9; ++k)
            hi |= ((v >> (2 * k + set)) & 1u) << (k - 5);
        out[2 * set] = u8(lo);
        out[2 * set + 1] = u8(hi);
    }
    return out;
}

u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24; }
void put32(Bytes& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = u8(v >> (8 * i));
}

using Bad = PerSocket<std::vector<u32>>;
Bad bad4(std::vector<u32> a, std::vector<u32> b, std::vector<u32> c, std::vector<u32> d)
{
    return Bad{std::move(a), std::move(b), std::move(c), std::move(d)};
}

// ---------------------------------------------------------------- spare layout

using Fdm45Spare = BbmFixture;

TEST_F(Fdm45Spare, Version2LayoutBySizeAndPageKind)
{
    // Where G of main half-sector h goes (spare offset), where H of 8 spare bytes goes; nothing
    // else of the spare area changes (no checksum, no pattern value).
    struct Case {
        const char* geometry;
        bool pattern;
        std::vector<std::pair<u32, u32>> g;  // spare offset, main byte offset
        std::vector<std::pair<u32, u32>> h;  // spare offset, spare bytes covered
    };
    const Case cases[] = {
        {"x16", false, {{8, 0}, {11, 256}}, {}},
        {"x16", true, {{8, 0}, {11, 256}}, {{14, 0}}},
        {"x8-512", true, {{8, 0}, {11, 256}}, {{14, 0}}},
        {"x8-2k", false, {{8, 0}, {11, 256}, {24, 512}, {27, 768}, {40, 1024}, {43, 1280}, {56, 1536}, {59, 1792}}, {}},
        {"x8-2k", true, {{8, 0}, {11, 256}, {24, 512}, {27, 768}}, {{14, 0}, {30, 16}}},
    };
    std::mt19937 rng(102);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.geometry) + (c.pattern ? " pattern" : " data"));
        BB_SCHEME_PARAMS p = schemeParams(geometry(c.geometry), &host());
        SchemePtr scheme(BBMgr_MTK_FDM45::Construct(&p));
        const u32 main = p.page_size * p.data_width / 8, spareBytes = p.spare_sz * p.data_width / 8;
        Bytes page(main + spareBytes);
        for (u8& b : page)
            b = u8(rng());
        Bytes want(page.begin() + main, page.end());
        for (auto [at, from] : c.g) {
            const Bytes g = ref256(page.data() + from);
            std::copy(g.begin(), g.end(), want.begin() + at);
        }
        for (auto [at, from] : c.h) {
            const Bytes h = ref8(want.data() + from);  // over the spare bytes in front, as they stand
            std::copy(h.begin(), h.end(), want.begin() + at);
        }
        MtkLayout::SetSpareAreaValuesVer2(*scheme, page.data(), page.data() + main, c.pattern);
        EXPECT_EQ(Bytes(page.begin() + main, page.end()), want);
    }
}

// ---------------------------------------------------------------- the scheme

struct Part {
    u32 start, size, codeFlag, mrFlag, maxBlocks;
};

// Partition 1 at 0-2, partition 2 (the super block) at 3-4,
// partition 3 at 5-7 with a span of 5 and map pages, partition 4 at 8-9 with a span of 4 (RESB),
// partition 5 at 10-11 without a span, the gap 12-19, the file system from 20: one region
// (20-275), four logical blocks (image 20-23), the pattern block 24, the position table 25.
const std::vector<Part> kLayout = {
    {0, 3, 1, 0, 0}, {3, 2, 1, 2, 0}, {5, 3, 1, 1, 5}, {8, 2, 1, 2, 4}, {10, 2, 1, 0, 0}, {20, 256, 0, 0, 4}};
// Socket 1 clean; 2 bad in the skipped area; 3 bad inside the spans of partitions 3 and 4; 4 bad
// at partition 3's first block and in the file system.
const Bad kBad = bad4({}, {4}, {6, 11}, {5, 21});
// Image block -> device block per socket (image blocks 0-11, 20-24).
const u32 kBlocks[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 22, 23, 24};
const u32 kMap[4][17] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 14, 15, 21, 22, 23, 24, 20},
    {0, 1, 2, 3, 5, 6, 7, 8, 11, 12, 15, 16, 21, 22, 23, 24, 20},
    {0, 1, 2, 3, 4, 5, 7, 8, 10, 12, 14, 15, 21, 22, 23, 24, 20},
    {0, 1, 2, 3, 4, 6, 7, 8, 11, 12, 15, 16, 22, 23, 24, 25, 20},
};

class Fdm45Scheme : public BbmFixture {
protected:
    void SetUp() override
    {
        BbmFixture::SetUp();
        host().setBlockCount(kD);
    }
    void TearDown() override
    {
        scheme.reset();
        BbmFixture::TearDown();
    }

    // The 80 partition settings (unused partitions: Start 0xFFFFFFFF, CodeFlag 1, MRFlag
    // unusedMR), "Version" and "Feature set".
    void setParts(const std::vector<Part>& parts, u32 version, u32 feature, u32 unusedMR = 0)
    {
        for (u32 i = 0; i < 16; ++i) {
            const Part p = i < parts.size() ? parts[i] : Part{kNone, 0, 1, unusedMR, 0};
            const std::string head = "MTK Partition " + std::to_string(i + 1) + " ";
            host().setFeature(head + "Start", p.start);
            host().setFeature(head + "Size", p.size);
            host().setFeature(head + "CodeFlag", p.codeFlag);
            host().setFeature(head + "MRFlag", p.mrFlag);
            host().setFeature(head + "Max blocks", p.maxBlocks);
        }
        host().setFeature("Version", version);
        host().setFeature("Feature set", feature);
    }

    // An image of `blocks` blocks: main byte i of page (b, p) = (b * 3 + p + i) & 0x7F, spare
    // bytes 0xFF; the position table (LE32) at the start of block posBlock.
    void setImage(u32 blocks, const std::vector<u32>& positions, u32 posBlock)
    {
        std::vector<u8> image(static_cast<size_t>(blocks) * kBlockBytes, 0xFF);
        for (u32 b = 0; b < blocks; ++b)
            for (u32 p = 0; p < kPages; ++p)
                for (u32 i = 0; i < kMain; ++i)
                    image[(size_t(b) * kPages + p) * kPageBytes + i] = u8((b * 3 + p + i) & 0x7F);
        if (posBlock < blocks)
            for (size_t k = 0; k < positions.size(); ++k)
                for (int j = 0; j < 4; ++j)
                    image[size_t(posBlock) * kBlockBytes + 4 * k + j] = u8(positions[k] >> (8 * j));
        host().setImage(std::move(image));
        m_blocks = blocks;
    }

    BB_SCHEME_PARAMS params() { return schemeParams(geometry("x16"), &host()); }

    void build()
    {
        BB_SCHEME_PARAMS p = params();
        scheme.reset(BBMgr_MTK_FDM45::Construct(&p));
        ASSERT_NE(scheme, nullptr);
        ASSERT_EQ(scheme->Initialize(), 0);
    }

    // The standard layout and image, built and powered up with these bad blocks.
    void standard(const Bad& bad, u32 version = 2, u32 feature = 0, const std::vector<Part>& parts = kLayout)
    {
        setParts(parts, version, feature, 2);
        setImage(26, {0, 1, 2, 3}, 25);
        build();
        ASSERT_EQ(SchemePowerUp(*scheme, kD, bad).readNotify, 0);
    }

    // The page the scheme answers for each socket (nullptr: none).
    std::array<const u8*, 4> pageOf(u32 blk, u32 page, BadBlockMgr::DATA_MODE_E* modeOut = nullptr)
    {
        ImagePageInfo info{};
        info.BufStart = host().image().data();
        info.BufLast = host().image().data() + host().image().size() - 1;
        info.BufImageOffset = 0;
        info.FirstSector = 0;
        info.NumSectors = m_blocks;
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
        u8* buf[4] = {};
        EXPECT_EQ(scheme->PageDataGet(blk, page, mode, buf, info), 0);
        if (modeOut != nullptr)
            *modeOut = mode;
        return {buf[0], buf[1], buf[2], buf[3]};
    }
    // Copies of the answered pages (the scheme's buffers serve the next request).
    std::array<Bytes, 4> copies(u32 blk, u32 page)
    {
        const std::array<const u8*, 4> pages = pageOf(blk, page);
        std::array<Bytes, 4> out;
        for (int s = 0; s < 4; ++s)
            if (pages[s] != nullptr)
                out[s].assign(pages[s], pages[s] + kPageBytes);
        return out;
    }
    const u8* imagePage(u32 blk, u32 page) { return host().image().data() + (size_t(blk) * kPages + page) * kPageBytes; }
    Bytes imageCopy(u32 blk, u32 page) { return Bytes(imagePage(blk, page), imagePage(blk, page) + kPageBytes); }
    // The image page with version-2 data codes in its spare area (small page: G(0), G(1)).
    static void withDataCodes(Bytes& page)
    {
        const Bytes g0 = ref256(page.data()), g1 = ref256(page.data() + 256);
        std::copy(g0.begin(), g0.end(), page.begin() + kMain + 8);
        std::copy(g1.begin(), g1.end(), page.begin() + kMain + 11);
    }

    SchemePtr scheme;
    u32 m_blocks = 0;
};

TEST_F(Fdm45Scheme, InitializeReadsTheSettingsAndSelectsTheLayoutsBlocks)
{
    setParts(kLayout, 2, 0);
    setImage(26, {0, 1, 2, 3}, 25);
    DebugCapture debug;
    build();
    // The first blocks of partitions 1-5 and the pattern block on; the gap, the position table and
    // every block behind it off; one commit; no debug lines of the FDM 4.x form.
    EXPECT_EQ(FlagRuns(host()), "0:1 3:1 5:1 8:1 10:1 24:1 12-19:0 25-1023:0");
    EXPECT_EQ(host().commitPositions().size(), 1u);
    EXPECT_EQ(scheme->LayoutImageBlocks().first, 24u);
    EXPECT_EQ(scheme->LayoutImageBlocks().last, 25u);
    for (const std::string& line : debug.pieces())
        EXPECT_EQ(line.find("m_region_num"), std::string::npos) << line;
    // Every one of the 82 settings is mandatory.
    for (const char* key : {"MTK Partition 16 Max blocks", "MTK Partition 7 MRFlag", "Version", "Feature set"}) {
        SCOPED_TRACE(key);
        setParts(kLayout, 2, 0);
        host().clearFeature(key);
        BB_SCHEME_PARAMS p = params();
        SchemePtr s(BBMgr_MTK_FDM45::Construct(&p));
        EXPECT_THROW(s->Initialize(), AlgErrorRaised);
        EXPECT_EQ(lastError().code, 553u);
        EXPECT_EQ(lastError().text, std::string("Missing parameter: ") + key);
    }
}

TEST_F(Fdm45Scheme, ReservedSpansPlaceEachSocketsCodePartitions)
{
    standard(kBad);
    const std::vector<DeviceBlocks> dev = TranslateAll(*scheme, 25);
    for (int s = 0; s < 4; ++s)
        for (size_t i = 0; i < std::size(kBlocks); ++i)
            EXPECT_EQ(dev[kBlocks[i]][s], kMap[s][i]) << "socket " << s << " image block " << kBlocks[i];
    // The gap is placed nowhere.
    EXPECT_EQ(dev[12], (DeviceBlocks{kNone, kNone, kNone, kNone}));
    EXPECT_TRUE(host().failCalls().empty());
}

TEST_F(Fdm45Scheme, FotaSuperBlockPerSocket)
{
    standard(kBad);
    const std::array<Bytes, 4> header = copies(3, 0), ranges = copies(3, 1), list = copies(3, 2);
    // F, L, end (F + Max blocks - 1, or L) of partitions 3, 4, 5 per socket.
    const u32 range[4][9] = {{5, 7, 9, 10, 11, 13, 14, 15, 15},
                             {6, 8, 10, 11, 12, 14, 15, 16, 16},
                             {5, 8, 9, 10, 12, 13, 14, 15, 15},
                             {6, 8, 10, 11, 12, 14, 15, 16, 16}};
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        ASSERT_FALSE(header[s].empty() || ranges[s].empty() || list[s].empty());
        // Page 0: the 31-byte text, no terminator, the rest and the spare area as the image.
        Bytes want = imageCopy(3, 0);
        const char text[] = "MTK_FOTA_SUPER_BLOCK_HEADER_V01";
        std::copy(text, text + 31, want.begin());
        EXPECT_EQ(header[s], want);

        // Page 1: image bytes 0-3, the count 5 - 2, the entries, 0xFF at 128-143, zeros to 267,
        // the sum of the 67 words in front at 268.
        want = imageCopy(3, 1);
        put32(want, 4, 3);
        for (u32 i = 0; i < 9; ++i)
            put32(want, 8 + 4 * i, range[s][i]);
        std::fill(want.begin() + 44, want.begin() + 128, 0x00);
        std::fill(want.begin() + 128, want.begin() + 144, 0xFF);
        std::fill(want.begin() + 144, want.begin() + 268, 0x00);
        u32 sum = 0;
        for (u32 at = 0; at < 268; at += 4)
            sum += le32(want.data() + at);
        put32(want, 268, sum);
        withDataCodes(want);
        EXPECT_EQ(ranges[s], want);

        // Page 2: partitions 3.. at 8 (j - 1): device block and marker (ENFB for MRFlag 1, RESB
        // for 2, the image's bytes for 0), zeros behind the code partitions, the count at 88.
        want = imageCopy(3, 2);
        const u32 firsts[3] = {range[s][0], range[s][3], range[s][6]};
        for (u32 j = 2; j <= 11; ++j)
            put32(want, 8 * (j - 1), j < 5 ? firsts[j - 2] : 0);
        std::memcpy(want.data() + 12, "ENFB", 4);
        std::memcpy(want.data() + 20, "RESB", 4);
        for (u32 j = 6; j <= 11; ++j)  // the unused partitions 7-12 have MRFlag 2
            std::memcpy(want.data() + 8 * (j - 1) + 4, "RESB", 4);
        put32(want, 88, 3);
        withDataCodes(want);
        EXPECT_EQ(list[s], want);
    }
    // The checksum of socket 1 written out: image word 0x0D0C0B0A, count 3, the entries (98 in
    // all) and four words of 0xFFFFFFFF.
    EXPECT_EQ(le32(ranges[0].data() + 268), 0x0D0C0B0Au + 3 + 5 + 7 + 9 + 10 + 11 + 13 + 14 + 15 + 15 - 4);
    EXPECT_EQ(le32(ranges[0].data() + 268), 0x0D0C0B6Cu);
    // The last page of the block is no partition list in this layout; partition 3's first block
    // carries its map page: Size entries from image block Start + 1 on (the last one is the block
    // behind the partition, as in the FDM 4.x layout).
    BadBlockMgr::DATA_MODE_E mode;
    EXPECT_EQ(pageOf(3, kPages - 1, &mode)[0], imagePage(3, kPages - 1));
    EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
    const std::array<Bytes, 4> map = copies(5, 0);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(le32(map[s].data()), kMap[s][6]);
        EXPECT_EQ(le32(map[s].data() + 4), kMap[s][7]);
        EXPECT_EQ(le32(map[s].data() + 8), kMap[s][8]);
        EXPECT_EQ(std::memcmp(map[s].data() + 12, imagePage(5, 0) + 12, kMain - 12), 0);
    }
}

TEST_F(Fdm45Scheme, PartitionListWithFeatureBit0AndTheFdm4Codes)
{
    // Feature set 3 (bit 0 set, bit 1 unused), Version 1: the code area skips bad blocks from
    // block 0, the list page in the last page of partition 2's first block with RESB markers and a
    // 32-bit count, the FDM 4.x sector code and checksum; pages 0-2 stay the image's.
    standard(kBad, 1, 3);
    const u32 starts[4][4] = {{3, 5, 8, 10}, {3, 6, 9, 11}, {3, 5, 9, 12}, {3, 6, 9, 11}};
    const std::array<Bytes, 4> list = copies(3, kPages - 1);
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        ASSERT_FALSE(list[s].empty());
        Bytes want = imageCopy(3, kPages - 1);
        for (u32 j = 1; j <= 10; ++j)
            put32(want, 8 * j, j < 5 ? starts[s][j - 1] : 0);
        std::memcpy(want.data() + 12, "RESB", 4);  // partition 2
        std::memcpy(want.data() + 20, "ENFB", 4);  // partition 3
        std::memcpy(want.data() + 28, "RESB", 4);  // partition 4
        for (u32 j = 6; j <= 10; ++j)              // unused partitions 7-11
            std::memcpy(want.data() + 8 * j + 4, "RESB", 4);
        put32(want, 88, 4);
        const std::array<u8, 4> e = refCodeV1(want.data());
        std::copy(e.begin(), e.end(), want.begin() + kMain + 8);
        u32 sum = 0;
        for (u32 i = 0; i + 2 < kSpare; i += 2)
            sum += want[kMain + i] + 256u * want[kMain + i + 1];
        want[kMain + 62] = u8(sum);
        want[kMain + 63] = u8(sum >> 8);
        EXPECT_EQ(list[s], want);
        EXPECT_EQ(TranslateAll(*scheme, 12)[11][s], starts[s][3] + 1);
    }
    BadBlockMgr::DATA_MODE_E mode;
    for (u32 page : {0u, 1u, 2u}) {
        EXPECT_EQ(pageOf(3, page, &mode)[0], imagePage(3, page)) << page;
        EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
    }
}

TEST_F(Fdm45Scheme, PatternPageKeepsTheSpareValueAndChecksumPlaces)
{
    // Version 2: V at 64 and 320 of the main area; the spare area gets G(0), G(1) and H over its
    // first 8 bytes, and keeps the image's bytes at 12-13 (no value) and 62-63 (no checksum).
    standard(kBad);
    const std::array<Bytes, 4> pattern = copies(24, 0);
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        Bytes want = imageCopy(24, 0);
        put32(want, 64, s == 3 ? 13 : 12);
        put32(want, 320, s == 3 ? 13 : 12);
        withDataCodes(want);
        const Bytes h = ref8(want.data() + kMain);
        std::copy(h.begin(), h.end(), want.begin() + kMain + 14);
        EXPECT_EQ(pattern[s], want);
    }
}

TEST_F(Fdm45Scheme, FileSystemBehindPartition2UsesNoSpans)
{
    // Partition 3 is the file system: E = 2, the code area skips from block 0, both counts are 0
    // and every range and list entry is zero.
    const std::vector<Part> parts = {{0, 3, 1, 0, 0}, {3, 2, 1, 1, 7}, {8, 256, 0, 1, 4}};
    setParts(parts, 2, 0);
    setImage(14, {0, 1, 2, 3}, 13);
    build();
    ASSERT_EQ(SchemePowerUp(*scheme, kD, bad4({}, {1}, {}, {})).readNotify, 0);
    EXPECT_EQ(TranslateAll(*scheme, 5)[4], (DeviceBlocks{4, 5, 4, 4}));
    const std::array<Bytes, 4> ranges = copies(3, 1), list = copies(3, 2);
    Bytes wantRanges = imageCopy(3, 1);
    std::fill(wantRanges.begin() + 4, wantRanges.begin() + 268, 0x00);
    std::fill(wantRanges.begin() + 128, wantRanges.begin() + 144, 0xFF);
    put32(wantRanges, 268, 0x0D0C0B0Au - 4);
    withDataCodes(wantRanges);
    Bytes wantList = imageCopy(3, 2);
    for (u32 j = 2; j <= 11; ++j)
        put32(wantList, 8 * (j - 1), 0);
    std::memcpy(wantList.data() + 12, "ENFB", 4);  // the file system's MRFlag 1
    put32(wantList, 88, 0);
    withDataCodes(wantList);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(ranges[s], wantRanges) << s;
        EXPECT_EQ(list[s], wantList) << s;
    }
}

TEST_F(Fdm45Scheme, PlacementsPastTheirRoomFailTheSocket)
{
    // Each case fails socket index 1 (DUT3) only.
    struct Case {
        const char* what;
        std::vector<u32> bad;
        const char* text;
    };
    const Case cases[] = {
        // Partition 3 on 5, 9, 10 passes its span 5-9; partition 4 would begin at 10.
        {"span", {6, 7, 8}, "Found too many bad blocks in partition 3: it passes its 5 reserved blocks, on DUT3 \n"},
        // Partition 5 from 14 on: 19 and 20, the file system's first block.
        {"file system", {14, 15, 16, 17, 18}, "Found too many bad blocks in code area: block 11 lands on 20, on DUT3 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scheme.reset();
        host().setBlockCount(kD);
        host().prepareRun();
        const size_t before = host().failCalls().size();
        standard(bad4({}, c.bad, {}, {}));
        const std::vector<std::string> calls = FailCallTexts(host());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()), (std::vector<std::string>{"6/0x2/0/1"}));
        EXPECT_EQ(host().eventLog().back(), c.text);
    }
}

TEST_F(Fdm45Scheme, UnplacedBlocksGetNoDeviceBlockAndNoPage)
{
    // Partition 4 at 9-10 and partition 5 at 12-13 leave image block 8 and 11 between them
    // unplaced: no device block (not the last one) and no page on any socket.
    std::vector<Part> parts = kLayout;
    parts[3].start = 9;
    parts[4].start = 12;
    standard(kBad, 2, 0, parts);
    for (u32 blk : {8u, 11u}) {
        DebugCapture debug;
        DeviceBlocks dev{};
        scheme->BlockNumTranslate(blk, dev.data());
        EXPECT_EQ(dev, (DeviceBlocks{kNone, kNone, kNone, kNone})) << blk;
        EXPECT_EQ(debug.pieces().front(), "unused " + std::to_string(blk) + " blk in 0 has called\n");
        BadBlockMgr::DATA_MODE_E mode;
        EXPECT_EQ(pageOf(blk, 1, &mode), (std::array<const u8*, 4>{nullptr, nullptr, nullptr, nullptr})) << blk;
        EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_PER_DUT);
    }
}

TEST_F(Fdm45Scheme, NoSocketLeftAnswersOne)
{
    // One region, 243 logical blocks: one bad block allowed in 20..276.
    std::vector<Part> parts = kLayout;
    parts[5].maxBlocks = 243;
    setParts(parts, 2, 0);
    setImage(265, std::vector<u32>(243, 0), 264);
    build();
    host().scriptFailAnswers({false});
    EXPECT_EQ(SchemePowerUp(*scheme, kD, bad4({100, 276}, {}, {}, {})).readNotify, 1);
    EXPECT_EQ(host().eventLog().back(), "Found too many bad blocks in FS area: 2, on DUT4, max allowed is 1 \n");
}

TEST_F(Fdm45Scheme, LayoutsThatDoNotFitAndMissingMemoryAreRefused)
{
    struct Case {
        const char* what;
        std::vector<Part> parts;
        u32 feature;
        u32 memLimit;
        const char* text;
    };
    std::vector<Part> unusedSpan = kLayout, pastFs = kLayout, fsFirst = {{0, 256, 0, 0, 4}, {300, 2, 1, 1, 0}};
    unusedSpan[3].start = kNone;
    pastFs[4].size = 11;
    const Case cases[] = {
        {"span partition not in use", unusedSpan, 0, 0, "Partition 4 must lie in front of the file system partition."},
        {"span partition into the file system", pastFs, 0, 0, "Partition 5 must lie in front of the file system partition."},
        {"file system first", fsFirst, 0, 0, "The file system partition must follow a code partition."},
        {"no memory for the maps", kLayout, 0, 1000, "No Enough memory allocated\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setParts(c.parts, 2, c.feature);
        if (c.memLimit != 0)
            host().setMemLimit(c.memLimit);
        BB_SCHEME_PARAMS p = params();
        SchemePtr s(BBMgr_MTK_FDM45::Construct(&p));
        EXPECT_THROW(s->Initialize(), AlgErrorRaised);
        EXPECT_EQ(lastError().code, 553u);
        EXPECT_EQ(lastError().text, c.text);
    }
    // With the partition list (bit 0 set) the spans are not used, and the same layout is taken.
    host().setMemLimit(sim::Host::DEFAULT_MEM_LIMIT);
    setParts(pastFs, 2, 1);
    BB_SCHEME_PARAMS p = params();
    SchemePtr s(BBMgr_MTK_FDM45::Construct(&p));
    EXPECT_EQ(s->Initialize(), 0);
}

TEST_F(Fdm45Scheme, PositionTableMustArriveWhole)
{
    setParts(kLayout, 2, 0);
    setImage(25, {}, 25);  // the image ends in front of the position table
    build();
    EXPECT_THROW(SchemePowerUp(*scheme, kD, bad4({}, {}, {}, {})), AlgErrorRaised);
    EXPECT_EQ(lastError().code, 552u);
    EXPECT_EQ(lastError().text, "ImageBufGet Failed");
}

TEST_F(Fdm45Scheme, DestructorRunsTheClassTree)
{
    BB_SCHEME_PARAMS p = params();
    DebugCapture debug;
    SchemePtr s(BBMgr_MTK_FDM45::Construct(&p));
    EXPECT_EQ(debug.pieces().back(), "BBMgr_MTK_FDM45: ctor\n");
    debug.clear();
    s.reset();
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_MTK_FDM45: dtor\n", "BBMgr_Qualcomm: dtor\n",
                                                        "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
