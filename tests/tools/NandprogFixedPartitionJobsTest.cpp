// Jobs of the fixed-partition schemes through the runner's job driver in this process: "Palm MultiPartition" on
// four sockets with bad blocks in each partition and in a reserve, the two PAN schemes refused on
// this module's device and run on an 8-bit device whose page geometry has a boot area, each
// socket's device checked block by block against a layout worked out here from the bad lists.
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;  // x8-2k has the same page, block and dump sizes
using json = nlohmann::ordered_json;
using BadLists = std::vector<std::vector<size_t>>;

constexpr u32 kImageBlocks = 64;

bool isBad(const std::vector<size_t>& bad, size_t b)
{
    return std::find(bad.begin(), bad.end(), b) != bad.end();
}

std::vector<long> untouched(const std::vector<size_t>& bad)
{
    std::vector<long> holds(kBlocks, kErased);
    for (size_t b : bad)
        holds[b] = kFactoryMark;
    return holds;
}

// ---------------------------------------------------------------- Palm MultiPartition

// Boot code 0-15 with its reserve 12-15, tokens 16-39 with its reserve 34-39, the OS image from 40 on.
constexpr u32 kTokensStart = 16;
constexpr u32 kOSStart = 40;
constexpr u32 kBootMax = 4;
constexpr u32 kTokensMax = 6;

// Each partition's data go to the socket's good blocks from the partition's start on, in order;
// the reserves' image blocks are not programmed.
std::vector<long> palmHolds(const std::vector<size_t>& bad)
{
    std::vector<long> holds = untouched(bad);
    const struct {
        u32 start;
        u32 dataEnd;  // exclusive
    } partitions[] = {{0, kTokensStart - kBootMax}, {kTokensStart, kOSStart - kTokensMax}, {kOSStart, kImageBlocks}};
    for (const auto& p : partitions) {
        size_t block = p.start;
        for (u32 img = p.start; img < p.dataEnd; ++img, ++block) {
            while (isBad(bad, block))
                ++block;
            holds[block] = img;
        }
    }
    return holds;
}

