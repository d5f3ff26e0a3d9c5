// Jobs of "Mixed style Multiple Partition" on the 8-bit 2112-byte-page device, through the
// runner's job driver in this process, four sockets with different bad blocks: one partition of
// each style, every block checked, the bad-block map in page 0 of every map block decoded here
// with each chunk's parity checked by the test kit's Reed-Solomon decoder, and read back by a
// second power-up on the devices' contents; an image with data where the map goes, one short of
// the map blocks, and one with data where no partition's data lie, refused before any device is
// touched; and the read of blocks in no partition.
#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/RefCodes.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;  // the x8-2k device has the same dump layout
using json = nlohmann::ordered_json;

// One partition of each style: 1 skip (no style keys), 0 none, 2 map skip (data in 24-29), 3 map
// none. The image holds the 36 blocks up to the last map block.
struct MixedPartition {
    Partition blocks;
    int attribute;  // -1: no Attribute key
};
const MixedPartition kParts[] = {
    {{0, 9, 8}, -1}, {{10, 19, 10}, 0x00020000}, {{20, 29, 6}, 0x00030002}, {{30, 35, 6}, 0x00020003}};
constexpr size_t kImageBlocks = 36;

// Bad blocks by socket: in the skip partition, in the style-0 and style-2 partitions, none, and in
// the style-3 partition and outside every partition.
const std::vector<std::vector<u32>> kBad = {{3}, {12, 27}, {}, {5, 32, 700}};

