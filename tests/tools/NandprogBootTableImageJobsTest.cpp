// Jobs of the schemes that write tables or boot records of their own into the image's last blocks
// ("WSP NAND Training", "Skip_MX31", "Skip_MX51", "Skip_iMX51_2Kpage"), on one socket without bad
// blocks, with images erased but for what each scheme needs and one byte of 0x5A: a byte where the
// scheme writes its own data is refused at power-up with error 41 before erase runs; the bytes
// right beside them are the image's and reach the device.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using json = nlohmann::ordered_json;
using Bytes = std::vector<u8>;

struct Spot {
    u32 block;
    u32 page;
    size_t byte;
};

struct Scheme {
    const char* name;
    std::vector<std::string> args;  // geometry, scheme and settings
    std::function<void(Bytes&, size_t pageBytes, size_t blockBytes)> base;
    std::vector<std::pair<Spot, std::string>> refused;  // the byte, the refusal's text
    std::vector<Spot> kept;                            // bytes the image keeps, all in one job
};

std::string over(const Spot& s, size_t first, size_t last)
{
    return "Image block " + std::to_string(s.block) + " page " + std::to_string(s.page) + " holds data at byte " +
           std::to_string(s.byte) + "; the bad block scheme writes its own data over bytes " + std::to_string(first) +
           " to " + std::to_string(last) + " of that page";
}
std::string whole(const Spot& s)
{
    return "Image block " + std::to_string(s.block) + " page " + std::to_string(s.page) +
           " holds data; the bad block scheme writes a page of its own there";
}
std::pair<Spot, std::string> overAt(Spot s, size_t first, size_t last) { return {s, over(s, first, last)}; }
std::pair<Spot, std::string> wholeAt(Spot s) { return {s, whole(s)}; }

// A DPS record at page 0 of block `record`: the signature, every entry's kind FF 00 00 00 (not in
// use) at logical 96 + 48k + 4, `gap` bytes further from logical 513 on.
void dpsRecord(Bytes& img, size_t at, size_t gap)
{
    const u8 sig[4] = {0xB1, 0xB1, 0x0D, 0x40};
    std::copy(sig, sig + 4, img.begin() + long(at));
    for (size_t k = 0; k < 16; ++k) {
        const size_t kind = 96 + 48 * k + 4;
        const size_t byte = at + (kind > 512 ? kind + gap : kind);
        img[byte] = 0xFF;
        std::fill_n(img.begin() + long(byte + 1), 3, 0);
    }
}

