// Jobs of the XOR-remapped partition scheme and of the Harman V2 scheme through the runner's
// job driver in this process: two partitions on four sockets with different bad blocks, each socket's data found
// at its remapped good blocks and verified; and a partition whose valid page count ends inside
// its last data block, the pages behind it left erased. The dumps are checked against layouts
// worked out here from the bad lists, on the devices the jobs left.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;
using json = nlohmann::ordered_json;

constexpr u32 kImageBlocks = 64;
constexpr size_t kPages = 64;

// The partitions' keys on the command line, the rest of the 16 unused in a settings file.
std::vector<std::string> tableArgs(const char* scheme, const std::vector<Partition>& parts, const TempDir& dir)
{
    std::vector<std::string> args = {"--scheme", scheme, "--settings", "unused.txt"};
    std::ofstream out(dir.path("unused.txt"));
    for (u32 n = 1; n <= 16; ++n) {
        const std::string key = "QMP Partition " + std::to_string(n) + " ";
        if (n > parts.size()) {
            out << key << "Start=0xFFFFFFFF\n" << key << "End=0xFFFFFFFF\n" << key << "Length=0\n";
            continue;
        }
        const Partition& p = parts[n - 1];
        for (const std::string& kv : {key + "Start=" + std::to_string(p.start), key + "End=" + std::to_string(p.end),
                                      key + "Length=" + std::to_string(p.length)})
            args.insert(args.end(), {"--set", kv});
    }
    return args;
}

// Each partition's image blocks on the socket's good blocks from its start, as (image block,
// block of the partitions' numbering).
std::vector<std::pair<size_t, size_t>> placed(const std::vector<Partition>& parts, const std::vector<size_t>& bad)
{
    std::vector<std::pair<size_t, size_t>> out;
    for (const Partition& p : parts) {
        size_t block = p.start;
        for (u32 t = 0; t < p.length; ++t, ++block) {
            while (listed(bad, block))
                ++block;
            EXPECT_LE(block, p.end) << "the test's bad blocks must leave partition " << p.start << " room";
            out.push_back({p.start + t, block});
        }
    }
    return out;
}

std::vector<u8> generatedImage()
{
    return nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
}

void expectJobPassed(const json& j, u32 number, const char* name)
{
    EXPECT_EQ(j["scheme"]["number"], number);
    EXPECT_EQ(j["scheme"]["name"], name);
    EXPECT_TRUE(j["error"].is_null()) << j["error"];
    for (const json& op : j["operations"])
        EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << op;
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;
        EXPECT_EQ(j["sockets"][s]["failures"], json::array()) << s;
    }
}

// On this 128 MiB device window block w lies in device block (31 - w / 32) * 32 + w % 32: the
// XOR exchanges 4 MiB sections, and the rule is its own inverse.
size_t swapped(size_t block) { return (31 - block / 32) * 32 + block % 32; }

class NandprogHarmanBroadcomJobs : public ::testing::Test {
protected:
    TempDir dir;
};

// Partition data in window blocks 2-19 and 34-49. The bad blocks, in device numbers, lie at
// window blocks inside the data (995 = 3, 970 = 42, the run 996-997 = 4-5, 962 = 34 at a
// partition's start), below a partition (993 = 1), in a reserve (1019 = 27) and outside the
// partitions (5 = 997, 200 = 808).
TEST_F(NandprogHarmanBroadcomJobs, XorRemappedPartitionsOnFourSocketsWithTheirOwnBadBlocks)
{
    const std::vector<Partition> parts = {{2, 27, 18}, {34, 55, 16}};
    const std::vector<std::vector<size_t>> bad = {{970, 995}, {993, 1019}, {5, 996, 997}, {200, 962}};
    // The blocks in no partition erased: the scheme refuses data there.
    const std::vector<u8> image = erasedOutside(generatedImage(), parts, kBlockBytes);
    writeBytes(dir.path("image.bin"), image);
    std::vector<std::string> args = tableArgs("0x56", parts, dir);
    const std::vector<std::string> more = badArgs(bad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--image", "image.bin", "--json", "job.json", "erase", "blank", "program", "verify",
                             "read"});
    const InProcessResult r = runInProcess(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");  // every partition key was asked for

    const json j = json::parse(readText(dir.path("job.json")));
    expectJobPassed(j, 0x56, "BroadCom XOR Remapping");

    for (size_t s = 0; s < 4; ++s) {
        const std::string what = "socket " + std::to_string(s + 1);
        std::vector<size_t> window;
        for (size_t d : bad[s])
            window.push_back(swapped(d));
        std::vector<long> holds = unprogrammed(bad[s]);
        for (const auto& at : placed(parts, window))
            holds[swapped(at.second)] = static_cast<long>(at.first);
        expectDump(r.devices[s], image, holds, what);
    }
    // The read-out through socket 1's maps gives the data blocks back at their image places.
    const std::vector<u8> read = readBytes(dir.path("read.bin"));
    ASSERT_EQ(read.size(), image.size());
    for (const Partition& p : parts)
        for (u32 b = p.start; b < p.start + p.length; ++b)
            EXPECT_TRUE(blockIs(read, b, image, b)) << "read-out of image block " << b;
}

