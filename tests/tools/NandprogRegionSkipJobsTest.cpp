// Jobs of the schemes that skip bad blocks inside regions, through the runner's job driver in
// this process on four sockets with factory bad blocks: "Qualcomm MSM6100 EFS style" (the boot region from block 0,
// the file system from the device FS start, the padding neither programmed nor read) and the two
// "1000 Logical Block Skip" schemes on one zone (this module's device) and on two (the 2048-block
// geometry). Each socket's device holds each image block at the block the scheme's rule gives,
// worked out here from the bad lists, the factory marks at the bad blocks and nothing elsewhere.
// A socket a zone's budget drops stops none of the others (a job in this process).
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <string>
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
using json = nlohmann::ordered_json;

constexpr u32 kPageBytes = 2112;  // both geometries: 1024 + 32 words
constexpr u32 kMainBytes = 2048;
constexpr u32 kBlockBytes = 64 * kPageBytes;

using BadLists = std::vector<std::vector<u32>>;  // per socket, DUT number 1 first

// The --bad options of the lists.
std::vector<std::string> badOptions(const BadLists& bad)
{
    std::vector<std::string> args;
    for (size_t s = 0; s < bad.size(); ++s) {
        if (bad[s].empty())
            continue;
        std::string list;
        for (u32 b : bad[s])
            list += (list.empty() ? "" : ",") + std::to_string(b);
        args.insert(args.end(), {"--bad", std::to_string(s + 1) + ":" + list});
    }
    return args;
}

// The count blocks at or after first that are not bad.
std::vector<u32> goodFrom(u32 first, u32 count, const std::vector<u32>& bad)
{
    std::vector<u32> out;
    for (u32 b = first; out.size() < count; ++b)
        if (std::find(bad.begin(), bad.end(), b) == bad.end())
            out.push_back(b);
    return out;
}

// Device block -> image block it must hold.
using Placement = std::map<u32, u32>;

// The image blocks first..first+count-1 on the good blocks from device block `from`.
void place(Placement& p, u32 firstImage, u32 count, u32 from, const std::vector<u32>& bad)
{
    const std::vector<u32> good = goodFrom(from, count, bad);
    for (u32 i = 0; i < count; ++i)
        p[good[i]] = firstImage + i;
}

// The device block by block: the image block the placement names, a factory mark at a bad block,
// erased everywhere else.
void expectDump(const DeviceContents& device, u32 devBlocks, const std::vector<u8>& image, const Placement& placement,
                const std::vector<u32>& bad, const std::string& what)
{
    ASSERT_EQ(device.blocks(), devBlocks) << what;
    ASSERT_EQ(device.blockBytes(), kBlockBytes) << what;
    for (u32 b = 0; b < devBlocks; ++b) {
        if (device.erased(b) && std::find(bad.begin(), bad.end(), b) == bad.end() && placement.count(b) == 0)
            continue;
        const std::vector<u8> block = device.block(b);
        const auto at = placement.find(b);
        if (std::find(bad.begin(), bad.end(), b) != bad.end()) {
            ASSERT_TRUE(at == placement.end()) << what << ": image block on bad block " << b;
            EXPECT_EQ(block[kMainBytes], 0x00) << what << ": mark of block " << b;
        } else if (at != placement.end()) {
            const auto from = image.begin() + static_cast<long>(static_cast<u64>(at->second) * kBlockBytes);
            EXPECT_TRUE(std::equal(block.begin(), block.end(), from))
                << what << ": block " << b << " does not hold image block " << at->second;
        } else {
            EXPECT_TRUE(device.erased(b)) << what << ": block " << b << " is not erased";
        }
    }
}

struct Job {
    std::string what;
    std::string dir;
    InProcessResult result;
};

// Runs the job in a directory of its own under root.
Job start(const TempDir& root, const std::string& what, const std::vector<std::string>& args)
{
    Job j;
    j.what = what;
    j.dir = root.path(what);
    std::filesystem::create_directories(j.dir);
    j.result = runInProcess(args, j.dir);
    return j;
}

// Starts the job side by side with others in a directory of its own under root; its result is
// taken later.
Job startBeside(SideBySide& jobs, const TempDir& root, const std::string& what, const std::vector<std::string>& args)
{
    Job j;
    j.what = what;
    j.dir = root.path(what);
    std::filesystem::create_directories(j.dir);
    const std::string dir = j.dir;
    jobs.start([args, dir] { return runInProcess(args, dir); });
    return j;
}

