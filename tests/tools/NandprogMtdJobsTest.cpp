// "MTK_MTD_MP" (0xD5) jobs through the runner's job driver in this process, on this module's
// device (x16, 1024 blocks of 64 pages of 1024 + 32 words), four sockets with different bad
// blocks: each partition's data at its physical start and then on the socket's good blocks,
// skipped from that start, the blocks behind each partition's data left erased; and an image
// with data outside every partition refused before any device is touched.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;
using Bytes = std::vector<u8>;

constexpr u32 kBlockMain = 64 * 2048;  // main-area bytes a block: the settings' unit

struct MtdPart {
    u32 start;   // device block
    u32 blocks;  // blocks of data
};

// Partition 0 at 0 (4 blocks), 1 at 10 (3 blocks), 2 at 16 (1 block), 3 at 20 (2 blocks): image
// blocks 0-3, 4-6, 7, 8-9.
const std::vector<MtdPart> kParts = {{0, 4}, {10, 3}, {16, 1}, {20, 2}};
constexpr u32 kImageBlocks = 10;

// Socket 1: a block of partition 0; 2: partition 1's first block; 3: blocks of partitions 0 and
// 3 and one in no partition; 4: two of partition 1's and one behind the image.
const std::vector<std::vector<u32>> kBad = {{2}, {10}, {1, 5, 21}, {11, 12, 700}};

std::vector<std::string> mtdArgs(u32 imageBlocks, const std::vector<MtdPart>& parts)
{
    std::vector<std::string> args = {"--scheme", "0xD5", "--image-blocks", std::to_string(imageBlocks)};
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string n = std::to_string(i);
        if (parts[i].start != ~0u)
            args.insert(args.end(), {"--set", "Partition " + n + " Physical Start=" + std::to_string(parts[i].start * kBlockMain)});
        args.insert(args.end(), {"--set", "Partition " + n + " Data Size=" + std::to_string(parts[i].blocks * kBlockMain)});
    }
    return args;
}

bool isBad(const std::vector<u32>& bad, u32 b) { return std::find(bad.begin(), bad.end(), b) != bad.end(); }

TEST(NandprogMtdJobs, EachPartitionsDataAtItsPhysicalStartThenOnItsGoodBlocks)
{
    TempDir dir;
    std::vector<std::string> args = mtdArgs(kImageBlocks, kParts);
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), {"erase", "program", "verify"});
    const InProcessResult out = runInProcess(args, dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;

    const Bytes image = nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
    const auto imageBlock = [&](u32 b) {
        return Bytes(image.begin() + static_cast<long>(b * kBlockBytes), image.begin() + static_cast<long>((b + 1) * kBlockBytes));
    };
    // Where each image block must be, worked out here: the partition's blocks from its start on,
    // passing over the socket's bad blocks from that start (those in front do not count).
    const std::vector<std::vector<std::pair<u32, u32>>> want = {
        {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 10}, {5, 11}, {6, 12}, {7, 16}, {8, 20}, {9, 21}},
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 11}, {5, 12}, {6, 13}, {7, 16}, {8, 20}, {9, 21}},
        {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 10}, {5, 11}, {6, 12}, {7, 16}, {8, 20}, {9, 22}},
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 10}, {5, 13}, {6, 14}, {7, 16}, {8, 20}, {9, 21}},
    };
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const DeviceContents& dev = out.devices[static_cast<size_t>(s)];
        ASSERT_TRUE(dev.present());
        std::vector<u32> used;
        for (const auto& [img, d] : want[static_cast<size_t>(s)]) {
            EXPECT_FALSE(isBad(kBad[static_cast<size_t>(s)], d)) << d;
            EXPECT_TRUE(dev.block(d) == imageBlock(img)) << "image block " << img << " on device block " << d;
            used.push_back(d);
        }
        // The blocks up to the next partition and behind the last one are erased.
        for (u32 d = 0; d < 30; ++d)
            if (!isBad(kBad[static_cast<size_t>(s)], d) && std::find(used.begin(), used.end(), d) == used.end()) {
                EXPECT_TRUE(dev.erased(d)) << "device block " << d;
            }
    }
}

TEST(NandprogMtdJobs, AnImageWithDataOutsideEveryPartitionIsRefusedBeforeAnyDeviceIsTouched)
{
    // Partitions of 7 blocks of data, an image of 9.
    TempDir dir;
    std::vector<std::string> args = mtdArgs(9, {{0, 4}, {10, 3}});
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), {"erase", "program", "verify"});
    const InProcessResult out = runInProcess(args, dir.path());
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.err.find("Image block 7 holds data but lies in no partition"), std::string::npos) << out.err;
    for (int s = 0; s < 4; ++s)
        for (u32 d = 0; d < 30; ++d)
            if (!isBad(kBad[static_cast<size_t>(s)], d)) {
                EXPECT_TRUE(out.devices[static_cast<size_t>(s)].erased(d)) << "socket " << s + 1 << " block " << d;
            }
}

}  // namespace