void writeSettings(const std::string& path)
{
    std::ofstream out(path);
    for (u32 n = 1; n <= 16; ++n) {
        const Partition p = n <= 4 ? kParts[n - 1].blocks : Partition{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
        out << "QMP Partition " << n << " Start=" << p.start << "\nQMP Partition " << n << " End=" << p.end
            << "\nQMP Partition " << n << " Length=" << p.length << "\n";
        if (n <= 4 && kParts[n - 1].attribute >= 0)
            out << "QMP Partition " << n << " Attribute=" << kParts[n - 1].attribute << "\n";
    }
}

// Whether the map takes byte `at` of a map page: each 528-byte chunk's entries (0-511) and
// parity (518-527), chunk 0's signature (514-517) and chunk 1's byte 512.
bool mapTakes(size_t at)
{
    const size_t c = at / 528, o = at % 528;
    return c < 4 && (o < 512 || o >= 518 || (c == 0 && o >= 514) || (c == 1 && o == 512));
}

// Random main bytes, erased where the map goes in page 0 of the map blocks 24 to 35, and erased
// in the partitions' padding, which is not programmed: blocks 8-9 behind the skip partition's
// data and blocks 20-23 below the style-2 partition's.
std::vector<u8> makeImage()
{
    std::mt19937 gen(42);
    std::vector<u8> img(kImageBlocks * kBlockBytes, 0xFF);
    for (size_t i = 0; i < img.size(); ++i)
        if (i % kPageBytes < kMainBytes)
            img[i] = static_cast<u8>(gen());
    for (size_t b = 24; b < kImageBlocks; ++b)
        for (size_t at = 0; at < kPageBytes; ++at)
            if (mapTakes(at))
                img[b * kBlockBytes + at] = 0xFF;
    for (const auto& [first, last] : {std::pair<size_t, size_t>{8, 9}, {20, 23}})
        std::fill(img.begin() + static_cast<long>(first * kBlockBytes),
                  img.begin() + static_cast<long>((last + 1) * kBlockBytes), 0xFF);
    return img;
}

bool isBad(const std::vector<u32>& bad, u32 b)
{
    return std::find(bad.begin(), bad.end(), b) != bad.end();
}

// The image block each device block of a socket holds, or -1: skipped up from the skip
// partition's start, down from the top of the style-2 partition, one to one elsewhere.
std::vector<long> imageBlocksOn(const std::vector<u32>& bad)
{
    std::vector<long> holds(kBlocks, -1);
    for (u32 d = 0, k = 0; k < 8; ++d)
        if (!isBad(bad, d))
            holds[d] = k++;
    for (u32 b = 10; b <= 19; ++b)
        holds[b] = b;
    for (long d = 29, k = 29; k >= 24; --d)
        if (!isBad(bad, static_cast<u32>(d)))
            holds[static_cast<size_t>(d)] = k--;
    for (u32 b = 30; b <= 35; ++b)
        holds[b] = b;
    return holds;
}

std::vector<u8> pageAt(const std::vector<u8>& block, size_t page)
{
    return std::vector<u8>(block.begin() + static_cast<long>(page * kPageBytes),
                           block.begin() + static_cast<long>((page + 1) * kPageBytes));
}

// A reader of the map page: four 528-byte chunks of 2048 two-bit entries (block 2048c + e, 11
// good), chunk 0 signed at bytes 514-517, each chunk's Reed-Solomon parity at 518-527.
struct MapRead {
    std::string signature;
    std::vector<u32> bad;
    bool codewords = true;
};

MapRead readMap(const std::vector<u8>& page)
{
    MapRead m;
    m.signature.assign(page.begin() + 514, page.begin() + 518);
    const refcodes::Field& f = refcodes::BbMapField();
    for (size_t c = 0; c < 4; ++c) {
        const u8* chunk = &page[528 * c];
        for (u32 e = 0; e < 2048 && 2048 * c + e < kBlocks; ++e)
            if (((chunk[e / 4] >> (2 * (e % 4))) & 3) != 3)
                m.bad.push_back(static_cast<u32>(2048 * c + e));
        std::vector<u32> cw = refcodes::BbMapCodeword(chunk, chunk + 518);
        if (refcodes::Syndromes(f, cw, 1, 8) != std::vector<u32>(8, 0)) {
            m.codewords = false;
            continue;
        }
        // Four symbols hit are corrected back.
        const std::vector<u32> sent = cw;
        for (size_t i : {0u, 9u, 200u, 519u})
            cw[i] ^= 0x2A5;
        m.codewords = m.codewords && refcodes::RsCorrect(f, cw, 8, 1) && cw == sent;
    }
    return m;
}

// The map page outside the bytes the map takes is the image page.
bool restIsImage(const std::vector<u8>& page, const std::vector<u8>& imagePage)
{
    std::vector<u8> want = imagePage;
    for (size_t c = 0; c < 4; ++c) {
        std::copy(page.begin() + static_cast<long>(528 * c), page.begin() + static_cast<long>(528 * c + 512),
                  want.begin() + static_cast<long>(528 * c));
        std::copy(page.begin() + static_cast<long>(528 * c + 518), page.begin() + static_cast<long>(528 * c + 528),
                  want.begin() + static_cast<long>(528 * c + 518));
    }
    std::copy(page.begin() + 514, page.begin() + 518, want.begin() + 514);
    want[528 + 512] = 0x01;
    return page == want;
}

class NandprogMixedStyleJobs : public ::testing::Test {
protected:
    NandprogMixedStyleJobs() { writeSettings(dir.path("parts.txt")); }

    TempDir dir;
    const std::vector<u8> image = makeImage();
};

TEST_F(NandprogMixedStyleJobs, EachStylesBlocksLandWhereTheyShouldAndTheMapBlocksCarryEachSocketsMap)
{
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = {"--geometry", "x8-2k", "--scheme", "0x9C", "--settings", "parts.txt",
                                     "--image",    "img.bin"};
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    std::vector<std::string> first = args;
    first.insert(first.end(), {"--json", "job.json", "erase", "program", "verify"});
    const InProcessResult out = runInProcess(first, dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["scheme"]["name"], "Mixed style Multiple Partition");

    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_EQ(j["sockets"][s]["passed"], true);
        EXPECT_EQ(j["sockets"][s]["found_bad_blocks"]["listed"], json(kBad[s]));
        const std::vector<long> holds = imageBlocksOn(kBad[s]);
        std::string wrong;
        for (u32 d = 0; d < kBlocks; ++d) {
            if (isBad(kBad[s], d))
                continue;
            if (holds[d] < 0) {
                if (!out.devices[s].erased(d))
                    wrong += " " + std::to_string(d);
                continue;
            }
            const size_t img = static_cast<size_t>(holds[d]);
            const std::vector<u8> block = out.devices[s].block(d);
            const std::vector<u8> want(image.begin() + static_cast<long>(img * kBlockBytes),
                                       image.begin() + static_cast<long>((img + 1) * kBlockBytes));
            // Map blocks: page 0 is the map; the other pages are the image's.
            const size_t first = img >= 24 ? 1 : 0;
            if (!std::equal(block.begin() + static_cast<long>(first * kPageBytes), block.end(),
                            want.begin() + static_cast<long>(first * kPageBytes)))
                wrong += " " + std::to_string(d);
            if (first == 0)
                continue;
            SCOPED_TRACE("map in device block " + std::to_string(d));
            const std::vector<u8> page = pageAt(block, 0);
            const MapRead m = readMap(page);
            EXPECT_EQ(m.signature, "1tbB");
            EXPECT_EQ(m.bad, kBad[s]);
            EXPECT_TRUE(m.codewords);
            EXPECT_TRUE(restIsImage(page, pageAt(want, 0)));
        }
        EXPECT_EQ(wrong, "") << "device blocks not holding what they should";
    }

    // The devices again, with a factory-style mark in a good block of socket 3: the power-up
    // takes the bad blocks from the maps, not from the marks.
    std::array<DeviceContents, 4> contents = out.devices;
    contents[2].at(600, kMainBytes) = 0x00;
    std::vector<std::string> next = args;
    next.insert(next.end(), {"--set", "bad block detection=1", "--json", "again.json", "verify"});
    const InProcessResult r = runInProcess(next, dir.path(), [&](sim::Programmer& p) {
        for (int s = 0; s < 4; ++s)
            contents[static_cast<size_t>(s)].loadInto(*p.device(s),
                                                      nandprog::Options().markForm(nandprog::geometryNamed("x8-2k")));
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const json k = json::parse(readText(dir.path("again.json")));
    EXPECT_NE(std::find(k["event_log"].begin(), k["event_log"].end(), "BBM Use BBMARK_TABLE BB mark style\n"),
              k["event_log"].end());
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(k["sockets"][s]["found_bad_blocks"]["listed"], json(kBad[s])) << s;
        EXPECT_EQ(k["sockets"][s]["passed"], true) << s;
    }
}

// The map takes bytes 0-511, 514-1040, 1046-1567, 1574-2095 and 2102-2111 of page 0 of every map
// block (image blocks 24 to 35): an image with one byte of data there is refused at power-up with
// error 41 naming the block, page, byte and range, before any device is touched; data in the bytes
// beside them and in page 1 reach the devices.
TEST_F(NandprogMixedStyleJobs, AnImageWithDataWhereTheMapGoesIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        size_t block;
        size_t page;
        size_t byte;        // page byte given the value 0x5A
        const char* range;  // the named bytes refused, or nullptr: accepted
    };
    const Case cases[] = {
        {24, 0, 0, "0 to 511"},       {24, 0, 511, "0 to 511"},       {30, 0, 514, "514 to 1040"},
        {35, 0, 1040, "514 to 1040"}, {25, 0, 1046, "1046 to 1567"}, {29, 0, 2095, "1574 to 2095"},
        {33, 0, 2111, "2102 to 2111"}, {24, 0, 512, nullptr},          {24, 0, 513, nullptr},
        {35, 0, 1041, nullptr},        {30, 0, 1045, nullptr},         {29, 0, 1573, nullptr},
        {33, 0, 2101, nullptr},        {24, 1, 0, nullptr},            {35, 1, 1040, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block) + " page " + std::to_string(c.page) + " byte " +
                     std::to_string(c.byte));
        std::vector<u8> img(kImageBlocks * kBlockBytes, 0xFF);
        const size_t inBlock = c.page * kPageBytes + c.byte;
        img[c.block * kBlockBytes + inBlock] = 0x5A;
        writeBytes(dir.path("one.bin"), img);
        const InProcessResult out =
            runInProcess({"--geometry", "x8-2k", "--scheme", "0x9C", "--settings", "parts.txt", "--image", "one.bin",
                          "--json", "job.json", "erase", "program", "verify"},
                         dir.path());
        const json j = json::parse(readText(dir.path("job.json")));
        if (c.range == nullptr) {
            ASSERT_EQ(out.status, 0) << out.out << out.err;
            // Without bad blocks every image block lands on the device block of its number.
            for (size_t s = 0; s < 4; ++s)
                EXPECT_EQ(out.devices[s].block(c.block)[inBlock], 0x5A) << "socket " << s + 1;
            continue;
        }
        EXPECT_EQ(out.status, 2) << out.out << out.err;
        EXPECT_EQ(j["error"]["code"], 41);
        EXPECT_EQ(j["error"]["text"], "Image block " + std::to_string(c.block) + " page 0 holds data at byte " +
                                          std::to_string(c.byte) +
                                          "; the bad block scheme writes its own data over bytes " + c.range +
                                          " of that page");
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                            "verify not run", "power-down done"}));
        for (size_t s = 0; s < 4; ++s)
            for (u32 d = 0; d < kBlocks; ++d)
                ASSERT_TRUE(out.devices[s].erased(d)) << "socket " << s + 1 << " block " << d;
    }
}

