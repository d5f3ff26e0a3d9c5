// A job of "MTK File Trans format" in this process on four sockets with different bad blocks, on
// the 8-bit device with pages of 2048 + 64 bytes (the layout's large-page form): an FDM 4.x image
// built here (boot code, a code partition with map pages and the partition list page, two
// file-system regions, pattern blocks, the position table). Each socket's device then holds the
// boot map, the partition list and the map page patched with its own device blocks, each
// region's pattern page with its own bad-block count, the file-system blocks in the regions the
// position table names, and every other page as the image holds it; verify passes.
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

constexpr u32 kPages = 64;
constexpr u32 kMain = 2048;
constexpr u32 kSpare = 64;
constexpr u32 kPageBytes = kMain + kSpare;
constexpr u32 kBlockBytes = kPages * kPageBytes;
constexpr u32 kImageBlocks = 15;

// Partition 1 boot code 0-2, partition 2 at 3-4 (map pages, listed), gap 5-7, file system from 8:
// two regions (8-263, 264-519), logical blocks 8-11, pattern blocks 12-13, position table 14.
struct Part {
    u32 start, size, codeFlag, mFlag;
};
const Part kParts[3] = {{0, 3, 1, 0}, {3, 2, 1, 1}, {8, 512, 0, 4}};
const u32 kPositions[4] = {0, 1, 243, 245};

// The textbook line/column parities in the layout's order (see the scheme's unit tests).
std::array<u8, 4> refCode(const u8* sector)
{
    const std::array<u8, 3> sm = refcodes::SmartMedia512(sector, false);
    const u32 v = u32(sm[0]) | u32(sm[1]) << 8 | u32(sm[2]) << 16;
    std::array<u8, 4> out{};
    for (int set = 0; set < 2; ++set) {
        u32 lo = 0;
        for (int n = 0; n < 3; ++n)
            lo |= ((v >> (18 + 2 * n + set)) & 1u) << n;
        for (int k = 0; k < 5; ++k)
            lo |= ((v >> (2 * k + set)) & 1u) << (3 + k);
        u32 hi = 0;
        for (int k = 5; k < 9; ++k)
            hi |= ((v >> (2 * k + set)) & 1u) << (k - 5);
        out[2 * set] = u8(lo);
        out[2 * set + 1] = u8(hi);
    }
    return out;
}

u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24; }

// The 64 partition settings as a settings file.
void writeSettings(const std::string& path)
{
    std::ofstream settings(path);
    for (u32 n = 0; n < 16; ++n) {
        const Part p = n < 3 ? kParts[n] : Part{0xFFFFFFFFu, 0, 1, 0};
        const std::string head = "MTK Partition " + std::to_string(n + 1) + " ";
        settings << head << "Start=" << p.start << "\n"
                 << head << "Size=" << p.size << "\n"
                 << head << "CodeFlag=" << p.codeFlag << "\n"
                 << head << "MFlag=" << p.mFlag << "\n";
    }
}

