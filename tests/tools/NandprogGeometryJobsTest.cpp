// A job on each device preset through nandprog as a process: erase, blank, program, verify and
// read of a few blocks on four sockets with factory bad blocks, the summary and the dumps in the
// preset's page layout, and the dumps loaded again.
#include <sys/types.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using json = nlohmann::ordered_json;

// size bytes of the file from offset.
std::vector<u8> readRange(const std::string& path, u64 offset, size_t size)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<u8> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

struct PresetCase {
    const char* geometry;
    const char* description;
    u32 blocks;
    u32 pagesPerBlock;
    u32 mainBytes;
    u32 spareBytes;
    const char* badMark;  // --bad-mark, or NULL for the wide form
    // The 0x00 bytes of a bad block's dump: offsets within the block.
    std::vector<u32> markBytes() const
    {
        const u32 page = mainBytes + spareBytes;
        std::vector<u32> at;
        if (badMark == nullptr) {  // every spare byte of pages 0 and 1
            for (u32 p = 0; p < 2; ++p)
                for (u32 i = mainBytes; i < page; ++i)
                    at.push_back(p * page + i);
        } else {  // "5:0": spare byte 5 of page 0 (every case here is x8)
            const std::string m = badMark;
            const u32 item = static_cast<u32>(std::stoul(m.substr(0, m.find(':'))));
            const u32 p = static_cast<u32>(std::stoul(m.substr(m.find(':') + 1)));
            at.push_back(p * page + mainBytes + item);
        }
        return at;
    }
};

const PresetCase kCases[] = {
    {"x16", "x16, 1024 blocks of 64 pages of 1024 + 32 words (this module's device)", 1024, 64, 2048, 64, nullptr},
    {"x16-2048", "x16, 2048 blocks of 64 pages of 1024 + 32 words", 2048, 64, 2048, 64, nullptr},
    {"x8-2k", "x8, 1024 blocks of 64 pages of 2048 + 64 bytes", 1024, 64, 2048, 64, nullptr},
    {"x8-512", "x8, 4096 blocks of 32 pages of 512 + 16 bytes", 4096, 32, 512, 16, nullptr},
    {"x8-4k", "x8, 1024 blocks of 64 pages of 4096 + 128 bytes", 1024, 64, 4096, 128, nullptr},
    // The narrow form at the small-page device's own mark position.
    {"x8-512", "x8, 4096 blocks of 32 pages of 512 + 16 bytes", 4096, 32, 512, 16, "5:0"},
};

// Socket 1 has bad block 1, socket 3 bad blocks 2 and 4: Skip Bad Blocks puts image blocks 0-2
// on device blocks 0, 2, 3 of socket 1 and 0, 1, 3 of socket 3.
const std::vector<std::string> kBad = {"--bad", "1:1", "--bad", "3:2,4"};

std::vector<std::string> withMark(std::vector<std::string> args, const PresetCase& c)
{
    if (c.badMark != nullptr)
        args.insert(args.end(), {"--bad-mark", c.badMark});
    return args;
}

