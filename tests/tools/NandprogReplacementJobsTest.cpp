// Jobs of the GBBM 2.0 replacement-area schemes through the runner's job driver in this process
// (the small-page one also as the program, dumping a socket), on four sockets with factory bad
// blocks in the locked area, the unlocked area, below the user area and in the reserved area:
// erase blank program verify (and read), the devices checked block by block against
// a placement worked out here from the bad lists, the control pages against bytes written out
// here, with the 16-bit byte exchange of job value 8 = 0, and on the 8-bit small-page device the
// spare codes against the textbook 512-byte Hamming code.
#include <sys/types.h>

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

namespace {

using namespace toolstest;
using namespace pcbbytes;
using json = nlohmann::ordered_json;

// The reserved-area settings: user area from block 2, locked area 2-19, unlocked area 20-39, the
// RBA from block 40 to the device's end. The algorithm hands the scheme the device's image
// blocks, laid out as the device: the user area takes N = 40 - 2 = 38 image blocks (device
// blocks 2-39, bad ones replaced) and image blocks 38-40 stand for the control blocks. The
// scheme programs nothing behind them, so the generated image ends there.
constexpr u32 kUnlockedStart = 20;
constexpr u32 kRbaStart = 40;
constexpr u32 kUbaStart = 2;
constexpr u32 kN = kRbaStart - kUbaStart;
constexpr u32 kImageBlocks = kN + 3;

std::vector<std::string> areaArgs(u32 deviceBlocks, const char* scheme)
{
    const auto set = [](const std::string& key, u32 v) { return std::vector<std::string>{"--set", key + "=" + std::to_string(v)}; };
    std::vector<std::string> args = {"--scheme", scheme, "--image-blocks", std::to_string(kImageBlocks)};
    for (const auto& more : {set("Unlocked area: Start block", kUnlockedStart),
                             set("RBA area: Number of blocks", deviceBlocks - kRbaStart), set("RBA area: Start block", kRbaStart),
                             set("UBA area: Start block", kUbaStart), set("OS: Start block", 0), set("OS: Number of blocks", 0)})
        args.insert(args.end(), more.begin(), more.end());
    if (std::string(scheme) == "0x1C")
        args.insert(args.end(), {"--set", "LPCB location in image file=0"});
    return args;
}

// The generated image (seed 1) of `blocks` blocks, erased where the scheme writes its own data
// over the control blocks' image blocks N (UPCB #1), N + 1 (UPCB #2) and N + 2 (the LPCB):
//   pages of 512 main bytes (x8-512): UPCB #1 and #2 whole, the LPCB's pages 0, 1 and 4 on (its
//     pages 2 and 3 are the image's own);
//   large pages: every page but page 0 of the blocks whose page 0 is an image page under a
//     header (scheme 0x21: the LPCB only; 0x1C: all three), whose header bytes are erased (main
//     bytes 0-1023, spare bytes 0-31 from main byte 2048 on); the others' page 0 too.
Bytes controlErasedImage(const std::string& scheme, const std::string& geometry, u32 blocks)
{
    const nandprog::Geometry g = nandprog::geometryNamed(geometry);
    Bytes img = nandprog::generateImage(blocks, 1, g).bytes;
    const auto erase = [&](u32 blk, size_t page, size_t from, size_t count) {
        std::fill_n(img.begin() + static_cast<long>(blk * g.blockBytes() + page * g.pageBytes() + from), count, 0xFF);
    };
    const auto erasePages = [&](u32 blk, size_t first, size_t last) {
        for (size_t page = first; page <= last; ++page)
            erase(blk, page, 0, g.pageBytes());
    };
    const size_t lastPage = g.pagesPerBlock - 1;
    if (g.mainBytes() == 512) {
        erasePages(kN, 0, lastPage);
        erasePages(kN + 1, 0, lastPage);
        erasePages(kN + 2, 0, 1);
        erasePages(kN + 2, 4, lastPage);
        return img;
    }
    for (u32 blk = kN; blk <= kN + 2; ++blk) {
        if (scheme == "0x1C" || blk == kN + 2) {
            erase(blk, 0, 0, 1024);
            erase(blk, 0, 2048, 32);
            erasePages(blk, 1, lastPage);
        } else {
            erasePages(blk, 0, lastPage);
        }
    }
    return img;
}

// Where a socket's blocks go, worked out from its bad list: the LPCB is its highest good block,
// the UPCBs its two lowest good RBA blocks; each locked-area bad block (and one below the user
// area) takes the next good block downward from below the LPCB, each unlocked-area bad block
// the next good block upward from above UPCB #2, in ascending order of the bad blocks.
struct Placement {
    u32 upcb1 = 0, upcb2 = 0, lpcb = 0;
    std::map<u32, u32> replacement;
    // Map entries: bad block and replacement minus the RBA start.
    std::vector<std::pair<u32, u32>> unlockedMap, lockedMap;
    // The device block of user-area image block img.
    u32 deviceBlock(u32 img) const
    {
        const u32 d = img + kUbaStart;
        const auto it = replacement.find(d);
        return it == replacement.end() ? d : it->second;
    }
};

Placement place(const std::vector<u32>& bad, u32 deviceBlocks)
{
    const u32 rbaStart = kRbaStart;
    const auto isBad = [&](u32 b) { return std::find(bad.begin(), bad.end(), b) != bad.end(); };
    Placement p;
    u32 down = deviceBlocks - 1;
    while (isBad(down))
        --down;
    p.lpcb = down--;
    u32 up = rbaStart;
    while (isBad(up))
        ++up;
    p.upcb1 = up++;
    while (isBad(up))
        ++up;
    p.upcb2 = up++;
    std::vector<u32> sorted = bad;
    std::sort(sorted.begin(), sorted.end());
    for (u32 b : sorted) {
        if (b >= rbaStart)
            continue;
        u32 to;
        if (b < kUnlockedStart) {
            while (isBad(down))
                --down;
            to = down--;
            p.lockedMap.emplace_back(b, to - rbaStart);
        } else {
            while (isBad(up))
                ++up;
            to = up++;
            p.unlockedMap.emplace_back(b, to - rbaStart);
        }
        p.replacement[b] = to;
    }
    return p;
}

// A device's blocks, pages and page layout, and its dump.
struct Dump {
    size_t blocks, pagesPerBlock, pageBytes, mainBytes;
    std::vector<u8> bytes;
    size_t blockBytes() const { return pagesPerBlock * pageBytes; }
    Bytes page(size_t block, size_t page) const
    {
        const size_t at = block * blockBytes() + page * pageBytes;
        return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + pageBytes));
    }
    bool pageErased(size_t block, size_t page) const
    {
        const Bytes p = this->page(block, page);
        return std::all_of(p.begin(), p.end(), [](u8 b) { return b == 0xFF; });
    }
};

