// A job on each device preset through the runner's job driver in this process: erase, blank,
// program, verify and read of a few blocks on four sockets with factory bad blocks, the summary,
// the devices and a dump of their first blocks in the preset's page layout, and the devices'
// contents loaded again.
#include <sys/types.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/Programmer.h"
#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using json = nlohmann::ordered_json;

// size bytes of the file from offset.
std::vector<u8> readRange(const std::string& path, u64 offset, size_t size)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<u8> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

struct PresetCase {
    const char* geometry;
    const char* description;
    u32 blocks;
    u32 pagesPerBlock;
    u32 mainBytes;
    u32 spareBytes;
    const char* badMark;  // --bad-mark, or NULL for the wide form
    // The 0x00 bytes of a bad block's dump: offsets within the block.
    std::vector<u32> markBytes() const
    {
        const u32 page = mainBytes + spareBytes;
        std::vector<u32> at;
        if (badMark == nullptr) {  // every spare byte of pages 0 and 1
            for (u32 p = 0; p < 2; ++p)
                for (u32 i = mainBytes; i < page; ++i)
                    at.push_back(p * page + i);
        } else {  // "5:0": spare byte 5 of page 0 (every case here is x8)
            const std::string m = badMark;
            const u32 item = static_cast<u32>(std::stoul(m.substr(0, m.find(':'))));
            const u32 p = static_cast<u32>(std::stoul(m.substr(m.find(':') + 1)));
            at.push_back(p * page + mainBytes + item);
        }
        return at;
    }
};

const PresetCase kCases[] = {
    {"x16", "x16, 1024 blocks of 64 pages of 1024 + 32 words (this module's device)", 1024, 64, 2048, 64, nullptr},
    {"x16-2048", "x16, 2048 blocks of 64 pages of 1024 + 32 words", 2048, 64, 2048, 64, nullptr},
    {"x8-2k", "x8, 1024 blocks of 64 pages of 2048 + 64 bytes", 1024, 64, 2048, 64, nullptr},
    {"x8-512", "x8, 4096 blocks of 32 pages of 512 + 16 bytes", 4096, 32, 512, 16, nullptr},
    {"x8-4k", "x8, 1024 blocks of 64 pages of 4096 + 128 bytes", 1024, 64, 4096, 128, nullptr},
    {"x8-4k-224", "x8, 1024 blocks of 128 pages of 4096 + 224 bytes", 1024, 128, 4096, 224, nullptr},
    // The narrow form at the small-page device's own mark position.
    {"x8-512", "x8, 4096 blocks of 32 pages of 512 + 16 bytes", 4096, 32, 512, 16, "5:0"},
};

// Socket 1 has bad block 1, socket 3 bad blocks 2 and 4: Skip Bad Blocks puts image blocks 0-2
// on device blocks 0, 2, 3 of socket 1 and 0, 1, 3 of socket 3.
const std::vector<std::string> kBad = {"--bad", "1:1", "--bad", "3:2,4"};

std::vector<std::string> withMark(std::vector<std::string> args, const PresetCase& c)
{
    if (c.badMark != nullptr)
        args.insert(args.end(), {"--bad-mark", c.badMark});
    return args;
}

