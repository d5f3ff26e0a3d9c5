// A "Monahans BBM" job through the runner's job driver in this process, on four sockets of this
// module's device with different factory bad blocks (inside the image, in the reserved area,
// both, none): erase blank program verify, each device checked block by block in process against
// a placement worked out here, and the last page of block 0 against the relocation table and
// the 6-byte codes written out here.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/RefCodes.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"

namespace {

using namespace toolstest;
using json = nlohmann::ordered_json;
using Bytes = std::vector<u8>;

constexpr u32 kImageBlocks = 8;
constexpr u32 kReserved = 16;
constexpr u32 kTop = 1024;

// The replacements of a socket: the listed block of rank r takes the r-th block downward from
// the top that is not listed.
std::map<u32, u32> replacements(std::vector<u32> bad)
{
    std::sort(bad.begin(), bad.end());
    std::map<u32, u32> out;
    u32 down = kTop;
    for (u32 b : bad) {
        do
            --down;
        while (std::find(bad.begin(), bad.end(), down) != bad.end());
        out[b] = down;
    }
    return out;
}

// The last page of block 0 on a socket with these bad blocks (in ascending order, as the
// algorithm lists them): "NR", the count and the pairs as 16-bit words high byte first, 0xFF to
// byte 68, the image's page behind; each 512-byte part's code at spare byte 40 + 6j with the two
// bytes of each word exchanged.
Bytes tablePage(const std::vector<u8>& image, const std::vector<u32>& bad)
{
    const size_t at = 63 * x16::kPageBytes;
    Bytes page(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + x16::kPageBytes));
    std::vector<u32> words = {0x524E, static_cast<u32>(bad.size())};
    const std::map<u32, u32> repl = replacements(bad);
    for (u32 b : bad) {
        words.push_back(b);
        words.push_back(b >= kTop - kReserved ? 0xFFFF : repl.at(b));
    }
    for (size_t i = 0; i < 4 + 4 * kReserved; ++i)
        page[i] = 0xFF;
    for (size_t k = 0; k < words.size(); ++k) {
        page[2 * k] = static_cast<u8>(words[k] >> 8);
        page[2 * k + 1] = static_cast<u8>(words[k]);
    }
    for (size_t j = 0; j < 4; ++j) {
        const auto code = refcodes::MonahansSixByte(page.data() + 512 * j, 2);
        for (size_t k = 0; k < 6; ++k)
            page[x16::kMainBytes + 40 + 6 * j + k] = code[k ^ 1];
    }
    return page;
}

// The generated image of `blocks` blocks (random main areas, erased spare areas) with the bytes
// the table takes in the last page of block 0 (0 to 4 + 4 x 16 reserved blocks) erased.
Bytes tableReadyImage(u32 blocks)
{
    Bytes image = nandprog::generateImage(blocks, 1, nandprog::deviceGeometry()).bytes;
    std::fill_n(image.begin() + static_cast<long>(63 * x16::kPageBytes), 4 + 4 * kReserved, 0xFF);
    return image;
}

TEST(NandprogMonahansJobs, EachSocketsRelocationTableNamesItsReplacementsInBlockZero)
{
    TempDir dir;
    const std::vector<u8> image = tableReadyImage(kImageBlocks);
    writeBytes(dir.path("img.bin"), image);
    // Inside the image (3; 5 and 6 with 1023 bad), in the area only, none.
    const std::vector<std::vector<u32>> bad = {{3, 1023}, {5, 6, 1015}, {1010, 1020}, {}};
    std::vector<std::string> args = {"--scheme", "0x6C", "--image", "img.bin",
                                      "--set", "MON: Number of Reserved blocks=16", "--set", "Spare area=1"};
    const std::vector<std::string> more = badArgs(bad);
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--json", "job.json", "erase", "blank", "program", "verify"});
    const InProcessResult r = runInProcess(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const json j = json::parse(readText(dir.path("job.json")));
    for (size_t s = 0; s < 4; ++s)
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;

    const auto imageBlock = [&](size_t b) {
        return Bytes(image.begin() + static_cast<long>(b * x16::kBlockBytes),
                     image.begin() + static_cast<long>((b + 1) * x16::kBlockBytes));
    };
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const DeviceContents& d = r.devices[s];
        ASSERT_TRUE(d.present());
        const std::map<u32, u32> repl = replacements(bad[s]);
        std::map<size_t, size_t> holds;  // device block -> image block
        for (u32 img = 0; img < kImageBlocks; ++img) {
            const auto it = repl.find(img);
            holds[it == repl.end() ? img : it->second] = img;
        }
        std::string wrong;
        for (size_t b = 0; b < d.blocks(); ++b) {
            const Bytes got = d.block(b);
            const bool isBad = std::find(bad[s].begin(), bad[s].end(), b) != bad[s].end();
            bool ok;
            if (holds.count(b) != 0) {
                Bytes expected = imageBlock(holds[b]);
                if (b == 0) {
                    const Bytes table = tablePage(image, bad[s]);
                    std::copy(table.begin(), table.end(), expected.begin() + 63 * x16::kPageBytes);
                }
                ok = got == expected;
            } else if (isBad) {
                ok = x16::blockMarked(got, 0);
            } else {
                ok = x16::blockErased(got, 0);
            }
            if (!ok)
                wrong += " " + std::to_string(b);
        }
        EXPECT_EQ(wrong, "") << "blocks not as placed";
    }
    // What a device reads first of the table: the letters N and R in a bus word, low byte first.
    const Bytes block0 = r.devices[0].block(0);
    EXPECT_EQ(Bytes(block0.begin() + 63 * x16::kPageBytes, block0.begin() + 63 * x16::kPageBytes + 12),
              (Bytes{0x52, 0x4E, 0x00, 0x02, 0x00, 0x03, 0x03, 0xFE, 0x03, 0xFF, 0xFF, 0xFF}));
}

}  // namespace

