// "BBM ICERA": the checksum and the 16-bit page code against written-out vectors and a
// bit-location reference, the layout of header copies, boot copies and partitions and the blocks
// it deselects, the settings it refuses, the sockets it fails, the header and bitmap pages with
// their codes (8- and 16-bit devices), the image bytes they take, the read-back of the bitmaps,
// the buffers.
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bbm/format/BBMgr_ICERA.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

class IceraProbe : public Probe<BBMgr_ICERA> {
public:
    using Probe<BBMgr_ICERA>::Probe;
    using BBMgr_ICERA::m_boot_spare;
    using BBMgr_ICERA::m_fs_bb_max;
    using BBMgr_ICERA::m_fs_blocks;
    using BBMgr_ICERA::m_fs_start;
    using BBMgr_ICERA::m_last_table_page;
};

// The code change of each data bit j of a byte: its membership of the four column sets.
constexpr u32 kColumn[8] = {0xD, 0x7, 0xC, 0xA, 0x6, 0x9, 0x5, 0x3};

// The 16-bit code as the XOR, over every set bit j of byte i, of i * 16 + kColumn[j] (whole
// 4-byte groups only).
u32 RefCode(const u8* d, size_t n)
{
    u32 c = 0;
    for (size_t i = 0; i < n / 4 * 4; ++i)
        for (int j = 0; j < 8; ++j)
            if ((d[i] >> j & 1) != 0)
                c ^= static_cast<u32>(i) << 4 ^ kColumn[j];
    return c;
}

// The page's codes in device order: chunk k's code, its own two bytes zero, at spare 8 + 16k.
void RefCodes(Bytes& page, size_t main)
{
    for (size_t k = 0; k < page.size() / 528; ++k) {
        const size_t at = main + 8 + 16 * k;
        page[at] = page[at + 1] = 0;
        const u32 c = RefCode(&page[528 * k], 528);
        page[at] = static_cast<u8>(c);
        page[at + 1] = static_cast<u8>(c >> 8);
    }
}

Bytes Swapped(Bytes b)
{
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        std::swap(b[i], b[i + 1]);
    return b;
}

const char* const kKeys[] = {"ICERA: Header Copies",
                             "ICERA: Max BB in Header Area",
                             "ICERA: Boot Code Blocks",
                             "ICERA: Boot Code Copies",
                             "ICERA: Filesystem Start Block",
                             "ICERA: Filesystem 2nd Partition Start Block",
                             "ICERA: Filesystem 3rd Partition Start Block",
                             "ICERA: Filesystem 1st Partition Blocks",
                             "ICERA: Filesystem 2nd Partition Blocks",
                             "ICERA: Filesystem 3rd Partition Blocks"};

