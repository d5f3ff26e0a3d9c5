// Jobs of "Techsonic Mode4 style" and "Techsonic Mode5 style" on this module's device (x16, 1024
// blocks, 20 bad blocks allowed) through the runner's job driver in this process: four sockets
// with different bad blocks, an image up to the table block (logical block 1004, erased in the
// image), data in its first and last blocks. Each socket's block 0 holds its table page in every
// page, the bytes written out here; the image blocks sit on the next good blocks. An image with
// data where the table goes, or one ending before it, is refused before any device is touched;
// with "device blocks offset" there is no table and a short image is enough.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;
using Bytes = std::vector<u8>;

constexpr size_t kImageBlocks = 1005;  // 1004 blocks of room and the table's place
const std::vector<size_t> kDataBlocks = {0, 1, 2, 3, 1000, 1001, 1002, 1003};
const std::vector<std::vector<u32>> kBad = {{2}, {1, 3, 1023}, {}, {5, 700, 0x103, 1000}};

Bytes makeImage(size_t blocks, const std::vector<size_t>& data)
{
    std::mt19937 gen(35);
    Bytes img(blocks * kBlockBytes, 0xFF);
    for (size_t blk : data)
        for (size_t p = 0; p < 64; ++p)
            for (size_t i = 0; i < kMainBytes; ++i)
                img[blk * kBlockBytes + p * kPageBytes + i] = static_cast<u8>(gen());
    return img;
}

// The socket's n-th good block (n = 0: the lowest).
u32 goodBlock(const std::vector<u32>& bad, u32 n)
{
    for (u32 b = 0;; ++b)
        if (std::find(bad.begin(), bad.end(), b) == bad.end() && n-- == 0)
            return b;
}

// "NAND128MMODE4" / "NAND002GMODE5", 00 FF FF, then each socket's count and entries.
const Bytes kHead4 = {0x4E, 0x41, 0x4E, 0x44, 0x31, 0x32, 0x38, 0x4D, 0x4D, 0x4F, 0x44, 0x45, 0x34, 0x00, 0xFF, 0xFF};
const Bytes kHead5 = {0x4E, 0x41, 0x4E, 0x44, 0x30, 0x30, 0x32, 0x47, 0x4D, 0x4F, 0x44, 0x45, 0x35, 0x00, 0xFF, 0xFF};
const std::vector<Bytes> kTail4 = {
    {0x02, 0x00, 0x00, 0x02, 0x00},
    {0x04, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0xFF, 0x03},
    {0x01, 0x00, 0x00},
    {0x05, 0x00, 0x00, 0x05, 0x00, 0x03, 0x01, 0xBC, 0x02, 0xE8, 0x03},
};
const std::vector<Bytes> kTail5 = {
    {0x02, 0x00, 0x00, 0x00, 0x02, 0x00},
    {0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0xFF, 0x03},
    {0x01, 0x00, 0x00, 0x00},
    {0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x03, 0x01, 0xBC, 0x02, 0xE8, 0x03},
};

Bytes tablePage(const Bytes& head, const Bytes& tail)
{
    Bytes page = head;
    page.insert(page.end(), tail.begin(), tail.end());
    page.resize(kPageBytes, 0xFF);
    return page;
}

struct SchemeCase {
    const char* scheme;
    const Bytes* head;
    const std::vector<Bytes>* tail;
};

