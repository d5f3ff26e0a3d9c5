// Jobs of "MTK WCT/SE2/CS5 Style" in this process on four sockets with different bad blocks, on
// the 8-bit device with pages of 2048 + 64 bytes:
// - the FMD4 form with the wide partition list (Feature set mode 3) and the FDM 4.x spare codes:
//   header blocks, boot code, the list page, a map page, one file-system region with its pattern
//   page made from the image's template, the count and position table behind it;
// - the FMD5 form (mode 1) with the version-2 spare codes: the image's block table in a header
//   block, the extended header with its checksum in the boot map, the FOTA super block in
//   partition 3, map pages from page 1, and a region whose bad data blocks are replaced from its
//   reserved blocks and recorded in its mapping-table page.
// Each socket's devices then hold the pages patched with its own device blocks (or block-table
// indexes) and bad blocks, every other page as the image holds it; verify passes. An image with
// data in blocks the FMD5 form places nowhere is refused at power-up, before erase.
#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/Programmer.h"
#include "tests/support/RefCodes.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using Bytes = std::vector<u8>;

constexpr u32 kPages = 64;
constexpr u32 kMain = 2048;
constexpr u32 kSpare = 64;
constexpr u32 kPageBytes = kMain + kSpare;
constexpr u32 kBlockBytes = kPages * kPageBytes;
constexpr u32 kNone = 0xFFFFFFFFu;

u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24; }
void put32(u8* at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = u8(v >> (8 * i));
}

// The FDM 4.x sector code (4 bytes: column and line parities, "clear" members in bytes 0-1,
// "set" members in bytes 2-3) from the textbook SmartMedia parities.
Bytes refCodeV1(const u8* sector)
{
    const std::array<u8, 3> sm = refcodes::SmartMedia512(sector, false);
    const u32 v = u32(sm[0]) | u32(sm[1]) << 8 | u32(sm[2]) << 16;
    Bytes out(4);
    for (int set = 0; set < 2; ++set) {
        u32 lo = 0, hi = 0;
        for (int n = 0; n < 3; ++n)
            lo |= ((v >> (18 + 2 * n + set)) & 1u) << n;
        for (int k = 0; k < 5; ++k)
            lo |= ((v >> (2 * k + set)) & 1u) << (3 + k);
        for (int k = 5; k < 9; ++k)
            hi |= ((v >> (2 * k + set)) & 1u) << (k - 5);
        out[size_t(2 * set)] = u8(lo);
        out[size_t(2 * set + 1)] = u8(hi);
    }
    return out;
}

// The version-2 codes of 256 bytes (3 bytes) and 8 bytes (2 bytes), every parity complemented.
Bytes ref256(const u8* d)
{
    const auto p = refcodes::AddressParities(d, 256, 11);
    auto L = [&](int k, int v) { return u32(1 ^ p[size_t(k + 3)][size_t(v)]); };
    auto C = [&](int n, int v) { return u32(1 ^ p[size_t(n)][size_t(v)]); };
    u32 b0 = 0, b1 = 0, b2 = 0;
    for (int k = 1; k <= 7; ++k)
        b0 |= L(k, 0) << (k - 1);
    for (int k = 5; k <= 7; ++k)
        b1 |= L(k, 1) << (k - 5);
    for (int n = 0; n < 3; ++n) {
        b1 |= C(n, 0) << (4 + n);
        b2 |= C(n, 1) << n;
    }
    b1 |= L(0, 0) << 7;
    for (int k = 0; k <= 4; ++k)
        b2 |= L(k, 1) << (3 + k);
    return {u8(b0), u8(b1), u8(b2)};
}

Bytes ref8(const u8* d)
{
    const auto p = refcodes::AddressParities(d, 8, 7);
    u32 lo = 0, hi = 0;
    for (int q = 0; q < 7; ++q) {
        lo |= u32(1 ^ p[size_t(q)][0]) << q;
        hi |= u32(1 ^ p[size_t(q)][1]) << q;
    }
    return {u8(lo), u8(hi)};
}

// The FDM 4.x spare of a changed page: data pages the four sector codes at 44-59 and the sum of
// the 31 words in front at 62; pattern pages the codes at 8, 24, 40, 56 and V at 4.
Bytes spareV1(Bytes page, bool pattern, u32 value = 0)
{
    for (u32 k = 0; k < 4; ++k) {
        const Bytes e = refCodeV1(page.data() + 512 * k);
        std::copy(e.begin(), e.end(), page.begin() + kMain + (pattern ? 8 + 16 * k : 44 + 4 * k));
    }
    if (pattern) {
        put32(page.data() + kMain + 4, value);
        return page;
    }
    u32 sum = 0;
    for (u32 i = 0; i + 2 < kSpare; i += 2)
        sum += page[kMain + i] + 256u * page[kMain + i + 1];
    page[kMain + kSpare - 2] = u8(sum);
    page[kMain + kSpare - 1] = u8(sum >> 8);
    return page;
}