class BbmIcera : public ReplaceFixture {
protected:
    // 1024 blocks of 8 pages of 2048 + 64 bytes (x8) or 1024 + 32 words (x16), 24 bad blocks at
    // most, `img` image blocks.
    BB_SCHEME_PARAMS device(u8 width = 8, u32 img = 1024, u32 blocks = 1024)
    {
        BB_SCHEME_PARAMS p = DeviceParams(&host(), width == 8 ? 2048 : 1024, width, blocks, img);
        p.blk_bad_max = 24;
        m_params = p;
        return p;
    }
    void settings(const std::vector<std::pair<std::string, u32>>& kv)
    {
        for (const char* k : kKeys)
            host().clearFeature(k);
        for (const auto& e : kv)
            host().setFeature(e.first, e.second);
    }
    std::unique_ptr<IceraProbe> ready(const BB_SCHEME_PARAMS& p)
    {
        auto m = std::make_unique<IceraProbe>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    size_t pageBytes() const { return static_cast<size_t>(m_params.page_size + m_params.spare_sz) * m_params.data_width / 8; }
    size_t mainBytes() const { return static_cast<size_t>(m_params.page_size) * m_params.data_width / 8; }
    // Image blocks 0-3 in the host's window: main areas 0x00, spare bytes 0xA0 + byte offset.
    void headerImage()
    {
        m_image.assign(pageBytes() * m_params.pages_per_blk * 4, 0x00);
        for (size_t i = 0; i < m_image.size(); ++i)
            if (i % pageBytes() >= mainBytes())
                m_image[i] = static_cast<u8>(0xA0 + i % pageBytes() - mainBytes());
        m_window = WindowOver(m_image, m_params, 0, 4);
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
        const auto& log = const_cast<BbmIcera*>(this)->host().eventLog();
        return std::find(log.begin() + static_cast<long>(from), log.end(), line) != log.end();
    }
    // What the read-back hands the scheme for a page of device bytes: one item a byte (x8) or
    // a little-endian word (x16).
    std::vector<u16> items(const Bytes& dev) const
    {
        std::vector<u16> w;
        if (m_params.data_width == 8)
            w.assign(dev.begin(), dev.end());
        else
            for (size_t i = 0; i + 1 < dev.size(); i += 2)
                w.push_back(static_cast<u16>(dev[i] | dev[i + 1] << 8));
        return w;
    }
    // A bitmap page in device order, with its codes.
    Bytes bitmap(const std::vector<u32>& bad) const
    {
        Bytes page(pageBytes(), 0x00);
        std::fill(page.begin() + static_cast<long>(mainBytes()), page.end(), 0xFF);
        for (u32 b : bad)
            page[b / 8] = static_cast<u8>(page[b / 8] | 1u << (b % 8));
        RefCodes(page, mainBytes());
        return page;
    }

    BB_SCHEME_PARAMS m_params{};
    Bytes m_image;
    ImagePageInfo m_window{};
};

// ---------------------------------------------------------------- codes

TEST(IceraCodes, ChecksumOfWrittenOutGroups)
{
    struct Case {
        const char* what;
        Bytes data;
        u32 sum;
    };
    Bytes one = HexBytes("01 02 03 04");
    one.resize(56, 0);
    Bytes wide = HexBytes("FF FF FF 00");
    wide.resize(56, 0);
    Bytes last(56, 0);
    last[3] = 0xFF;
    last[55] = 0xFF;
    Bytes two(56, 0);
    two[1] = two[53] = 0x01;
    const Case cases[] = {
        {"56 zero bytes", Bytes(56, 0), 0xFFFFFFFF},
        {"b1 * 65536 + b0 * 256 + b2, folded", one, 0xFFFFFEFC},
        // 0xFFFFFF folds to 0xFFFF | 0xFF: an OR, not an end-around addition (0x00FF).
        {"the fold is an OR", wide, 0xFFFF0000},
        {"byte 3 of a group takes no part", last, 0xFFFFFFFF},
        {"two carries into bit 16", two, 0xFFFFFFFD},
        {"a partial group is left out", HexBytes("00 00 10 00 00 00 10"), 0xFFFFFFEF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BBMgr_ICERA::CalculateChecksumI4(c.data.data(), static_cast<int>(c.data.size())), c.sum) << c.what;
}

TEST(IceraCodes, PageCodeVectorsAndBitLocation)
{
    Bytes zeros(528, 0x00), ones(528, 0xFF), first(528, 0x00), last(528, 0x00);
    first[0] = 0x01;
    last[527] = 0x80;
    EXPECT_EQ(BBMgr_ICERA::mphalnand_ECCCalculate(zeros.data(), 528), 0u);
    EXPECT_EQ(BBMgr_ICERA::mphalnand_ECCCalculate(ones.data(), 528), 0u);
    EXPECT_EQ(BBMgr_ICERA::mphalnand_ECCCalculate(first.data(), 528), 0x0Du);
    EXPECT_EQ(BBMgr_ICERA::mphalnand_ECCCalculate(last.data(), 528), 527u * 16 + 3);
    // Whole 4-byte groups only.
    EXPECT_EQ(BBMgr_ICERA::mphalnand_ECCCalculate(last.data() + 520, 7), 0u);

    // Random chunks: the reference's value; one flipped bit changes the code by its location
    // (linearity), so every bit of the chunk is found again from the code.
    std::mt19937 gen(41);
    for (int round = 0; round < 20; ++round) {
        Bytes d(528);
        for (u8& b : d)
            b = static_cast<u8>(gen());
        const u32 c = BBMgr_ICERA::mphalnand_ECCCalculate(d.data(), 528);
        ASSERT_EQ(c, RefCode(d.data(), 528));
        const size_t i = gen() % 528;
        const int j = static_cast<int>(gen() % 8);
        d[i] = static_cast<u8>(d[i] ^ 1u << j);
        const u32 diff = c ^ BBMgr_ICERA::mphalnand_ECCCalculate(d.data(), 528);
        EXPECT_EQ(diff >> 4, i);
        EXPECT_EQ(diff & 0xF, kColumn[j]);
    }
    for (int j = 0; j < 8; ++j)
        for (int k = j + 1; k < 8; ++k)
            EXPECT_NE(kColumn[j], kColumn[k]);
}

// ---------------------------------------------------------------- layout and settings

TEST_F(BbmIcera, DefaultLayoutOnA1024BlockDevice)
{
    host().setBlockCount(1024);
    host().clearFlagLog();
    auto m = ready(device());
    EXPECT_EQ(m->NumBlocksProgGet(), 1000u);
    EXPECT_EQ(m->NumBlocksReadGet(), 1000u);
    EXPECT_EQ(m->m_boot_spare, 8u);
    EXPECT_EQ(m->m_fs_start[0], 16u);
    EXPECT_EQ(m->m_fs_blocks[0], 984u);
    EXPECT_EQ(m->m_fs_bb_max[0], 24);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(m->m_fs_start[i], 1000u) << i;
    EXPECT_EQ(m->FindFSPartition(999), 0);
    EXPECT_EQ(m->FindFSPartition(1000), -1);
    EXPECT_EQ(m->FindFSPartition(15), -1);
    EXPECT_EQ(m->LayoutImageBlocks().first, 0u);
    EXPECT_EQ(m->LayoutImageBlocks().last, 3u);
    EXPECT_EQ(m->BB_QueryStyle(), BBMARK_TABLE);
    EXPECT_EQ(m->BB_TableGetNumPages(), 4);
    EXPECT_EQ(m->BBMDisturbBlankCheck(), 0);
    int blk = -1, page = -1;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m->BB_TableQueryPage(i, blk, page), 1);
        EXPECT_EQ(blk, i);
        EXPECT_EQ(page, 1);
    }
    EXPECT_EQ(m->BB_TableQueryPage(4, blk, page), 0);
    // Image blocks 8-15 (the boot area's spare room) deselected, nothing else.
    const auto& flags = host().flagLog();
    ASSERT_EQ(flags.size(), 8u);
    for (size_t i = 0; i < flags.size(); ++i) {
        EXPECT_EQ(flags[i].kind, 1);
        EXPECT_EQ(flags[i].block, 8 + i);
        EXPECT_EQ(flags[i].on, 0);
    }
    EXPECT_EQ(host().commitPositions(), std::vector<size_t>{8});
}