TEST(NandprogGeometryJobs, EveryPresetProgramsVerifiesReadsAndDumpsInItsPageLayout)
{
    TempDir dir;
    const size_t n = std::size(kCases);
    // The jobs run side by side, each in a directory of its own. The dump holds blocks 0-4, the
    // ones judged from it.
    SideBySide jobs, loads;
    std::vector<std::string> dirs;
    std::vector<InProcessResult> results(n);
    for (size_t i = 0; i < n; ++i) {
        const PresetCase& c = kCases[i];
        dirs.push_back(dir.path("job" + std::to_string(i)));
        std::filesystem::create_directories(dirs.back());
        std::vector<std::string> args = {"--geometry", c.geometry, "--image-blocks", "3", "--dump", "out",
                                         "--dump-blocks", "0-4", "--json", "job.json", "erase", "blank", "program",
                                         "verify", "read"};
        args.insert(args.begin(), kBad.begin(), kBad.end());
        jobs.start([&, i, args] { return runInProcess(withMark(args, kCases[i]), dirs[i]); });
    }
    for (size_t i = 0; i < n; ++i) {
        const PresetCase& c = kCases[i];
        const std::string& jobDir = dirs[i];
        results[i] = jobs.take(i);
        const InProcessResult& r = results[i];
        const std::string what = std::string(c.geometry) + (c.badMark ? std::string(" --bad-mark ") + c.badMark : "");
        const u64 pageBytes = c.mainBytes + c.spareBytes;
        const u64 blockBytes = pageBytes * c.pagesPerBlock;
        EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_NE(r.out.find("\n  geometry    " + std::string(c.geometry) + ": " + c.description + "\n"),
                  std::string::npos)
            << what << "\n" << r.out;
        EXPECT_NE(r.out.find("\n  image       3 blocks, " + std::to_string(3 * blockBytes) + " bytes, generated, seed 1\n"),
                  std::string::npos)
            << what << "\n" << r.out;
        for (const char* line : {"  socket 1  passed      bad blocks 1: 1\n", "  socket 2  passed      bad blocks 0\n",
                                 "  socket 3  passed      bad blocks 2: 2 4\n", "  socket 4  passed      bad blocks 0\n"})
            EXPECT_NE(r.out.find(line), std::string::npos) << what << ": " << line << r.out;

        const json j = json::parse(readText(jobDir + "/job.json"), nullptr, false);
        ASSERT_TRUE(j.is_object()) << what;
        EXPECT_EQ(j["geometry"]["name"], c.geometry);
        EXPECT_EQ(j["geometry"]["blocks"], c.blocks) << what;
        EXPECT_EQ(j["geometry"]["page_bytes"], pageBytes) << what;
        EXPECT_EQ(j["sockets"][0]["found_bad_blocks"]["listed"], json({1})) << what;
        EXPECT_EQ(j["sockets"][2]["found_bad_blocks"]["listed"], json({2, 4})) << what;
        for (const json& op : j["operations"])
            EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << what << ": " << op;

        // The image as the runner generates it for this geometry; the read gives it back.
        const std::vector<u8> image = nandprog::generateImage(3, 1, nandprog::geometryNamed(c.geometry)).bytes;
        ASSERT_EQ(image.size(), 3 * blockBytes) << what;
        EXPECT_TRUE(readBytes(jobDir + "/read.bin") == image) << what;
        const auto imageBlock = [&](u32 b) {
            return std::vector<u8>(image.begin() + static_cast<long>(b * blockBytes),
                                   image.begin() + static_cast<long>((b + 1) * blockBytes));
        };

        // The devices: the geometry's size, the image at the good blocks, the marks at the bad ones;
        // the dumps: blocks 0-4 in the same layout.
        std::vector<u8> bad(blockBytes, 0xFF);
        for (u32 at : c.markBytes())
            bad[at] = 0x00;
        const std::vector<u8> erased(blockBytes, 0xFF);
        const struct {
            int socket;
            u32 block;
            const std::vector<u8> expected;
            const char* holds;
        } blocks[] = {
            {1, 0, imageBlock(0), "image block 0"}, {1, 1, bad, "a factory mark"},   {1, 2, imageBlock(1), "image block 1"},
            {1, 3, imageBlock(2), "image block 2"}, {1, 4, erased, "nothing"},       {2, 2, imageBlock(2), "image block 2"},
            {3, 2, bad, "a factory mark"},          {3, 3, imageBlock(2), "image block 2"}, {3, 4, bad, "a factory mark"},
            {4, c.blocks - 1, erased, "nothing"},
        };
        for (int s = 1; s <= 4; ++s) {
            const DeviceContents& dev = r.devices[static_cast<size_t>(s - 1)];
            EXPECT_EQ(dev.blocks() * dev.blockBytes(), blockBytes * c.blocks) << what;
            EXPECT_EQ(std::filesystem::file_size(jobDir + "/out/socket" + std::to_string(s) + ".bin"), blockBytes * 5)
                << what;
        }
        for (const auto& b : blocks) {
            EXPECT_TRUE(r.devices[static_cast<size_t>(b.socket - 1)].block(b.block) == b.expected)
                << what << ": socket " << b.socket << " block " << b.block << " does not hold " << b.holds;
            if (b.block <= 4) {
                const std::string file = jobDir + "/out/socket" + std::to_string(b.socket) + ".bin";
                EXPECT_TRUE(readRange(file, b.block * blockBytes, blockBytes) == b.expected)
                    << what << ": dump of socket " << b.socket << " block " << b.block << " does not hold " << b.holds;
            }
        }

        // Loaded again as --load loads a dump, the contents are the devices: the marks are factory
        // bad blocks where the geometry's records look for them, and the image verifies.
        // The marks read in the form --bad-mark gives a load.
        nandprog::Options marks;
        const nandprog::Geometry geometry = nandprog::geometryNamed(c.geometry);
        if (c.badMark != nullptr)
            marks.narrowMark = nandprog::parseBadMark(c.badMark, geometry);
        const nandprog::MarkForm form = marks.markForm(geometry);
        const std::vector<std::string> again = {"-q",        "--geometry", c.geometry, "--image-blocks", "3",
                                                "--sockets", "1,3",        "--json",   "again.json",     "verify"};
        loads.start([&, i, again, form] {
            return runInProcess(again, dirs[i], [&](sim::Programmer& p) {
                for (int s : {0, 2})
                    results[i].devices[static_cast<size_t>(s)].loadInto(*p.device(s), form);
            });
        });
    }
    for (size_t i = 0; i < n; ++i) {
        const PresetCase& c = kCases[i];
        const std::string what = std::string(c.geometry) + (c.badMark ? std::string(" --bad-mark ") + c.badMark : "");
        const std::string& jobDir = dirs[i];
        const InProcessResult loaded = loads.take(i);
        EXPECT_EQ(loaded.status, 0) << what << "\n" << loaded.err;
        const json j2 = json::parse(readText(jobDir + "/again.json"), nullptr, false);
        ASSERT_TRUE(j2.is_object()) << what;
        EXPECT_EQ(j2["sockets"][0]["bad_blocks"], json({1})) << what;
        EXPECT_EQ(j2["sockets"][2]["bad_blocks"], json({2, 4})) << what;
        EXPECT_EQ(j2["sockets"][0]["passed"], true) << what;
        EXPECT_EQ(j2["sockets"][2]["passed"], true) << what;
    }
}