// The version-2 spare of a changed page: the 3-byte codes of both halves of the four sectors at
// 16 s + 8 and 16 s + 11; on a pattern page also the code of spare bytes 16 s .. 16 s + 7 at 16 s + 14.
Bytes spareV2(Bytes page, bool pattern)
{
    for (u32 s = 0; s < 4; ++s) {
        for (u32 half = 0; half < 2; ++half) {
            const Bytes g = ref256(page.data() + 512 * s + 256 * half);
            std::copy(g.begin(), g.end(), page.begin() + kMain + 16 * s + 8 + 3 * half);
        }
        if (pattern) {
            const Bytes h = ref8(page.data() + kMain + 16 * s);
            std::copy(h.begin(), h.end(), page.begin() + kMain + 16 * s + 14);
        }
    }
    return page;
}

struct Part {
    u32 start, size, attribute, maxBlks;
};

// Main byte i of page p of image block b: (b * 5 + p * 3 + i) & 0x7F; spare bytes 0xFF.
Bytes patternImage(u32 blocks)
{
    Bytes image(size_t(blocks) * kBlockBytes, 0xFF);
    for (u32 b = 0; b < blocks; ++b)
        for (u32 p = 0; p < kPages; ++p)
            for (u32 i = 0; i < kMain; ++i)
                image[(size_t(b) * kPages + p) * kPageBytes + i] = u8((b * 5 + p * 3 + i) & 0x7F);
    return image;
}

struct Job {
    nandprog::JobReport report;
    std::array<std::map<u32, std::vector<Bytes>>, 4> blocks;  // device block -> pages, per socket
};

// Runs erase, program and verify with these settings and bad blocks; keeps blocks 0..judged-1.
Job runJob(const Bytes& image, const std::vector<std::pair<std::string, u32>>& settings,
           const std::vector<std::string>& bad, u32 judged)
{
    TempDir dir;
    {
        std::ofstream out(dir.path("wct.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        std::ofstream text(dir.path("wct.txt"));
        for (const auto& [key, value] : settings)
            text << key << "=" << value << "\n";
    }
    const std::string imagePath = dir.path("wct.bin"), settingsPath = dir.path("wct.txt");
    std::vector<const char*> argv = {"nandprog", "-q", "--geometry", "x8-2k", "--scheme", "0xB2",
                                     "--image", imagePath.c_str(), "--settings", settingsPath.c_str()};
    for (const std::string& b : bad) {
        argv.push_back("--bad");
        argv.push_back(b.c_str());
    }
    for (const char* op : {"erase", "program", "verify"})
        argv.push_back(op);
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(parsed.run);

    Job job;
    sim::Programmer* programmer = nullptr;
    nandprog::JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& p) { programmer = &p; };
    hooks.operationEnd = [&] {
        for (int s = 0; s < 4; ++s)
            for (u32 b = 0; b < judged; ++b) {
                job.blocks[s][b].clear();
                for (u32 page = 0; page < kPages; ++page) {
                    Bytes bytes;
                    for (u16 w : programmer->device(s)->readPage(b, page))
                        bytes.push_back(u8(w));
                    job.blocks[s][b].push_back(std::move(bytes));
                }
            }
    };
    nandprog::Job run(parsed.options);
    job.report = run.run(hooks);
    return job;
}

std::vector<std::string> ranOperations(const nandprog::JobReport& r)
{
    std::vector<std::string> ran;
    for (const nandprog::OperationRecord& op : r.operations)
        if (op.outcome != nandprog::OperationRecord::Outcome::NotRun)
            ran.push_back(op.name);
    return ran;
}

std::vector<std::pair<std::string, u32>> partitionSettings(const std::vector<Part>& parts)
{
    std::vector<std::pair<std::string, u32>> out = {{"Max Partitions", u32(parts.size())}};
    for (size_t n = 0; n < parts.size(); ++n) {
        const std::string head = "MTK Partition " + std::to_string(n) + " ";
        out.push_back({head + "Start", parts[n].start});
        out.push_back({head + "Size", parts[n].size});
        out.push_back({head + "Attribute", parts[n].attribute});
        out.push_back({head + "Max Blks", parts[n].maxBlks});
    }
    return out;
}

Bytes pageOf(const Bytes& image, u32 b, u32 p)
{
    const u8* at = image.data() + (size_t(b) * kPages + p) * kPageBytes;
    return Bytes(at, at + kPageBytes);
}

// ---------------------------------------------------------------- FMD4, mode 3

// Header blocks 0-1; partition 1 at 2-4, partition 2 at 5-6 (the list page), partition 3 at 7-9
// with map pages, partition 4 at 10-11 (RESB); the gap 12-19; the file system from image block
// 20 on device blocks 24-279: logical blocks 20-23, the pattern block 24, the count and the
// positions at the start of block 25.
const std::vector<Part> kFmd4Parts = {{2, 3, 0, 0}, {5, 2, 0, 0}, {7, 3, 0x01, 0}, {10, 2, 0x02, 0}};
// Device block of image blocks 2-11 and 20-24 per socket (DUT 1 first): bad blocks 600; 1 and 8;
// 24 and 30 (the region's first block: the pattern block moves); 3 and 26.
const u32 kFmd4Img[15] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 22, 23, 24};
const u32 kFmd4Map[4][15] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 25, 26, 27, 28, 24},
    {0, 2, 3, 4, 5, 6, 7, 9, 10, 11, 25, 26, 27, 28, 24},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 26, 27, 28, 29, 25},
    {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 25, 27, 28, 29, 24},
};
const u32 kFmd4Pattern[4] = {12, 12, 14, 13};  // 12 + the region's bad blocks

