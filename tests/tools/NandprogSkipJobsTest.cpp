// Jobs of the plain skip variants and the MLC page-rule schemes through nandprog on this
// module's device: "Skip Bad Blocks for MLC" leaves the rule pages of image block 0 erased on
// every socket, "Skip bad blocks MLC3" sends no program for a blank image page (the devices'
// program counts, from a job run by the runner's job driver in this process), and "Skip with
// Specail Bad Block Mark" programs as Skip with its descriptor deciding the bad-block scan. The
// jobs dump the blocks judged (--dump-blocks from block 0).
#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/Programmer.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using json = nlohmann::ordered_json;

constexpr size_t kPages = 64;
constexpr size_t kPageBytes = 2112;
constexpr size_t kMainBytes = 2048;
constexpr size_t kBlockBytes = kPages * kPageBytes;

// An image of random main areas and erased spare areas.
std::vector<u8> randomImage(size_t blocks, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<u8> img(blocks * kBlockBytes, 0xFF);
    for (size_t i = 0; i < img.size(); ++i)
        if (i % kPageBytes < kMainBytes)
            img[i] = static_cast<u8>(gen());
    return img;
}

// One block of a socket's dump.
std::vector<u8> dumpBlock(const std::string& path, size_t block)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(block * kBlockBytes));
    std::vector<u8> bytes(kBlockBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

std::vector<u8> pageOf(const std::vector<u8>& blocks, size_t block, size_t page)
{
    const auto at = blocks.begin() + static_cast<long>(block * kBlockBytes + page * kPageBytes);
    return std::vector<u8>(at, at + static_cast<long>(kPageBytes));
}

// Where Skip Bad Blocks puts image block b: the b-th block that is not bad.
size_t deviceBlock(size_t b, const std::vector<size_t>& bad)
{
    size_t d = 0;
    for (size_t k = 0;; ++d)
        if (std::find(bad.begin(), bad.end(), d) == bad.end() && k++ == b)
            return d;
}

const std::vector<u8> kErasedPage(kPageBytes, 0xFF);

class NandprogSkipJobs : public ::testing::Test {
protected:
    ProcessResult run(const std::vector<std::string>& args) { return runNandprog(args, dir.path()); }
    json summary(const std::string& name = "job.json") { return json::parse(readText(dir.path(name))); }
    std::string dump(const std::string& out, size_t s) { return dir.path(out + "/socket" + std::to_string(s + 1) + ".bin"); }
    TempDir dir;
};

TEST_F(NandprogSkipJobs, MlcLeavesTheRulePagesOfImageBlockZeroErasedOnEverySocket)
{
    const std::vector<u8> image = randomImage(6, 11);
    writeBytes(dir.path("img.bin"), image);
    const std::vector<std::vector<size_t>> bad = {{}, {3}, {1, 4}, {2}};
    const ProcessResult r = run({"--scheme", "98", "--image", "img.bin", "--bad", "2:3", "--bad", "3:1,4", "--bad", "4:2",
                                 "--dump", "out", "--dump-blocks", "0-7", "--json", "job.json", "erase", "program",
                                 "verify"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json j = summary();
    EXPECT_TRUE(j["error"].is_null());
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_EQ(j["sockets"][s]["passed"], true);
        for (size_t b = 0; b < 6; ++b) {
            const std::vector<u8> got = dumpBlock(dump("out", s), deviceBlock(b, bad[s]));
            ASSERT_EQ(got.size(), kBlockBytes);
            for (size_t p = 0; p < kPages; ++p) {
                const bool rule = b == 0 && p >= 2 && p <= 5;
                EXPECT_EQ(pageOf(got, 0, p), rule ? kErasedPage : pageOf(image, b, p)) << "image block " << b << " page " << p;
            }
        }
    }
}

// The job through the runner's job driver and the load module, with the devices' program
// counts of the image's pages taken after each operation.
struct CountedJob {
    nandprog::JobReport report;
    // [socket][image block][page]: programs since the page's last erase, after the job.
    std::array<std::vector<std::array<u32, kPages>>, 4> programs;
};

CountedJob runCounted(std::vector<std::string> args, const std::vector<std::vector<size_t>>& bad, size_t blocks)
{
    args.insert(args.begin(), {"nandprog", "-q"});
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    nandprog::ParseOutcome p = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(p.run);
    CountedJob out;
    sim::Programmer* programmer = nullptr;
    nandprog::JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& pr) { programmer = &pr; };
    hooks.operationEnd = [&] {
        for (size_t s = 0; s < 4; ++s) {
            out.programs[s].assign(blocks, {});
            for (size_t b = 0; b < blocks; ++b)
                for (size_t pg = 0; pg < kPages; ++pg)
                    out.programs[s][b][pg] = programmer->device(static_cast<int>(s))
                                                 ->programCount(static_cast<u32>(deviceBlock(b, bad[s])),
                                                                static_cast<u32>(pg));
        }
    };
    nandprog::Job job(p.options);
    out.report = job.run(hooks);
    return out;
}

TEST_F(NandprogSkipJobs, Mlc3SendsNoProgramForABlankImagePageAndProgramsEveryOther)
{
    std::vector<u8> image = randomImage(4, 5);
    auto page = [&](size_t b, size_t p) { return image.begin() + static_cast<long>(b * kBlockBytes + p * kPageBytes); };
    // Blank pages, in image block 0 too; pages blank but for one byte of the spare or main area.
    const std::vector<std::pair<size_t, size_t>> blank = {{0, 0}, {0, 5}, {2, 63}, {3, 1}};
    for (const auto& [b, p] : blank)
        std::fill(page(b, p), page(b, p) + static_cast<long>(kPageBytes), 0xFF);
    std::fill(page(1, 7), page(1, 7) + static_cast<long>(kPageBytes), 0xFF);
    page(1, 7)[kPageBytes - 1] = 0xFE;
    std::fill(page(1, 8), page(1, 8) + static_cast<long>(kPageBytes), 0xFF);
    page(1, 8)[0] = 0x00;
    writeBytes(dir.path("img.bin"), image);

    const std::vector<std::vector<size_t>> bad = {{}, {2}, {}, {1}};
    const CountedJob job = runCounted({"--scheme", "139", "--image", dir.path("img.bin"), "--bad", "2:2", "--bad", "4:1",
                                       "--dump", dir.path("out"), "--dump-blocks", "0-4", "erase", "program", "verify"},
                                      bad, 4);
    ASSERT_FALSE(job.report.error.has_value()) << job.report.error->text;
    for (const nandprog::OperationRecord& op : job.report.operations)
        EXPECT_TRUE(op.ok) << op.name;
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_TRUE(job.report.sockets[s].passed);
        ASSERT_EQ(job.programs[s].size(), 4u);
        for (size_t b = 0; b < 4; ++b) {
            const std::vector<u8> got = dumpBlock(dump("out", s), deviceBlock(b, bad[s]));
            ASSERT_EQ(got.size(), kBlockBytes);
            for (size_t p = 0; p < kPages; ++p) {
                const bool isBlank = std::find(blank.begin(), blank.end(), std::make_pair(b, p)) != blank.end();
                EXPECT_EQ(job.programs[s][b][p], isBlank ? 0u : 1u) << "image block " << b << " page " << p;
                EXPECT_EQ(pageOf(got, 0, p), pageOf(image, b, p)) << "image block " << b << " page " << p;
            }
        }
    }
}

