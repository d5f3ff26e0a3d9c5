// "MTK WCT/SE2/CS5 Style" on x8-2k (1024 blocks of 64 pages of 2048 + 64 bytes, the large-page
// spare layout), x8-512 for the map-page boundary and x16 for the word swap: the settings and
// their presets, the header blocks, the code area by mode, the boot map, the wide partition
// list, the FOTA pages, the map pages, the FMD4 pattern pages from the image's template and the
// FMD5 block table, region remap, mapping-table pages and extended header, with the mends
// (refused settings, unplaced blocks, placements on used blocks, bounds of the FMD5 tables).
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/format/BBMgr_MTK_WCT.h"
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
constexpr u32 kNone = 0xFFFFFFFFu;
using Bytes = std::vector<u8>;
using Bad = PerSocket<std::vector<u32>>;

Bad bad4(std::vector<u32> a, std::vector<u32> b, std::vector<u32> c, std::vector<u32> d)
{
    return Bad{std::move(a), std::move(b), std::move(c), std::move(d)};
}

u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24; }
u32 le16(const u8* p) { return p[0] | p[1] << 8; }
void put32(u8* b, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[i] = u8(v >> (8 * i));
}

// The FDM 4.x sector code from the textbook SmartMedia parities.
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

// The version-2 codes from the textbook address parities, complemented.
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

struct Part {
    u32 start, size, attribute, maxBlks;
};

// Header blocks 0-1; partition 1 at 2-4, partition 2 at 5-6, partition 3 at 7-9 (map pages),
// partition 4 at 10-11 (ENFB, RESB bit and bit 3); the gap 12-19; the file system from image
// block 20 (device block 24, one region 24-279): four logical blocks 20-23, the pattern block 24;
// the count and position table at the start of image block 25.
const std::vector<Part> kLayout = {{2, 3, 0, 0}, {5, 2, 0, 0}, {7, 3, 1, 0}, {10, 2, 0x0B, 0}};
// Socket 1 clean; 2 bad in the header area; 3 bad in partition 3 and in the file system; 4 bad
// at block 0 and in the file system.
const Bad kBad = bad4({}, {1}, {6, 26}, {0, 25});

class WctScheme : public BbmFixture {
protected:
    void TearDown() override
    {
        scheme.reset();
        BbmFixture::TearDown();
    }

    void use(const char* g)
    {
        m_geo = geometry(g);
        BB_SCHEME_PARAMS p = params();
        m_main = p.page_size * p.data_width / 8;
        m_spare = p.spare_sz * p.data_width / 8;
        m_pages = p.pages_per_blk;
        m_blocks = p.dev_blocks;
        host().setBlockCount(m_blocks);
    }
    u32 pageBytes() const { return m_main + m_spare; }
    u64 blockBytes() const { return u64(pageBytes()) * m_pages; }

    // The settings of these partitions with the 0-based keys.
    void setParts(const std::vector<Part>& parts)
    {
        host().setFeature("Max Partitions", u32(parts.size()));
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string head = "MTK Partition " + std::to_string(i) + " ";
            host().setFeature(head + "Start", parts[i].start);
            host().setFeature(head + "Size", parts[i].size);
            host().setFeature(head + "Attribute", parts[i].attribute);
            host().setFeature(head + "Max Blks", parts[i].maxBlks);
        }
    }
    // FMD4 settings: mode, ECC version, the file system of the standard layout.
    void setFmd4(u32 feature, u32 ecc, const std::vector<Part>& parts = kLayout, u32 fsStart = 20)
    {
        setParts(parts);
        host().setFeature("Feature set", feature);
        host().setFeature("ECC Version", ecc);
        host().setFeature("Map Table Offset", u32(25 * blockBytes()));
        host().setFeature("FielSystem Start Block", fsStart);
        host().setFeature("FielSystem Start Physical Block", 24);
        host().setFeature("FileSystem Physical number of Blocks", 256);
    }
    // An image of `blocks` blocks: main byte i of page (b, p) = (b * 5 + p + i) & 0x7F, spare byte
    // i = 0xC0 + i; words (u32, low byte first) written at the given byte offsets.
    void setImage(u32 blocks, const std::vector<std::pair<u64, u32>>& words = {}, u64 cut = 0)
    {
        Bytes image(size_t(blocks) * blockBytes(), 0xFF);
        for (u32 b = 0; b < blocks; ++b)
            for (u32 p = 0; p < m_pages; ++p) {
                u8* const page = image.data() + (size_t(b) * m_pages + p) * pageBytes();
                for (u32 i = 0; i < m_main; ++i)
                    page[i] = u8((b * 5 + p + i) & 0x7F);
                for (u32 i = 0; i < m_spare; ++i)
                    page[m_main + i] = u8(0xC0 + i);
            }
        for (auto [at, v] : words)
            put32(image.data() + at, v);
        if (cut != 0)
            image.resize(cut);
        host().setImage(std::move(image));
    }
    // The standard FMD4 image: count 4 and positions 0-3 at block 25.
    void fmd4Image(u64 cut = 0)
    {
        const u64 t = 25 * blockBytes();
        setImage(26, {{t, 4}, {t + 4, 0}, {t + 8, 1}, {t + 12, 2}, {t + 16, 3}}, cut);
    }

    BB_SCHEME_PARAMS params() { return schemeParams(m_geo, &host()); }
    void build()
    {
        BB_SCHEME_PARAMS p = params();
        scheme.reset(BBMgr_MTK_WCT::Construct(&p));
        ASSERT_NE(scheme, nullptr);
        ASSERT_EQ(scheme->Initialize(), 0);
    }
    // Initialize must refuse with 553 and this text.
    void refused(const std::string& text)
    {
        BB_SCHEME_PARAMS p = params();
        SchemePtr s(BBMgr_MTK_WCT::Construct(&p));
        EXPECT_THROW(s->Initialize(), AlgErrorRaised);
        EXPECT_EQ(lastError().code, 553u);
        EXPECT_EQ(lastError().text, text);
    }
    void standard(u32 feature, u32 ecc, const Bad& bad = kBad, const std::vector<Part>& parts = kLayout)
    {
        use("x8-2k");
        setFmd4(feature, ecc, parts);
        fmd4Image();
        build();
        ASSERT_EQ(SchemePowerUp(*scheme, m_blocks, bad).readNotify, 0);
    }

    std::array<const u8*, 4> pageOf(u32 blk, u32 page, BadBlockMgr::DATA_MODE_E* modeOut = nullptr)
    {
        ImagePageInfo info{};
        info.BufStart = host().image().data();
        info.BufLast = host().image().data() + host().image().size() - 1;
        info.NumSectors = u32(host().image().size() / blockBytes());
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
        u8* buf[4] = {};
        EXPECT_EQ(scheme->PageDataGet(blk, page, mode, buf, info), 0);
        if (modeOut != nullptr)
            *modeOut = mode;
        return {buf[0], buf[1], buf[2], buf[3]};
    }
    std::array<Bytes, 4> copies(u32 blk, u32 page)
    {
        const std::array<const u8*, 4> pages = pageOf(blk, page);
        std::array<Bytes, 4> out;
        for (int s = 0; s < 4; ++s)
            if (pages[s] != nullptr)
                out[s].assign(pages[s], pages[s] + pageBytes());
        return out;
    }
    Bytes imageCopy(u32 blk, u32 page)
    {
        const u8* at = host().image().data() + (size_t(blk) * m_pages + page) * pageBytes();
        return Bytes(at, at + pageBytes());
    }
    // The FDM 4.x spare of a large data page: the codes of the four sectors at 44-59 and the sum of
    // the 31 words in front at 62.
    void dataSpareV1(Bytes& want) const
    {
        for (u32 k = 0; k < 4; ++k) {
            const std::array<u8, 4> e = refCodeV1(want.data() + 512 * k);
            std::copy(e.begin(), e.end(), want.begin() + m_main + 44 + 4 * k);
        }
        u32 sum = 0;
        for (u32 i = 0; i + 2 < m_spare; i += 2)
            sum += want[m_main + i] + 256u * want[m_main + i + 1];
        want[m_main + m_spare - 2] = u8(sum);
        want[m_main + m_spare - 1] = u8(sum >> 8);
    }

    SchemePtr scheme;
    Geometry m_geo{};
    u32 m_main = 0, m_spare = 0, m_pages = 0, m_blocks = 0;
};