TEST(NandprogMtkWctJobs, Fmd4ListPageMapPageAndPatternPagePerSocket)
{
    Bytes image = patternImage(26);
    // The header blocks and the gap hold no data: the scheme deselects them, reads nothing there
    // and places them on no device block.
    std::fill(image.begin(), image.begin() + size_t(2) * kBlockBytes, 0xFF);
    std::fill(image.begin() + size_t(12) * kBlockBytes, image.begin() + size_t(20) * kBlockBytes, 0xFF);
    u8* table = image.data() + size_t(25) * kBlockBytes;
    put32(table, 4);
    for (u32 k = 0; k < 4; ++k)
        put32(table + 4 + 4 * k, k);
    std::vector<std::pair<std::string, u32>> settings = partitionSettings(kFmd4Parts);
    settings.insert(settings.end(), {{"Feature set", 3},
                                     {"ECC Version", 0},
                                     {"Map Table Offset", 25 * kBlockBytes},
                                     {"FielSystem Start Block", 20},
                                     {"FielSystem Start Physical Block", 24},
                                     {"FileSystem Physical number of Blocks", 256}});
    const Job job = runJob(image, settings, {"1:600", "2:1,8", "3:24,30", "4:3,26"}, 31);
    const nandprog::JobReport& r = job.report;
    ASSERT_FALSE(r.error.has_value()) << r.error->code << " " << r.error->text << " in " << r.errorOperation;
    EXPECT_EQ(ranOperations(r), (std::vector<std::string>{"initialize", "power-up", "erase", "program", "verify",
                                                          "power-down"}));
    for (const nandprog::OperationRecord& op : r.operations)
        EXPECT_TRUE(op.ok) << op.name;

    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_TRUE(r.sockets[s].passed);
        std::map<u32, u32> dev;
        for (u32 i = 0; i < 15; ++i)
            dev[kFmd4Img[i]] = kFmd4Map[s][i];
        auto device = [&](u32 b, u32 p) -> const Bytes& { return job.blocks[s].at(b).at(p); };

        // Boot map in the first block behind the header blocks: image blocks 3 and 4.
        Bytes want = pageOf(image, 2, 0);
        for (u32 u = 0; u < 8; ++u) {
            std::fill(want.begin() + 64 * u + 50, want.begin() + 64 * u + 62, 0);
            want[64 * u + 50] = u8(dev[3]);
            want[64 * u + 52] = u8(dev[4]);
        }
        EXPECT_EQ(device(dev[2], 0), spareV1(want, false)) << "boot map";

        // The wide list page: 16-byte slots from partition 2 on, ENFB and RESB, count 3 at 160.
        want = pageOf(image, 5, kPages - 1);
        const u32 slot[10] = {dev[5], dev[7], dev[10], 0, 0, 0, 0, 0, 0, 0};
        for (u32 k = 0; k < 10; ++k)
            put32(want.data() + 16 * k + 8, slot[k]);
        std::memcpy(want.data() + 28, "ENFB", 4);
        std::memcpy(want.data() + 44, "RESB", 4);
        put32(want.data() + 160, 3);
        EXPECT_EQ(device(dev[5], kPages - 1), spareV1(want, false)) << "list page";

        // Partition 3's map page: image blocks 8, 9 and 10.
        want = pageOf(image, 7, 0);
        for (u32 k = 0; k < 3; ++k)
            put32(want.data() + 4 * k, dev[8 + k]);
        EXPECT_EQ(device(dev[7], 0), spareV1(want, false)) << "map page";

        // The pattern page: the image's page in front of the position table, V at 64 and 320.
        want = pageOf(image, 24, kPages - 1);
        put32(want.data() + 64, kFmd4Pattern[s]);
        put32(want.data() + 320, kFmd4Pattern[s]);
        EXPECT_EQ(device(dev[24], 0), spareV1(want, true, kFmd4Pattern[s])) << "pattern page";

        // Every other page of the placed blocks as the image holds it; the header blocks' data,
        // the gap and the position table are on no device.
        std::vector<bool> given(31, false);
        for (const auto& [img, d] : dev) {
            given[d] = true;
            for (u32 p = 0; p < kPages; ++p) {
                const bool changed = (img == 2 && p == 0) || (img == 5 && p == kPages - 1) || (img == 7 && p == 0) ||
                                     (img == 24 && p == 0);
                if (!changed) {
                    ASSERT_EQ(device(d, p), pageOf(image, img, p)) << "image block " << img << " page " << p;
                }
            }
        }
        const std::vector<u32> bad[4] = {{}, {1, 8}, {24, 30}, {3, 26}};
        for (u32 b : bad[s])
            given[b] = true;
        for (u32 b = 0; b < 31; ++b)
            if (!given[b]) {
                EXPECT_EQ(device(b, 0), Bytes(kPageBytes, 0xFF)) << "device block " << b;
            }
    }
}