TEST(NandprogGeometryJobs, EveryPresetProgramsVerifiesReadsAndDumpsInItsPageLayout)
{
    TempDir dir;
    const size_t n = std::size(kCases);
    std::vector<std::string> dirs;
    std::vector<pid_t> jobs;
    // The jobs run side by side, each in a directory of its own.
    for (size_t i = 0; i < n; ++i) {
        const PresetCase& c = kCases[i];
        dirs.push_back(dir.path("job" + std::to_string(i)));
        std::filesystem::create_directories(dirs.back());
        std::vector<std::string> args = {"--geometry", c.geometry, "--image-blocks", "3", "--dump", "out", "--json",
                                         "job.json", "erase", "blank", "program", "verify", "read"};
        args.insert(args.begin(), kBad.begin(), kBad.end());
        jobs.push_back(startNandprog(withMark(args, c), dirs.back()));
    }
    std::vector<ProcessResult> results;
    for (size_t i = 0; i < n; ++i)
        results.push_back(waitNandprog(jobs[i], dirs[i]));

    for (size_t i = 0; i < n; ++i) {
        const PresetCase& c = kCases[i];
        const std::string what = std::string(c.geometry) + (c.badMark ? std::string(" --bad-mark ") + c.badMark : "");
        const ProcessResult& r = results[i];
        const u64 pageBytes = c.mainBytes + c.spareBytes;
        const u64 blockBytes = pageBytes * c.pagesPerBlock;
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_NE(r.out.find("\n  geometry    " + std::string(c.geometry) + ": " + c.description + "\n"),
                  std::string::npos)
            << what << "\n" << r.out;
        EXPECT_NE(r.out.find("\n  image       3 blocks, " + std::to_string(3 * blockBytes) + " bytes, generated, seed 1\n"),
                  std::string::npos)
            << what << "\n" << r.out;
        for (const char* line : {"  socket 1  passed      bad blocks 1: 1\n", "  socket 2  passed      bad blocks 0\n",
                                 "  socket 3  passed      bad blocks 2: 2 4\n", "  socket 4  passed      bad blocks 0\n"})
            EXPECT_NE(r.out.find(line), std::string::npos) << what << ": " << line << r.out;

        const json j = json::parse(readText(dirs[i] + "/job.json"), nullptr, false);
        ASSERT_TRUE(j.is_object()) << what;
        EXPECT_EQ(j["geometry"]["name"], c.geometry);
        EXPECT_EQ(j["geometry"]["blocks"], c.blocks) << what;
        EXPECT_EQ(j["geometry"]["page_bytes"], pageBytes) << what;
        EXPECT_EQ(j["sockets"][0]["found_bad_blocks"]["listed"], json({1})) << what;
        EXPECT_EQ(j["sockets"][2]["found_bad_blocks"]["listed"], json({2, 4})) << what;
        for (const json& op : j["operations"])
            EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << what << ": " << op;

        // The image as the runner generates it for this geometry; the read gives it back.
        const std::vector<u8> image = nandprog::generateImage(3, 1, nandprog::geometryNamed(c.geometry)).bytes;
        ASSERT_EQ(image.size(), 3 * blockBytes) << what;
        EXPECT_TRUE(readBytes(dirs[i] + "/read.bin") == image) << what;
        const auto imageBlock = [&](u32 b) {
            return std::vector<u8>(image.begin() + static_cast<long>(b * blockBytes),
                                   image.begin() + static_cast<long>((b + 1) * blockBytes));
        };

        // The dumps: the device's size, the image at the good blocks, the marks at the bad ones.
        std::vector<u8> bad(blockBytes, 0xFF);
        for (u32 at : c.markBytes())
            bad[at] = 0x00;
        const std::vector<u8> erased(blockBytes, 0xFF);
        const struct {
            int socket;
            u32 block;
            const std::vector<u8> expected;
            const char* holds;
        } blocks[] = {
            {1, 0, imageBlock(0), "image block 0"}, {1, 1, bad, "a factory mark"},   {1, 2, imageBlock(1), "image block 1"},
            {1, 3, imageBlock(2), "image block 2"}, {1, 4, erased, "nothing"},       {2, 2, imageBlock(2), "image block 2"},
            {3, 2, bad, "a factory mark"},          {3, 3, imageBlock(2), "image block 2"}, {3, 4, bad, "a factory mark"},
            {4, c.blocks - 1, erased, "nothing"},
        };
        for (int s = 1; s <= 4; ++s)
            EXPECT_EQ(std::filesystem::file_size(dirs[i] + "/out/socket" + std::to_string(s) + ".bin"),
                      blockBytes * c.blocks)
                << what;
        for (const auto& b : blocks) {
            const std::string file = dirs[i] + "/out/socket" + std::to_string(b.socket) + ".bin";
            EXPECT_TRUE(readRange(file, b.block * blockBytes, blockBytes) == b.expected)
                << what << ": socket " << b.socket << " block " << b.block << " does not hold " << b.holds;
        }
    }

    // Loaded again, the dumps are the devices: the marks are factory bad blocks where the
    // geometry's records look for them, and the image verifies.
    jobs.clear();
    for (size_t i = 0; i < n; ++i)
        jobs.push_back(startNandprog(withMark({"-q", "--geometry", kCases[i].geometry, "--image-blocks", "3", "--sockets",
                                               "1,3", "--load", "out", "--json", "again.json", "verify"},
                                              kCases[i]),
                                     dirs[i]));
    for (size_t i = 0; i < n; ++i) {
        const std::string what = kCases[i].geometry;
        const ProcessResult r = waitNandprog(jobs[i], dirs[i]);
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        const json j = json::parse(readText(dirs[i] + "/again.json"), nullptr, false);
        ASSERT_TRUE(j.is_object()) << what;
        EXPECT_EQ(j["sockets"][0]["bad_blocks"], json({1})) << what;
        EXPECT_EQ(j["sockets"][2]["bad_blocks"], json({2, 4})) << what;
        EXPECT_EQ(j["sockets"][0]["passed"], true) << what;
        EXPECT_EQ(j["sockets"][2]["passed"], true) << what;
    }
}

}  // namespace
