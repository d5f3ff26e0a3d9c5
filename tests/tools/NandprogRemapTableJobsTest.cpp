// "File System style" and "Motorola NAND" jobs through the runner's job driver in this process, on
// four sockets of this module's device with different factory bad blocks: erase blank program
// verify, each device checked block by block in process against a placement worked out here, the
// File System map in page 0 of block 0 and the Motorola bitmap and map blocks (with their codes
// from the test kit's textbook reference) written out here; and images the schemes cannot hold,
// refused before any operation.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/RefCodes.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"

namespace {

using namespace toolstest;
using json = nlohmann::ordered_json;
using Bytes = std::vector<u8>;

bool isListed(const std::vector<u32>& bad, u32 b) { return std::find(bad.begin(), bad.end(), b) != bad.end(); }

// A device checked block by block: the image blocks where holds says (device block -> image
// block), the blocks `own` gives with contents of the scheme's own, the bad blocks marked, all
// others erased. Answers the blocks that differ.
std::string wrongBlocks(const DeviceContents& d, const Bytes& image, const std::vector<u32>& bad,
                        const std::map<size_t, size_t>& holds, const std::map<size_t, Bytes>& own)
{
    std::string wrong;
    for (size_t b = 0; b < d.blocks(); ++b) {
        const Bytes got = d.block(b);
        bool ok;
        if (own.count(b) != 0) {
            ok = got == own.at(b);
        } else if (holds.count(b) != 0) {
            const long at = static_cast<long>(holds.at(b) * x16::kBlockBytes);
            ok = std::equal(got.begin(), got.end(), image.begin() + at);
        } else if (isListed(bad, static_cast<u32>(b))) {
            ok = x16::blockMarked(got, 0);
        } else {
            ok = x16::blockErased(got, 0);
        }
        if (!ok)
            wrong += " " + std::to_string(b);
    }
    return wrong;
}

std::vector<std::string> jobArgs(std::vector<std::string> args, const std::vector<std::vector<u32>>& bad)
{
    const std::vector<std::string> more = badArgs(bad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--json", "job.json", "erase", "blank", "program", "verify"});
    return args;
}

void expectPassed(const InProcessResult& r, const TempDir& dir)
{
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const json j = json::parse(readText(dir.path("job.json")));
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;
}

// ---------------------------------------------------------------- File System style

// 20 bad blocks at most: the RBA is blocks 1004..1023; each listed block (those in the RBA too)
// takes the next good RBA block. With job value 8 = 0 the map's 16-bit fields are stored high
// byte first.
TEST(NandprogRemapTableJobs, EachSocketsFileSystemMapNamesItsReplacementsInPageZero)
{
    TempDir dir;
    // The generated image with page 0 erased from byte 8 on, where the map goes.
    Bytes image = nandprog::generateImage(8, 1, nandprog::deviceGeometry()).bytes;
    std::fill(image.begin() + 8, image.begin() + static_cast<long>(x16::kPageBytes), 0xFF);
    writeBytes(dir.path("img.bin"), image);
    const std::vector<std::vector<u32>> bad = {{3, 1005}, {1, 2}, {1023}, {}};
    const std::vector<std::map<u32, u32>> repl = {{{3, 1004}, {1005, 1006}}, {{1, 1004}, {2, 1005}}, {{1023, 1004}}, {}};
    const InProcessResult r =
        runInProcess(jobArgs({"--scheme", "0x0B", "--image", "img.bin", "--value", "8=0"}, bad), dir.path());
    expectPassed(r, dir);

    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        ASSERT_TRUE(r.devices[s].present());
        std::map<size_t, size_t> holds;
        for (u32 b = 1; b < 8; ++b)
            holds[repl[s].count(b) != 0 ? repl[s].at(b) : b] = b;
        // Block 0: the image's first 8 bytes, the pairs in list order, 0xFF to the page's end,
        // then the image's block.
        Bytes block0(image.begin(), image.begin() + static_cast<long>(x16::kBlockBytes));
        std::fill(block0.begin() + 8, block0.begin() + static_cast<long>(x16::kPageBytes), 0xFF);
        size_t at = 8;
        for (u32 b : bad[s])
            for (u32 v : {b, repl[s].at(b)}) {
                block0[at++] = static_cast<u8>(v >> 8);
                block0[at++] = static_cast<u8>(v);
            }
        EXPECT_EQ(wrongBlocks(r.devices[s], image, bad[s], holds, {{0, block0}}), "") << "blocks not as placed";
    }
    const Bytes first = r.devices[0].block(0);
    EXPECT_EQ(Bytes(first.begin() + 8, first.begin() + 18),
              (Bytes{0x00, 0x03, 0x03, 0xEC, 0x03, 0xED, 0x03, 0xEE, 0xFF, 0xFF}));
}

// The map takes page 0 of block 0 from byte 8 to the page's end, spare area included: an image
// with data there is refused at power-up with error 41 naming the block and page, before erase
// touches a device; the image's first 8 bytes and its other pages reach the device.
TEST(NandprogRemapTableJobs, AFileSystemImageWithDataWhereTheMapGoesIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        size_t page;
        size_t byte;  // page byte given the value 0x5A
        bool refused;
    };
    const Case cases[] = {{0, 8, true}, {0, 2047, true}, {0, 2048 + 63, true}, {0, 7, false}, {1, 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + " byte " + std::to_string(c.byte));
        TempDir dir;
        Bytes image(2 * x16::kBlockBytes, 0xFF);
        const size_t at = c.page * x16::kPageBytes + c.byte;
        image[at] = 0x5A;
        writeBytes(dir.path("img.bin"), image);
        const InProcessResult r = runInProcess(
            {"--scheme", "0x0B", "--image", "img.bin", "--bad", "2:1", "--json", "job.json", "erase", "program", "verify"},
            dir.path());
        const json j = json::parse(readText(dir.path("job.json")));
        if (!c.refused) {
            ASSERT_EQ(r.status, 0) << r.err;
            for (size_t s = 0; s < 4; ++s)
                EXPECT_EQ(r.devices[s].block(0)[at], 0x5A) << s;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Image block 0 page 0 holds data at byte " + std::to_string(c.byte) +
                             "; the bad block scheme writes its own data over bytes 8 to 2111 of that page"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                            "verify not run", "power-down done"}));
        for (size_t s = 0; s < 4; ++s)
            EXPECT_TRUE(x16::blockErased(r.devices[s].block(0), 0)) << s;
    }
}

