// "MTK File Trans format" on this module's x16 device (1024 blocks of 64 pages of 2048 + 64
// bytes; 1024-word pages take the small-page spare layout): the sector code against its vectors and
// the textbook parities, the spare checksum, the boot map, the partition list, the map pages and
// the pattern pages byte by byte, the host's block selection, the region walk over the position
// table per socket, the file-system budget, and the mends (unplaced blocks get no device block
// and no page, a map page ending exactly at the partition's size is patched, code blocks stay out
// of the file-system area, region capacities never wrap, placements never collide, the position
// table must arrive whole, undefined layouts and missing memory are refused).
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/format/BBMgr_MTK.h"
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

// The textbook line/column parities in the scheme's byte layout: byte 0 = C(0..2,0) L(0..4,0),
// byte 1 = L(5..8,0), byte 2 = C(0..2,1) L(0..4,1), byte 3 = L(5..8,1); LP2k/LP2k+1 = L(k,0/1),
// CP0..CP5 = C(0,0) C(0,1) C(1,0) C(1,1) C(2,0) C(2,1).
std::array<u8, 4> refCode(const u8* sector)
{
    const std::array<u8, 3> sm = refcodes::SmartMedia512(sector, false);
    const u32 v = u32(sm[0]) | u32(sm[1]) << 8 | u32(sm[2]) << 16;
    auto lp = [&](int k, int set) { return (v >> (2 * k + set)) & 1u; };
    auto cp = [&](int n, int set) { return (v >> (18 + 2 * n + set)) & 1u; };
    std::array<u8, 4> out{};
    for (int set = 0; set < 2; ++set) {
        u32 lo = cp(0, set) | cp(1, set) << 1 | cp(2, set) << 2;
        for (int k = 0; k < 5; ++k)
            lo |= lp(k, set) << (3 + k);
        u32 hi = 0;
        for (int k = 5; k < 9; ++k)
            hi |= lp(k, set) << (k - 5);
        out[2 * set] = u8(lo);
        out[2 * set + 1] = u8(hi);
    }
    return out;
}

// A plain sum of the 16-bit little-endian words of the spare area except the last.
u16 refSum(const u8* spare, u32 bytes)
{
    u32 sum = 0;
    for (u32 i = 0; i + 2 < bytes; i += 2)
        sum += spare[i] + 256u * spare[i + 1];
    return u16(sum);
}

using Bad = PerSocket<std::vector<u32>>;
Bad bad4(std::vector<u32> a, std::vector<u32> b, std::vector<u32> c, std::vector<u32> d)
{
    return Bad{std::move(a), std::move(b), std::move(c), std::move(d)};
}

u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24; }

TEST(MtkCodes, SectorCodeVectorsAndTextbookParities)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, u8>> bytes;  // on a zero sector
        u8 fill;
        std::array<u8, 4> code;
    };
    const Case cases[] = {
        {"all 0x00", {}, 0x00, {0x00, 0x00, 0x00, 0x00}},
        {"all 0xFF", {}, 0xFF, {0x00, 0x00, 0x00, 0x00}},
        {"0x01 at byte 100", {{100, 0x01}}, 0x00, {0xDF, 0x0C, 0x20, 0x03}},
    };
    for (const Case& c : cases) {
        std::vector<u8> sector(512, c.fill);
        for (auto [at, v] : c.bytes)
            sector[at] = v;
        u8 code[4] = {0x55, 0x55, 0x55, 0x55};
        MtkLayout::GetECCVal(sector.data(), code);
        EXPECT_EQ((std::array<u8, 4>{code[0], code[1], code[2], code[3]}), c.code) << c.what;
    }
    std::mt19937 rng(8101);
    for (int round = 0; round < 50; ++round) {
        std::vector<u8> sector(512);
        for (u8& b : sector)
            b = u8(rng());
        u8 code[4];
        MtkLayout::GetECCVal(sector.data(), code);
        EXPECT_EQ((std::array<u8, 4>{code[0], code[1], code[2], code[3]}), refCode(sector.data())) << round;
        // A flipped bit changes twelve code bits (one of every pair).
        sector[rng() % 512] ^= u8(1u << (rng() % 8));
        u8 after[4];
        MtkLayout::GetECCVal(sector.data(), after);
        EXPECT_EQ(__builtin_popcount(le32(code) ^ le32(after)), 12) << round;
    }
}