// Partition 5 holds image blocks 40-51; its valid page count of 11 blocks and 11 pages ends in
// block 51 at page 10: pages 11-63 of the device block holding it stay erased on every socket,
// wherever its bad blocks put it, and verify passes.
TEST_F(NandprogHarmanBroadcomJobs, HarmanV2LeavesThePagesBehindTheValidCountErased)
{
    const std::vector<Partition> parts = {{0, 9, 8}, {10, 19, 8}, {20, 29, 8}, {30, 39, 8}, {40, 59, 12}};
    const std::vector<std::vector<size_t>> bad = {{}, {45}, {3, 51}, {41, 42, 43}};
    const size_t lastPage = 10;
    // Blocks 60-63 lie in no partition: erased, as the scheme requires.
    const std::vector<u8> image = erasedOutside(generatedImage(), parts, kBlockBytes);
    writeBytes(dir.path("image.bin"), image);
    std::vector<std::string> args = tableArgs("0xDD", parts, dir);
    args.insert(args.end(), {"--set", "QMP Partition 5 validpagecnt=" + std::to_string(11 * kPages + lastPage)});
    const std::vector<std::string> more = badArgs(bad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--image", "image.bin", "--json", "job.json", "erase", "blank", "program", "verify"});
    const InProcessResult r = runInProcess(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    const json j = json::parse(readText(dir.path("job.json")));
    expectJobPassed(j, 0xDD, "Harman Multiple Partition V2 style");

    for (size_t s = 0; s < 4; ++s) {
        const std::string what = "socket " + std::to_string(s + 1);
        std::vector<long> holds = unprogrammed(bad[s]);
        size_t trimmed = kBlocks;
        for (const auto& at : placed(parts, bad[s])) {
            holds[at.second] = static_cast<long>(at.first);
            if (at.first == 51)
                trimmed = at.second;
        }
        ASSERT_LT(trimmed, kBlocks) << what;
        // The trimmed block: checked page by page below.
        holds[trimmed] = kErased;
        std::vector<u8> dump = r.devices[s].bytes();
        ASSERT_EQ(dump.size(), kBlocks * kBlockBytes) << what;
        const size_t at = trimmed * kBlockBytes, from = 51 * kBlockBytes;
        for (size_t page = 0; page < kPages; ++page) {
            const auto first = dump.begin() + static_cast<long>(at + page * kPageBytes);
            const bool written = page <= lastPage;
            const bool right =
                written ? std::equal(first, first + kPageBytes, image.begin() + static_cast<long>(from + page * kPageBytes))
                        : std::all_of(first, first + kPageBytes, [](u8 b) { return b == 0xFF; });
            EXPECT_TRUE(right) << what << ": page " << page << " of device block " << trimmed
                               << (written ? " is not image block 51's" : " is not erased");
        }
        // The rest of the device as laid out, the trimmed block now taken as erased.
        std::fill(dump.begin() + static_cast<long>(at), dump.begin() + static_cast<long>(at + kBlockBytes), 0xFF);
        expectDump(dump, image, holds, what);
    }
}

}  // namespace
