// A "BBM ICERA" (0x98) job through the runner's job driver in this process, on this module's
// device (x16, 1024 blocks of 64 pages of 1024 + 32 words), four sockets with different bad
// blocks: each socket's header and bitmap pages in the four header-copy blocks (checksum and page
// codes recomputed here from their definitions), the boot copies and the file-system partition on
// the socket's good blocks, the boot area's spare room left erased; then the next power-up on
// the devices' contents, which takes the bad blocks from the bitmaps (one of them changed here,
// its codes recomputed), and one whose bitmap code is broken, which falls back to the marks
// before the devices are programmed again. An image with data where a header copy goes is
// refused before any device is touched.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;
using json = nlohmann::ordered_json;
using Bytes = std::vector<u8>;

constexpr u32 kImageBlocks = 40;  // the partition: image blocks 16-39

// Socket 1: a boot copy's block; 2: partition blocks; 3: none; 4: the boot area's spare room
// and a block beyond the image.
const std::vector<std::vector<u32>> kBad = {{5}, {20, 33}, {}, {9, 14, 700}};

// The 16-bit code of a chunk: the XOR over every set bit j of byte i of i * 16 and the bit's
// column pattern (its membership of x bits {0,1,5,6,7}, {1,3,4,7}, {0,1,2,4,6}, {0,2,3,5}).
u32 ChunkCode(const u8* d)
{
    static const u32 column[8] = {0xD, 0x7, 0xC, 0xA, 0x6, 0x9, 0x5, 0x3};
    u32 c = 0;
    for (u32 i = 0; i < 528; ++i)
        for (int j = 0; j < 8; ++j)
            if ((d[i] >> j & 1) != 0)
                c ^= i << 4 ^ column[j];
    return c;
}

void PageCodes(Bytes& page)
{
    for (size_t k = 0; k < 4; ++k) {
        const size_t at = kMainBytes + 8 + 16 * k;
        page[at] = page[at + 1] = 0;
        const u32 c = ChunkCode(&page[528 * k]);
        page[at] = static_cast<u8>(c);
        page[at + 1] = static_cast<u8>(c >> 8);
    }
}

// Sum of b1 * 65536 + b0 * 256 + b2 over the 4-byte groups of bytes 4-59, bits 16 and up ORed
// into the low 16, complemented.
u32 HeaderSum(const Bytes& d)
{
    u32 s = 0;
    for (size_t i = 4; i < 60; i += 4)
        s += static_cast<u32>(d[i + 1]) << 16 | static_cast<u32>(d[i]) << 8 | d[i + 2];
    return ~((s & 0xFFFF) | s >> 16);
}

// Dump bytes (x16 words high byte first) <-> device bytes (each word low byte first).
Bytes Exchanged(Bytes b)
{
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        std::swap(b[i], b[i + 1]);
    return b;
}

void PutLE(Bytes& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<u8>(v >> (8 * i));
}

Bytes pageOf(const Bytes& block, size_t page)
{
    return Bytes(block.begin() + static_cast<long>(page * kPageBytes), block.begin() + static_cast<long>((page + 1) * kPageBytes));
}

// The device block of image block img skipping the listed blocks from start.
u32 Skipped(u32 img, u32 start, const std::vector<u32>& bad)
{
    u32 d = start;
    for (u32 k = 0;; ++d)
        if (std::find(bad.begin(), bad.end(), d) == bad.end() && k++ == img)
            return d;
}

// The bitmap page of these bad blocks in device order, with its codes.
Bytes Bitmap(const std::vector<u32>& bad)
{
    Bytes page(kPageBytes, 0x00);
    std::fill(page.begin() + static_cast<long>(kMainBytes), page.end(), 0xFF);
    for (u32 b : bad)
        page[b / 8] = static_cast<u8>(page[b / 8] | 1u << (b % 8));
    PageCodes(page);
    return page;
}

// The bytes of each header copy's page 0 the header and its codes take (the same in the dump's
// order: they lie in whole words): the checksum, the fields, the four chunk codes.
const std::vector<std::pair<size_t, size_t>> kHeaderBytes = {
    {0, 4}, {16, 24}, {kMainBytes + 8, 2}, {kMainBytes + 24, 2}, {kMainBytes + 40, 2}, {kMainBytes + 56, 2}};