TEST(MtkCodes, SpareChecksumSumsEveryWordButTheLast)
{
    // 16 bytes: words 0x0201 .. 0x0E0D (7 words, sum 0x3831), the last word ignored.
    std::vector<u8> small = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xAA, 0xBB};
    EXPECT_EQ(MtkLayout::SpareChecksum(small.data(), 16), 0x3831);
    // 64 bytes of 0xFF: 31 x 0xFFFF wraps to 0xFFE1.
    std::vector<u8> large(64, 0xFF);
    EXPECT_EQ(MtkLayout::SpareChecksum(large.data(), 64), 0xFFE1);
}

using MtkSpare = BbmFixture;

TEST_F(MtkSpare, SpareLayoutsBySizeAndPageKind)
{
    // Where the sector codes, the checksum (sum of all words but the last) or the pattern value go:
    // small pages (any size but 2048 words) and large pages.
    struct Case {
        const char* geometry;
        bool pattern;
        std::vector<std::pair<u32, u32>> codes;  // spare offset, sector
        int valueAt;                             // pattern value offset, or -1
        int sumAt;                               // checksum offset, or -1
    };
    const Case cases[] = {
        {"x8-512", false, {{8, 0}}, -1, 14},
        {"x8-512", true, {{0, 0}}, 12, -1},
        {"x16", false, {{8, 0}}, -1, 62},
        {"x16", true, {{0, 0}}, 12, -1},
        {"x8-2k", false, {{44, 0}, {48, 1}, {52, 2}, {56, 3}}, -1, 62},
        {"x8-2k", true, {{8, 0}, {24, 1}}, 4, -1},
    };
    std::mt19937 rng(63);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.geometry) + (c.pattern ? " pattern" : " data"));
        BB_SCHEME_PARAMS p = schemeParams(geometry(c.geometry), &host());
        SchemePtr scheme(BBMgr_MTK::Construct(&p));
        const u32 main = p.page_size * p.data_width / 8, spareBytes = p.spare_sz * p.data_width / 8;
        std::vector<u8> page(main + spareBytes, 0xFF);
        for (u32 i = 0; i < main; ++i)
            page[i] = u8(rng());
        std::vector<u8> want(page.begin() + main, page.end());
        for (auto [at, sector] : c.codes) {
            const std::array<u8, 4> e = refCode(page.data() + 512 * sector);
            std::copy(e.begin(), e.end(), want.begin() + at);
        }
        if (c.valueAt >= 0) {
            want[c.valueAt] = 0x0D;
            want[c.valueAt + 1] = want[c.valueAt + 2] = want[c.valueAt + 3] = 0;
        }
        if (c.sumAt >= 0) {
            ASSERT_EQ(u32(c.sumAt), spareBytes - 2);
            const u16 sum = refSum(want.data(), spareBytes);
            want[c.sumAt] = u8(sum);
            want[c.sumAt + 1] = u8(sum >> 8);
        }
        MtkLayout::SetSpareAreaValues(*scheme, page.data(), page.data() + main, c.pattern, 13);
        EXPECT_EQ(std::vector<u8>(page.begin() + main, page.end()), want);
    }
}

TEST(MtkPages, BootMapKeepsTheLow16BitsInEveryUnit)
{
    std::vector<u8> page(kPageBytes, 0xEE);
    const u32 map[8] = {0, 0x12345, 7, 0x10003, 9, 10, 11, 12};
    MtkLayout::WriteBootMap(page.data(), map, 4);  // image blocks 1..3 listed, 4..6 zero
    const std::vector<u8> entries = {0x45, 0x23, 0x07, 0x00, 0x03, 0x00, 0, 0, 0, 0, 0, 0};
    for (u32 u = 0; u < 8; ++u) {
        EXPECT_EQ(std::vector<u8>(page.begin() + 64 * u + 50, page.begin() + 64 * u + 62), entries) << u;
        EXPECT_EQ(page[64 * u + 49], 0xEE);
        EXPECT_EQ(page[64 * u + 62], 0xEE);
        EXPECT_EQ(page[64 * u + 63], 0xEE);
    }
    EXPECT_EQ(page[512], 0xEE);
}

