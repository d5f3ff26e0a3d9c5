// A job of "Skip with DPS" on the 8-bit 2112-byte-page device, through the runner's job driver in
// this process: four sockets with different bad blocks (some below the blocks the boot record
// names, some at the top of the device), an image up to the last block programmed (device blocks
// less the maximum of bad blocks: 1004), whose last four blocks carry the boot record. Each socket's record blocks sit on its four highest good blocks, and the record there
// names that socket's device blocks, with its bad-block count and the chunk codes a boot ROM checks.
#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RefCodes.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;  // the x8-2k device has the same dump layout

constexpr size_t kImageBlocks = 1004;  // data in blocks 0-3, erased blocks, record blocks 1000-1003
constexpr size_t kRecord = kImageBlocks - 4;

const std::vector<std::vector<u32>> kBad = {{2}, {1, 3, 1023}, {}, {5, 1022, 1021}};

u32 Get32(const std::vector<u8>& page, size_t at)
{
    return u32(page[at]) | u32(page[at + 1]) << 8 | u32(page[at + 2]) << 16 | u32(page[at + 3]) << 24;
}

void Put32(u8* at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<u8>(v >> (8 * i));
}

// Page bytes of the entries' block fields.
size_t EntryBlockAt(u32 k) { return 104 + 48 * k + (k >= 9 ? 16 : 0); }

// The image's record: field 52 names image block 3, E0..E2 image blocks 1-3 (E3 = 0 ends the run),
// E15 a block near the top.
constexpr u32 kField52 = 3;
constexpr std::array<u32, 16> kEntryBlocks = {1, 2, 3, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1021};
// E15 on each socket.
constexpr std::array<u32, 4> kE15 = {1021, 1020, 1021, 1019};

std::vector<u8> makeImage()
{
    std::mt19937 gen(54);
    std::vector<u8> img(kImageBlocks * kBlockBytes, 0xFF);
    for (size_t blk : {0, 1, 2, 3, 1000, 1001, 1002, 1003})
        for (size_t i = blk * kBlockBytes; i < (blk + 1) * kBlockBytes; ++i)
            img[i] = static_cast<u8>(gen());
    // The scheme's mark positions, spare bytes 0 and 53, erased in every page.
    for (size_t at = 0; at < img.size(); at += kPageBytes)
        img[at + kMainBytes] = img[at + kMainBytes + 53] = 0xFF;
    for (size_t blk = kRecord; blk < kImageBlocks; ++blk) {
        u8* const rec = img.data() + blk * kBlockBytes;
        const u8 sig[4] = {0xB1, 0xB1, 0x0D, 0x40};
        std::copy(sig, sig + 4, rec);
        Put32(rec + 52, kField52);
        for (u32 k = 0; k < 16; ++k)
            Put32(rec + EntryBlockAt(k), kEntryBlocks[k]);
    }
    return img;
}

// The socket's n-th good block from the bottom (n = 0: the lowest) and from the top.
u32 goodFromBottom(const std::vector<u32>& bad, u32 n)
{
    for (u32 b = 0;; ++b)
        if (std::find(bad.begin(), bad.end(), b) == bad.end() && n-- == 0)
            return b;
}
u32 goodFromTop(const std::vector<u32>& bad, u32 n)
{
    for (u32 b = kBlocks - 1;; --b)
        if (std::find(bad.begin(), bad.end(), b) == bad.end() && n-- == 0)
            return b;
}

