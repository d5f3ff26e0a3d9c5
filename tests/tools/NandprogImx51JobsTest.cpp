// Jobs of the i.MX51 boot-table schemes on four sockets with different bad blocks, in this process:
// "Skip_MX51" on the 4096 + 224-byte-page device (each socket's boot record copies on its four
// highest good blocks, its bad-block list page, the data skipped past its bad blocks) and
// "Skip_iMX51_2Kpage" on the 2048 + 64-byte-page device (each socket's main and mirror tables). The
// pages with codes are read back as the controller reads them: bit errors are flipped in, and the
// reference decoder of the tests corrects them back to what the scheme meant to write.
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

void PutLe32(Bytes& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = u8(v >> (8 * i));
}

u32 GetLe32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// The device block of image block j on a socket with these bad blocks: the j-th good block from 0.
u32 skipped(u32 j, const std::vector<u32>& bad)
{
    u32 d = 0;
    for (u32 k = 0;; ++d)
        if (std::find(bad.begin(), bad.end(), d) == bad.end() && k++ == j)
            return d;
}

// The n-th good block from the top (n = 0: the highest).
u32 fromTop(u32 n, u32 blocks, const std::vector<u32>& bad)
{
    u32 d = blocks;
    for (u32 k = 0;;)
        if (std::find(bad.begin(), bad.end(), --d) == bad.end() && k++ == n)
            return d;
}

// Flips `errors` distinct bits of the chunk (data and the code's parity bits), corrects the chunk with
// the reference decoder, and answers whether it came back as written.
bool correctsAfterErrors(const u8* chunk, size_t covered, size_t codeBytes, int t, int errors, std::mt19937& rng)
{
    Bytes data(chunk, chunk + covered), code(chunk + covered, chunk + covered + codeBytes);
    const Bytes cleanData = data, cleanCode = code;
    if (!testkit::Imx51IsCodeword(data.data(), covered, code.data(), t))
        return false;
    std::vector<size_t> hit;
    const size_t bits = 8 * covered + size_t(13 * t);
    while (int(hit.size()) < errors) {
        const size_t at = rng() % bits;
        if (std::find(hit.begin(), hit.end(), at) == hit.end())
            hit.push_back(at);
    }
    for (size_t at : hit) {
        if (at < 8 * covered)
            data[at / 8] ^= u8(1u << (at % 8));
        else
            testkit::Imx51StreamBitSet(code.data(), at - 8 * covered,
                                       testkit::Imx51StreamBit(code.data(), at - 8 * covered) ^ 1);
    }
    return testkit::Imx51Correct(data.data(), covered, code.data(), t) && data == cleanData && code == cleanCode;
}

// ---------------------------------------------------------------- Skip_MX51

namespace mx51 {

constexpr u32 kBlocks = 1024;
constexpr size_t kPageBytes = 4320;
constexpr size_t kBlockBytes = 128 * kPageBytes;
constexpr u32 kRecord = 1020;  // image block of the boot record
constexpr u32 kList = 5;       // image block of the bad-block list page
constexpr u32 kDataBlocks = 8;

// Entry k's block field at logical 96 + 48k + 8; from logical 513 on 26 bytes further.
size_t blockField(size_t k) { return 96 + 48 * k + 8 + (k >= 9 ? 26 : 0); }

// Random main areas in blocks 0-7 (block 5 page 0 the list page, "BADT" first); the record in the
// first four pages of block 1020: signature, entries 0 and 9 in use (blocks 2 and 7), entry 1 (block 5)
// the only one before an entry without a block (entries 2-8 have none, 10-15 name block 0xAB); every
// other entry not in use. Erased where the scheme writes its own: the record's bytes 40-43, 52-63,
// 68-71 and the codes 524-537 and 1062-1075; the list page's bytes 4-87 (count and 20 entries, the
// runner's maximum of bad blocks) and its code 524-537.
Bytes makeImage()
{
    std::mt19937 gen(51);
    Bytes img(kBlocks * kBlockBytes, 0xFF);
    for (size_t i = 0; i < kDataBlocks * kBlockBytes; ++i)
        if (i % kPageBytes < 4096)
            img[i] = u8(gen());
    const std::string badt = "BADT";
    std::copy(badt.begin(), badt.end(), img.begin() + long(kList * kBlockBytes));
    const size_t rec = kRecord * kBlockBytes;
    for (size_t i = rec; i < rec + 4 * kPageBytes; ++i)
        if (i % kPageBytes < 4096)
            img[i] = u8(gen());
    const u8 sig[4] = {0xB1, 0xB1, 0x0D, 0x40};
    std::copy(sig, sig + 4, img.begin() + long(rec));
    for (size_t k = 0; k < 16; ++k) {
        const bool used = k == 0 || k == 9;
        PutLe32(img, rec + blockField(k) - 4, used ? 1 : 0xFF);
        PutLe32(img, rec + blockField(k), k == 0 ? 2 : k == 1 ? kList : k == 9 ? 7 : k > 9 ? 0xAB : 0);
    }
    for (const auto& [at, bytes] : std::vector<std::pair<size_t, size_t>>{
             {rec + 40, 4}, {rec + 52, 12}, {rec + 68, 4}, {rec + 524, 14}, {rec + 1062, 14},
             {kList * kBlockBytes + 4, 84}, {kList * kBlockBytes + 524, 14}})
        std::fill_n(img.begin() + long(at), bytes, 0xFF);
    return img;
}

const std::vector<std::vector<u32>> kBad = {{3}, {1, 1022}, {}, {6, 1010, 1023}};

}  // namespace mx51

