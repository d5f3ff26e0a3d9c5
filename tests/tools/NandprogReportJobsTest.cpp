// What the runner says about a job, from jobs of this module run through it: why sockets were
// dropped at power-up, the event-log lines behind an error, the verdict, the checksums of image,
// read-out and devices, the settings the algorithm read, the hints for a scheme that does not
// run here, and images in the main-only layout.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"
#include "tools/nandprog/SchemeCatalog.h"
#include "tools/nandprog/Summary.h"

namespace {

using namespace toolstest;
using json = nlohmann::ordered_json;

// A table of 256 entries for the whole-device references (the bit-by-bit form is in
// ChecksumTest).
struct Crc {
    u32 table[256];
    Crc()
    {
        for (u32 i = 0; i < 256; ++i) {
            u32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            table[i] = c;
        }
    }
    // The register after the bytes (start with ~0, invert at the end).
    u32 feed(u32 c, const u8* p, size_t n) const
    {
        while (n--)
            c = (c >> 8) ^ table[(c ^ *p++) & 0xFF];
        return c;
    }
    u32 of(const std::vector<u8>& d) const { return ~feed(~0u, d.data(), d.size()); }
};

std::vector<u8> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<u8> out(n);
    for (u8& b : out)
        b = static_cast<u8>(gen());
    return out;
}

class NandprogReportJobs : public ::testing::Test {
protected:
    // A job of the real module in this process, run in the test's directory.
    nandprog::JobReport job(std::vector<std::string> args)
    {
        std::vector<const char*> argv = {"nandprog", "-q"};
        for (std::string& a : args) {
            if (a.rfind("@", 0) == 0)
                a = dir.path(a.substr(1));
            argv.push_back(a.c_str());
        }
        nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_TRUE(parsed.run);
        if (parsed.options.readOut == "read.bin")
            parsed.options.readOut = dir.path("read.bin");
        nandprog::Job j(parsed.options);
        return j.run();
    }
    ProcessResult run(const std::vector<std::string>& args) { return runNandprog(args, dir.path()); }
    TempDir dir;
};

// The fault kinds that drop a socket at power-up and a budget rejection, each told by its
// reason with the socket as the runner numbers it.
TEST_F(NandprogReportJobs, SocketsDroppedAtPowerUpAreShownWithTheirReasons)
{
    nandprog::JobReport r = job({"--image-blocks", "1", "--bad", "2:3,4,5", "--set", "BB: max allowed=2", "--fault",
                                 "3:stuck-busy", "--fault", "4:wrong-id", "id"});
    EXPECT_EQ(r.sockets[0].dropReason, "");
    EXPECT_EQ(r.sockets[1].dropReason, "To many bad blocks on socket 2, need:4 blocks");
    EXPECT_EQ(r.sockets[2].dropReason, "the device did not become ready after its reset (stuck busy)");
    EXPECT_EQ(r.sockets[3].dropReason,
              "ID mismatch: the device answered 0x98 0x4E, its records name 0x98 0xB1 "
              "(\"StdNand::IDCheckLoop(): failed on socket(s): 4\")");
    EXPECT_EQ(nandprog::verdict(r), "job failed: sockets 2-4 failed in power-up, socket 1 passed");
    const std::string text = nandprog::summaryText(r);
    EXPECT_NE(text.find("                        found by the algorithm 3: 3 4 5\n"
                        "                        dropped: To many bad blocks on socket 2, need:4 blocks\n"
                        "      read      block 0 page 0  data 0x0001  (address 0x00000000, in power-up)\n"),
              std::string::npos)
        << text;
    const std::string last = "\njob failed: sockets 2-4 failed in power-up, socket 1 passed\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(nandprog::summaryJson(r)["sockets"][1]["drop_reason"], "To many bad blocks on socket 2, need:4 blocks");
    EXPECT_EQ(nandprog::summaryJson(r)["sockets"][0]["drop_reason"], nullptr);

    r = job({"--image-blocks", "1", "--fault", "2:absent", "--bad", "3:0", "--sockets", "2,3,4", "id"});
    EXPECT_EQ(r.sockets[1].dropReason,
              "ID mismatch: no device in the socket answered (\"StdNand::IDCheckLoop(): failed on socket(s): 2\")");
    EXPECT_EQ(r.sockets[2].dropReason, "Block 0 is bad on socket 3");
    EXPECT_EQ(r.sockets[3].dropReason, "");
    EXPECT_EQ(nandprog::verdict(r), "job failed: sockets 2, 3 failed in power-up, socket 4 passed");
}