// ---------------------------------------------------------------- Motorola NAND

constexpr u32 kMotorolaBadMax = 1000;
constexpr u32 kR = 1024 - kMotorolaBadMax - 5;  // 19: the first reserved block
constexpr u32 kL = 1024 - kMotorolaBadMax;      // 24: the tables at logical 19..23

// A table page of x8-2k (pages of 2048 + 64 bytes): the main area, the code of each 512-byte part
// at spare byte 40 + 3j, on page 0 spare byte 1 = 0x00 and the marker in the last 4 bytes.
Bytes motorolaPage(const Bytes& main, const char* marker)
{
    Bytes page = main;
    page.resize(x16::kPageBytes, 0xFF);
    for (size_t j = 0; j < 4; ++j) {
        const std::array<u8, 3> c = refcodes::AddressParity3(main.data() + 512 * j, 1);
        std::copy(c.begin(), c.end(), page.begin() + static_cast<long>(x16::kMainBytes + 40 + 3 * j));
    }
    if (marker != nullptr) {
        page[x16::kMainBytes + 1] = 0x00;
        std::copy(marker, marker + 4, page.end() - 4);
    }
    return page;
}

// A table block: its pages, the rest erased.
Bytes motorolaBlock(const std::vector<Bytes>& pages)
{
    Bytes block;
    for (const Bytes& p : pages)
        block.insert(block.end(), p.begin(), p.end());
    block.resize(x16::kBlockBytes, 0xFF);
    return block;
}

