// A job of "QMP with Special BB Mark" (0xDB) through the runner's job driver in this process, on
// this module's device: marks written into the main area of the devices before the job are what
// the page-check scan finds with "bad block detection" on, the partitions' data step over those
// blocks, and the power-down check scans them alike. With detection off the same marks are data
// and the factory marks count, as for scheme 26.
#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/Programmer.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;

constexpr size_t kPages = 64;
constexpr u32 kImageBlocks = 64;

// Random main areas, erased spare areas, and the mark word (main word 0 of pages 0 and 1) of
// every block erased, so that the blocks the job programs still read good at power-down; the
// partitions' reserves (blocks 24-31 and 56-63, behind their data) erased.
std::vector<u8> imageWithErasedMarks()
{
    std::mt19937 gen(23);
    std::vector<u8> img(kImageBlocks * kBlockBytes, 0xFF);
    for (size_t i = 0; i < img.size(); ++i) {
        const size_t inPage = i % kPageBytes;
        const size_t page = (i / kPageBytes) % kPages;
        const size_t block = i / kBlockBytes;
        if (block % 32 < 24 && inPage < kMainBytes && !(page < 2 && inPage < 2))
            img[i] = static_cast<u8>(gen());
    }
    return img;
}

// Partition 1 blocks 0-31 and partition 2 blocks 32-63, 24 blocks of data each.
std::string partitionSettings()
{
    std::string text;
    const std::array<std::array<u32, 3>, 2> used = {{{0, 31, 24}, {32, 63, 24}}};
    for (u32 n = 1; n <= 16; ++n) {
        const std::string key = "QMP Partition " + std::to_string(n) + " ";
        const bool isUsed = n <= used.size();
        text += key + "Start=" + (isUsed ? std::to_string(used[n - 1][0]) : "0xFFFFFFFF") + "\n";
        text += key + "End=" + (isUsed ? std::to_string(used[n - 1][1]) : "0xFFFFFFFF") + "\n";
        text += key + "Length=" + (isUsed ? std::to_string(used[n - 1][2]) : "0") + "\n";
    }
    return text;
}

// A main-area mark: socket index, device block, page, value of main word 0.
struct Mark {
    int socket;
    u32 block;
    u32 page;
    u16 word;
};

// Device blocks whose page 2 the test looks at after the job.
constexpr std::array<u32, 6> kWatched = {4, 5, 6, 39, 40, 41};

struct MarkJob {
    nandprog::JobReport report;
    // [socket][watched block]: page 2 after the job; and page 1 of block 5.
    std::array<std::array<std::vector<u16>, kWatched.size()>, 4> page2;
    std::array<std::vector<u16>, 4> block5Page1;
};

MarkJob runWithMarks(const TempDir& dir, u32 detection, const std::vector<Mark>& marks)
{
    const std::string image = dir.path("img.bin");
    const std::string settings = dir.path("parts.txt");
    writeBytes(image, imageWithErasedMarks());
    const std::string text = partitionSettings();
    writeBytes(settings, std::vector<u8>(text.begin(), text.end()));
    const std::string detect = "bad block detection=" + std::to_string(detection);
    const std::vector<const char*> argv = {"nandprog", "-q", "--scheme", "0xDB", "--settings", settings.c_str(),
                                           "--set", detect.c_str(), "--image", image.c_str(), "erase", "blank",
                                           "program", "verify"};
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(parsed.run);

    MarkJob out;
    sim::Programmer* programmer = nullptr;
    nandprog::JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& p) {
        programmer = &p;
        for (const Mark& m : marks) {
            std::vector<u16> items(1056, 0xFFFF);
            items[0] = m.word;
            p.device(m.socket)->setPage(m.block, m.page, items);
        }
    };
    hooks.operationEnd = [&] {
        for (int s = 0; s < 4; ++s) {
            for (size_t k = 0; k < kWatched.size(); ++k)
                out.page2[s][k] = programmer->device(s)->readPage(kWatched[k], 2);
            out.block5Page1[s] = programmer->device(s)->readPage(5, 1);
        }
    };
    nandprog::Job job(parsed.options);
    out.report = job.run(hooks);
    return out;
}

class NandprogQmpVariantsJobs : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(NandprogQmpVariantsJobs, SpecialMarkSchemeFindsMainAreaMarksAndItsPartitionsStepOverThem)
{
    // Socket index 1: block 5 (page 1); socket index 2: block 40 (page 0, high byte only).
    const std::vector<Mark> marks = {{1, 5, 1, 0x0000}, {2, 40, 0, 0x00FF}};
    struct Case {
        u32 detection;
        std::array<std::vector<u32>, 4> found;
        // [socket][watched block]: the image block programmed there, -1 for none.
        std::array<std::array<int, kWatched.size()>, 4> holds;
    };
    const Case cases[] = {
        {1,
         {{{}, {5}, {40}, {}}},
         {{{4, 5, 6, 39, 40, 41}, {4, -1, 5, 39, 40, 41}, {4, 5, 6, 39, -1, 40}, {4, 5, 6, 39, 40, 41}}}},
        {0, {{{}, {}, {}, {}}}, {{{4, 5, 6, 39, 40, 41}, {4, 5, 6, 39, 40, 41}, {4, 5, 6, 39, 40, 41}, {4, 5, 6, 39, 40, 41}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bad block detection " << c.detection);
        const MarkJob job = runWithMarks(dir, c.detection, marks);
        ASSERT_FALSE(job.report.error.has_value()) << job.report.error->text;
        for (const nandprog::OperationRecord& op : job.report.operations)
            EXPECT_TRUE(op.ok) << op.name;
        // Socket index 0 has no marks: its device block b holds image block b.
        for (int s = 0; s < 4; ++s) {
            SCOPED_TRACE("socket " + std::to_string(s + 1));
            EXPECT_TRUE(job.report.sockets[s].passed);
            ASSERT_TRUE(job.report.sockets[s].foundBadBlocks.has_value());
            EXPECT_EQ(job.report.sockets[s].foundBadBlocks->listed, c.found[s]);
            for (size_t k = 0; k < kWatched.size(); ++k) {
                const int img = c.holds[s][k];
                const std::vector<u16>& got = job.page2[s][k];
                if (img < 0) {
                    EXPECT_EQ(got, std::vector<u16>(1056, 0xFFFF)) << "device block " << kWatched[k];
                } else {
                    const size_t at = static_cast<size_t>(std::find(kWatched.begin(), kWatched.end(),
                                                                     static_cast<u32>(img)) -
                                                           kWatched.begin());
                    ASSERT_LT(at, kWatched.size());
                    EXPECT_EQ(got, job.page2[0][at]) << "device block " << kWatched[k];
                    EXPECT_NE(got, std::vector<u16>(1056, 0xFFFF)) << "device block " << kWatched[k];
                }
            }
        }
        // With detection on the marked block is left alone: its mark stays.
        EXPECT_EQ(job.block5Page1[1][0], c.detection != 0 ? 0x0000 : job.block5Page1[0][0]);
    }
}

}  // namespace