// ---------------------------------------------------------------- settings

TEST_F(WctScheme, SettingsUseZeroBasedKeysAndTheirPresets)
{
    use("x8-2k");
    setFmd4(3, 0);
    fmd4Image();
    // Partition 5 (key number 4) lies beyond the device: never read with Max Partitions 4.
    host().setFeature("MTK Partition 4 Start", 5000);
    DebugCapture debug;
    build();
    // Header blocks 0-1 off, the pattern block on and everything behind it off, the partitions'
    // first blocks on, the gap off.
    EXPECT_EQ(FlagRuns(host()), "0-1:0 24:1 25-1023:0 2:1 5:1 7:1 10:1 12-19:0");
    EXPECT_EQ(scheme->LayoutImageBlocks().first, 24u);
    EXPECT_EQ(scheme->LayoutImageBlocks().last, 25u);
    EXPECT_NE(std::find(debug.pieces().begin(), debug.pieces().end(),
                        "max_partitions = 4, m_num_code_partitions = 4, m_num_fs_partitions = 0\n"),
              debug.pieces().end());
}

TEST_F(WctScheme, RefusedSettings)
{
    struct Case {
        const char* what;
        const char* clear;  // key removed
        std::pair<const char*, u32> set;
        const char* text;
    };
    const Case cases[] = {
        {"no Max Partitions", "Max Partitions", {"Feature set", 3}, "Image Error: Number of Partitions set to 0."},
        {"Max Partitions 0", nullptr, {"Max Partitions", 0}, "Image Error: Number of Partitions set to 0."},
        {"Max Partitions 17", nullptr, {"Max Partitions", 17}, "Image Error: Number of Partitions above 16."},
        {"mode 1 with FMD4", nullptr, {"Feature set", 1}, "Format 3 does not use FMD4x \n"},
        {"start beyond the device", nullptr, {"MTK Partition 2 Start", 1025}, "Partition Address exceeds device size."},
        {"partition into the file system", nullptr, {"MTK Partition 3 Size", 11},
         "Code partitions must lie between the header blocks and the file system."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use("x8-2k");
        setFmd4(3, 0);
        fmd4Image();
        if (c.clear != nullptr)
            host().clearFeature(c.clear);
        host().setFeature(c.set.first, c.set.second);
        refused(c.text);
    }
    // Missing memory for the maps.
    use("x8-2k");
    setFmd4(3, 0);
    fmd4Image();
    host().setMemLimit(1000);
    refused("No Enough memory allocated\n");
}

// ---------------------------------------------------------------- FMD4, mode 3

// Device block of image blocks 2-11 and 20-24 per socket.
const u32 kImg[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 22, 23, 24};
const u32 kMap3[4][15] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 25, 26, 27, 28, 24},
    {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 25, 26, 27, 28, 24},
    {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 25, 27, 28, 29, 24},
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 26, 27, 28, 29, 24},
};

