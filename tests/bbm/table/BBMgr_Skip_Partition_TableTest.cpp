// "Skip in Partitions with Table": the pair maps (a pair with a bad block passed over, counted
// once), each socket's map record pages in the first eight blocks of the table partition with their
// 13-byte sector codes, the partition that does not fit its socket, and what it refuses at
// Initialize.
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bbm/table/BBMgr_Skip_Partition_Table.h"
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
using Bytes = std::vector<u8>;

class PtProbe : public Probe<BBMgr_Skip_Partition_Table> {
public:
    using Probe<BBMgr_Skip_Partition_Table>::Probe;
    using BBMgr_Skip_Partition_Table::m_free_pairs;
    using BBMgr_Skip_Partition_Table::m_good_blocks;
    using BBMgr_Skip_Partition_Table::m_lost_blocks;
};

// 512 blocks of 128 pages of 4096 + 224 bytes; the default table partition start 64, data start
// 112 and reserve of 208 blocks (blocks 304-511), the table partition 240 blocks long.
constexpr u32 kBlocks = 512;
constexpr u32 kT = 64;
constexpr u32 kReserve = 304;
constexpr size_t kPageBytes = 4320;
constexpr u32 kPages = 128;
constexpr u32 kNone = 0xFFFFFFFFu;

bool has(const std::vector<u32>& list, u32 b) { return std::find(list.begin(), list.end(), b) != list.end(); }

// The device block of image block k (k >= T) on a socket with these bad blocks: the pairs from T
// up, each pair with a bad block passed over; none past the device.
u32 pairSkipped(u32 k, const std::vector<u32>& bad, u32 T = kT, u32 blocks = kBlocks)
{
    u32 j = (k - T) / 2;
    for (u32 d = T; d + 1 < blocks; d += 2) {
        if (has(bad, d) || has(bad, d + 1))
            continue;
        if (j-- == 0)
            return d + (k - T) % 2;
    }
    return kNone;
}

// The value field: low byte, second byte, 00 00.
void putValue(Bytes& b, size_t at, u32 v)
{
    b[at] = u8(v);
    b[at + 1] = u8(v >> 8);
    b[at + 2] = 0;
    b[at + 3] = 0;
}

const PerSocket<std::vector<u32>> kBad = {{{}, {70}, {70, 71}, {71, 100, 101, 102, 305, 400}}};

struct Counters {
    u32 lost;
    u32 good;
    u32 freePairs;
};
// Lost: 2 per bad pair at or above T; good: 512 - 64 - lost; free pairs: the good pairs of the
// reserve after the pairs partition 1 pushed into it.
const Counters kCounters[kNumSockets] = {{0, 448, 104}, {2, 446, 103}, {2, 446, 103}, {10, 438, 99}};

struct PageAnswer {
    int result = -1;
    Mode mode = Mode::DATA_MODE_GANG;
    u8* buf[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    Bytes page(int s) const { return Bytes(buf[s], buf[s] + kPageBytes); }
};

class BbmSkipPartitionTable : public BbmFixture {
protected:
    void SetUp() override
    {
        BbmFixture::SetUp();
        host().setFeature("SPWT:Table Partition Block Number", 240);
        std::mt19937 gen(183);
        for (u8& b : m_window.bytes)
            b = u8(gen());
        m_image = m_window.bytes;
    }

    BB_SCHEME_PARAMS params(const char* geometryName = "x8-4k-224")
    {
        BB_SCHEME_PARAMS p = schemeParams(geometry(geometryName), &host());
        p.dev_blocks = kBlocks;
        p.img_blocks = kBlocks;
        p.blk_bad_max = 24;
        return p;
    }

    std::unique_ptr<PtProbe> makeReady(const BB_SCHEME_PARAMS& p)
    {
        auto m = std::make_unique<PtProbe>(p);
        const auto r = host().call([&] { return m->Initialize(); });
        EXPECT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
        return m;
    }
    std::unique_ptr<PtProbe> makeReady() { return makeReady(params()); }

    sim::CallResult<int> initialize(const BB_SCHEME_PARAMS& p)
    {
        PtProbe m(p);
        return host().call([&] { return m.Initialize(); });
    }