TEST_F(BbmIcera, PartitionsTheirSpareRoomAndTheGapsDeselected)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, u32>> keys;
        std::vector<u32> start, blocks;
        std::vector<i32> bbMax;
        std::vector<u32> deselected;  // beyond the boot area's 8..15
    };
    const Case cases[] = {
        {"two partitions, the first with a size",
         {{"ICERA: Filesystem 2nd Partition Start Block", 500}, {"ICERA: Filesystem 1st Partition Blocks", 400}},
         {16, 500},
         {400, 500},
         {84, 24},
         {416, 499}},
        {"three partitions, the last two sized",
         {{"ICERA: Filesystem 2nd Partition Start Block", 100},
          {"ICERA: Filesystem 3rd Partition Start Block", 600},
          {"ICERA: Filesystem 1st Partition Blocks", 84},
          {"ICERA: Filesystem 2nd Partition Blocks", 450},
          {"ICERA: Filesystem 3rd Partition Blocks", 300}},
         {16, 100, 600},
         {84, 450, 300},
         {0, 50, 24},
         {550, 599, 900, 999}},
        // Ignored, as the settings are given: a start not above the previous one, a start at N,
        // a size that leaves no room.
        {"invalid settings ignored",
         {{"ICERA: Filesystem 2nd Partition Start Block", 16},
          {"ICERA: Filesystem 3rd Partition Start Block", 1000},
          {"ICERA: Filesystem 1st Partition Blocks", 984}},
         {16},
         {984},
         {24},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings(c.keys);
        host().setBlockCount(1024);
        host().clearFlagLog();
        auto m = ready(device());
        for (size_t i = 0; i < 5; ++i) {
            if (i < c.start.size()) {
                EXPECT_EQ(m->m_fs_start[i], c.start[i]) << i;
                EXPECT_EQ(m->m_fs_blocks[i], c.blocks[i]) << i;
                EXPECT_EQ(m->m_fs_bb_max[i], c.bbMax[i]) << i;
            } else {
                EXPECT_EQ(m->m_fs_start[i], 1000u) << i;
            }
        }
        std::vector<u32> want;
        for (u32 b = 8; b < 16; ++b)
            want.push_back(b);
        for (size_t k = 0; k < c.deselected.size(); k += 2)
            for (u32 b = c.deselected[k]; b <= c.deselected[k + 1]; ++b)
                want.push_back(b);
        std::vector<u32> got;
        for (const auto& f : host().flagLog())
            got.push_back(f.block);
        EXPECT_EQ(got, want);
        // Each partition skips from its own start: block 20 moves the first partition's data,
        // not the second's.
        if (c.start.size() > 1) {
            const auto r = powerUp(*m, 1024, Lists({20, c.start[1]}));
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(translate(*m, 20)[0], 21u);
            EXPECT_EQ(translate(*m, c.start[1])[0], c.start[1] + 1);
            EXPECT_EQ(translate(*m, c.start[1])[1], c.start[1]);
        }
    }
}

