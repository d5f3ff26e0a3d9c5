// Jobs of the NAND-flash-controller table schemes on this module's device (x16), through the
// runner's job driver in this process, four sockets with different bad blocks: the Linux table in
// page 0 of the last partition's blocks (0xA0), the main and mirror tables in the last two blocks
// (0xDC) and the Hamming-protected table over the image's template (0xAD), each read by a
// boot-loader style table reader written here and its codes checked by the test kit's decoders;
// then power-ups on the devices' contents loaded again that take the bad blocks from the tables,
// with fresh devices alone and mixed with programmed ones.
#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/RefCodes.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;
using json = nlohmann::ordered_json;

// Bad blocks by socket: in the first partition's data, in a reserve, outside the partitions.
const std::vector<std::vector<u32>> kBad = {{3}, {17, 500}, {}, {5, 9, 28, 700}};

void writeSettings(const std::string& path, const std::vector<Partition>& parts)
{
    std::ofstream out(path);
    for (u32 n = 1; n <= 16; ++n) {
        const Partition p = n <= parts.size() ? parts[n - 1] : Partition{0xFFFFFFFFu, 0xFFFFFFFFu, 0};
        out << "QMP Partition " << n << " Start=" << p.start << "\nQMP Partition " << n << " End=" << p.end
            << "\nQMP Partition " << n << " Length=" << p.length << "\n";
    }
}

// Random main areas in the first `dataBlocks` blocks, erased spare areas; erased after them.
std::vector<u8> makeImage(size_t blocks, size_t dataBlocks, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<u8> img(blocks * kBlockBytes, 0xFF);
    for (size_t i = 0; i < dataBlocks * kBlockBytes; ++i)
        if (i % kPageBytes < kMainBytes)
            img[i] = static_cast<u8>(gen());
    return img;
}

// Erases image blocks first to last (0xFF): blocks the scheme deselects, whose data no device
// block would get.
void eraseBlocks(std::vector<u8>& image, size_t first, size_t last)
{
    std::fill(image.begin() + static_cast<long>(first * kBlockBytes),
              image.begin() + static_cast<long>((last + 1) * kBlockBytes), 0xFF);
}

// The device block each image block of the partitions goes to on a socket: partition skipping.
std::vector<long> deviceBlocksOf(const std::vector<Partition>& parts, const std::vector<u32>& bad)
{
    std::vector<long> dev(kBlocks, -1);
    for (const Partition& p : parts) {
        u32 d = p.start;
        for (u32 k = 0; k < p.length; ++d)
            if (std::find(bad.begin(), bad.end(), d) == bad.end())
                dev[p.start + k++] = d;
    }
    return dev;
}

std::vector<u8> pageOf(const std::vector<u8>& block, size_t page)
{
    return std::vector<u8>(block.begin() + static_cast<long>(page * kPageBytes),
                           block.begin() + static_cast<long>((page + 1) * kPageBytes));
}

// A boot loader's reading of a flash bad-block table page through the controller: the page's four
// 528-byte sub-pages give 2048 data bytes (each sub-page's first 512) and 64 out-of-band bytes
// (each sub-page's last 16). The out-of-band area starts with the pattern and the version; the
// data hold two bits a block, lowest block in the lowest bits, 11 good and 00 bad. `pairsSwapped`:
// the 16-bit bus delivered the pattern and version with each byte pair exchanged.
struct TableRead {
    bool found = false;
    u8 version = 0;
    std::vector<u32> bad;
};

TableRead readLinuxTable(const std::vector<u8>& page, const char* pattern, u32 blocks, bool pairsSwapped)
{
    std::vector<u8> data, oob;
    for (size_t k = 0; k < 4; ++k) {
        data.insert(data.end(), page.begin() + static_cast<long>(528 * k), page.begin() + static_cast<long>(528 * k + 512));
        oob.insert(oob.end(), page.begin() + static_cast<long>(528 * k + 512), page.begin() + static_cast<long>(528 * k + 528));
    }
    if (pairsSwapped)
        for (size_t i = 0; i + 1 < 6; i += 2)
            std::swap(oob[i], oob[i + 1]);
    TableRead t;
    t.found = std::equal(pattern, pattern + 4, oob.begin());
    t.version = oob[4];
    for (u32 b = 0; t.found && b < blocks; ++b)
        if (((data[b / 4] >> (2 * (b % 4))) & 3) == 0)
            t.bad.push_back(b);
    return t;
}