    PageAnswer pageData(BadBlockMgr& m, u32 blk, u32 page)
    {
        PageAnswer a;
        const auto r = host().call([&] { return m.PageDataGet(blk, page, a.mode, a.buf, m_window.info); });
        a.result = r.ok ? r.result : -1;
        return a;
    }

    const u8* imagePage(u32 blk, u32 page) const
    {
        return m_image.data() + ((blk - kT) * kPages + page) * kPageBytes;
    }

    // The window over the record blocks 64-71.
    HostWindow m_window{kT, 8, kPages, kPageBytes};
    Bytes m_image;
};

// ---------------------------------------------------------------- pair maps and counters

TEST_F(BbmSkipPartitionTable, APairWithABadBlockIsPassedOverAndCountsOnce)
{
    auto m = makeReady();
    host().prepareRun();
    ASSERT_EQ(SchemePowerUp(*m, kBlocks, kBad).readNotify, 0);
    const std::vector<DeviceBlocks> dev = TranslateAll(*m, kBlocks);
    const struct {
        u32 image;
        DeviceBlocks want;
    } spots[] = {
        {0, {0, 0, 0, 0}},         {63, {63, 63, 63, 63}},    {69, {69, 69, 69, 69}},
        {70, {70, 72, 72, 72}},    {71, {71, 73, 73, 73}},    {97, {97, 99, 99, 99}},
        {98, {98, 100, 100, 104}}, {99, {99, 101, 101, 105}}, {298, {298, 300, 300, 306}},
        {303, {303, 305, 305, 311}},
        // The reserve goes on from where partition 1 stopped.
        {304, {304, 306, 306, 312}}, {392, {392, 394, 394, 402}}, {500, {500, 502, 502, 510}},
        {508, {508, 510, 510, kNone}}, {510, {510, kNone, kNone, kNone}}, {511, {511, kNone, kNone, kNone}},
    };
    for (const auto& c : spots)
        EXPECT_EQ(dev[c.image], c.want) << "image block " << c.image;
    for (int s = 0; s < kNumSockets; ++s) {
        for (u32 k = kT; k < kBlocks; ++k)
            ASSERT_EQ(dev[k][size_t(s)], pairSkipped(k, kBad[s])) << "socket index " << s << ", image block " << k;
        EXPECT_EQ(m->m_lost_blocks[s], kCounters[s].lost) << s;
        EXPECT_EQ(m->m_good_blocks[s], kCounters[s].good) << s;
        EXPECT_EQ(m->m_free_pairs[s], kCounters[s].freePairs) << s;
    }
    // Past the device there is no block.
    DeviceBlocks beyond{};
    m->BlockNumTranslate(kBlocks, beyond.data());
    EXPECT_EQ(beyond, (DeviceBlocks{kNone, kNone, kNone, kNone}));
    EXPECT_TRUE(host().failCalls().empty());
}

// The maps come from host memory, which is not cleared: until the first power-up no image block
// has a device block, whatever the memory held.
TEST_F(BbmSkipPartitionTable, BeforeThePowerUpNoImageBlockHasADeviceBlock)
{
    auto m = makeReady();
    for (const DeviceBlocks& d : TranslateAll(*m, kBlocks))
        ASSERT_EQ(d, (DeviceBlocks{kNone, kNone, kNone, kNone}));
}

// ---------------------------------------------------------------- record pages

// Even page of record R: the fixed list, the data list, the pair, (R = 235) the reserve list and the
// counters, with socket s's device blocks; the codes of `recoded` taken from the answer once they
// are shown to be codewords.
Bytes expectedEven(const u8* image, u32 blk, u32 record, int s)
{
    Bytes want(image, image + kPageBytes);
    for (u32 i = 0; i < 24; ++i)
        putValue(want, 12 + 4 * i, pairSkipped(64 + 2 * i, kBad[s]));
    for (u32 i = 0; i < 8; ++i) {
        const u32 k = 112 + 16 * record + 2 * i;
        putValue(want, 1208 + 4 * i, k < kBlocks ? pairSkipped(k, kBad[s]) : kNone);
    }
    putValue(want, 1804, pairSkipped(kT + (blk - kT) / 2 * 2, kBad[s]));
    if (record == 235) {
        putValue(want, 2256, kCounters[s].freePairs);
        for (u32 j = 0; j < kCounters[s].freePairs; ++j)
            putValue(want, 2260 + 4 * j, pairSkipped(kReserve + 2 * j, kBad[s]));
    }
    putValue(want, 3284, kCounters[s].good);
    putValue(want, 3288, kCounters[s].lost);
    return want;
}

Bytes expectedOdd(const u8* image, u32 record, int s)
{
    Bytes want(image, image + kPageBytes);
    for (u32 i = 0; i < 8; ++i) {
        const u32 k = 112 + 16 * record + 2 * i;
        putValue(want, 16 + 4 * i, k < kBlocks ? pairSkipped(k, kBad[s]) : kNone);
    }
    return want;
}

// Sector j of a page: main bytes 512j .. 512j + 511 and spare bytes 16j .. 16j + 2, code at spare
// bytes 16j + 3 .. 16j + 15.
Bytes sectorData(const Bytes& page, u32 j)
{
    Bytes d(page.begin() + long(512 * j), page.begin() + long(512 * j + 512));
    d.insert(d.end(), page.begin() + long(4096 + 16 * j), page.begin() + long(4096 + 16 * j + 3));
    return d;
}
Bytes sectorCode(const Bytes& page, u32 j)
{
    return Bytes(page.begin() + long(4096 + 16 * j + 3), page.begin() + long(4096 + 16 * j + 16));
}

// The sectors of `recoded` are codewords of the 13-byte code; their codes go into want.
void acceptCodes(const Bytes& got, Bytes& want, const std::vector<u32>& recoded)
{
    for (u32 j : recoded) {
        const Bytes d = sectorData(got, j), c = sectorCode(got, j);
        EXPECT_TRUE(Sector13IsCodeword(d.data(), c.data())) << "sector " << j;
        std::copy(c.begin(), c.end(), want.begin() + long(4096 + 16 * j + 3));
    }
}

TEST_F(BbmSkipPartitionTable, EachSocketsRecordPagesCarryItsDeviceBlocksAndRecodedSectors)
{
    auto m = makeReady();
    host().prepareRun();
    std::fill(host().stagingBuffer(), host().stagingBuffer() + host().stagingBytes(), 0x77);
    SchemePowerUp(*m, kBlocks, kBad);
    const std::vector<u32> evenSectors = {0, 2, 3, 6};
    const struct {
        u32 blk, page, record;
    } pages[] = {
        {64, 0, 0}, {65, 0, 0}, {64, 1, 0}, {64, 127, 63}, {67, 2, 65}, {69, 126, 191},
        // Records 24 and 25: their data lists reach past the 512 blocks (no block there).
        {64, 48, 24}, {64, 50, 25}, {65, 51, 25},
        {70, 0, 192}, {71, 87, 235},
    };
    for (const auto& c : pages) {
        const PageAnswer a = pageData(*m, c.blk, c.page);
        ASSERT_EQ(a.result, 0);
        ASSERT_EQ(a.mode, Mode::DATA_MODE_PER_DUT);
        for (int s = 0; s < kNumSockets; ++s) {
            SCOPED_TRACE("block " + std::to_string(c.blk) + " page " + std::to_string(c.page) + " socket index " +
                         std::to_string(s));
            const Bytes got = a.page(s);
            const u8* image = imagePage(c.blk, c.page);
            Bytes want = c.page % 2 == 0 ? expectedEven(image, c.blk, c.record, s) : expectedOdd(image, c.record, s);
            acceptCodes(got, want, c.page % 2 == 0 ? evenSectors : std::vector<u32>{0});
            EXPECT_TRUE(BytesAre(got, want));
        }
    }
    // Spot values written out: socket index 1, page 0 of block 64.
    const PageAnswer a = pageData(*m, 64, 0);
    EXPECT_TRUE(BytesAre(a.buf[1] + 12, HexBytes("40 00 00 00 42 00 00 00 44 00 00 00 48 00 00 00 4A 00 00 00")));
    EXPECT_TRUE(BytesAre(a.buf[1] + 1804, HexBytes("40 00 00 00")));
    EXPECT_TRUE(BytesAre(a.buf[3] + 3284, HexBytes("B6 01 00 00 0A 00 00 00")));
    const PageAnswer beyond = pageData(*m, 64, 50);
    EXPECT_TRUE(BytesAre(beyond.buf[0] + 1208, HexBytes("FF FF 00 00 FF FF 00 00")));
    // The host's window and staging buffer are left as they were: the pages are the scheme's own.
    EXPECT_TRUE(m_window.bytes == m_image);
    EXPECT_TRUE(std::all_of(host().stagingBuffer(), host().stagingBuffer() + host().stagingBytes(),
                            [](u8 b) { return b == 0x77; }));
}

TEST_F(BbmSkipPartitionTable, TheLastRecordListsTheFreePairsAndRecodesEverySector)
{
    auto m = makeReady();
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, kBad);
    for (u32 blk : {70u, 71u}) {
        const PageAnswer a = pageData(*m, blk, 86);
        ASSERT_EQ(a.mode, Mode::DATA_MODE_PER_DUT);
        for (int s = 0; s < kNumSockets; ++s) {
            SCOPED_TRACE("block " + std::to_string(blk) + " socket index " + std::to_string(s));
            const Bytes got = a.page(s);
            Bytes want = expectedEven(imagePage(blk, 86), blk, 235, s);
            acceptCodes(got, want, {0, 1, 2, 3, 4, 5, 6, 7});
            EXPECT_TRUE(BytesAre(got, want));
        }
        // Socket index 3: 99 free pairs from block 312 up, pair 400/401 passed over.
        EXPECT_TRUE(BytesAre(a.buf[3] + 2256, HexBytes("63 00 00 00 38 01 00 00 3A 01 00 00")));
        EXPECT_TRUE(BytesAre(a.buf[3] + 2260 + 4 * 43, HexBytes("8E 01 00 00 92 01 00 00")));
    }
}