// On x8-2k (its pages are as large as this module's device's, so the x16 helpers size them). The
// reserved area is blocks 19..1023: bad blocks below it take the good blocks from 19 upward, the
// five top good blocks of each socket hold its three bitmap and two map blocks. (On 16-bit
// devices spare byte 1 = 0x00 lies in the mark word of the scheme's own descriptor, so the
// algorithm refuses the table pages as image data with a bad-block mark.)
TEST(NandprogRemapTableJobs, EachSocketsMotorolaTablesStandOnItsTopGoodBlocks)
{
    TempDir dir;
    // The generated image with the tables' image blocks 19..23 erased.
    Bytes image = nandprog::generateImage(kL, 1, nandprog::geometryNamed("x8-2k")).bytes;
    std::fill(image.begin() + static_cast<long>(kR * x16::kBlockBytes), image.end(), 0xFF);
    writeBytes(dir.path("img.bin"), image);
    const std::vector<std::vector<u32>> bad = {{3, 20}, {5, 6, 1023}, {1000}, {}};
    const std::vector<std::map<u32, u32>> repl = {{{3, 19}}, {{5, 19}, {6, 20}}, {}, {}};
    const std::vector<std::array<u32, 5>> tops = {
        {1023, 1022, 1021, 1020, 1019}, {1022, 1021, 1020, 1019, 1018}, {1023, 1022, 1021, 1020, 1019},
        {1023, 1022, 1021, 1020, 1019}};
    const InProcessResult r = runInProcess(
        jobArgs({"--geometry", "x8-2k", "--scheme", "0xAE", "--image", "img.bin", "--set",
                 "BB: max allowed=" + std::to_string(kMotorolaBadMax)},
                bad),
        dir.path());
    expectPassed(r, dir);

    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        ASSERT_TRUE(r.devices[s].present());
        std::map<size_t, size_t> holds;
        for (u32 b = 0; b < kR; ++b)
            holds[repl[s].count(b) != 0 ? repl[s].at(b) : b] = b;
        // Bitmap: byte j holds blocks 4j .. 4j + 3, two bits each from bit 0, 00 for a bad block.
        Bytes bitmap(x16::kMainBytes, 0xFF);
        for (u32 b : bad[s])
            bitmap[b / 4] = static_cast<u8>(bitmap[b / 4] & ~(3u << (2 * (b % 4))));
        // Map: entry b at bytes 2b .. 2b + 1 (1024 a page), replacement - 19, low byte first.
        Bytes map(2 * x16::kMainBytes, 0xFF);
        for (const auto& e : repl[s]) {
            map[2 * e.first] = static_cast<u8>(e.second - kR);
            map[2 * e.first + 1] = static_cast<u8>((e.second - kR) >> 8);
        }
        const Bytes map0(map.begin(), map.begin() + static_cast<long>(x16::kMainBytes));
        const Bytes map1(map.begin() + static_cast<long>(x16::kMainBytes), map.end());
        const std::map<size_t, Bytes> own = {
            {tops[s][0], motorolaBlock({motorolaPage(bitmap, "fN0i")})},
            {tops[s][1], motorolaBlock({motorolaPage(bitmap, "bB0t")})},
            {tops[s][2], motorolaBlock({motorolaPage(bitmap, "t1Bb")})},
            {tops[s][3], motorolaBlock({motorolaPage(map0, "bB0m"), motorolaPage(map1, nullptr)})},
            {tops[s][4], motorolaBlock({motorolaPage(map0, "m1Bb"), motorolaPage(map1, nullptr)})}};
        EXPECT_EQ(wrongBlocks(r.devices[s], image, bad[s], holds, own), "") << "blocks not as placed";
    }
    // Socket 2's first map entries as the device holds them: 5 -> 0, 6 -> 1.
    const Bytes map = r.devices[1].block(1018);
    EXPECT_EQ(Bytes(map.begin() + 8, map.begin() + 16), (Bytes{0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF}));
}