Bytes imagePage(const std::vector<u8>& image, const Dump& d, size_t block, size_t page)
{
    const size_t at = block * d.blockBytes() + page * d.pageBytes;
    return Bytes(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + d.pageBytes));
}

// A factory bad block in the wide form: every spare byte of pages 0 and 1 is 0x00, the rest erased.
bool blockMarked(const Dump& d, size_t block)
{
    for (size_t page = 0; page < d.pagesPerBlock; ++page) {
        const Bytes p = d.page(block, page);
        for (size_t i = 0; i < p.size(); ++i)
            if (p[i] != (page < 2 && i >= d.mainBytes ? 0x00 : 0xFF))
                return false;
    }
    return true;
}

// The job's exit, verify and sockets as a passed job shows them.
void expectPassed(const ProcessResult& r, const std::string& jsonPath, const std::vector<std::vector<u32>>& bad)
{
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");  // every setting given was asked for
    const json j = json::parse(readText(jsonPath));
    EXPECT_TRUE(j["error"].is_null()) << j["error"];
    for (const json& op : j["operations"])
        EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << op;
    for (size_t s = 0; s < bad.size(); ++s) {
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;
        EXPECT_EQ(j["sockets"][s]["failures"], json::array()) << s;
    }
    const json& log = j["event_log"];
    for (const char* line : {"m_usUBAStartNo=2", "m_UnlockedAreaStartBlk=20"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << log;
}

// Bad blocks per DUT: locked-area (5, 2) and unlocked-area (30, 25, 39: the user area's last
// block) blocks, one below the user area (1), RBA blocks (its first, one inside) and the
// device's last two.
std::vector<std::vector<u32>> badBlocks(u32 deviceBlocks)
{
    const u32 last = deviceBlocks - 1;
    return {{5, 30}, {kRbaStart, last}, {2, 25, kRbaStart + 10}, {1, 39, last - 1}};
}

// Every block of an x16 "Samsung GBBM2" socket's dump: the user area's image blocks at their
// device blocks, the control pages as written out here (exchanged when `exchanged`), everything
// else erased or marked.
void expectGbbm2Socket(const Dump& d, const std::vector<u8>& image, const std::vector<u32>& bad, bool exchanged,
                       const std::string& what)
{
    SCOPED_TRACE(what);
    const Placement p = place(bad, static_cast<u32>(d.blocks));
    const auto stored = [&](Bytes b) { return exchanged ? Swapped(b) : b; };
    const Bytes chunk = stored(LargeChunk());
    std::vector<bool> checked(d.blocks, false);
    std::string wrong;
    for (u32 img = 0; img < kN; ++img) {
        const u32 dev = p.deviceBlock(img);
        checked[dev] = true;
        if (!x16::blockIs(d.bytes, dev, image, img))
            wrong += " " + std::to_string(dev) + " (image block " + std::to_string(img) + ")";
    }
    EXPECT_EQ(wrong, "") << "device blocks not holding their image block";

    EXPECT_EQ(d.page(p.upcb1, 0), LargeOver(Bytes(x16::kPageBytes, 0xFF), stored(HeaderMain("ULOCKPCH", p.upcb2, 2048)),
                                            chunk, 2048));
    EXPECT_EQ(d.page(p.upcb1, 1), LargeMap(stored(MapMain(p.unlockedMap, 2048)), chunk, 2048, x16::kPageBytes));
    EXPECT_EQ(d.page(p.lpcb, 0), LargeOver(imagePage(image, d, kN + 2, 0), stored(HeaderMain("LOCKPCHD", p.lpcb, 2048)),
                                           chunk, 2048));
    EXPECT_EQ(d.page(p.lpcb, 1), LargeMap(stored(MapMain(p.lockedMap, 2048)), chunk, 2048, x16::kPageBytes));
    for (size_t page = 2; page < d.pagesPerBlock; ++page) {
        EXPECT_TRUE(d.pageErased(p.upcb1, page)) << "UPCB #1 page " << page;
        EXPECT_TRUE(d.pageErased(p.lpcb, page)) << "LPCB page " << page;
    }
    EXPECT_TRUE(x16::blockErased(d.bytes, p.upcb2));
    checked[p.upcb1] = checked[p.upcb2] = checked[p.lpcb] = true;

    std::string others;
    for (size_t b = 0; b < d.blocks; ++b) {
        if (checked[b])
            continue;
        const bool isBad = std::find(bad.begin(), bad.end(), b) != bad.end();
        if (isBad ? !blockMarked(d, b) : !x16::blockErased(d.bytes, b))
            others += " " + std::to_string(b);
    }
    EXPECT_EQ(others, "") << "blocks that should be erased or only marked";
}

Dump x16Dump(const DeviceContents& device)
{
    Dump d{x16::kBlocks, 64, x16::kPageBytes, x16::kMainBytes, device.bytes()};
    EXPECT_EQ(d.bytes.size(), x16::kBlocks * x16::kBlockBytes);
    return d;
}

TEST(NandprogReplacementJobs, Gbbm2PutsEachBadBlocksDataInItsReplacementAndTheControlPagesInEachSocketsReserve)
{
    TempDir dir;
    const std::vector<std::vector<u32>> bad = badBlocks(1024);
    // The same job with generated 16-bit words stored as they are and byte-exchanged.
    const std::vector<std::pair<std::string, std::vector<std::string>>> jobs = {{"plain", {}},
                                                                                {"exchanged", {"--value", "8=0"}}};
    const Bytes image = controlErasedImage("0x21", "x16", kImageBlocks);
    SideBySide running;
    for (const auto& job : jobs) {
        std::filesystem::create_directories(dir.path(job.first));
        const std::string cwd = dir.path(job.first);
        std::vector<std::string> args = withImage(areaArgs(1024, "0x21"), cwd + "/img.bin", image);
        const std::vector<std::string> more = badArgs(bad);
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), job.second.begin(), job.second.end());
        args.insert(args.end(), {"--json", "job.json", "erase", "blank", "program", "verify"});
        running.start([args, cwd] { return runInProcess(args, cwd); });
    }
    std::vector<InProcessResult> results;
    for (size_t i = 0; i < jobs.size(); ++i)
        results.push_back(running.take(i));
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].first);
        const std::string job = dir.path(jobs[i].first);
        const InProcessResult& r = results[i];
        expectPassed(r, job + "/job.json", bad);
        for (size_t s = 0; s < 4; ++s)
            expectGbbm2Socket(x16Dump(r.devices[s]), image, bad[s], i == 1,
                              "socket " + std::to_string(s + 1));
    }
    // What a device reads first of an exchanged header: L U C O.
    const Dump exchanged = x16Dump(results[1].devices[0]);
    EXPECT_EQ(std::string(exchanged.bytes.begin() + static_cast<long>(kRbaStart * x16::kBlockBytes),
                          exchanged.bytes.begin() + static_cast<long>(kRbaStart * x16::kBlockBytes + 4)),
              "LUCO");
}