TEST_F(BbmSkipPartitionTable, PagesOutsideTheRecordsComeFromTheImage)
{
    auto m = makeReady();
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, kBad);
    // Record 236 on: the image's pages; likewise below T and from T + 8 on.
    HostWindow around(62, 12, kPages, kPageBytes);
    for (const auto& [blk, page] : {std::pair<u32, u32>{70, 88}, {71, 89}, {71, 127}, {63, 0}, {72, 0}, {73, 1}}) {
        PageAnswer a;
        ASSERT_EQ(m->PageDataGet(blk, page, a.mode, a.buf, around.info), 0);
        EXPECT_EQ(a.mode, Mode::DATA_MODE_GANG) << blk << "/" << page;
        EXPECT_EQ(a.buf[0], around.at(blk, page)) << blk << "/" << page;
        EXPECT_EQ(a.buf[3], around.at(blk, page)) << blk << "/" << page;
    }
}

// The image bytes the scheme names as its own (the image must hold 0xFF there) are, on every page
// of a record: odd pages main bytes 16-47 and sector 0's code (spare bytes 3-15); even pages main
// bytes 12-107, 1208-1239, 1804-1807 and 3284-3291 and the codes of sectors 0, 2, 3 and 6 (spare
// bytes 16j + 3 to 16j + 15); the last record's even page (page 86 of blocks T + 6 and T + 7) also
// bytes 2256 to 2259 + 4 x the free pairs a socket without bad blocks has and every sector's code.
// No other page is named, and every byte where a record page differs from the image's page lies
// among the named ones.
TEST_F(BbmSkipPartitionTable, TheBytesNamedAsTheSchemesOwnCoverEveryByteTheRecordPagesChange)
{
    const struct {
        u32 freeBlocks;
        u32 maxFreePairs;  // pairs 304/305 .. 510/511; 306/307 .. 510/511 behind an odd end; none
    } cases[] = {{208, 104}, {207, 103}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.freeBlocks) + " free blocks");
        host().setFeature("SPWT:Free Block Numer", c.freeBlocks);
        auto m = makeReady();
        using Page = std::pair<u32, u32>;
        std::map<Page, Bytes> expected;  // 1 where the scheme's own
        const auto mark = [&](u32 blk, u32 page, size_t first, size_t last) {
            Bytes& mask = expected.emplace(Page{blk, page}, Bytes(kPageBytes, 0)).first->second;
            std::fill(mask.begin() + long(first), mask.begin() + long(last) + 1, 1);
        };
        for (u32 blk = kT; blk < kT + 8; ++blk) {
            for (u32 page = 0; page < (blk < kT + 6 ? 128u : 88u); ++page) {
                if (page % 2 != 0) {
                    mark(blk, page, 16, 47);
                    mark(blk, page, 4099, 4111);
                    continue;
                }
                for (const auto& [first, last] : {Page{12, 107}, {1208, 1239}, {1804, 1807}, {3284, 3291}})
                    mark(blk, page, first, last);
                const bool last = page == 86 && blk >= kT + 6;
                for (u32 j = 0; j < 8; ++j)
                    if (last || j == 0 || j == 2 || j == 3 || j == 6)
                        mark(blk, page, 4096 + 16 * j + 3, 4096 + 16 * j + 15);
                if (last)
                    mark(blk, page, 2256, 2259 + 4 * c.maxFreePairs);
            }
        }

        std::map<Page, Bytes> named;
        for (u32 i = 0; i < m->ReplacedImagePagesCount(); ++i) {
            const BadBlockMgr::ImagePages r = m->ReplacedImagePages(i);
            ASSERT_FALSE(r.wholePage());
            for (u32 p = r.first; p < r.first + r.count; ++p) {
                Bytes& mask = named.emplace(Page{r.block, p}, Bytes(kPageBytes, 0)).first->second;
                for (size_t b = r.byteFirst; b < std::min<size_t>(kPageBytes, size_t{r.byteFirst} + r.byteCount); ++b)
                    mask[b] = 1;
            }
        }
        ASSERT_TRUE(named == expected);

        host().prepareRun();
        SchemePowerUp(*m, kBlocks, kBad);
        for (const auto& [at, mask] : expected) {
            const PageAnswer a = pageData(*m, at.first, at.second);
            ASSERT_EQ(a.result, 0);
            const u8* image = imagePage(at.first, at.second);
            for (int s = 0; s < kNumSockets; ++s) {
                for (size_t b = 0; b < kPageBytes; ++b) {
                    if (a.buf[s][b] != image[b]) {
                        ASSERT_EQ(mask[b], 1) << "socket index " << s << " block " << at.first << " page "
                                              << at.second << " byte " << b;
                    }
                }
            }
        }
    }
}