TEST_F(BbmIcera, SettingsItRefuses)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, u32>> keys;
        u32 blocks;
        std::string text;
    };
    const Case cases[] = {
        {"3 of 4 header copies allowed bad", {{"ICERA: Max BB in Header Area", 3}}, 1024,
         "Too many BB allowed in header area!"},
        {"one header copy", {{"ICERA: Header Copies", 1}}, 1024, "Too many BB allowed in header area!"},
        // No header copy at all: nothing to read the bitmaps back from.
        {"no header copy", {{"ICERA: Header Copies", 0}}, 1024, "Too many BB allowed in header area!"},
        {"overlapping partitions",
         {{"ICERA: Filesystem 2nd Partition Start Block", 300}, {"ICERA: Filesystem 1st Partition Blocks", 400}},
         1024,
         "FS partition settings overlapped!"},
        {"file system inside the boot copies", {{"ICERA: Filesystem Start Block", 7}}, 1024,
         "Filesystem start block error"},
        {"boot copies of 4 blocks", {{"ICERA: Boot Code Blocks", 4}}, 1024, "Filesystem start block error"},
        // One bitmap bit a block in the 2048 main bytes: 16384 blocks.
        {"more blocks than the bitmap holds", {}, 16385, "Device blocks exceed the bad block bitmap page!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings(c.keys);
        IceraProbe m(device(8, 1024, c.blocks));
        const auto r = init(m);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 553u);
        EXPECT_EQ(r.error->text, c.text);
    }
    // The limits themselves are taken.
    settings({{"ICERA: Max BB in Header Area", 2}, {"ICERA: Filesystem Start Block", 8}});
    auto m = ready(device(8, 1024, 16384));
    EXPECT_EQ(m->m_boot_spare, 0u);
}

TEST_F(BbmIcera, PagesTooSmallForTheHeaderOrItsCodesAreRefused)
{
    struct Case {
        u32 main, spare;
        bool ok;
    };
    // The last chunk's code needs spare bytes 8 + 16(k - 1) + 2.
    for (const Case& c : {Case{2048, 64, true}, Case{512, 16, true}, Case{4096, 128, true}, Case{4096, 100, false},
                          Case{2112, 16, false}, Case{256, 8, true}, Case{56, 8, false}}) {
        SCOPED_TRACE(std::to_string(c.main) + " + " + std::to_string(c.spare));
        settings({});
        BB_SCHEME_PARAMS p = device(8, 256, 256);
        p.page_size = c.main;
        p.spare_sz = c.spare;
        IceraProbe m(p);
        const auto r = init(m);
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok) {
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, "Page layout cannot hold the header and its codes!");
        }
    }
}

TEST_F(BbmIcera, AHugeFileSystemStartDeselectsOnlyImageBlocks)
{
    settings({{"ICERA: Filesystem Start Block", 0xFFFFFFF0u}});
    host().setBlockCount(1024);
    host().clearFlagLog();
    auto m = ready(device(8, 64));
    EXPECT_EQ(m->m_boot_spare, 0xFFFFFFF0u - 8);
    ASSERT_EQ(host().flagLog().size(), 56u);
    EXPECT_EQ(host().flagLog().front().block, 8u);
    EXPECT_EQ(host().flagLog().back().block, 63u);
}

// ---------------------------------------------------------------- sockets