// A job of the runner's job driver and the load module on socket 1, with some device pages
// taken when the job has ended.
struct WatchedJob {
    nandprog::JobReport report;
    std::vector<std::vector<u8>> pages;  // the watched pages as a dump gives them
};

struct WatchedPage {
    u32 block;
    u32 page;
};

WatchedJob runWatched(std::vector<std::string> args, const std::vector<WatchedPage>& watched,
                      const std::function<void(sim::NandDevice&)>& before = {})
{
    args.insert(args.begin(), {"nandprog", "-q", "--sockets", "1"});
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(parsed.run);
    WatchedJob out;
    sim::Programmer* programmer = nullptr;
    nandprog::JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& p) {
        programmer = &p;
        if (before)
            before(*p.device(0));
    };
    // The last operation's end (power-down) leaves what the job left.
    hooks.operationEnd = [&] {
        const sim::NandDevice& dev = *programmer->device(0);
        out.pages.clear();
        for (const WatchedPage& w : watched) {
            std::vector<u8> bytes;
            for (u16 item : dev.readPage(w.block, w.page)) {
                if (dev.config().dataWidth == 16)
                    bytes.push_back(static_cast<u8>(item >> 8));
                bytes.push_back(static_cast<u8>(item));
            }
            out.pages.push_back(bytes);
        }
    };
    nandprog::Job job(parsed.options);
    out.report = job.run(hooks);
    return out;
}

