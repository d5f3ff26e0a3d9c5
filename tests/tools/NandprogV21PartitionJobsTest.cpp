// Jobs of the counted multiple-partition schemes through nandprog as a process: a table of two
// partitions with a data offset on four sockets with different bad blocks, and NC's table of
// three partitions (the first one to one) with block 7 bad on one socket, the dumps checked
// block by block against layouts worked out here from the bad lists. In this process, through
// the job driver: NC's partition starting inside the data offset, the device blocks read back.
#include <sys/types.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/Programmer.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"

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

// The generated image with every block outside the used partitions' data erased: the data of a
// partition are its image blocks start + offset to start + offset + length - 1, and the scheme
// programs no other image block (it refuses an image holding data there).
std::vector<u8> erasedOutsideData(const std::vector<Partition>& parts, u32 offset)
{
    std::vector<Partition> data;
    for (const Partition& p : parts)
        if (p.start != 0xFFFFFFFFu)
            data.push_back({p.start + offset, p.start + offset + p.length - 1, p.length});
    return erasedOutside(generatedImage(), data, kBlockBytes);
}

class NandprogV21PartitionJobs : public ::testing::Test {
protected:
    TempDir dir;
};

// One block of offset: image block i holds device block i - 1's data. Partition data: image
// blocks 3-20 and 35-50, onto good blocks from 2 and from 34. The other image blocks (0-2,
// 21-34, 51-63) are erased in the image: the scheme does not program them.
TEST_F(NandprogV21PartitionJobs, AnOffsetTableOfTwoPartitionsOnFourSockets)
{
    const std::vector<Partition> parts = {{2, 27, 18}, {34, 55, 16}};
    const std::vector<std::vector<size_t>> bad = {{5, 45}, {1, 17}, {3, 4, 30, 41}, {24, 52, 60, 200}};
    const std::vector<u8> image = erasedOutsideData(parts, 1);
    writeBytes(dir.path("image.bin"), image);
    std::vector<std::string> args = tableArgs("0x73", parts, 1);
    const std::vector<std::string> more = badArgs(bad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(),
                {"--image", "image.bin", "--json", "job.json", "erase", "blank", "program", "verify", "read"});
    const InProcessResult r = runInProcess(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["scheme"]["number"], 0x73);
    EXPECT_EQ(j["scheme"]["name"], "Qualcomm Multiple Partition v2.1");
    EXPECT_TRUE(j["error"].is_null()) << j["error"];
    for (const json& op : j["operations"])
        EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << op;
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;

    for (size_t s = 0; s < 4; ++s) {
        const std::string what = "socket " + std::to_string(s + 1);
        std::vector<long> holds = unprogrammed(bad[s]);
        for (const Partition& p : parts)
            placeSkipped(holds, p, 1, bad[s]);
        expectDump(r.devices[s], image, holds, what);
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
// the first, and the others are programmed. The image blocks outside the data (8-11, 30-33,
// 50-63) are erased in the image: the scheme does not program them.
TEST_F(NandprogV21PartitionJobs, NCsThreePartitionsWithBlock7BadOnOneSocket)
{
    const std::vector<Partition> parts = {{0, 10, 8}, {12, 33, 18}, {34, 55, 16}};
    const std::vector<std::vector<size_t>> bad = {{7, 45}, {1, 17}, {3, 4, 30, 41}, {24, 52, 60, 200}};
    const std::vector<u8> image = erasedOutsideData(parts, 0);
    writeBytes(dir.path("image.bin"), image);
    std::vector<std::string> args = tableArgs("0xB6", parts, 0);
    const std::vector<std::string> more = badArgs(bad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--image", "image.bin", "--json", "job.json", "erase", "program", "verify"});
    const InProcessResult r = runInProcess(args, dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    const json j = json::parse(readText(dir.path("job.json")), nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["scheme"]["name"], "NComputing L300 0.4");
    EXPECT_TRUE(j["error"].is_null()) << j["error"];
    const json& log = j["event_log"];
    EXPECT_EQ(std::count(log.begin(), log.end(), "Block#7 is bad on DUT4 \n"), 2) << log;
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ(j["sockets"][s]["passed"], s != 0) << s;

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
        expectDump(r.devices[s], image, holds, what);
    }
}

// Partitions sharing blocks 50-99 would put image blocks 49 and 50 on one device block of a
// socket with a bad block in partition 0: the job is refused at initialize and nothing runs.
TEST_F(NandprogV21PartitionJobs, PartitionsSharingBlocksAreRefusedAtInitialize)
{
    // NC's first partition ends before its end block.
    const std::pair<const char*, const char*> cases[] = {{"0x73", "(blocks 0 to 99)"}, {"0xB6", "(blocks 0 to 98)"}};
    for (const auto& [scheme, first] : cases) {
        SCOPED_TRACE(scheme);
        std::vector<std::string> args = tableArgs(scheme, {{0, 99, 80}, {50, 149, 50}}, 0);
        args.insert(args.end(), {"--bad", "1:10", "--json", "job.json", "program"});
        const ProcessResult r = runNandprog(args, dir.path());
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        const std::string text =
            std::string("QMP Partition 1 Start: partition 1 (blocks 50 to 149) overlaps partition 0 ") + first;
        EXPECT_NE(r.err.find("error 553 in initialize"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        const json j = json::parse(readText(dir.path("job.json")));
        for (const json& op : j["operations"]) {
            if (op["name"] == "program") {
                EXPECT_EQ(op["result_name"], "not run") << op;
            }
        }
    }
}

// Image block b as the device holds it: each page's 1056 bus words, high byte first.
std::vector<u16> imageBlockItems(const std::vector<u8>& image, u32 b)
{
    std::vector<u16> items(kBlockBytes / 2);
    const size_t at = static_cast<size_t>(b) * kBlockBytes;
    for (size_t k = 0; k < items.size(); ++k)
        items[k] = static_cast<u16>(image[at + 2 * k] << 8 | image[at + 2 * k + 1]);
    return items;
}

// NC's partition 1 starts at block 5, inside a data offset of 10 blocks: its image blocks from
// 10 go to the device blocks from 0 on, its data (image blocks 15-54) to the socket's good
// blocks from device block 5 on. Socket 1's bad block 20 is stepped over: image block 30 goes
// to device block 21 and the factory mark of block 20 stays. The image blocks outside the data
// (0-14, 55-63) are erased in the image: the scheme does not program them.
TEST_F(NandprogV21PartitionJobs, NCsPartitionStartingInsideTheOffsetStepsOverTheBadBlocks)
{
    const std::vector<Partition> parts = {{0xFFFFFFFFu, 0xFFFFFFFFu, 0}, {5, 100, 40}};
    const std::vector<u8> image = erasedOutsideData(parts, 10);
    writeBytes(dir.path("image.bin"), image);
    std::vector<std::string> args = tableArgs("0xB6", parts, 10);
    args.insert(args.begin(), {"nandprog", "-q"});
    args.insert(args.end(), {"--image", dir.path("image.bin"), "--bad", "1:20", "erase", "program", "verify"});
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(parsed.run);

    // Device blocks 4-47 of sockets 1 and 2 after the last operation.
    sim::Programmer* programmer = nullptr;
    std::map<u32, std::vector<u16>> held[2];
    nandprog::JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& p) { programmer = &p; };
    hooks.operationEnd = [&] {
        for (int s = 0; s < 2; ++s)
            for (u32 b = 4; b <= 47; ++b)
                held[s][b] = programmer->device(s)->readBlock(b);
    };
    nandprog::Job job(parsed.options);
    const nandprog::JobReport report = job.run(hooks);
    ASSERT_FALSE(report.error.has_value()) << report.error->text;
    EXPECT_EQ(nandprog::exitStatus(report), 0);
    for (const nandprog::OperationRecord& op : report.operations)
        EXPECT_TRUE(op.ok) << op.name;
    for (size_t s = 0; s < 4; ++s)
        EXPECT_TRUE(report.sockets[s].passed) << s;

    const std::vector<u16> erased(kBlockBytes / 2, 0xFFFF);
    for (int s = 0; s < 2; ++s) {
        const std::vector<size_t> bad = s == 0 ? std::vector<size_t>{20} : std::vector<size_t>{};
        std::vector<long> holds = unprogrammed(bad);
        u32 block = 5;
        for (u32 img = 15; img < 55; ++img, ++block) {
            while (listed(bad, block))
                ++block;
            holds[block] = img;
        }
        EXPECT_EQ(holds[21], s == 0 ? 30 : 31);
        for (u32 b = 4; b <= 47; ++b) {
            const std::string where = "socket " + std::to_string(s + 1) + " device block " + std::to_string(b);
            const std::vector<u16>& got = held[s][b];
            if (holds[b] >= 0) {
                EXPECT_TRUE(got == imageBlockItems(image, static_cast<u32>(holds[b])))
                    << where << " does not hold image block " << holds[b];
            } else if (holds[b] == kErased) {
                EXPECT_TRUE(got == erased) << where << " is not erased";
            } else {
                // The wide factory mark: the spare words of pages 0 and 1 read 0x0000.
                ASSERT_EQ(got.size(), kBlockBytes / 2);
                EXPECT_EQ(got[1024], 0x0000) << where;
                EXPECT_EQ(got[1056 + 1024], 0x0000) << where;
                EXPECT_EQ(std::count(got.begin(), got.begin() + 1024, 0xFFFF), 1024) << where << ": data written";
            }
        }
    }
}

}  // namespace