TEST(NandprogImx51Jobs, BootRecordCopiesAndListPagesPerSocketDecodeAfterBitErrors)
{
    using namespace mx51;
    TempDir dir;
    // The image spans the device (the record goes with its last four blocks); only its first blocks
    // and the record are kept here, and erased pages are not programmed, so that the job stays small.
    Bytes image = makeImage();
    writeBytes(dir.path("img.bin"), image);
    const Bytes record(image.begin() + long(kRecord * kBlockBytes), image.begin() + long((kRecord + 1) * kBlockBytes));
    image.resize(kDataBlocks * kBlockBytes);
    image.shrink_to_fit();
    std::vector<std::string> args = {"--geometry", "x8-4k-224", "--scheme", "0xB1", "--image", "img.bin",
                                     "--set", "Skip Free Pages=1", "--json", "job.json"};
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), {"erase", "program", "verify"});
    const InProcessResult out = runInProcess(args, dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["scheme"]["name"], "Skip_MX51");

    std::mt19937 rng(7);
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const std::vector<u32>& badList = kBad[s];
        EXPECT_EQ(j["sockets"][s]["passed"], true);
        const DeviceContents& dev = out.devices[s];

        // The data, skipped past the bad blocks; the list page apart.
        for (u32 b = 0; b < kDataBlocks; ++b) {
            const Bytes got = dev.block(skipped(b, badList));
            const size_t from = b == kList ? kPageBytes : 0;
            EXPECT_TRUE(std::equal(got.begin() + long(from), got.end(), image.begin() + long(b * kBlockBytes + from)))
                << "image block " << b;
        }
        // The budget in front of the last four blocks is not programmed.
        for (u32 b = 1000; b < 1020; ++b) {
            if (std::find(badList.begin(), badList.end(), b) == badList.end() && b < fromTop(3, kBlocks, badList)) {
                EXPECT_TRUE(dev.erased(b)) << "budget block " << b;
            }
        }

        // The list page: "BADT", the count, the blocks, the image's bytes, the code of bytes 0-523.
        const Bytes list = dev.block(skipped(kList, badList));
        Bytes want(image.begin() + long(kList * kBlockBytes), image.begin() + long(kList * kBlockBytes + kPageBytes));
        if (!badList.empty()) {
            PutLe32(want, 4, u32(badList.size()));
            std::vector<u32> sorted = badList;
            std::sort(sorted.begin(), sorted.end());
            for (size_t i = 0; i < sorted.size(); ++i)
                PutLe32(want, 8 + 4 * i, sorted[i]);
            std::copy(list.begin() + 524, list.begin() + 538, want.begin() + 524);
            EXPECT_TRUE(correctsAfterErrors(list.data(), 524, 14, 8, 8, rng)) << "list page";
        }
        EXPECT_TRUE(std::equal(want.begin(), want.end(), list.begin())) << "list page";

        // The four highest good blocks hold the same four record pages, the rest of each block erased.
        for (u32 n = 0; n < 4; ++n) {
            const u32 d = fromTop(n, kBlocks, badList);
            SCOPED_TRACE("record block " + std::to_string(d));
            const Bytes blk = dev.block(d);
            EXPECT_TRUE(std::all_of(blk.begin() + long(4 * kPageBytes), blk.end(), [](u8 v) { return v == 0xFF; }));
            EXPECT_TRUE(std::equal(blk.begin() + long(kPageBytes), blk.begin() + long(4 * kPageBytes),
                                   record.begin() + long(kPageBytes)));
            const u8* rec = blk.data();
            EXPECT_EQ(GetLe32(rec + 40), 0xCB000002u);
            EXPECT_EQ(GetLe32(rec + 52), skipped(1000, badList));
            EXPECT_EQ(GetLe32(rec + 56), 1u);
            EXPECT_EQ(GetLe32(rec + 60), 1u);
            EXPECT_EQ(GetLe32(rec + 68), u32(badList.size()));
            EXPECT_EQ(GetLe32(rec + blockField(0)), skipped(2, badList));
            EXPECT_EQ(GetLe32(rec + blockField(1)), kList);  // not in use: as the image has it
            EXPECT_EQ(GetLe32(rec + blockField(9)), skipped(7, badList));
            for (size_t c = 0; c < 2; ++c)
                EXPECT_TRUE(correctsAfterErrors(rec + 538 * c, 524, 14, 8, int(3 + 5 * c), rng)) << "chunk " << c;
        }
    }
}

