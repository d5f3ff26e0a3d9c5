// Jobs of the multiple-partition skip schemes through the runner's job driver in this process
// (one also as the program, dumping a socket): two partitions on four sockets with factory bad
// blocks inside, between and around them, erase blank program verify read, and the devices
// checked block by block against a layout worked out here from the
// bad lists; a socket whose bad blocks overrun a partition's reserve dropped; and partition
// tables refused at initialize, naming the setting.
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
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

constexpr Partition kUnusedPartition = {0xFFFFFFFFu, 0xFFFFFFFFu, 0};

// Blocks 0 and 1 lie before the low partition, 28-33 between the two, 56 on behind them; data
// 2-19 and 34-49, the rest of each partition its reserve. The 64 blocks of the generated image
// reach into every kind of block that is not to be programmed.
constexpr Partition kLow = {2, 27, 18};
constexpr Partition kHigh = {34, 55, 16};

constexpr u32 kImageBlocks = 64;

// Factory bad blocks by socket: in the data (a run of two on socket 3), below a partition's start
// (1; 30 below the high one's), in a reserve (24, 52) and behind the partitions (60, 200).
const std::vector<std::vector<size_t>> kBad = {{5, 45}, {1, 17}, {3, 4, 30, 41}, {24, 52, 60, 200}};

std::vector<std::string> partitionSets(u32 n, const Partition& p)
{
    const std::string key = "QMP Partition " + std::to_string(n) + " ";
    return {"--set", key + "Start=" + std::to_string(p.start), "--set", key + "End=" + std::to_string(p.end),
            "--set", key + "Length=" + std::to_string(p.length)};
}

// A settings file of partitions 3 to 16, none used, the way a user keeps the fixed part of the table.
void writeUnusedPartitions(const std::string& path)
{
    std::ofstream out(path);
    out << "# partitions 3 to 16: not used\n";
    for (u32 n = 3; n <= 16; ++n)
        out << "QMP Partition " << n << " Start=0xFFFFFFFF\nQMP Partition " << n << " End=0xFFFFFFFF\nQMP Partition "
            << n << " Length=0\n";
}

// The arguments of a job with partitions 1 and 2 given on the command line and the others from
// the settings file.
std::vector<std::string> partitionJob(const char* scheme, const Partition& p1, const Partition& p2,
                                      const std::string& settings)
{
    std::vector<std::string> args = {"--scheme", scheme, "--settings", settings};
    for (const auto& more : {partitionSets(1, p1), partitionSets(2, p2)})
        args.insert(args.end(), more.begin(), more.end());
    return args;
}


// What each device block of a socket holds after the job: the image block programmed there,
// kFactoryMark or kErased. Each partition's data go to the socket's good blocks from the
// partition's start on, in order; nothing else is programmed.
std::vector<long> expectedBlocks(const std::vector<Partition>& partitions, const std::vector<size_t>& bad,
                                 const std::string& what)
{
    std::vector<long> holds(kBlocks, kErased);
    for (size_t b : bad)
        holds[b] = kFactoryMark;
    for (const Partition& p : partitions) {
        size_t block = p.start;
        for (u32 k = 0; k < p.length; ++k, ++block) {
            while (holds[block] == kFactoryMark)
                ++block;
            holds[block] = static_cast<long>(p.start + k);
        }
        EXPECT_LE(block - 1, p.end) << what << ": the test's bad blocks must leave partition " << p.start
                                    << " room for its data";
    }
    return holds;
}

std::vector<u8> generatedImage()
{
    return nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
}

class NandprogPartitionJobs : public ::testing::Test {
protected:
    NandprogPartitionJobs() { writeUnusedPartitions(dir.path("unused.txt")); }