TEST_F(WctScheme, Mode3MapsAndWideListPage)
{
    standard(3, 0);
    const std::vector<DeviceBlocks> dev = TranslateAll(*scheme, 26);
    for (int s = 0; s < 4; ++s)
        for (size_t i = 0; i < std::size(kImg); ++i)
            EXPECT_EQ(dev[kImg[i]][s], kMap3[s][i]) << "socket " << s << " image block " << kImg[i];
    // Header blocks and the blocks behind the pattern block are placed nowhere.
    for (u32 b : {0u, 1u, 25u})
        EXPECT_EQ(dev[b], (DeviceBlocks{kNone, kNone, kNone, kNone})) << b;

    // The list page: slots of 16 bytes from partition 2 on (value at 16k + 8, marker at 16k + 12),
    // bit 3 of partition 4 also writes its value at 8, the count C - 1 at 160.
    const std::array<Bytes, 4> list = copies(5, m_pages - 1);
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        Bytes want = imageCopy(5, m_pages - 1);
        put32(&want[8], kMap3[s][8]);    // partition 4's start (bit 3), over partition 2's
        put32(&want[24], kMap3[s][5]);   // partition 3
        std::memcpy(&want[28], "ENFB", 4);
        put32(&want[40], kMap3[s][8]);   // partition 4
        std::memcpy(&want[44], "ENFB", 4);  // bit 0 before bit 1
        for (u32 k = 3; k < 10; ++k)
            put32(&want[16 * k + 8], 0);
        put32(&want[160], 3);
        dataSpareV1(want);
        EXPECT_EQ(list[s], want);
    }
    // Boot map in the first header-less block: image blocks 3 and 4 (in front of partition 2).
    const std::array<Bytes, 4> boot = copies(2, 0);
    for (int s = 0; s < 4; ++s) {
        Bytes want = imageCopy(2, 0);
        for (u32 u = 0; u < 8; ++u) {
            const u32 e[6] = {kMap3[s][1], kMap3[s][2], 0, 0, 0, 0};
            for (u32 j = 0; j < 6; ++j) {
                want[64 * u + 50 + 2 * j] = u8(e[j]);
                want[64 * u + 51 + 2 * j] = u8(e[j] >> 8);
            }
        }
        dataSpareV1(want);
        EXPECT_EQ(boot[s], want) << s;
    }
}

TEST_F(WctScheme, MapPagesByMode)
{
    // Partition 3 (block 7) and partition 4 (block 10) carry attribute bit 0: mode 3 builds the
    // map pages of both, mode 2 from partition 4 on, mode 0 none.
    struct Case {
        u32 feature;
        bool block7, block10;
    };
    for (const Case c : {Case{3, true, true}, Case{2, false, true}, Case{0, false, false}}) {
        SCOPED_TRACE(c.feature);
        scheme.reset();
        standard(c.feature, 0, bad4({}, {}, {}, {}));
        for (auto [blk, built] : {std::pair<u32, bool>{7, c.block7}, {10, c.block10}}) {
            BadBlockMgr::DATA_MODE_E mode;
            const std::array<const u8*, 4> pages = pageOf(blk, 0, &mode);
            if (c.feature == 0) {  // nothing placed: no page at all
                EXPECT_EQ(pages[0], nullptr);
                continue;
            }
            EXPECT_EQ(mode, built ? BadBlockMgr::DATA_MODE_PER_DUT : BadBlockMgr::DATA_MODE_GANG) << blk;
            if (!built)
                continue;
            // Size entries from Start + 1 on (the clean socket: device block = image block - 2).
            const u32 size = blk == 7 ? 3 : 2;
            for (u32 k = 0; k < size; ++k)
                EXPECT_EQ(le32(pages[0] + 4 * k), blk + 1 + k - 2) << blk << " " << k;
            EXPECT_EQ(pages[0][4 * size], imageCopy(blk, 0)[4 * size]);
        }
    }
}

TEST_F(WctScheme, MapPageEndingAtThePartitionSizeIsFull)
{
    // x8-512: 128 entries a page. A partition of 128 blocks: page 0 holds all 128 (its range
    // ends at the size), page 1 starts at the size: built, no entries, fresh spare codes.
    use("x8-512");
    setParts({{0, 2, 0, 0}, {2, 1, 0, 0}, {3, 128, 1, 0}});
    host().setFeature("Feature set", 3);
    host().setFeature("FielSystem Start Block", kNone);
    setImage(4);
    build();
    ASSERT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({}, {}, {}, {})).readNotify, 0);
    const std::array<Bytes, 4> page0 = copies(3, 0), page1 = copies(3, 1);
    for (u32 k = 0; k < 128; ++k)
        EXPECT_EQ(le32(&page0[0][4 * k]), 4 + k) << k;
    Bytes want = imageCopy(3, 1);
    const std::array<u8, 4> e = refCodeV1(want.data());
    std::copy(e.begin(), e.end(), want.begin() + 512 + 8);
    u32 sum = 0;
    for (u32 i = 0; i + 2 < 16; i += 2)
        sum += want[512 + i] + 256u * want[512 + i + 1];
    want[512 + 14] = u8(sum);
    want[512 + 15] = u8(sum >> 8);
    EXPECT_EQ(page1[0], want);
    EXPECT_EQ(copies(3, 2)[0], imageCopy(3, 2));
}

TEST_F(WctScheme, PatternPageFromTheTemplate)
{
    // The pattern page is the page in front of the position table (image block 24's last page),
    // V = 12 + the region's bad blocks at 64 and 320; the spare gets the codes of all four sectors
    // (FDM 4.x layout: at 8, 24, 40, 56, V at 4; version 2: every sector with its spare code).
    for (u32 ecc : {0u, 2u}) {
        SCOPED_TRACE(ecc);
        scheme.reset();
        standard(3, ecc);
        const std::array<Bytes, 4> pattern = copies(24, 0);
        for (int s = 0; s < 4; ++s) {
            Bytes want = imageCopy(24, m_pages - 1);
            const u32 v = s >= 2 ? 13 : 12;
            put32(&want[64], v);
            put32(&want[320], v);
            for (u32 k = 0; k < 4; ++k) {
                if (ecc == 0) {
                    const std::array<u8, 4> e = refCodeV1(want.data() + 512 * k);
                    std::copy(e.begin(), e.end(), want.begin() + m_main + 8 + 16 * k);
                } else {
                    const Bytes g0 = ref256(want.data() + 512 * k), g1 = ref256(want.data() + 512 * k + 256);
                    std::copy(g0.begin(), g0.end(), want.begin() + m_main + 16 * k + 8);
                    std::copy(g1.begin(), g1.end(), want.begin() + m_main + 16 * k + 11);
                    const Bytes h = ref8(want.data() + m_main + 16 * k);
                    std::copy(h.begin(), h.end(), want.begin() + m_main + 16 * k + 14);
                }
            }
            if (ecc == 0)
                put32(&want[m_main + 4], v);
            EXPECT_EQ(pattern[s], want) << s;
        }
    }
}