namespace {

// With the area's top below the device's end, an image reaching past the top holds data the
// scheme places on no block (the area's own blocks are deselected, not data): power-up refuses it
// before any operation touches a device.
TEST(NandprogMonahansJobs, AnImageReachingPastTheReservedAreaIsRefused)
{
    TempDir dir;
    writeBytes(dir.path("img.bin"), tableReadyImage(26));
    const std::string image = dir.path("img.bin");
    const std::vector<const char*> argv = {"nandprog", "-q", "--scheme", "0x6C", "--image", image.c_str(),
                                           "--set", "MON: Number of Reserved blocks=16",
                                           "--set", "MON: Next Block of Reserved Area=24", "program"};
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(parsed.run);
    nandprog::Job job(parsed.options);
    const nandprog::JobReport r = job.run(nandprog::JobHooks{});
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 41u);
    EXPECT_EQ(r.error->text, "Image block 24 holds data beyond the 8 blocks the bad block scheme can program");
    EXPECT_EQ(r.errorOperation, "power-up");
}

}  // namespace

namespace {

// The bytes the table page writes over the image's own are the scheme's: an image with data in
// one of them (the table's last byte, a code byte with "Spare area" set, a page that
// "MON: Force filling FF to reserved bad block tables" leaves erased) is refused at power-up with
// error 41 naming the block and page, before erase touches a device; the bytes next to them are
// the image's and reach the device, and with the setting off the same data passes.
TEST(NandprogMonahansJobs, AnImageWithDataWhereTheTableGoesIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Case {
        const char* scheme;
        size_t page;
        size_t byte;  // page byte given the value 0x5A
        std::vector<std::string> settings;
        std::string refusal;  // empty: the job passes and the device holds the byte
    };
    const std::string table = "; the bad block scheme writes its own data over bytes 0 to 67 of that page";
    const std::string codes = "; the bad block scheme writes its own data over bytes 2088 to 2111 of that page";
    const std::vector<Case> cases = {
        {"0x6C", 63, 67, {}, "Image block 0 page 63 holds data at byte 67" + table},
        {"0xC9", 63, 0, {}, "Image block 0 page 63 holds data at byte 0" + table},
        {"0x6C", 63, 68, {}, ""},
        {"0x6C", 63, 2048 + 40, {"Spare area=1"}, "Image block 0 page 63 holds data at byte 2088" + codes},
        {"0xC9", 63, 2048 + 63, {"Spare area=1"}, "Image block 0 page 63 holds data at byte 2111" + codes},
        {"0x6C", 63, 2048 + 40, {}, ""},
        {"0x6C", 63, 2048 + 39, {"Spare area=1"}, ""},
        {"0xC9", 40, 1000, {"MON: Force filling FF to reserved bad block tables=1"},
         "Image block 0 page 40 holds data; the bad block scheme writes a page of its own there"},
        {"0x6C", 62, 2100, {"MON: Force filling FF to reserved bad block tables=1"},
         "Image block 0 page 62 holds data; the bad block scheme writes a page of its own there"},
        {"0x6C", 39, 1000, {"MON: Force filling FF to reserved bad block tables=1"}, ""},
        {"0x6C", 40, 1000, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " page " + std::to_string(c.page) + " byte " + std::to_string(c.byte));
        TempDir dir;
        Bytes image(2 * x16::kBlockBytes, 0xFF);
        const size_t at = c.page * x16::kPageBytes + c.byte;
        image[at] = 0x5A;
        writeBytes(dir.path("img.bin"), image);
        std::vector<std::string> args = {"--scheme", c.scheme, "--image", "img.bin",
                                          "--set", "MON: Number of Reserved blocks=16"};
        for (const std::string& kv : c.settings)
            args.insert(args.end(), {"--set", kv});
        args.insert(args.end(), {"--bad", "2:1", "--json", "job.json", "erase", "program", "verify"});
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
        for (size_t s = 0; s < 4; ++s)
            EXPECT_TRUE(x16::blockErased(r.devices[s].block(0), 0)) << s;
    }
}

}  // namespace