    // Runs the whole job on the partition table and checks the summary, the JSON, the dumps and
    // the read-out.
    // With `process`, the job runs as the program too, dumping socket 3 (see runBothWays).
    // With `erasedGaps`, the image's blocks in no partition are erased (the scheme refuses data
    // there); else the generated image, data everywhere.
    void runAndCheck(const char* scheme, u32 schemeNumber, const char* schemeName, const Partition& p1,
                     const Partition& p2, bool process = false, bool erasedGaps = false)
    {
        const std::vector<u8> image = erasedGaps ? erasedOutside(generatedImage(), {p1, p2}, kBlockBytes)
                                                 : generatedImage();
        writeBytes(dir.path("image.bin"), image);
        std::vector<std::string> args = partitionJob(scheme, p1, p2, "unused.txt");
        const std::vector<std::string> bad = badArgs(kBad);
        args.insert(args.end(), bad.begin(), bad.end());
        args.insert(args.end(),
                    {"--image", "image.bin", "--json", "job.json", "erase", "blank", "program", "verify", "read"});
        const InProcessResult r = process ? runBothWays(args, dir.path(), 2) : runInProcess(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");  // no warning: the scheme asked for all 48 partition keys

        const json j = json::parse(readText(dir.path("job.json")));
        EXPECT_EQ(j["scheme"]["number"], schemeNumber);
        EXPECT_EQ(j["scheme"]["name"], schemeName);
        EXPECT_TRUE(j["error"].is_null()) << j["error"];
        std::vector<std::string> names;
        for (const json& op : j["operations"]) {
            names.push_back(op["name"]);
            EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << op;
        }
        EXPECT_EQ(names, (std::vector<std::string>{"initialize", "power-up", "erase", "blank", "program", "verify",
                                                   "read", "power-down"}));
        EXPECT_EQ(j["operations"][5]["result"], 0);  // verify
        for (size_t s = 0; s < 4; ++s) {
            const json& socket = j["sockets"][s];
            EXPECT_EQ(socket["passed"], true) << s;
            EXPECT_EQ(socket["failures"], json::array()) << s;
            EXPECT_EQ(socket["bad_blocks"], json(kBad[s])) << s;
            EXPECT_EQ(socket["found_bad_blocks"]["listed"], json(kBad[s])) << s;
        }
        EXPECT_NE(r.out.find("\n  scheme      " + std::to_string(schemeNumber) + " " + schemeName + "\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\n  verify      0 ok "), std::string::npos) << r.out;

        for (size_t s = 0; s < 4; ++s) {
            const std::string what = "socket " + std::to_string(s + 1);
            expectDump(r.devices[s], image, expectedBlocks({p1, p2}, kBad[s], what), what);
        }

        // The read-out, from socket 1 through its bad blocks, gives every partition's data back.
        const std::vector<u8> read = readBytes(dir.path("read.bin"));
        ASSERT_EQ(read.size(), image.size());
        for (const Partition& p : {p1, p2})
            for (u32 b = p.start; b < p.start + p.length; ++b)
                EXPECT_TRUE(blockIs(read, b, image, b)) << "read-out of image block " << b;
    }

    TempDir dir;
};

TEST_F(NandprogPartitionJobs, QualcommStyleLaysEachPartitionOnItsOwnGoodBlocksAndLeavesTheRestErased)
{
    runAndCheck("0x1A", 0x1A, "Qualcomm Multiple Partition style", kLow, kHigh, true, true);
}

// The same partitions numbered the other way round, which this scheme accepts: the devices end
// up the same. The image's blocks outside the partitions' data are erased: the scheme programs
// only the partitions' data and refuses an image holding data elsewhere.
TEST_F(NandprogPartitionJobs, GenericSchemeProgramsOnlyThePartitionsDataInAnyOrder)
{
    runAndCheck("0x74", 0x74, "Generic Multiple Partition", kHigh, kLow, false, true);
}

// Each partition's reserve takes as many bad blocks as it has blocks beyond its data, counted
// inside the partition only; a socket with one more is dropped at power-up and the others are
// programmed.
TEST_F(NandprogPartitionJobs, ASocketWithMoreBadBlocksInAPartitionThanItsReserveIsDropped)
{
    const std::vector<std::vector<size_t>> bad = {
        {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33},  // the low reserve full, the gap
        {34, 36, 38, 40, 42, 44, 46},                              // one over the high reserve of 6
        {35, 37, 39, 41, 43, 45},                                  // the high data up to its end
        {3, 4, 5, 6, 7, 8, 9, 10},                                 // the low data up to its end
    };
    const struct {
        const char* scheme;
        const char* dropped;  // the event log's line for socket 2
    } schemes[] = {
        {"0x1A", "Not enough blocks in partition 1 on SKT 3 \n"},
        {"0x74", "Not enough blocks in partition 1 on DUT3 \n"},
    };
    // The blocks in no partition erased: 0x1A refuses data there.
    const std::vector<u8> image = erasedOutside(generatedImage(), {kLow, kHigh}, kBlockBytes);
    writeBytes(dir.path("image.bin"), image);
    SideBySide jobs;
    for (const auto& c : schemes) {
        std::filesystem::create_directories(dir.path(c.scheme));
        std::vector<std::string> args = partitionJob(c.scheme, kLow, kHigh, "../unused.txt");
        const std::vector<std::string> more = badArgs(bad);
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"--image", "../image.bin", "--json", "job.json", "erase", "program", "verify"});
        const std::string cwd = dir.path(c.scheme);
        jobs.start([args, cwd] { return runInProcess(args, cwd); });
    }
    for (size_t i = 0; i < std::size(schemes); ++i) {
        const std::string job = dir.path(schemes[i].scheme);
        const InProcessResult r = jobs.take(i);
        EXPECT_EQ(r.status, 1) << schemes[i].scheme << r.out << r.err;
        const json j = json::parse(readText(job + "/job.json"), nullptr, false);
        ASSERT_TRUE(j.is_object()) << schemes[i].scheme;
        EXPECT_TRUE(j["error"].is_null()) << j["error"];
        const json& log = j["event_log"];
        EXPECT_NE(std::find(log.begin(), log.end(), schemes[i].dropped), log.end()) << log;
        for (size_t s = 0; s < 4; ++s) {
            const std::string what = std::string(schemes[i].scheme) + " socket " + std::to_string(s + 1);
            EXPECT_EQ(j["sockets"][s]["passed"], s != 1) << what;
            // The dropped socket is left as it was: erased, with its marks.
            expectDump(r.devices[s], image,
                       expectedBlocks(s == 1 ? std::vector<Partition>{} : std::vector<Partition>{kLow, kHigh}, bad[s],
                                      what),
                       what);
        }
        const json& failures = j["sockets"][1]["failures"];
        ASSERT_EQ(failures.size(), 1u) << failures;
        EXPECT_EQ(failures[0]["during"], "power-up");
        EXPECT_EQ(failures[0]["data"], 1);  // rejected after the bad-block scan
    }
}