TEST(MtkPages, MapPageBoundaries)
{
    struct Case {
        u32 page, perPage, size;
        bool map;
        u32 entries;
    };
    // A page ending exactly at the size is a full map page (the old form left it as the image).
    const Case cases[] = {
        {0, 256, 2, true, 2},   {0, 256, 256, true, 256}, {1, 256, 256, true, 0}, {2, 256, 256, false, 0},
        {0, 256, 300, true, 256}, {1, 256, 300, true, 44}, {0, 256, 0, true, 0},   {1, 256, 512, true, 256},
    };
    for (const Case& c : cases) {
        u32 entries = 12345;
        const bool map = MtkLayout::MapPageEntries(c.page, c.perPage, c.size, &entries);
        EXPECT_EQ(map, c.map) << c.page << "/" << c.size;
        if (c.map) {
            EXPECT_EQ(entries, c.entries) << c.page << "/" << c.size;
        }
    }
}

// ---------------------------------------------------------------- the scheme

struct Part {
    u32 start, size, codeFlag, mFlag;
};

// Boot code 0-2, partition 2 at 3-4 with map pages, the gap 5-7, the file system from 8 on: two
// regions (8-263, 264-519), four logical blocks (image 8-11), pattern blocks 12-13, the
// position table in image block 14.
const std::vector<Part> kLayout = {{0, 3, 1, 0}, {3, 2, 1, 1}, {8, 512, 0, 4}};

class MtkScheme : public BbmFixture {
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