// The generated image of kImageBlocks blocks, erased where the header copies go (those bytes of
// page 0 and page 1 whole in blocks 0-3) and in the boot area's spare room, image blocks 8-15,
// which is not programmed (data there is refused at power-up).
Bytes headerErasedImage()
{
    Bytes image = nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
    for (size_t blk = 0; blk < 4; ++blk) {
        const auto block = image.begin() + static_cast<long>(blk * kBlockBytes);
        for (const auto& [at, n] : kHeaderBytes)
            std::fill_n(block + static_cast<long>(at), n, 0xFF);
        std::fill_n(block + static_cast<long>(kPageBytes), kPageBytes, 0xFF);
    }
    std::fill(image.begin() + static_cast<long>(8 * kBlockBytes), image.begin() + static_cast<long>(16 * kBlockBytes),
              0xFF);
    return image;
}

bool logged(const json& j, const std::string& line)
{
    return std::find(j["event_log"].begin(), j["event_log"].end(), line) != j["event_log"].end();
}

class NandprogIceraJobs : public ::testing::Test {
protected:
    InProcessResult again(const std::vector<std::string>& args, const std::array<DeviceContents, 4>& contents)
    {
        return runInProcess(args, dir.path(), [&](sim::Programmer& p) {
            for (int s = 0; s < 4; ++s)
                contents[static_cast<size_t>(s)].loadInto(*p.device(s),
                                                          nandprog::Options().markForm(nandprog::geometryNamed("x16")));
        });
    }
    json summary(const char* name) const { return json::parse(readText(dir.path(name))); }

    TempDir dir;
};

TEST_F(NandprogIceraJobs, HeaderAndBitmapCopiesPerSocketReadBackAtTheNextPowerUp)
{
    const Bytes image = headerErasedImage();
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = {"--scheme", "0x98", "--image", "img.bin"};
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), {"--json", "job.json", "erase", "program", "verify"});
    const InProcessResult out = runInProcess(args, dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    const json j = summary("job.json");

    auto imageBlock = [&](u32 b) {
        return Bytes(image.begin() + static_cast<long>(b * kBlockBytes), image.begin() + static_cast<long>((b + 1) * kBlockBytes));
    };
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_EQ(j["sockets"][s]["passed"], true);
        const std::vector<u32>& list = kBad[s];
        std::array<u32, 4> boot{};
        for (u32 c = 0; c < 4; ++c)
            boot[c] = Skipped(c, 4, list);
        for (u32 blk = 0; blk < 4; ++blk) {
            SCOPED_TRACE("header copy " + std::to_string(blk));
            const Bytes stored = out.devices[s].block(blk);
            const Bytes img = imageBlock(blk);
            // Page 0: the header over the image page, in device order.
            Bytes want = Exchanged(pageOf(img, 0));
            PutLE(want, 16, 1024);
            PutLE(want, 20, blk);
            for (u32 c = 0; c < 4; ++c)
                PutLE(want, 24 + 4 * c, boot[c]);
            PutLE(want, 0, HeaderSum(want));
            PageCodes(want);
            const Bytes header = Exchanged(pageOf(stored, 0));
            EXPECT_EQ(header, want);
            EXPECT_EQ(header[24 + 4], s == 0 ? 6 : 5);
            // Page 1: the socket's bitmap.
            EXPECT_EQ(Exchanged(pageOf(stored, 1)), Bitmap(list));
            // The other pages: the image's.
            EXPECT_TRUE(std::equal(stored.begin() + static_cast<long>(2 * kPageBytes), stored.end(),
                                   img.begin() + static_cast<long>(2 * kPageBytes)));
        }
        // Boot copies (image blocks 4-7) on the socket's good blocks, the partition from 16.
        for (u32 img = 4; img < kImageBlocks; ++img) {
            if (img >= 8 && img < 16)
                continue;
            const u32 dev = img < 16 ? boot[img - 4] : Skipped(img - 16, 16, list);
            ASSERT_EQ(out.devices[s].block(dev), imageBlock(img)) << "image block " << img << " on " << dev;
        }
        // The boot area's spare room (image blocks 8-15) is not programmed: the blocks behind the
        // last boot copy stay erased.
        for (u32 dev = boot[3] + 1; dev < 16; ++dev) {
            if (std::find(list.begin(), list.end(), dev) == list.end()) {
                EXPECT_TRUE(out.devices[s].erased(dev)) << dev;
            }
        }
    }

    // The next power-up reads the bitmaps: socket 3's now names block 777 in every copy (codes
    // recomputed), a block without a mark.
    std::array<DeviceContents, 4> contents = out.devices;
    const Bytes changed = Exchanged(Bitmap({777}));
    for (size_t blk = 0; blk < 4; ++blk)
        for (size_t i = 0; i < kPageBytes; ++i)
            contents[2].at(blk, kPageBytes + i) = changed[i];
    const InProcessResult r =
        again({"--scheme", "0x98", "--image", "img.bin", "--set", "bad block detection=1",
               "--json", "again.json", "verify"},
              contents);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const json k = summary("again.json");
    EXPECT_TRUE(logged(k, "BBM Use BBMARK_TABLE BB mark style\n"));
    const std::vector<std::vector<u32>> found = {kBad[0], kBad[1], {777}, kBad[3]};
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(k["sockets"][s]["found_bad_blocks"]["listed"], json(found[s])) << s;
        EXPECT_EQ(k["sockets"][s]["passed"], true) << s;
    }

    // A bitmap bit of socket 2's third copy flipped without its code: the read-back ends, and
    // the power-up falls back to the devices' marks.
    std::array<DeviceContents, 4> broken = out.devices;
    broken[1].at(2, kPageBytes + 96) ^= 0x02;
    const InProcessResult f =
        again({"--scheme", "0x98", "--image", "img.bin", "--set", "bad block detection=2",
               "--json", "broken.json", "erase", "program", "verify"},
              broken);
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    const json x = summary("broken.json");
    EXPECT_TRUE(logged(x, "BB_TableAnalyzeResult ECC mismatch!\n"));
    EXPECT_TRUE(logged(x, "Use BBMARK_DEFAULT BB mark style As error met\n"));
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(x["sockets"][s]["found_bad_blocks"]["listed"], json(kBad[s])) << s;
        EXPECT_EQ(x["sockets"][s]["passed"], true) << s;
    }
}