// The job ran every operation on every socket without a failure.
json finish(const Job& j, size_t operations)
{
    const InProcessResult& r = j.result;
    EXPECT_EQ(r.status, 0) << j.what << "\n" << r.out << r.err;
    const json s = json::parse(readText(j.dir + "/job.json"), nullptr, false);
    if (!s.is_object()) {
        ADD_FAILURE() << j.what << ": no summary";
        return s;
    }
    EXPECT_EQ(s["operations"].size(), operations + 3) << j.what;  // initialize, power-up, power-down
    for (const json& op : s["operations"])
        EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << j.what << ": " << op;
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(s["sockets"][k]["passed"], true) << j.what << ": socket " << k + 1;
    return s;
}

TEST(NandprogRegionSkipJobs, EfsLaysBootAndFileSystemOnEachSocketAndLeavesThePadding)
{
    // Boot region image blocks 0-15 from device block 0, padding image blocks 16-23, the file
    // system (image blocks 24-63) from device block 40 on every socket: 24 blocks of padding.
    const BadLists bad = {{3, 5}, {41}, {30, 39}, {1, 63}};
    TempDir root;
    // The generated image with the padding image blocks 16-23 erased: the scheme does not program
    // them and refuses an image holding data there.
    std::vector<u8> image = nandprog::generateImage(64, 1, nandprog::deviceGeometry()).bytes;
    std::fill(image.begin() + 16 * kBlockBytes, image.begin() + 24 * kBlockBytes, 0xFF);
    writeBytes(root.path("efs.bin"), image);
    std::vector<std::string> args = {"--scheme", "9", "--set", "EFS: Boot/Code Partition Size=16", "--set",
                                     "EFS: Image Start block=24", "--set", "EFS: Device Start block=40", "--image",
                                     root.path("efs.bin"), "--json", "job.json", "erase", "blank", "program", "verify",
                                     "read"};
    const std::vector<std::string> b = badOptions(bad);
    args.insert(args.begin(), b.begin(), b.end());
    const Job job = start(root, "efs", args);
    const json s = finish(job, 5);
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s["scheme"]["name"], "Qualcomm MSM6100 EFS style");

    for (size_t k = 0; k < 4; ++k) {
        Placement p;
        place(p, 0, 16, 0, bad[k]);
        place(p, 24, 40, 40, bad[k]);
        expectDump(job.result.devices[k], 1024, image, p, bad[k],
                   "socket " + std::to_string(k + 1));
    }
    // Read gives the image back from socket 1, the padding image blocks not read.
    std::vector<u8> expected = image;
    std::fill(expected.begin() + 16 * kBlockBytes, expected.begin() + 24 * kBlockBytes, 0xFF);
    EXPECT_TRUE(readBytes(job.dir + "/read.bin") == expected);
}

TEST(NandprogRegionSkipJobs, ZoneSchemesKeepEachImageBlockInsideItsZone)
{
    struct Case {
        const char* what;
        const char* scheme;
        const char* geometry;
        u32 devBlocks;
        u32 imageBlocks;
        BadLists bad;
        std::vector<std::vector<u32>> zones;  // per zone: first image block, image blocks placed
        std::vector<std::string> operations;
    };
    // One zone: both schemes lay the image like a skip over the device. Two zones: zone 0 of the
    // first scheme holds image blocks 0-1000, of the second 0-999; zone 1 starts at device block
    // 1024 on every socket, whatever the bad blocks of zone 0.
    const BadLists oneZone = {{3}, {5, 6}, {1023}, {}};
    const BadLists twoZones = {{3, 1024}, {1030}, {998, 999, 1000}, {500, 2040}};
    const Case cases[] = {
        {"v1-x16", "0x15", "x16", 1024, 64, oneZone, {{0, 64}}, {"erase", "program", "verify", "read"}},
        {"v2-x16", "0x36", "x16", 1024, 64, oneZone, {{0, 64}}, {"erase", "program", "verify", "read"}},
        {"v1-x16-2048", "0x15", "x16-2048", 2048, 1002, twoZones, {{0, 1001}, {1001, 1}}, {"program"}},
        {"v2-x16-2048", "0x36", "x16-2048", 2048, 1002, twoZones, {{0, 1000}, {1000, 2}}, {"program"}},
    };
    TempDir root;
    // Side by side; each job's devices are taken and checked in turn, as they are large.
    SideBySide running;
    std::vector<Job> jobs;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--scheme", c.scheme, "--geometry", c.geometry, "--image-blocks",
                                         std::to_string(c.imageBlocks), "--json", "job.json"};
        const std::vector<std::string> b = badOptions(c.bad);
        args.insert(args.end(), b.begin(), b.end());
        args.insert(args.end(), c.operations.begin(), c.operations.end());
        jobs.push_back(startBeside(running, root, c.what, args));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        Job job = jobs[i];
        job.result = running.take(i);
        const json s = finish(job, c.operations.size());
        const std::vector<u8> image =
            nandprog::generateImage(c.imageBlocks, 1, nandprog::geometryNamed(c.geometry)).bytes;
        for (size_t k = 0; k < 4; ++k) {
            Placement p;
            for (size_t z = 0; z < c.zones.size(); ++z)
                place(p, c.zones[z][0], c.zones[z][1], static_cast<u32>(1024 * z), c.bad[k]);
            expectDump(job.result.devices[k], c.devBlocks, image, p, c.bad[k],
                       std::string(c.what) + " socket " + std::to_string(k + 1));
        }
        if (c.devBlocks == 1024) {
            EXPECT_TRUE(readBytes(job.dir + "/read.bin") == image);
        }
    }
}

