// A "Lexmark RBA style" job through the runner's job driver in this process, on four sockets of
// this module's device with different factory bad blocks (inside the image, in the reserved area,
// both, none): fresh devices with table-style detection fall back to the factory marks; each
// device is checked block by block in process against a placement worked out here, and pages 0 and
// 63 of block 0 against the table and spare sections written out here, their CRC bytes from the
// CRC-16/MCRF4XX catalogue model and their Hamming words from the textbook parities. A following
// power-up on the programmed devices takes the bad blocks from the tables.
#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/RefCodes.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;
using json = nlohmann::ordered_json;
using Bytes = std::vector<u8>;

constexpr u32 kImageBlocks = 8;
constexpr u32 kReserved = 16;

// Inside the image (3; 5 and 6 with 1015 in the area), in the area only, none.
const std::vector<std::vector<u32>> kBad = {{3, 1023}, {5, 6, 1015}, {1010, 1020}, {}};

// The replacements of a socket: the listed block of rank r takes the r-th block downward from
// the device's end that is not listed.
std::map<u32, u32> replacements(const std::vector<u32>& bad)
{
    std::map<u32, u32> out;
    u32 down = kBlocks;
    for (u32 b : bad) {
        do
            --down;
        while (std::find(bad.begin(), bad.end(), down) != bad.end());
        out[b] = down;
    }
    return out;
}

// Random main areas, erased spare areas; erased where the table goes: page 0's fields (0x44 to
// 0x4F, 0x68 to 0x6F, 0x84 to 0x87) and its entry slots (0xB0 to the sector's end), page 63's
// 20 slots from byte 1024.
Bytes makeImage()
{
    std::mt19937 gen(41);
    Bytes img(kImageBlocks * kBlockBytes, 0xFF);
    for (size_t i = 0; i < img.size(); ++i)
        if (i % kPageBytes < kMainBytes && (i >= 512 || i < 0xB0))
            img[i] = static_cast<u8>(gen());
    for (const auto& [at, bytes] : std::vector<std::pair<size_t, size_t>>{
             {0x44, 12}, {0x68, 8}, {0x84, 4}, {63 * kPageBytes + 1024, 4 * 20}})
        std::fill_n(img.begin() + static_cast<long>(at), bytes, 0xFF);
    return img;
}

// 00, the CRC byte three times and the Hamming word three times, over the 512 bytes at `sector`
// with each group of four reversed.
Bytes spareSection(const u8* sector)
{
    Bytes r(512);
    for (size_t i = 0; i < 512; ++i)
        r[i] = sector[i ^ 3];
    const auto& all = refcodes::CrcCatalogue();
    const auto model = std::find_if(all.begin(), all.end(), [](const refcodes::CrcModel& m) {
        return std::string(m.name) == "CRC-16/MCRF4XX";
    });
    const u8 crc = static_cast<u8>(refcodes::BitwiseCrc(*model, r.data(), r.size()));
    const u32 w = refcodes::LexmarkHammingWord(r.data());
    Bytes out = {0x00, crc, crc, crc};
    for (int k = 0; k < 3; ++k)
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<u8>(w >> (8 * b)));
    return out;
}

// Block 0 of a socket with these bad blocks: page 0 with the header (mode 2: IDs EC 75, 1024 x 64
// words a block, 1024 blocks of them, at most 20 bad blocks, the list at 63 x 2048 + 1024, 2048
// bytes a page) and the entries from 0xB0, page 63 with the entries from 1024, each with its spare
// section.
Bytes block0(const Bytes& image, const std::vector<u32>& bad)
{
    Bytes block(image.begin(), image.begin() + static_cast<long>(kBlockBytes));
    const std::map<u32, u32> repl = replacements(bad);
    Bytes entries;
    for (u32 b : bad) {
        const u32 r = b >= kBlocks - kReserved ? 0xFFFF : repl.at(b);
        entries.insert(entries.end(), {static_cast<u8>(r), static_cast<u8>(r >> 8), static_cast<u8>(b),
                                       static_cast<u8>(b >> 8)});
    }
    const Bytes header[] = {{0xEC, 0x75, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04},
                            {0x14, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x01, 0x00},
                            {0x00, 0x08, 0x00, 0x00}};
    std::copy(header[0].begin(), header[0].end(), block.begin() + 0x44);
    std::copy(header[1].begin(), header[1].end(), block.begin() + 0x68);
    std::copy(header[2].begin(), header[2].end(), block.begin() + 0x84);
    std::copy(entries.begin(), entries.end(), block.begin() + 0xB0);
    const Bytes spare0 = spareSection(block.data());
    std::copy(spare0.begin(), spare0.end(), block.begin() + 2048);
    u8* const page63 = block.data() + 63 * kPageBytes;
    std::copy(entries.begin(), entries.end(), page63 + 1024);
    const Bytes spare63 = spareSection(page63 + 1024);
    std::copy(spare63.begin(), spare63.end(), page63 + 2080);
    return block;
}