// Behind error 553, whose text names internal fields, the line the algorithm posted says what
// was wrong: the image's first page carries a bad-block mark.
TEST_F(NandprogReportJobs, AnErrorIsShownWithTheEventLogLinesBeforeIt)
{
    std::vector<u8> image(64 * 2112, 0x11);
    for (size_t p = 0; p < 64; ++p)
        std::fill_n(image.begin() + static_cast<long>(p * 2112 + 2048), 64, 0xFF);
    image[2048] = image[2049] = 0x00;
    writeBytes(dir.path("marked.bin"), image);
    const nandprog::JobReport r = job({"--image", "@marked.bin", "--sockets", "1", "program"});
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 553);
    EXPECT_EQ(r.errorLog, std::vector<std::string>{"Datafile has invalid bad block mark: blk=0, page=0"});
    const std::string text = nandprog::summaryText(r);
    EXPECT_NE(text.find("\n  the event log before it:\n    Datafile has invalid bad block mark: blk=0, page=0\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(nandprog::verdict(r), "job stopped by an error: error 553 in program; socket 1 not finished");
}

// A clean job reads back what it programmed: the image's and the read-out's CRC agree, and every
// socket's device holds the image and erased blocks. A bit flipped on reading changes the
// read-out's CRC, not the device's.
TEST_F(NandprogReportJobs, ChecksumsOfImageReadOutAndDevices)
{
    constexpr size_t kBlockBytes = 64 * 2112;
    std::vector<u8> image = randomBytes(3 * kBlockBytes, 5);
    for (size_t i = 0; i < image.size(); ++i)
        if (i % 2112 >= 2048)
            image[i] = 0xFF;
    writeBytes(dir.path("image.bin"), image);
    const Crc crc;
    // The device: the image in blocks 0-2, the other 1021 blocks erased.
    u32 reg = crc.feed(~0u, image.data(), image.size());
    const std::vector<u8> erased(kBlockBytes, 0xFF);
    for (int b = 3; b < 1024; ++b)
        reg = crc.feed(reg, erased.data(), erased.size());
    const u32 device = ~reg;

    const nandprog::JobReport clean = job({"--image", "@image.bin", "--sockets", "1,2", "erase", "program", "read"});
    ASSERT_FALSE(clean.error.has_value());
    EXPECT_EQ(clean.imageCrc, crc.of(image));
    ASSERT_TRUE(clean.readOutCrc.has_value());
    EXPECT_EQ(*clean.readOutCrc, clean.imageCrc);
    EXPECT_EQ(crc.of(readBytes(dir.path("read.bin"))), clean.imageCrc);
    EXPECT_EQ(clean.sockets[0].deviceCrc, device);
    EXPECT_EQ(clean.sockets[1].deviceCrc, device);
    EXPECT_EQ(clean.sockets[2].deviceCrc, std::nullopt);  // not in the run

    const nandprog::JobReport flipped =
        job({"--image", "@image.bin", "--sockets", "1,2", "--fault", "1:bitflip:1:2:3:4", "erase", "program", "read"});
    ASSERT_TRUE(flipped.readOutCrc.has_value());
    EXPECT_EQ(flipped.imageCrc, clean.imageCrc);
    EXPECT_NE(*flipped.readOutCrc, flipped.imageCrc);
    EXPECT_EQ(crc.of(readBytes(dir.path("read.bin"))), *flipped.readOutCrc);
    EXPECT_EQ(flipped.sockets[0].deviceCrc, device);

    const json j = nandprog::summaryJson(flipped);
    EXPECT_EQ(j["checksums"]["image_crc32"], clean.imageCrc);
    EXPECT_EQ(j["checksums"]["read_out_crc32"], *flipped.readOutCrc);
    EXPECT_EQ(j["sockets"][0]["device_crc32"], device);
    char line[64];
    std::snprintf(line, sizeof line, "\n  read-out    0x%08X  (", *flipped.readOutCrc);
    EXPECT_NE(nandprog::summaryText(flipped).find(line), std::string::npos);
}

// A default job lists what the algorithm read: the scheme with the runner's 1, the rest at their
// defaults. A value given in the wrong form, or under a misspelt key, is a warning naming it.
TEST_F(NandprogReportJobs, TheSettingsTheAlgorithmReadAndTheWarningsAboutThem)
{
    nandprog::JobReport r = job({"--image-blocks", "1", "--sockets", "1"});
    ASSERT_FALSE(r.settings.empty());
    std::set<std::string> keys;
    for (const nandprog::SettingRecord& s : r.settings) {
        EXPECT_TRUE(keys.insert(s.key).second) << s.key;
        EXPECT_FALSE(s.text) << s.key;
        if (s.key == "Bad block handling type")
            EXPECT_EQ(s.value, std::optional<std::string>("1"));
        else
            EXPECT_EQ(s.value, std::nullopt) << s.key;
    }
    for (const char* k : {"Bad block handling type", "BB: max allowed", "Verify Level", "Spare area"})
        EXPECT_EQ(keys.count(k), 1u) << k;
    EXPECT_TRUE(r.warnings.empty());
    const std::string text = nandprog::settingsText(r);
    EXPECT_EQ(text.rfind("settings read by the algorithm\n", 0), 0u);
    EXPECT_NE(text.find("\n  \"BB: max allowed\"                              number default\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n  \"Bad block handling type\"                      number 1\n"), std::string::npos) << text;
    const json settings = nandprog::summaryJson(r)["settings"];
    EXPECT_EQ(settings.size(), r.settings.size());
    EXPECT_NE(std::find(settings.begin(), settings.end(),
                        json({{"key", "BB: max allowed"}, {"read_as", "number"}, {"value", nullptr}, {"default", true}})),
              settings.end());
    EXPECT_NE(std::find(settings.begin(), settings.end(),
                        json({{"key", "Bad block handling type"}, {"read_as", "number"}, {"value", 1}, {"default", false}})),
              settings.end());

    // --list-settings: the same list alone on standard output.
    const ProcessResult p = run({"--image-blocks", "1", "--sockets", "1", "--list-settings"});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, text);

    r = job({"--image-blocks", "1", "--sockets", "1", "--set-text", "BB: max allowed=5", "--set", "Verify Levle=2", "id"});
    EXPECT_EQ(r.warnings,
              (std::vector<std::string>{"setting \"BB: max allowed\" given as text, read as a number: the algorithm "
                                        "got its default (give it with --set)",
                                        "setting \"Verify Levle\" was not asked for by the algorithm in this job (did "
                                        "you mean \"Verify Level\"?)"}));
}