// ---------------------------------------------------------------- FMD5, mode 1

// Header blocks 0-1, block 0 holding the block table (entry k = k) from main byte 1984 on, its
// entries from k = 16 on in page 1 behind page 0's spare area; partition 1 at 2-3 with the
// extended header in pages 1-2 of blocks 2 and 3 (from main byte 2048 + 2000); partition 2 at
// 4-5; partition 3 at 6-7 with the FOTA super block; partition 4 at 8-9 (RESB, bit 3, 4 reserved
// entries) directly behind partition 3; partition 5 at 10-11 with map pages from page 1; the file
// system at 12-18: one region, header blocks 12-13, the mapping-table block 14, data blocks 15-18.
const std::vector<Part> kFmd5Parts = {{2, 2, 0, 0},    {4, 2, 0, 0},    {6, 2, 0, 0},
                                      {8, 2, 0x0A, 4}, {10, 2, 0x21, 0}, {12, 7, 0x04, 0}};
// Region header: D 2, 2 groups, 10 entries, 4 data blocks, reserved from entry 4, 64 table bytes.
const u32 kRegion[8] = {2, 2, 10, 4, 0, 4, 100, 64};
// Entries (device block << 8 | group): data 40 g0, 41 g0, 42 g1, 43 g1; reserved 44 g0, 45 g1,
// 46 g0, 47 g1, 48 g1, 49 g0.
const u32 kEntries[10] = {40 << 8, 41 << 8, 42 << 8 | 1, 43 << 8 | 1, 44 << 8, 45 << 8 | 1,
                          46 << 8, 47 << 8 | 1, 48 << 8 | 1, 49 << 8};
// Device block (= block-table index) of image blocks 2-11, then 14-18, per socket: bad 700; 1 and
// 5 (code area); 40 and its first replacement 44; 12 (code area), 42 and 49 (the mapping-table
// block passes 49, 48 and 47 of group 1 to 46).
const u32 kFmd5Map[4][15] = {
    {0, 1, 2, 3, 4, 5, 11, 12, 15, 16, 49, 40, 41, 42, 43},
    {0, 2, 3, 4, 6, 7, 13, 14, 17, 18, 49, 40, 41, 42, 43},
    {0, 1, 2, 3, 4, 5, 11, 12, 15, 16, 49, 46, 41, 42, 43},
    {0, 1, 2, 3, 4, 5, 11, 13, 15, 16, 46, 40, 41, 45, 43},
};
// Mapping-table writes per socket (byte, u16): slot at 2j, next slot at 64 - 16 + 2g.
const std::vector<std::pair<u32, u32>> kTableWrites[4] = {{}, {}, {{0, 3}, {48, 4}}, {{4, 2}, {50, 3}}};