// A record page is read back as the sector decoder reads it: bit errors in data, user bytes and
// code are corrected back to what the scheme wrote.
TEST_F(BbmSkipPartitionTable, RecordSectorsDecodeAfterBitErrors)
{
    auto m = makeReady();
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, kBad);
    std::mt19937 rng(109);
    for (const auto& [blk, page, sector] : {std::tuple<u32, u32, u32>{64, 0, 0}, {66, 4, 2}, {68, 1, 0}, {71, 86, 5}}) {
        const PageAnswer a = pageData(*m, blk, page);
        const Bytes got = a.page(3);
        Bytes d = sectorData(got, sector), c = sectorCode(got, sector);
        const Bytes cleanD = d, cleanC = c;
        std::vector<size_t> hit;
        while (hit.size() < 8) {
            const size_t at = rng() % (8 * 515 + 104);
            if (std::find(hit.begin(), hit.end(), at) == hit.end())
                hit.push_back(at);
        }
        for (size_t at : hit) {
            if (at < 8 * 515)
                d[at / 8] ^= u8(1u << (at % 8));
            else
                c[(at - 8 * 515) / 8] ^= u8(1u << ((at - 8 * 515) % 8));
        }
        ASSERT_TRUE(Sector13Correct(d.data(), c.data())) << blk << "/" << page;
        EXPECT_EQ(d, cleanD);
        EXPECT_EQ(c, cleanC);
    }
}

