// A job of "Samsung GBBM2.2 For PIA File" through the runner's job driver in this process, on four
// sockets with factory bad blocks in the locked area, the unlocked area, below the user area and
// in the reserved area: erase blank program verify, the devices checked block by block against a
// placement worked out here from the bad lists, and each socket's six control blocks against pages
// written out here (five page kinds, the partition page from --set, one-sector maps with their head
// sectors, every spare chunk with the scheme's 4-byte code from the textbook 512-byte Hamming code
// and a bit count).
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/bbm/replace/PiaBytes.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using namespace pcbbytes;
using json = nlohmann::ordered_json;

// User area from block 2, locked area 2-19, unlocked area 20-39, the RBA from block 40 to the
// device's end: the user area takes N = 38 image blocks and image blocks 38-43 stand for the six
// control blocks.
constexpr u32 kUnlockedStart = 20;
constexpr u32 kRbaStart = 40;
constexpr u32 kUbaStart = 2;
constexpr u32 kN = kRbaStart - kUbaStart;
constexpr u32 kImageBlocks = kN + 6;
constexpr u32 kBlocks = 1024;

// Two partitions, the first not at block 0: 1 + 2 placed, but only two were read.
std::vector<std::string> jobArgs()
{
    std::vector<std::string> args = {"--scheme", "0x4D", "--geometry", "x8-2k", "--image-blocks",
                                     std::to_string(kImageBlocks)};
    const std::vector<std::pair<std::string, u32>> values = {
        {"Partition 1 ID", 0x10},      {"Partition 1 Attribute", 1},     {"Partition 1 Start", 2},
        {"Partition 1 Length", 18},    {"Partition 2 ID", 0x20},         {"Partition 2 Attribute", 2},
        {"Partition 2 Start", 20},     {"Partition 2 Length", 20},       {"Partition Table Format start size", 0},
        {"Unlocked area: Start block", kUnlockedStart}, {"RBA area: Number of blocks", kBlocks - kRbaStart},
        {"RBA area: Start block", kRbaStart},           {"UBA area: Start block", kUbaStart}};
    for (const auto& v : values)
        args.insert(args.end(), {"--set", v.first + "=" + std::to_string(v.second)});
    return args;
}

// Where a socket's blocks go, worked out from its bad list: LPCB #1 and #2 its two highest good
// blocks, its four lowest good RBA blocks the two RBA blocks and UPCB #1 and #2; each locked-area
// bad block (and one below the user area) takes the next good block downward from below LPCB #2,
// each unlocked-area bad block the next good block upward from above UPCB #2, in ascending order.
struct Placement {
    u32 rba[2] = {}, upcb[2] = {}, lpcb[2] = {};
    std::map<u32, u32> replacement;
    std::vector<std::pair<u32, u32>> unlockedMap, lockedMap;
    u32 deviceBlock(u32 img) const
    {
        const u32 d = img + kUbaStart;
        const auto it = replacement.find(d);
        return it == replacement.end() ? d : it->second;
    }
};

Placement place(const std::vector<u32>& bad)
{
    const auto isBad = [&](u32 b) { return std::find(bad.begin(), bad.end(), b) != bad.end(); };
    Placement p;
    u32 down = kBlocks - 1;
    for (u32& l : p.lpcb) {
        while (isBad(down))
            --down;
        l = down--;
    }
    u32 up = kRbaStart;
    for (u32* b : {&p.rba[0], &p.rba[1], &p.upcb[0], &p.upcb[1]}) {
        while (isBad(up))
            ++up;
        *b = up++;
    }
    std::vector<u32> sorted = bad;
    std::sort(sorted.begin(), sorted.end());
    for (u32 b : sorted) {
        if (b >= kRbaStart)
            continue;
        u32 to;
        if (b < kUnlockedStart) {
            while (isBad(down))
                --down;
            to = down--;
            p.lockedMap.emplace_back(b, to - kRbaStart);
        } else {
            while (isBad(up))
                ++up;
            to = up++;
            p.unlockedMap.emplace_back(b, to - kRbaStart);
        }
        p.replacement[b] = to;
    }
    return p;
}

