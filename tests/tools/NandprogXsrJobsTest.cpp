// A job of "XSR with ADI solution" through the runner's job driver in this process, on four
// sockets with factory bad blocks among the boot code's blocks, in the locked and unlocked areas
// and in the reserved area: erase blank program verify, each device checked block by block
// against a placement worked out here from its bad list (the boot code by skipping, the areas'
// blocks with their replacements, the six control blocks), the control pages and the partition
// page against bytes written out here, their spare codes against the textbook parities.
#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/bbm/replace/PcbBytes.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"

namespace {

using namespace toolstest;
using namespace pcbbytes;
using json = nlohmann::ordered_json;

// The boot code's 3 blocks in blocks 0-7, the locked area 8-19, the unlocked area 20-39, the RBA
// 40-1023. The algorithm hands the scheme the device's image blocks, laid out as the device: its
// blocks 0-39 are the areas' contents (N = 1024 - 984 = 40), 40-45 the six control blocks. The
// scheme programs nothing behind them, so the generated image ends there.
constexpr u32 kBoot = 3;
constexpr u32 kUnlockedStart = 20;
constexpr u32 kRbaStart = 40;
constexpr u32 kDevBlocks = 1024;
constexpr u32 kRbaSize = kDevBlocks - kRbaStart;
constexpr u32 kN = kDevBlocks - kRbaSize;
constexpr u32 kImageBlocks = kN + 6;

const std::vector<std::array<u32, 4>> kPartitions = {{0x1, 0x0, 8, 12}, {0x2, 0x1, 20, 20}};

std::vector<std::string> xsrArgs()
{
    std::vector<std::string> args = {"--scheme", "0xAC", "--image-blocks", std::to_string(kImageBlocks)};
    const auto set = [&args](const std::string& key, u32 v) { args.insert(args.end(), {"--set", key + "=" + std::to_string(v)}); };
    set("Unlocked area: Start block", kUnlockedStart);
    set("RBA area: Number of blocks", kRbaSize);
    set("RBA area: Start block", kRbaStart);
    set("BootCode SizeBlock", kBoot);
    set("Partition Table Format start size", 0);
    const char* const kinds[4] = {"ID", "Attribute", "Start", "Length"};
    for (size_t i = 0; i < kPartitions.size(); ++i)
        for (size_t k = 0; k < 4; ++k)
            set("Partition " + std::to_string(i + 1) + " " + kinds[k], kPartitions[i][k]);
    return args;
}

// Where a socket's blocks go, from its bad list: the boot code on the first good blocks from
// block 0; LPCB #1 and #2 the two highest good blocks, the two RBA blocks and UPCB #1 and #2 the
// four lowest good RBA blocks; each locked-area bad block takes the next good block down from
// below LPCB #2, each unlocked-area one the next good block up from above UPCB #2, in ascending
// order; bad blocks below 8 or in the RBA get none.
struct Placement {
    std::array<u32, 6> control{};  // RBA order: RBA, RBA, UPCB #1, UPCB #2, LPCB #1, LPCB #2
    std::array<u32, kBoot> boot{};
    std::map<u32, u32> replacement;
    std::vector<std::pair<u32, u32>> unlockedMap, lockedMap;  // block, replacement - RBA start
    u32 deviceBlock(u32 img) const
    {
        if (img < kBoot)
            return boot[img];
        const auto it = replacement.find(img);
        return it == replacement.end() ? img : it->second;
    }
};

Placement place(std::vector<u32> bad)
{
    std::sort(bad.begin(), bad.end());
    const auto isBad = [&](u32 b) { return std::find(bad.begin(), bad.end(), b) != bad.end(); };
    Placement p;
    u32 at = 0;
    for (u32 k = 0; k < kBoot; ++k, ++at) {
        while (isBad(at))
            ++at;
        p.boot[k] = at;
    }
    u32 down = kDevBlocks - 1, up = kRbaStart;
    for (u32 k = 4; k < 6; ++k, --down) {
        while (isBad(down))
            --down;
        p.control[k] = down;
    }
    for (u32 k = 0; k < 4; ++k, ++up) {
        while (isBad(up))
            ++up;
        p.control[k] = up;
    }
    for (u32 b : bad) {
        if (b < 8 || b >= kRbaStart)
            continue;
        u32& dir = b < kUnlockedStart ? down : up;
        while (isBad(dir))
            b < kUnlockedStart ? --dir : ++dir;
        const u32 to = b < kUnlockedStart ? dir-- : dir++;
        p.replacement[b] = to;
        (b < kUnlockedStart ? p.lockedMap : p.unlockedMap).emplace_back(b, to - kRbaStart);
    }
    return p;
}

Bytes page(const DeviceContents& d, size_t block, size_t page)
{
    const Bytes b = d.block(block);
    return Bytes(b.begin() + long(page * x16::kPageBytes), b.begin() + long((page + 1) * x16::kPageBytes));
}

// Bad blocks per DUT: the boot code's own blocks (2; 1), one among the boot area's blocks behind
// the boot code (5), the locked area (12, 9), the unlocked area (30, 25), the RBA (its first
// block, one inside) and the device's top (1023, 1022).
const std::vector<std::vector<u32>> kBad = {{2, 12, 30}, {1, kRbaStart, 1023}, {5, 25, kRbaStart + 5}, {1, 3, 9, 1022}};

TEST(NandprogXsrJobs, EachSocketGetsItsBootCodeReplacementsControlBlocksAndPartitionPage)
{
    TempDir dir;
    // Image blocks N to N + 5 erased: every page there is the scheme's own. Image blocks 3-7, the
    // boot area behind the boot code, erased too: the scheme does not program them, and data there
    // is refused at power-up.
    std::vector<u8> image = nandprog::generateImage(kImageBlocks, 1, nandprog::deviceGeometry()).bytes;
    std::fill(image.begin() + static_cast<long>(kN * x16::kBlockBytes), image.end(), 0xFF);
    std::fill(image.begin() + static_cast<long>(kBoot * x16::kBlockBytes), image.begin() + static_cast<long>(8 * x16::kBlockBytes),
              0xFF);
    std::vector<std::string> args = withImage(xsrArgs(), dir.path("img.bin"), image);
    const std::vector<std::string> more = badArgs(kBad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--json", "job.json", "erase", "blank", "program", "verify"});
    const InProcessResult r = runInProcess(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");  // every setting given was asked for
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_TRUE(j["error"].is_null()) << j["error"];
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;
        EXPECT_EQ(j["sockets"][s]["failures"], json::array()) << s;
    }
    const json& log = j["event_log"];
    for (const char* line : {"m_usRBAStartNo=40, m_usRBABlkAmount=984 m_dwBootLoaderBlks = 3", "m_UnlockedAreaStartBlk=20"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << log;

    const Bytes blank(x16::kPageBytes, 0xFF), blankChunk(16, 0xFF);
    const Bytes emptyMap = MapMain({}, 2048);
    const Bytes info = PartInfoMain(kPartitions, 2048);
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const DeviceContents& d = r.devices[s];
        ASSERT_EQ(d.blocks(), kDevBlocks);
        const Placement p = place(kBad[s]);
        std::vector<bool> used(kDevBlocks, false);
        std::string wrong;
        for (u32 img = 0; img < kN; ++img) {
            if (img >= kBoot && img < 8)
                continue;  // not programmed: the boot area behind the boot code
            const u32 dev = p.deviceBlock(img);
            used[dev] = true;
            if (!x16::blockIs(d.block(dev), 0, image, img))
                wrong += " " + std::to_string(dev) + " (image block " + std::to_string(img) + ")";
        }
        EXPECT_EQ(wrong, "") << "device blocks not holding their image block";

        const u32 upcb1 = p.control[2], upcb2 = p.control[3], lpcb1 = p.control[4], lpcb2 = p.control[5];
        const Bytes uh = HeaderMain("ULOCKPCH", upcb2, 2048), lh = HeaderMain("LOCKPCHD", lpcb2, 2048);
        const Bytes um = MapMain(p.unlockedMap, 2048), lm = MapMain(p.lockedMap, 2048);
        const auto chunk = [](const Bytes& main) { return LargeEccChunk(main, true); };
        EXPECT_EQ(page(d, upcb1, 0), LargePair(uh, chunk(uh), blank, blankChunk));
        EXPECT_EQ(page(d, upcb1, 1), LargePair(um, chunk(um), emptyMap, chunk(emptyMap)));
        EXPECT_EQ(page(d, lpcb1, 0), LargePair(lh, chunk(lh), info, chunk(info)));
        EXPECT_EQ(page(d, lpcb1, 1), LargePair(lm, chunk(lm), emptyMap, chunk(emptyMap)));
        for (u32 k = 0; k < 6; ++k) {
            const u32 blk = p.control[k];
            used[blk] = true;
            for (size_t pg = (k == 2 || k == 4) ? 2 : 0; pg < 64; ++pg)
                EXPECT_EQ(page(d, blk, pg), blank) << "control block " << k << " (" << blk << ") page " << pg;
        }
        // Every other block erased, or holding only its factory mark.
        std::string others;
        for (u32 b = 0; b < kDevBlocks; ++b) {
            if (used[b])
                continue;
            const bool isBad = std::find(kBad[s].begin(), kBad[s].end(), b) != kBad[s].end();
            if (isBad ? !x16::blockMarked(d.block(b), 0) : !x16::blockErased(d.block(b), 0))
                others += " " + std::to_string(b);
        }
        EXPECT_EQ(others, "") << "blocks that should be erased or only marked";
    }
}

// An image ending before the last control block never reaches a device: power-up refuses it
// with error 41, and erase does not run.
TEST(NandprogXsrJobs, AnImageShortOfTheControlBlocksIsRefusedAtPowerUp)
{
    TempDir dir;
    std::vector<std::string> args = xsrArgs();
    *(std::find(args.begin(), args.end(), "--image-blocks") + 1) = std::to_string(kImageBlocks - 2);
    args.insert(args.end(), {"--bad", "1:3", "--json", "job.json", "erase", "blank", "program", "verify"});
    const InProcessResult r = runInProcess(args, dir.path());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["error"]["code"], 41);
    EXPECT_EQ(j["error"]["text"], "Image blocks 40 to 45 hold the bad block scheme's own data, beyond the 44 blocks of the image");
    EXPECT_EQ(operationResults(j), (std::vector<std::string>{"initialize done", "power-up error", "erase not run",
                                                             "blank not run", "program not run", "verify not run",
                                                             "power-down done"}));
}

// Every page of the six control blocks is the scheme's own: an image with one byte of data in
// one of image blocks 40 to 45 is refused at power-up with error 41, before erase touches a
// device; the unlocked area's last block beside them reaches the device (at block 39, no bad
// blocks).
TEST(NandprogXsrJobs, AnImageWithDataInAControlBlockIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        const char* geometry;
        u32 block;
        size_t page;
        size_t byte;
        bool refused;
    };
    const Case cases[] = {
        {"x16", kN, 0, 0, true},          {"x16", kN + 2, 0, 1500, true},   {"x16", kN + 4, 1, 2048, true},
        {"x16", kN + 5, 63, 2111, true},  {"x8-512", kN + 3, 2, 7, true},  {"x16", kN - 1, 63, 2111, false},
        {"x8-512", kN - 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.geometry) + " block " + std::to_string(c.block) + " page " +
                     std::to_string(c.page) + " byte " + std::to_string(c.byte));
        TempDir dir;
        const nandprog::Geometry g = nandprog::geometryNamed(c.geometry);
        std::vector<u8> image(kImageBlocks * g.blockBytes(), 0xFF);
        const size_t inBlock = c.page * g.pageBytes() + c.byte;
        image[c.block * g.blockBytes() + inBlock] = 0x5A;
        std::vector<std::string> args = withImage(xsrArgs(), dir.path("img.bin"), image);
        // The RBA to the device's end.
        *(std::find(args.begin(), args.end(), "RBA area: Number of blocks=" + std::to_string(kRbaSize))) =
            "RBA area: Number of blocks=" + std::to_string(g.blocks - kRbaStart);
        args.insert(args.end(), {"--geometry", c.geometry, "--json", "job.json", "erase", "program", "verify"});
        const InProcessResult r = runInProcess(args, dir.path());
        const json j = json::parse(readText(dir.path("job.json")));
        if (!c.refused) {
            ASSERT_EQ(r.status, 0) << r.err;
            for (size_t s = 0; s < 4; ++s)
                EXPECT_EQ(r.devices[s].block(kRbaStart - 1)[inBlock], 0x5A) << s;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(j["error"]["code"], 41);
        EXPECT_EQ(j["error"]["text"], "Image block " + std::to_string(c.block) +
                                          " holds data where the bad block scheme writes its own data");
        EXPECT_EQ(operationResults(j), (std::vector<std::string>{"initialize done", "power-up error", "erase not run",
                                                                 "program not run", "verify not run",
                                                                 "power-down done"}));
        for (size_t s = 0; s < 4; ++s)
            for (u32 b : {kRbaStart, kRbaStart + 2, g.blocks - 1}) {
                const std::vector<u8> block = r.devices[s].block(b);
                EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](u8 v) { return v == 0xFF; })) << s << "/" << b;
            }
    }
}

}  // namespace