TEST(NandprogRegionSkipJobs, ASocketAZoneBudgetDropsStopsNoneOfTheOthers)
{
    // Socket 3 holds 25 bad blocks in the only zone of this module's device, one more than the
    // zone's reserve under "1000 Logical Block Skip 2.0" ("BB: max allowed" lets them past the
    // base check). It is dropped at power-up; there the zone's last image blocks lie past the
    // device, which the blank check, walking every image block the scheme places, asks about.
    std::string bad = "3:";
    for (u32 b = 100; b < 125; ++b)
        bad += (b == 100 ? "" : ",") + std::to_string(b);
    const std::vector<const char*> argv = {"nandprog", "-q", "--scheme", "0x36", "--set", "BB: max allowed=30",
                                           "--image-blocks", "8", "--bad", bad.c_str(), "erase", "blank",
                                           "program", "verify"};
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(parsed.run);

    // Pages of image blocks 0-7 on each socket after the last operation.
    constexpr u32 kImageBlocks = 8;
    std::array<std::vector<std::vector<u16>>, 4> pages;
    sim::Programmer* programmer = nullptr;
    nandprog::JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& p) { programmer = &p; };
    hooks.operationEnd = [&] {
        for (int s = 0; s < 4; ++s) {
            pages[s].clear();
            for (u32 b = 0; b < kImageBlocks; ++b)
                for (u32 page = 0; page < 64; ++page)
                    pages[s].push_back(programmer->device(s)->readPage(b, page));
        }
    };
    nandprog::Job job(parsed.options);
    const nandprog::JobReport r = job.run(hooks);

    ASSERT_FALSE(r.error.has_value()) << r.error->code << " in " << r.errorOperation << " (" << r.error->file
                                      << " line " << r.error->line << ")";
    std::vector<std::string> ran;
    for (const nandprog::OperationRecord& op : r.operations) {
        ran.push_back(op.name);
        EXPECT_TRUE(op.ok) << op.name;
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"initialize", "power-up", "erase", "blank", "program", "verify",
                                             "power-down"}));
    EXPECT_EQ(nandprog::exitStatus(r), 1);  // a socket was dropped
    for (int s : {0, 1, 3})
        EXPECT_TRUE(r.sockets[s].passed) << "socket " << s + 1;
    // Socket 3 is reported once, for its bad blocks at power-up.
    EXPECT_FALSE(r.sockets[2].passed);
    EXPECT_EQ(r.sockets[2].state, "failed");
    ASSERT_EQ(r.sockets[2].failures.size(), 1u);
    EXPECT_EQ(r.sockets[2].failures[0].during, "power-up");
    EXPECT_EQ(r.sockets[2].failures[0].report.address, 0u);

    // The good sockets hold the image at device blocks 0-7 (each word high byte first), socket 3
    // nothing.
    const std::vector<u8> image = nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
    const std::vector<u16> erased(kPageBytes / 2, 0xFFFF);
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        ASSERT_EQ(pages[s].size(), kImageBlocks * 64);
        for (size_t p = 0; p < pages[s].size(); ++p) {
            if (s == 2) {
                ASSERT_EQ(pages[s][p], erased) << "page " << p;
                continue;
            }
            std::vector<u16> want(kPageBytes / 2);
            for (size_t w = 0; w < want.size(); ++w)
                want[w] = static_cast<u16>(image[p * kPageBytes + 2 * w] << 8 | image[p * kPageBytes + 2 * w + 1]);
            ASSERT_EQ(pages[s][p], want) << "page " << p;
        }
    }
}

}  // namespace