std::vector<u8> buildImage()
{
    std::vector<u8> image(size_t(kImageBlocks) * kBlockBytes, 0xFF);
    for (u32 b = 0; b < kImageBlocks; ++b)
        for (u32 p = 0; p < kPages; ++p)
            for (u32 i = 0; i < kMain; ++i)
                image[(size_t(b) * kPages + p) * kPageBytes + i] = u8((b * 5 + p * 3 + i) & 0x7F);
    // The gap holds no data: the scheme deselects it and places it on no device block.
    std::fill(image.begin() + size_t(5) * kBlockBytes, image.begin() + size_t(8) * kBlockBytes, 0xFF);
    // The partition list page as the image carries it: a header, zeros elsewhere.
    u8* list = image.data() + (size_t(3) * kPages + kPages - 1) * kPageBytes;
    std::fill(list, list + kMain, 0);
    std::memcpy(list, "MTKPTBL", 8);
    u8* table = image.data() + size_t(14) * kBlockBytes;
    for (u32 k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            table[4 * k + j] = u8(kPositions[k] >> (8 * j));
    return image;
}

TEST(NandprogMtkJobs, MtkFdmLayoutIsPatchedPerSocket)
{
    TempDir dir;
    const std::vector<u8> imageData = buildImage();
    {
        std::ofstream out(dir.path("fdm.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(imageData.data()), static_cast<std::streamsize>(imageData.size()));
    }
    writeSettings(dir.path("fdm.txt"));
    // Bad blocks per socket (DUT 1 first): behind the file system; in the code area and both
    // regions (region 0 then holds 243 blocks, so position 243 moves to region 1); in region 1;
    // at the file system's first block.
    const std::string image = dir.path("fdm.bin"), settings = dir.path("fdm.txt");
    const std::vector<const char*> argv = {"nandprog", "-q", "--geometry", "x8-2k", "--scheme", "0x63",
                                           "--image", image.c_str(), "--settings", settings.c_str(),
                                           "--bad", "1:600", "--bad", "2:1,9,264", "--bad", "3:300", "--bad", "4:8",
                                           "erase", "program", "verify"};
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(parsed.run);

    // Image block -> device block on each socket; -1: not programmed (the gap).
    const int kMap[4][14] = {
        {0, 1, 2, 3, 4, -1, -1, -1, 9, 10, 11, 265, 8, 264},
        {0, 2, 3, 4, 5, -1, -1, -1, 10, 11, 266, 267, 8, 265},
        {0, 1, 2, 3, 4, -1, -1, -1, 9, 10, 11, 265, 8, 264},
        {0, 1, 2, 3, 4, -1, -1, -1, 10, 11, 265, 266, 9, 264},
    };
    const u32 kDevices[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 264, 265, 266, 267};
    std::array<std::map<u32, std::vector<std::vector<u16>>>, 4> blocks;
    sim::Programmer* programmer = nullptr;
    nandprog::JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& p) { programmer = &p; };
    hooks.operationEnd = [&] {
        for (int s = 0; s < 4; ++s)
            for (u32 b : kDevices) {
                blocks[s][b].clear();
                for (u32 page = 0; page < kPages; ++page)
                    blocks[s][b].push_back(programmer->device(s)->readPage(b, page));
            }
    };
    nandprog::Job job(parsed.options);
    const nandprog::JobReport r = job.run(hooks);
    ASSERT_FALSE(r.error.has_value()) << r.error->code << " " << r.error->text << " in " << r.errorOperation;
    std::vector<std::string> ran;
    for (const nandprog::OperationRecord& op : r.operations) {
        ran.push_back(op.name);
        EXPECT_TRUE(op.ok) << op.name;
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"initialize", "power-up", "erase", "program", "verify", "power-down"}));

    const std::vector<u8>& img = imageData;
    auto imagePage = [&](u32 b, u32 p) { return img.data() + (size_t(b) * kPages + p) * kPageBytes; };
    const u16 bootEntries[4][2] = {{1, 2}, {2, 3}, {1, 2}, {1, 2}};
    const u32 patternValues[4][2] = {{12, 12}, {13, 13}, {12, 13}, {13, 12}};
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_TRUE(r.sockets[s].passed);
        auto device = [&](u32 b, u32 p) {
            std::vector<u8> bytes;
            for (u16 w : blocks[s][b][p])
                bytes.push_back(u8(w));
            return bytes;
        };
        // Each changed page: E(0..3) at spare 44-59 and the checksum at 62-63 (data pages), or V
        // at 4-7, E(0) at 8-11, E(1) at 24-27 (pattern pages); the other bytes the image's.
        auto expectSpare = [&](const std::vector<u8>& page, u32 b, u32 p, bool pattern, u32 value) {
            std::vector<u8> want(imagePage(b, p) + kMain, imagePage(b, p) + kPageBytes);
            if (pattern) {
                for (int j = 0; j < 4; ++j)
                    want[4 + j] = u8(value >> (8 * j));
                const std::array<u8, 4> e0 = refCode(page.data()), e1 = refCode(page.data() + 512);
                std::copy(e0.begin(), e0.end(), want.begin() + 8);
                std::copy(e1.begin(), e1.end(), want.begin() + 24);
            } else {
                for (u32 k = 0; k < 4; ++k) {
                    const std::array<u8, 4> e = refCode(page.data() + 512 * k);
                    std::copy(e.begin(), e.end(), want.begin() + 44 + 4 * k);
                }
                u32 sum = 0;
                for (u32 i = 0; i + 2 < kSpare; i += 2)
                    sum += want[i] + 256u * want[i + 1];
                want[62] = u8(sum);
                want[63] = u8(sum >> 8);
            }
            EXPECT_EQ(std::vector<u8>(page.begin() + kMain, page.end()), want) << "spare of " << b << "/" << p;
        };

        // Boot map: image blocks 1 and 2 in every 64-byte unit, zeros for 3..6.
        const std::vector<u8> boot = device(0, 0);
        std::vector<u8> wantBoot(imagePage(0, 0), imagePage(0, 0) + kMain);
        for (u32 u = 0; u < 8; ++u) {
            std::fill(wantBoot.begin() + 64 * u + 50, wantBoot.begin() + 64 * u + 62, 0);
            wantBoot[64 * u + 50] = u8(bootEntries[s][0]);
            wantBoot[64 * u + 52] = u8(bootEntries[s][1]);
        }
        EXPECT_EQ(std::vector<u8>(boot.begin(), boot.begin() + kMain), wantBoot);
        expectSpare(boot, 0, 0, false, 0);

        // Partition list and map page in partition 2's first block.
        const u32 p2 = u32(kMap[s][3]);
        const std::vector<u8> list = device(p2, kPages - 1);
        std::vector<u8> wantList(imagePage(3, kPages - 1), imagePage(3, kPages - 1) + kMain);
        wantList[8] = u8(p2);
        std::memcpy(wantList.data() + 12, "ENFB", 4);
        wantList[88] = 1;
        EXPECT_EQ(std::vector<u8>(list.begin(), list.begin() + kMain), wantList);
        expectSpare(list, 3, kPages - 1, false, 0);
        const std::vector<u8> map = device(p2, 0);
        EXPECT_EQ(le32(map.data()), u32(kMap[s][4]));
        EXPECT_EQ(le32(map.data() + 4), s == 1 ? 6u : 5u);  // image block 5 (gap): the skip translation
        EXPECT_TRUE(std::equal(map.begin() + 8, map.begin() + kMain, imagePage(3, 0) + 8));
        expectSpare(map, 3, 0, false, 0);

        // Pattern pages.
        for (u32 r = 0; r < 2; ++r) {
            const u32 b = 12 + r;
            const std::vector<u8> page = device(u32(kMap[s][b]), 0);
            std::vector<u8> want(imagePage(b, 0), imagePage(b, 0) + kMain);
            for (u32 at : {64u, 320u})
                for (int j = 0; j < 4; ++j)
                    want[at + j] = u8(patternValues[s][r] >> (8 * j));
            EXPECT_EQ(std::vector<u8>(page.begin(), page.begin() + kMain), want) << "region " << r;
            expectSpare(page, b, 0, true, patternValues[s][r]);
        }

        // Every other page of every programmed block as the image holds it; the gap erased.
        for (u32 b = 0; b < 14; ++b) {
            if (kMap[s][b] < 0)
                continue;
            for (u32 p = 0; p < kPages; ++p) {
                const bool changed = (b == 0 && p == 0) || (b == 3 && (p == 0 || p == kPages - 1)) || (b >= 12 && p == 0);
                if (changed)
                    continue;
                const std::vector<u8> page = device(u32(kMap[s][b]), p);
                ASSERT_TRUE(std::equal(page.begin(), page.end(), imagePage(b, p))) << "image block " << b << " page " << p;
            }
        }
        for (u32 b = (s == 1 ? 6u : 5u); b < 8; ++b)
            EXPECT_EQ(device(b, 0), std::vector<u8>(kPageBytes, 0xFF)) << "gap block " << b;
    }
}

// An image that ends in front of the pattern blocks and the position table never reaches a
// device: power-up, which reads the position table to build the maps, refuses it, and no
// operation after it runs.
TEST(NandprogMtkJobs, MtkImageShortOfItsTablesIsRefusedAtPowerUp)
{
    TempDir dir;
    writeSettings(dir.path("fdm.txt"));
    const std::string settings = dir.path("fdm.txt");
    const std::vector<const char*> argv = {"nandprog", "-q", "--geometry", "x8-2k", "--scheme", "0x63",
                                           "--image-blocks", "12", "--settings", settings.c_str(),
                                           "erase", "program"};
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(parsed.run);
    nandprog::Job job(parsed.options);
    const nandprog::JobReport r = job.run(nandprog::JobHooks{});
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 41u);
    EXPECT_EQ(r.error->text, "Image blocks 12 to 14 hold the bad block scheme's own data, beyond the 12 blocks of the image");
    EXPECT_EQ(r.errorOperation, "power-up");
    for (const nandprog::OperationRecord& op : r.operations) {
        if (op.name == "erase" || op.name == "program") {
            EXPECT_EQ(op.outcome, nandprog::OperationRecord::Outcome::NotRun) << op.name;
        }
    }
}

}  // namespace
