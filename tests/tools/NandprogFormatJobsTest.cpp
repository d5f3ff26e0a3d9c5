// A job of "Datalight FlashFX Pro 3.0" (0x4C) through the runner's job driver in this process, on
// this module's device (x16, 1024 blocks of 64 pages of 1024 + 32 words) with four sockets with
// different bad blocks: data blocks, reserved blocks in the way of the copies and of the
// replacements. After erase, program and verify each socket's two block-map pages lie in the
// reserved area where its bad blocks put them, naming its replacements, and each bad data
// block's image data lies in its replacement. The image is erased in the copies' image blocks,
// which are the scheme's own: an image with data there is refused before any device is touched,
// for every scheme of the FlashFX 3.0 layout.
#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/Programmer.h"
#include "tests/support/Bytes.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;
using json = nlohmann::ordered_json;

constexpr u32 kPages = 64;
// The reserved area is the device's top 24 blocks (1000-1023); the image stands for the device
// up to the two copies' image blocks 1000 and 1001.
constexpr u32 kImageBlocks = 1002;

constexpr u32 C = 0x7FFFFFFF, B = 0x7FFFFFFE, R = 0x80000000;

// What a socket's bad blocks give, worked out by hand: the device block of copy 0 (copy 1 is the
// next), the map's leading entries (the rest free) and each bad data block's replacement.
struct Socket {
    std::vector<u32> bad;
    u32 copy0;
    std::vector<u32> map;
    std::vector<std::pair<u32, u32>> replaced;
};

const std::array<Socket, 4> kSockets = {{
    // Copies in the top two blocks; replacements below them.
    {{5, 9}, 1022, {C, C, R + 5, R + 9}, {{5, 1021}, {9, 1020}}},
    // The last block bad: copies below it, the replacement below them.
    {{17, 1023}, 1021, {B, C, C, R + 17}, {{17, 1020}}},
    // 1022 bad leaves no pair at the top: copies at 1020/1021, the replacement takes 1023; the
    // bad reserved block 1001 is in the map too.
    {{12, 1001, 1022}, 1020,
     {R + 12, B, C, C, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
      0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
      0xFFFFFFFF, B},
     {{12, 1023}}},
    // A replacement steps over the bad reserved block 1020.
    {{7, 300, 1020}, 1022, {C, C, R + 7, B, R + 300}, {{7, 1021}, {300, 1019}}},
}};

// The block-map page of copy `copy` as the device holds it: the page's byte sequence (header
// of 1000 client blocks, size code 17 for 128 KiB blocks, 24 reserved blocks, each with its
// odd-parity bit; then the map) read as little-endian words, the spare area erased.
std::vector<u16> mapPage(const Socket& s, int copy)
{
    std::vector<u8> seq = testkit::HexBytes(
        "DB C0 95 77 7A 5C F7 2C  E8 03 00 80  11 80  00 00  E8 03 00 80  11 80  00 08  FF FF  18 80  18 80  FF FF");
    if (copy == 1)
        seq[14] = seq[15] = 0xFF;
    seq.resize(kMainBytes, 0xFF);
    for (size_t k = 0; k < s.map.size(); ++k)
        for (int i = 0; i < 4; ++i)
            seq[32 + 4 * k + static_cast<size_t>(i)] = static_cast<u8>(s.map[k] >> (8 * i));
    std::vector<u16> words(kPageBytes / 2, 0xFFFF);
    for (size_t w = 0; w < kMainBytes / 2; ++w)
        words[w] = static_cast<u16>(seq[2 * w] | seq[2 * w + 1] << 8);
    return words;
}

// Page `page` of image block `block` as the device holds it (each word high byte first).
std::vector<u16> imagePage(const std::vector<u8>& image, u32 block, u32 page)
{
    const size_t at = (static_cast<size_t>(block) * kPages + page) * kPageBytes;
    std::vector<u16> words(kPageBytes / 2);
    for (size_t w = 0; w < words.size(); ++w)
        words[w] = static_cast<u16>(image[at + 2 * w] << 8 | image[at + 2 * w + 1]);
    return words;
}

// The generated image of `blocks` blocks with blocks first and first + 1 erased.
std::vector<u8> imageErasedAt(u32 blocks, u32 first)
{
    std::vector<u8> image = nandprog::generateImage(blocks, 1, nandprog::deviceGeometry()).bytes;
    std::fill_n(image.begin() + static_cast<long>(first * kBlockBytes), 2 * kBlockBytes, 0xFF);
    return image;
}