// A scheme refused for the geometry is told which geometries it runs on; a scheme number that
// is not built is told apart from one that does not exist.
TEST_F(NandprogReportJobs, SchemesThatCannotRunHereGetAHint)
{
    ProcessResult p = run({"--scheme", "0x58", "--image-blocks", "1", "--sockets", "1", "id"});
    EXPECT_EQ(p.status, 2);
    EXPECT_NE(p.err.find("\nnandprog: hint: this scheme runs on --geometry x8-2k (not on x16)\n"), std::string::npos)
        << p.err;
    EXPECT_NE(p.out.find("\nhint: this scheme runs on --geometry x8-2k (not on x16)\n"), std::string::npos);

    const nandprog::JobReport onItsGeometry = job({"--scheme", "0x58", "--geometry", "x8-2k", "--image-blocks", "1",
                                                   "--sockets", "1", "id"});
    EXPECT_FALSE(onItsGeometry.error.has_value());
    EXPECT_TRUE(onItsGeometry.hints.empty());

    nandprog::JobReport r;
    // While the row is not built (a registry number with no scheme behind it).
    if (!nandprog::schemeBuilt(0xD6)) {
        r = job({"--scheme", "0xD6", "--image-blocks", "1", "--sockets", "1", "id"});
        EXPECT_EQ(r.hints, std::vector<std::string>{"scheme 214 (0xD6, \"MTK_MTD_MP\") is in the registry "
                                                    "but not built into this module (see --list-schemes)"});
        EXPECT_NE(nandprog::summaryText(r).find("\n  scheme      214 MTK_MTD_MP (not built into this module)\n"),
                  std::string::npos);
    }
    r = job({"--scheme", "2", "--image-blocks", "1", "--sockets", "1", "id"});
    EXPECT_EQ(r.hints, std::vector<std::string>{
                           "scheme 2 (0x02) is not in the registry: no scheme has that number (see --list-schemes)"});
}