TEST_F(BbmSkipPartitionTable, ARecordPageOutsideTheHostsWindowIsError40)
{
    auto m = makeReady();
    host().prepareRun();
    SchemePowerUp(*m, kBlocks, kBad);
    // The window ends with block 70.
    HostWindow shortWindow(kT, 7, kPages, kPageBytes);
    PageAnswer a;
    const auto r = host().call([&] { return m->PageDataGet(71, 0, a.mode, a.buf, shortWindow.info); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 40u);
}

// ---------------------------------------------------------------- a partition that does not fit

TEST_F(BbmSkipPartitionTable, APartitionWhoseDataPassTheDeviceFailsItsSocket)
{
    // A reserve of 16 blocks (496-511): partition 1 is blocks 64-495. Nine bad pairs push its last
    // block to 513, eight to 511.
    std::vector<u32> nine, eight;
    for (u32 i = 0; i < 9; ++i)
        nine.push_back(80 + 4 * i);
    eight.assign(nine.begin(), nine.end() - 1);
    const struct {
        const char* name;
        u32 length;
        std::vector<u32> bad;
        bool fails;
    } cases[] = {
        {"the partition's length up to its end", 432, nine, true},
        // The length names an earlier block that fits; the blocks behind it are still programmed.
        {"a shorter length", 400, nine, true},
        {"eight bad pairs", 432, eight, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = host().failCalls().size();
        host().setFeature("SPWT:Free Block Numer", 16);
        host().setFeature("SPWT:Table Partition Block Number", c.length);
        auto m = makeReady();
        host().prepareRun();
        DebugCapture debug;
        EXPECT_EQ(SchemePowerUp(*m, kBlocks, {{{}, {}, c.bad, {}}}).readNotify, 0);
        if (c.fails) {
            const std::vector<std::string> calls = FailCallTexts(host());
            EXPECT_EQ(std::vector<std::string>(calls.begin() + long(before), calls.end()),
                      std::vector<std::string>{"6/0x4/0/1"});
            EXPECT_EQ(host().eventLog().back(), "Not enough blocks in partition 1 on DUT2 \n");
            EXPECT_TRUE(debug.has("endBlock = 512, m_dev_blocks = 512, map = -1\n")) << debug.all();
            EXPECT_TRUE(debug.has("m_dwDevPartitionSt[i] + m_dwDevPartitionLen[i] = " + std::to_string(64 + c.length) +
                                  "\n"));
        } else {
            EXPECT_EQ(host().failCalls().size(), before);
            DeviceBlocks dev{};
            m->BlockNumTranslate(495, dev.data());
            EXPECT_EQ(dev, (DeviceBlocks{495, 495, 511, 495}));
            EXPECT_EQ(m->m_free_pairs[2], 0u);
            EXPECT_EQ(m->m_free_pairs[0], 8u);
        }
    }
}

TEST_F(BbmSkipPartitionTable, WhenNoSocketIsLeftTheMapsEndAtOnce)
{
    host().setFeature("SPWT:Free Block Numer", 16);
    host().setFeature("SPWT:Table Partition Block Number", 432);
    auto m = makeReady();
    host().setRunSockets(0x4);
    std::vector<u32> bad;
    for (u32 i = 0; i < 9; ++i)
        bad.push_back(80 + 4 * i);
    EXPECT_EQ(SchemePowerUp(*m, kBlocks, {{{}, {}, bad, {}}}).readNotify, 1);
    ASSERT_EQ(host().failCalls().size(), 1u);
    EXPECT_FALSE(host().failCalls()[0].answer);
}

// ---------------------------------------------------------------- Initialize

TEST_F(BbmSkipPartitionTable, InitializeLogsThePartitionsDeselectsPartition0AndNeedsTheRecordBlocks)
{
    host().setFeature("SPWT:Table Partition Start Block", 16);
    host().setFeature("SPWT:Data Partition Start Block", 40);
    host().setFeature("SPWT:Free Block Numer", 100);
    host().setFeature("SPWT:Table Partition Block Number", 0x170);
    auto m = makeReady();
    const std::vector<std::string>& log = host().eventLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Partition 0 nStart Block = 0x0, Length = 0x0, Free Block Num = 0x64, Data Start block = 0x28\n"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Partition 1 nStart Block = 0x10, Length = 0x170, Free Block Num = 0x64, Data Start block = 0x28\n"),
              log.end());
    EXPECT_EQ(FlagRuns(host()), "0-15:0");
    EXPECT_EQ(host().commitPositions(), std::vector<size_t>{16});
    EXPECT_EQ(m->LayoutImageBlocks().first, 16u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 23u);
    EXPECT_EQ(m->NumBlocksProgGet(), 412u);
    EXPECT_EQ(m->NumBlocksReadGet(), 412u);
    BB_SCHEME_PARAMS p = params();
    p.img_blocks = 100;
    EXPECT_EQ(makeReady(p)->NumBlocksProgGet(), 100u);
}