Bytes fmd5Image(u32 blocks)
{
    Bytes image = patternImage(blocks);
    // Header block 1 and the region's second header block 13 hold no data: the scheme deselects
    // them, reads nothing there and places them on no device block.
    for (u32 b : {1u, 13u})
        std::fill(image.begin() + size_t(b) * kBlockBytes, image.begin() + size_t(b + 1) * kBlockBytes, 0xFF);
    for (u32 k = 0; k < 64; ++k)
        put32(image.data() + 1984 + 4 * k + (k >= 16 ? kSpare : 0), k);
    u8* region = image.data() + size_t(12) * kBlockBytes;
    for (u32 i = 0; i < 8; ++i)
        put32(region + 4 * i, kRegion[i]);
    for (u32 i = 0; i < 10; ++i)
        put32(region + 48 + 4 * i, kEntries[i]);
    return image;
}

std::vector<std::pair<std::string, u32>> fmd5Settings()
{
    std::vector<std::pair<std::string, u32>> settings = partitionSettings(kFmd5Parts);
    settings.insert(settings.end(), {{"FMD Version", 0x500},
                                     {"Feature set", 1},
                                     {"ECC Version", 2},
                                     {"Map Table Offset", 1980},
                                     {"Ex-Header Block", 3u << 16 | 2u},
                                     {"Ex-Header Addr", 2048 + 2000}});
    return settings;
}