// The header copies' bytes are the scheme's: in blocks 0-3 page 1 whole and page 0's checksum,
// fields and chunk codes. An image with data in one of them is refused at power-up with error 41
// naming the block and page, before erase touches a device; the bytes beside them (page 0's other
// bytes, page 2, the first boot copy) are the image's and reach every device.
TEST_F(NandprogIceraJobs, AnImageWithDataWhereAHeaderCopyGoesIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        size_t block;
        size_t page;
        size_t byte;          // page byte given the value 0x5A
        std::string refusal;  // empty: the job passes and the devices hold the byte
    };
    const auto over = [](size_t blk, size_t byte, size_t first, size_t last) {
        return "Image block " + std::to_string(blk) + " page 0 holds data at byte " + std::to_string(byte) +
               "; the bad block scheme writes its own data over bytes " + std::to_string(first) + " to " +
               std::to_string(last) + " of that page";
    };
    const auto bitmap = [](size_t blk) {
        return "Image block " + std::to_string(blk) + " page 1 holds data; the bad block scheme writes a page of its own there";
    };
    const std::vector<Case> cases = {
        {0, 0, 0, over(0, 0, 0, 3)},
        {3, 0, 3, over(3, 3, 0, 3)},
        {1, 0, 16, over(1, 16, 16, 39)},
        {2, 0, 39, over(2, 39, 16, 39)},
        {0, 0, 2056, over(0, 2056, 2056, 2057)},
        {3, 0, 2073, over(3, 2073, 2072, 2073)},
        {1, 0, 2104, over(1, 2104, 2104, 2105)},
        {0, 1, 0, bitmap(0)},
        {3, 1, 2111, bitmap(3)},
        // The image's own bytes.
        {0, 0, 4, ""},
        {3, 0, 15, ""},
        {1, 0, 40, ""},
        {2, 0, 2047, ""},
        {0, 0, 2055, ""},
        {0, 0, 2058, ""},
        {3, 0, 2106, ""},
        {0, 2, 0, ""},
        {4, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block) + " page " + std::to_string(c.page) + " byte " +
                     std::to_string(c.byte));
        TempDir d;
        Bytes image(kImageBlocks * kBlockBytes, 0xFF);
        const size_t at = c.block * kBlockBytes + c.page * kPageBytes + c.byte;
        image[at] = 0x5A;
        writeBytes(d.path("img.bin"), image);
        const InProcessResult r = runInProcess(
            {"--scheme", "0x98", "--image", "img.bin", "--json", "job.json", "erase", "program", "verify"}, d.path());
        const json j = json::parse(readText(d.path("job.json")));
        if (c.refusal.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            for (size_t s = 0; s < 4; ++s)
                EXPECT_EQ(r.devices[s].block(c.block)[at - c.block * kBlockBytes], 0x5A) << s;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                            "verify not run", "power-down done"}));
        for (size_t s = 0; s < 4; ++s)
            for (u32 blk = 0; blk < 8; ++blk)
                EXPECT_TRUE(r.devices[s].erased(blk)) << s << " " << blk;
    }
}

}  // namespace