// Bad blocks per DUT: locked-area (5, 2) and unlocked-area (30, 25, 39) blocks, one below the user
// area (1), RBA blocks (its first, one inside) and the device's last two.
const std::vector<std::vector<u32>> kBad = {{5, 30}, {kRbaStart, kBlocks - 1}, {2, 25, kRbaStart + 10},
                                            {1, 39, kBlocks - 2}};

// Every block of a socket: the user area's image blocks at their device blocks, the control
// pages as written out here, every other good block erased.
void expectSocket(const DeviceContents& dev, const std::vector<u8>& image, const std::vector<u32>& bad,
                  const std::string& what)
{
    SCOPED_TRACE(what);
    const size_t pageBytes = 2112, blockBytes = 64 * pageBytes;
    ASSERT_EQ(dev.blocks(), kBlocks);
    ASSERT_EQ(dev.blockBytes(), blockBytes);
    const auto page = [&](u32 block, size_t p) {
        const std::vector<u8> b = dev.block(block);
        return Bytes(b.begin() + long(p * pageBytes), b.begin() + long((p + 1) * pageBytes));
    };
    const Placement p = place(bad);
    std::vector<bool> checked(kBlocks, false);
    std::string wrong;
    for (u32 img = 0; img < kN; ++img) {
        const u32 d = p.deviceBlock(img);
        checked[d] = true;
        const std::vector<u8> b = dev.block(d);
        if (!std::equal(b.begin(), b.end(), image.begin() + long(img * blockBytes)))
            wrong += " " + std::to_string(d) + " (image block " + std::to_string(img) + ")";
    }
    EXPECT_EQ(wrong, "") << "device blocks not holding their image block";

    // The unlocked header names UPCB #2, the locked header LPCB #1 itself.
    const Bytes uh = HeaderMain("ULOCKPCH", p.upcb[1], 2048), lh = HeaderMain("LOCKPCHD", p.lpcb[0], 2048);
    const Bytes pi = PartInfo22Main({{0x10, 1, 2, 18}, {0x20, 2, 20, 20}}, 2048);
    const Bytes um = MapMain(p.unlockedMap, 2048), lm = MapMain(p.lockedMap, 2048);
    const Bytes uhead = HeadSector(um), lhead = HeadSector(lm);
    const Bytes cuh = PiaChunk(uh), clh = PiaChunk(lh), cpi = PiaChunk(pi), cum = PiaChunk(um), clm = PiaChunk(lm);
    EXPECT_EQ(page(p.upcb[0], 0),
              PiaLargePage({uh.data(), uh.data(), nullptr, nullptr}, {&cuh, &cuh, nullptr, nullptr}, 2048, pageBytes));
    EXPECT_EQ(page(p.upcb[0], 1),
              PiaLargePage({um.data(), um.data(), uhead.data(), uhead.data()}, {&cum, &cum, &cum, &cum}, 2048, pageBytes));
    EXPECT_EQ(page(p.lpcb[0], 0),
              PiaLargePage({lh.data(), lh.data(), pi.data(), pi.data()}, {&clh, &clh, &cpi, &cpi}, 2048, pageBytes));
    EXPECT_EQ(page(p.lpcb[0], 1),
              PiaLargePage({lm.data(), lm.data(), lhead.data(), lhead.data()}, {&clm, &clm, &clm, &clm}, 2048, pageBytes));
    // The rest of UPCB #1 and LPCB #1 erased, UPCB #2 as well on this 2048-word device.
    const Bytes blank(pageBytes, 0xFF);
    for (u32 b : {p.upcb[0], p.upcb[1], p.lpcb[0]})
        for (size_t n = b == p.upcb[1] ? 0 : 2; n < 64; ++n)
            EXPECT_EQ(page(b, n), blank) << "block " << b << " page " << n;
    for (u32 b : {p.rba[0], p.rba[1], p.lpcb[1], p.upcb[0], p.upcb[1], p.lpcb[0]})
        checked[b] = true;

    std::string others;
    for (u32 b = 0; b < kBlocks; ++b) {
        if (checked[b] || std::find(bad.begin(), bad.end(), b) != bad.end())
            continue;
        const std::vector<u8> bytes = dev.block(b);
        if (!std::all_of(bytes.begin(), bytes.end(), [](u8 v) { return v == 0xFF; }))
            others += " " + std::to_string(b);
    }
    EXPECT_EQ(others, "") << "good blocks that should be erased";
}

