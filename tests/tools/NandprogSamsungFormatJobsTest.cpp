// Jobs of the Samsung format schemes through the runner's job driver in this process, on this
// module's device (x16, 1024 blocks of 64 pages of 1024 + 32 words) or its 8-bit form (x8-2k),
// four sockets with different bad blocks, device contents read after the last operation:
// - "Samsung PocketMory Filesystem" (0x6F, x8-2k: its spare byte 1 is 0x00, the factory mark's
//   place on x16): each socket's context record in page 0 of its context
//   block, its spare codes decoded by the reference BCH decoder, the image blocks on the pairs
//   and the replacements the socket's bad blocks ask for;
// - "Samsung Windows CE style" (0x10): each socket's forwarding table behind the image's first
//   page in its highest good block, the table pages' codes by the textbook Hamming code, the
//   image pages shifted down by one page on the blocks the table names; images the scheme
//   cannot hold refused before any device is written.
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
using Bytes = std::vector<u8>;
using testkit::BytesAre;

constexpr u32 kPages = 64;

struct JobRun {
    nandprog::JobReport report;
    std::array<std::vector<std::vector<Bytes>>, 4> pages;  // [socket][block][page], bytes high first
    bool touched = false;  // a device block other than a factory bad one is not erased
    bool read = false;     // the devices were read after an operation
};

// Runs the operations (erase, program and verify unless named) with the image file and keeps
// the pages of the blocks named (x16 words high byte first, x8 items as bytes).
JobRun runJob(std::vector<std::string> args, const std::array<std::vector<u32>, 4>& bad,
              const std::array<std::vector<u32>, 4>& blocks, bool wide = true,
              const std::vector<std::string>& ops = {"erase", "program", "verify"})
{
    for (size_t s = 0; s < bad.size(); ++s) {
        std::string list;
        for (u32 b : bad[s])
            list += (list.empty() ? "" : ",") + std::to_string(b);
        if (!list.empty())
            args.insert(args.end(), {"--bad", std::to_string(s + 1) + ":" + list});
    }
    args.insert(args.end(), ops.begin(), ops.end());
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
        run.read = true;
        for (int s = 0; s < 4; ++s) {
            run.pages[s].clear();
            for (u32 b : blocks[s]) {
                run.pages[s].emplace_back();
                for (u32 page = 0; page < kPages; ++page) {
                    Bytes bytes;
                    for (u16 w : programmer->device(s)->readPage(b, page)) {
                        if (wide)
                            bytes.push_back(static_cast<u8>(w >> 8));
                        bytes.push_back(static_cast<u8>(w));
                    }
                    run.pages[s].back().push_back(std::move(bytes));
                }
            }
            // Factory bad blocks carry their marks.
            for (u32 b = 0; b < 1024 && !run.touched; ++b)
                run.touched = std::find(bad[s].begin(), bad[s].end(), b) == bad[s].end() &&
                              !programmer->device(s)->isErased(b);
        }
    };
    nandprog::Job job(parsed.options);
    run.report = job.run(hooks);
    return run;
}

void expectPassed(const nandprog::JobReport& r,
                  const std::vector<std::string>& ops = {"erase", "program", "verify"})
{
    ASSERT_FALSE(r.error.has_value()) << r.error->code << " " << r.error->text << " in " << r.errorOperation;
    std::vector<std::string> ran;
    for (const nandprog::OperationRecord& op : r.operations) {
        ran.push_back(op.name);
        EXPECT_TRUE(op.ok) << op.name;
    }
    std::vector<std::string> want = {"initialize", "power-up"};
    want.insert(want.end(), ops.begin(), ops.end());
    want.push_back("power-down");
    EXPECT_EQ(ran, want);
    for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(r.sockets[s].passed) << "socket " << s + 1 << ": " << r.sockets[s].state << " "
                                         << r.sockets[s].dropReason;
    if (testing::Test::HasFailure())
        for (const std::string& line : r.eventLog)
            ADD_FAILURE() << line;
}

Bytes imagePage(const Bytes& image, u32 block, u32 page)
{
    const size_t at = (static_cast<size_t>(block) * kPages + page) * kPageBytes;
    return Bytes(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + kPageBytes));
}

void erasePage(Bytes& image, u32 block, u32 page)
{
    const size_t at = (static_cast<size_t>(block) * kPages + page) * kPageBytes;
    std::fill_n(image.begin() + static_cast<long>(at), kPageBytes, 0xFF);
}

// ---------------------------------------------------------------- PocketMory

