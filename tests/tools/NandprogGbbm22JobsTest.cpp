// Jobs of the GBBM 2.2 schemes through the runner's job driver in this process, on four sockets
// with factory bad blocks in the locked area, the unlocked area, below the user area and in the
// reserved area: erase blank program verify, the devices checked block by block against a
// placement worked out here from the bad lists, the six control blocks of each socket against
// pages written out here (the partition page from --set, the EPIA texts from --set-text on the
// 2048-word device, which carries them), each spare chunk's code against the textbook
// 512-byte Hamming code.
#include <algorithm>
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
const char kInf1[] = "SMD board rev. B";
const char kInf2[] = "EPIA info, second text";

std::vector<std::string> jobArgs(const char* scheme, const char* geometry)
{
    std::vector<std::string> args = {"--scheme", scheme, "--geometry", geometry, "--image-blocks",
                                     std::to_string(kImageBlocks)};
    const std::vector<std::pair<std::string, u32>> values = {
        {"NumOfPartEntry", 2},         {"Partition 1 ID", 0x10},         {"Partition 1 Attribute", 1},
        {"Partition 1 Start", 2},      {"Partition 1 Length", 18},       {"Partition 2 ID", 0x20},
        {"Partition 2 Attribute", 2},  {"Partition 2 Start", 20},        {"Partition 2 Length", 20},
        {"Unlocked area: Start block", kUnlockedStart}, {"RBA area: Number of blocks", kBlocks - kRbaStart},
        {"RBA area: Start block", kRbaStart},           {"UBA area: Start block", kUbaStart},
        {"EPIAID", 0x5EED},            {"EPIASize", 0x800}};
    for (const auto& v : values)
        args.insert(args.end(), {"--set", v.first + "=" + std::to_string(v.second)});
    args.insert(args.end(), {"--set-text", std::string("EPIAInf1=") + kInf1, "--set-text",
                             std::string("EPIAInf2=") + kInf2});
    return args;
}

// The generated image (seed 1) with the control blocks' image blocks N to N + 5 erased: every
// page there is the scheme's own.
std::vector<u8> controlErasedImage(const char* geometry)
{
    const nandprog::Geometry g = nandprog::geometryNamed(geometry);
    std::vector<u8> image = nandprog::generateImage(kImageBlocks, 1, g).bytes;
    std::fill(image.begin() + static_cast<long>(kN * g.blockBytes()), image.end(), 0xFF);
    return image;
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

void expectPassed(const InProcessResult& r, const std::string& jsonPath)
{
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");  // every setting given was asked for
    const json j = json::parse(readText(jsonPath));
    EXPECT_TRUE(j["error"].is_null()) << j["error"];
    for (const json& op : j["operations"])
        EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << op;
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;
        EXPECT_EQ(j["sockets"][s]["failures"], json::array()) << s;
    }
}