// The presets of more than 1024 blocks: the host selects every block of the device, so the
// whole-device erase reaches the last block and the image blocks from 1024 on are programmed and
// verified.
TEST(NandprogGeometryJobs, BlocksFrom1024OnAreErasedProgrammedAndVerifiedOnTheLargePresets)
{
    const struct {
        const char* geometry;
        u32 blocks;
        u32 pagesPerBlock;
        u32 pageBytes;
    } cases[] = {{"x16-2048", 2048, 64, 2112}, {"x8-512", 4096, 32, 528}};
    constexpr u32 kImageBlocks = 1030;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.geometry);
        const u32 last = c.pagesPerBlock - 1;
        const std::vector<WatchedPage> watched = {{1023, last}, {1024, 0}, {1027, 3}, {1029, last}, {c.blocks - 1, 0}};
        // The last device block holds old data (its spare area, where a factory mark would be,
        // erased): the erase has to reach it.
        const auto oldData = [&](sim::NandDevice& dev) {
            std::vector<u16> items(dev.config().pageItems(), dev.config().dataWidth == 16 ? 0xFFFF : 0xFF);
            std::fill(items.begin(), items.begin() + dev.config().mainItems, 0x0000);
            dev.setPage(c.blocks - 1, 0, items);
        };
        const std::vector<std::string> job = {"--geometry", c.geometry, "--image-blocks", std::to_string(kImageBlocks)};
        std::vector<std::string> args = job;
        args.insert(args.end(), {"erase", "program", "verify"});
        const WatchedJob clean = runWatched(args, watched, oldData);
        ASSERT_FALSE(clean.report.error) << clean.report.error->text;
        for (const nandprog::OperationRecord& op : clean.report.operations)
            EXPECT_TRUE(op.ok) << op.name;
        EXPECT_TRUE(clean.report.sockets[0].passed);

        const std::vector<u8> image =
            nandprog::generateImage(kImageBlocks, 1, nandprog::geometryNamed(c.geometry)).bytes;
        ASSERT_EQ(image.size(), static_cast<size_t>(kImageBlocks) * c.pagesPerBlock * c.pageBytes);
        ASSERT_EQ(clean.pages.size(), watched.size());
        for (size_t i = 0; i + 1 < watched.size(); ++i) {
            const size_t at = (static_cast<size_t>(watched[i].block) * c.pagesPerBlock + watched[i].page) * c.pageBytes;
            EXPECT_TRUE(std::equal(clean.pages[i].begin(), clean.pages[i].end(), image.begin() + static_cast<long>(at)))
                << "block " << watched[i].block << " page " << watched[i].page << " does not hold the image's page";
        }
        EXPECT_EQ(clean.pages.back(), std::vector<u8>(c.pageBytes, 0xFF)) << "the last block was not erased";

        // A bit that reads flipped in image block 1027 fails the verify there.
        args = job;
        args.insert(args.end(), {"--fault", "1:bitflip:1027:3:5:0", "erase", "program", "verify"});
        const WatchedJob flipped = runWatched(args, {});
        ASSERT_FALSE(flipped.report.error) << flipped.report.error->text;
        ASSERT_EQ(flipped.report.operations.size(), 6u);
        EXPECT_EQ(flipped.report.operations[4].name, "verify");
        EXPECT_EQ(flipped.report.operations[4].resultName, "verify failed");
        const std::vector<nandprog::Failure>& failures = flipped.report.sockets[0].failures;
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].during, "verify");
        EXPECT_EQ(failures[0].block, 1027u);
        EXPECT_EQ(failures[0].page, std::optional<u32>(3));
    }
}