TEST(NandprogModeTableJobs, EachSocketsBlockZeroHoldsItsTableInEveryPageAndTheImageFollows)
{
    TempDir dir;
    const Bytes image = makeImage(kImageBlocks, kDataBlocks);
    writeBytes(dir.path("img.bin"), image);
    for (const SchemeCase& c : {SchemeCase{"0x35", &kHead4, &kTail4}, SchemeCase{"0x48", &kHead5, &kTail5}}) {
        SCOPED_TRACE(c.scheme);
        std::vector<std::string> args = {"--scheme", c.scheme, "--image", "img.bin"};
        const std::vector<std::string> bad = badArgs(kBad);
        args.insert(args.end(), bad.begin(), bad.end());
        args.insert(args.end(), {"erase", "program", "verify"});
        const InProcessResult out = runInProcess(args, dir.path());
        ASSERT_EQ(out.status, 0) << out.out << out.err;

        for (size_t s = 0; s < 4; ++s) {
            SCOPED_TRACE("socket " + std::to_string(s + 1));
            const DeviceContents& dev = out.devices[s];
            ASSERT_TRUE(dev.present());
            const Bytes want = tablePage(*c.head, (*c.tail)[s]);
            const Bytes table = dev.block(0);
            for (size_t p = 0; p < 64; ++p)
                ASSERT_TRUE(std::equal(want.begin(), want.end(), table.begin() + static_cast<long>(p * kPageBytes)))
                    << "page " << p;
            // Image block i on good block i + 1.
            for (size_t i : kDataBlocks) {
                const u32 b = goodBlock(kBad[s], static_cast<u32>(i) + 1);
                EXPECT_TRUE(std::equal(image.begin() + static_cast<long>(i * kBlockBytes),
                                       image.begin() + static_cast<long>((i + 1) * kBlockBytes), dev.block(b).begin()))
                    << "image block " << i << " on device block " << b;
            }
        }
    }
}

// Data in image block 1004, the table's place (Mode4: past its 1004 image blocks; Mode5: the
// block it gives the table), or an image ending before it: refused before any device is touched.
TEST(NandprogModeTableJobs, DataWhereTheTableGoesOrAnImageShortOfItIsRefused)
{
    TempDir dir;
    writeBytes(dir.path("data.bin"), makeImage(kImageBlocks, {0, 1004}));
    writeBytes(dir.path("short.bin"), makeImage(8, {0}));
    struct Case {
        const char* scheme;
        const char* image;
        std::string text;
    };
    const Case cases[] = {
        {"0x35", "data.bin", "Image block 1004 holds data where the bad block scheme writes its own data"},
        {"0x48", "data.bin", "Image block 1004 holds data where the bad block scheme writes its own data"},
        {"0x48", "short.bin", "Image blocks 1004 to 1004 hold the bad block scheme's own data, beyond the 8 blocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.image);
        const InProcessResult out =
            runInProcess({"--scheme", c.scheme, "--image", c.image, "erase", "program", "verify"}, dir.path());
        EXPECT_NE(out.status, 0) << out.out;
        EXPECT_NE(out.out.find(c.text), std::string::npos) << out.out;
        for (const DeviceContents& dev : out.devices)
            for (size_t b = 0; dev.present() && b < dev.blocks(); ++b)
                ASSERT_TRUE(dev.erased(b)) << "block " << b;
    }
}

// "device blocks offset" 2: no table, image block i on good block i + 3 of each socket.
TEST(NandprogModeTableJobs, WithAnOffsetNoTableIsWrittenAndTheImageStartsPastIt)
{
    TempDir dir;
    const Bytes image = makeImage(6, {0, 1, 2, 3, 4, 5});
    writeBytes(dir.path("img.bin"), image);
    for (const char* scheme : {"0x35", "0x48"}) {
        SCOPED_TRACE(scheme);
        std::vector<std::string> args = {"--scheme", scheme, "--image", "img.bin", "--set", "device blocks offset=2"};
        const std::vector<std::string> bad = badArgs(kBad);
        args.insert(args.end(), bad.begin(), bad.end());
        args.insert(args.end(), {"erase", "program", "verify"});
        const InProcessResult out = runInProcess(args, dir.path());
        ASSERT_EQ(out.status, 0) << out.out << out.err;
        for (size_t s = 0; s < 4; ++s) {
            SCOPED_TRACE("socket " + std::to_string(s + 1));
            const DeviceContents& dev = out.devices[s];
            for (u32 n = 0; n < 3; ++n)
                EXPECT_TRUE(dev.erased(goodBlock(kBad[s], n))) << "good block " << n;
            for (u32 i = 0; i < 6; ++i)
                EXPECT_TRUE(std::equal(image.begin() + static_cast<long>(i * kBlockBytes),
                                       image.begin() + static_cast<long>((i + 1) * kBlockBytes),
                                       dev.block(goodBlock(kBad[s], i + 3)).begin()))
                    << "image block " << i;
        }
    }
}

}  // namespace
