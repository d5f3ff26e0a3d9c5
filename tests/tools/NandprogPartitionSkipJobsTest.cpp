// Jobs of the user-defined partition-skip schemes through nandprog as a process: "Skip with
// Partition style" (66) with three partitions on four sockets with different bad blocks, the
// scheme with a boot area (120) writing the image's first block into its boot area, and the
// scheme without one (149) refusing a table of no partitions; 66 and 215 refusing an image with
// data in front of the partitions before any device is touched. The jobs dump the blocks judged,
// the image's 64.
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
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using json = nlohmann::ordered_json;

constexpr u32 kPages = 64;
constexpr size_t kMainBytes = 2048;
constexpr size_t kBlockBytes = 64 * 2112;
constexpr u32 kImageBlocks = 64;

// The first `blocks` blocks of a socket's dump.
std::vector<std::vector<u8>> dumpBlocks(const std::string& path, u32 blocks)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::vector<u8>> out;
    for (u32 b = 0; b < blocks; ++b) {
        std::vector<u8> block(kBlockBytes);
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        block.resize(static_cast<size_t>(in.gcount()));
        out.push_back(std::move(block));
    }
    return out;
}

// A partition in blocks, written as the user sets it: pages.
struct PagePartition {
    u32 start, end;    // blocks
    u32 lengthPages;  // the data, in pages
    u32 dataBlocks() const { return (lengthPages + kPages - 1) / kPages; }
};

std::string settingsText(const std::vector<PagePartition>& parts)
{
    std::string text = "# the partitions in pages\nSMP Partition Number = " + std::to_string(parts.size()) + "\n";
    for (size_t n = 0; n < parts.size(); ++n) {
        const std::string head = "SMP Partition " + std::to_string(n + 1) + " ";
        text += head + "Start = " + std::to_string(parts[n].start * kPages) + "\n";
        text += head + "End = " + std::to_string((parts[n].end + 1) * kPages - 1) + "\n";
        text += head + "Length = " + std::to_string(parts[n].lengthPages) + "\n";
    }
    return text;
}

// What each of the first kImageBlocks device blocks of a socket must hold: the image block it
// holds, kErased, or kBad. Image block `first` + k of a partition goes to the partition's k-th
// good block; `source` gives the image block whose data are written there.
constexpr int kErased = -1;
constexpr int kBad = -2;
std::vector<int> expectedLayout(const std::vector<PagePartition>& parts, const std::vector<u32>& bad,
                                int (*source)(u32 partition, u32 imageBlock))
{
    std::vector<int> layout(kImageBlocks, kErased);
    for (u32 b : bad)
        layout[b] = kBad;
    for (u32 n = 0; n < parts.size(); ++n) {
        u32 k = 0;
        for (u32 b = parts[n].start; b <= parts[n].end && k < parts[n].dataBlocks(); ++b)
            if (layout[b] != kBad)
                layout[b] = source(n, parts[n].start + k++);
    }
    return layout;
}

class NandprogPartitionSkipJobs : public ::testing::Test {
protected:
    // Runs the job in its own directory and checks that it passed on every socket.
    void runJob(const std::string& name, const std::vector<std::string>& args)
    {
        const std::string cwd = dir.path(name);
        std::filesystem::create_directories(cwd);
        const ProcessResult r = runNandprog(args, cwd);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");  // every key given was asked for
        const json j = json::parse(readText(cwd + "/job.json"));
        for (const json& op : j["operations"])
            EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << op;
        for (size_t s = 0; s < 4; ++s) {
            EXPECT_EQ(j["sockets"][s]["passed"], true) << s;
            EXPECT_EQ(j["sockets"][s]["failures"], json::array()) << s;
        }
        EXPECT_TRUE(j["error"].is_null());
        log = j["event_log"].get<std::vector<std::string>>();
    }