const refcodes::Field& Gf13()
{
    static const refcodes::Field f(13, 0x201B);
    return f;
}

// Whether code7 is the BCH t = 4 times (x + 1) code of data: the codeword (data bits from the
// highest degree down, then the 53 code bits) has zero syndromes S1..S8 and even weight, and the
// decoder takes 4 flipped bits back out of it.
testing::AssertionResult IsBchCode(const u8* data, size_t bytes, const u8* code7)
{
    const size_t bits = 8 * bytes;
    std::vector<u8> c(53 + bits);
    for (size_t i = 0; i < bits; ++i)
        c[53 + bits - 1 - i] = static_cast<u8>(data[i / 8] >> (7 - i % 8) & 1);
    for (size_t b = 0; b < 53; ++b)
        c[52 - b] = static_cast<u8>(code7[b / 8] >> (7 - b % 8) & 1);
    if ((code7[6] & 7) != 0 || !refcodes::BchIsCodeword(Gf13(), c, 8) || std::count(c.begin(), c.end(), 1) % 2 != 0)
        return testing::AssertionFailure() << "not a codeword";
    const std::vector<u8> sent = c;
    for (size_t at : {size_t{0}, size_t{77}, bits / 3, c.size() - 2})
        c[at] ^= 1;
    if (!refcodes::BchCorrect(Gf13(), c, 4) || c != sent)
        return testing::AssertionFailure() << "not corrected";
    return testing::AssertionSuccess();
}

// The pads of the layout below, the blocks between a partition's Start + Length and the next
// Start (3-9, 14-17, 24-25), are not programmed (data there is refused at power-up): erased.
void erasePads(Bytes& image)
{
    for (const auto& [from, to] : {std::pair<u32, u32>{3, 10}, {14, 18}, {24, 26}})
        for (u32 b = from; b < to; ++b)
            for (u32 p = 0; p < kPages; ++p)
                erasePage(image, b, p);
}

struct PocketSocket {
    std::vector<u32> bad;
    u32 count;
    std::vector<std::pair<u32, u32>> list;  // slot, value
    u8 bitmap0;
    std::array<u8, 4> status;
    std::vector<std::pair<u32, u32>> placed;  // image block, device block
};