TEST_F(WctScheme, Mode2FotaPagesAndReservedSpans)
{
    // Partition 3 has 5 reserved blocks: partitions 1-2 skip from block 0, partition 3 follows
    // partition 2's last block, partition 4 begins 5 blocks behind partition 3's first.
    std::vector<Part> parts = kLayout;
    parts[2].maxBlks = 5;
    parts[3].start = 12;
    standard(2, 0, bad4({}, {}, {6}, {}), parts);
    const std::array<Bytes, 4> header = copies(5, 0), ranges = copies(5, 1), list = copies(5, 2);
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        Bytes want = imageCopy(5, 0);
        std::memcpy(want.data(), "MTK_FOTA_SUPER_BLOCK_HEADER_V01", 31);
        EXPECT_EQ(header[s], want);
        // Range page: count C - 2, F/L/end of partitions 3 (end F + 5 - 1) and 4, 0xFF at
        // 128-143, zeros, the sum of the 67 words.
        const u32 ent[6] = {5, s == 2 ? 8u : 7u, 9, 10, 11, 11};
        want = imageCopy(5, 1);
        put32(&want[4], 2);
        std::fill(want.begin() + 8, want.begin() + 268, 0x00);
        for (u32 i = 0; i < 6; ++i)
            put32(&want[8 + 4 * i], ent[i]);
        std::fill(want.begin() + 128, want.begin() + 144, 0xFF);
        u32 sum = 0;
        for (u32 at = 0; at < 268; at += 4)
            sum += le32(&want[at]);
        put32(&want[268], sum);
        dataSpareV1(want);
        EXPECT_EQ(ranges[s], want);
        // List page: from partition 3 on, count C - 2; partition 4's bit 3 writes its value at 8.
        want = imageCopy(5, 2);
        put32(&want[8], 10);
        std::memcpy(&want[12], "ENFB", 4);
        put32(&want[24], 10);
        std::memcpy(&want[28], "ENFB", 4);
        for (u32 k = 2; k < 10; ++k)
            put32(&want[16 * k + 8], 0);
        put32(&want[160], 2);
        dataSpareV1(want);
        EXPECT_EQ(list[s], want);
    }
    // Socket 3 (bad 6): partition 3 on 5, 7, 8 (passing 6), partition 4 from 10.
    const std::vector<DeviceBlocks> dev = TranslateAll(*scheme, 14);
    EXPECT_EQ(dev[7], (DeviceBlocks{5, 5, 5, 5}));
    EXPECT_EQ(dev[9], (DeviceBlocks{7, 7, 8, 7}));
    EXPECT_EQ(dev[12], (DeviceBlocks{10, 10, 10, 10}));
    EXPECT_EQ(le32(&ranges[2][8 + 4]), 8u);
}

// ---------------------------------------------------------------- FMD5, mode 1

// Header blocks 0-1 (block 0 holds the block table from main byte 1980 on: entry k = k, those
// from k = 16 on behind page 0's spare area); partition 1 at 2-3 (the extended header in its
// block 2 from main byte 2048 + 2000, crossing into page 2), 2 at 4-5, 3 at 6-7 (FOTA pages),
// 4 at 8-9 (4 reserved entries), 5 at 10-11 (map pages from page 1), the file system at 12-18:
// one region, header block 12 and 13, mapping-table block 14, data blocks 15-18.
const std::vector<Part> kFmd5Layout = {{2, 2, 0, 0}, {4, 2, 0, 0}, {6, 2, 0, 0},
                                       {8, 2, 0x0A, 4}, {10, 2, 0x21, 0}, {12, 7, 0x04, 0}};
// Region: D 2, 2 groups, 10 entries, 4 data blocks, reserved from entry 4, table of 64 bytes.
// Entries: data 40 g0, 41 g0, 42 g1, 43 g1; reserved 44 g0, 45 g1, 46 g0, 47 g1; 48 g1, 49 g0.
const u32 kEntries[10] = {40 << 8, 41 << 8, 42 << 8 | 1, 43 << 8 | 1, 44 << 8, 45 << 8 | 1,
                          46 << 8, 47 << 8 | 1, 48 << 8 | 1, 49 << 8};
// Socket 1 clean; 2 bad 1 and 5 in the code area; 3 bad 40 and its first replacement 44; 4 bad
// 42 and 49.
const Bad kFmd5Bad = bad4({}, {1, 5}, {40, 44}, {42, 49});

class WctFmd5 : public WctScheme {
protected:
    void setFmd5(const std::vector<Part>& parts = kFmd5Layout, u32 ecc = 0)
    {
        setParts(parts);
        host().setFeature("FMD Version", 0x500);
        host().setFeature("Feature set", 1);
        host().setFeature("ECC Version", ecc);
        host().setFeature("Map Table Offset", 1980);
        host().setFeature("Ex-Header Block", 3u << 16 | 2u);
        host().setFeature("Ex-Header Addr", 2048 + 2000);
    }
    void fmd5Image(std::vector<u32> header = {2, 2, 10, 4, 0, 4, 100, 64}, const u32* entries = kEntries,
                   u32 count = 10)
    {
        std::vector<std::pair<u64, u32>> words;
        for (u32 k = 0; k < 64; ++k)  // main byte 1984 + 4k of block 0; page 1 from k = 16 on
            words.push_back({1984 + 4 * k + (k >= 16 ? 64 : 0), k});
        const u64 r = 12 * blockBytes();
        for (u32 i = 0; i < header.size(); ++i)
            words.push_back({r + 4 * i, header[i]});
        for (u32 i = 0; i < count; ++i)
            words.push_back({r + 48 + 4 * i, entries[i]});
        setImage(19, words);
    }
    void standard5(const Bad& bad = kFmd5Bad)
    {
        use("x8-2k");
        setFmd5();
        fmd5Image();
        build();
        ASSERT_EQ(SchemePowerUp(*scheme, m_blocks, bad).readNotify, 0);
    }
};

