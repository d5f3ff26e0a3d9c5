// A "Datalight FlashFX Pro 3.3" (0xCE) job through the runner's job driver in this process, on
// this module's device (x16, 1024 blocks of 64 pages of 1024 + 32 words), four sockets with
// different bad blocks, device contents read after each operation: each socket's header page on
// its header block (the header's CRC-32 checked against zlib's or the catalogue's CRC-32), the
// rest of the header's image block behind it, the image data on the replacements, the second
// header block left erased.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifdef NANDALG_TEST_ZLIB
#include <zlib.h>
#endif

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
    for (const nandprog::OperationRecord& op : r.operations)
        EXPECT_TRUE(op.ok) << op.name;
    for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(r.sockets[s].passed) << "socket " << s + 1;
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

u32 Crc32(const std::vector<u8>& b)
{
#ifdef NANDALG_TEST_ZLIB
    return static_cast<u32>(crc32(0L, b.data(), static_cast<uInt>(b.size())));
#else
    return refcodes::BitwiseCrc(refcodes::CrcCatalogue()[0], b.data(), b.size());
#endif
}

void PutLE(std::vector<u8>& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<u8>(v >> (8 * i));
}

struct Socket {
    std::vector<u32> bad;
    u32 header, next;
    std::vector<std::pair<u32, u32>> entries;   // k, value
    std::vector<std::pair<u32, u32>> replaced;  // image block, device block
};

TEST(NandprogFlashFx33Jobs, EachSocketsHeaderOnItsHeaderBlockAndTheReplacements)
{
    // The header is image block 1022 (the image must reach it); the top 24 device blocks hold no
    // other image data.
    const std::array<Socket, 4> sockets = {{
        {{5}, 1022, 1023, {{1, 0x100003FF}, {2, 0x100003FE}, {3, 5}}, {{5, 1021}}},
        {{1023}, 1021, 1022, {{1, 1023}, {2, 0x100003FE}, {3, 0x100003FD}}, {}},
        {{7, 1022}, 1021, 1023, {{1, 0x100003FF}, {2, 1022}, {3, 0x100003FD}, {4, 7}}, {{7, 1020}}},
        {{3, 12}, 1022, 1023, {{1, 0x100003FF}, {2, 0x100003FE}, {3, 3}, {4, 12}}, {{3, 1021}, {12, 1020}}},
    }};
    std::array<std::vector<u32>, 4> bad, blocks;
    for (size_t s = 0; s < 4; ++s) {
        bad[s] = sockets[s].bad;
        blocks[s] = {0, 999, sockets[s].header, sockets[s].next};
        for (const auto& r : sockets[s].replaced)
            blocks[s].push_back(r.second);
    }
    const JobRun run = runJob({"nandprog", "-q", "--scheme", "0xCE", "--image-blocks", "1023"}, bad, blocks);
    expectPassed(run.report);

    const std::vector<u8> image = nandprog::generateImage(1023, 1, nandprog::deviceGeometry()).bytes;
    const std::vector<u16> erased(kPageBytes / 2, 0xFFFF);
    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const Socket& k = sockets[s];
        const auto& got = run.pages[s];
        ASSERT_EQ(got.size(), blocks[s].size());
        EXPECT_EQ(got[0][0], imagePage(image, 0, 0));
        EXPECT_EQ(got[1][kPages - 1], imagePage(image, 999, kPages - 1));

        // The header in sequence order: 64 pages, 2^11 main bytes, 26 reserved, 998 clients.
        std::vector<u8> seq = testkit::HexBytes(
            "64 42 42 4D 35 2E 30 30  00 00 00 00  0C 00 00 00  40 00 0B 00  1A 00 00 00  E6 03 00 00  1A 00 00 00 "
            "01 00 00 00");
        seq.resize(152, 0xFF);
        PutLE(seq, 36, k.next);
        PutLE(seq, 40, 0);
        PutLE(seq, 44, 0);
        for (const auto& e : k.entries)
            PutLE(seq, 48 + 4 * (e.first - 1), e.second);
        PutLE(seq, 44, Crc32(seq));
        // Page 0: the header's words (each little-endian) then FF, the image page's spare words.
        std::vector<u16> want = imagePage(image, 1022, 0);
        for (size_t w = 0; w < kMainBytes / 2; ++w)
            want[w] = 2 * w + 1 < seq.size() ? static_cast<u16>(seq[2 * w] | seq[2 * w + 1] << 8) : 0xFFFF;
        EXPECT_EQ(got[2][0], want);
        for (u32 page = 1; page < kPages; page += 9)
            EXPECT_EQ(got[2][page], imagePage(image, 1022, page)) << page;
        // The second header block is left erased.
        EXPECT_EQ(got[3][0], erased);
        for (size_t i = 0; i < k.replaced.size(); ++i)
            for (u32 page = 0; page < kPages; page += 21)
                ASSERT_EQ(got[4 + i][page], imagePage(image, k.replaced[i].first, page))
                    << "image block " << k.replaced[i].first;
    }
}

}  // namespace