    void expectDumps(const std::string& name, const std::vector<std::vector<u32>>& bad,
                     const std::vector<PagePartition>& parts, int (*source)(u32, u32))
    {
        const std::vector<u8> image = nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
        const std::vector<u8> erased(kBlockBytes, 0xFF);
        for (size_t s = 0; s < 4; ++s) {
            const std::string file = dir.path(name + "/out/socket" + std::to_string(s + 1) + ".bin");
            EXPECT_EQ(std::filesystem::file_size(file), kImageBlocks * kBlockBytes) << "blocks 0 to 63 dumped";
            const std::vector<std::vector<u8>> dump = dumpBlocks(file, kImageBlocks);
            ASSERT_EQ(dump.size(), kImageBlocks);
            const std::vector<int> layout = expectedLayout(parts, bad[s], source);
            for (u32 b = 0; b < kImageBlocks; ++b) {
                const std::string where = "socket " + std::to_string(s + 1) + " block " + std::to_string(b);
                if (layout[b] == kBad) {
                    EXPECT_EQ(dump[b][kMainBytes], 0x00) << where << ": the factory mark";
                } else if (layout[b] == kErased) {
                    EXPECT_TRUE(dump[b] == erased) << where << " is not erased";
                } else {
                    const auto from = image.begin() + static_cast<long>(layout[b] * kBlockBytes);
                    EXPECT_TRUE(std::equal(dump[b].begin(), dump[b].end(), from))
                        << where << " does not hold image block " << layout[b];
                }
            }
        }
    }

    TempDir dir;
    std::vector<std::string> log;
};

int OwnBlock(u32, u32 imageBlock) { return static_cast<int>(imageBlock); }
int FirstBlockInBootArea(u32 partition, u32 imageBlock) { return partition == 0 ? 0 : static_cast<int>(imageBlock); }

TEST_F(NandprogPartitionSkipJobs, ThreePartitionsEachAbsorbTheirOwnBadBlocksOnEverySocket)
{
    // Blocks 0-15 (12 of data), 16-39 (1250 pages: 20 blocks), 40-63 (20 blocks).
    const std::vector<PagePartition> parts = {{0, 15, 12 * kPages}, {16, 39, 1250}, {40, 63, 20 * kPages}};
    const std::vector<std::vector<u32>> bad = {{3}, {17, 18}, {5, 41}, {14, 62}};
    std::filesystem::create_directories(dir.path("skip"));
    std::ofstream(dir.path("skip/partitions.txt")) << settingsText(parts);
    // The reserves behind each partition's data (12-15, 36-39, 60-63) erased: the scheme
    // programs nothing there.
    std::vector<u8> image = nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
    for (const PagePartition& p : parts)
        std::fill(image.begin() + static_cast<long>((p.start + p.dataBlocks()) * kBlockBytes),
                  image.begin() + static_cast<long>((p.end + 1) * kBlockBytes), 0xFF);
    writeBytes(dir.path("skip/image.bin"), image);
    runJob("skip", {"--scheme", "66", "--settings", "partitions.txt", "--image", "image.bin", "--bad", "1:3", "--bad",
                    "2:17,18", "--bad", "3:5,41", "--bad", "4:14,62", "--dump", "out", "--dump-blocks", "0-63", "--json",
                    "job.json", "erase", "blank", "program", "verify"});
    EXPECT_NE(std::find(log.begin(), log.end(), "Bad blocking scheme = Skip with Partition style"), log.end());
    expectDumps("skip", bad, parts, OwnBlock);
}

TEST_F(NandprogPartitionSkipJobs, TheBootAreaHoldsTheImagesFirstBlockOnItsGoodBlocks)
{
    // The boot area 0-7, its last block (7) its reserve, which the scheme does not program: the
    // image holds only 0xFF there; blocks 8-15 lie in no partition (the host selects them, they
    // have no device block and are passed over: the image holds only 0xFF there either);
    // partition 2: 16-63, 3000 pages (47 blocks) of data, its reserve (block 63) erased in the
    // image as well.
    const std::vector<PagePartition> parts = {{0, 7, 0}, {16, 63, 3000}};
    const std::vector<std::vector<u32>> bad = {{}, {3}, {20}, {}};
    std::filesystem::create_directories(dir.path("boot"));
    std::ofstream(dir.path("boot/partitions.txt")) << settingsText(parts);
    std::vector<u8> image = nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
    std::fill(image.begin() + 7 * kBlockBytes, image.begin() + 16 * kBlockBytes, 0xFF);
    std::fill(image.begin() + 63 * kBlockBytes, image.end(), 0xFF);
    writeBytes(dir.path("boot/image.bin"), image);
    runJob("boot", {"--scheme", "120", "--settings", "partitions.txt", "--image", "image.bin", "--bad", "2:3", "--bad",
                    "3:20", "--dump", "out", "--dump-blocks", "0-63", "--json", "job.json", "erase", "blank", "program", "verify"});
    // The boot area's data: all its blocks but the last, whatever its length says.
    std::vector<PagePartition> written = parts;
    written[0].lengthPages = 7 * kPages;
    expectDumps("boot", bad, written, FirstBlockInBootArea);
}

