// Jobs of "Skip in Partitions with Table" on the 4096 + 224-byte-page device of 128-page blocks, four
// sockets with different bad blocks, in this process: the data in pairs of good blocks, partition 0
// left alone, and each socket's map record pages in the first eight blocks of the table partition,
// whose sectors the reference decoder corrects after bit errors; an image short of the record
// blocks, or with data where a record goes, refused before any device is touched.
#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/Bytes.h"
#include "tests/support/Imx51BchCheck.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"

namespace {

using namespace toolstest;
using json = nlohmann::ordered_json;
using Bytes = std::vector<u8>;

constexpr u32 kBlocks = 1024;
constexpr size_t kPageBytes = 4320;
constexpr u32 kPages = 128;
constexpr size_t kBlockBytes = kPages * kPageBytes;
constexpr u32 kT = 2;               // table partition start
constexpr u32 kDataStart = 10;
constexpr u32 kReserve = 1024 - 208;  // the default reserve
constexpr u32 kImageBlocks = 16;
constexpr u32 kNone = 0xFFFFFFFFu;

bool has(const std::vector<u32>& list, u32 b) { return std::find(list.begin(), list.end(), b) != list.end(); }

// Image block k (k >= T) on a socket with these bad blocks: the pairs from T up, a pair with a bad
// block passed over; none past the device.
u32 pairSkipped(u32 k, const std::vector<u32>& bad)
{
    if (k >= kBlocks)
        return kNone;
    u32 j = (k - kT) / 2;
    for (u32 d = kT; d + 1 < kBlocks; d += 2) {
        if (has(bad, d) || has(bad, d + 1))
            continue;
        if (j-- == 0)
            return d + (k - kT) % 2;
    }
    return kNone;
}

void putValue(Bytes& b, size_t at, u32 v)
{
    b[at] = u8(v);
    b[at + 1] = u8(v >> 8);
    b[at + 2] = 0;
    b[at + 3] = 0;
}

const std::vector<std::vector<u32>> kBad = {{3}, {7, 12, 13}, {}, {1, 9, 600, 900}};

struct Counters {
    u32 lost;
    u32 freePairs;
};
// Bad pairs at or above T, twice; the good pairs of the reserve behind partition 1's pushed pairs.
const Counters kCounters[4] = {{2, 103}, {4, 102}, {0, 104}, {6, 101}};

Bytes sectorData(const u8* page, u32 j)
{
    Bytes d(page + 512 * j, page + 512 * j + 512);
    d.insert(d.end(), page + 4096 + 16 * j, page + 4096 + 16 * j + 3);
    return d;
}
Bytes sectorCode(const u8* page, u32 j) { return Bytes(page + 4096 + 16 * j + 3, page + 4096 + 16 * j + 16); }

// Flips eight distinct bits of the sector (data, user bytes, code) and answers whether the reference
// decoder brings it back.
bool correctsAfterErrors(const u8* page, u32 j, std::mt19937& rng)
{
    Bytes d = sectorData(page, j), c = sectorCode(page, j);
    const Bytes cleanD = d, cleanC = c;
    if (!testkit::Sector13IsCodeword(d.data(), c.data()))
        return false;
    std::vector<size_t> hit;
    while (hit.size() < 8) {
        const size_t at = rng() % (8 * 515 + 104);
        if (std::find(hit.begin(), hit.end(), at) == hit.end())
            hit.push_back(at);
    }
    for (size_t at : hit) {
        if (at < 8 * 515)
            d[at / 8] ^= u8(1u << (at % 8));
        else
            c[(at - 8 * 515) / 8] ^= u8(1u << ((at - 8 * 515) % 8));
    }
    return testkit::Sector13Correct(d.data(), c.data()) && d == cleanD && c == cleanC;
}

// The main bytes of image block T + b's page p that the record fields take (the codes lie in the
// spare areas, which these images leave erased): odd pages 16-47; even pages 12-107, 1208-1239,
// 1804-1807 and 3284-3291, page 86 of blocks T + 6 and T + 7 also the free-pair count and the 104
// free pairs a socket without bad blocks has (2256-2675). Empty past the records (pages 88 on of
// blocks T + 6 and T + 7).
std::vector<std::pair<size_t, size_t>> recordFields(u32 b, u32 page)
{
    if (b >= 8 || (b >= 6 && page >= 88))
        return {};
    if (page % 2 != 0)
        return {{16, 47}};
    std::vector<std::pair<size_t, size_t>> out = {{12, 107}, {1208, 1239}, {1804, 1807}, {3284, 3291}};
    if (b >= 6 && page == 86)
        out.push_back({2256, 2675});
    return out;
}

// Erases the record fields of the image's record blocks T to T + 7.
void eraseRecordFields(Bytes& image)
{
    for (u32 b = 0; b < 8; ++b)
        for (u32 page = 0; page < kPages; ++page)
            for (const auto& [first, last] : recordFields(b, page))
                std::fill(image.begin() + long(((kT + b) * kPages + page) * kPageBytes + first),
                          image.begin() + long(((kT + b) * kPages + page) * kPageBytes + last + 1), 0xFF);
}

const std::vector<std::string> kSettings = {"--set", "SPWT:Table Partition Start Block=2",
                                            "--set", "SPWT:Data Partition Start Block=10",
                                            "--set", "SPWT:Table Partition Block Number=814"};

TEST(NandprogMapRecordJobs, EachSocketsRecordPagesNameItsPairsAndDecodeAfterBitErrors)
{
    TempDir dir;
    // Random main areas, erased spare areas and record fields; pages left erased are not programmed.
    // Partition 0, blocks 0 to T - 1, is not programmed: erased.
    Bytes image(kImageBlocks * kBlockBytes, 0xFF);
    std::mt19937 gen(183);
    for (size_t i = 0; i < image.size(); ++i)
        if (i % kPageBytes < 4096)
            image[i] = u8(gen());
    eraseRecordFields(image);
    std::fill(image.begin(), image.begin() + long(kT * kBlockBytes), 0xFF);
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = {"--geometry", "x8-4k-224", "--scheme", "0xB7", "--image", "img.bin",
                                     "--set", "Skip Free Pages=1", "--json", "job.json"};
    args.insert(args.end(), kSettings.begin(), kSettings.end());
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), {"erase", "program", "verify"});
    const InProcessResult out = runInProcess(args, dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["scheme"]["name"], "Skip in Partitions with Table");

    std::mt19937 rng(109);
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const std::vector<u32>& badList = kBad[s];
        EXPECT_EQ(j["sockets"][s]["passed"], true);
        const DeviceContents& dev = out.devices[s];
        // Partition 0 is not programmed.
        for (u32 b = 0; b < kT; ++b) {
            if (!has(badList, b)) {
                EXPECT_TRUE(dev.erased(b)) << "block " << b;
            }
        }
        const u32 good = kBlocks - kT - kCounters[s].lost;

        for (u32 k = kT; k < kImageBlocks; ++k) {
            const u32 d = pairSkipped(k, badList);
            SCOPED_TRACE("image block " + std::to_string(k) + " on block " + std::to_string(d));
            const Bytes blk = dev.block(d);
            for (u32 page = 0; page < kPages; ++page) {
                const u8* got = blk.data() + page * kPageBytes;
                const u8* from = image.data() + (k * kPages + page) * kPageBytes;
                Bytes want(from, from + kPageBytes);
                const u32 record = (k - kT) / 2 * 64 + page / 2;
                std::vector<u32> recoded;
                if (k < kT + 8 && record < 236) {
                    const u32 first = kDataStart + 16 * record;
                    if (page % 2 != 0) {
                        for (u32 i = 0; i < 8; ++i)
                            putValue(want, 16 + 4 * i, pairSkipped(first + 2 * i, badList));
                        recoded = {0};
                    } else {
                        for (u32 i = 0; i < 24; ++i)
                            putValue(want, 12 + 4 * i, pairSkipped(64 + 2 * i, badList));
                        for (u32 i = 0; i < 8; ++i)
                            putValue(want, 1208 + 4 * i, pairSkipped(first + 2 * i, badList));
                        putValue(want, 1804, pairSkipped(kT + (k - kT) / 2 * 2, badList));
                        recoded = {0, 2, 3, 6};
                        if (record == 235) {
                            putValue(want, 2256, kCounters[s].freePairs);
                            for (u32 f = 0; f < kCounters[s].freePairs; ++f)
                                putValue(want, 2260 + 4 * f, pairSkipped(kReserve + 2 * f, badList));
                            recoded = {0, 1, 2, 3, 4, 5, 6, 7};
                        }
                        putValue(want, 3284, good);
                        putValue(want, 3288, kCounters[s].lost);
                    }
                }
                // The codes of the recoded sectors: the decoder's check on a sample of pages, where
                // it also corrects eight bit errors in one sector.
                const bool sampled = page == 0 || page == 1 || page == 86 || page == 87 || page == 127;
                for (u32 sec : recoded) {
                    if (sampled) {
                        const Bytes dd = sectorData(got, sec), cc = sectorCode(got, sec);
                        EXPECT_TRUE(testkit::Sector13IsCodeword(dd.data(), cc.data()))
                            << "page " << page << " sector " << sec;
                    }
                    std::copy(got + 4096 + 16 * sec + 3, got + 4096 + 16 * sec + 16,
                              want.begin() + long(4096 + 16 * sec + 3));
                }
                if (sampled && !recoded.empty()) {
                    EXPECT_TRUE(correctsAfterErrors(got, recoded.back(), rng)) << "page " << page;
                }
                ASSERT_TRUE(std::equal(want.begin(), want.end(), got)) << "page " << page;
            }
        }
    }
    // Socket 4's last record names 101 free pairs from 820 up (900/901 passed over).
    const Bytes last = out.devices[3].block(pairSkipped(kT + 6, kBad[3]));
    const u8* rec = last.data() + 86 * kPageBytes;
    EXPECT_TRUE(std::equal(rec + 2256, rec + 2268, testkit::HexBytes("65 00 00 00 34 03 00 00 36 03 00 00").begin()));
}

