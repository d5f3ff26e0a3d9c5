// A job of "WSP NAND Training" (0x94) through the runner's job driver in this process, on this
// module's device (x16, 1024 blocks of 64 pages of 1024 + 32 words) with four sockets with
// different bad blocks: below the reserved area, in it and among the top blocks. After erase,
// program and verify each bad block's image data lies in its replacement, and each socket's two
// table blocks hold the image's last two blocks with the next free reserved block, the bit mask,
// the bad-block table and the 22-bit page code written out here.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/Programmer.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;

constexpr u32 kPages = 64;
constexpr u32 kBlocks = 1024;
// 22 table bytes: the reserved area is the top 24 blocks (1000-1023); 128 mask bytes, one bit
// per block. The tables are patched into the image's own blocks 1022 and 1023, so the image
// covers the device.
constexpr u32 kBbtSize = 22;
constexpr u32 kMaskSize = 128;

// What a socket's bad blocks give, worked out by hand.
struct Socket {
    std::vector<u32> bad;
    std::vector<std::pair<u32, u32>> replaced;  // bad block, replacement
    u32 table[2];                               // device blocks of image blocks 1023 and 1022
    u32 nextFree;
};

const std::array<Socket, 4> kSockets = {{
    {{5, 17}, {{5, 1000}, {17, 1001}}, {1023, 1022}, 1002},
    // A bad reserved block is no replacement and in neither table.
    {{300, 1000}, {{300, 1001}}, {1023, 1022}, 1002},
    // The top block bad: the tables move down.
    {{40, 1023}, {{40, 1000}}, {1022, 1021}, 1001},
    // The two blocks below the top bad: the second table block is 1020.
    {{7, 900, 901, 1021, 1022}, {{7, 1000}, {900, 1001}, {901, 1002}}, {1023, 1020}, 1003},
}};

// The stream bytes of a page as the device holds it: word w carries bytes 2w (low) and 2w + 1.
std::vector<u8> streamOf(const std::vector<u16>& words)
{
    std::vector<u8> b;
    for (u16 w : words) {
        b.push_back(static_cast<u8>(w));
        b.push_back(static_cast<u8>(w >> 8));
    }
    return b;
}
std::vector<u16> wordsOf(const std::vector<u8>& stream)
{
    std::vector<u16> w(stream.size() / 2);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<u16>(stream[2 * i] | stream[2 * i + 1] << 8);
    return w;
}

// Page `page` of image block `block` as the device holds it (each word high byte first in the image).
std::vector<u16> imagePage(const std::vector<u8>& image, u32 block, u32 page)
{
    const size_t at = (static_cast<size_t>(block) * kPages + page) * kPageBytes;
    std::vector<u16> words(kPageBytes / 2);
    for (size_t w = 0; w < words.size(); ++w)
        words[w] = static_cast<u16>(image[at + 2 * w] << 8 | image[at + 2 * w + 1]);
    return words;
}

// A table page: the image page's stream with `field` at byte `at`, and per 256 main bytes the
// code, bit by bit (E1 bit i the XOR of the bits whose address 8 x byte + bit has bit i set, E2
// of those with it clear), at bytes 8-15 of each 16-byte spare chunk.
std::vector<u16> tablePage(std::vector<u16> imageWords, size_t at, const std::vector<u8>& field)
{
    std::vector<u8> s = streamOf(imageWords);
    std::copy(field.begin(), field.end(), s.begin() + static_cast<long>(at));
    for (size_t k = 0; k < 8; ++k) {
        u16 e1 = 0, e2 = 0;
        for (u32 a = 0; a < 2048; ++a)
            if ((s[256 * k + a / 8] >> (a % 8)) & 1)
                for (int i = 0; i < 11; ++i)
                    ((a >> i) & 1 ? e1 : e2) ^= static_cast<u16>(1u << i);
        u8* c = s.data() + kMainBytes + 16 * (k / 2) + 8 + 4 * (k % 2);
        c[0] = static_cast<u8>(e1);
        c[1] = static_cast<u8>(e1 >> 8);
        c[2] = static_cast<u8>(e2);
        c[3] = static_cast<u8>(e2 >> 8);
    }
    return wordsOf(s);
}