TEST_F(NandprogPartitionSkipJobs, WithoutBootAreaATableOfNoPartitionsIsRefusedAtInitialize)
{
    // No partition: no image block would have a device block.
    const ProcessResult r = runNandprog({"--scheme", "149", "--image-blocks", "8", "--set", "SMP Partition Number=0",
                                         "--json", "job.json"},
                                        dir.path());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("error 553 in initialize"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SMP Partition Number: 0 partitions; image blocks are placed only inside partitions, so "
                         "partition 1 must be set"),
              std::string::npos)
        << r.err;
    const json j = json::parse(readText(dir.path("job.json")));
    for (const json& op : j["operations"]) {
        if (op["name"] != "initialize") {
            EXPECT_EQ(op["result_name"], "not run") << op;
        }
    }
}

TEST_F(NandprogPartitionSkipJobs, ABootAreaOfOneBlockTakesOnlyAnImageWhoseFirstBlockIsErased)
{
    // Boot area: block 0 alone, its reserve, so no copy of the image's first block is written;
    // partition 2: blocks 1-31 with 5 blocks of data.
    std::filesystem::create_directories(dir.path("one"));
    std::ofstream(dir.path("one/partitions.txt")) << settingsText({{0, 0, kPages}, {1, 31, 5 * kPages}});
    std::vector<u8> image = nandprog::generateImage(6, 1, nandprog::deviceGeometry()).bytes;
    writeBytes(dir.path("one/image.bin"), image);
    const ProcessResult r = runNandprog({"--scheme", "120", "--settings", "partitions.txt", "--image", "image.bin",
                                         "--json", "job.json", "erase", "blank", "program", "verify", "read"},
                                        dir.path("one"));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const json j = json::parse(readText(dir.path("one/job.json")));
    EXPECT_EQ(j["error"]["code"], 41);
    EXPECT_EQ(j["error"]["text"],
              "Image block 0 holds data but the boot area (SMP Partition 1) of one block holds no copy of it");
    for (const json& op : j["operations"]) {
        if (op["name"] != "initialize" && op["name"] != "power-down") {
            EXPECT_EQ(op["result_name"], "not run") << op;
        }
    }

    // With the first block erased the job runs; read gives the image back.
    std::fill(image.begin(), image.begin() + kBlockBytes, 0xFF);
    std::filesystem::create_directories(dir.path("erased"));
    std::filesystem::copy_file(dir.path("one/partitions.txt"), dir.path("erased/partitions.txt"));
    writeBytes(dir.path("erased/image.bin"), image);
    runJob("erased", {"--scheme", "120", "--settings", "partitions.txt", "--image", "image.bin", "--bad", "2:3",
                      "--read-out", "read.bin", "--json", "job.json", "erase", "blank", "program", "verify", "read"});
    EXPECT_EQ(readBytes(dir.path("erased/read.bin")), image);
}