TEST(NandprogFormatJobs, FlashFx3BlockMapsNameEachSocketsReplacementsAndTheDataLiesThere)
{
    TempDir dir;
    const std::vector<u8> image = imageErasedAt(kImageBlocks, 1000);
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = {"nandprog", "-q", "--scheme", "0x4C", "--image", dir.path("img.bin")};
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

    // After each operation: every page of the blocks looked at, per socket.
    struct Seen {
        std::vector<u32> blocks;
        std::vector<std::vector<std::vector<u16>>> pages;  // [block][page]
    };
    std::array<Seen, 4> seen;
    for (size_t s = 0; s < kSockets.size(); ++s) {
        const Socket& k = kSockets[s];
        seen[s].blocks = {0, 999, k.copy0, k.copy0 + 1};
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
    std::vector<std::string> ran;
    for (const nandprog::OperationRecord& op : r.operations) {
        ran.push_back(op.name);
        EXPECT_TRUE(op.ok) << op.name;
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"initialize", "power-up", "erase", "program", "verify", "power-down"}));
    EXPECT_EQ(nandprog::exitStatus(r), 0);
    for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(r.sockets[s].passed) << "socket " << s + 1;

    const std::vector<u16> erased(kPageBytes / 2, 0xFFFF);
    for (size_t s = 0; s < kSockets.size(); ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const Socket& k = kSockets[s];
        const Seen& got = seen[s];
        ASSERT_EQ(got.pages.size(), got.blocks.size());
        // Data blocks that are good hold their own image block.
        for (size_t i : {size_t{0}, size_t{1}})
            for (u32 page = 0; page < kPages; ++page)
                ASSERT_EQ(got.pages[i][page], imagePage(image, got.blocks[i], page)) << "block " << got.blocks[i];
        // The two copies: page 0 the map, every other page erased.
        for (int copy = 0; copy < 2; ++copy) {
            const auto& pages = got.pages[2 + static_cast<size_t>(copy)];
            EXPECT_EQ(pages[0], mapPage(k, copy)) << "copy " << copy << " in block " << k.copy0 + static_cast<u32>(copy);
            for (u32 page = 1; page < kPages; ++page)
                ASSERT_EQ(pages[page], erased) << "copy " << copy << " page " << page;
        }
        // Each bad data block's image block in its replacement.
        for (size_t i = 0; i < k.replaced.size(); ++i)
            for (u32 page = 0; page < kPages; ++page)
                ASSERT_EQ(got.pages[4 + i][page], imagePage(image, k.replaced[i].first, page))
                    << "image block " << k.replaced[i].first << " in " << k.replaced[i].second;
    }
}

// Every page of the copies' image blocks N and N + 1, spare area included, is the scheme's (page
// 0 the map, the others erased), on each scheme of the layout: an image with one byte of data
// there is refused at power-up with error 41 naming the block, before erase touches a device.
// The byte just below, the last of image block N - 1, is the image's and reaches the device.
TEST(NandprogFormatJobs, FlashFx3FamilyRefusesAnImageWithDataInTheCopiesBlocks)
{
    struct Case {
        const char* scheme;
        u32 block;
        size_t page;
        size_t byte;  // page byte (main, then spare) given the value 0x5A
        bool refused;
    };
    const size_t last = kPageBytes - 1;
    const std::vector<Case> cases = {
        {"0x4C", 1000, 0, 0, true},
        {"0x4C", 1001, 63, last, true},
        {"0x4C", 999, 63, last, false},
        // MarvelECC: the map page's code bytes from spare byte 40.
        {"0x8E", 1000, 0, kMainBytes + 40, true},
        {"0x8E", 1001, 17, 700, true},
        {"0x8E", 999, 63, last, false},
        // 4.1: the status byte and the codes from spare byte 7.
        {"0xD2", 1001, 0, kMainBytes + 8, true},
        {"0xD2", 1000, 63, kMainBytes, true},
        {"0xD2", 999, 63, last, false},
        // OMAP: the cleared spare byte 3.
        {"0xD4", 1000, 0, kMainBytes + 2, true},
        {"0xD4", 1001, 32, 1000, true},
        {"0xD4", 999, 63, last, false},
        // 20 reserved blocks: the copies' image blocks are 1004 and 1005.
        {"0x8D", 1004, 0, 100, true},
        {"0x8D", 1005, 63, last, true},
        {"0x8D", 1003, 63, last, false},
    };
    TempDir dir;
    // The images reach the copies' blocks and are erased there. 0x8D does not program the boot
    // images' padding either (image blocks 52 and 109-164), where data is refused at power-up:
    // erased as well.
    writeBytes(dir.path("ffx.bin"), imageErasedAt(1002, 1000));
    std::vector<u8> tiImage = imageErasedAt(1006, 1004);
    std::fill_n(tiImage.begin() + static_cast<long>(52 * kBlockBytes), kBlockBytes, 0xFF);
    std::fill(tiImage.begin() + static_cast<long>(109 * kBlockBytes),
              tiImage.begin() + static_cast<long>(165 * kBlockBytes), 0xFF);
    writeBytes(dir.path("ti.bin"), tiImage);
    const auto put = [](const std::string& path, size_t at, u8 value) {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>(value));
    };
    for (const Case& c : cases) {
        const bool ti = std::string(c.scheme) == "0x8D";
        SCOPED_TRACE(std::string(c.scheme) + " block " + std::to_string(c.block) + " page " + std::to_string(c.page) +
                     " byte " + std::to_string(c.byte));
        const std::string img = ti ? "ti.bin" : "ffx.bin";
        const size_t at = c.block * kBlockBytes + c.page * kPageBytes + c.byte;
        put(dir.path(img), at, 0x5A);
        std::vector<std::string> args = {"--scheme", c.scheme, "--image", img, "--json", "job.json"};
        if (ti)
            args.insert(args.end(), {"--set", "BB: max allowed=20"});
        args.insert(args.end(), {"erase", "program", "verify"});
        const InProcessResult r = runInProcess(args, dir.path());
        put(dir.path(img), at, 0xFF);
        const json j = json::parse(readText(dir.path("job.json")));
        if (!c.refused) {
            ASSERT_EQ(r.status, 0) << r.err;
            for (size_t s = 0; s < 4; ++s)
                EXPECT_EQ(r.devices[s].block(c.block)[c.page * kPageBytes + c.byte], 0x5A) << "socket " << s + 1;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("error 41 in power-up"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Image block " + std::to_string(c.block) +
                             " holds data where the bad block scheme writes its own data"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                            "verify not run", "power-down done"}));
        for (size_t s = 0; s < 4; ++s)
            for (size_t b = 0; r.devices[s].present() && b < r.devices[s].blocks(); ++b)
                ASSERT_TRUE(r.devices[s].erased(b)) << "socket " << s + 1 << " block " << b;
    }
}

}  // namespace