bool logged(const json& j, const std::string& line)
{
    return std::find(j["event_log"].begin(), j["event_log"].end(), line) != j["event_log"].end();
}

TEST(NandprogLexmarkJobs, EachSocketsTableNamesItsReplacementsAndIsReadBackAtTheNextPowerUp)
{
    TempDir dir;
    const Bytes image = makeImage();
    writeBytes(dir.path("img.bin"), image);
    const std::vector<std::string> common = {"--scheme", "0xDE", "--image", "img.bin",
                                             "--set", "Lex: Manufactory ID=0xEC", "--set", "Lex: Device ID=0x75",
                                             "--set", "Lex: Number of Reserved blocks=16",
                                             "--set", "BB: max allowed=20",
                                             // Page 0's spare section begins with 00 where the factory mark lies.
                                             "--set", "Check BB Marker In DataFile=0"};
    std::vector<std::string> args = common;
    const std::vector<std::string> bad = badArgs(kBad);
    args.insert(args.end(), bad.begin(), bad.end());
    args.insert(args.end(),
                {"--set", "bad block detection=2", "--json", "job.json", "erase", "blank", "program", "verify"});
    const InProcessResult r = runInProcess(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json j = json::parse(readText(dir.path("job.json")));
    // Fresh devices hold no table of this job: the factory marks are read instead.
    EXPECT_TRUE(logged(j, "Use BBMARK_DEFAULT BB mark style As error met\n"));

    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        EXPECT_EQ(j["sockets"][s]["passed"], true);
        const DeviceContents& d = r.devices[s];
        ASSERT_TRUE(d.present());
        const std::map<u32, u32> repl = replacements(kBad[s]);
        std::map<size_t, size_t> holds;  // device block -> image block
        for (u32 img = 0; img < kImageBlocks; ++img) {
            const auto it = repl.find(img);
            holds[it == repl.end() ? img : it->second] = img;
        }
        std::string wrong;
        for (size_t b = 0; b < d.blocks(); ++b) {
            const Bytes got = d.block(b);
            bool ok;
            if (b == 0) {
                ok = got == block0(image, kBad[s]);
            } else if (holds.count(b) != 0) {
                const size_t from = holds[b] * kBlockBytes;
                ok = std::equal(got.begin(), got.end(), image.begin() + static_cast<long>(from));
            } else if (std::find(kBad[s].begin(), kBad[s].end(), b) != kBad[s].end()) {
                ok = blockMarked(got, 0);
            } else {
                ok = blockErased(got, 0);
            }
            if (!ok)
                wrong += " " + std::to_string(b);
        }
        EXPECT_EQ(wrong, "") << "blocks not as placed";
    }
    // Socket 2's entries as stored: 5 -> 1023, 6 -> 1022, 1015 in the area.
    const Bytes stored = r.devices[1].block(0);
    EXPECT_EQ(Bytes(stored.begin() + 0xB0, stored.begin() + 0xBC),
              (Bytes{0xFF, 0x03, 0x05, 0x00, 0xFE, 0x03, 0x06, 0x00, 0xFF, 0xFF, 0xF7, 0x03}));

    // The programmed devices again, table-style detection required: the bad blocks come from the
    // tables.
    std::vector<std::string> again = common;
    again.insert(again.end(), {"--set", "bad block detection=1", "--json", "again.json", "verify"});
    const InProcessResult v = runInProcess(again, dir.path(), [&](sim::Programmer& p) {
        for (int s = 0; s < 4; ++s)
            r.devices[static_cast<size_t>(s)].loadInto(*p.device(s),
                                                       nandprog::Options().markForm(nandprog::geometryNamed("x16")));
    });
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    const json k = json::parse(readText(dir.path("again.json")));
    EXPECT_TRUE(logged(k, "BBM Use BBMARK_TABLE BB mark style\n"));
    EXPECT_FALSE(logged(k, "BB mark style As error met\n"));
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(k["sockets"][s]["found_bad_blocks"]["listed"], json(kBad[s])) << s;
        EXPECT_EQ(k["sockets"][s]["passed"], true) << s;
    }
}

}  // namespace