// The host's staging buffer holds a whole block of the geometry: scheme 120 stages the image's
// first block there for the copies of its boot area, on 4096-byte pages too.
TEST(NandprogGeometryJobs, TheBootAreaCopiesOfSchemeOneTwentyFitTheStagingBufferOnFourKiBPages)
{
    constexpr u32 kPages = 64, kPageBytes = 4224;
    constexpr size_t kBlockBytes = kPages * kPageBytes;
    // Image blocks 1-3, under the boot area, hold nothing.
    std::vector<u8> image = nandprog::generateImage(8, 1, nandprog::geometryNamed("x8-4k")).bytes;
    std::fill(image.begin() + kBlockBytes, image.begin() + 4 * kBlockBytes, 0xFF);
    TempDir dir;
    writeBytes(dir.path("img.bin"), image);
    // Partition 1: blocks 0-3, the image's first block in blocks 0-2; partition 2: blocks 4-19,
    // image blocks 4-7 in its first four.
    const std::vector<std::string> args = {
        "--geometry", "x8-4k", "--scheme", "120", "--image", dir.path("img.bin"), "--set", "SMP Partition Number=2",
        "--set", "SMP Partition 1 Start=0", "--set", "SMP Partition 1 End=255", "--set",
        "SMP Partition 1 Length=256", "--set", "SMP Partition 2 Start=256", "--set", "SMP Partition 2 End=1279",
        "--set", "SMP Partition 2 Length=256", "erase", "blank", "program", "verify"};
    std::vector<WatchedPage> watched;
    for (u32 b = 0; b < 8; ++b)
        watched.push_back({b, b % 2 == 0 ? 0 : kPages - 1});
    const WatchedJob job = runWatched(args, watched);
    ASSERT_FALSE(job.report.error) << job.report.error->text;
    for (const nandprog::OperationRecord& op : job.report.operations)
        EXPECT_TRUE(op.ok) << op.name;
    EXPECT_TRUE(job.report.sockets[0].passed);

    ASSERT_EQ(job.pages.size(), watched.size());
    const long imageBlock[] = {0, 0, 0, -1, 4, 5, 6, 7};  // -1: the boot area's last block, left erased
    for (size_t i = 0; i < watched.size(); ++i) {
        std::vector<u8> expected(kPageBytes, 0xFF);
        if (imageBlock[i] >= 0) {
            const size_t at = (static_cast<size_t>(imageBlock[i]) * kPages + watched[i].page) * kPageBytes;
            expected.assign(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + kPageBytes));
        }
        EXPECT_EQ(job.pages[i], expected) << "device block " << watched[i].block << " page " << watched[i].page;
    }
}

// A revision-3 controller cannot take 4096 + 128-byte pages into its page buffers: the job stops
// at initialize, and no operation touches the device.
TEST(NandprogGeometryJobs, FourKiBPagesOnARevisionThreeControllerAreRefusedBeforeAnyOperation)
{
    const auto oldData = [](sim::NandDevice& dev) { dev.setPage(5, 0, std::vector<u16>(4096, 0x00)); };
    const WatchedJob job = runWatched({"--geometry", "x8-4k", "--controller", "accelerated-rev3", "--image-blocks", "2",
                                       "erase", "program", "verify"},
                                      {{5, 0}}, oldData);
    ASSERT_TRUE(job.report.error);
    EXPECT_EQ(job.report.error->code, 552);
    EXPECT_EQ(job.report.error->text, "Page of 4224 bytes does not fit the state machine's page buffer of 4096 bytes");
    EXPECT_EQ(job.report.errorOperation, "initialize");
    ASSERT_EQ(job.report.operations.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(job.report.operations[i].resultName, "not run") << job.report.operations[i].name;
    std::vector<u8> old(4224, 0xFF);
    std::fill(old.begin(), old.begin() + 4096, 0x00);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0], old) << "the device was erased";
}

}  // namespace