// A table whose blocks would be lost or written twice stops the job at initialize: exit status
// 2, the setting named on standard error and in the JSON, nothing after initialize run.
TEST(NandprogPartitionRefusals, AnInvalidPartitionTableIsRefusedAtInitializeNamingTheSetting)
{
    const struct {
        const char* scheme;
        Partition p1;
        Partition p2;
        const char* text;
    } cases[] = {
        {"0x1A", {0, 31, 24}, {32, 63, 40}, "QMP Partition 2 Length: length 40 exceeds the partition's 32 blocks (32 to 63)"},
        {"0x74", {0, 31, 24}, {32, 63, 40}, "QMP Partition 2 Length: length 40 exceeds the partition's 32 blocks (32 to 63)"},
        {"0x1A", {0, 31, 24}, {28, 63, 24}, "QMP Partition 2 Start: partition 2 (blocks 28 to 63) overlaps partition 1 (blocks 0 to 31)"},
        {"0x74", {40, 71, 24}, {20, 47, 8}, "QMP Partition 2 Start: partition 2 (blocks 20 to 47) overlaps partition 1 (blocks 40 to 71)"},
        {"0x74", {40, 30, 4}, kUnusedPartition, "QMP Partition 1 Start: start 40 lies beyond the partition's end 30"},
        // The order the generic scheme takes is refused by the Qualcomm style, whose flagging
        // counts the gaps between neighbours.
        {"0x1A", kHigh, kLow,
         "QMP Partition 2 Start: partition 2 starts at block 2, before the end of partition 1's data (block 49); the "
         "partitions must be in ascending order"},
        {"0x1A", kUnusedPartition, {32, 63, 24},
         "QMP Partition 2 Start: partition 2 is used but partition 1 is not; the used partitions must be numbered "
         "from 1 without holes"},
    };
    TempDir dir;
    writeUnusedPartitions(dir.path("unused.txt"));
    std::vector<std::string> dirs;
    std::vector<pid_t> jobs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        dirs.push_back(dir.path("job" + std::to_string(i)));
        std::filesystem::create_directories(dirs.back());
        std::vector<std::string> args = partitionJob(cases[i].scheme, cases[i].p1, cases[i].p2, "../unused.txt");
        args.insert(args.end(), {"--json", "job.json", "erase", "program"});
        jobs.push_back(startNandprog(args, dirs.back()));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string what = std::string(c.scheme) + ": " + c.text;
        const ProcessResult r = waitNandprog(jobs[i], dirs[i]);
        EXPECT_EQ(r.status, 2) << what << "\n" << r.out << r.err;
        const std::vector<std::string> err = lines(r.err);
        ASSERT_EQ(err.size(), 1u) << what << "\n" << r.err;
        EXPECT_EQ(err[0].rfind("nandprog: the algorithm raised error 553 in initialize (QMPPartitionInfo.cpp line ", 0),
                  0u)
            << err[0];
        EXPECT_EQ(err[0].substr(err[0].find("): ") + 3), c.text) << err[0];

        const json j = json::parse(readText(dirs[i] + "/job.json"), nullptr, false);
        ASSERT_TRUE(j.is_object()) << what;
        EXPECT_EQ(j["error"]["code"], 553) << what;
        EXPECT_EQ(j["error"]["text"], c.text) << what;
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize error", "erase not run", "program not run"})) << what;
    }
}