const std::vector<Scheme>& schemes()
{
    static const std::vector<Scheme> all = {
        // x16, 22 table bytes, 129 mask bytes: the mask's last stream byte 128 is image byte 129.
        {"WSP NAND Training",
         {"--geometry", "x16", "--scheme", "0x94", "--set", "Bad Block Table Size=22", "--set",
          "Bit Mask Table Size=129"},
         [](Bytes&, size_t, size_t) {},
         {overAt({1023, 0, 12}, 12, 13), overAt({1022, 0, 13}, 12, 13), overAt({1023, 3, 0}, 0, 127),
          overAt({1022, 3, 127}, 0, 127), overAt({1023, 3, 129}, 129, 129), overAt({1023, 4, 21}, 0, 21),
          overAt({1022, 0, 2048 + 8}, 2056, 2063), overAt({1023, 3, 2048 + 31}, 2072, 2079),
          overAt({1022, 4, 2048 + 63}, 2104, 2111)},
         {{1023, 0, 11}, {1023, 0, 14}, {1022, 3, 128}, {1022, 3, 130}, {1023, 4, 22}, {1022, 0, 2048 + 7},
          {1023, 3, 2048 + 16}, {1022, 4, 2048 + 55}, {1023, 5, 2048 + 8}, {1022, 2, 12}}},
        {"Skip_MX31",
         {"--geometry", "x8-2k", "--scheme", "0x86"},
         [](Bytes& img, size_t, size_t blockBytes) { dpsRecord(img, 1020 * blockBytes, 16); },
         {overAt({1020, 0, 52}, 52, 55), overAt({1020, 0, 71}, 68, 71), overAt({1020, 0, 518}, 518, 522),
          overAt({1020, 2, 3 * 528 + 522}, 2102, 2106), overAt({1020, 1, 528 + 520}, 1046, 1050),
          wholeAt({1021, 0, 0}), wholeAt({1022, 7, 2111}), wholeAt({1023, 3, 1000})},
         {{1020, 0, 51}, {1020, 0, 56}, {1020, 0, 72}, {1020, 0, 517}, {1020, 0, 523}, {1020, 3, 518},
          {1021, 8, 0}, {1023, 63, 2111}}},
        // Entry 0 names block 5 and entry 1 none: block 5's page 0 is the list page, 4 + 4 x 20 bytes
        // (the runner's maximum of bad blocks) and the code.
        {"Skip_MX51",
         {"--geometry", "x8-4k-224", "--scheme", "0xB1", "--set", "Skip Free Pages=1"},
         [](Bytes& img, size_t, size_t blockBytes) {
             const size_t at = 1020 * blockBytes;
             dpsRecord(img, at, 26);
             std::fill_n(img.begin() + long(at + 96 + 8), 4, 0);
             img[at + 96 + 8] = 5;
             std::fill_n(img.begin() + long(at + 96 + 48 + 8), 4, 0);
         },
         {overAt({1020, 0, 40}, 40, 43), overAt({1020, 0, 63}, 52, 63), overAt({1020, 0, 68}, 68, 71),
          overAt({1020, 0, 537}, 524, 537), overAt({1020, 0, 1062}, 1062, 1075), wholeAt({1021, 0, 0}),
          wholeAt({1023, 3, 4319}), overAt({5, 0, 4}, 4, 87), overAt({5, 0, 87}, 4, 87),
          overAt({5, 0, 530}, 524, 537)},
         {{1020, 0, 39}, {1020, 0, 44}, {1020, 0, 64}, {1020, 0, 72}, {1020, 0, 1076}, {1020, 1, 40},
          {1021, 4, 0}, {5, 0, 3}, {5, 0, 88}, {5, 0, 538}, {5, 1, 4}}},
        {"Skip_iMX51_2Kpage",
         {"--geometry", "x8-2k", "--scheme", "0xC5", "--set", "SMP Partition Number=1", "--set",
          "SMP Partition 1 Start=0", "--set", "SMP Partition 1 End=1310719", "--set",
          "SMP Partition 1 Length=1048576"},
         [](Bytes&, size_t, size_t) {},
         {wholeAt({1022, 0, 0}), wholeAt({1023, 0, 2111}), wholeAt({1023, 0, 600})},
         {{1022, 1, 0}, {1023, 1, 2111}, {1023, 63, 0}}},
    };
    return all;
}

TEST(NandprogBootTableImageJobs, DataWhereTheSchemeWritesItsOwnIsRefusedAndTheBytesBesideReachTheDevice)
{
    for (const Scheme& sc : schemes()) {
        SCOPED_TRACE(sc.name);
        const nandprog::Geometry g = nandprog::geometryNamed(sc.args[1]);
        const size_t pageBytes = g.pageBytes(), blockBytes = g.blockBytes();
        Bytes image(size_t{g.blocks} * blockBytes, 0xFF);
        sc.base(image, pageBytes, blockBytes);
        const auto at = [&](const Spot& s) { return size_t{s.block} * blockBytes + size_t{s.page} * pageBytes + s.byte; };
        const auto run = [&](TempDir& dir) {
            writeBytes(dir.path("img.bin"), image);
            std::vector<std::string> args = sc.args;
            args.insert(args.end(), {"--sockets", "1", "--image", "img.bin", "--json", "job.json", "erase", "program",
                                     "verify"});
            return runInProcess(args, dir.path());
        };
        for (const auto& [spot, text] : sc.refused) {
            SCOPED_TRACE("block " + std::to_string(spot.block) + " page " + std::to_string(spot.page) + " byte " +
                         std::to_string(spot.byte));
            TempDir dir;
            image[at(spot)] = 0x5A;
            const InProcessResult r = run(dir);
            image[at(spot)] = 0xFF;
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("raised error 41 in power-up"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("): " + text + "\n"), std::string::npos) << r.err;
            const json j = json::parse(readText(dir.path("job.json")));
            EXPECT_EQ(operationResults(j),
                      (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                                "verify not run", "power-down done"}));
            EXPECT_TRUE(r.devices[0].erased(spot.block));
        }
        // All the bytes beside in one image: the job passes and the device (no bad block: image
        // block n in device block n) holds each of them.
        TempDir dir;
        for (const Spot& s : sc.kept)
            image[at(s)] = 0x5A;
        const InProcessResult r = run(dir);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const Spot& s : sc.kept)
            EXPECT_EQ(r.devices[0].block(s.block)[size_t{s.page} * pageBytes + s.byte], 0x5A)
                << "block " << s.block << " page " << s.page << " byte " << s.byte;
    }
}

}  // namespace
