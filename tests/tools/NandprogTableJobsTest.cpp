// Jobs of "Multiple Partition Uboot" on the 8-bit 2112-byte-page device, through the runner's job
// driver in this process (the first also as the program, dumping a socket): two partitions on
// four sockets with different bad blocks; the main and mirror tables in the last two blocks, read
// back by a boot-loader style table reader written here; and a second power-up on the devices'
// contents loaded again that takes the bad blocks from the scheme's page check.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;  // the x8-2k device has the same dump layout
using json = nlohmann::ordered_json;

// The host programs only blocks its image windows cover, and the tables go with the image's last
// two blocks: the image spans the device. Its data lie in the partitions' data blocks among 0 to
// 31.
constexpr size_t kImageBlocks = kBlocks;
constexpr size_t kDataBlocks = 32;

const Partition kPartitions[] = {{0, 15, 10}, {16, 31, 12}};

// Bad blocks by socket: in the data, in a reserve, and outside the partitions.
const std::vector<std::vector<u32>> kBad = {{3}, {17, 500}, {}, {5, 9, 28, 700}};

// A settings file: the partitions (by default the two above), the others unused.
void writeSettings(const std::string& path,
                   const std::vector<Partition>& parts = {std::begin(kPartitions), std::end(kPartitions)})
{
    std::ofstream out(path);
    for (u32 n = 1; n <= 16; ++n) {
        const Partition p = n <= parts.size() ? parts[n - 1] : Partition{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
        out << "QMP Partition " << n << " Start=" << p.start << "\nQMP Partition " << n << " End=" << p.end
            << "\nQMP Partition " << n << " Length=" << p.length << "\n";
    }
}

// Random main areas in the data blocks, erased spare areas; the partitions' reserves behind their
// data (blocks 10-15 and 28-31), which are not programmed, erased.
std::vector<u8> makeImage()
{
    std::mt19937 gen(26);
    std::vector<u8> img(kImageBlocks * kBlockBytes, 0xFF);
    for (size_t i = 0; i < kDataBlocks * kBlockBytes; ++i)
        if (i % kPageBytes < kMainBytes)
            img[i] = static_cast<u8>(gen());
    for (const auto& [first, last] : {std::pair<size_t, size_t>{10, 15}, {28, 31}})
        std::fill(img.begin() + static_cast<long>(first * kBlockBytes),
                  img.begin() + static_cast<long>((last + 1) * kBlockBytes), 0xFF);
    return img;
}

// What each device block of a socket holds: the image block that partition skipping puts there,
// or -1.
std::vector<long> imageBlocksOn(const std::vector<u32>& bad)
{
    std::vector<long> holds(kBlocks, -1);
    for (const Partition& p : kPartitions) {
        u32 d = p.start;
        for (u32 k = 0; k < p.length; ++d)
            if (std::find(bad.begin(), bad.end(), d) == bad.end())
                holds[d] = static_cast<long>(p.start + k++);
    }
    return holds;
}

std::vector<u8> pageAt(const std::vector<u8>& dump, size_t block, size_t page)
{
    const auto at = dump.begin() + static_cast<long>(block * kBlockBytes + page * kPageBytes);
    return std::vector<u8>(at, at + static_cast<long>(kPageBytes));
}

// A boot loader's reading of a flash bad-block table page. The controller hands a page of four
// 528-byte sub-pages over as 2048 data bytes (each sub-page's first 512) and 64 out-of-band bytes
// (each sub-page's last 16). The out-of-band area starts with the table's pattern and its version;
// the data area holds two bits a block, lowest block in the lowest bits, and 11 means good.
struct TableRead {
    bool found = false;
    u8 version = 0;
    std::vector<u32> bad;
};

TableRead readTable(const std::vector<u8>& page, const char* pattern, u32 blocks)
{
    std::vector<u8> data, oob;
    for (size_t k = 0; k < 4; ++k) {
        data.insert(data.end(), page.begin() + static_cast<long>(528 * k), page.begin() + static_cast<long>(528 * k + 512));
        oob.insert(oob.end(), page.begin() + static_cast<long>(528 * k + 512), page.begin() + static_cast<long>(528 * k + 528));
    }
    TableRead t;
    t.found = std::equal(pattern, pattern + 4, oob.begin());
    t.version = oob[4];
    for (u32 b = 0; t.found && b < blocks; ++b)
        if (((data[b / 4] >> (2 * (b % 4))) & 3) != 3)
            t.bad.push_back(b);
    return t;
}

bool erasedFrom(const std::vector<u8>& dump, size_t block, size_t firstPage)
{
    return std::all_of(dump.begin() + static_cast<long>(block * kBlockBytes + firstPage * kPageBytes),
                       dump.begin() + static_cast<long>((block + 1) * kBlockBytes), [](u8 b) { return b == 0xFF; });
}

class NandprogTableJobs : public ::testing::Test {
protected:
    NandprogTableJobs() { writeSettings(dir.path("parts.txt")); }
    std::vector<std::string> job(std::vector<std::string> more) const
    {
        std::vector<std::string> args = {"--geometry", "x8-2k", "--scheme", "0xB8", "--settings", "parts.txt",
                                         "--image", "img.bin"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    TempDir dir;
    const std::vector<u8> image = makeImage();
};

TEST_F(NandprogTableJobs, LastTwoBlocksHoldEachSocketsTablesWhichASecondPowerUpFindsAgain)
{
    writeBytes(dir.path("img.bin"), image);  // the whole device's size
    std::vector<std::string> args = badArgs(kBad);
    args.insert(args.end(), {"--json", "job.json", "erase", "program", "verify"});
    // Socket 3, without bad blocks, dumped whole by the program too.
    const InProcessResult out = runBothWays(job(args), dir.path(), 2);
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["scheme"]["name"], "Multiple Partition Uboot");

    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_EQ(j["sockets"][s]["passed"], true);
        EXPECT_EQ(j["sockets"][s]["found_bad_blocks"]["listed"], json(kBad[s]));
        const std::vector<u8> dump = out.devices[s].bytes();
        ASSERT_EQ(dump.size(), kBlocks * kBlockBytes);

        // Main table in the last block, mirror in the one before, each in page 0 only.
        for (const auto& [block, pattern] : {std::pair<size_t, const char*>{1023, "Bbt0"}, {1022, "1tbB"}}) {
            const TableRead t = readTable(pageAt(dump, block, 0), pattern, kBlocks);
            EXPECT_TRUE(t.found) << pattern;
            EXPECT_EQ(t.version, 1) << pattern;
            EXPECT_EQ(t.bad, kBad[s]) << pattern;
            EXPECT_TRUE(erasedFrom(dump, block, 1)) << pattern;
        }
        // Everything else: the partitions' data on the good blocks, marks on the bad ones.
        const std::vector<long> holds = imageBlocksOn(kBad[s]);
        std::string wrong;
        for (size_t b = 0; b < 1022; ++b) {
            const bool bad = std::find(kBad[s].begin(), kBad[s].end(), b) != kBad[s].end();
            const bool right = bad ? blockMarked(dump, b)
                                   : holds[b] >= 0 ? blockIs(dump, b, image, static_cast<size_t>(holds[b]))
                                                   : blockErased(dump, b);
            if (!right)
                wrong += " " + std::to_string(b);
        }
        EXPECT_EQ(wrong, "") << "device blocks not holding what they should";
    }
    // Without bad blocks, sub-page 0 of each table is the empty table's: the record and its
    // parity in bytes 512-527.
    const std::vector<u8> clean = out.devices[2].bytes();
    const std::vector<std::pair<size_t, std::vector<u8>>> records = {
        {1023, {0x42, 0x62, 0x74, 0x30, 0x01, 0xFF, 0xFF, 0xC8, 0x7C, 0xA1, 0xAC, 0xF5, 0xD9, 0x62, 0xB7, 0xEB}},
        {1022, {0x31, 0x74, 0x62, 0x42, 0x01, 0xFF, 0xFF, 0xC8, 0x2B, 0x8B, 0xC6, 0x30, 0x9A, 0xEB, 0x9B, 0x35}}};
    for (const auto& [block, record] : records) {
        const std::vector<u8> page = pageAt(clean, block, 0);
        std::vector<u8> want(kPageBytes, 0xFF);
        std::copy(record.begin(), record.end(), want.begin() + 512);
        EXPECT_EQ(page, want) << "block " << block;
    }

    // The devices once more, their bad blocks now as the target marks them: bytes 512, 517 and
    // 2048 of page 0 read 0x00. Two blocks read 0x00 at only two of them and are good; to the
    // default scan, which looks at byte 2048, they would be bad.
    std::array<DeviceContents, 4> again = out.devices;
    for (size_t s = 0; s < 4; ++s) {
        for (u32 b : kBad[s])
            for (size_t at : {512u, 517u})
                again[s].at(b, at) = 0x00;
        if (s == 0)
            for (size_t at : {517u, 2048u})
                again[s].at(40, at) = 0x00;
        if (s == 2)
            for (size_t at : {512u, 2048u})
                again[s].at(600, at) = 0x00;
    }
    // Loaded as --load loads a dump (the file's part is the process tests').
    const auto load = [&](sim::Programmer& p) {
        for (int s = 0; s < 4; ++s)
            again[static_cast<size_t>(s)].loadInto(*p.device(s),
                                                   nandprog::Options().markForm(nandprog::geometryNamed("x8-2k")));
    };
    // Both jobs on these contents side by side.
    SideBySide jobs;
    const std::string cwd = dir.path();
    const std::vector<std::string> detect = job({"--set", "bad block detection=1", "--json", "again.json", "verify"});
    const std::vector<std::string> plain = job({"--json", "default.json", "verify"});
    jobs.start([&] { return runInProcess(detect, cwd, load); });
    jobs.start([&] { return runInProcess(plain, cwd, load); });
    InProcessResult r = jobs.take(0);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    j = json::parse(readText(dir.path("again.json")));
    EXPECT_NE(std::find(j["event_log"].begin(), j["event_log"].end(), "BBM Use BBMARK_PAGECHECK BB mark style\n"),
              j["event_log"].end());
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_EQ(j["sockets"][s]["found_bad_blocks"]["listed"], json(kBad[s]));
        EXPECT_EQ(j["sockets"][s]["passed"], true);
    }

    // The default scan takes blocks 40 and 600 as bad on sockets 1 and 3, whose tables then no
    // longer verify.
    r = jobs.take(1);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    j = json::parse(readText(dir.path("default.json")));
    EXPECT_EQ(j["sockets"][0]["found_bad_blocks"]["listed"], json({3, 40}));
    EXPECT_EQ(j["sockets"][2]["found_bad_blocks"]["listed"], json({600}));
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ(j["sockets"][s]["passed"], s == 1 || s == 3) << "socket " << s + 1;
}