// Device block (and block-table index) of image blocks 2-11 per socket.
const u32 kDev5[4][10] = {
    {0, 1, 2, 3, 4, 5, 11, 12, 15, 16},
    {0, 2, 3, 4, 6, 7, 13, 14, 17, 18},
    {0, 1, 2, 3, 4, 5, 11, 12, 15, 16},
    {0, 1, 2, 3, 4, 5, 11, 12, 15, 16},
};

TEST_F(WctFmd5, CodeAreaFollowsTheBlockTable)
{
    // Partition 1 skips from block 0; partitions 2.. take the table's entries from behind
    // partition 1's last block, passing bad ones; five entries stay free in front of partition 4
    // (directly behind partition 3), partition 5 begins 4 entries behind partition 4's first.
    standard5();
    const std::vector<DeviceBlocks> dev = TranslateAll(*scheme, 19);
    for (int s = 0; s < 4; ++s)
        for (u32 b = 2; b < 12; ++b)
            EXPECT_EQ(dev[b][s], kDev5[s][b - 2]) << "socket " << s << " image block " << b;
    // Header blocks 0-1 and the region's header blocks 12-13 are placed nowhere.
    for (u32 b : {0u, 1u, 12u, 13u})
        EXPECT_EQ(dev[b], (DeviceBlocks{kNone, kNone, kNone, kNone})) << b;
    EXPECT_EQ(FlagRuns(host()).substr(0, 5), "0-1:0");
}

TEST_F(WctFmd5, RegionRemapAndMappingTablePage)
{
    standard5();
    const std::vector<DeviceBlocks> dev = TranslateAll(*scheme, 19);
    // Data blocks 15-18 and the mapping-table block 14.
    EXPECT_EQ(dev[15], (DeviceBlocks{40, 40, 46, 40}));  // socket 3: 40 -> 44 (bad) -> 46
    EXPECT_EQ(dev[16], (DeviceBlocks{41, 41, 41, 41}));
    EXPECT_EQ(dev[17], (DeviceBlocks{42, 42, 42, 45}));  // socket 4: 42 -> 45 (group 1)
    EXPECT_EQ(dev[18], (DeviceBlocks{43, 43, 43, 43}));
    // Socket 4: 49 bad, 48 and 47 in group 1: the highest good group-0 entry is 46.
    EXPECT_EQ(dev[14], (DeviceBlocks{49, 49, 49, 46}));

    // The mapping-table page: slot o / GroupNum at 2j, next slot at 64 - 16 + 2g (u16 LE); of
    // two records for one block the later one stands. Spare: the pattern kind without a value.
    const std::array<Bytes, 4> table = copies(14, 0);
    auto want = [&](std::vector<std::pair<u32, u32>> writes) {
        Bytes w = imageCopy(14, 0);
        for (auto [at, v] : writes) {
            w[at] = u8(v);
            w[at + 1] = u8(v >> 8);
        }
        for (u32 k = 0; k < 4; ++k) {
            const std::array<u8, 4> e = refCodeV1(w.data() + 512 * k);
            std::copy(e.begin(), e.end(), w.begin() + m_main + 8 + 16 * k);
        }
        return w;
    };
    EXPECT_EQ(table[0], want({}));
    EXPECT_EQ(table[1], want({}));
    EXPECT_EQ(table[2], want({{0, 3}, {48, 4}}));  // records (j 0, slot 2, next 3), (j 0, slot 3, next 4)
    EXPECT_EQ(table[3], want({{4, 2}, {50, 3}}));  // record (j 2, group 1, slot 5 / 2 = 2, next 3)
    // Page 1 lies beyond the 64 table bytes: the image's.
    BadBlockMgr::DATA_MODE_E mode;
    EXPECT_EQ(pageOf(14, 1, &mode)[0], host().image().data() + (14 * m_pages + 1) * size_t(pageBytes()));
    EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
}

TEST_F(WctFmd5, TablesCarryBlockTableIndexes)
{
    standard5();
    const u32 H = 2;
    (void)H;
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        const u32* d = kDev5[s];  // index = device block for the table of entry k = k
        // The extended header: 128 bytes from block 2 main byte 2048 + 2000 (80 of them from page
        // 2); ten words from partition 2's Start while i0 + i <= its last block 5, and T[5] at 72.
        Bytes h;
        const Bytes p1 = imageCopy(2, 1), p2 = imageCopy(2, 2);
        h.insert(h.end(), p1.begin() + 2000, p1.begin() + 2048);
        h.insert(h.end(), p2.begin(), p2.begin() + 80);
        put32(&h[32], d[2]);
        put32(&h[36], d[3]);
        put32(&h[72], d[3]);
        Bytes w1 = p1, w2 = p2;
        std::copy(h.begin(), h.begin() + 48, w1.begin() + 2000);
        std::copy(h.begin() + 48, h.end(), w2.begin());
        dataSpareV1(w1);
        dataSpareV1(w2);
        EXPECT_EQ(copies(2, 1)[size_t(s)], w1);
        EXPECT_EQ(copies(2, 2)[size_t(s)], w2);
        EXPECT_EQ(copies(3, 1)[size_t(s)].size(), pageBytes());  // the second header block too
        // The boot map: device blocks (image block 3), the word at 24 of each unit XORed with the
        // XOR of the header's 32 words.
        u32 x = 0;
        for (u32 i = 0; i < 32; ++i)
            x ^= le32(&h[4 * i]);
        Bytes boot = imageCopy(2, 0);
        for (u32 u = 0; u < 8; ++u) {
            put32(&boot[64 * u + 24], le32(&boot[64 * u + 24]) ^ x);
            for (u32 j = 0; j < 6; ++j) {
                const u32 e = j == 0 ? d[1] : 0;
                boot[64 * u + 50 + 2 * j] = u8(e);
                boot[64 * u + 51 + 2 * j] = u8(e >> 8);
            }
        }
        dataSpareV1(boot);
        EXPECT_EQ(copies(2, 0)[size_t(s)], boot);
        // List page in partition 3's first block, page 2: the first slot 0, partitions 4 and 5, the
        // count C - 2; partition 4's bit 3 at 8, RESB for its bit 1, ENFB for partition 5.
        Bytes list = imageCopy(6, 2);
        put32(&list[8], d[6]);  // the first slot is 0, then partition 4's bit 3
        put32(&list[24], d[6]);
        std::memcpy(&list[28], "RESB", 4);
        put32(&list[40], d[8]);
        std::memcpy(&list[44], "ENFB", 4);
        for (u32 k = 3; k < 10; ++k)
            put32(&list[16 * k + 8], 0);
        put32(&list[160], 3);
        dataSpareV1(list);
        EXPECT_EQ(copies(6, 2)[size_t(s)], list);
        // Range page: count C - 3, partitions 4 (end F + 4 - 1) and 5.
        Bytes ranges = imageCopy(6, 1);
        put32(&ranges[4], 2);
        std::fill(ranges.begin() + 8, ranges.begin() + 268, 0x00);
        const u32 ent[6] = {d[6], d[7], d[6] + 3, d[8], d[9], d[9]};
        for (u32 i = 0; i < 6; ++i)
            put32(&ranges[8 + 4 * i], ent[i]);
        std::fill(ranges.begin() + 128, ranges.begin() + 144, 0xFF);
        u32 sum = 0;
        for (u32 at = 0; at < 268; at += 4)
            sum += le32(&ranges[at]);
        put32(&ranges[268], sum);
        dataSpareV1(ranges);
        EXPECT_EQ(copies(6, 1)[size_t(s)], ranges);
        // Map pages of partition 5 from page 1: T[11], then the file system's block 12 (no index).
        BadBlockMgr::DATA_MODE_E mode;
        pageOf(10, 0, &mode);
        EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
        const Bytes map = copies(10, 1)[size_t(s)];
        EXPECT_EQ(le32(&map[0]), d[9]);
        EXPECT_EQ(le32(&map[4]), kNone);
    }
}

