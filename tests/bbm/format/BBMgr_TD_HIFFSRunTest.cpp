// "MTK_MTD_MP" in its HIFFS form (0xD6) through a whole programming run of the algorithm on the
// simulated programmer: a 48-block x16 device (4 pages of 1024 + 32 words, at most 4 bad), four
// sockets with different factory bad blocks; each socket's two map sectors in page 0 of its map
// blocks (bytes written out here, the sum computed here), the image's other pages behind them,
// the bad blocks' data in their replacements at the device's top, the reserved area's other
// blocks left erased.
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "tests/support/RunFixture.h"

namespace {

using namespace testkit;
using Bytes = std::vector<u8>;

constexpr u32 kBlocks = 48;
constexpr u32 kBadMax = 4;
constexpr size_t kPage = 2112;
// The reserved area: blocks 42-47; the map image blocks 43 (copy 0) and 42 (copy 1).
constexpr u32 kRbaStart = 42;

using Entry = std::array<u8, 4>;
constexpr Entry kMap = {0xFC, 0xFF, 0xFF, 0x00};
constexpr Entry kBad = {0xF9, 0xFF, 0xFF, 0x00};
Entry Replaces(u32 b) { return {static_cast<u8>(b), static_cast<u8>(b >> 8), static_cast<u8>(b >> 16), 0x00}; }

// The sector page with the copy number and these entries (the area's six others free).
Bytes SectorPage(u32 copy, const std::map<u32, Entry>& entries)
{
    Bytes page(kPage, 0xFF);
    const u8 head[12] = {0x0E, 0xC7, 0xB3, 0x5D, static_cast<u8>(copy), 0, 0, 0, 0, 0, 0, 0};
    std::copy(head, head + 12, page.begin());
    for (u32 k = 0; k < kBadMax + 2; ++k)
        page[12 + 4 * k + 3] = 0x00;
    for (const auto& e : entries)
        std::copy(e.second.begin(), e.second.end(), page.begin() + 12 + 4 * e.first);
    std::fill(page.begin() + 492, page.begin() + 508, 0x00);
    u32 sum = 0;
    for (size_t at = 0; at < 508; at += 4)
        sum += LoadLE32(&page[at]);
    StoreLE32(&page[508], sum);
    return page;
}

// Bytes as the x16 device holds them: one word per byte pair, the first byte high.
std::vector<u16> Items(const Bytes& bytes)
{
    std::vector<u16> items(bytes.size() / 2);
    for (size_t i = 0; i < items.size(); ++i)
        items[i] = LoadBE16(&bytes[2 * i]);
    return items;
}

struct SocketWant {
    std::vector<u32> bad;
    u32 copy1Block;  // the first good block of the reserved area
    u32 copy0Block;  // the second
    std::map<u32, Entry> entries;
    std::map<u32, u32> replaced;  // image block -> device block
};

class BbmHiffsRun : public NandRunFixture {
protected:
    void configure() override
    {
        parms.NumSectors = kBlocks;
        parms.DevSizeWords = kBlocks * 4 * 1056;
        params.NumBlocks = params.NumImageBlocks = kBlocks;
        params.BlkBadMax = kBadMax;
    }
};

TEST_F(BbmHiffsRun, MapSectorsAndReplacementsPerSocket)
{
    host().setFeature("Bad block handling type", 0xD6);
    const std::array<SocketWant, 4> want = {{
        {{}, 42, 43, {{0, kMap}, {1, kMap}}, {}},
        {{5}, 42, 43, {{0, kMap}, {1, kMap}, {5, Replaces(5)}}, {{5, 47}}},
        // The area's first block bad: the map blocks move up by one.
        {{10, 42}, 43, 44, {{0, kBad}, {1, kMap}, {2, kMap}, {5, Replaces(10)}}, {{10, 47}}},
        // The top two blocks bad: 20 goes to 45.
        {{20, 46, 47}, 42, 43, {{0, kMap}, {1, kMap}, {3, Replaces(20)}, {4, kBad}, {5, kBad}}, {{20, 45}}},
    }};
    for (int s = 0; s < 4; ++s)
        for (u32 b : want[static_cast<size_t>(s)].bad)
            device(s)->setFactoryBad(b);

    // The image with page 0 of the map image blocks and the reserved area's other blocks erased.
    setImage(kBlocks);
    std::vector<u8>& image = host().image();
    const auto eraseImage = [&](u32 blk, u32 first, u32 pages) {
        std::fill_n(image.begin() + static_cast<long>((blk * 4 + first) * kPage), pages * kPage, 0xFF);
    };
    eraseImage(42, 0, 1);
    eraseImage(43, 0, 1);
    for (u32 b = 44; b < kBlocks; ++b)
        eraseImage(b, 0, 4);
    host().setParamText(18, std::to_string(image.size()));

    std::set<u32> all;
    for (u32 b = 0; b < kBlocks; ++b)
        all.insert(b);
    selectBlocks(0, all);
    selectBlocks(1, all);
    poweredUp();
    ASSERT_EQ(erase(), 0);
    for (u32 first = 0; first < kBlocks; first += 8)
        ASSERT_EQ(program(window(first, 8)), 0) << first;
    for (u32 first = 0; first < kBlocks; first += 8)
        ASSERT_EQ(verify(window(first, 8)), 0) << first;
    EXPECT_TRUE(host().failReports().empty());

    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        const SocketWant& w = want[static_cast<size_t>(s)];
        sim::NandDevice& dev = *device(s);
        EXPECT_EQ(dev.readPage(w.copy1Block, 0), Items(SectorPage(1, w.entries)));
        EXPECT_EQ(dev.readPage(w.copy0Block, 0), Items(SectorPage(0, w.entries)));
        for (u32 p = 1; p < 4; ++p) {
            EXPECT_EQ(dev.readPage(w.copy1Block, p), imageItems(42, p)) << "page " << p;
            EXPECT_EQ(dev.readPage(w.copy0Block, p), imageItems(43, p)) << "page " << p;
        }
        // Every image block below the area in its place or in its replacement.
        std::set<u32> used = {w.copy0Block, w.copy1Block};
        for (u32 b = 0; b < kRbaStart; ++b) {
            const auto r = w.replaced.find(b);
            const u32 d = r == w.replaced.end() ? b : r->second;
            used.insert(d);
            for (u32 p = 0; p < 4; ++p)
                ASSERT_EQ(dev.readPage(d, p), imageItems(b, p)) << "image block " << b << " on " << d << " page " << p;
        }
        for (u32 b = kRbaStart; b < kBlocks; ++b)
            if (used.count(b) == 0 && !dev.isFactoryBad(b)) {
                EXPECT_TRUE(dev.isErased(b)) << "device block " << b;
            }
        for (u32 b : w.bad)
            for (u32 p = 0; p < 4; ++p)
                EXPECT_EQ(dev.programCount(b, p), 0u) << "bad block " << b;
    }
}

}  // namespace
