// "Voicemate2" jobs through the runner. On x16-2048 (the layout needs 2037 blocks), four sockets
// with different bad blocks: each socket's device holds the data blocks where its area map puts
// them, its management page (entries, codes, bad-block list written out here) in page 0 of
// image blocks 0 and 65, and the address blocks of the group triple and of language region 0
// with the words rebased onto the socket's blocks and fresh codes beside the moved ones; no other
// block is written. On this module's 1024-block device, and with data folded onto block 192,
// the job is refused at initialize with every device untouched.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/RefCodes.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"

namespace {

using namespace toolstest;
using Bytes = std::vector<u8>;

constexpr u32 kD = 2048;
constexpr u32 kPages = 64;
constexpr u32 kPageBytes = 2112;  // 1024 + 32 words
constexpr u32 kBlockBytes = kPages * kPageBytes;
constexpr u32 kM = kPages * 2048;  // the address unit: main bytes of a block
constexpr u32 kImageBlocks = 594;  // up to region 0's block 69

// 0x00 C H L from the textbook address parities (line parities of the byte index, clear in the
// even bit; then the column parities).
u32 refCode(const u8* d, size_t n)
{
    const int lineBits = n > 4 ? 7 : 2;
    const auto p = refcodes::AddressParities(d, n, 3 + lineBits);
    u32 code = 0;
    for (int k = 0; k < lineBits; ++k)
        for (int v = 0; v < 2; ++v)
            code |= u32(p[size_t(3 + k)][size_t(v)]) << (k < 4 ? 2 * k + v : 8 + 2 * (k - 4) + v);
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 2; ++v)
            code |= u32(p[size_t(c)][size_t(v)]) << (16 + 2 * c + v);
    return code;
}
void putBe(u8* at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = u8(v >> (24 - 8 * i));
}
u32 wordCode(u32 w)
{
    u8 b[4];
    putBe(b, w);
    return refCode(b, 4);
}

// Bad blocks by socket index: a pair and block 2 of area 1..64; area 193..448 and region 0's
// second pair; the triple and region 0's second sub-area; region 1.
const std::array<std::vector<u32>, 4> kBad = {{{2, 66}, {194, 527}, {80, 600}, {1000}}};

// Image blocks with data and their device blocks per socket.
const std::map<u32, std::array<u32, 4>> kData = {
    {0, {0, 0, 0, 0}},         {1, {1, 1, 1, 1}},         {3, {4, 3, 3, 3}},         {60, {61, 60, 60, 60}},
    {65, {67, 65, 65, 65}},    {70, {72, 70, 70, 70}},    {81, {83, 81, 83, 81}},    {192, {192, 192, 192, 192}},
    {193, {193, 193, 193, 193}}, {300, {300, 301, 300, 300}}, {449, {449, 449, 449, 449}}, {513, {513, 513, 513, 513}},
    {530, {530, 532, 530, 530}},
};
// The staged blocks: address words and their codes.
const std::map<u32, std::array<u32, 4>> kStaged = {
    {79, {81, 79, 81, 79}},     {80, {82, 80, 82, 80}},     {524, {524, 524, 524, 524}},
    {526, {526, 528, 526, 526}}, {592, {592, 592, 592, 592}}, {593, {593, 593, 593, 593}},
};

struct Word {
    u32 block;    // address block (its codes in `codes`)
    u32 codes;
    u32 at;       // byte offset in the block
    u32 value;    // as the image holds it
    std::array<u32, 4> rebased;
};
const std::vector<Word> kWords = {
    // Block 79: everything onto T + 2.
    {79, 80, 0, 81 * kM + 0x40, {83 * kM + 0x40, 81 * kM + 0x40, 83 * kM + 0x40, 81 * kM + 0x40}},
    {79, 80, 8, 20 * kM, {83 * kM, 81 * kM, 83 * kM, 81 * kM}},
    // Region 0's block 0: through the map; a word naming no device block stays.
    {524, 526, 0, 530 * kM + 0x10, {530 * kM + 0x10, 532 * kM + 0x10, 530 * kM + 0x10, 530 * kM + 0x10}},
    {524, 526, 4, 3 * kM + 4, {4 * kM + 4, 3 * kM + 4, 3 * kM + 4, 3 * kM + 4}},
    {524, 526, 8, 81 * kM, {83 * kM, 81 * kM, 83 * kM, 81 * kM}},
    {524, 526, 12, 1000 * kM + 8, {1000 * kM + 8, 1000 * kM + 8, 1000 * kM + 8, 1001 * kM + 8}},
    {524, 526, 16, 5000 * kM, {5000 * kM, 5000 * kM, 5000 * kM, 5000 * kM}},
    // Region 0's block 68, in page 0 and page 1.
    {592, 593, 0, 600 * kM + 2, {600 * kM + 2, 600 * kM + 2, 601 * kM + 2, 600 * kM + 2}},
    {592, 593, kPageBytes, 449 * kM, {449 * kM, 449 * kM, 449 * kM, 449 * kM}},
};

Bytes buildImage(u32 blocks)
{
    Bytes image(size_t(blocks) * kBlockBytes, 0xFF);
    for (const auto& d : kData) {
        if (d.first >= blocks)
            continue;
        u8* b = image.data() + size_t(d.first) * kBlockBytes;
        for (u32 p = 0; p < kPages; ++p)
            for (u32 i = 0; i < 2048; ++i)
                b[p * kPageBytes + i] = u8((d.first * 7 + p * 3 + i) & 0x7F);
    }
    // The words with the codes the image's tool gave them.
    for (const Word& w : kWords) {
        if (w.codes >= blocks)
            continue;
        putBe(image.data() + size_t(w.block) * kBlockBytes + w.at, w.value);
        putBe(image.data() + size_t(w.codes) * kBlockBytes + w.at, wordCode(w.value));
    }
    return image;
}

