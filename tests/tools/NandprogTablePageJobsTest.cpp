// Jobs of the list-page schemes on four sockets with different bad blocks, through the runner's
// job driver in this process: "Skip HCC EFFS" on this module's device and "Skip PalmOne" on the
// 8-bit 2112-byte-page device (x8-2k, where its CRC sits behind the mark in spare bytes 1..4).
// Each socket's block 0 carries its own list page in place of the image's page, the CRCs checked
// against the standard CRC-32/BZIP2 (the catalogue model bit by bit, and zlib) and a bit-serial
// CRC of the HCC parameters; the image's blocks skip each socket's bad blocks. An image with data
// in the replaced page, or a device the page does not fit, is refused before any device is touched.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef NANDALG_TEST_ZLIB
#include <zlib.h>
#endif

#include "tests/support/Bytes.h"
#include "tests/support/RefCodes.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;  // the x8-2k device has the same dump layout
using Bytes = std::vector<u8>;

constexpr size_t kImageBlocks = 6;

// Random main areas, erased spare areas, and the page the scheme replaces erased.
Bytes makeImage(unsigned seed, size_t replacedPage)
{
    std::mt19937 gen(seed);
    Bytes img(kImageBlocks * kBlockBytes, 0xFF);
    for (size_t i = 0; i < img.size(); ++i)
        if (i % kPageBytes < kMainBytes && i / kPageBytes != replacedPage)
            img[i] = static_cast<u8>(gen());
    return img;
}

u32 goodFromBottom(const std::vector<u32>& bad, u32 n)
{
    for (u32 b = 0;; ++b)
        if (std::find(bad.begin(), bad.end(), b) == bad.end() && n-- == 0)
            return b;
}

Bytes pageOf(const Bytes& block, size_t page)
{
    return Bytes(block.begin() + static_cast<long>(page * kPageBytes),
                 block.begin() + static_cast<long>((page + 1) * kPageBytes));
}

const refcodes::CrcModel& catalogueModel(const std::string& name)
{
    for (const refcodes::CrcModel& m : refcodes::CrcCatalogue())
        if (name == m.name)
            return m;
    ADD_FAILURE() << "no " << name;
    return refcodes::CrcCatalogue().front();
}

// The CRC-32/BZIP2 of the bytes, from the catalogue model and, where the build has it, zlib
// (whose CRC-32 of the bit-reversed bytes, bit-reversed, is CRC-32/BZIP2).
u32 Bzip2(const u8* data, size_t n)
{
    const u32 crc = refcodes::BitwiseCrc(catalogueModel("CRC-32/BZIP2"), data, n);
#ifdef NANDALG_TEST_ZLIB
    auto reverse = [](u32 v, int bits) {
        u32 r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((v >> b) & 1u) << (bits - 1 - b);
        return r;
    };
    Bytes rev(data, data + n);
    for (u8& b : rev)
        b = static_cast<u8>(reverse(b, 8));
    EXPECT_EQ(reverse(u32(crc32(0L, rev.data(), uInt(n))), 32), crc) << "zlib";
#endif
    return crc;
}

void Put(Bytes& page, size_t at, u32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        page[at + static_cast<size_t>(i)] = static_cast<u8>(v >> (8 * i));
}

// Device block goodFromBottom(i) holds image block i on every socket, block 0 but for its list
// page; the blocks above the image erased.
void expectImageBlocks(const DeviceContents& dev, const std::vector<u32>& bad, const Bytes& image, size_t listPage)
{
    for (u32 i = 0; i < kImageBlocks; ++i) {
        Bytes want(image.begin() + static_cast<long>(i * kBlockBytes),
                   image.begin() + static_cast<long>((i + 1) * kBlockBytes));
        Bytes got = dev.block(goodFromBottom(bad, i));
        if (i == 0)
            std::fill(got.begin() + static_cast<long>(listPage * kPageBytes),
                      got.begin() + static_cast<long>((listPage + 1) * kPageBytes), 0xFF);
        EXPECT_TRUE(got == want) << "image block " << i;
    }
    for (u32 b = goodFromBottom(bad, kImageBlocks); b < dev.blocks(); ++b) {
        if (std::find(bad.begin(), bad.end(), b) == bad.end()) {
            ASSERT_TRUE(dev.erased(b)) << "device block " << b;
        }
    }
}

const std::vector<std::vector<u32>> kBad = {{3}, {1, 2, 1023}, {}, {5, 6, 0x203, 700}};