TEST_F(NandprogSkipJobs, SpecialMarkProgramsAsSkipWithItsDescriptorInTheBadBlockScan)
{
    const std::vector<u8> image = randomImage(8, 3);
    writeBytes(dir.path("img.bin"), image);
    const std::vector<std::string> mark = {"--set", "Bad Block Marker Offset=7", "--image", "img.bin"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = mark;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };

    // Marks as devices ship them: bad blocks are found and skipped as by Skip Bad Blocks.
    ProcessResult r = run(with({"--scheme", "60", "--bad", "2:4", "--bad", "3:1,6", "--dump", "out", "--dump-blocks",
                                "0-9", "--json", "job.json", "erase", "program", "verify"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    json j = summary();
    EXPECT_NE(std::find(j["event_log"].begin(), j["event_log"].end(),
                        "Bad blocking scheme = Skip with Specail Bad Block Mark"),
              j["event_log"].end());
    const std::vector<std::vector<size_t>> bad = {{}, {4}, {1, 6}, {}};
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_EQ(j["sockets"][s]["passed"], true);
        EXPECT_EQ(j["sockets"][s]["found_bad_blocks"]["listed"], json(bad[s]));
        for (size_t b = 0; b < 8; ++b)
            EXPECT_EQ(dumpBlock(dump("out", s), deviceBlock(b, bad[s])),
                      std::vector<u8>(image.begin() + static_cast<long>(b * kBlockBytes),
                                      image.begin() + static_cast<long>((b + 1) * kBlockBytes)))
                << "image block " << b;
    }

    // A mark in spare word 0 alone: the algorithm's own scan takes the block as bad, the
    // descriptor (words 0, 5 and 7, any of them erased) as good, and the image goes into it.
    for (const char* scheme : {"1", "60"}) {
        SCOPED_TRACE(std::string("scheme ") + scheme);
        r = run(with({"--scheme", scheme, "--sockets", "2", "--bad-mark", "0:0", "--bad", "2:4", "--dump", "narrow",
                      "--dump-blocks", "0-4", "--json", "job.json", "erase", "program"}));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        j = summary();
        const bool skip = std::string(scheme) == "1";
        EXPECT_EQ(j["sockets"][1]["found_bad_blocks"]["listed"], skip ? json({4}) : json::array());
        const std::vector<u8> got = dumpBlock(dump("narrow", 1), 4);
        ASSERT_EQ(got.size(), kBlockBytes);
        // Page 1 of device block 4: image block 4's when the block is used, erased when skipped.
        EXPECT_EQ(pageOf(got, 0, 1), skip ? kErasedPage : pageOf(image, 4, 1));
    }
}

}  // namespace