// Schemes 66 and 215 program nothing outside the partitions: image blocks 0 and 1 in front of
// partition 1 (blocks 2-31) must be erased. With data there the job stops at initialize and no
// device is touched; with them erased the data blocks land on each socket's good blocks.
TEST(NandprogPartitionSkipOutside, DataInFrontOfPartition1IsRefusedAndAnErasedGapIsProgrammedAround)
{
    constexpr u32 kBlocks = 12;
    const std::vector<PagePartition> parts = {{2, 31, 10 * kPages}};
    const std::vector<std::vector<u32>> bad = {{3}, {2, 11}, {}, {12, 30}};
    std::vector<u8> erasedGap = nandprog::generateImage(kBlocks, 1, nandprog::deviceGeometry()).bytes;
    std::fill(erasedGap.begin(), erasedGap.begin() + static_cast<long>(2 * kBlockBytes), 0xFF);
    TempDir dir;
    std::ofstream(dir.path("partitions.txt")) << settingsText(parts);
    writeBytes(dir.path("gap.bin"), erasedGap);
    for (const char* scheme : {"66", "215"}) {
        SCOPED_TRACE(testing::Message() << "scheme " << scheme);
        InProcessResult out = runInProcess({"--scheme", scheme, "--settings", "partitions.txt", "--image-blocks",
                                            std::to_string(kBlocks), "--json", "job.json", "erase", "blank",
                                            "program", "verify", "read"},
                                           dir.path());
        EXPECT_EQ(out.status, 2) << out.out << out.err;
        json j = json::parse(readText(dir.path("job.json")));
        EXPECT_EQ(j["error"]["code"], 41);
        EXPECT_EQ(j["error"]["text"], "Image block 0 holds data but lies in no partition");
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize error", "erase not run", "blank not run", "program not run",
                                            "verify not run", "read not run"}));
        for (size_t s = 0; s < 4; ++s)
            for (u32 d = 0; d < 64; ++d)
                ASSERT_TRUE(out.devices[s].erased(d)) << "socket " << s + 1 << " block " << d;

        std::vector<std::string> args = {"--scheme",   scheme,     "--settings", "partitions.txt", "--image",
                                         "gap.bin",    "--read-out", "read.bin", "--json",         "job.json",
                                         "erase",      "blank",    "program",    "verify",         "read"};
        const std::vector<std::string> more = badArgs(bad);
        args.insert(args.end(), more.begin(), more.end());
        out = runInProcess(args, dir.path());
        ASSERT_EQ(out.status, 0) << out.out << out.err;
        EXPECT_EQ(readBytes(dir.path("read.bin")), erasedGap);
        for (size_t s = 0; s < 4; ++s) {
            EXPECT_TRUE(out.devices[s].erased(0) && out.devices[s].erased(1)) << "socket " << s + 1;
            // Image blocks 2-11 on the socket's good blocks from block 2 on.
            u32 d = 2;
            for (u32 img = 2; img < kBlocks; ++img, ++d) {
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

// Jobs refused at power-up with error 41, before erase: selected image blocks with data that lie
// in no partition (they have no device block on any socket), and a boot area whose copies lie
// beyond the image (on x8-2k, 64 pages a block: boot area pages 1023-2047 are blocks 15-31).
TEST(NandprogPartitionSkipRefusals, DataOnNoDeviceBlockAndCopiesBeyondTheImageAreRefusedAtPowerUp)
{
    struct Case {
        const char* name;
        std::vector<PagePartition> parts;
        std::vector<std::string> args;
        std::string text;
        std::vector<u32> erased;  // blocks erased in a generated image of 64 blocks; none: the runner's image
    };
    const Case cases[] = {
        // The boot area's reserve (block 7) erased: the scheme does not program it and would
        // refuse its data first.
        {"boot_area_and_data_outside", {{0, 7, 0}, {16, 63, 48 * kPages}}, {"--scheme", "120"},
         "Image block 8 holds data the bad block scheme places on no device block", {7}},
        {"no_boot_area_data_outside", {{0, 7, 8 * kPages}}, {"--scheme", "149", "--image-blocks", "16"},
         "Image block 8 holds data the bad block scheme places on no device block", {}},
        {"boot_area_beyond_the_image", {{15, 31, 0}}, {"--scheme", "120", "--geometry", "x8-2k", "--image-blocks", "2"},
         "Image blocks 15 to 30 hold the bad block scheme's own data, beyond the 2 blocks of the image", {}},
    };
    TempDir dir;
    std::vector<pid_t> pids;
    for (const Case& c : cases) {
        std::filesystem::create_directories(dir.path(c.name));
        std::ofstream(dir.path(std::string(c.name) + "/partitions.txt")) << settingsText(c.parts);
        std::vector<std::string> args = c.args;
        if (!c.erased.empty()) {
            std::vector<u8> image = nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
            for (u32 b : c.erased)
                std::fill_n(image.begin() + static_cast<long>(b * kBlockBytes), kBlockBytes, 0xFF);
            writeBytes(dir.path(std::string(c.name) + "/image.bin"), image);
            args.insert(args.end(), {"--image", "image.bin"});
        }
        args.insert(args.end(), {"--settings", "partitions.txt", "--json", "job.json", "erase", "program", "verify"});
        pids.push_back(startNandprog(args, dir.path(c.name)));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string job = dir.path(cases[i].name);
        const ProcessResult r = waitNandprog(pids[i], job);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        const json j = json::parse(readText(job + "/job.json"));
        EXPECT_EQ(j["error"]["code"], 41);
        EXPECT_EQ(j["error"]["text"], cases[i].text);
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                            "verify not run", "power-down done"}));
    }
}

}  // namespace