    void setParts(const std::vector<Part>& parts, u32 unusedMFlag = 0)
    {
        for (u32 i = 0; i < 16; ++i) {
            const Part p = i < parts.size() ? parts[i] : Part{kNone, 0, 1, unusedMFlag};
            const std::string head = "MTK Partition " + std::to_string(i + 1) + " ";
            host().setFeature(head + "Start", p.start);
            host().setFeature(head + "Size", p.size);
            host().setFeature(head + "CodeFlag", p.codeFlag);
            host().setFeature(head + "MFlag", p.mFlag);
        }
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

    void build(BB_SCHEME_PARAMS p)
    {
        scheme.reset(BBMgr_MTK::Construct(&p));
        ASSERT_NE(scheme, nullptr);
        ASSERT_EQ(scheme->Initialize(), 0);
    }
    void build() { build(params()); }

    // The default layout and image, built and powered up with these bad blocks.
    void standard(const Bad& bad, const std::vector<u32>& positions = {0, 1, 243, 245})
    {
        setParts(kLayout, 1);
        setImage(15, positions, 14);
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
    static std::array<std::vector<u8>, 4> copies(const std::array<const u8*, 4>& pages)
    {
        std::array<std::vector<u8>, 4> out;
        for (int s = 0; s < 4; ++s)
            if (pages[s] != nullptr)
                out[s].assign(pages[s], pages[s] + kPageBytes);
        return out;
    }
    const u8* imagePage(u32 blk, u32 page) { return host().image().data() + (size_t(blk) * kPages + page) * kPageBytes; }

    SchemePtr scheme;
    u32 m_blocks = 0;
};

TEST_F(MtkScheme, InitializeSelectsTheLayoutsBlocks)
{
    setParts(kLayout);
    setImage(15, {0, 1, 2, 3}, 14);
    DebugCapture debug;
    build();
    // Partitions 1 and 2's first blocks, the pattern blocks on; the gap, the position table and
    // every block behind it off; one commit.
    EXPECT_EQ(FlagRuns(host()), "0:1 3:1 12-13:1 5-7:0 14-1023:0");
    EXPECT_EQ(host().commitPositions().size(), 1u);
    EXPECT_EQ(scheme->NumBlocksProgGet(), kD - 20);
    EXPECT_EQ(scheme->LayoutImageBlocks().first, 12u);
    EXPECT_EQ(scheme->LayoutImageBlocks().last, 14u);
    const std::vector<std::string> d = debug.pieces();
    EXPECT_NE(std::find(d.begin(), d.end(), "m_region_num = 2, m_logical_blk_num = 4, m_Codepart_num = 2\n"), d.end());
}

TEST_F(MtkScheme, RegionWalkPlacesEachSocketsBlocks)
{
    // Socket 1 clean; 2 bad in the code area and in both regions (region 0 then holds 243
    // blocks, so position 243 lies in region 1); 3 bad in region 1 only; 4 bad at the file
    // system's first block (the pattern block moves on).
    DebugCapture debug;
    standard(bad4({}, {1, 9, 264}, {300}, {8}));
    const std::vector<DeviceBlocks> dev = TranslateAll(*scheme, 14);
    const DeviceBlocks want[14] = {
        {0, 0, 0, 0},         {1, 2, 1, 1},         {2, 3, 2, 2},         {3, 4, 3, 3},        {4, 5, 4, 4},
        {5, 6, 5, 5},         {6, 7, 6, 6},         {7, 8, 7, 7},
        {9, 10, 9, 10},       {10, 11, 10, 11},     {11, 266, 11, 265},   {265, 267, 265, 266},  // logical 0-3
        {8, 8, 8, 9},         {264, 265, 264, 264},                                                // patterns
    };
    for (u32 b = 0; b < 14; ++b)
        EXPECT_EQ(dev[b], want[b]) << "image block " << b;
    const std::vector<std::string> d = debug.pieces();
    EXPECT_NE(std::find(d.begin(), d.end(), "Make Pattern blk 13 ==> 265\n"), d.end());
    EXPECT_NE(std::find(d.begin(), d.end(), "m_BadBlksInRegion[1][1] = 1\n"), d.end());
}

TEST_F(MtkScheme, BootMapPartitionListAndMapPagesPerSocket)
{
    standard(bad4({}, {1, 9, 264}, {2}, {}));
    // Boot map: image blocks 1 and 2 (partition 1 has 3 blocks), zeros for 3..6.
    const std::array<std::vector<u8>, 4> bootPages = copies(pageOf(0, 0));
    const std::vector<u8> entries[4] = {{1, 0, 2, 0}, {2, 0, 3, 0}, {1, 0, 3, 0}, {1, 0, 2, 0}};
    // Partition list in the last page of block 3: entry 1 = partition 2's device block, ENFB for
    // partition 2 and for the unused partitions 4-16 (MFlag 1), none for the file system's.
    const std::array<std::vector<u8>, 4> listPages = copies(pageOf(3, kPages - 1));
    const u32 p2[4] = {3, 4, 4, 3};
    // Map page 0 of partition 2: image blocks 4 and 5.
    const std::array<std::vector<u8>, 4> mapPages = copies(pageOf(3, 0));
    const u32 mapped[4][2] = {{4, 5}, {5, 6}, {5, 6}, {4, 5}};
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        ASSERT_FALSE(bootPages[s].empty() || listPages[s].empty() || mapPages[s].empty());
        const u8* const boot = bootPages[s].data();
        const u8* const list = listPages[s].data();
        const u8* const map = mapPages[s].data();
        for (u32 u = 0; u < 8; ++u) {
            std::vector<u8> want = entries[s];
            want.resize(12, 0);
            EXPECT_EQ(std::vector<u8>(boot + 64 * u + 50, boot + 64 * u + 62), want) << u;
            EXPECT_EQ(boot[64 * u + 62], imagePage(0, 0)[64 * u + 62]);
        }
        EXPECT_EQ(std::memcmp(list, imagePage(3, kPages - 1), 8), 0);
        EXPECT_EQ(le32(list + 8), p2[s]);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(list + 12), 4), "ENFB");
        EXPECT_EQ(le32(list + 16), 0u);                              // partition 3: not in front of the FS
        EXPECT_EQ(le32(list + 20), le32(imagePage(3, kPages - 1) + 20));  // MFlag 4: image
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(list + 28), 4), "ENFB");
        EXPECT_EQ(list[88], 1);
        EXPECT_EQ(list[89], 0);
        EXPECT_EQ(le32(map), mapped[s][0]);
        EXPECT_EQ(le32(map + 4), mapped[s][1]);
        EXPECT_EQ(std::memcmp(map + 8, imagePage(3, 0) + 8, kMain - 8), 0);
        // Every changed page: E(0) at spare 8-11, the checksum in the last two spare bytes, the
        // rest of the spare area as the image holds it.
        for (const u8* page : {boot, list, map}) {
            const u8* spare = page + kMain;
            EXPECT_EQ((std::array<u8, 4>{spare[8], spare[9], spare[10], spare[11]}), refCode(page));
            EXPECT_EQ(spare[62] | spare[63] << 8, refSum(spare, kSpare));
            EXPECT_EQ(spare[0], 0xFF);
            EXPECT_EQ(spare[12], 0xFF);
        }
    }
    // Pages not in the layout go out as the image holds them, to all sockets.
    BadBlockMgr::DATA_MODE_E mode;
    const std::array<const u8*, 4> plain = pageOf(3, 1, &mode);
    EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
    EXPECT_EQ(plain[0], imagePage(3, 1));
}