TEST_F(WctFmd5, ExhaustedReservedEntriesFailTheSocket)
{
    // Socket index 2 (DUT2): 40, 44, 46 and 49 bad: group 0 has no reserved entry left; index 3
    // (DUT1): the mapping-table search reaches the reserved entries in use.
    use("x8-2k");
    setFmd5();
    fmd5Image();
    build();
    EXPECT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({}, {}, {40, 44, 46, 49}, {49, 46})).readNotify, 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x4/0/1", "6/0x8/0/1"}));
    const std::vector<std::string>& log = host().eventLog();
    EXPECT_EQ(log[log.size() - 2], "Found too many bad blocks on DUT2, Can not allocate FS remap block \n");
    EXPECT_EQ(log.back(), "Found too many bad blocks on DUT1, Can not allocate FS remap block \n");
}

TEST_F(WctFmd5, NextSlotOutsideThePageIsNotWritten)
{
    // A region of 4 blocks with a table of 2056 bytes: group 4's next slot falls at 2040 + 8, past
    // page 0's main area; it is not written (the spare area keeps its bytes), the slot is.
    std::vector<Part> parts = kFmd5Layout;
    parts[5].size = 4;
    const u32 entries[3] = {40 << 8 | 4, 41 << 8 | 4, 42 << 8};
    use("x8-2k");
    setFmd5(parts);
    fmd5Image({2, 1, 3, 1, 0, 1, 0, 2056}, entries, 3);
    build();
    ASSERT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({40}, {}, {}, {})).readNotify, 0);
    EXPECT_EQ(TranslateAll(*scheme, 16)[15][0], 41u);
    const Bytes page = copies(14, 0)[0];
    EXPECT_EQ(le16(&page[0]), 1u);
    EXPECT_EQ(page[m_main], 0xC0);
    EXPECT_EQ(page[m_main + 1], 0xC1);
    const Bytes image = imageCopy(14, 0);
    EXPECT_EQ(Bytes(page.begin() + 2, page.begin() + m_main), Bytes(image.begin() + 2, image.begin() + m_main));
}

TEST_F(WctFmd5, RefusedLayouts)
{
    struct Case {
        const char* what;
        std::vector<Part> parts;
        std::vector<u32> header;
        const char* text;
    };
    std::vector<Part> uImage = kFmd5Layout;
    uImage[3].attribute |= 0x10;
    const std::vector<u32> good = {2, 2, 10, 4, 0, 4, 100, 64};
    const Case cases[] = {
        {"U-Image not last", uImage, good, "U-Image is not the last code image"},
        {"no groups", kFmd5Layout, {2, 0, 10, 4, 0, 4, 100, 64}, "FMD5 region header at image block 12 is out of range."},
        {"data beyond the entries", kFmd5Layout, {2, 2, 10, 11, 0, 4, 100, 64},
         "FMD5 region header at image block 12 is out of range."},
        {"reserved beyond the entries", kFmd5Layout, {2, 2, 10, 4, 0, 11, 100, 64},
         "FMD5 region header at image block 12 is out of range."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use("x8-2k");
        setFmd5(c.parts);
        fmd5Image(c.header);
        refused(c.text);
    }
    // FMD5 outside mode 1 has no pages of its own.
    use("x8-2k");
    setFmd5();
    host().setFeature("Feature set", 3);
    fmd5Image();
    refused("FMD5 needs Feature set mode 1");
}

TEST_F(WctFmd5, UImageRangeSlot)
{
    // Partition 5 as U-Image: left out of the regular entries (count C - 4), its range in the slot
    // at 128 followed by 8 bytes 0xFF; the list's limit C - 1 and count C - 3.
    std::vector<Part> parts = kFmd5Layout;
    parts[4].attribute = 0x10;
    use("x8-2k");
    setFmd5(parts);
    fmd5Image();
    build();
    ASSERT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({}, {}, {}, {})).readNotify, 0);
    const Bytes ranges = copies(6, 1)[0];
    EXPECT_EQ(le32(&ranges[4]), 1u);
    EXPECT_EQ(le32(&ranges[8]), 11u);
    EXPECT_EQ(le32(&ranges[20]), 0u);
    EXPECT_EQ(le32(&ranges[128]), 15u);
    EXPECT_EQ(le32(&ranges[132]), 16u);
    EXPECT_EQ(Bytes(ranges.begin() + 136, ranges.begin() + 144), Bytes(8, 0xFF));
    const Bytes list = copies(6, 2)[0];
    EXPECT_EQ(le32(&list[40]), 0u);
    EXPECT_EQ(le32(&list[160]), 2u);
}

