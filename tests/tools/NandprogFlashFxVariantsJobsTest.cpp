// Jobs of the FlashFX 3.0 variants through the runner's job driver in this process, on this
// module's device (x16, 1024 blocks of 64 pages of 1024 + 32 words), four sockets with different
// bad blocks, device contents read after each operation:
// - "Datalight FlashFX Pro 4.1" (0xD2): each socket's block-map copies where its bad blocks put
//   them, page 0 with the block-status byte and the sector codes in its spare area, the image
//   data in the replacements;
// - "TI X-Loader and FFX3.0" (0x8D): the two boot images at their start blocks, each skipping its
//   socket's bad blocks, the padding left erased, and the partition-relative block map.
// The images are erased in the copies' image blocks, which are the schemes' own.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/Programmer.h"
#include "tests/support/Bytes.h"
#include "tests/support/RefCodes.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Job.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;

constexpr u32 kPages = 64;
constexpr u32 C = 0x7FFFFFFF, B = 0x7FFFFFFE, R = 0x80000000, F = 0xFFFFFFFF;

// Runs the job (erase, program, verify) and keeps, per socket, every page of the blocks named
// after the last operation.
struct JobRun {
    nandprog::JobReport report;
    std::array<std::vector<std::vector<std::vector<u16>>>, 4> pages;  // [socket][block][page]
};

JobRun runJob(std::vector<std::string> args, const std::array<std::vector<u32>, 4>& bad,
              const std::array<std::vector<u32>, 4>& blocks)
{
    for (size_t s = 0; s < bad.size(); ++s) {
        std::string list;
        for (u32 b : bad[s])
            list += (list.empty() ? "" : ",") + std::to_string(b);
        if (!list.empty())
            args.insert(args.end(), {"--bad", std::to_string(s + 1) + ":" + list});
    }
    for (const char* op : {"erase", "program", "verify"})
        args.push_back(op);
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    nandprog::ParseOutcome parsed = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(parsed.run);

    JobRun run;
    sim::Programmer* programmer = nullptr;
    nandprog::JobHooks hooks;
    hooks.prepared = [&](sim::Programmer& p) { programmer = &p; };
    hooks.operationEnd = [&] {
        for (int s = 0; s < 4; ++s) {
            run.pages[s].clear();
            for (u32 b : blocks[s]) {
                run.pages[s].emplace_back();
                for (u32 page = 0; page < kPages; ++page)
                    run.pages[s].back().push_back(programmer->device(s)->readPage(b, page));
            }
        }
    };
    nandprog::Job job(parsed.options);
    run.report = job.run(hooks);
    return run;
}

void expectPassed(const nandprog::JobReport& r)
{
    ASSERT_FALSE(r.error.has_value()) << r.error->code << " " << r.error->text << " in " << r.errorOperation;
    std::vector<std::string> ran;
    for (const nandprog::OperationRecord& op : r.operations) {
        ran.push_back(op.name);
        EXPECT_TRUE(op.ok) << op.name;
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"initialize", "power-up", "erase", "program", "verify", "power-down"}));
    for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(r.sockets[s].passed) << "socket " << s + 1;
}

// The generated image of `blocks` blocks, erased in the copies' image blocks first and first + 1
// and in the blocks [from, to) of each range of `unprogrammed`, written to `path`.
std::vector<u8> writeImage(const std::string& path, u32 blocks, u32 first,
                           const std::vector<std::pair<u32, u32>>& unprogrammed = {})
{
    std::vector<u8> image = nandprog::generateImage(blocks, 1, nandprog::deviceGeometry()).bytes;
    std::fill_n(image.begin() + static_cast<long>(first * kBlockBytes), 2 * kBlockBytes, 0xFF);
    for (const auto& range : unprogrammed)
        std::fill(image.begin() + static_cast<long>(range.first * kBlockBytes),
                  image.begin() + static_cast<long>(range.second * kBlockBytes), 0xFF);
    writeBytes(path, image);
    return image;
}

