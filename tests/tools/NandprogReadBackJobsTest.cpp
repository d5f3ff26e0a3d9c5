// A read job of the read-back scheme through the runner's job driver in this process, on this
// module's device: the devices loaded with contents of their own (as --load loads them), a window of chip blocks moved to image block 0, and
// the read-out holding exactly the window's blocks of the master socket, without the blocks
// listed bad on any socket, with the rest of the host's buffer as it was.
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

}  // namespace