TEST(NandprogReplacementJobs, Gbbm2UpcbHeadersNameEachOtherAndReadBringsTheControlBlocksBack)
{
    TempDir dir;
    const std::vector<std::vector<u32>> bad = badBlocks(1024);
    const Bytes image = controlErasedImage("0x1C", "x16", kImageBlocks);
    std::vector<std::string> args = withImage(areaArgs(1024, "0x1C"), dir.path("img.bin"), image);
    const std::vector<std::string> more = badArgs(bad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--json", "job.json", "erase", "blank", "program", "verify", "read"});
    const InProcessResult r = runInProcess(args, dir.path());
    expectPassed(r, dir.path("job.json"), bad);

    const Bytes& chunk = LargeChunk();
    Dump first{};
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        Dump d = x16Dump(r.devices[s]);
        const Placement p = place(bad[s], 1024);
        for (u32 img = 0; img < kN; ++img)
            EXPECT_TRUE(x16::blockIs(d.bytes, p.deviceBlock(img), image, img)) << "image block " << img;
        // UPCB #1 names UPCB #2 and UPCB #2 names UPCB #1, each over the image's own page.
        EXPECT_EQ(d.page(p.upcb1, 0), LargeOver(imagePage(image, d, kN, 0), HeaderMain("ULOCKPCH", p.upcb2, 2048), chunk, 2048));
        EXPECT_EQ(d.page(p.upcb2, 0),
                  LargeOver(imagePage(image, d, kN + 1, 0), HeaderMain("ULOCKPCH", p.upcb1, 2048), chunk, 2048));
        const Bytes umap = LargeMap(MapMain(p.unlockedMap, 2048), chunk, 2048, x16::kPageBytes);
        EXPECT_EQ(d.page(p.upcb1, 1), umap);
        EXPECT_EQ(d.page(p.upcb2, 1), umap);
        EXPECT_EQ(d.page(p.lpcb, 0), LargeOver(imagePage(image, d, kN + 2, 0), HeaderMain("LOCKPCHD", p.lpcb, 2048), chunk, 2048));
        EXPECT_EQ(d.page(p.lpcb, 1), LargeMap(MapMain(p.lockedMap, 2048), chunk, 2048, x16::kPageBytes));
        for (u32 blk : {p.upcb1, p.upcb2, p.lpcb})
            for (size_t page = 2; page < 64; ++page)
                EXPECT_TRUE(d.pageErased(blk, page)) << "block " << blk << " page " << page;
        if (s == 0)
            first = std::move(d);
    }
    // Read walks the control blocks too: the read-out holds DUT 1's user area and its three
    // control blocks at image blocks 0 to N + 2, erased bytes behind them.
    const std::vector<u8> read = readBytes(dir.path("read.bin"));
    ASSERT_EQ(read.size(), image.size());
    const Placement p = place(bad[0], 1024);
    for (u32 img = 0; img < kN + 3; ++img) {
        const u32 dev = img < kN ? p.deviceBlock(img) : img == kN ? p.upcb1 : img == kN + 1 ? p.upcb2 : p.lpcb;
        EXPECT_TRUE(x16::blockIs(read, img, first.bytes, dev)) << "read-out block " << img;
    }
    for (u32 img = kN + 3; img < kImageBlocks; ++img)
        EXPECT_TRUE(x16::blockErased(read, img)) << "read-out block " << img;
}

