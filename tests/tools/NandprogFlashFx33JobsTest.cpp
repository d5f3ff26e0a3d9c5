// A "Datalight FlashFX Pro 3.3" (0xCE) job through the runner's job driver in this process, on
// this module's device (x16, 1024 blocks of 64 pages of 1024 + 32 words), four sockets with
// different bad blocks, device contents read after each operation: each socket's header page on
// its header block (the header's CRC-32 checked against zlib's or the catalogue's CRC-32), the
// rest of the header's image block behind it, the image data on the replacements, the second
// header block left erased. An image with data in the bytes the header pages take (0xCE: the
// main area; 0xD0: also the spare tag and codes) is refused before any device is touched.
#include <algorithm>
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
#include "tests/tools/InProcessJob.h"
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
    // The generated image, erased where the header goes (the main area of page 0 of block 1022)
    // and over blocks 1000-1021: the image's top 24 blocks but the header's are not programmed,
    // and data there is refused at power-up.
    std::vector<u8> image = nandprog::generateImage(1023, 1, nandprog::deviceGeometry()).bytes;
    std::fill_n(image.begin() + static_cast<long>(1022 * kBlockBytes), kMainBytes, 0xFF);
    std::fill(image.begin() + static_cast<long>(1000 * kBlockBytes),
              image.begin() + static_cast<long>(1022 * kBlockBytes), 0xFF);
    TempDir dir;
    writeBytes(dir.path("img.bin"), image);
    const JobRun run = runJob({"nandprog", "-q", "--scheme", "0xCE", "--image", dir.path("img.bin")}, bad, blocks);
    expectPassed(run.report);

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

// The header page's bytes that are the scheme's: 0xCE the main area of page 0 of image block
// 1022; 0xD0 also the spare tag (bytes 1-5) and codes (32-45), which on x16 lie at the image
// bytes of the words' other halves (spare 0 and 2-5). An image with data in one of them is
// refused at power-up with error 41 naming the block, page and range, before erase touches a
// device; the bytes beside them (the other spare bytes, page 1) are the image's and reach every
// device's header block.
TEST(NandprogFlashFx33Jobs, AnImageWithDataWhereTheHeaderGoesIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Refused {
        size_t byte;  // of page 0, given the value 0x5A
        size_t first, last;
    };
    struct Case {
        const char* geometry;
        const char* scheme;
        std::vector<Refused> refused;
        std::vector<std::pair<size_t, size_t>> accepted;  // page, byte: all in one image
    };
    const std::vector<Case> cases = {
        {"x16", "0xCE", {{0, 0, 2047}, {2047, 0, 2047}}, {{0, 2050}, {0, 2111}, {1, 0}}},
        {"x8-2k",
         "0xD0",
         {{1000, 0, 2047}, {2049, 2049, 2053}, {2053, 2049, 2053}, {2080, 2080, 2093}, {2093, 2080, 2093}},
         {{0, 2048}, {0, 2054}, {0, 2079}, {0, 2094}, {0, 2111}, {1, 0}}},
        {"x16", "0xD0", {{2048, 2048, 2048}, {2050, 2050, 2053}, {2093, 2080, 2093}}, {{0, 2049}, {0, 2094}}},
    };
    for (const Case& c : cases) {
        const nandprog::Geometry g = nandprog::geometryNamed(c.geometry);
        const size_t header = 1022 * size_t{g.blockBytes()};
        TempDir dir;
        std::vector<u8> image(1023 * size_t{g.blockBytes()}, 0xFF);
        const std::vector<std::string> args = {"--geometry", c.geometry, "--scheme", c.scheme, "--image", "img.bin",
                                               "--set", "Check BB Marker In DataFile=0", "--json", "job.json",
                                               "erase", "program", "verify"};
        for (const Refused& r : c.refused) {
            SCOPED_TRACE(std::string(c.scheme) + " " + c.geometry + " byte " + std::to_string(r.byte));
            image[header + r.byte] = 0x5A;
            writeBytes(dir.path("img.bin"), image);
            image[header + r.byte] = 0xFF;
            const InProcessResult out = runInProcess(args, dir.path());
            EXPECT_EQ(out.status, 2);
            const std::string refusal = "Image block 1022 page 0 holds data at byte " + std::to_string(r.byte) +
                                        "; the bad block scheme writes its own data over bytes " +
                                        std::to_string(r.first) + " to " + std::to_string(r.last) + " of that page";
            EXPECT_NE(out.err.find(refusal), std::string::npos) << out.err;
            EXPECT_EQ(operationResults(nlohmann::json::parse(readText(dir.path("job.json")))),
                      (std::vector<std::string>{"initialize done", "power-up error", "erase not run",
                                                "program not run", "verify not run", "power-down done"}));
            for (size_t s = 0; s < 4; ++s)
                for (u32 blk : {0u, 1021u, 1022u, 1023u})
                    EXPECT_TRUE(out.devices[s].erased(blk)) << s << " " << blk;
        }
        SCOPED_TRACE(std::string(c.scheme) + " " + c.geometry + ", the image's bytes");
        for (const auto& [page, byte] : c.accepted)
            image[header + page * g.pageBytes() + byte] = 0x5A;
        writeBytes(dir.path("img.bin"), image);
        const InProcessResult out = runInProcess(args, dir.path());
        ASSERT_EQ(out.status, 0) << out.err;
        for (size_t s = 0; s < 4; ++s)
            for (const auto& [page, byte] : c.accepted)
                EXPECT_EQ(out.devices[s].block(1022)[page * g.pageBytes() + byte], 0x5A)
                    << "socket " << s << " page " << page << " byte " << byte;
    }
}

}  // namespace