TEST(NandprogTablePageJobs, HccEffsWritesEachSocketsListPageIntoTheLastPageOfBlock0)
{
    TempDir dir;
    const Bytes image = makeImage(166, 63);
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = {"--scheme", "0xA6", "--image", "img.bin"};
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), {"erase", "program", "verify"});
    const InProcessResult out = runInProcess(args, dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;

    const refcodes::CrcModel hcc = {"reflected 0x00011021 from 1", 32, 0x00011021, 0x80000000, true, true, 0, 0};
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const DeviceContents& dev = out.devices[s];
        ASSERT_TRUE(dev.present());
        Bytes want(kPageBytes, 0xFF);
        const Bytes magic = testkit::HexBytes("42 23 1A BB");
        std::copy(magic.begin(), magic.end(), want.begin());
        Put(want, 8, static_cast<u32>(kBad[s].size()), 2);
        for (size_t i = 0; i < kBad[s].size(); ++i)
            Put(want, 10 + 2 * i, kBad[s][i], 2);
        Put(want, 4, refcodes::BitwiseCrc(hcc, want.data() + 8, 2040), 4);
        Put(want, 2052, refcodes::BitPositionXor(want.data(), 2048), 4);
        const Bytes tag = testkit::HexBytes("53 74 98 78");
        std::copy(tag.begin(), tag.end(), want.begin() + 2056);
        EXPECT_TRUE(testkit::BytesAre(pageOf(dev.block(0), 63), want));
        expectImageBlocks(dev, kBad[s], image, 63);
    }
    // Socket 3 without bad blocks: the known page bytes.
    EXPECT_TRUE(testkit::BytesAre(pageOf(out.devices[2].block(0), 63).data(),
                                  testkit::HexBytes("42 23 1A BB 7C 8C 68 81 00 00 FF FF")));
}

TEST(NandprogTablePageJobs, PalmOneWritesEachSocketsListPageIntoPage15OfBlock0)
{
    TempDir dir;
    const Bytes image = makeImage(39, 15);
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = {"--geometry", "x8-2k", "--scheme", "0x27", "--image", "img.bin"};
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), {"erase", "program", "verify"});
    const InProcessResult out = runInProcess(args, dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;

    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const DeviceContents& dev = out.devices[s];
        ASSERT_TRUE(dev.present());
        const size_t n = kBad[s].size();
        Bytes want(kPageBytes, 0xFF);
        const Bytes head = testkit::HexBytes("CE FA AD BA");
        std::copy(head.begin(), head.end(), want.begin());
        Put(want, 4, static_cast<u32>(n), 4);
        for (size_t i = 0; i < n; ++i)
            Put(want, 8 + 4 * i, kBad[s][i], 4);
        const Bytes tail = testkit::HexBytes("AF DE FE CA");
        std::copy(tail.begin(), tail.end(), want.begin() + static_cast<long>(8 + 4 * n));
        // No zero bytes appended: the CRC of bytes 0..2043 XORed with bytes 2044..2047 big-endian,
        // in spare bytes 1..4 behind the mark.
        const u32 last = u32(want[2044]) << 24 | u32(want[2045]) << 16 | u32(want[2046]) << 8 | want[2047];
        Put(want, 2049, Bzip2(want.data(), 2044) ^ last, 4);
        EXPECT_TRUE(testkit::BytesAre(pageOf(dev.block(0), 15), want));
        expectImageBlocks(dev, kBad[s], image, 15);
    }
    // Socket 3 without bad blocks: the known page bytes.
    const Bytes page = pageOf(out.devices[2].block(0), 15);
    EXPECT_TRUE(testkit::BytesAre(page.data(), testkit::HexBytes("CE FA AD BA 00 00 00 00 AF DE FE CA FF")));
    EXPECT_TRUE(testkit::BytesAre(page.data() + 2048, testkit::HexBytes("FF A0 25 62 C5 FF")));
}

TEST(NandprogTablePageJobs, AnImageTheSchemeCannotHoldIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        size_t dataPage;  // a page of image block 0 holding data besides the others
        int error;
        std::string text;
    };
    const Case cases[] = {
        {"HCC: data in page 63 of block 0", {"--scheme", "0xA6"}, 63, 41, "Image block 0 page 63 holds data"},
        {"PalmOne: data in page 15 of block 0", {"--geometry", "x8-2k", "--scheme", "0x27"}, 15, 41,
         "Image block 0 page 15 holds data"},
        {"HCC on 512-byte pages", {"--geometry", "x8-512", "--scheme", "0xA6"}, 999, 553,
         "Skip HCC EFFS needs pages of 2048 main bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes image = makeImage(7, c.dataPage == 999 ? 63 : c.dataPage);
        if (c.dataPage != 999)
            image[c.dataPage * kPageBytes + 100] = 0x00;
        writeBytes(dir.path("img.bin"), image);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--image", "img.bin", "--bad", "2:4", "erase", "program", "verify"});
        const InProcessResult out = runInProcess(args, dir.path());
        EXPECT_NE(out.status, 0) << out.out;
        EXPECT_NE(out.out.find(c.text), std::string::npos) << out.out << out.err;
        EXPECT_NE(out.out.find("error " + std::to_string(c.error)), std::string::npos) << out.out << out.err;
        for (const DeviceContents& dev : out.devices)
            for (size_t b = 0; dev.present() && b < dev.blocks(); ++b)
                ASSERT_TRUE(dev.erased(b) || b == 4) << "block " << b;
    }
}

}  // namespace