TEST(NandprogReplacementJobs, Gbbm2SmallPageControlPagesCarryTheTextbookHammingCode)
{
    // x8, 4096 blocks of 32 pages of 512 + 16 bytes; the RBA 40-4095.
    TempDir dir;
    const std::vector<std::vector<u32>> bad = {{5, 30, 40}, {21, 4095}};
    const Bytes image = controlErasedImage("0x21", "x8-512", kImageBlocks);
    std::vector<std::string> args = withImage(areaArgs(4096, "0x21"), dir.path("img.bin"), image);
    const std::vector<std::string> more = badArgs(bad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--geometry", "x8-512", "--sockets", "1,2", "--json", "job.json", "erase", "blank",
                             "program", "verify"});
    // Socket 1 dumped whole by the program too.
    const InProcessResult r = runBothWays(args, dir.path(), 0);
    expectPassed(r, dir.path("job.json"), bad);

    // A1 = 40 x 32 = 0x500, A1 + 2, A2 = 4095 x 32 = 0x1FFE0, low byte first.
    const std::vector<u8> a1 = {0x00, 0x05, 0x00}, a1Map = {0x02, 0x05, 0x00}, a2 = {0xE0, 0xFF, 0x01};
    for (size_t s = 0; s < bad.size(); ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        Dump d{4096, 32, 528, 512, r.devices[s].bytes()};
        ASSERT_EQ(d.bytes.size(), 4096u * 32 * 528);
        const Placement p = place(bad[s], 4096);
        for (u32 img = 0; img < kN; ++img)
            for (size_t page = 0; page < 32; ++page)
                ASSERT_EQ(d.page(p.deviceBlock(img), page), imagePage(image, d, img, page)) << img << "/" << page;

        const Bytes uh = WithSmallSpare(HeaderMain("ULOCKPCH", p.upcb2, 512), 16, a1);
        const Bytes lh = WithSmallSpare(HeaderMain("LOCKPCHD", p.lpcb, 512), 16, a2);
        const Bytes um = WithSmallSpare(MapMain(p.unlockedMap, 512), 16, a1Map);
        const Bytes lm = WithSmallSpare(MapMain(p.lockedMap, 512), 16, {});
        for (size_t page = 0; page < 32; ++page) {
            SCOPED_TRACE("page " + std::to_string(page));
            if (page < 2) {
                EXPECT_EQ(d.page(p.upcb1, page), uh);
                EXPECT_EQ(d.page(p.lpcb, page), lh);
            } else if (page < 4) {
                EXPECT_TRUE(d.pageErased(p.upcb1, page));
                EXPECT_EQ(d.page(p.lpcb, page), imagePage(image, d, kN + 2, page));
            } else {
                EXPECT_EQ(d.page(p.upcb1, page), um);
                EXPECT_EQ(d.page(p.lpcb, page), lm);
            }
            EXPECT_TRUE(d.pageErased(p.upcb2, page));
        }
        // The code in each control page's spare is the textbook code of its dumped main area,
        // uncomplemented: bytes 6-8 after an address, 3-5 in the locked map.
        struct CodeAt {
            u32 block;
            size_t page;
            size_t spareByte;
        };
        for (const CodeAt& c : {CodeAt{p.upcb1, 0, 6}, CodeAt{p.upcb1, 4, 6}, CodeAt{p.lpcb, 0, 6}, CodeAt{p.lpcb, 4, 3}}) {
            const Bytes dumped = d.page(c.block, c.page);
            const Bytes reference = HammingReference(dumped.data());
            for (size_t k = 0; k < 3; ++k)
                EXPECT_EQ(dumped[512 + c.spareByte + k], static_cast<u8>(~reference[k]))
                    << "block " << c.block << " page " << c.page << " code byte " << k;
        }
    }
}

