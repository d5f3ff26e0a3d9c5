// A read job of the read-back scheme through the runner's job driver in this process, on this
// module's device: the devices loaded with contents of their own (as --load loads them), a window of chip blocks moved to image block 0, and
// the read-out holding exactly the window's blocks of the master socket, without the blocks
// listed bad on any socket, with the rest of the host's buffer as it was. Programming through
// the scheme: an image with data in a block it gives no pages (outside the window, listed bad)
// is refused before the block walk, and one erased there is programmed at the chip blocks.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;
using json = nlohmann::ordered_json;

// A device's contents: every block's main areas a pattern of the socket and the block, every
// spare area erased (so that no block reads as marked bad).
std::vector<u8> deviceContents(u32 socket)
{
    std::vector<u8> bytes(kBlocks * kBlockBytes, 0xFF);
    for (size_t b = 0; b < kBlocks; ++b)
        for (size_t p = 0; p < 64; ++p) {
            u8* page = bytes.data() + b * kBlockBytes + p * kPageBytes;
            for (size_t i = 0; i < kMainBytes; ++i)
                page[i] = static_cast<u8>(b * 7 + p * 13 + i * 3 + socket * 101);
        }
    return bytes;
}

TEST(NandprogReadBackJobs, AMovedWindowReadsTheMastersBlocksAndLeavesTheRestOfTheBufferUntouched)
{
    TempDir dir;
    const std::vector<u8> master = deviceContents(2);
    const LoadedContents loads = {deviceContents(1), master, {}, {}};

    // Chip blocks 100 to 119 into image blocks 0 to 19; chip block 105 is bad on socket 1 only,
    // 112 on the master.
    const InProcessResult r = runInProcess({"--sockets", "1,2", "--master", "2", "--scheme", "0x8C", "--set",
                                            "BBM RB: Move Read Blocks=1", "--set", "BBM RB: Read Chip Blocks From=100",
                                            "--set", "BBM RB: Total Read Blocks=20", "--bad", "1:105", "--bad", "2:112",
                                            "--json", "job.json", "read"},
                                           dir.path(), {}, loads);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["scheme"]["number"], 0x8C);
    EXPECT_EQ(j["scheme"]["name"], "BBM_ReadBack");
    EXPECT_EQ(operationResults(j),
              (std::vector<std::string>{"initialize done", "power-up done", "read ok", "power-down done"}));
    const json& log = j["event_log"];
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "#100th ~ #119th blocks of the chip will located from 0th ~ #19th blocks of the image file.\n"),
              log.end())
        << log;
    for (size_t s = 0; s < 2; ++s)
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;

    // The buffer is the image's size (64 blocks), filled with 0xFF before the read.
    const std::vector<u8> read = readBytes(dir.path("read.bin"));
    ASSERT_EQ(read.size(), 64 * kBlockBytes);
    std::string wrong;
    for (size_t b = 0; b < 64; ++b) {
        const bool readIn = b < 20 && b != 5 && b != 12;
        if (readIn ? !blockIs(read, b, master, 100 + b) : !blockErased(read, b))
            wrong += " " + std::to_string(b);
    }
    EXPECT_EQ(wrong, "") << ": image blocks of the read-out not as they should be";
}

// An image of `blocks` blocks: main areas a pattern of the block, spare areas erased; the
// blocks in `erasedBlocks` erased.
std::vector<u8> patternImage(size_t blocks, const std::vector<size_t>& erasedBlocks)
{
    std::vector<u8> bytes(blocks * kBlockBytes, 0xFF);
    for (size_t b = 0; b < blocks; ++b) {
        if (std::find(erasedBlocks.begin(), erasedBlocks.end(), b) != erasedBlocks.end())
            continue;
        for (size_t p = 0; p < 64; ++p)
            for (size_t i = 0; i < kMainBytes; ++i)
                bytes[b * kBlockBytes + p * kPageBytes + i] = static_cast<u8>(b * 31 + p * 5 + i);
    }
    return bytes;
}

struct ProgramCase {
    const char* name;
    std::vector<std::string> settings;
    std::vector<size_t> erasedBlocks;  // of the 8-block image
    std::string refusal;               // empty: the job passes
};

TEST(NandprogReadBackJobs, ProgramRefusesDataInTheBlocksTheSchemeGivesNoPages)
{
    // Chip block 3 is bad on socket 2, block 5 on socket 4.
    const std::vector<ProgramCase> cases = {
        {"listed bad block holding data", {}, {}, "Image block 3 holds data the bad block scheme places on no device block"},
        {"block before the window holding data",
         {"BBM RB: Read Chip Blocks From=1"},
         {3, 5},
         "Image block 0 holds data the bad block scheme places on no device block"},
        {"blocks left out erased", {"BBM RB: Read Chip Blocks From=1"}, {0, 3, 5}, ""},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<u8> image = patternImage(8, c.erasedBlocks);
        writeBytes(dir.path("image.bin"), image);
        std::vector<std::string> args = {"--scheme", "0x8C", "--image", "image.bin", "--bad", "2:3", "--bad", "4:5"};
        for (const std::string& s : c.settings)
            args.insert(args.end(), {"--set", s});
        args.insert(args.end(), {"erase", "program", "verify"});
        const InProcessResult r = runInProcess(args, dir.path());
        for (size_t s = 0; s < 4; ++s)
            for (size_t b = 0; b < 8; ++b) {
                if ((s == 1 && b == 3) || (s == 3 && b == 5))
                    continue;
                const bool programmed = c.refusal.empty() && std::find(c.erasedBlocks.begin(), c.erasedBlocks.end(), b) ==
                                                                 c.erasedBlocks.end();
                if (programmed) {
                    EXPECT_TRUE(blockIs(r.devices[s].block(b), 0, image, b)) << "socket " << s + 1 << " block " << b;
                } else {
                    EXPECT_TRUE(r.devices[s].erased(b)) << "socket " << s + 1 << " block " << b;
                }
            }
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    }
}

}  // namespace