TEST(NandprogFixedPartitionJobs, PalmSkipsEachBadBlockWithinItsOwnPartition)
{
    // Bad blocks in the boot code, the tokens, the OS image and the boot-code reserve.
    const BadLists bad = {{3}, {16, 20}, {14, 50}, {5, 25, 45}};
    TempDir dir;
    // The generated image with the reserves' image blocks (12-15, 34-39) erased: the scheme does
    // not program them and refuses an image holding data there.
    std::vector<u8> image = nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
    for (size_t b = 0; b < kImageBlocks; ++b)
        if ((b >= kTokensStart - kBootMax && b < kTokensStart) || (b >= kOSStart - kTokensMax && b < kOSStart))
            std::fill_n(image.begin() + static_cast<long>(b * kBlockBytes), kBlockBytes, 0xFF);
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = {"--scheme", "0x5D", "--image", "img.bin",
                                     "--set", "PMP: BootCode Parition MaxBB=" + std::to_string(kBootMax),
                                     "--set", "PMP: Tokens Parition MaxBB=" + std::to_string(kTokensMax),
                                     "--set", "PMP: Tokens Parition Physical Block starts=" + std::to_string(kTokensStart),
                                     "--set", "PMP: OS Image Parition Physical Block starts=" + std::to_string(kOSStart)};
    const std::vector<std::string> more = badArgs(bad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--json", "job.json", "erase", "blank", "program", "verify", "read"});
    const InProcessResult r = runInProcess(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["scheme"]["name"], "Palm MultiPartition");
    EXPECT_EQ(operationResults(j),
              (std::vector<std::string>{"initialize done", "power-up done", "erase ok", "blank ok", "program ok",
                                        "verify ok", "read ok", "power-down done"}));
    for (size_t s = 0; s < 4; ++s) {
        const std::string what = "socket " + std::to_string(s + 1);
        EXPECT_EQ(j["sockets"][s]["passed"], true) << what;
        expectDump(r.devices[s], image, palmHolds(bad[s]), what);
    }

    // Read from socket 1: every partition's data at its image blocks, the reserves' image blocks
    // (read from the highest block good on all sockets, never programmed) erased.
    const std::vector<u8> read = readBytes(dir.path("read.bin"));
    ASSERT_EQ(read.size(), image.size());
    std::string wrong;
    for (size_t b = 0; b < kImageBlocks; ++b) {
        const bool reserve = (b >= kTokensStart - kBootMax && b < kTokensStart) || (b >= kOSStart - kTokensMax && b < kOSStart);
        if (reserve ? !blockErased(read, b) : !blockIs(read, b, image, b))
            wrong += " " + std::to_string(b);
    }
    EXPECT_EQ(wrong, "") << ": read-out blocks not as they should be";
}

// ---------------------------------------------------------------- PAN

TEST(NandprogFixedPartitionJobs, PanIsRefusedOnThisModulesDevice)
{
    TempDir dir;
    const char* const schemes[] = {"0x7F", "0xA9"};
    std::vector<pid_t> jobs;
    for (const char* scheme : schemes) {
        std::filesystem::create_directories(dir.path(scheme));
        jobs.push_back(startNandprog({"--scheme", scheme, "--json", "job.json", "erase", "program"}, dir.path(scheme)));
    }
    for (size_t i = 0; i < std::size(schemes); ++i) {
        const std::string job = dir.path(schemes[i]);
        const ProcessResult r = waitNandprog(jobs[i], job);
        EXPECT_EQ(r.status, 2) << schemes[i] << r.out << r.err;
        const std::vector<std::string> err = lines(r.err);
        // The error, then the geometries the scheme runs on.
        ASSERT_EQ(err.size(), 2u) << r.err;
        EXPECT_EQ(err[0].rfind("nandprog: the algorithm raised error 40 in initialize (", 0), 0u) << err[0];
        EXPECT_EQ(err[1], "nandprog: hint: this scheme runs on --geometry x8-2k, x8-512 or x8-4k (not on x16)");
        EXPECT_EQ(err[0].substr(err[0].find("): ") + 3), "Device with these parameters is not found in table");
        const json j = json::parse(readText(job + "/job.json"), nullptr, false);
        ASSERT_TRUE(j.is_object()) << schemes[i];
        EXPECT_EQ(j["error"]["code"], 40);
        EXPECT_EQ(j["error"]["text"], "Device with these parameters is not found in table");
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize error", "erase not run", "program not run"}));
    }
}

// Boot area 0-511 of the 2048-byte pages, its reserve 480-511: each bad block's data in the
// socket's next good block counted down from 511, every other image block at its own number.
std::vector<long> panHolds(const std::vector<size_t>& bad)
{
    std::vector<long> holds = untouched(bad);
    size_t spare = 511;
    for (u32 img = 0; img < kImageBlocks; ++img) {
        if (!isBad(bad, img)) {
            holds[img] = img;
            continue;
        }
        while (isBad(bad, spare))
            --spare;
        holds[spare--] = img;
    }
    return holds;
}

TEST(NandprogFixedPartitionJobs, PanPutsBadBlocksDataAtTheTopOfTheBootAreaOnAnEightBitDevice)
{
    // A bad top spare block on socket 2, a bad reserve block on socket 3.
    const BadLists bad = {{5, 7}, {5, 7, 511}, {30, 490}, {}};
    const struct {
        const char* scheme;
        const char* name;
        std::vector<std::string> more;
        int status;
        int dropped;        // socket index, -1: none
        const char* line;   // the event log's line for it
    } cases[] = {
        {"0x7F", "PAN No Map style", {}, 0, -1, nullptr},
        // Two bad blocks in the boot area allowed: socket 2 has three.
        {"0xA9", "PAN No Map Config style", {"--set", "# of Allowable Bad Blocks in Boot Area=2"}, 1, 1,
         "Too many bad blocks in Boot Storage Area of SKT3 (3 bad blks)"},
    };
    TempDir dir;
    SideBySide jobs;
    for (const auto& c : cases) {
        std::filesystem::create_directories(dir.path(c.scheme));
        std::vector<std::string> args = {"--geometry", "x8-2k", "--scheme", c.scheme};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const std::vector<std::string> marks = badArgs(bad);
        args.insert(args.end(), marks.begin(), marks.end());
        args.insert(args.end(), {"--json", "job.json", "erase", "blank", "program", "verify", "read"});
        const std::string cwd = dir.path(c.scheme);
        jobs.start([args, cwd] { return runInProcess(args, cwd); });
    }
    const std::vector<u8> image =
        nandprog::generateImage(kImageBlocks, 1, nandprog::geometryNamed("x8-2k")).bytes;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string job = dir.path(c.scheme);
        const InProcessResult r = jobs.take(i);
        EXPECT_EQ(r.status, c.status) << c.scheme << r.out << r.err;
        const json j = json::parse(readText(job + "/job.json"), nullptr, false);
        ASSERT_TRUE(j.is_object()) << c.scheme;
        EXPECT_EQ(j["scheme"]["name"], c.name);
        EXPECT_TRUE(j["error"].is_null()) << j["error"];
        if (c.line != nullptr) {
            const json& log = j["event_log"];
            EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end()) << log;
        }
        for (size_t s = 0; s < 4; ++s) {
            const std::string what = std::string(c.scheme) + " socket " + std::to_string(s + 1);
            const bool dropped = static_cast<int>(s) == c.dropped;
            EXPECT_EQ(j["sockets"][s]["passed"], !dropped) << what;
            // A dropped socket is left as it was: erased, with its marks.
            expectDump(r.devices[s], image, dropped ? untouched(bad[s]) : panHolds(bad[s]), what);
        }
        // The read-out, through socket 1's map, gives the image back.
        EXPECT_EQ(readBytes(job + "/read.bin"), image) << c.scheme;
    }
}

}  // namespace