TEST(NandprogPiaJobs, EachSocketsControlBlocksHoldItsMapsAndThePartitionsWithTheSchemesCode)
{
    TempDir dir;
    // Image blocks N to N + 5 erased: every page there is the scheme's own.
    const nandprog::Geometry g = nandprog::geometryNamed("x8-2k");
    std::vector<u8> image = nandprog::generateImage(kImageBlocks, 1, g).bytes;
    std::fill(image.begin() + static_cast<long>(kN * g.blockBytes()), image.end(), 0xFF);
    std::vector<std::string> args = withImage(jobArgs(), dir.path("img.bin"), image);
    const std::vector<std::string> more = badArgs(kBad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--json", "job.json", "erase", "blank", "program", "verify"});
    const InProcessResult r = runInProcess(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");  // every setting given was asked for
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_TRUE(j["error"].is_null()) << j["error"];
    for (const json& op : j["operations"])
        EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << op;
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;
        EXPECT_EQ(j["sockets"][s]["failures"], json::array()) << s;
    }
    for (size_t s = 0; s < 4; ++s)
        expectSocket(r.devices[s], image, kBad[s], "socket " + std::to_string(s + 1));
}

// An image ending before the last control block never reaches a device: power-up refuses it with
// error 41 and erase does not run.
TEST(NandprogPiaJobs, AnImageShortOfTheControlBlocksIsRefusedAtPowerUp)
{
    TempDir dir;
    std::vector<std::string> args = jobArgs();
    *(std::find(args.begin(), args.end(), "--image-blocks") + 1) = "40";
    args.insert(args.end(), {"--bad", "1:5", "--json", "job.json", "erase", "blank", "program", "verify"});
    const InProcessResult r = runInProcess(args, dir.path());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["error"]["code"], 41);
    EXPECT_EQ(j["error"]["text"],
              "Image blocks 38 to 43 hold the bad block scheme's own data, beyond the 40 blocks of the image");
    EXPECT_EQ(operationResults(j), (std::vector<std::string>{"initialize done", "power-up error", "erase not run",
                                                             "blank not run", "program not run", "verify not run",
                                                             "power-down done"}));
}

// Every page of the six control blocks is the scheme's own, read and verified as such: an image
// with one byte of data in one of image blocks N to N + 5 is refused at power-up with error 41,
// before erase touches a device; the user area's last block beside them reaches the device (at
// block 39, no bad blocks).
TEST(NandprogPiaJobs, AnImageWithDataInAControlBlockIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        const char* geometry;
        u32 block;
        size_t page;
        size_t byte;
        bool refused;
    };
    const Case cases[] = {
        {"x8-2k", kN, 0, 0, true},          {"x8-2k", kN + 2, 0, 2048 + 63, true}, {"x8-2k", kN + 5, 63, 2111, true},
        {"x8-512", kN + 4, 2, 100, true},   {"x8-2k", kN - 1, 63, 2111, false},    {"x8-512", kN - 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.geometry) + " block " + std::to_string(c.block) + " page " +
                     std::to_string(c.page) + " byte " + std::to_string(c.byte));
        TempDir dir;
        const nandprog::Geometry g = nandprog::geometryNamed(c.geometry);
        std::vector<u8> image(kImageBlocks * g.blockBytes(), 0xFF);
        const size_t inBlock = c.page * g.pageBytes() + c.byte;
        image[c.block * g.blockBytes() + inBlock] = 0x5A;
        std::vector<std::string> args = withImage(jobArgs(), dir.path("img.bin"), image);
        *(std::find(args.begin(), args.end(), "x8-2k")) = c.geometry;
        // The RBA to the device's end.
        *(std::find(args.begin(), args.end(), "RBA area: Number of blocks=" + std::to_string(kBlocks - kRbaStart))) =
            "RBA area: Number of blocks=" + std::to_string(g.blocks - kRbaStart);
        args.insert(args.end(), {"--json", "job.json", "erase", "program", "verify"});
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
