// A job of "MTK NAND FDM 4.5" in this process on four sockets with different bad blocks, on the
// 8-bit device with pages of 2048 + 64 bytes, version-2 spare codes and the FOTA layout (Feature
// set bit 0 clear): boot code, partition 2 with the FOTA super block, three code partitions of
// which two have reserved spans, a file-system region with its pattern block and the position
// table. Each socket's device then holds the boot map, the super block's header, range and list
// pages, the map page and the pattern page patched with its own device blocks and bad-block
// count, the code partitions in their spans with the rest of each span left erased, the
// file-system blocks in their region and every other page as the image holds it; verify passes.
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
constexpr u32 kImageBlocks = 26;

// Partition 1 at 0-2, partition 2 (the super block, RESB) at 3-4, partition 3 at 5-7 with a
// span of 5 and map pages, partition 4 at 8-9 with a span of 4 (RESB), partition 5 at 10-11, the
// gap 12-19, the file system from 20: one region, logical blocks 20-23, the pattern block 24,
// the position table 25.
struct Part {
    u32 start, size, codeFlag, mrFlag, maxBlocks;
};
const Part kParts[6] = {{0, 3, 1, 0, 0}, {3, 2, 1, 2, 0}, {5, 3, 1, 1, 5},
                        {8, 2, 1, 2, 4}, {10, 2, 1, 0, 0}, {20, 256, 0, 0, 4}};

// Image block -> device block per socket (DUT 1 first); -1: not programmed (the gap).
const int kMap[4][25] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, 21, 22, 23, 24, 20},
    {0, 1, 2, 3, 5, 6, 7, 8, 11, 12, 15, 16, -1, -1, -1, -1, -1, -1, -1, -1, 21, 22, 23, 24, 20},
    {0, 1, 2, 3, 4, 5, 7, 8, 10, 12, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, 21, 22, 23, 24, 20},
    {0, 1, 2, 3, 4, 6, 7, 8, 11, 12, 15, 16, -1, -1, -1, -1, -1, -1, -1, -1, 22, 23, 24, 25, 20},
};
// Good device blocks inside the spans that no block of the partition takes: erased.
const std::vector<u32> kSpanRest[4] = {{8, 9, 12, 13}, {9, 10, 13, 14}, {9, 13}, {9, 10, 13, 14}};

// The version-2 code of 256 bytes (3 bytes) and of 8 bytes (2 bytes) from the textbook address
// parities, every parity complemented.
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

u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24; }
void put32(u8* at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = u8(v >> (8 * i));
}

void writeSettings(const std::string& path)
{
    std::ofstream settings(path);
    for (u32 n = 0; n < 16; ++n) {
        const Part p = n < 6 ? kParts[n] : Part{0xFFFFFFFFu, 0, 1, 0, 0};
        const std::string head = "MTK Partition " + std::to_string(n + 1) + " ";
        settings << head << "Start=" << p.start << "\n"
                 << head << "Size=" << p.size << "\n"
                 << head << "CodeFlag=" << p.codeFlag << "\n"
                 << head << "MRFlag=" << p.mrFlag << "\n"
                 << head << "Max blocks=" << p.maxBlocks << "\n";
    }
    settings << "Version=2\nFeature set=0\n";
}

Bytes buildImage()
{
    Bytes image(size_t(kImageBlocks) * kBlockBytes, 0xFF);
    for (u32 b = 0; b < kImageBlocks; ++b)
        for (u32 p = 0; p < kPages; ++p)
            for (u32 i = 0; i < kMain; ++i)
                image[(size_t(b) * kPages + p) * kPageBytes + i] = u8((b * 5 + p * 3 + i) & 0x7F);
    // The gap holds no data; the position table: logical blocks 0-3 at positions 0-3.
    std::fill(image.begin() + size_t(12) * kBlockBytes, image.begin() + size_t(20) * kBlockBytes, 0xFF);
    u8* table = image.data() + size_t(25) * kBlockBytes;
    for (u32 k = 0; k < 4; ++k)
        put32(table + 4 * k, k);
    return image;
}