// Every block of a socket: the user area's image blocks at their device blocks, the control
// pages as written out here, every other good block erased.
void expectSocket(const DeviceContents& dev, const std::vector<u8>& image, const std::vector<u32>& bad, bool epia,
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

    const Bytes uh = HeaderMain("ULOCKPCH", p.upcb[1], 2048), uh2 = HeaderMain("ULOCKPCH", p.upcb[0], 2048);
    const Bytes lh = HeaderMain("LOCKPCHD", p.lpcb[1], 2048);
    const Bytes pi = PartInfo22Main({{0x10, 1, 2, 18}, {0x20, 2, 20, 20}}, 2048);
    const Bytes um = SectorMapMain(p.unlockedMap, 2048), lm = SectorMapMain(p.lockedMap, 2048);
    const Bytes ep = EpiaMain({0xED, 0x5E, 0, 0, 0x00, 0x08, 0, 0}, kInf1, kInf2, 2048);
    const auto pair = [pageBytes](const u8* a, const u8* b) {
        return LargeCodedPage({a, a, b, b}, {true, true, b != nullptr, b != nullptr}, 2048, pageBytes);
    };
    EXPECT_EQ(page(p.upcb[0], 0), pair(uh.data(), epia ? ep.data() : nullptr));
    EXPECT_EQ(page(p.upcb[0], 1), pair(um.data(), um.data() + 512));
    EXPECT_EQ(page(p.lpcb[0], 0), pair(lh.data(), pi.data()));
    EXPECT_EQ(page(p.lpcb[0], 1), pair(lm.data(), lm.data() + 512));
    if (epia) {
        // The second UPCB: the same pages, its header naming the first.
        EXPECT_EQ(page(p.upcb[1], 0), pair(uh2.data(), ep.data()));
        EXPECT_EQ(page(p.upcb[1], 1), pair(um.data(), um.data() + 512));
        const Bytes text = page(p.upcb[1], 0);
        EXPECT_EQ(std::string(text.begin() + 1024 + 8, text.begin() + 1024 + 8 + sizeof kInf1 - 1), kInf1);
    }
    const Bytes blank(pageBytes, 0xFF);
    for (u32 b : {p.upcb[0], p.upcb[1], p.lpcb[0]})
        for (size_t n = epia || b != p.upcb[1] ? 2 : 0; n < 64; ++n)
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

// "GBBM v2.2 for SMD Image Format" on the 8-bit device of 2048 + 64 bytes, whose second UPCB and
// EPIA page are written, and "AMAX GBBM v2.2" on this module's 16-bit device of 1024 + 32 words
// (only UPCB #1 written, no EPIA page), side by side.
TEST(NandprogGbbm22Jobs, EachSocketsSixControlBlocksHoldItsMapsThePartitionsAndTheEpiaTexts)
{
    struct Case {
        const char* name;
        const char* scheme;
        const char* geometry;
        bool epia;
    };
    const Case cases[] = {{"smd_x8_2k", "0x5F", "x8-2k", true}, {"amax_x16", "0x70", "x16", false}};
    TempDir dir;
    SideBySide running;
    for (const Case& c : cases) {
        std::filesystem::create_directories(dir.path(c.name));
        std::vector<std::string> args =
            withImage(jobArgs(c.scheme, c.geometry), dir.path(c.name) + "/img.bin", controlErasedImage(c.geometry));
        const std::vector<std::string> more = badArgs(kBad);
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"--json", "job.json", "erase", "blank", "program", "verify"});
        const std::string cwd = dir.path(c.name);
        running.start([args, cwd] { return runInProcess(args, cwd); });
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const InProcessResult r = running.take(i);
        expectPassed(r, dir.path(c.name) + "/job.json");
        const std::vector<u8> image = controlErasedImage(c.geometry);
        for (size_t s = 0; s < 4; ++s)
            expectSocket(r.devices[s], image, kBad[s], c.epia, "socket " + std::to_string(s + 1));
    }
}

// An image ending before the last control block never reaches a device: power-up refuses it with
// error 41 and erase does not run.
TEST(NandprogGbbm22Jobs, AnImageShortOfTheControlBlocksIsRefusedAtPowerUp)
{
    TempDir dir;
    for (const char* scheme : {"0x5F", "0x70"}) {
        SCOPED_TRACE(scheme);
        std::vector<std::string> args = jobArgs(scheme, "x16");
        *(std::find(args.begin(), args.end(), "--image-blocks") + 1) = "40";
        args.insert(args.end(), {"--bad", "1:5", "--json", "job.json", "erase", "blank", "program", "verify"});
        const InProcessResult r = runInProcess(args, dir.path());
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        const json j = json::parse(readText(dir.path("job.json")));
        EXPECT_EQ(j["error"]["code"], 41);
        EXPECT_EQ(j["error"]["text"],
                  "Image blocks 38 to 43 hold the bad block scheme's own data, beyond the 40 blocks of the image");
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "blank not run",
                                            "program not run", "verify not run", "power-down done"}));
    }
}

// Every page of the six control blocks is the scheme's own: an image with one byte of data in
// one of image blocks N to N + 5 is refused at power-up with error 41, before erase touches a
// device; the user area's last block beside them reaches the device (at block 39, no bad blocks).
TEST(NandprogGbbm22Jobs, AnImageWithDataInAControlBlockIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        const char* scheme;
        const char* geometry;
        u32 block;
        size_t page;
        size_t byte;
        bool refused;
    };
    const Case cases[] = {
        {"0x5F", "x8-2k", kN, 0, 0, true},          {"0x5F", "x8-2k", kN + 3, 63, 2111, true},
        {"0x5F", "x8-2k", kN + 5, 10, 2048, true},  {"0x70", "x16", kN + 2, 0, 1500, true},
        {"0x70", "x16", kN + 4, 2, 4, true},        {"0x70", "x8-512", kN + 1, 31, 527, true},
        {"0x5F", "x8-2k", kN - 1, 63, 2111, false}, {"0x70", "x16", kN - 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.geometry + " block " + std::to_string(c.block) + " page " +
                     std::to_string(c.page) + " byte " + std::to_string(c.byte));
        TempDir dir;
        const nandprog::Geometry g = nandprog::geometryNamed(c.geometry);
        std::vector<u8> image(kImageBlocks * g.blockBytes(), 0xFF);
        const size_t inBlock = c.page * g.pageBytes() + c.byte;
        image[c.block * g.blockBytes() + inBlock] = 0x5A;
        std::vector<std::string> args = withImage(jobArgs(c.scheme, c.geometry), dir.path("img.bin"), image);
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