TEST(NandprogSamsungFormatJobs, PocketMoryContextRecordsAndPlacementsPerSocket)
{
    // Partitions: 1 at 0-1, the TOC at 2-9, pairs at 10-17, units at 18-25, context blocks 26-29,
    // the reserve 30-39, units 40-1023. A 48-block image whose context page, the other context
    // blocks and the reserve are erased, as the file system leaves them (erased pages are not
    // programmed), and the pads too (3-9, 14-17, 24-25: not programmed).
    const u32 layout[7][3] = {{0, 1, 2}, {2, 9, 1}, {10, 17, 4}, {18, 25, 6}, {26, 29, 4}, {30, 39, 10}, {40, 1023, 984}};
    Bytes image = nandprog::generateImage(48, 7, nandprog::geometryNamed("x8-2k")).bytes;
    erasePads(image);
    erasePage(image, 26, 0);
    for (u32 b = 27; b < 40; ++b)
        for (u32 p = 0; p < kPages; ++p)
            erasePage(image, b, p);
    TempDir dir;
    writeBytes(dir.path("img.bin"), image);

    const std::array<PocketSocket, 4> sockets = {{
        // 12: pair 12/13 moves to 14/15; 45 to the reserve's slot 0.
        {{12, 45}, 1, {{0, 45}}, 0xFB, {0, 0, 0xFF, 0xFF}, {{0, 0}, {10, 10}, {12, 14}, {13, 15}, {45, 30}, {46, 46}}},
        // 31 bad in the reserve: slot 1 is skipped, 20 to slot 0, 47 to slot 2.
        {{20, 31, 47}, 3, {{0, 20}, {1, 0xFFFF}, {2, 47}}, 0xDB, {0, 0, 0xFF, 0xFF}, {{20, 30}, {21, 21}, {47, 32}}},
        // 2 bad: the TOC on 3; 29 bad: pair 1's status.
        {{2, 29}, 1, {}, 0xFF, {0, 1, 0xFF, 0xFF}, {{2, 3}, {28, 28}}},
        // 5 in the TOC's spare blocks; 41 to slot 0.
        {{5, 41}, 1, {{0, 41}}, 0xFB, {0, 0, 0xFF, 0xFF}, {{2, 2}, {41, 30}, {40, 40}}},
    }};
    std::array<std::vector<u32>, 4> bad, blocks;
    for (size_t s = 0; s < 4; ++s) {
        bad[s] = sockets[s].bad;
        blocks[s] = {26};
        for (const auto& p : sockets[s].placed)
            blocks[s].push_back(p.second);
    }
    std::vector<std::string> args = {"nandprog", "-q", "--geometry", "x8-2k", "--scheme", "0x6F", "--image", dir.path("img.bin")};
    const char* const kinds[4] = {"Start", "End", "Length", "Option"};
    for (u32 n = 0; n < 7; ++n)
        for (int k = 0; k < 4; ++k)
            args.insert(args.end(), {"--set", "PocketMory " + std::to_string(n + 1) + " " + kinds[k] + "=" +
                                                  std::to_string(k < 3 ? layout[n][k] : 0)});
    const JobRun run = runJob(args, bad, blocks, false);
    expectPassed(run.report);

    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const PocketSocket& k = sockets[s];
        const Bytes& cxt = run.pages[s][0][0];
        // The record: bank 0, entries 40-49 then unused, the constants, pointer 3, the count
        // (twice: step 1), the list, the bitmap and the status bytes; zeros to the main area's end.
        Bytes want(kMainBytes, 0x00);
        for (u32 e = 0; e < 65; ++e) {
            want[4 + 2 * e] = static_cast<u8>(e < 10 ? 40 + e : 0xFF);
            want[5 + 2 * e] = static_cast<u8>(e < 10 ? 0 : 0xFF);
        }
        std::fill_n(want.begin() + 136, 4, 0xFF);
        want[140] = 3;
        want[144] = want[150] = static_cast<u8>(k.count);
        for (const auto& e : k.list) {
            want[152 + 2 * e.first] = static_cast<u8>(e.second & 0xFF);
            want[153 + 2 * e.first] = static_cast<u8>(e.second >> 8);
        }
        std::fill_n(want.begin() + 1752, 256, 0xFF);
        want[1752] = k.bitmap0;
        std::copy(k.status.begin(), k.status.end(), want.begin() + 2008);
        EXPECT_TRUE(BytesAre(cxt.data(), want));
        // The spare fields: FF 00 FF FF, the work area's bytes with the flag byte cleared, each
        // sector's code and the fields' code (twice), decoded by the reference decoder.
        const u8* spare = cxt.data() + kMainBytes;
        EXPECT_TRUE(BytesAre(spare, testkit::HexBytes("FF 00 FF FF FF FF FF FF 00 FF FF FF FF FF FF FF")));
        for (int q = 0; q < 4; ++q) {
            EXPECT_TRUE(IsBchCode(cxt.data() + 512 * q, 512, spare + 16 + 8 * q)) << "sector " << q;
            EXPECT_EQ(spare[23 + 8 * q], 0x00);
        }
        Bytes w(512, 0xFF);
        std::copy(spare + 4, spare + 48, w.begin());
        EXPECT_TRUE(IsBchCode(w.data(), 512, spare + 48));
        EXPECT_TRUE(BytesAre(spare + 56, Bytes(spare + 48, spare + 56)));
        // The context block's other pages are the image's.
        for (u32 p = 1; p < kPages; p += 31)
            EXPECT_EQ(run.pages[s][0][p], imagePage(image, 26, p)) << "page " << p;
        for (size_t i = 0; i < k.placed.size(); ++i)
            for (u32 p = 0; p < kPages; p += 21)
                ASSERT_EQ(run.pages[s][1 + i][p], imagePage(image, k.placed[i].first, p))
                    << "image block " << k.placed[i].first << " on " << k.placed[i].second << " page " << p;
    }
}