// The generated image, erased in the table blocks 1022 and 1023 where the tables go (image bytes;
// every range of even start and length, so the same on the device's stream): page 0 bytes 12-13,
// page 3 bytes 0-127 (the mask), page 4 bytes 0-21 (the table), and on these pages spare bytes
// 8-15, 24-31, 40-47 and 56-63 (the code). Image blocks 1000-1021, the reserved area's
// replacements, are erased whole: the scheme does not program them (a bad block's data goes
// there from its own image block), and data there is refused at power-up.
std::vector<u8> tableImage()
{
    std::vector<u8> image = nandprog::generateImage(kBlocks, 1, nandprog::deviceGeometry()).bytes;
    std::fill(image.begin() + static_cast<long>(1000 * kBlockBytes), image.begin() + static_cast<long>(1022 * kBlockBytes),
              0xFF);
    for (u32 block : {1022u, 1023u}) {
        const auto erase = [&](u32 page, size_t at, size_t bytes) {
            std::fill_n(image.begin() + static_cast<long>((size_t{block} * kPages + page) * kPageBytes + at), bytes, 0xFF);
        };
        erase(0, 12, 2);
        erase(3, 0, kMaskSize);
        erase(4, 0, kBbtSize);
        for (u32 page : {0u, 3u, 4u})
            for (size_t at : {8u, 24u, 40u, 56u})
                erase(page, kMainBytes + at, 8);
    }
    return image;
}