TEST_F(BbmIcera, SocketsFailedByTheirAreasBadBlocks)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, u32>> keys;
        std::vector<u32> bad;  // socket index 1 (DUT3)
        std::vector<std::string> lines;
    };
    std::vector<u32> boot9 = {4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<u32> part24;
    for (u32 b = 1000; b < 1024; ++b)
        part24.push_back(b);
    const Case cases[] = {
        {"a bad header copy", {}, {2}, {"There are too many bad blocks(1) within header copy area on DUT3, only #0 BB allowed\n"}},
        {"a bad header copy allowed", {{"ICERA: Max BB in Header Area", 1}}, {2}, {}},
        {"two bad header copies, one allowed",
         {{"ICERA: Max BB in Header Area", 1}},
         {1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13},
         {"There are too many bad blocks(2) within header copy area on DUT3, only #1 BB allowed\n"}},
        {"8 bad blocks in the boot area", {}, {4, 5, 6, 7, 8, 9, 10, 15}, {}},
        {"9 bad blocks in the boot area",
         {},
         boot9,
         {"There are too many bad blocks(9) within boot code copy area on DUT3, only #8 BB allowed\n"}},
        {"24 in the partition's spare room", {}, part24, {}},
        {"the first partition's room overrun",
         {{"ICERA: Filesystem 2nd Partition Start Block", 100}, {"ICERA: Filesystem 1st Partition Blocks", 80}},
         {20, 21, 22, 23, 24, 99, 600},
         {"There are too many bad blocks(6) within FS partition(0) on DUT3, only #4 BB allowed\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings(c.keys);
        auto m = ready(device());
        const size_t calls = host().failCalls().size();
        const size_t from = host().eventLog().size();
        const auto r = powerUp(*m, 1024, Lists({}, c.bad));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.result, 0);
        ASSERT_EQ(host().failCalls().size(), calls + c.lines.size());
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(logged(line, from)) << line;
            EXPECT_EQ(host().failCalls().back().socketMask, 0x2);
            EXPECT_EQ(host().failCalls().back().address, 0u);
            EXPECT_EQ(host().failCalls().back().data, 1u);
        }
    }
}