TEST(NandprogMtkWctJobs, Fmd5BlockTableRemapAndExtendedHeaderPerSocket)
{
    const Bytes image = fmd5Image(19);
    const Job job = runJob(image, fmd5Settings(), {"1:700", "2:1,5", "3:40,44", "4:12,42,49"}, 50);
    const nandprog::JobReport& r = job.report;
    ASSERT_FALSE(r.error.has_value()) << r.error->code << " " << r.error->text << " in " << r.errorOperation;
    EXPECT_EQ(ranOperations(r), (std::vector<std::string>{"initialize", "power-up", "erase", "program", "verify",
                                                          "power-down"}));
    for (const nandprog::OperationRecord& op : r.operations)
        EXPECT_TRUE(op.ok) << op.name;

    const u32 kImg[15] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18};
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_TRUE(r.sockets[s].passed);
        std::map<u32, u32> dev;
        for (u32 i = 0; i < 15; ++i)
            dev[kImg[i]] = kFmd5Map[s][i];
        auto device = [&](u32 b, u32 p) -> const Bytes& { return job.blocks[s].at(b).at(p); };
        // With the table of entry k = k, a block's index is its device block; partition 1 has none.
        auto T = [&](u32 img) { return img >= 4 && img < 12 ? dev[img] : kNone; };

        // The extended header: 48 bytes from page 1 of block 2, 80 from page 2; partition 2's
        // indexes at 32 and 36 (i0 = its Start), its last one at 72.
        Bytes h;
        const Bytes p1 = pageOf(image, 2, 1), p2 = pageOf(image, 2, 2);
        h.insert(h.end(), p1.begin() + 2000, p1.begin() + 2048);
        h.insert(h.end(), p2.begin(), p2.begin() + 80);
        put32(h.data() + 32, T(4));
        put32(h.data() + 36, T(5));
        put32(h.data() + 72, T(5));
        for (u32 blk : {2u, 3u}) {
            Bytes w1 = pageOf(image, blk, 1), w2 = pageOf(image, blk, 2);
            std::copy(h.begin(), h.begin() + 48, w1.begin() + 2000);
            std::copy(h.begin() + 48, h.end(), w2.begin());
            EXPECT_EQ(device(dev[blk], 1), spareV2(w1, false)) << "extended header, block " << blk;
            EXPECT_EQ(device(dev[blk], 2), spareV2(w2, false)) << "extended header, block " << blk;
        }

        // Boot map: the word at 24 of each unit XORed with the XOR of the header's 32 words; the
        // device block of image block 3.
        u32 x = 0;
        for (u32 i = 0; i < 32; ++i)
            x ^= le32(h.data() + 4 * i);
        Bytes want = pageOf(image, 2, 0);
        for (u32 u = 0; u < 8; ++u) {
            put32(want.data() + 64 * u + 24, le32(want.data() + 64 * u + 24) ^ x);
            std::fill(want.begin() + 64 * u + 50, want.begin() + 64 * u + 62, 0);
            want[64 * u + 50] = u8(dev[3]);
        }
        EXPECT_EQ(device(dev[2], 0), spareV2(want, false)) << "boot map";

        // FOTA super block in partition 3's first block: the header text (spare kept); ranges of
        // partitions 4 (F, L, F + 4 - 1) and 5, count C - 3; the list with a zero first slot,
        // partition 4 (also at 8, RESB) and 5 (ENFB), count C - 2.
        want = pageOf(image, 6, 0);
        std::memcpy(want.data(), "MTK_FOTA_SUPER_BLOCK_HEADER_V01", 31);
        EXPECT_EQ(device(dev[6], 0), want) << "FOTA header";
        want = pageOf(image, 6, 1);
        put32(want.data() + 4, 2);
        std::fill(want.begin() + 8, want.begin() + 268, 0x00);
        const u32 ranges[6] = {T(8), T(9), T(8) + 3, T(10), T(11), T(11)};
        for (u32 i = 0; i < 6; ++i)
            put32(want.data() + 8 + 4 * i, ranges[i]);
        std::fill(want.begin() + 128, want.begin() + 144, 0xFF);
        u32 sum = 0;
        for (u32 at = 0; at < 268; at += 4)
            sum += le32(want.data() + at);
        put32(want.data() + 268, sum);
        EXPECT_EQ(device(dev[6], 1), spareV2(want, false)) << "FOTA ranges";
        want = pageOf(image, 6, 2);
        const u32 slot[10] = {T(8), T(8), T(10), 0, 0, 0, 0, 0, 0, 0};  // slot 0 is 0, then bit 3
        for (u32 k = 0; k < 10; ++k)
            put32(want.data() + 16 * k + 8, slot[k]);
        std::memcpy(want.data() + 28, "RESB", 4);
        std::memcpy(want.data() + 44, "ENFB", 4);
        put32(want.data() + 160, 3);
        EXPECT_EQ(device(dev[6], 2), spareV2(want, false)) << "FOTA list";

        // Partition 5's map page is page 1: the indexes of image blocks 11 and 12 (none).
        want = pageOf(image, 10, 1);
        put32(want.data(), T(11));
        put32(want.data() + 4, kNone);
        EXPECT_EQ(device(dev[10], 1), spareV2(want, false)) << "map page";

        // The mapping-table page: the socket's replacements, the pattern-kind spare.
        want = pageOf(image, 14, 0);
        for (auto [at, v] : kTableWrites[s]) {
            want[at] = u8(v);
            want[at + 1] = u8(v >> 8);
        }
        EXPECT_EQ(device(dev[14], 0), spareV2(want, true)) << "mapping table";

        // Every other page of the placed blocks as the image holds it; the header blocks and the
        // region's header blocks are on no device.
        std::vector<bool> given(50, false);
        for (const auto& [img, d] : dev) {
            given[d] = true;
            for (u32 p = 0; p < kPages; ++p) {
                const bool changed = (img == 2 && p < 3) || (img == 3 && (p == 1 || p == 2)) ||
                                     (img == 6 && p < 3) || (img == 10 && p == 1) || (img == 14 && p == 0);
                if (!changed) {
                    ASSERT_EQ(device(d, p), pageOf(image, img, p)) << "image block " << img << " page " << p;
                }
            }
        }
        const std::vector<u32> bad[4] = {{}, {1, 5}, {40, 44}, {12, 42, 49}};
        for (u32 b : bad[s])
            given[b] = true;
        for (u32 b = 0; b < 50; ++b)
            if (!given[b]) {
                EXPECT_EQ(device(b, 0), Bytes(kPageBytes, 0xFF)) << "device block " << b;
            }
    }
}

TEST(NandprogMtkWctJobs, DataBehindTheFileSystemIsRefusedBeforeErase)
{
    // Image blocks 19-21 hold data, but the regions end at 18: no socket has a block for them.
    const Job job = runJob(fmd5Image(22), fmd5Settings(), {"2:1,5"}, 1);
    const nandprog::JobReport& r = job.report;
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 41u);
    EXPECT_EQ(r.error->text, "Image block 19 holds data the bad block scheme places on no device block");
    EXPECT_EQ(r.errorOperation, "power-up");
    EXPECT_EQ(ranOperations(r), (std::vector<std::string>{"initialize", "power-up", "power-down"}));
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(job.blocks[s].at(0).at(0), Bytes(kPageBytes, 0xFF));
}

}  // namespace