// The host writes only blocks the image covers: an image that ends before the record blocks is
// refused at power-up, before any device is touched.
TEST(NandprogMapRecordJobs, AnImageShortOfTheRecordBlocksIsRefusedBeforeTheDevices)
{
    TempDir dir;
    std::vector<std::string> args = {"--geometry", "x8-4k-224", "--scheme", "0xB7", "--image-blocks", "8"};
    args.insert(args.end(), kSettings.begin(), kSettings.end());
    args.insert(args.end(), {"--bad", "2:3", "erase", "program"});
    const InProcessResult out = runInProcess(args, dir.path());
    EXPECT_EQ(out.status, 2);
    EXPECT_NE(out.err.find("raised error 41 in power-up (StdNand_program.cpp line "), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("): Image blocks 2 to 9 hold the bad block scheme's own data, beyond the 8 blocks of the "
                           "image\n"),
              std::string::npos)
        << out.err;
    for (size_t s = 0; s < 4; ++s) {
        for (u32 b : {0u, 2u, 4u}) {
            EXPECT_TRUE(out.devices[s].erased(b)) << "socket " << s + 1 << " block " << b;
        }
    }
}

// The record fields and the codes of the recoded sectors are the scheme's: an image with one byte
// of data there is refused at power-up with error 41 naming the block, page and byte range, before
// erase touches a device. The bytes beside them (and pages outside the records) are the image's
// and reach the device.
TEST(NandprogMapRecordJobs, AnImageWithDataWhereARecordGoesIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        u32 blk;
        u32 page;
        size_t byte;          // page byte given the value 0x5A
        std::string refusal;  // empty: the job passes and the device holds the byte
    };
    const auto over = [](u32 blk, u32 page, size_t byte, size_t first, size_t last) {
        return "Image block " + std::to_string(blk) + " page " + std::to_string(page) + " holds data at byte " +
               std::to_string(byte) + "; the bad block scheme writes its own data over bytes " +
               std::to_string(first) + " to " + std::to_string(last) + " of that page";
    };
    const std::vector<Case> cases = {
        {2, 0, 12, over(2, 0, 12, 12, 107)},
        {3, 0, 107, over(3, 0, 107, 12, 107)},
        {4, 2, 1239, over(4, 2, 1239, 1208, 1239)},
        {5, 126, 1804, over(5, 126, 1804, 1804, 1807)},
        {7, 40, 3291, over(7, 40, 3291, 3284, 3291)},
        {2, 1, 16, over(2, 1, 16, 16, 47)},
        {9, 87, 47, over(9, 87, 47, 16, 47)},
        {8, 86, 2256, over(8, 86, 2256, 2256, 2675)},
        {9, 86, 2675, over(9, 86, 2675, 2256, 2675)},
        // Codes: sector 0 of every record page, sector 6 of an even one, sector 7 of the last record.
        {2, 1, 4096 + 3, over(2, 1, 4099, 4099, 4111)},
        {6, 10, 4096 + 96 + 15, over(6, 10, 4207, 4195, 4207)},
        {9, 86, 4096 + 112 + 3, over(9, 86, 4211, 4211, 4223)},
        // The image's own bytes.
        {2, 0, 11, ""},
        {2, 0, 108, ""},
        {4, 2, 1207, ""},
        {4, 2, 1240, ""},
        {5, 126, 1808, ""},
        {7, 40, 3292, ""},
        {2, 1, 15, ""},
        {2, 1, 48, ""},
        {2, 1, 1208, ""},   // an even page's field, on an odd page
        {8, 84, 2256, ""},  // the free pairs, on a record before the last
        {9, 86, 2676, ""},
        {2, 0, 4096 + 2, ""},           // sector 0's user bytes
        {6, 10, 4096 + 16 + 3, ""},     // sector 1's code on an even page before the last record
        {2, 1, 4096 + 32 + 3, ""},      // sector 2's code on an odd page
        {9, 86, 4096 + 128, ""},        // behind the codes
        {8, 88, 12, ""},                // past the records
        {10, 0, 12, ""},                // past the record blocks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.blk) + " page " + std::to_string(c.page) + " byte " +
                     std::to_string(c.byte));
        TempDir dir;
        // Up to block 10, the first behind the record blocks.
        Bytes image(11 * kBlockBytes, 0xFF);
        const size_t at = (size_t{c.blk} * kPages + c.page) * kPageBytes + c.byte;
        image[at] = 0x5A;
        writeBytes(dir.path("img.bin"), image);
        std::vector<std::string> args = {"--geometry", "x8-4k-224", "--sockets", "1", "--scheme", "0xB7",
                                         "--image", "img.bin", "--json", "job.json"};
        args.insert(args.end(), kSettings.begin(), kSettings.end());
        args.insert(args.end(), {"erase", "program", "verify"});
        const InProcessResult r = runInProcess(args, dir.path());
        const json j = json::parse(readText(dir.path("job.json")));
        // No bad blocks: image block k on device block k.
        const Bytes block = r.devices[0].block(c.blk);
        if (c.refusal.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(block[c.page * kPageBytes + c.byte], 0x5A);
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("raised error 41 in power-up (StdNand_program.cpp line "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                            "verify not run", "power-down done"}));
        EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](u8 b) { return b == 0xFF; }));
    }
}

}  // namespace
