// Jobs of the counted multiple-partition schemes through nandprog as a process: a table of two
// partitions with a data offset on four sockets with different bad blocks, and NC's table of
// three partitions (the first one to one) with block 7 bad on one socket, the dumps checked
// block by block against layouts worked out here from the bad lists.
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;
using json = nlohmann::ordered_json;

constexpr u32 kImageBlocks = 64;
// Words of one block of the x16 preset: 64 pages of 1024 + 32 words.
constexpr u32 kBlockWords = 64 * (1024 + 32);

// The table's settings, keys numbered from 0.
std::vector<std::string> tableArgs(const char* scheme, const std::vector<Partition>& parts, u32 offsetBlocks)
{
    std::vector<std::string> args = {"--scheme", scheme, "--set", "QMP Max Partitions=" + std::to_string(parts.size()),
                                     "--set", "QMP Data Offset=" + std::to_string(offsetBlocks * kBlockWords)};
    for (size_t n = 0; n < parts.size(); ++n) {
        const std::string key = "QMP Partition " + std::to_string(n) + " ";
        for (const std::string& kv : {key + "Start=" + std::to_string(parts[n].start),
                                      key + "End=" + std::to_string(parts[n].end),
                                      key + "Length=" + std::to_string(parts[n].length)})
            args.insert(args.end(), {"--set", kv});
    }
    return args;
}

// Partition p's data (image blocks start + offset on) on the socket's good blocks from its start.
void placeSkipped(std::vector<long>& holds, const Partition& p, u32 offset, const std::vector<size_t>& bad)
{
    size_t block = p.start;
    for (u32 t = 0; t < p.length; ++t, ++block) {
        while (listed(bad, block))
            ++block;
        ASSERT_LE(block, p.end) << "the test's bad blocks must leave the partition room for its data";
        holds[block] = static_cast<long>(p.start + offset + t);
    }
}

std::vector<u8> generatedImage()
{
    return nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
}

class NandprogV21PartitionJobs : public ::testing::Test {
protected:
    TempDir dir;
};

// One block of offset: image block i holds device block i - 1's data. Partition data: image
// blocks 3-20 and 35-50, onto good blocks from 2 and from 34.
TEST_F(NandprogV21PartitionJobs, AnOffsetTableOfTwoPartitionsOnFourSockets)
{
    const std::vector<Partition> parts = {{2, 27, 18}, {34, 55, 16}};
    const std::vector<std::vector<size_t>> bad = {{5, 45}, {1, 17}, {3, 4, 30, 41}, {24, 52, 60, 200}};
    std::vector<std::string> args = tableArgs("0x73", parts, 1);
    const std::vector<std::string> more = badArgs(bad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--dump", "out", "--json", "job.json", "erase", "blank", "program", "verify", "read"});
    const ProcessResult r = runNandprog(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["scheme"]["number"], 0x73);
    EXPECT_EQ(j["scheme"]["name"], "Qualcomm Multiple Partition v2.1");
    EXPECT_TRUE(j["error"].is_null()) << j["error"];
    for (const json& op : j["operations"])
        EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << op;
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;

    const std::vector<u8> image = generatedImage();
    for (size_t s = 0; s < 4; ++s) {
        const std::string what = "socket " + std::to_string(s + 1);
        std::vector<long> holds = unprogrammed(bad[s]);
        for (const Partition& p : parts)
            placeSkipped(holds, p, 1, bad[s]);
        expectDump(dir.path("out/socket" + std::to_string(s + 1) + ".bin"), image, holds, what);
    }
    // The read-out through socket 1's maps gives the data blocks back at their image places.
    const std::vector<u8> read = readBytes(dir.path("read.bin"));
    ASSERT_EQ(read.size(), image.size());
    for (const Partition& p : parts)
        for (u32 b = p.start + 1; b < p.start + 1 + p.length; ++b)
            EXPECT_TRUE(blockIs(read, b, image, b)) << "read-out of image block " << b;
}

// NC: blocks 0-7 one to one (a listed bad block there is left alone), then two skipped
// partitions; socket 1's block 7 is bad, so it is dropped with one line per partition after
// the first, and the others are programmed.
TEST_F(NandprogV21PartitionJobs, NCsThreePartitionsWithBlock7BadOnOneSocket)
{
    const std::vector<Partition> parts = {{0, 10, 8}, {12, 33, 18}, {34, 55, 16}};
    const std::vector<std::vector<size_t>> bad = {{7, 45}, {1, 17}, {3, 4, 30, 41}, {24, 52, 60, 200}};
    std::vector<std::string> args = tableArgs("0xB6", parts, 0);
    const std::vector<std::string> more = badArgs(bad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--dump", "out", "--json", "job.json", "erase", "program", "verify"});
    const ProcessResult r = runNandprog(args, dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    const json j = json::parse(readText(dir.path("job.json")), nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["scheme"]["name"], "NComputing L300 0.4");
    EXPECT_TRUE(j["error"].is_null()) << j["error"];
    const json& log = j["event_log"];
    EXPECT_EQ(std::count(log.begin(), log.end(), "Block#7 is bad on DUT4 \n"), 2) << log;
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ(j["sockets"][s]["passed"], s != 0) << s;

    const std::vector<u8> image = generatedImage();
    for (size_t s = 0; s < 4; ++s) {
        const std::string what = "socket " + std::to_string(s + 1);
        std::vector<long> holds = unprogrammed(bad[s]);
        if (s != 0) {
            for (u32 b = parts[0].start; b < parts[0].start + parts[0].length; ++b)
                if (!listed(bad[s], b))
                    holds[b] = b;
            placeSkipped(holds, parts[1], 0, bad[s]);
            placeSkipped(holds, parts[2], 0, bad[s]);
        }
        expectDump(dir.path("out/socket" + std::to_string(s + 1) + ".bin"), image, holds, what);
    }
}

}  // namespace