TEST_F(NandprogMixedStyleJobs, AnImageShortOfTheMapBlocksIsRefusedBeforeAnyDeviceIsTouched)
{
    const InProcessResult out =
        runInProcess({"--geometry", "x8-2k", "--scheme", "0x9C", "--settings", "parts.txt", "--image-blocks", "30",
                      "--json", "job.json", "erase", "program", "verify"},
                     dir.path());
    EXPECT_EQ(out.status, 2) << out.out << out.err;
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["error"]["code"], 41);
    EXPECT_EQ(j["error"]["text"],
              "Image blocks 24 to 35 hold the bad block scheme's own data, beyond the 30 blocks of the image");
    EXPECT_EQ(operationResults(j),
              (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                        "verify not run", "power-down done"}));
    for (size_t s = 0; s < 4; ++s)
        for (u32 d = 0; d < kBlocks; ++d)
            ASSERT_TRUE(out.devices[s].erased(d)) << "socket " << s + 1 << " block " << d;
}

TEST_F(NandprogMixedStyleJobs, AnImageWithDataInNoPartitionIsRefusedBeforeAnyDeviceIsTouched)
{
    // Without partition settings no block is programmed: the generated image would be lost.
    const InProcessResult out = runInProcess({"--scheme", "0x9C", "--image-blocks", "6", "--json", "job.json", "erase",
                                              "blank", "program", "verify", "read"},
                                             dir.path());
    EXPECT_EQ(out.status, 2) << out.out << out.err;
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["error"]["code"], 41);
    EXPECT_EQ(j["error"]["text"], "Image block 0 holds data but lies in no partition");
    EXPECT_EQ(operationResults(j)[0], "initialize error");
    for (const json& op : j["operations"])
        if (op["name"] != "initialize" && op["name"] != "power-down") {
            EXPECT_EQ(op["result_name"], "not run") << op["name"];
        }
}