TEST(NandprogMtkFdm45Jobs, FotaLayoutWithReservedSpansPerSocket)
{
    TempDir dir;
    const Bytes imageData = buildImage();
    {
        std::ofstream out(dir.path("fdm45.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(imageData.data()), static_cast<std::streamsize>(imageData.size()));
    }
    writeSettings(dir.path("fdm45.txt"));
    // Bad blocks per socket: behind the layout; in the skipped code area; inside the spans of
    // partitions 3 and 4; at partition 3's first block and in the file-system region.
    const std::string image = dir.path("fdm45.bin"), settings = dir.path("fdm45.txt");
    const std::vector<const char*> argv = {"nandprog", "-q", "--geometry", "x8-2k", "--scheme", "0x9D",
                                           "--image", image.c_str(), "--settings", settings.c_str(),
                                           "--bad", "1:600", "--bad", "2:4", "--bad", "3:6,11", "--bad", "4:5,21",
                                           "erase", "program", "verify"};
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(parsed.run);

    constexpr u32 kDeviceBlocks = 26;
    std::array<std::map<u32, std::vector<Bytes>>, 4> blocks;
    sim::Programmer* programmer = nullptr;
    nandprog::JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& p) { programmer = &p; };
    hooks.operationEnd = [&] {
        for (int s = 0; s < 4; ++s)
            for (u32 b = 0; b < kDeviceBlocks; ++b) {
                blocks[s][b].clear();
                for (u32 page = 0; page < kPages; ++page) {
                    Bytes bytes;
                    for (u16 w : programmer->device(s)->readPage(b, page))
                        bytes.push_back(u8(w));
                    blocks[s][b].push_back(std::move(bytes));
                }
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

    auto imagePage = [&](u32 b, u32 p) {
        const u8* at = imageData.data() + (size_t(b) * kPages + p) * kPageBytes;
        return Bytes(at, at + kPageBytes);
    };
    // The version-2 spare area of a changed large page: G of both halves of sectors 0-3 (data)
    // or 0-1 (pattern) at 16 s + 8, on a pattern page H of spare bytes 16 s .. 16 s + 7 at 16 s + 14.
    auto withSpare = [&](Bytes page, bool pattern) {
        for (u32 s = 0; s < (pattern ? 2u : 4u); ++s) {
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
    };

    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_TRUE(r.sockets[s].passed);
        const int* map = kMap[s];
        auto device = [&](u32 b, u32 p) -> const Bytes& { return blocks[s].at(b).at(p); };
        auto dev = [&](u32 img) { return u32(map[img]); };

        // Boot map: image blocks 1 and 2 (partition 1 has 3 blocks), zeros for 3..6.
        Bytes want = imagePage(0, 0);
        for (u32 u = 0; u < 8; ++u) {
            std::fill(want.begin() + 64 * u + 50, want.begin() + 64 * u + 62, 0);
            want[64 * u + 50] = u8(dev(1));
            want[64 * u + 52] = u8(dev(2));
        }
        EXPECT_EQ(device(0, 0), withSpare(want, false)) << "boot map";

        // Super block page 0: the header text, the image's spare area.
        const u32 sb = dev(3);
        want = imagePage(3, 0);
        std::memcpy(want.data(), "MTK_FOTA_SUPER_BLOCK_HEADER_V01", 31);
        EXPECT_EQ(device(sb, 0), want) << "header";

        // Page 1: count 3, ranges of partitions 3-5, 0xFF at 128-143, zeros, the sum at 268.
        want = imagePage(3, 1);
        put32(want.data() + 4, 3);
        std::fill(want.begin() + 8, want.begin() + 268, 0x00);
        std::fill(want.begin() + 128, want.begin() + 144, 0xFF);
        for (u32 j = 2; j < 5; ++j) {
            const Part& p = kParts[j];
            const u32 F = dev(p.start), L = dev(p.start + p.size - 1);
            put32(want.data() + 8 + 12 * (j - 2), F);
            put32(want.data() + 12 + 12 * (j - 2), L);
            put32(want.data() + 16 + 12 * (j - 2), p.maxBlocks != 0 ? F + p.maxBlocks - 1 : L);
        }
        u32 sum = 0;
        for (u32 at = 0; at < 268; at += 4)
            sum += le32(want.data() + at);
        put32(want.data() + 268, sum);
        EXPECT_EQ(device(sb, 1), withSpare(want, false)) << "ranges";

        // Page 2: partitions 3-5 from byte 8 with their markers, zeros behind, count 3 at 88.
        want = imagePage(3, 2);
        for (u32 j = 2; j <= 11; ++j)
            put32(want.data() + 8 * (j - 1), j < 5 ? dev(kParts[j].start) : 0);
        std::memcpy(want.data() + 12, "ENFB", 4);
        std::memcpy(want.data() + 20, "RESB", 4);
        put32(want.data() + 88, 3);
        EXPECT_EQ(device(sb, 2), withSpare(want, false)) << "list";

        // Partition 3's map page: image blocks 6, 7 and 8.
        want = imagePage(5, 0);
        for (u32 k = 0; k < 3; ++k)
            put32(want.data() + 4 * k, dev(6 + k));
        EXPECT_EQ(device(dev(5), 0), withSpare(want, false)) << "map page";

        // Pattern page: 12 + the region's bad blocks at 64 and 320.
        want = imagePage(24, 0);
        put32(want.data() + 64, s == 3 ? 13 : 12);
        put32(want.data() + 320, s == 3 ? 13 : 12);
        EXPECT_EQ(device(dev(24), 0), withSpare(want, true)) << "pattern";

        // Every other page of every programmed block as the image holds it.
        for (u32 b = 0; b < 25; ++b) {
            if (map[b] < 0)
                continue;
            for (u32 p = 0; p < kPages; ++p) {
                const bool changed = (b == 0 && p == 0) || (b == 3 && p < 3) || (b == 5 && p == 0) || (b == 24 && p == 0);
                if (!changed) {
                    ASSERT_EQ(device(dev(b), p), imagePage(b, p)) << "image block " << b << " page " << p;
                }
            }
        }
        // The rest of each span is left erased.
        for (u32 b : kSpanRest[s])
            EXPECT_EQ(device(b, 0), Bytes(kPageBytes, 0xFF)) << "span block " << b;
    }
}

}  // namespace