// The management page of socket s, entries written out for this job's bad blocks.
Bytes mgmtPage(int s)
{
    const bool pairMoved = s == 0;  // 66 bad: P1 = 67 and T = 81
    std::map<u32, u32> e = {{0, 1}, {1, 65}, {19, 193}, {20, 193}, {21, 449}, {22, 449}, {23, 513}, {24, 1718}, {25, 2048}};
    for (u32 k = 0; k < 7; ++k) {
        const u32 p = (pairMoved ? 67 : 65) + 2 * k;
        e[2 * k + 2] = p;
        e[2 * k + 3] = p + 2;
    }
    const u32 T = s == 0 || s == 2 ? 81 : 79;  // on socket 2 80 is bad
    e[16] = T;
    e[17] = T + 3;
    e[18] = T + 3;
    for (u32 q = 0; q < 3; ++q) {
        const u32 base = 524 + 398 * q;
        e[100 + 6 * q] = base;
        e[101 + 6 * q] = q == 0 && s == 1 ? 528 : base + 2;
        e[102 + 6 * q] = base + 68;
        e[103 + 6 * q] = base + 68;
        e[104 + 6 * q] = base + 69;
        e[105 + 6 * q] = base + 398;
    }
    Bytes page(kPageBytes, 0xFF);
    std::memcpy(page.data(), "Voicemate2", 10);
    for (const auto& [n, b] : e)
        putBe(page.data() + (n < 100 ? 10 + 4 * n : 128 + 4 * (n - 100)), b * kM);
    putBe(page.data() + 124, refCode(page.data(), 128));
    putBe(page.data() + 252, refCode(page.data() + 128, 128));
    for (size_t k = 0; k < kBad[size_t(s)].size(); ++k)
        putBe(page.data() + 256 + 4 * k, kBad[size_t(s)][k] * kM);
    return page;
}

TEST(NandprogVoicemateJobs, EachSocketsManagementPageAndRebasedWords)
{
    TempDir dir;
    const Bytes image = buildImage(kImageBlocks);
    writeBytes(dir.path("vm.bin"), image);
    std::vector<std::string> args = {"-q", "--geometry", "x16-2048", "--scheme", "0x33", "--image", "vm.bin"};
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), {"program", "verify"});
    const InProcessResult out = runInProcess(args, dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;

    auto imageBlock = [&](u32 b) { return Bytes(image.begin() + long(b) * kBlockBytes, image.begin() + long(b + 1) * kBlockBytes); };
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket index " + std::to_string(s));
        const DeviceContents& dev = out.devices[size_t(s)];
        ASSERT_TRUE(dev.present());
        std::set<u32> written(kBad[size_t(s)].begin(), kBad[size_t(s)].end());
        for (const auto& [blk, where] : kData) {
            Bytes want = imageBlock(blk);
            if (blk == 0 || blk == 65) {
                const Bytes page = mgmtPage(s);
                std::copy(page.begin(), page.end(), want.begin());
            }
            EXPECT_TRUE(dev.block(where[size_t(s)]) == want) << "image block " << blk;
            written.insert(where[size_t(s)]);
        }
        std::map<u32, Bytes> staged;
        for (const auto& [blk, where] : kStaged) {
            staged[blk] = imageBlock(blk);
            written.insert(where[size_t(s)]);
        }
        for (const Word& w : kWords) {
            const u32 now = w.rebased[size_t(s)];
            putBe(staged[w.block].data() + w.at, now);
            if (now != w.value)
                putBe(staged[w.codes].data() + w.at, wordCode(now));
        }
        for (const auto& [blk, where] : kStaged)
            EXPECT_TRUE(dev.block(where[size_t(s)]) == staged[blk]) << "staged image block " << blk;
        // Nothing else: erased blocks of the image and the fold's other blocks leave their
        // device blocks erased.
        for (u32 b = 0; b < kD; ++b)
            if (!written.count(b)) {
                EXPECT_TRUE(dev.erased(b)) << "device block " << b;
            }
    }
}

TEST(NandprogVoicemateJobs, RefusedBeforeAnyDeviceIsTouched)
{
    // This module's device has 1024 blocks; on x16-2048 image block 100 holds data that would
    // go to block 192 with the fold's other blocks.
    TempDir dir;
    Bytes image = buildImage(194);
    std::fill_n(image.begin() + long(100) * kBlockBytes, 16, u8{0x5A});
    writeBytes(dir.path("vm.bin"), image);
    struct Case {
        const char* geometry;
        const char* text;
    };
    const Case cases[] = {
        {"x16", "Voicemate2 needs at least 2037 blocks for its layout, not 1024"},
        {"x16-2048", "Image block 100 holds data: image blocks 82 to 192 all go to device block 192, which takes image block 192 only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        const InProcessResult out = runInProcess({"--geometry", c.geometry, "--scheme", "0x33", "--image", "vm.bin",
                                                  "erase", "program", "verify"},
                                                 dir.path());
        EXPECT_EQ(out.status, 2);
        EXPECT_NE((out.out + out.err).find(c.text), std::string::npos) << out.out << out.err;
        for (const DeviceContents& dev : out.devices)
            for (size_t b = 0; dev.present() && b < dev.blocks(); ++b)
                ASSERT_TRUE(dev.erased(b)) << "device block " << b;
    }
}

}  // namespace