// A job whose image ends before the control blocks, or holds data behind them, never reaches a
// device: power-up refuses it with error 41, and erase does not run. With location 1 or 2 the
// LPCB's first page comes from the image's last device block, which the image must reach.
TEST(NandprogReplacementJobs, AnImageShortOfTheControlBlocksOrWithDataBehindThemIsRefusedAtPowerUp)
{
    struct Case {
        const char* name;
        const char* scheme;
        u32 imageBlocks;
        u32 location;
        std::string text;
    };
    const std::string own = "hold the bad block scheme's own data, beyond the ";
    const Case cases[] = {
        {"gbbm2_40", "0x21", 40, 0, "Image blocks 38 to 40 " + own + "40 blocks of the image"},
        {"gbbm2_8", "0x21", 8, 0, "Image blocks 38 to 40 " + own + "8 blocks of the image"},
        {"upcb_40", "0x1C", 40, 0, "Image blocks 38 to 40 " + own + "40 blocks of the image"},
        {"upcb_location_1", "0x1C", kImageBlocks, 1, "Image blocks 38 to 1023 " + own + "41 blocks of the image"},
        {"upcb_location_2", "0x1C", kImageBlocks, 2, "Image blocks 38 to 1023 " + own + "41 blocks of the image"},
        {"gbbm2_data_behind", "0x21", kImageBlocks + 1, 0,
         "Image block 41 holds data beyond the 41 blocks the bad block scheme can program"},
    };
    TempDir dir;
    std::vector<pid_t> pids;
    for (const Case& c : cases) {
        std::filesystem::create_directories(dir.path(c.name));
        std::vector<std::string> args = areaArgs(1024, c.scheme);
        *(std::find(args.begin(), args.end(), "--image-blocks") + 1) = std::to_string(c.imageBlocks);
        if (std::string(c.scheme) == "0x1C")
            args.back() = "LPCB location in image file=" + std::to_string(c.location);
        // Data behind the control blocks, which are erased where the scheme writes its own.
        if (c.imageBlocks > kImageBlocks)
            args = withImage(args, dir.path(c.name) + "/img.bin", controlErasedImage(c.scheme, "x16", c.imageBlocks));
        args.insert(args.end(), {"--bad", "1:3", "--json", "job.json", "erase", "blank", "program", "verify"});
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
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "blank not run",
                                            "program not run", "verify not run", "power-down done"}));
    }
}