TEST(NandprogDpsJobs, EachSocketsRecordNamesItsOwnBlocks)
{
    TempDir dir;
    const std::vector<u8> image = makeImage();
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = {"--geometry", "x8-2k", "--scheme", "0x54", "--image", "img.bin"};
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), {"erase", "program", "verify"});
    const InProcessResult out = runInProcess(args, dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;

    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const DeviceContents& dev = out.devices[s];
        ASSERT_TRUE(dev.present());
        const std::vector<u32>& list = kBad[s];
        // The data blocks on the good blocks from the bottom.
        for (u32 i = 0; i < 4; ++i)
            EXPECT_TRUE(blockIs(dev.block(goodFromBottom(list, i)), 0, image, i)) << "image block " << i;
        // Image block 1003 on the highest good block, 1000 on the fourth from the top.
        for (u32 i = kRecord; i < kImageBlocks; ++i) {
            const std::vector<u8> blk = dev.block(goodFromTop(list, kImageBlocks - 1 - i));
            // Pages 1-63 as the image has them.
            EXPECT_TRUE(std::equal(blk.begin() + kPageBytes, blk.end(),
                                   image.begin() + static_cast<long>(i * kBlockBytes + kPageBytes)))
                << "image block " << i;
            const std::vector<u8> page(blk.begin(), blk.begin() + kPageBytes);
            // Field 52 and E0..E2 translated forward: the device blocks of image blocks 3 and 1-3.
            EXPECT_EQ(Get32(page, 52), goodFromBottom(list, 3));
            EXPECT_EQ(Get32(page, 68), list.size());
            for (u32 k = 0; k < 3; ++k)
                EXPECT_EQ(Get32(page, EntryBlockAt(k)), goodFromBottom(list, kEntryBlocks[k])) << "entry " << k;
            for (u32 k = 3; k < 15; ++k)
                EXPECT_EQ(Get32(page, EntryBlockAt(k)), kEntryBlocks[k]) << "entry " << k;
            // E15 one down for each bad block at or above it, from the highest down.
            EXPECT_EQ(Get32(page, EntryBlockAt(15)), kE15[s]);
            // Every chunk's code: the textbook complemented code rotated right by two bits.
            for (size_t c = 0; c < 4; ++c) {
                const auto t = refcodes::SmartMedia512(page.data() + 528 * c, true);
                u32 v = u32(t[0]) | u32(t[1]) << 8 | u32(t[2]) << 16;
                v = ((v >> 2) | (v << 22)) & 0xFFFFFF;
                EXPECT_EQ(page[528 * c + 518], static_cast<u8>(v)) << "chunk " << c;
                EXPECT_EQ(page[528 * c + 519], static_cast<u8>(v >> 8)) << "chunk " << c;
                EXPECT_EQ(page[528 * c + 520], static_cast<u8>(v >> 16)) << "chunk " << c;
            }
            // The rest of page 0 is the image's.
            std::vector<u8> rest = page;
            const std::vector<u8> imagePage(image.begin() + static_cast<long>(i * kBlockBytes),
                                            image.begin() + static_cast<long>(i * kBlockBytes + kPageBytes));
            for (size_t at : {size_t(52), size_t(68)})
                std::copy(imagePage.begin() + static_cast<long>(at), imagePage.begin() + static_cast<long>(at + 4),
                          rest.begin() + static_cast<long>(at));
            for (u32 k = 0; k < 16; ++k)
                std::copy(imagePage.begin() + static_cast<long>(EntryBlockAt(k)),
                          imagePage.begin() + static_cast<long>(EntryBlockAt(k) + 4),
                          rest.begin() + static_cast<long>(EntryBlockAt(k)));
            for (size_t c = 0; c < 4; ++c)
                std::copy(imagePage.begin() + static_cast<long>(528 * c + 518),
                          imagePage.begin() + static_cast<long>(528 * c + 521),
                          rest.begin() + static_cast<long>(528 * c + 518));
            EXPECT_TRUE(rest == imagePage) << "image block " << i;
        }
    }
}

// An image that ends before the record blocks is refused before any device is touched.
TEST(NandprogDpsJobs, AnImageShortOfTheRecordBlocksIsRefused)
{
    TempDir dir;
    std::vector<u8> image(8 * kBlockBytes, 0x00);
    for (size_t at = 0; at < image.size(); at += kPageBytes)
        image[at + kMainBytes] = image[at + kMainBytes + 53] = 0xFF;
    writeBytes(dir.path("img.bin"), image);
    const InProcessResult out = runInProcess(
        {"--geometry", "x8-2k", "--scheme", "0x54", "--image", "img.bin", "erase", "program", "verify"}, dir.path());
    EXPECT_NE(out.status, 0) << out.out;
    EXPECT_NE(out.out.find("1000"), std::string::npos) << out.out;
    for (const DeviceContents& dev : out.devices)
        for (size_t b = 0; dev.present() && b < dev.blocks(); ++b)
            ASSERT_TRUE(dev.erased(b)) << "block " << b;
}

}  // namespace