TEST(NandprogSamsungFormatJobs, PocketMoryBadBlocksUnderErasedImageBlocksArePassedOverByTheBlankCheck)
{
    // The layout above; the bad blocks lie under erased image blocks: the reserve (31, 35, 39)
    // and the context blocks behind the record's (28, 29). The blank check passes them over as
    // erase, program and verify do; a socket whose bad block lies under data is failed at power-up.
    // The pads erased as above.
    const u32 layout[7][3] = {{0, 1, 2}, {2, 9, 1}, {10, 17, 4}, {18, 25, 6}, {26, 29, 4}, {30, 39, 10}, {40, 1023, 984}};
    Bytes image = nandprog::generateImage(48, 11, nandprog::geometryNamed("x8-2k")).bytes;
    erasePads(image);
    erasePage(image, 26, 0);
    for (u32 b = 27; b < 40; ++b)
        for (u32 p = 0; p < kPages; ++p)
            erasePage(image, b, p);
    TempDir dir;
    writeBytes(dir.path("img.bin"), image);
    std::vector<std::string> args = {"nandprog", "-q", "--geometry", "x8-2k", "--scheme", "0x6F", "--image", dir.path("img.bin")};
    const char* const kinds[4] = {"Start", "End", "Length", "Option"};
    for (u32 n = 0; n < 7; ++n)
        for (int k = 0; k < 4; ++k)
            args.insert(args.end(), {"--set", "PocketMory " + std::to_string(n + 1) + " " + kinds[k] + "=" +
                                                  std::to_string(k < 3 ? layout[n][k] : 0)});
    const std::vector<std::string> ops = {"erase", "blank", "program", "verify"};

    // Image block, device block per socket; socket 2's 20 on the reserve's first block.
    const std::array<std::vector<u32>, 4> bad = {{{31}, {35, 20}, {28}, {39, 29}}};
    const std::array<std::vector<std::pair<u32, u32>>, 4> placed = {{
        {{0, 0}, {18, 18}, {20, 20}, {47, 47}},
        {{0, 0}, {18, 18}, {20, 30}, {47, 47}},
        {{0, 0}, {10, 10}, {23, 23}, {40, 40}},
        {{0, 0}, {12, 12}, {21, 21}, {46, 46}},
    }};
    std::array<std::vector<u32>, 4> blocks;
    for (size_t s = 0; s < 4; ++s)
        for (const auto& q : placed[s])
            blocks[s].push_back(q.second);
    const JobRun run = runJob(args, bad, blocks, false, ops);
    expectPassed(run.report, ops);
    for (size_t s = 0; s < 4; ++s)
        for (size_t i = 0; i < placed[s].size(); ++i)
            for (u32 p = 1; p < kPages; p += 25)
                ASSERT_EQ(run.pages[s][i][p], imagePage(image, placed[s][i].first, p))
                    << "socket " << s + 1 << " image block " << placed[s][i].first << " page " << p;

    // Data in the reserve's block 31: the socket with 31 bad is failed before anything is
    // written, the others pass.
    image[(static_cast<size_t>(31) * kPages + 5) * kPageBytes + 9] = 0x31;
    writeBytes(dir.path("img.bin"), image);
    const JobRun refused = runJob(args, bad, blocks, false, ops);
    ASSERT_FALSE(refused.report.error.has_value());
    EXPECT_FALSE(refused.report.sockets[0].passed);
    EXPECT_NE(refused.report.sockets[0].dropReason.find("Image block 31 with data lands on bad block 31"),
              std::string::npos)
        << refused.report.sockets[0].dropReason;
    for (int s = 1; s < 4; ++s)
        EXPECT_TRUE(refused.report.sockets[s].passed) << "socket " << s + 1 << ": " << refused.report.sockets[s].dropReason;
}

// ---------------------------------------------------------------- Windows CE style

// The make_ecc_512 code of a sector by the textbook code: the SmartMedia parities of the sector
// with the bytes of every 32-bit word reversed.
std::array<u8, 3> TableCode(const u8* sector)
{
    Bytes reversed(512);
    for (size_t i = 0; i < 512; ++i)
        reversed[i] = sector[(i & ~size_t{3}) | (3 - (i & 3))];
    return refcodes::SmartMedia512(reversed.data(), false);
}

// With at most 1000 bad blocks the table block is image block 23: the image reaches it, its
// pages 1-63 erased.
constexpr u32 kTable = 23;
Bytes windowsCeImage(u32 blocks)
{
    Bytes image = nandprog::generateImage(blocks, 3, nandprog::deviceGeometry()).bytes;
    for (u32 p = 1; blocks > kTable && p < kPages; ++p)
        erasePage(image, kTable, p);
    return image;
}

struct CeSocket {
    std::vector<u32> bad;
    u32 top;
    u32 count;
    std::vector<std::pair<u32, u32>> forward;  // block, entry
};