// The multiple-partition skip schemes program nothing in front of, between or behind their
// partitions: image blocks 0 and 1 in front of partition 1 (blocks 2-31) must be erased. With data
// there the job stops at initialize and no device is touched; with them erased the data blocks
// land on each socket's good blocks.
TEST(NandprogPartitionOutside, DataInFrontOfPartition1IsRefusedAndAnErasedGapIsProgrammedAround)
{
    constexpr u32 kGapBlocks = 12;
    const Partition p1 = {2, 31, 10};
    const std::vector<std::vector<u32>> bad = {{3}, {2, 11}, {}, {12, 30}};
    const std::vector<u8> erasedGap =
        erasedOutside(nandprog::generateImage(kGapBlocks, 1, nandprog::deviceGeometry()).bytes, {p1}, kBlockBytes);
    TempDir dir;
    writeUnusedPartitions(dir.path("unused.txt"));
    writeBytes(dir.path("gap.bin"), erasedGap);
    for (const char* scheme : {"0x1A", "0x99", "0x69", "0xBE"}) {
        SCOPED_TRACE(testing::Message() << "scheme " << scheme);
        std::vector<std::string> args = partitionJob(scheme, p1, kUnusedPartition, "unused.txt");
        args.insert(args.end(), {"--image-blocks", std::to_string(kGapBlocks), "--json", "job.json", "erase",
                                 "program", "verify"});
        InProcessResult out = runInProcess(args, dir.path());
        EXPECT_EQ(out.status, 2) << out.out << out.err;
        json j = json::parse(readText(dir.path("job.json")));
        EXPECT_EQ(j["error"]["code"], 41);
        EXPECT_EQ(j["error"]["text"], "Image block 0 holds data but lies in no partition");
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize error", "erase not run", "program not run", "verify not run"}));
        for (size_t s = 0; s < 4; ++s)
            for (u32 d = 0; d < 64; ++d)
                ASSERT_TRUE(out.devices[s].erased(d)) << "socket " << s + 1 << " block " << d;

        args = partitionJob(scheme, p1, kUnusedPartition, "unused.txt");
        const std::vector<std::string> more = badArgs(bad);
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"--image", "gap.bin", "--read-out", "read.bin", "--json", "job.json", "erase",
                                 "blank", "program", "verify", "read"});
        out = runInProcess(args, dir.path());
        ASSERT_EQ(out.status, 0) << out.out << out.err;
        EXPECT_EQ(readBytes(dir.path("read.bin")), erasedGap);
        for (size_t s = 0; s < 4; ++s) {
            EXPECT_TRUE(out.devices[s].erased(0) && out.devices[s].erased(1)) << "socket " << s + 1;
            // Image blocks 2-11 on the socket's good blocks from block 2 on, nothing behind them.
            u32 d = 2;
            for (u32 img = 2; img < kGapBlocks; ++img, ++d) {
                while (std::find(bad[s].begin(), bad[s].end(), d) != bad[s].end())
                    ++d;
                EXPECT_EQ(out.devices[s].block(d),
                          std::vector<u8>(erasedGap.begin() + static_cast<long>(img * kBlockBytes),
                                          erasedGap.begin() + static_cast<long>((img + 1) * kBlockBytes)))
                    << "socket " << s + 1 << " device block " << d << ", image block " << img;
            }
            for (; d < 64; ++d) {
                if (std::find(bad[s].begin(), bad[s].end(), d) == bad[s].end()) {
                    EXPECT_TRUE(out.devices[s].erased(d)) << "socket " << s + 1 << " device block " << d;
                }
            }
        }
    }
}

}  // namespace