TEST_F(NandprogMixedStyleJobs, ReadGivesErasedBytesForTheBlocksInNoPartitionAndTheImageForTheRest)
{
    // Partition 1 is blocks 2-31 with 4 blocks of data; image blocks 0 and 1 are erased.
    std::ofstream(dir.path("two.txt")) << "QMP Partition 1 Start=2\nQMP Partition 1 End=31\nQMP Partition 1 Length=4\n";
    std::vector<u8> img(image.begin(), image.begin() + static_cast<long>(6 * kBlockBytes));
    std::fill(img.begin(), img.begin() + static_cast<long>(2 * kBlockBytes), 0xFF);
    writeBytes(dir.path("img6.bin"), img);
    std::vector<std::string> args = {"--geometry", "x8-2k", "--scheme", "0x9C", "--settings", "two.txt",
                                     "--image", "img6.bin", "--read-out", "out.bin", "--json", "job.json",
                                     "erase", "blank", "program", "verify", "read"};
    const std::vector<std::string> bad = badArgs(std::vector<std::vector<u32>>{{3}, {1}, {}, {4}});
    args.insert(args.end(), bad.begin(), bad.end());
    const InProcessResult out = runInProcess(args, dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_EQ(readBytes(dir.path("out.bin")), img);
    // The image's data blocks on socket 1 skip its bad block 3.
    const std::vector<u32> placed = {2, 4, 5, 6};
    for (u32 k = 0; k < 4; ++k)
        EXPECT_EQ(out.devices[0].block(placed[k]),
                  std::vector<u8>(img.begin() + static_cast<long>((2 + k) * kBlockBytes),
                                  img.begin() + static_cast<long>((3 + k) * kBlockBytes)))
            << "image block " << 2 + k;
    EXPECT_TRUE(out.devices[0].erased(0));
    EXPECT_TRUE(out.devices[0].erased(1));
}

}  // namespace