TEST(NandprogSamsungFormatJobs, WindowsCeTablesPerSocketAndThePagesShiftedOntoTheirBlocks)
{
    const Bytes image = windowsCeImage(kTable + 1);
    TempDir dir;
    writeBytes(dir.path("img.bin"), image);
    const std::array<CeSocket, 4> sockets = {{
        {{5}, 1023, 1, {{5, 1022}}},
        // 1023 bad: the table in 1022; 7 and 22 forwarded from 1021 down; 1023 met again.
        {{1023, 7, 22}, 1022, 4, {{7, 1021}, {22, 1020}, {1023, 1019}}},
        // 3 to 1022; 1021 bad is passed over as a candidate and forwarded itself.
        {{1021, 3}, 1023, 3, {{3, 1022}, {1021, 1020}}},
        {{}, 1023, 0, {}},
    }};
    std::array<std::vector<u32>, 4> bad, blocks;
    for (size_t s = 0; s < 4; ++s) {
        bad[s] = sockets[s].bad;
        blocks[s] = {sockets[s].top};
        for (const auto& f : sockets[s].forward)
            if (f.first < kTable)
                blocks[s].push_back(f.second);
        blocks[s].push_back(1);  // a block in place
    }
    const JobRun run = runJob({"nandprog", "-q", "--scheme", "0x10", "--set", "BB: max allowed=1000", "--image",
                               dir.path("img.bin")},
                              bad, blocks);
    expectPassed(run.report);

    for (size_t s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s + 1));
        const CeSocket& k = sockets[s];
        const auto& table = run.pages[s][0];
        // Page 0: the image's first page.
        EXPECT_EQ(table[0], imagePage(image, 0, 0));
        // Table page 0: the count, entries 0-1022 (0xFFFF in place), low byte first; full, so
        // its spare area is the first page's with the code at bytes 8-10. Table page 1: entry
        // 1023, spare erased.
        Bytes t0(kPageBytes, 0xFF), t1(kPageBytes, 0xFF);
        t0[0] = static_cast<u8>(k.count);
        t0[1] = 0x00;
        for (const auto& f : k.forward) {
            u8* at = f.first < 1023 ? &t0[2 + 2 * f.first] : &t1[0];
            at[0] = static_cast<u8>(f.second & 0xFF);
            at[1] = static_cast<u8>(f.second >> 8);
        }
        const Bytes first = imagePage(image, 0, 0);
        std::copy(first.begin() + kMainBytes, first.end(), t0.begin() + kMainBytes);
        const auto code = TableCode(t0.data());
        std::copy(code.begin(), code.end(), t0.begin() + kMainBytes + 8);
        EXPECT_TRUE(BytesAre(table[1], t0));
        EXPECT_TRUE(BytesAre(table[2], t1));
        for (u32 p = 3; p < kPages; ++p)
            ASSERT_EQ(table[p], Bytes(kPageBytes, 0xFF)) << "page " << p;
        // Each forwarded data block and block 1: device page p holds image page p + 1, the last
        // page the next block's first (block 22's: the table block's image page 0).
        size_t i = 1;
        std::vector<u32> images;
        for (const auto& f : k.forward)
            if (f.first < kTable)
                images.push_back(f.first);
        images.push_back(1);
        for (u32 img : images) {
            const auto& got = run.pages[s][i++];
            for (u32 p = 0; p + 1 < kPages; p += 9)
                ASSERT_EQ(got[p], imagePage(image, img, p + 1)) << "image block " << img << " page " << p;
            EXPECT_EQ(got[kPages - 1], imagePage(image, img + 1, 0)) << "image block " << img;
        }
    }
}

TEST(NandprogSamsungFormatJobs, WindowsCeImagesItCannotHoldAreRefusedBeforeAnyDeviceIsWritten)
{
    struct Case {
        const char* name;
        Bytes image;
        const char* text;
    };
    Bytes dataInTable = windowsCeImage(kTable + 1);
    dataInTable[(static_cast<size_t>(kTable) * kPages + 5) * kPageBytes + 9] = 0x00;
    const std::vector<Case> cases = {
        // Short of the table block: the table would never be written.
        {"short", windowsCeImage(kTable),
         "Image blocks 23 to 23 hold the bad block scheme's own data, beyond the 23 blocks of the image"},
        // Data in the table block's own pages: they go nowhere.
        {"data in the table block", dataInTable,
         "Image block 23 page 5 holds data, but the block carries the bad block table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeBytes(dir.path("img.bin"), c.image);
        const JobRun run = runJob({"nandprog", "-q", "--scheme", "0x10", "--set", "BB: max allowed=1000", "--image",
                                   dir.path("img.bin")},
                                  {{{5}, {}, {}, {}}}, {{{}, {}, {}, {}}});
        ASSERT_TRUE(run.report.error.has_value());
        EXPECT_EQ(run.report.error->code, 41u);
        EXPECT_EQ(run.report.error->text, c.text);
        EXPECT_TRUE(run.read);
        EXPECT_FALSE(run.touched);
    }
}

}  // namespace