TEST_F(MtkScheme, MapPageEndingAtThePartitionSizeIsPatched)
{
    // Partition 2 of 256 blocks: page 0 holds all 256 entries (image blocks 4..259).
    setParts({{0, 3, 1, 0}, {3, 256, 1, 1}, {260, 256, 0, 1}});
    setImage(263, {0}, 262);
    build();
    ASSERT_EQ(SchemePowerUp(*scheme, kD, bad4({}, {100}, {}, {})).readNotify, 0);
    const std::array<const u8*, 4> map = pageOf(3, 0);
    ASSERT_NE(map[1], nullptr);
    EXPECT_NE(map[1], imagePage(3, 0));
    EXPECT_EQ(le32(map[1]), 4u);
    EXPECT_EQ(le32(map[1] + 4 * 95), 99u);
    EXPECT_EQ(le32(map[1] + 4 * 96), 101u);  // image block 100 behind the bad block
    EXPECT_EQ(le32(map[1] + 4 * 255), 260u);
    EXPECT_EQ(le32(map[0] + 4 * 255), 259u);
}

TEST_F(MtkScheme, PatternPagesRecordEachRegionsUnusableBlocks)
{
    // The pattern block's page 0 of the image is zero in its main area: the patched sector then
    // holds V (LE32) twice, at 64 and 320, whose indexes differ in bit 8 only. Its code: V = 12
    // (0C, even parity) gives 00 00 00 00, V = 13 (0D, odd) gives L(8,0) = L(8,1) = 1: 00 08 00 08.
    setParts(kLayout);
    setImage(15, {0, 1, 243, 245}, 14);
    std::memset(host().image().data() + size_t(12) * kBlockBytes, 0, kMain);
    build();
    ASSERT_EQ(SchemePowerUp(*scheme, kD, bad4({}, {9}, {}, {8, 20})).readNotify, 0);
    const std::array<const u8*, 4> pattern = pageOf(12, 0);
    const u32 values[4] = {12, 13, 12, 14};
    const std::array<u8, 4> codes[4] = {{0, 0, 0, 0}, {0, 8, 0, 8}, {0, 0, 0, 0}, {0, 8, 0, 8}};
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        ASSERT_NE(pattern[s], nullptr);
        EXPECT_EQ(le32(pattern[s] + 64), values[s]);
        EXPECT_EQ(le32(pattern[s] + 320), values[s]);
        const u8* spare = pattern[s] + kMain;
        EXPECT_EQ((std::array<u8, 4>{spare[0], spare[1], spare[2], spare[3]}), codes[s]);
        EXPECT_EQ(le32(spare + 12), values[s]);
        // No checksum: the last spare bytes keep the image's.
        EXPECT_EQ(spare[62], 0xFF);
        EXPECT_EQ(spare[63], 0xFF);
        EXPECT_EQ(spare[8], 0xFF);
    }
    // Other pages of the pattern block are the image's.
    EXPECT_EQ(pageOf(12, 1)[0], imagePage(12, 1));
}