// A main-only image (a block and a half of main areas) programs with erased spare areas and reads
// back in the same form, padded to whole blocks; the generated image saved is the raw form.
TEST_F(NandprogReportJobs, MainOnlyImagesRoundTripAndTheGeneratedImageIsSaved)
{
    constexpr size_t kMainBlock = 64 * 2048;
    const std::vector<u8> main = randomBytes(kMainBlock + kMainBlock / 2, 9);
    writeBytes(dir.path("main.bin"), main);
    ProcessResult p = run({"--image-layout", "main", "--image", "main.bin", "--sockets", "1", "--json", "job.json",
                           "erase", "program", "verify", "read"});
    EXPECT_EQ(p.status, 0) << p.err;
    std::vector<u8> expected = main;
    expected.resize(2 * kMainBlock, 0xFF);
    EXPECT_EQ(readBytes(dir.path("read.bin")), expected);
    // The host's copy: each page's main bytes, then 64 erased spare bytes.
    std::vector<u8> raw;
    for (size_t page = 0; page < 128; ++page) {
        raw.insert(raw.end(), expected.begin() + static_cast<long>(page * 2048),
                   expected.begin() + static_cast<long>((page + 1) * 2048));
        raw.insert(raw.end(), 64, 0xFF);
    }
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["checksums"]["image_crc32"], Crc().of(raw));
    EXPECT_EQ(j["checksums"]["read_out_crc32"], Crc().of(raw));

    p = run({"--image-blocks", "2", "--seed", "7", "--save-image", "gen.bin", "--sockets", "1", "id"});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(readBytes(dir.path("gen.bin")),
              nandprog::generateImage(2, 7, nandprog::deviceGeometry()).bytes);
    p = run({"--image", "gen.bin", "--save-image", "again.bin"});
    EXPECT_EQ(p.status, 2);
    p = run({"--image-layout", "spare", "--image-blocks", "1"});
    EXPECT_EQ(p.status, 2);
    EXPECT_NE(p.err.find("--image-layout spare: expected raw or main"), std::string::npos) << p.err;
}

TEST(NandprogReportText, SocketNumbersProgressAndVerdicts)
{
    const std::pair<std::string, std::string> lines[] = {
        {"Block 0 is bad on Skt3", "Block 0 is bad on socket 2"},
        {"StdNand::IDCheckLoop(): failed on socket(s): 4, 1, ", "StdNand::IDCheckLoop(): failed on socket(s): 1, 4"},
        {"Device failed due to bad block in table area: skt:2 blkNum:1023",
         "Device failed due to bad block in table area: socket 3 blkNum:1023"},
        {"Dut#0 found ErrorBits#3", "socket 1 found ErrorBits#3"},
        {"Not enough blocks in partition 2 on DUT3 ", "Not enough blocks in partition 2 on DUT3 "},  // no socket known
    };
    for (const auto& l : lines)
        EXPECT_EQ(nandprog::translateSockets(l.first), l.second);
    // Counted either way: translated for the socket the line is about.
    EXPECT_EQ(nandprog::translateSockets("Block#7 is bad on DUT3 ", 1), "Block#7 is bad on socket 2 ");
    EXPECT_EQ(nandprog::translateSockets("Too many bad blocks in DUT2 (Zone 0: 25 blks)", 1),
              "Too many bad blocks in socket 2 (Zone 0: 25 blks)");

    EXPECT_EQ(nandprog::progressText("program", 72, 1000), "program 73/1000 blocks 7 %");
    EXPECT_EQ(nandprog::progressText("erase", 1023, 1024), "erase 1024/1024 blocks 100 %");

    nandprog::JobReport r;
    for (int s = 0; s < 4; ++s)
        r.sockets[static_cast<size_t>(s)] = nandprog::SocketRecord{s, true, true, "active", {}, std::nullopt, {}, "", {}};
    nandprog::OperationRecord op;
    op.name = "program";
    op.ok = true;
    r.operations.push_back(op);
    EXPECT_EQ(nandprog::verdict(r), "job passed: 4 of 4 sockets");
    r.sockets[0].passed = false;
    r.sockets[0].state = "failed";
    nandprog::Failure f;
    f.during = "program";
    r.sockets[0].failures.push_back(f);
    EXPECT_EQ(nandprog::verdict(r), "job failed: socket 1 failed in program, sockets 2-4 passed");
}

}  // namespace