// The bytes the control pages write over the image's are the scheme's: an image with one byte
// of data there is refused at power-up with error 41 naming the block and page, before erase
// touches a device; the image's own bytes beside them (sectors 2 and 3 and spare bytes 32 on of
// a page 0 under a header, the LPCB's small pages 2 and 3, the user area's last block) reach the
// device. No bad blocks: UPCB #1 and #2 are device blocks 40 and 41, the LPCB the last block.
TEST(NandprogReplacementJobs, AnImageWithDataWhereTheControlPagesGoIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        const char* scheme;
        const char* geometry;
        u32 block;  // image block
        size_t page;
        size_t byte;          // page byte given the value 0x5A
        std::string refusal;  // empty: the job passes and the device holds the byte
        u32 device = 0;       // the device block the accepted byte lands on
    };
    const auto whole = [](u32 blk, size_t page) {
        return "Image block " + std::to_string(blk) + " page " + std::to_string(page) +
               " holds data; the bad block scheme writes a page of its own there";
    };
    const auto over = [](u32 blk, size_t byte, size_t first, size_t last) {
        return "Image block " + std::to_string(blk) + " page 0 holds data at byte " + std::to_string(byte) +
               "; the bad block scheme writes its own data over bytes " + std::to_string(first) + " to " +
               std::to_string(last) + " of that page";
    };
    const std::vector<Case> cases = {
        // "Samsung GBBM2", large pages: UPCB #1 and #2 whole, the LPCB's header bytes and pages 1 on.
        {"0x21", "x16", kN, 0, 1500, whole(kN, 0)},
        {"0x21", "x16", kN + 1, 63, 0, whole(kN + 1, 63)},
        {"0x21", "x16", kN + 2, 0, 0, over(kN + 2, 0, 0, 1023)},
        {"0x21", "x16", kN + 2, 0, 1023, over(kN + 2, 1023, 0, 1023)},
        {"0x21", "x16", kN + 2, 0, 2048 + 31, over(kN + 2, 2048 + 31, 2048, 2079)},
        {"0x21", "x16", kN + 2, 1, 2111, whole(kN + 2, 1)},
        {"0x21", "x16", kN + 2, 0, 1024, "", 1023},
        {"0x21", "x16", kN + 2, 0, 2048 + 32, "", 1023},
        {"0x21", "x16", kN - 1, 63, 2111, "", kRbaStart - 1},
        // "Samsung GBBM2_UPCB", location 0: every control block's page 0 lies under a header.
        {"0x1C", "x16", kN, 0, 0, over(kN, 0, 0, 1023)},
        {"0x1C", "x16", kN + 1, 0, 2048, over(kN + 1, 2048, 2048, 2079)},
        {"0x1C", "x16", kN, 5, 7, whole(kN, 5)},
        {"0x1C", "x16", kN + 1, 0, 2047, "", kRbaStart + 1},
        {"0x1C", "x16", kN, 0, 2048 + 63, "", kRbaStart},
        // Small pages: the LPCB's pages 2 and 3 are the image's.
        {"0x21", "x8-512", kN + 2, 1, 527, whole(kN + 2, 1)},
        {"0x21", "x8-512", kN + 2, 4, 0, whole(kN + 2, 4)},
        {"0x1C", "x8-512", kN, 2, 100, whole(kN, 2)},
        {"0x1C", "x8-512", kN + 1, 31, 527, whole(kN + 1, 31)},
        {"0x21", "x8-512", kN + 2, 3, 100, "", 4095},
        {"0x1C", "x8-512", kN + 2, 2, 527, "", 4095},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.geometry + " block " + std::to_string(c.block) + " page " +
                     std::to_string(c.page) + " byte " + std::to_string(c.byte));
        TempDir dir;
        const nandprog::Geometry g = nandprog::geometryNamed(c.geometry);
        Bytes image(kImageBlocks * g.blockBytes(), 0xFF);
        const size_t at = c.block * g.blockBytes() + c.page * g.pageBytes() + c.byte;
        image[at] = 0x5A;
        std::vector<std::string> args = withImage(areaArgs(g.blocks, c.scheme), dir.path("img.bin"), image);
        args.insert(args.end(), {"--geometry", c.geometry, "--json", "job.json", "erase", "program", "verify"});
        const InProcessResult r = runInProcess(args, dir.path());
        const json j = json::parse(readText(dir.path("job.json")));
        const size_t inBlock = at - c.block * g.blockBytes();
        if (c.refusal.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            for (size_t s = 0; s < 4; ++s)
                EXPECT_EQ(r.devices[s].block(c.device)[inBlock], 0x5A) << s;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(j["error"]["code"], 41);
        EXPECT_EQ(operationResults(j), (std::vector<std::string>{"initialize done", "power-up error", "erase not run",
                                                                 "program not run", "verify not run",
                                                                 "power-down done"}));
        for (size_t s = 0; s < 4; ++s)
            for (u32 b : {kRbaStart, kRbaStart + 1, g.blocks - 1}) {
                const Bytes block = r.devices[s].block(b);
                EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](u8 v) { return v == 0xFF; })) << s << "/" << b;
            }
    }
}

}  // namespace