// The tables take the whole of image blocks 19..23 (pages past the tables' own are written
// erased): an image with one byte of data anywhere there is refused at power-up with error 41
// naming the block, before erase touches a device; data in block 18, just below, reaches the
// device.
TEST(NandprogRemapTableJobs, AMotorolaImageWithDataInTheTablesBlocksIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        size_t block;
        size_t page;
        size_t byte;  // page byte given the value 0x5A
        bool refused;
    };
    const Case cases[] = {{19, 0, 0, true},       {21, 5, 100, true},     {23, 63, 2048 + 63, true},
                          {18, 63, 2048 + 63, false}, {18, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block) + " page " + std::to_string(c.page) + " byte " +
                     std::to_string(c.byte));
        TempDir dir;
        Bytes image(kL * x16::kBlockBytes, 0xFF);
        const size_t inBlock = c.page * x16::kPageBytes + c.byte;
        image[c.block * x16::kBlockBytes + inBlock] = 0x5A;
        writeBytes(dir.path("img.bin"), image);
        const InProcessResult r =
            runInProcess({"--geometry", "x8-2k", "--scheme", "0xAE", "--image", "img.bin", "--set",
                          "BB: max allowed=" + std::to_string(kMotorolaBadMax), "--json", "job.json", "erase",
                          "program", "verify"},
                         dir.path());
        const json j = json::parse(readText(dir.path("job.json")));
        if (!c.refused) {
            ASSERT_EQ(r.status, 0) << r.err;
            for (size_t s = 0; s < 4; ++s)
                EXPECT_EQ(r.devices[s].block(c.block)[inBlock], 0x5A) << s;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Image block " + std::to_string(c.block) +
                             " holds data where the bad block scheme writes its own data"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                            "verify not run", "power-down done"}));
        // The socket's top blocks, where the tables would go, are untouched.
        for (size_t s = 0; s < 4; ++s)
            for (size_t b = 1019; b < 1024; ++b)
                EXPECT_TRUE(x16::blockErased(r.devices[s].block(b), 0)) << s << " block " << b;
    }
}

// The blocks behind the tables (from image block 24 on) are deselected at power-up, once the
// scheme has the bad blocks: an image with data there is refused then, before erase touches a
// device, as nothing programs it; the same image erased there passes.
TEST(NandprogRemapTableJobs, AMotorolaImageWithDataBehindTheTablesIsRefusedAtPowerUp)
{
    for (const bool dataBehind : {true, false}) {
        SCOPED_TRACE(dataBehind ? "data in block 25" : "blocks 24 and 25 erased");
        TempDir dir;
        Bytes image((kL + 2) * x16::kBlockBytes, 0xFF);
        image[3 * x16::kBlockBytes + 7] = 0x11;  // data in front of the tables
        if (dataBehind)
            image[(kL + 1) * x16::kBlockBytes + 2 * x16::kPageBytes + 9] = 0x5A;
        writeBytes(dir.path("img.bin"), image);
        const InProcessResult r =
            runInProcess({"--geometry", "x8-2k", "--scheme", "0xAE", "--image", "img.bin", "--set",
                          "BB: max allowed=" + std::to_string(kMotorolaBadMax), "--json", "job.json", "erase",
                          "program", "verify"},
                         dir.path());
        const json j = json::parse(readText(dir.path("job.json")));
        if (!dataBehind) {
            ASSERT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Image block 25 holds data but the bad block scheme does not program it"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                            "verify not run", "power-down done"}));
    }
}

// ---------------------------------------------------------------- images the schemes cannot hold

// An image larger than the room below the File System RBA (refused by its size at initialize),
// or one that ends before the blocks of the Motorola tables (at power-up): refused before any
// operation touches a device.
TEST(NandprogRemapTableJobs, ImagesTheSchemesCannotHoldAreRefusedBeforeAnyOperation)
{
    struct Case {
        const char* scheme;
        const char* imageBlocks;
        const char* text;
        const char* operation;
    };
    const Case cases[] = {
        // 24 blocks of 64 pages of 2112 bytes below the RBA.
        {"0x0B", "26", "User data image size exceeds maximum available size (3514368 bytes provided, 3244032 bytes max)",
         "initialize"},
        {"0xAE", "10", "Image blocks 19 to 23 hold the bad block scheme's own data, beyond the 10 blocks of the image",
         "power-up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " with " + c.imageBlocks + " blocks");
        const std::vector<const char*> argv = {"nandprog",       "-q",    "--geometry",           "x8-2k",
                                               "--scheme",       c.scheme, "--image-blocks",      c.imageBlocks,
                                               "--set",          "BB: max allowed=1000", "erase", "program"};
        nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(parsed.run);
        nandprog::Job job(parsed.options);
        const nandprog::JobReport r = job.run(nandprog::JobHooks{});
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 41u);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(r.errorOperation, c.operation);
    }
}

}  // namespace