namespace {

// The bytes the table pages write over the image's own are the scheme's: page 0's fields, its
// entry slots (as many as "BB: max allowed") and its spare section, page 63's slots and spare
// section (x16), page 30's on 512-byte pages (x8-512). An image with data in one of them is
// refused at power-up with error 41 naming the block and page, before erase touches a device; the
// bytes between and behind them are the image's and reach the device.
TEST(NandprogLexmarkJobs, AnImageWithDataWhereTheTableGoesIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        const char* geometry;
        size_t page;
        size_t byte;          // page byte given the value 0x5A
        std::string refusal;  // empty: the job passes and the device holds the byte
    };
    const auto over = [](size_t page, size_t byte, size_t first, size_t last) {
        return "Image block 0 page " + std::to_string(page) + " holds data at byte " + std::to_string(byte) +
               "; the bad block scheme writes its own data over bytes " + std::to_string(first) + " to " +
               std::to_string(last) + " of that page";
    };
    const std::vector<Case> cases = {
        {"x16", 0, 0x44, over(0, 0x44, 0x44, 0x4F)},
        {"x16", 0, 0x6F, over(0, 0x6F, 0x68, 0x6F)},
        {"x16", 0, 0x85, over(0, 0x85, 0x84, 0x87)},
        {"x16", 0, 0xB0 + 79, over(0, 0xB0 + 79, 0xB0, 0xB0 + 79)},
        {"x16", 0, 2048 + 15, over(0, 2048 + 15, 2048, 2048 + 15)},
        {"x16", 63, 1024, over(63, 1024, 1024, 1024 + 79)},
        {"x16", 63, 2080, over(63, 2080, 2080, 2095)},
        {"x8-512", 30, 79, over(30, 79, 0, 79)},
        {"x8-512", 30, 512, over(30, 512, 512, 527)},
        {"x8-512", 0, 512 + 3, over(0, 512 + 3, 512, 527)},
        // The image's own bytes.
        {"x16", 0, 0x43, ""},
        {"x16", 0, 0x50, ""},
        {"x16", 0, 0x88, ""},
        {"x16", 0, 0xB0 + 80, ""},
        {"x16", 0, 2048 + 16, ""},
        {"x16", 63, 1023, ""},
        {"x16", 63, 2079, ""},
        {"x8-512", 30, 80, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.geometry) + " page " + std::to_string(c.page) + " byte " + std::to_string(c.byte));
        TempDir dir;
        const nandprog::Geometry g = nandprog::geometryNamed(c.geometry);
        Bytes image(2 * g.blockBytes(), 0xFF);
        const size_t at = c.page * g.pageBytes() + c.byte;
        image[at] = 0x5A;
        writeBytes(dir.path("img.bin"), image);
        const std::vector<std::string> args = {"--geometry", c.geometry, "--scheme", "0xDE", "--image", "img.bin",
                                               "--set", "Lex: Manufactory ID=0xEC", "--set", "Lex: Device ID=0x75",
                                               "--set", "Lex: Number of Reserved blocks=16",
                                               "--set", "BB: max allowed=20",
                                               "--set", "Check BB Marker In DataFile=0",
                                               "--bad", "2:1", "--json", "job.json", "erase", "program", "verify"};
        const InProcessResult r = runInProcess(args, dir.path());
        const json j = json::parse(readText(dir.path("job.json")));
        if (c.refusal.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            for (size_t s = 0; s < 4; ++s)
                EXPECT_EQ(r.devices[s].block(0)[at], 0x5A) << s;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_EQ(operationResults(j),
                  (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                            "verify not run", "power-down done"}));
        for (size_t s = 0; s < 4; ++s) {
            const Bytes block = r.devices[s].block(0);
            EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](u8 b) { return b == 0xFF; })) << s;
        }
    }
}

}  // namespace