// Whether sub-page k with its stored parity is a codeword of the controller's Reed-Solomon code,
// and the decoder corrects four symbols flipped in it.
bool subPageDecodes(const std::vector<u8>& page, size_t k)
{
    std::vector<u32> c = refcodes::NfcCodeword(&page[528 * k], &page[528 * k + 519]);
    const refcodes::Field& f = refcodes::NfcField();
    if (refcodes::Syndromes(f, c, 1, 8) != std::vector<u32>(8, 0))
        return false;
    const std::vector<u32> good = c;
    for (size_t i : {3u, 100u, 300u, 465u})
        c[i] ^= 0x1A5;
    return refcodes::RsCorrect(f, c, 8, 1) && c == good;
}

json summaryOf(const TempDir& dir, const char* name)
{
    return json::parse(readText(dir.path(name)));
}

bool logged(const json& j, const std::string& line)
{
    return std::find(j["event_log"].begin(), j["event_log"].end(), line) != j["event_log"].end();
}

class NandprogImxTableJobs : public ::testing::Test {
protected:
    std::vector<std::string> job(const char* scheme, std::vector<std::string> more) const
    {
        std::vector<std::string> args = {"--scheme", scheme, "--settings", "parts.txt", "--image", "img.bin"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // The job again on these contents (as --load loads them).
    InProcessResult again(const std::vector<std::string>& args, const std::array<DeviceContents, 4>& contents)
    {
        return runInProcess(args, dir.path(), [&](sim::Programmer& p) {
            for (int s = 0; s < 4; ++s)
                contents[static_cast<size_t>(s)].loadInto(*p.device(s),
                                                          nandprog::Options().markForm(nandprog::geometryNamed("x16")));
        });
    }

    TempDir dir;
};

// ---------------------------------------------------------------- 0xA0

TEST_F(NandprogImxTableJobs, TheLinuxTableIsInPageZeroOfTheLastPartitionsBlocks)
{
    const std::vector<Partition> parts = {{0, 15, 10}, {16, 31, 12}};
    writeSettings(dir.path("parts.txt"), parts);
    // Page 0 of the last partition's blocks is the table's: erased in the image. Only each
    // partition's Length blocks from its Start are programmed: the reserves, blocks 10-15 and
    // 28-31, are erased too.
    std::vector<u8> image = makeImage(32, 32, 36);
    for (size_t b = 16; b < 32; ++b)
        std::fill_n(image.begin() + static_cast<long>(b * kBlockBytes), kPageBytes, 0xFF);
    eraseBlocks(image, 10, 15);
    eraseBlocks(image, 28, 31);
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = badArgs(kBad);
    args.insert(args.end(), {"--json", "job.json", "erase", "program", "verify"});
    const InProcessResult out = runInProcess(job("0xA0", args), dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    const json j = summaryOf(dir, "job.json");
    EXPECT_EQ(j["scheme"]["name"], "Multi-Partition w NFC an BBT");
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_EQ(j["sockets"][s]["passed"], true);
        const std::vector<long> dev = deviceBlocksOf(parts, kBad[s]);
        for (u32 img = 0; img < 32; ++img) {
            if (dev[img] < 0)
                continue;
            SCOPED_TRACE("image block " + std::to_string(img));
            const std::vector<u8> block = out.devices[s].block(static_cast<size_t>(dev[img]));
            const std::vector<u8> want(image.begin() + static_cast<long>(img * kBlockBytes),
                                       image.begin() + static_cast<long>((img + 1) * kBlockBytes));
            const size_t firstImagePage = img >= 16 ? 1 : 0;
            EXPECT_TRUE(std::equal(block.begin() + static_cast<long>(firstImagePage * kPageBytes), block.end(),
                                   want.begin() + static_cast<long>(firstImagePage * kPageBytes)));
            if (img < 16)
                continue;
            const std::vector<u8> page = pageOf(block, 0);
            const TableRead t = readLinuxTable(page, "Bbt0", kBlocks, true);
            EXPECT_TRUE(t.found);
            EXPECT_EQ(t.version, 1);
            EXPECT_EQ(t.bad, kBad[s]);
            EXPECT_TRUE(subPageDecodes(page, 0));
            // Nothing else in the page: 16-bit record 62 42 30 74 FF 01 FF, then the parity.
            EXPECT_EQ(std::vector<u8>(page.begin() + 512, page.begin() + 519),
                      (std::vector<u8>{0x62, 0x42, 0x30, 0x74, 0xFF, 0x01, 0xFF}));
            EXPECT_TRUE(std::all_of(page.begin() + 528, page.end(), [](u8 b) { return b == 0xFF; }));
        }
    }
}

// Page 0, main and spare bytes, of each programmed block of the last partition is the table
// page: an image with data there is refused; its other pages and the blocks in front of the
// partition are the image's.
TEST_F(NandprogImxTableJobs, AnImageWithDataInPageZeroOfTheLastPartitionsBlocksIsRefused)
{
    writeSettings(dir.path("parts.txt"), {{0, 15, 10}, {16, 31, 12}});
    expectByteCases(
        {
            {16, 0, 0, wholePageRefusal(16, 0)},
            {27, 0, 2111, wholePageRefusal(27, 0)},
            {20, 0, 2048, wholePageRefusal(20, 0)},
            {16, 1, 0, ""},
            {27, 63, 2111, ""},
            {9, 0, 0, ""},
        },
        dir, 32, [&](std::vector<std::string> more) { return job("0xA0", std::move(more)); });
}

// ---------------------------------------------------------------- 0xDC and 0xAD

// The table blocks' partition at the device's end: its data reach the last block.
const std::vector<Partition> kEndParts = {{0, 15, 10}, {1000, 1023, 24}};
// kBad without blocks in the table partition.
const std::vector<std::vector<u32>> kBadOutside = {{3}, {17, 500}, {}, {5, 9, 700}};

TEST_F(NandprogImxTableJobs, MainAndMirrorTablesAreInTheLastTwoBlocksAndThePowerUpReadsThemBack)
{
    writeSettings(dir.path("parts.txt"), kEndParts);
    // Data in the first 16 blocks; the first partition's reserve behind its 10 data blocks is
    // not programmed, so blocks 10-15 are erased.
    std::vector<u8> image = makeImage(kBlocks, 16, 37);
    eraseBlocks(image, 10, 15);
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = badArgs(kBadOutside);
    args.insert(args.end(), {"--json", "job.json", "erase", "program", "verify"});
    const InProcessResult out = runInProcess(job("0xDC", args), dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    const json j = summaryOf(dir, "job.json");
    EXPECT_TRUE(logged(j, "PreProgram (BB-table) Block # 1023 "));
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_EQ(j["sockets"][s]["passed"], true);
        for (const auto& [block, pattern] : {std::pair<size_t, const char*>{1023, "Bbt0"}, {1022, "1tbB"}}) {
            SCOPED_TRACE(pattern);
            const std::vector<u8> stored = out.devices[s].block(block);
            const std::vector<u8> page = pageOf(stored, 0);
            // The parity stands over the page as stored.
            EXPECT_TRUE(subPageDecodes(page, 0));
            EXPECT_TRUE(subPageDecodes(page, 1));
            // The controller's 16-bit bus exchanges each byte pair of the page.
            std::vector<u8> read = page;
            for (size_t i = 0; i + 1 < read.size(); i += 2)
                std::swap(read[i], read[i + 1]);
            const TableRead t = readLinuxTable(read, pattern, kBlocks, false);
            EXPECT_TRUE(t.found);
            EXPECT_EQ(t.version, 1);
            EXPECT_EQ(t.bad, kBadOutside[s]);
            EXPECT_TRUE(std::all_of(stored.begin() + static_cast<long>(kPageBytes), stored.end(),
                                    [](u8 b) { return b == 0xFF; }));
        }
        // The data of the first partition on the socket's good blocks.
        const std::vector<long> dev = deviceBlocksOf(kEndParts, kBadOutside[s]);
        for (u32 img : {0u, 9u})
            EXPECT_TRUE(std::equal(image.begin() + static_cast<long>(img * kBlockBytes),
                                   image.begin() + static_cast<long>((img + 1) * kBlockBytes),
                                   out.devices[s].block(static_cast<size_t>(dev[img])).begin()));
    }

    // The devices again: the power-up takes the bad blocks from the main tables.
    const InProcessResult r = again(job("0xDC", {"--set", "bad block detection=1", "--json", "again.json", "verify"}),
                                    out.devices);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const json k = summaryOf(dir, "again.json");
    EXPECT_TRUE(logged(k, "BBM Use BBMARK_TABLE BB mark style\n"));
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(k["sockets"][s]["found_bad_blocks"]["listed"], json(kBadOutside[s])) << s;
        EXPECT_EQ(k["sockets"][s]["passed"], true) << s;
    }
}

// Page 0, main and spare bytes, of the last two blocks is the main and the mirror table page:
// an image with data there is refused; the blocks' other pages (the last block's programmed
// first) and the block in front are the image's. With "BB-Table Partition Added" the image
// brings the table pages itself.
TEST_F(NandprogImxTableJobs, AnImageWithDataInPageZeroOfTheTableBlocksIsRefused)
{
    writeSettings(dir.path("parts.txt"), kEndParts);
    const auto dc = [&](std::vector<std::string> more) { return job("0xDC", std::move(more)); };
    expectByteCases(
        {
            {1023, 0, 0, wholePageRefusal(1023, 0)},
            {1022, 0, 2111, wholePageRefusal(1022, 0)},
            {1022, 0, 2048, wholePageRefusal(1022, 0)},
            {1023, 1, 0, ""},
            {1022, 63, 2111, ""},
            {1021, 0, 0, ""},
        },
        dir, kBlocks, dc);
    expectByteCases({{1023, 0, 100, ""}, {1022, 0, 2111, ""}}, dir, kBlocks, [&](std::vector<std::string> more) {
        more.insert(more.begin(), {"--set", "BB-Table Partition Added=1"});
        return dc(std::move(more));
    });
}

// The image with the template in page 0 of its last block (its main area; the spare area erased,
// as the factory-mark check of the data requires), and the first partition's reserve behind its
// 10 data blocks, blocks 10-15, erased (not programmed).
std::vector<u8> templateImage()
{
    std::vector<u8> image = makeImage(kBlocks, 16, 38);
    eraseBlocks(image, 10, 15);
    const size_t at = (kBlocks - 1) * kBlockBytes;
    for (size_t i = 0; i < kMainBytes; ++i)
        image[at + i] = static_cast<u8>(i * 13 + 7);
    const u8 record[6] = {0x42, 0x62, 0x74, 0x30, 0x01, 0xFF};
    std::copy(record, record + 6, image.begin() + static_cast<long>(at));
    return image;
}

// The 24-bit code of 512 bytes (the complemented textbook SmartMedia code rotated right by 2).
u32 Code512(const u8* data)
{
    const std::array<u8, 3> c = refcodes::SmartMedia512(data, true);
    const u32 v = c[0] | (c[1] << 8) | (static_cast<u32>(c[2]) << 16);
    return ((v >> 2) | (v << 22)) & 0xFFFFFFu;
}

TEST_F(NandprogImxTableJobs, TheHammingTableBlockIsProgrammedFirstAndReadBackAtTheNextPowerUp)
{
    writeSettings(dir.path("parts.txt"), kEndParts);
    const std::vector<u8> image = templateImage();
    writeBytes(dir.path("img.bin"), image);
    // Fresh devices: no table is found, the factory marks are read.
    std::vector<std::string> args = badArgs(kBadOutside);
    args.insert(args.end(), {"--set", "bad block detection=2", "--json", "job.json", "erase", "program", "verify"});
    const InProcessResult out = runInProcess(job("0xAD", args), dir.path());
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    const json j = summaryOf(dir, "job.json");
    EXPECT_TRUE(logged(j, "Use BBMARK_DEFAULT BB mark style As error met\n"));
    EXPECT_TRUE(logged(j, "GMPF_NFC_IMX_ECC- PreProgram (BB-table) Block # 1023 "));
    const std::vector<u8> tpl(image.begin() + static_cast<long>((kBlocks - 1) * kBlockBytes),
                              image.begin() + static_cast<long>((kBlocks - 1) * kBlockBytes + kPageBytes));
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_EQ(j["sockets"][s]["passed"], true);
        const std::vector<u8> stored = out.devices[s].block(1023);
        const std::vector<u8> page = pageOf(stored, 0);
        // Read back as the 16-bit bus delivers it: byte pairs exchanged; the codes stand unswapped.
        std::vector<u8> read = page;
        for (size_t i = 0; i + 1 < read.size(); i += 2)
            std::swap(read[i], read[i + 1]);
        EXPECT_EQ(std::vector<u8>(read.begin() + 256, read.begin() + 262),
                  (std::vector<u8>{0x42, 0x62, 0x74, 0x30, 0x01, 0xFF}));
        std::vector<u32> bad;
        for (u32 b = 0; b < kBlocks; ++b)
            if (((read[b / 4] >> (2 * (b % 4))) & 3) == 0)
                bad.push_back(b);
        EXPECT_EQ(bad, kBadOutside[s]);
        // The 3-byte code of the 512 bytes as stored, the bytes it is stored in taken as they were
        // before (the template's, swapped).
        std::vector<u8> coded(page.begin(), page.begin() + 512);
        for (size_t i = 262; i < 267; ++i)
            coded[i] = tpl[i ^ 1];
        const u32 e = Code512(coded.data());
        EXPECT_EQ(std::vector<u8>(page.begin() + 262, page.begin() + 265),
                  (std::vector<u8>{static_cast<u8>(e), static_cast<u8>(e >> 8), static_cast<u8>(e >> 16)}));
        // Behind the codes the template's bytes, swapped; the other pages the image's.
        for (size_t i = 267; i < kPageBytes; ++i)
            ASSERT_EQ(page[i], tpl[i ^ 1]) << i;
        EXPECT_TRUE(std::equal(stored.begin() + static_cast<long>(kPageBytes), stored.end(),
                               image.begin() + static_cast<long>((kBlocks - 1) * kBlockBytes + kPageBytes)));
    }