TEST_F(BbmSkipPartitionTable, InitializeRefusesWhatTheRecordLayoutCannotHold)
{
    const struct {
        const char* name;
        const char* geometry;
        u32 blocks;
        std::vector<std::pair<const char*, u32>> settings;
        const char* text;
    } cases[] = {
        {"4096 + 128-byte pages in blocks of 64 pages", "x8-4k", kBlocks, {},
         "Skip in Partitions with Table needs pages of 4096 + 128 or more bytes in blocks of 128 pages and at most "
         "65535 blocks, not 4096 + 128 bytes, 64 pages, 512 blocks"},
        {"2048 + 64-byte pages", "x8-2k", kBlocks, {},
         "Skip in Partitions with Table needs pages of 4096 + 128 or more bytes in blocks of 128 pages and at most "
         "65535 blocks, not 2048 + 64 bytes, 64 pages, 512 blocks"},
        {"65536 blocks", "x8-4k-224", 65536, {},
         "Skip in Partitions with Table needs pages of 4096 + 128 or more bytes in blocks of 128 pages and at most "
         "65535 blocks, not 4096 + 224 bytes, 128 pages, 65536 blocks"},
        {"record blocks in the reserve", "x8-4k-224", kBlocks,
         {{"SPWT:Table Partition Start Block", 300}},
         "Skip in Partitions with Table: the table partition from block 300 with its 8 record blocks and 208 free "
         "blocks do not fit the device's 512 blocks"},
        {"a reserve larger than the device", "x8-4k-224", kBlocks,
         {{"SPWT:Free Block Numer", 600}},
         "Skip in Partitions with Table: the table partition from block 64 with its 8 record blocks and 600 free "
         "blocks do not fit the device's 512 blocks"},
        {"more free pairs than the list holds", "x8-4k-224", 1024,
         {{"SPWT:Free Block Numer", 514}},
         "Skip in Partitions with Table: 514 free blocks do not fit the record's list of at most 256 free pairs"},
        {"the default length on 512 blocks", "x8-4k-224", kBlocks,
         {{"SPWT:Table Partition Block Number", 3776}},
         "Skip in Partitions with Table: a table partition of 3776 blocks from block 64 reaches beyond its end at "
         "block 303"},
        {"data start past the device", "x8-4k-224", kBlocks,
         {{"SPWT:Data Partition Start Block", 512}},
         "Skip in Partitions with Table: the data partition's start block 512 lies beyond the device's 512 blocks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host().setFeature("SPWT:Table Partition Block Number", 240);
        for (const auto& [key, value] : c.settings)
            host().setFeature(key, value);
        BB_SCHEME_PARAMS p = params(c.geometry);
        p.dev_blocks = p.img_blocks = c.blocks;
        const auto r = initialize(p);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
        for (const auto& kv : c.settings)
            host().clearFeature(kv.first);
        EXPECT_EQ(host().outstandingAllocs(), 0u);
    }
    // At the limits: 512 free blocks, a partition up to the reserve, data start at the last block.
    host().setFeature("SPWT:Free Block Numer", 512);
    host().setFeature("SPWT:Table Partition Block Number", 1024 - 512 - 64);
    host().setFeature("SPWT:Data Partition Start Block", 1023);
    BB_SCHEME_PARAMS p = params();
    p.dev_blocks = p.img_blocks = 1024;
    const auto r = initialize(p);
    EXPECT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
}

TEST_F(BbmSkipPartitionTable, EveryHostBufferItCannotGetIsError553)
{
    // Table pages (4), maps (4).
    for (u32 after = 0; after < 8; ++after) {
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

TEST_F(BbmSkipPartitionTable, DestructionNamesTheSchemeAndGivesTheBuffersBack)
{
    BB_SCHEME_PARAMS p = params();
    SchemePtr scheme(BBMgr_Skip_Partition_Table::Construct(&p));
    ASSERT_NE(scheme, nullptr);
    ASSERT_EQ(host().call([&] { return scheme->Initialize(); }).result, 0);
    EXPECT_EQ(host().outstandingAllocs(), 8u);
    DebugCapture debug;
    scheme.reset();
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgr_Skip_Partition_Table: dtor\n", "BadBlockMgr: dtor\n"}));
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

}  // namespace