// Page `page` of image block `block` as the device holds it (each word high byte first).
std::vector<u16> imagePage(const std::vector<u8>& image, u32 block, u32 page)
{
    const size_t at = (static_cast<size_t>(block) * kPages + page) * kPageBytes;
    std::vector<u16> words(kPageBytes / 2);
    for (size_t w = 0; w < words.size(); ++w)
        words[w] = static_cast<u16>(image[at + 2 * w] << 8 | image[at + 2 * w + 1]);
    return words;
}

// The device words of a byte sequence (each word little-endian).
std::vector<u16> words(const std::vector<u8>& seq)
{
    std::vector<u16> w(seq.size() / 2);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<u16>(seq[2 * i] | seq[2 * i + 1] << 8);
    return w;
}

// A block-map page's byte sequence: the header given, then the map; spare erased.
std::vector<u8> mapSequence(const char* header, const std::vector<u32>& map, int copy)
{
    std::vector<u8> seq = testkit::HexBytes(header);
    if (copy == 1)
        seq[14] = seq[15] = 0xFF;
    for (u32 e : map)
        for (int i = 0; i < 4; ++i)
            seq.push_back(static_cast<u8>(e >> (8 * i)));
    seq.resize(kPageBytes, 0xFF);
    return seq;
}

// ---------------------------------------------------------------- FlashFX 4.1

struct V41Socket {
    std::vector<u32> bad;
    u32 copy0;
    std::vector<u32> map;
    std::vector<std::pair<u32, u32>> replaced;
};

TEST(NandprogFlashFxVariantsJobs, FlashFx41MapPagesCarryStatusAndCodesPerSocket)
{
    const std::array<V41Socket, 4> sockets = {{
        {{5, 9}, 1022, {C, C, R + 5, R + 9}, {{5, 1021}, {9, 1020}}},
        {{17, 1023}, 1021, {B, C, C, R + 17}, {{17, 1020}}},
        {{12, 1022}, 1020, {R + 12, B, C, C}, {{12, 1023}}},
        {{7, 300, 1020}, 1022, {C, C, R + 7, B, R + 300}, {{7, 1021}, {300, 1019}}},
    }};
    std::array<std::vector<u32>, 4> bad, blocks;
    for (size_t s = 0; s < 4; ++s) {
        bad[s] = sockets[s].bad;
        blocks[s] = {0, sockets[s].copy0, sockets[s].copy0 + 1};
        for (const auto& r : sockets[s].replaced)
            blocks[s].push_back(r.second);
    }
    TempDir dir;
    const std::vector<u8> image = writeImage(dir.path("img.bin"), 1002, 1000);
    const JobRun run = runJob({"nandprog", "-q", "--scheme", "0xD2", "--image", dir.path("img.bin")}, bad, blocks);
    expectPassed(run.report);

    const std::vector<u16> erased(kPageBytes / 2, 0xFFFF);
    // 1000 clients, size code 17 (128 KiB blocks), 24 reserved, page size 2048.
    const char* header = "DB C0 95 77 7A 5C F7 2C E8 03 00 80 11 80 00 00 E8 03 00 80 11 80 00 08 FF FF 18 80 18 80 FF FF";
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const auto& got = run.pages[s];
        ASSERT_EQ(got.size(), blocks[s].size());
        EXPECT_EQ(got[0][0], imagePage(image, 0, 0));
        for (int copy = 0; copy < 2; ++copy) {
            std::vector<u8> seq = mapSequence(header, sockets[s].map, copy);
            // Spare: the status byte in the low half of word 3, sector 0's code from byte 8
            // (the copy from 12 covered by sectors 1 and 2 of it; erased sectors code FF FF FF).
            seq[kMainBytes + 6] = 0x0F;
            const auto ref = refcodes::SmartMedia512(seq.data(), true);
            seq[kMainBytes + 8] = ref[1];
            seq[kMainBytes + 9] = ref[0];
            seq[kMainBytes + 10] = static_cast<u8>((ref[2] & 0xFC) | 3);
            const auto& pages = got[1 + static_cast<size_t>(copy)];
            EXPECT_EQ(pages[0], words(seq)) << "copy " << copy;
            for (u32 page = 1; page < kPages; ++page)
                ASSERT_EQ(pages[page], erased) << "copy " << copy << " page " << page;
        }
        for (size_t i = 0; i < sockets[s].replaced.size(); ++i)
            for (u32 page = 0; page < kPages; page += 21)
                ASSERT_EQ(got[3 + i][page], imagePage(image, sockets[s].replaced[i].first, page))
                    << "image block " << sockets[s].replaced[i].first;
    }
}