TEST_F(MtkScheme, FileSystemBudgetCountsTheBlockBehindTheArea)
{
    // One region (8-263), 243 logical blocks: one bad block allowed, counted over 8..264.
    setParts({{0, 3, 1, 0}, {3, 2, 1, 1}, {8, 256, 0, 243}});
    std::vector<u32> positions(243);
    for (u32 k = 0; k < 243; ++k)
        positions[k] = k;
    setImage(253, positions, 252);
    build();
    const SchemePowerUpResult r = SchemePowerUp(*scheme, kD, bad4({100, 264}, {100}, {265, 100}, {8, 263}));
    EXPECT_EQ(r.readNotify, 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x1/0/1", "6/0x8/0/1"}));
    const std::vector<std::string>& log = host().eventLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "Found too many bad blocks in FS area: 2, on DUT4, max allowed is 1 \n"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Found too many bad blocks in FS area: 2, on DUT1, max allowed is 1 \n"),
              log.end());
}

TEST_F(MtkScheme, NoSocketLeftAnswersOne)
{
    setParts({{0, 3, 1, 0}, {3, 2, 1, 1}, {8, 256, 0, 243}});
    std::vector<u32> positions(243, 0);
    setImage(253, positions, 252);
    build();
    host().scriptFailAnswers({false});
    EXPECT_EQ(SchemePowerUp(*scheme, kD, bad4({100, 101}, {}, {}, {})).readNotify, 1);
}

TEST_F(MtkScheme, UnplacedBlocksGetNoDeviceBlockAndNoPage)
{
    // The first position lies in region 1: region 0 gets no pattern block. Its image block 12 has
    // no device block (not the last one) and no page on any socket.
    standard(bad4({}, {}, {}, {}), {244, 245, 246, 247});
    DebugCapture debug;
    DeviceBlocks dev{};
    scheme->BlockNumTranslate(12, dev.data());
    EXPECT_EQ(dev, (DeviceBlocks{kNone, kNone, kNone, kNone}));
    EXPECT_EQ(debug.pieces().front(), "unused 12 blk in 0 has called\n");
    BadBlockMgr::DATA_MODE_E mode;
    for (u32 page : {0u, 1u}) {
        const std::array<const u8*, 4> got = pageOf(12, page, &mode);
        EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_PER_DUT);
        EXPECT_EQ(got, (std::array<const u8*, 4>{nullptr, nullptr, nullptr, nullptr})) << page;
    }
    scheme->BlockNumTranslate(13, dev.data());
    EXPECT_EQ(dev, (DeviceBlocks{264, 264, 264, 264}));
}

TEST_F(MtkScheme, RegionCapacityNeverWraps)
{
    // 245 bad blocks in region 0 (9-253): it holds none of the file system. The positions 0 and
    // 1 lie in region 1 (the old unsigned capacity 244 - 245 put them into region 0).
    setParts({{0, 3, 1, 0}, {3, 2, 1, 1}, {8, 512, 0, 2}});
    setImage(13, {0, 1}, 12);
    BB_SCHEME_PARAMS p = params();
    p.blk_bad_max = 300;
    build(p);
    std::vector<u32> bad;
    for (u32 b = 9; b < 254; ++b)
        bad.push_back(b);
    ASSERT_EQ(SchemePowerUp(*scheme, kD, bad4(bad, {}, {}, {})).readNotify, 0);
    const std::vector<DeviceBlocks> dev = TranslateAll(*scheme, 12);
    EXPECT_EQ(dev[8][0], 265u);
    EXPECT_EQ(dev[9][0], 266u);
    EXPECT_EQ(dev[10][0], kNone);  // region 0's pattern block
    EXPECT_EQ(dev[11][0], 264u);
    EXPECT_TRUE(host().failCalls().empty());
}