TEST_F(BbmIcera, TheLastSocketFailedEndsTheChecksWithOne)
{
    host().setRunSockets(0x5);
    auto m = ready(device());
    const size_t calls = host().failCalls().size();
    const auto r = powerUp(*m, 1024, Lists({1}, {}, {3}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(host().failCalls().size(), calls + 2);

    // An answer 0 ends the checks: the next socket is not reported.
    host().prepareRun();
    auto n = ready(device());
    host().scriptFailAnswers({false});
    const size_t before = host().failCalls().size();
    const auto q = powerUp(*n, 1024, Lists({1}, {}, {3}));
    ASSERT_TRUE(q.ok);
    EXPECT_EQ(q.result, 1);
    EXPECT_EQ(host().failCalls().size(), before + 1);
}

// ---------------------------------------------------------------- pages

TEST_F(BbmIcera, HeaderPagesNameEachSocketsBootCopies)
{
    auto m = ready(device());
    ASSERT_TRUE(powerUp(*m, 1024, Lists({}, {5}, {}, {600})).ok);
    EXPECT_EQ(translate(*m, 5), (std::vector<u32>{5, 6, 5, 5}));
    EXPECT_EQ(translate(*m, 3), (std::vector<u32>{3, 3, 3, 3}));
    headerImage();
    struct Want {
        u32 blk;
        int socket;
        const char* head;  // bytes 0-39
    };
    const Want wants[] = {
        {0, 0, "FB E9 FF FF  00 00 00 00 00 00 00 00 00 00 00 00  00 04 00 00  00 00 00 00  "
               "04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00"},
        {0, 1, "FB E6 FF FF  00 00 00 00 00 00 00 00 00 00 00 00  00 04 00 00  00 00 00 00  "
               "04 00 00 00 06 00 00 00 07 00 00 00 08 00 00 00"},
        {2, 3, "FB E7 FF FF  00 00 00 00 00 00 00 00 00 00 00 00  00 04 00 00  02 00 00 00  "
               "04 00 00 00 05 00 00 00 06 00 00 00 07 00 00 00"},
        {2, 1, "FB E4 FF FF  00 00 00 00 00 00 00 00 00 00 00 00  00 04 00 00  02 00 00 00  "
               "04 00 00 00 06 00 00 00 07 00 00 00 08 00 00 00"},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE("block " + std::to_string(w.blk) + " socket " + std::to_string(w.socket));
        const PageAnswer a = ask(*m, w.blk, 0);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
        Bytes want(pageBytes(), 0x00);
        const Bytes head = HexBytes(w.head);
        std::copy(head.begin(), head.end(), want.begin());
        for (size_t i = mainBytes(); i < pageBytes(); ++i)
            want[i] = static_cast<u8>(0xA0 + i - mainBytes());
        RefCodes(want, mainBytes());
        EXPECT_EQ(a.bytes[static_cast<size_t>(w.socket)], want);
    }
    // The other pages of the header copies are the image's.
    const PageAnswer other = ask(*m, 1, 5);
    EXPECT_EQ(other.mode, BadBlockMgr::DATA_MODE_GANG);
    EXPECT_EQ(other.bytes[0], Bytes(m_image.begin() + static_cast<long>((8 + 5) * pageBytes()),
                                    m_image.begin() + static_cast<long>((8 + 6) * pageBytes())));
    // The host's image is left as it was.
    for (size_t i = 0; i < mainBytes(); ++i)
        ASSERT_EQ(m_image[i], 0x00) << i;
}

// The image bytes the header copies take are named: in each copy's block page 1 whole and page
// 0's checksum (0-3), fields (16-39) and the four chunk codes (spare bytes 8-9, 24-25, 40-41,
// 56-57), the same bytes of a 16-bit device's buffer. Every byte the scheme hands out other
// than the image's lies in them.
TEST_F(BbmIcera, TheImageBytesTheHeaderCopiesTakeAreNamed)
{
    struct Case {
        u8 width;
        u32 copies;
    };
    for (const Case c : {Case{8, 4}, Case{16, 4}, Case{8, 6}}) {
        SCOPED_TRACE("x" + std::to_string(c.width) + ", " + std::to_string(c.copies) + " copies");
        settings({{"ICERA: Header Copies", c.copies}});
        auto m = ready(device(c.width));
        const size_t bytes = pageBytes();
        ASSERT_EQ(bytes, 2112u);
        Bytes page0(bytes, 0);
        for (size_t b : {0u, 1u, 2u, 3u})
            page0[b] = 1;
        std::fill(page0.begin() + 16, page0.begin() + 40, 1);
        for (size_t b : {2056u, 2057u, 2072u, 2073u, 2088u, 2089u, 2104u, 2105u})
            page0[b] = 1;
        std::map<std::pair<u32, u32>, Bytes> expected;
        for (u32 blk = 0; blk < c.copies; ++blk) {
            expected[{blk, 0}] = page0;
            expected[{blk, 1}] = Bytes(bytes, 1);
        }
        std::map<std::pair<u32, u32>, Bytes> named;
        for (u32 i = 0; i < m->ReplacedImagePagesCount(); ++i) {
            const BadBlockMgr::ImagePages r = m->ReplacedImagePages(i);
            for (u32 p = r.first; p < r.first + r.count; ++p) {
                Bytes& mask = named.emplace(std::make_pair(r.block, p), Bytes(bytes, 0)).first->second;
                for (size_t b = r.byteFirst; b < std::min<size_t>(bytes, size_t{r.byteFirst} + r.byteCount); ++b)
                    mask[b] = 1;
            }
        }
        EXPECT_EQ(named, expected);

        ASSERT_TRUE(powerUp(*m, 1024, Lists({3, 10}, {5}, {}, {700})).ok);
        std::mt19937 gen(7);
        m_image.resize(bytes * m_params.pages_per_blk * c.copies);
        for (u8& b : m_image)
            b = static_cast<u8>(gen());
        m_window = WindowOver(m_image, m_params, 0, c.copies);
        for (u32 blk = 0; blk < c.copies; ++blk) {
            for (u32 page : {0u, 1u, 2u}) {
                const PageAnswer a = ask(*m, blk, page);
                ASSERT_EQ(a.result, 0);
                const auto image = m_image.begin() + static_cast<long>((blk * m_params.pages_per_blk + page) * bytes);
                for (size_t s = 0; s < kNumSockets; ++s) {
                    if (a.bytes[s].empty())
                        continue;
                    for (size_t b = 0; b < bytes; ++b)
                        if (a.bytes[s][b] != image[static_cast<long>(b)]) {
                            ASSERT_EQ(named[std::make_pair(blk, page)][b], 1)
                                << "block " << blk << " page " << page << " socket " << s << " byte " << b;
                        }
                }
            }
        }
    }
}

TEST_F(BbmIcera, BitmapPagesWithTheirChainedCodes)
{
    settings({{"ICERA: Max BB in Header Area", 1}});
    auto m = ready(device());
    ASSERT_TRUE(powerUp(*m, 1024, Lists({3, 10}, {}, {1023})).ok);
    headerImage();
    const PageAnswer a = ask(*m, 1, 1);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
    // Chunk 0: bytes 08 04 (p = 1, x = 0x0C) -> 0x0016; chunk 3 holds that code at its byte
    // 472 (0x16: odd) -> 472 * 16 + 0xD.
    Bytes want(pageBytes(), 0x00);
    want[0] = 0x08;
    want[1] = 0x04;
    std::fill(want.begin() + 2048, want.end(), 0xFF);
    for (size_t at : {2056u, 2057u, 2072u, 2073u, 2088u, 2089u})
        want[at] = 0x00;
    want[2056] = 0x16;
    want[2104] = 0x8D;
    want[2105] = 0x1D;
    EXPECT_EQ(a.bytes[0], want);
    // No bad blocks: zero codes.
    Bytes none(pageBytes(), 0x00);
    std::fill(none.begin() + 2048, none.end(), 0xFF);
    for (size_t at : {2056u, 2057u, 2072u, 2073u, 2088u, 2089u, 2104u, 2105u})
        none[at] = 0x00;
    EXPECT_EQ(a.bytes[1], none);
    // Block 1023: bit 7 of byte 127.
    EXPECT_EQ(a.bytes[2], bitmap({1023}));
    EXPECT_EQ(a.bytes[2][127], 0x80);

    // Block 3 is bad on socket 0 (allowed): no page of it is programmed there.
    for (u32 page : {0u, 1u, 6u}) {
        const PageAnswer b = ask(*m, 3, page);
        EXPECT_EQ(b.mode, BadBlockMgr::DATA_MODE_PER_DUT);
        EXPECT_TRUE(b.bytes[0].empty()) << page;
        EXPECT_FALSE(b.bytes[1].empty()) << page;
    }
    EXPECT_EQ(m->BBMDisturbBlankCheck(), 1);
}

TEST_F(BbmIcera, SixteenBitDevicesTakeThePagesWordsExchanged)
{
    auto m = ready(device(16));
    ASSERT_TRUE(powerUp(*m, 1024, Lists({3, 10}, {5})).ok);
    headerImage();
    // The bitmap in device order is the 8-bit one; the buffer holds it with its pairs exchanged.
    const PageAnswer b = ask(*m, 0, 1);
    EXPECT_EQ(b.bytes[0], Swapped(bitmap({3, 10})));
    EXPECT_EQ(b.bytes[0][0], 0x04);
    EXPECT_EQ(b.bytes[0][2057], 0x16);
    // The header in device order; the image's bytes as the buffer holds them, exchanged.
    const PageAnswer h = ask(*m, 0, 0);
    Bytes dev = Swapped(Bytes(m_image.begin(), m_image.begin() + static_cast<long>(pageBytes())));
    const Bytes head = HexBytes("FB E6 FF FF  00 00 00 00 00 00 00 00 00 00 00 00  00 04 00 00  00 00 00 00  "
                                "04 00 00 00 06 00 00 00 07 00 00 00 08 00 00 00");
    std::copy(head.begin(), head.end(), dev.begin());
    RefCodes(dev, mainBytes());
    EXPECT_EQ(h.bytes[1], Swapped(dev));
}

// ---------------------------------------------------------------- read-back

TEST_F(BbmIcera, TheBitmapsOfAllHeaderCopiesAreReadBack)
{
    for (u8 width : {8, 16}) {
        SCOPED_TRACE(width);
        settings({});
        auto m = ready(device(width));
        EXPECT_EQ(m->BB_InitialHandleBBMark(), 1);
        // Socket 0: 3 and 700, socket 2: 1023 in copy 2 only (the copies are combined);
        // socket 3's bitmap holds bits beyond a smaller device.
        const std::vector<std::vector<std::vector<u32>>> copies = {
            {{3, 700}, {}, {}, {}}, {{3, 700}, {}, {}, {}}, {{3, 700}, {}, {1023}, {}}, {{3, 700}, {}, {}, {}}};
        u8 info[1024];
        for (int i = 0; i < 4; ++i) {
            std::vector<std::vector<u16>> words;
            for (int s = 0; s < 4; ++s)
                words.push_back(items(bitmap(copies[static_cast<size_t>(i)][static_cast<size_t>(s)])));
            u16* data[4] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
            // Not every page read yet: no answer.
            EXPECT_EQ(m->BB_GetBadBlockInfo(info), 0) << i;
            EXPECT_EQ(m->BB_TableAnalyzeResult(i, data), 1) << i;
            EXPECT_EQ(m->m_last_table_page, i);
        }
        u16 none[1] = {0};
        u16* noData[4] = {none, none, none, none};
        EXPECT_EQ(m->BB_TableAnalyzeResult(4, noData), 0);
        EXPECT_EQ(m->BB_GetBadBlockInfo(nullptr), 0);
        std::fill(std::begin(info), std::end(info), 0xEE);
        ASSERT_EQ(m->BB_GetBadBlockInfo(info), 1);
        for (u32 b = 0; b < 1024; ++b) {
            const u8 want = b == 3 || b == 700 ? 0x1 : b == 1023 ? 0x4 : 0;
            ASSERT_EQ(info[b], want) << b;
        }
        // A new power-up starts over.
        EXPECT_EQ(m->BB_InitialHandleBBMark(), 1);
        EXPECT_EQ(m->BB_GetBadBlockInfo(info), 0);
    }
}

TEST_F(BbmIcera, ReadBackIgnoresBitsBeyondTheDeviceAndInactiveSockets)
{
    settings({});
    host().setRunSockets(0x7);
    auto m = ready(device(8, 1000, 1000));
    m->BB_InitialHandleBBMark();
    std::vector<u16> bits = items(bitmap({5, 999, 1000, 1023}));
    std::vector<u16> other = items(bitmap({6}));
    // Socket 3 is out of the run: its page (a bad code) is not looked at.
    std::vector<u16> broken = other;
    broken[0] ^= 0x01;
    u16* data[4] = {bits.data(), other.data(), bits.data(), broken.data()};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(m->BB_TableAnalyzeResult(i, data), 1);
    std::vector<u8> info(1024, 0xEE);
    ASSERT_EQ(m->BB_GetBadBlockInfo(info.data()), 1);
    EXPECT_EQ(info[5], 0x5);
    EXPECT_EQ(info[6], 0x2);
    EXPECT_EQ(info[999], 0x5);
    EXPECT_EQ(info[1000], 0xEE);  // only the device's blocks are written
}

TEST_F(BbmIcera, AWrongCodeEndsTheReadBackWithoutAnAnswer)
{
    struct Case {
        const char* what;
        size_t byte;  // device order
        u8 flip;
        std::string where;
    };
    const Case cases[] = {
        {"a bitmap bit", 87, 0x10, "dut#1 ecc mismatch while  fragment = 0x0, ecclocation = #2056 offset = #0\n"},
        {"a code byte", 2073, 0x01, "dut#1 ecc mismatch while  fragment = 0x1, ecclocation = #2072 offset = #528\n"},
        {"the last chunk's spare byte", 2111, 0x80, "dut#1 ecc mismatch while  fragment = 0x3, ecclocation = #2104 offset = #1584\n"},
        // Erased: the code of FF chunks is 0, not the FF FF read.
        {"an erased page", 0, 0x00, "dut#1 ecc mismatch while  fragment = 0x0, ecclocation = #2056 offset = #0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings({});
        auto m = ready(device());
        m->BB_InitialHandleBBMark();
        Bytes good = bitmap({5}), bad = c.flip != 0 ? bitmap({5}) : Bytes(pageBytes(), 0xFF);
        bad[c.byte] = static_cast<u8>(bad[c.byte] ^ c.flip);
        std::vector<u16> g = items(good), b = items(bad);
        u16* data[4] = {g.data(), g.data(), g.data(), g.data()};
        ASSERT_EQ(m->BB_TableAnalyzeResult(0, data), 1);
        DebugCapture capture;
        const size_t from = host().eventLog().size();
        data[1] = b.data();
        EXPECT_EQ(m->BB_TableAnalyzeResult(1, data), 0);
        EXPECT_TRUE(logged("BB_TableAnalyzeResult ECC mismatch!\n", from));
        const std::vector<std::string> p = capture.pieces();
        EXPECT_NE(std::find(p.begin(), p.end(), "BBMgr_ICERA::BB_TableAnalyzeResult pageindex = #1\n"), p.end());
        EXPECT_NE(std::find(p.begin(), p.end(), c.where), p.end());
        EXPECT_EQ(m->m_last_table_page, 0);
        u8 info[1024];
        EXPECT_EQ(m->BB_GetBadBlockInfo(info), 0);
    }
}

// ---------------------------------------------------------------- buffers

TEST_F(BbmIcera, EveryBufferIsCheckedAndGivenBack)
{
    // The twelve page buffers, the named image bytes, then the bad-block information.
    for (u32 after = 0; after < 14; ++after) {
        SCOPED_TRACE("allocation " + std::to_string(after));
        settings({});
        const size_t before = host().outstandingAllocs();
        {
            IceraProbe m(device());
            host().failAllocs(after, 1);
            const auto r = init(m);
            host().clearAllocFailures();
            ASSERT_TRUE(r.error.has_value());
            if (after < 13) {
                EXPECT_EQ(r.error->code, 553u);
                EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
            } else {
                EXPECT_EQ(r.error->code, 32u);
                EXPECT_EQ(r.error->text, "assert failed: m_BadBlockInfo_p");
            }
        }
        EXPECT_EQ(host().outstandingAllocs(), before);
    }
    // A second Initialize keeps what it has.
    auto m = ready(device());
    const size_t held = host().outstandingAllocs();
    ASSERT_TRUE(init(*m).ok);
    EXPECT_EQ(host().outstandingAllocs(), held);
}

TEST_F(BbmIcera, DestructorAnnouncesTheClassTree)
{
    DebugCapture capture;
    { IceraProbe m(device()); }
    EXPECT_EQ(capture.pieces(), (std::vector<std::string>{"BBMgr_ICERA: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