    // Reprogrammed devices: the bad blocks come from the tables.
    const InProcessResult r = again(job("0xAD", {"--set", "bad block detection=1", "--json", "again.json", "verify"}),
                                    out.devices);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const json k = summaryOf(dir, "again.json");
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(k["sockets"][s]["found_bad_blocks"]["listed"], json(kBadOutside[s])) << s;
        EXPECT_EQ(k["sockets"][s]["passed"], true) << s;
    }

    // Mixed: socket 3's device fresh (erased): it is dropped, the others pass.
    std::array<DeviceContents, 4> mixed = out.devices;
    mixed[2] = DeviceContents();
    const InProcessResult m = runInProcess(
        job("0xAD", {"--set", "bad block detection=1", "--json", "mixed.json", "erase", "program", "verify"}),
        dir.path(), [&](sim::Programmer& p) {
            for (int s = 0; s < 4; ++s)
                if (s != 2)
                    mixed[static_cast<size_t>(s)].loadInto(
                        *p.device(s), nandprog::Options().markForm(nandprog::geometryNamed("x16")));
        });
    EXPECT_EQ(m.status, 1) << m.out << m.err;
    const json x = summaryOf(dir, "mixed.json");
    EXPECT_TRUE(logged(x, "Fresh and Reprogram devices are mixed 3"));
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ(x["sockets"][s]["passed"], s != 2) << s;
    ASSERT_FALSE(x["sockets"][2]["failures"].empty());
    EXPECT_EQ(x["sockets"][2]["failures"][0]["address"], 0x4242);
}

}  // namespace