// ---------------------------------------------------------------- TI X-Loader and FFX3.0

TEST(NandprogFlashFxVariantsJobs, TiBootImagesAtTheirStartBlocksAndThePartitionMap)
{
    // 20 reserved blocks (1004-1023); the image reaches the copies' image blocks 1004/1005.
    // Socket 1: 10 in image 1 (image blocks 10-51 one block up, into its padding). Socket 2: 60
    // in image 2 (image blocks 60-108 one block up). Socket 3: 52, image 1's padding, and 200 in the partition (relative 35, three
    // ones: no parity bit). Socket 4: none.
    const std::array<std::vector<u32>, 4> bad = {{{10}, {60}, {52, 200}, {}}};
    const std::array<std::vector<u32>, 4> blocks = {{{0, 11, 52, 53, 1022, 1023},
                                                     {0, 52, 53, 61, 109, 1022},
                                                     {0, 51, 53, 1021, 1022, 1023},
                                                     {0, 52, 53, 165, 1022, 1023}}};
    TempDir dir;
    // The padding (image blocks 52 and 109-164) is not programmed: erased, as data there is
    // refused at power-up.
    const std::vector<u8> image = writeImage(dir.path("img.bin"), 1006, 1004, {{52, 53}, {109, 165}});
    const JobRun run = runJob(
        {"nandprog", "-q", "--scheme", "0x8D", "--set", "BB: max allowed=20", "--image", dir.path("img.bin")}, bad, blocks);
    expectPassed(run.report);

    const std::vector<u16> erased(kPageBytes / 2, 0xFFFF);
    // Which image block each device block holds (-1: erased, -2: map copy 0, -3: copy 1).
    const std::array<std::vector<int>, 4> holds = {{{0, 10, 51, 53, -2, -3},
                                                    {0, -1, 53, 60, 108, -2},
                                                    {0, 51, 53, 200, -2, -3},
                                                    {0, -1, 53, 165, -2, -3}}};
    // F = 859 partition blocks, r = 20: clients 839 (47 03 00 80), 1024 x 64 words per block
    // (low 16 bits zero: 00 80), 20 reserved (14 80), page size 2048.
    const char* header = "DB C0 95 77 7A 5C F7 2C 47 03 00 80 00 80 00 00 47 03 00 80 00 80 00 08 FF FF 14 80 14 80 FF FF";
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const auto& got = run.pages[s];
        ASSERT_EQ(got.size(), blocks[s].size());
        for (size_t i = 0; i < blocks[s].size(); ++i) {
            const int h = holds[s][i];
            for (u32 page = 0; page < kPages; ++page) {
                std::vector<u16> want = erased;
                if (h >= 0)
                    want = imagePage(image, static_cast<u32>(h), page);
                else if (h <= -2 && page == 0)
                    want = words(mapSequence(header, s == 2 ? std::vector<u32>{C, C, 0x23} : std::vector<u32>{C, C}, -2 - h));
                ASSERT_EQ(got[i][page], want) << "device block " << blocks[s][i] << " page " << page;
            }
        }
    }
}

}  // namespace