// The host walks only the blocks its image covers: an image short of the two table blocks is
// refused at power-up, before erase.
TEST_F(NandprogTableJobs, AnImageShortOfTheTableBlocksIsRefusedAtPowerUp)
{
    const ProcessResult r = runNandprog({"--geometry", "x8-2k", "--scheme", "0xB8", "--settings", "parts.txt",
                                         "--image-blocks", "4", "--json", "job.json", "erase", "program", "verify"},
                                        dir.path());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["error"]["code"], 41);
    EXPECT_EQ(j["error"]["text"], "Image blocks 1022 to 1023 hold the bad block scheme's own data, beyond the 4 blocks of the image");
    EXPECT_EQ(operationResults(j),
              (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                        "verify not run", "power-down done"}));
}

// Both table blocks are the scheme's, every page of them (the table in page 0, erased pages
// behind): an image with data anywhere in them is refused at power-up, before erase. The data of
// a partition that ends in the block in front reach the device.
TEST_F(NandprogTableJobs, AnImageWithDataInTheTableBlocksIsRefused)
{
    writeSettings(dir.path("near.txt"), {{0, 15, 10}, {1016, 1021, 6}});
    const auto inTable = [](u32 block) {
        return "Image block " + std::to_string(block) + " holds data where the bad block scheme writes its own data";
    };
    expectByteCases(
        {
            {1022, 0, 0, inTable(1022)},
            {1022, 63, 2111, inTable(1022)},
            {1023, 5, 2048, inTable(1023)},
            {1023, 0, 600, inTable(1023)},
            {1021, 63, 2111, ""},
            {1016, 0, 0, ""},
        },
        dir, kBlocks, [](std::vector<std::string> more) {
            std::vector<std::string> args = {"--geometry", "x8-2k", "--scheme", "0xB8", "--settings", "near.txt",
                                             "--image", "img.bin"};
            args.insert(args.end(), more.begin(), more.end());
            return args;
        });
}

}  // namespace