TEST(NandprogWspJobs, EachSocketsTableBlocksListItsReplacementsAndTheDataLiesThere)
{
    TempDir dir;
    const std::vector<u8> image = tableImage();
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = {"nandprog",
                                     "-q",
                                     "--scheme",
                                     "0x94",
                                     "--image",
                                     dir.path("img.bin"),
                                     "--set",
                                     "Bad Block Table Size=" + std::to_string(kBbtSize),
                                     "--set",
                                     "Bit Mask Table Size=" + std::to_string(kMaskSize)};
    for (size_t s = 0; s < kSockets.size(); ++s) {
        std::string list;
        for (u32 b : kSockets[s].bad)
            list += (list.empty() ? "" : ",") + std::to_string(b);
        args.insert(args.end(), {"--bad", std::to_string(s + 1) + ":" + list});
    }
    for (const char* op : {"erase", "program", "verify"})
        args.push_back(op);
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(parsed.run);

    // After each operation: every page of the blocks looked at, per socket: a good data block,
    // the last one below the area, the replacements, the table blocks and the first unused
    // reserved block.
    struct Seen {
        std::vector<u32> blocks;
        std::vector<std::vector<std::vector<u16>>> pages;  // [block][page]
    };
    std::array<Seen, 4> seen;
    for (size_t s = 0; s < kSockets.size(); ++s) {
        const Socket& k = kSockets[s];
        seen[s].blocks = {1, 999, k.table[0], k.table[1], k.nextFree};
        for (const auto& r : k.replaced)
            seen[s].blocks.push_back(r.second);
    }
    sim::Programmer* programmer = nullptr;
    nandprog::JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& p) { programmer = &p; };
    hooks.operationEnd = [&] {
        for (int s = 0; s < 4; ++s) {
            seen[s].pages.clear();
            for (u32 b : seen[s].blocks) {
                seen[s].pages.emplace_back();
                for (u32 page = 0; page < kPages; ++page)
                    seen[s].pages.back().push_back(programmer->device(s)->readPage(b, page));
            }
        }
    };
    nandprog::Job job(parsed.options);
    const nandprog::JobReport r = job.run(hooks);

    ASSERT_FALSE(r.error.has_value()) << r.error->code << " " << r.error->text << " in " << r.errorOperation;
    for (const nandprog::OperationRecord& op : r.operations)
        EXPECT_TRUE(op.ok) << op.name;
    EXPECT_EQ(nandprog::exitStatus(r), 0);
    for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(r.sockets[s].passed) << "socket " << s + 1;

    const std::vector<u16> erased(kPageBytes / 2, 0xFFFF);
    for (size_t s = 0; s < kSockets.size(); ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const Socket& k = kSockets[s];
        const Seen& got = seen[s];
        ASSERT_EQ(got.pages.size(), got.blocks.size());
        for (size_t i : {size_t{0}, size_t{1}})
            for (u32 page = 0; page < kPages; ++page)
                ASSERT_EQ(got.pages[i][page], imagePage(image, got.blocks[i], page)) << "block " << got.blocks[i];
        for (size_t i = 0; i < k.replaced.size(); ++i)
            for (u32 page = 0; page < kPages; ++page)
                ASSERT_EQ(got.pages[5 + i][page], imagePage(image, k.replaced[i].first, page))
                    << "image block " << k.replaced[i].first << " in " << k.replaced[i].second;
        for (u32 page = 0; page < kPages; ++page)
            ASSERT_EQ(got.pages[4][page], erased) << "unused reserved block " << k.nextFree << " page " << page;

        // The tables: the mask with bit b mod 8 of byte b / 8 cleared for each replaced block,
        // the table its numbers, 16 bits each, least significant byte first.
        std::vector<u8> mask(kMaskSize, 0xFF), table(kBbtSize, 0xFF);
        size_t at = 0;
        for (const auto& rep : k.replaced) {
            mask[rep.first / 8] = static_cast<u8>(mask[rep.first / 8] & ~(1u << (rep.first % 8)));
            table[at++] = static_cast<u8>(rep.first);
            table[at++] = static_cast<u8>(rep.first >> 8);
        }
        const std::vector<u8> next = {static_cast<u8>(k.nextFree), static_cast<u8>(k.nextFree >> 8)};
        for (int t = 0; t < 2; ++t) {
            const u32 img = t == 0 ? 1023 : 1022;
            SCOPED_TRACE("table block " + std::to_string(k.table[t]) + " (image block " + std::to_string(img) + ")");
            const auto& pages = got.pages[2 + static_cast<size_t>(t)];
            EXPECT_EQ(pages[0], tablePage(imagePage(image, img, 0), 12, next));
            EXPECT_EQ(pages[3], tablePage(imagePage(image, img, 3), 0, mask));
            EXPECT_EQ(pages[4], tablePage(imagePage(image, img, 4), 0, table));
            for (u32 page : {1u, 2u, 5u, 63u})
                EXPECT_EQ(pages[page], imagePage(image, img, page)) << "page " << page;
        }
    }
}

// An image that ends before the table blocks never reaches a device: power-up refuses it with
// error 41, and erase does not run.
TEST(NandprogWspJobs, AnImageShortOfTheTableBlocksIsRefusedAtPowerUp)
{
    const std::vector<std::string> args = {"nandprog", "-q", "--scheme", "0x94", "--image-blocks", "1000",
                                           "--set", "Bad Block Table Size=22", "--set", "Bit Mask Table Size=128",
                                           "--bad", "2:5", "erase", "program"};
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(parsed.run);
    nandprog::Job job(parsed.options);
    const nandprog::JobReport r = job.run({});
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 41u);
    EXPECT_EQ(r.errorOperation, "power-up");
    for (const nandprog::OperationRecord& op : r.operations)
        if (op.name == "erase" || op.name == "program") {
            EXPECT_EQ(op.outcome, nandprog::OperationRecord::Outcome::NotRun) << op.name;
        }
}

}  // namespace