TEST_F(WctFmd5, ModeOneWithoutFileSystemPartitionHasOnlyCodePartitions)
{
    // No partition carries attribute bit 2: all five are code partitions, placed by the table and
    // counted in the list page (C - 2 = 3).
    const std::vector<Part> parts(kFmd5Layout.begin(), kFmd5Layout.begin() + 5);
    use("x8-2k");
    setFmd5(parts);
    fmd5Image();
    build();
    ASSERT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({}, {}, {}, {})).readNotify, 0);
    const std::vector<DeviceBlocks> dev = TranslateAll(*scheme, 12);
    EXPECT_EQ(dev[10], (DeviceBlocks{15, 15, 15, 15}));
    EXPECT_EQ(dev[11], (DeviceBlocks{16, 16, 16, 16}));
    EXPECT_EQ(le32(&copies(6, 2)[0][160]), 3u);
}

TEST_F(WctFmd5, UnusedCodePartitionHasNoBlocks)
{
    // Partition 3 not in use (Start 0xFFFFFFFF, Size 2): it takes no table entries, partition 4
    // follows partition 2's entries, and the gap behind partition 2 ends at partition 4.
    std::vector<Part> parts = kFmd5Layout;
    parts[2].start = kNone;
    use("x8-2k");
    setFmd5(parts);
    fmd5Image();
    build();
    ASSERT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({}, {}, {}, {})).readNotify, 0);
    const std::vector<DeviceBlocks> dev = TranslateAll(*scheme, 12);
    EXPECT_EQ(dev[8], (DeviceBlocks{4, 4, 4, 4}));
    EXPECT_EQ(dev[9], (DeviceBlocks{5, 5, 5, 5}));
    EXPECT_EQ(dev[10], (DeviceBlocks{8, 8, 8, 8}));  // partition 4's first index + its 4 reserved
    for (u32 b : {6u, 7u})
        EXPECT_EQ(dev[b], (DeviceBlocks{kNone, kNone, kNone, kNone})) << b;
    for (u32 b = 8; b < 12; ++b)
        EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, b), 1u) << b;
    EXPECT_EQ(host().GetBlockFlag(kBlockFlagProgram, 6), 0u);
}

TEST_F(WctFmd5, BlockTableWithoutPartitionOnesLastBlockFailsTheSocket)
{
    // Entry 1 reads 1000: partition 1 ends on device block 1 on every socket but the second (bad
    // 1: it ends on 2), and the table, read as far as the image holds it, has no entry 1.
    use("x8-2k");
    setFmd5();
    fmd5Image();
    Bytes image = host().image();
    put32(&image[1984 + 4], 1000);
    host().setImage(std::move(image));
    build();
    EXPECT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({}, {1}, {}, {})).readNotify, 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x1/0/1", "6/0x4/0/1", "6/0x8/0/1"}));
    EXPECT_EQ(host().eventLog().back(), "Block table holds no entry for block 1, on DUT1 \n");
    EXPECT_EQ(TranslateAll(*scheme, 5)[4][1], 3u);
}

TEST_F(WctFmd5, ExtendedHeaderPlaceAndItsPages)
{
    // The 128 bytes must lie inside a block's main data.
    use("x8-2k");
    setFmd5();
    fmd5Image();
    host().setFeature("Ex-Header Addr", 64 * 2048 - 100);
    refused("Ex-Header Block or Ex-Header Addr exceeds the device.");
    // A header ending at its page's end: the page behind it (the page of the byte behind the
    // header) is built too, its data the image's, its spare codes fresh.
    scheme.reset();
    use("x8-2k");
    setFmd5();
    fmd5Image();
    host().setFeature("Ex-Header Addr", 2048 + 1920);
    build();
    ASSERT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({}, {}, {}, {})).readNotify, 0);
    BadBlockMgr::DATA_MODE_E mode;
    pageOf(2, 2, &mode);
    EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_PER_DUT);
    Bytes want = imageCopy(2, 2);
    dataSpareV1(want);
    EXPECT_EQ(copies(2, 2)[0], want);
    // The header itself lands at 1920..2047 of page 1, with the table indexes at 32 and 36.
    const Bytes page1 = copies(2, 1)[0];
    EXPECT_EQ(le32(&page1[1920 + 32]), kDev5[0][2]);
    EXPECT_EQ(le32(&page1[1920 + 36]), kDev5[0][3]);
}

TEST_F(WctScheme, SpareCodesMatchTheReferenceVectors)
{
    // A zero image with spare bytes 0xFF; the list page (block 5, last page) has 0x01 at byte 100
    // of sector 1. FDM 4.x codes: sector 1 DF 0C 20 03, the zero sectors 00 00 00 00. Version 2:
    // zero halves 7F F7 FF; on the pattern page the 8 spare bytes 0xFF in front give 7F 7F.
    for (u32 ecc : {0u, 2u}) {
        SCOPED_TRACE(ecc);
        scheme.reset();
        use("x8-2k");
        setFmd4(3, ecc);
        Bytes image(size_t(26) * blockBytes(), 0x00);
        for (size_t at = 0; at < image.size(); at += pageBytes())
            std::fill(image.begin() + at + m_main, image.begin() + at + pageBytes(), 0xFF);
        const size_t list = (size_t(5) * m_pages + m_pages - 1) * pageBytes();
        image[list + 512 + 100] = 0x01;
        const size_t t = size_t(25) * blockBytes();
        put32(&image[t], 4);
        for (u32 k = 0; k < 4; ++k)
            put32(&image[t + 4 + 4 * k], k);
        host().setImage(std::move(image));
        build();
        ASSERT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({}, {}, {}, {})).readNotify, 0);
        const Bytes page = copies(5, m_pages - 1)[0];
        const Bytes pattern = copies(24, 0)[0];
        const u8* spare = page.data() + m_main;
        if (ecc == 0) {
            EXPECT_EQ(Bytes(spare + 48, spare + 52), (Bytes{0xDF, 0x0C, 0x20, 0x03}));
            EXPECT_EQ(Bytes(spare + 52, spare + 60), Bytes(8, 0x00));
            EXPECT_EQ(Bytes(pattern.begin() + m_main + 40, pattern.begin() + m_main + 44), Bytes(4, 0x00));
        } else {
            EXPECT_EQ(Bytes(spare + 16 * 2 + 8, spare + 16 * 2 + 14), (Bytes{0x7F, 0xF7, 0xFF, 0x7F, 0xF7, 0xFF}));
            EXPECT_EQ(Bytes(spare + 16 * 2 + 14, spare + 16 * 3), (Bytes{0xFF, 0xFF}));  // data page: no H
            for (u32 sct = 0; sct < 4; ++sct) {
                const u8* p = pattern.data() + m_main + 16 * sct;
                EXPECT_EQ(Bytes(p + 14, p + 16), (Bytes{0x7F, 0x7F})) << sct;
            }
        }
    }
}