// ---------------------------------------------------------------- Skip_iMX51_2Kpage

namespace imx51 {

constexpr u32 kBlocks = 1024;
constexpr size_t kPageBytes = 2112;
constexpr size_t kBlockBytes = 64 * kPageBytes;
constexpr u32 B = 64 * 2048;  // main bytes of a block
constexpr u32 kDataBlocks = 6;

const std::vector<std::vector<u32>> kBad = {{2}, {5, 6, 1023}, {}, {0x100, 1021, 1022}};

}  // namespace imx51

TEST(NandprogImx51Jobs, EachSocketsTwoBitTablesDecodeAfterBitErrors)
{
    using namespace imx51;
    TempDir dir;
    Bytes image(kBlocks * kBlockBytes, 0xFF);
    std::mt19937 gen(197);
    for (size_t i = 0; i < kDataBlocks * kBlockBytes; ++i)
        if (i % kPageBytes < 2048)
            image[i] = u8(gen());
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = {"--geometry", "x8-2k", "--scheme", "0xC5", "--image", "img.bin",
                                     "--set", "SMP Partition Number=1", "--set", "SMP Partition 1 Start=0",
                                     "--set", "SMP Partition 1 End=" + std::to_string(10 * B - 1),
                                     "--set", "SMP Partition 1 Length=" + std::to_string(kDataBlocks * B)};
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(), {"erase", "program", "verify"});
    const InProcessResult out = runInProcess(args, dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;

    std::mt19937 rng(8);
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const std::vector<u32>& badList = kBad[s];
        const DeviceContents& dev = out.devices[s];
        for (u32 b = 0; b < kDataBlocks; ++b) {
            const Bytes got = dev.block(skipped(b, badList));
            EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin() + long(b * kBlockBytes))) << "image block " << b;
        }
        // Main table on the highest good block, mirror on the next one down.
        for (const auto& [n, record] : {std::pair<u32, const char*>{0, "42 62 74 30 01 FF FF FF"},
                                        {1, "31 74 62 42 01 FF FF FF"}}) {
            const u32 d = fromTop(n, kBlocks, badList);
            SCOPED_TRACE("table block " + std::to_string(d));
            const Bytes blk = dev.block(d);
            Bytes want(kPageBytes, 0xFF);
            for (u32 b : badList)
                want[b / 4] = u8(want[b / 4] & ~(3u << (2 * (b % 4))));
            const Bytes r = testkit::HexBytes(record);
            std::copy(r.begin(), r.end(), want.begin() + 512);
            std::copy(blk.begin() + 520, blk.begin() + 528, want.begin() + 520);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), blk.begin()));
            EXPECT_TRUE(correctsAfterErrors(blk.data(), 520, 8, 4, 4, rng));
            // The other pages of the table blocks are the image's, erased here.
            EXPECT_TRUE(std::all_of(blk.begin() + long(kPageBytes), blk.end(), [](u8 v) { return v == 0xFF; }));
        }
    }
}

// An image that does not reach the structures' blocks is refused before any device is touched.
TEST(NandprogImx51Jobs, AnImageShortOfTheStructuresIsRefusedBeforeTheDevices)
{
    const std::string smpEnd = "SMP Partition 1 End=" + std::to_string(10 * imx51::B - 1);
    const std::string smpLength = "SMP Partition 1 Length=" + std::to_string(8 * imx51::B);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* error;  // the error and where, then its text
        const char* text;
    } cases[] = {
        {"Skip_MX51 without the record's block",
         {"--geometry", "x8-4k-224", "--scheme", "0xB1"},
         "raised error 552 in initialize (BBMgr_Skip_MX51.cpp line ", "): ImageBufGet Failed\n"},
        {"Skip_iMX51_2Kpage without the tables' blocks",
         {"--geometry", "x8-2k", "--scheme", "0xC5", "--set", "SMP Partition Number=1", "--set",
          "SMP Partition 1 Start=0", "--set", smpEnd, "--set", smpLength},
         "raised error 41 in power-up (StdNand_program.cpp line ",
         "): Image blocks 1022 to 1023 hold the bad block scheme's own data, beyond the 8 blocks of the image\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--image-blocks", "8", "--bad", "2:3", "erase", "program"});
        const InProcessResult out = runInProcess(args, dir.path());
        EXPECT_EQ(out.status, 2);
        EXPECT_NE(out.err.find(c.error), std::string::npos) << out.err;
        EXPECT_NE(out.err.find(c.text), std::string::npos) << out.err;
        for (size_t s = 0; s < 4; ++s)
            for (u32 b : {0u, 1u, 4u})
                EXPECT_TRUE(out.devices[s].erased(b)) << "socket " << s + 1 << " block " << b;
    }
}

}  // namespace