TEST_F(MtkScheme, PlacementsThatCollideFailTheSocket)
{
    // Each case fails socket index 1 (DUT3) only; the other sockets keep clean layouts.
    struct Case {
        const char* what;
        std::vector<u32> bad;
        std::vector<Part> parts;
        std::vector<u32> positions;
        const char* text;
    };
    const Case cases[] = {
        // Code block 4 behind four bad blocks lands on 8, the file system's first block.
        {"code area", {1, 2, 5, 6}, kLayout, {0, 1, 2, 3},
         "Found too many bad blocks in code area: block 4 lands on 8, on DUT3 \n"},
        // Region 0 holds 243 blocks here, so position 243 moves to region 1; back in region 0 with
        // region 1's counter, logical 4 (image block 12) would take logical 1's block 11.
        {"walk back", {9}, {{0, 3, 1, 0}, {3, 2, 1, 1}, {8, 512, 0, 5}}, {0, 1, 2, 243, 0},
         "Found no free block for image block 12 in FS region 0, on DUT3 \n"},
        // Position 487 lies beyond both regions' 487 blocks.
        {"beyond the regions", {300}, kLayout, {0, 1, 2, 487}, "Image block 11 lies beyond the FS regions, on DUT3 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scheme.reset();
        host().setBlockCount(kD);
        host().prepareRun();
        setParts(c.parts);
        const u32 pos = c.parts[2].start + c.parts[2].mFlag + c.parts[2].size / 256;
        setImage(pos + 1, c.positions, pos);
        build();
        const size_t before = host().failCalls().size();
        EXPECT_EQ(SchemePowerUp(*scheme, kD, bad4({}, c.bad, {}, {})).readNotify, 0);
        const std::vector<std::string> calls = FailCallTexts(host());
        EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()), (std::vector<std::string>{"6/0x2/0/1"}));
        EXPECT_EQ(host().eventLog().back(), c.text);
    }
}

TEST_F(MtkScheme, PositionTableMustArriveWhole)
{
    setParts(kLayout);
    setImage(14, {}, 14);  // the image ends in front of the position table
    build();
    EXPECT_THROW(SchemePowerUp(*scheme, kD, bad4({}, {}, {}, {})), AlgErrorRaised);
    EXPECT_EQ(lastError().code, 552u);
    EXPECT_EQ(lastError().text, "ImageBufGet Failed");
}

TEST_F(MtkScheme, UndefinedLayoutsAreRefused)
{
    struct Case {
        const char* what;
        std::vector<Part> parts;
        const char* text;
    };
    const Case cases[] = {
        {"no file system", {{0, 3, 1, 0}, {3, 2, 1, 1}}, "No file system partition (CodeFlag 0) with a Start found."},
        {"file system unused", {{0, 3, 1, 0}, {kNone, 256, 0, 4}, {8, 256, 0, 4}},
         "No file system partition (CodeFlag 0) with a Start found."},
        {"file system first", {{0, 256, 0, 4}, {300, 2, 1, 1}}, "The file system partition must follow a code partition."},
        {"start beyond the device", {{0, 3, 1, 0}, {1025, 2, 1, 1}, {8, 256, 0, 4}}, "Partition Address exceeds device size."},
        {"tables beyond the device", {{0, 3, 1, 0}, {3, 2, 1, 1}, {8, 256, 0, 1020}}, "File system area exceeds device size."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setParts(c.parts);
        BB_SCHEME_PARAMS p = params();
        SchemePtr s(BBMgr_MTK::Construct(&p));
        EXPECT_THROW(s->Initialize(), AlgErrorRaised);
        EXPECT_EQ(lastError().code, 553u);
        EXPECT_EQ(lastError().text, c.text);
    }
}

TEST_F(MtkScheme, MissingMemoryIsRefused)
{
    setParts(kLayout);
    host().setMemLimit(1000);  // not even one block map
    BB_SCHEME_PARAMS p = params();
    SchemePtr s(BBMgr_MTK::Construct(&p));
    EXPECT_THROW(s->Initialize(), AlgErrorRaised);
    EXPECT_EQ(lastError().code, 553u);
    EXPECT_EQ(lastError().text, "No Enough memory allocated\n");
}

TEST_F(MtkScheme, DestructorRunsTheClassTree)
{
    BB_SCHEME_PARAMS p = params();
    SchemePtr s(BBMgr_MTK::Construct(&p));
    DebugCapture debug;
    s.reset();
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_MTK: dtor\n", "BBMgr_Qualcomm: dtor\n",
                                                        "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