// ---------------------------------------------------------------- mends

TEST_F(WctScheme, UnplacedBlocksGetNoDeviceBlockAndNoPage)
{
    standard(3, 0);
    for (u32 blk : {0u, 25u}) {
        DeviceBlocks dev{};
        DebugCapture debug;
        scheme->BlockNumTranslate(blk, dev.data());
        EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"unused " + std::to_string(blk) + " blk has called\n"}));
        EXPECT_EQ(dev, (DeviceBlocks{kNone, kNone, kNone, kNone})) << blk;
        BadBlockMgr::DATA_MODE_E mode;
        EXPECT_EQ(pageOf(blk, 1, &mode), (std::array<const u8*, 4>{nullptr, nullptr, nullptr, nullptr})) << blk;
        EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_PER_DUT);
    }
}

TEST_F(WctScheme, CodeBlockOnTheFileSystemStartFailsTheSocket)
{
    // Socket 3 bad 1-15: image block 11 lands on device block 24, the file system's first block
    // (not beyond it: the start check alone would pass it).
    std::vector<u32> bad;
    for (u32 b = 1; b <= 15; ++b)
        bad.push_back(b);
    use("x8-2k");
    setFmd4(3, 0);
    fmd4Image();
    build();
    EXPECT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({}, bad, {}, {})).readNotify, 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x2/0/1"}));
    EXPECT_EQ(host().eventLog().back(), "FS Image start after 24, on DUT3, currently 24 \n");
}

TEST_F(WctScheme, PositionTableMustArriveWhole)
{
    use("x8-2k");
    setFmd4(3, 0);
    fmd4Image(25 * blockBytes() + 12);  // the count and two of four positions
    build();
    EXPECT_THROW(SchemePowerUp(*scheme, m_blocks, bad4({}, {}, {}, {})), AlgErrorRaised);
    EXPECT_EQ(lastError().code, 552u);
    EXPECT_EQ(lastError().text, "ImageBufGet Failed");
}

TEST_F(WctScheme, NoSocketLeftAnswersOne)
{
    // 243 logical blocks: one bad block allowed in 24..280; socket 4 has two.
    use("x8-2k");
    setFmd4(3, 0);
    const u64 t = 25 * blockBytes();
    setImage(26, {{t, 243}});
    build();
    host().scriptFailAnswers({false});
    EXPECT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({100, 280}, {}, {}, {})).readNotify, 1);
    EXPECT_EQ(host().eventLog().back(), "Found too many bad blocks in FS area: 2, on DUT4, max allowed is 1 \n");
}

TEST_F(WctScheme, SixteenBitDevicesSwapBuildSwap)
{
    // x16: values read from the image and every built page have their byte pairs exchanged. The
    // count 4 stored as 00 04 00 00, positions likewise; the list page's values and markers
    // appear pair-swapped, the codes are those of the swapped main area.
    use("x16");
    setFmd4(3, 0);
    const u64 t = 25 * blockBytes();
    auto sw = [](u32 v) { return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu); };
    setImage(26, {{t, sw(4)}, {t + 4, sw(0)}, {t + 8, sw(1)}, {t + 12, sw(2)}, {t + 16, sw(3)}});
    build();
    ASSERT_EQ(SchemePowerUp(*scheme, m_blocks, bad4({}, {}, {}, {})).readNotify, 0);
    EXPECT_EQ(TranslateAll(*scheme, 24)[23], (DeviceBlocks{28, 28, 28, 28}));
    const Bytes list = copies(5, m_pages - 1)[0];
    Bytes want = imageCopy(5, m_pages - 1);
    auto swapAll = [](Bytes& b) {
        for (size_t i = 0; i + 1 < b.size(); i += 2)
            std::swap(b[i], b[i + 1]);
    };
    swapAll(want);
    put32(&want[8], 8);
    put32(&want[24], 5);
    std::memcpy(&want[28], "ENFB", 4);
    put32(&want[40], 8);
    std::memcpy(&want[44], "ENFB", 4);
    for (u32 k = 3; k < 10; ++k)
        put32(&want[16 * k + 8], 0);
    put32(&want[160], 3);
    dataSpareV1(want);
    swapAll(want);
    EXPECT_EQ(list, want);
    EXPECT_EQ(std::string(list.begin() + 28, list.begin() + 32), "NEBF");
}

TEST_F(WctScheme, DestructorRunsTheClassTree)
{
    use("x8-2k");
    BB_SCHEME_PARAMS p = params();
    DebugCapture debug;
    SchemePtr s(BBMgr_MTK_WCT::Construct(&p));
    EXPECT_EQ(debug.pieces().back(), "BBMgr_MTK_WCT: ctor\n");
    debug.clear();
    s.reset();
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_MTK_WCT: dtor\n", "BBMgr_Qualcomm: dtor\n",
                                                        "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
