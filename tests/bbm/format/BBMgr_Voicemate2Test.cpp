// "Voicemate2" (0x33) and its region variant (0x41) on 8-bit devices of 2048 (or 2500) blocks of
// two pages of 2048 + 64 bytes: the 4-byte code against the textbook address parities and its
// own vectors, the group starts and the management page byte by byte, the area map with its
// clamps, the rebased address words and their codes per socket, the language count; and the
// mends (staging in the scheme's own memory, image blocks that must arrive whole, devices and
// lists the layout cannot hold, folded data refused, clamped data and groups or pairs past
// their room failing the socket, no socket left answering 1).
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/format/BBMgr_Voicemate2.h"
#include "bbm/format/BBMgr_Voicemate2_1.h"
#include "include/AlgError.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Geometries.h"
#include "tests/support/RefCodes.h"
#include "tests/support/SchemeKit.h"
#include "tests/support/SchemePowerUp.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;
using Bad = PerSocket<std::vector<u32>>;

constexpr u32 kPages = 2;
constexpr u32 kMain = 2048;
constexpr u32 kSpare = 64;
constexpr u32 kPageBytes = kMain + kSpare;
constexpr u32 kB = kPages * kPageBytes;  // bytes of a block
constexpr u32 kM = kPages * kMain;       // main bytes of a block: the address unit
constexpr u32 kNone = 0xFFFFFFFFu;

// The code from the textbook address parities: 0x00 C H L, L and H the line parities of the
// byte-index bits (clear in the even bit, set in the odd one), C the column parities.
u32 refCode(const u8* d, size_t n)
{
    const int lineBits = n > 4 ? 7 : 2;
    const auto p = refcodes::AddressParities(d, n, 3 + lineBits);
    u32 code = 0;
    for (int k = 0; k < lineBits; ++k)
        for (int v = 0; v < 2; ++v)
            code |= u32(p[size_t(3 + k)][size_t(v)]) << (k < 4 ? 2 * k + v : 8 + 2 * (k - 4) + v);
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 2; ++v)
            code |= u32(p[size_t(c)][size_t(v)]) << (16 + 2 * c + v);
    return code;
}

void putBe(u8* at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = u8(v >> (24 - 8 * i));
}
u32 be(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// A management page: the signature, entries (n -> block), the two codes and the list.
Bytes refPage(const std::map<u32, u32>& entries, const std::vector<u32>& bad)
{
    Bytes page(kPageBytes, 0xFF);
    std::memcpy(page.data(), "Voicemate2", 10);
    for (const auto& [n, b] : entries)
        putBe(page.data() + (n < 100 ? 10 + 4 * n : 128 + 4 * (n - 100)), b * kM);
    putBe(page.data() + 124, refCode(page.data(), 128));
    putBe(page.data() + 252, refCode(page.data() + 128, 128));
    for (size_t k = 0; k < bad.size(); ++k)
        putBe(page.data() + 256 + 4 * k, bad[k] * kM);
    return page;
}

// The model's entries for group starts P[0..6], T, the first good blocks from 1, 193 and 449,
// and per region A, B, C = FG(base + 68) and FG(C + 1).
std::map<u32, u32> modelEntries(u32 D, const std::array<u32, 7>& P, u32 T, std::array<u32, 3> fg,
                                const std::array<std::array<u32, 4>, 3>& regions)
{
    std::map<u32, u32> e = {{0, fg[0]},  {1, 65},       {16, T},   {17, T + 3},  {18, T + 3},
                            {19, 193},   {20, fg[1]},   {21, 449}, {22, fg[2]},  {23, 513},
                            {24, D - 330}, {25, D}};
    for (u32 k = 0; k < 7; ++k) {
        e[2 * k + 2] = P[k];
        e[2 * k + 3] = P[k] + 2;
    }
    for (u32 q = 0; q < 3; ++q) {
        const u32 base = D - 1524 + 398 * q;
        const auto& r = regions[q];
        e[100 + 6 * q] = r[0];
        e[101 + 6 * q] = r[1];
        e[102 + 6 * q] = base + 68;
        e[103 + 6 * q] = r[2];
        e[104 + 6 * q] = r[3];
        e[105 + 6 * q] = base + 398;
    }
    return e;
}

// Regions without bad blocks: A = base, B = base + 2, C = base + 68, FG(C + 1) = base + 69.
std::array<std::array<u32, 4>, 3> plainRegions(u32 D)
{
    std::array<std::array<u32, 4>, 3> r{};
    for (u32 q = 0; q < 3; ++q) {
        const u32 base = D - 1524 + 398 * q;
        r[q] = {base, base + 2, base + 68, base + 69};
    }
    return r;
}

class Voicemate2 : public BbmFixture {
protected:
    void SetUp() override
    {
        BbmFixture::SetUp();
        host().setBlockCount(4096);
        host().prepareRun();
    }
    void TearDown() override
    {
        scheme.reset();
        BbmFixture::TearDown();
    }

    BB_SCHEME_PARAMS params(u32 D = 2048, u32 badMax = 20)
    {
        BB_SCHEME_PARAMS p{};
        p.dev_blocks = D;
        p.img_blocks = D;
        p.pages_per_blk = kPages;
        p.blk_bad_max = badMax;
        p.page_size = kMain;
        p.spare_sz = kSpare;
        p.flash_api = &host();
        p.data_width = 8;
        return p;
    }

    // An image of `blocks` erased blocks, its size given as job parameter 18.
    void blankImage(u32 blocks)
    {
        image.assign(size_t(blocks) * kB, 0xFF);
        host().setParamText(18, std::to_string(image.size()));
    }
    u8* at(u32 blk, u32 byte) { return image.data() + size_t(blk) * kB + byte; }
    void fillData(u32 blk) { std::fill_n(at(blk, 0), kMain, u8(blk & 0x7F)); }

    template <class Scheme>
    void build(BB_SCHEME_PARAMS p)
    {
        host().setImage(image);
        scheme.reset(Scheme::Construct(&p));
        ASSERT_NE(scheme, nullptr);
        ASSERT_EQ(scheme->Initialize(), 0);
    }
    // Bad blocks per socket index (missing sockets have none).
    int powerUp(const std::vector<std::vector<u32>>& bad, u32 D = 2048)
    {
        Bad perSocket;
        for (size_t s = 0; s < bad.size() && s < 4; ++s)
            perSocket[s] = bad[s];
        return SchemePowerUp(*scheme, D, perSocket).readNotify;
    }

    // The page the scheme answers per socket (nullptr: none).
    std::array<const u8*, 4> pointers(u32 blk, u32 page)
    {
        ImagePageInfo info{};
        info.BufStart = host().image().data();
        info.BufLast = host().image().data() + host().image().size() - 1;
        info.NumSectors = static_cast<u32>(host().image().size() / kB);
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
        u8* buf[4] = {};
        EXPECT_EQ(scheme->PageDataGet(blk, page, mode, buf, info), 0);
        return {buf[0], buf[1], buf[2], buf[3]};
    }
    // Copies of the pages the scheme answers per socket.
    std::array<Bytes, 4> pages(u32 blk, u32 page, BadBlockMgr::DATA_MODE_E* modeOut = nullptr)
    {
        ImagePageInfo info{};
        info.BufStart = host().image().data();
        info.BufLast = host().image().data() + host().image().size() - 1;
        info.FirstSector = 0;
        info.NumSectors = static_cast<u32>(host().image().size() / kB);
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
        u8* buf[4] = {};
        EXPECT_EQ(scheme->PageDataGet(blk, page, mode, buf, info), 0);
        if (modeOut != nullptr)
            *modeOut = mode;
        std::array<Bytes, 4> out;
        for (int s = 0; s < 4; ++s) {
            EXPECT_NE(buf[s], nullptr);
            if (buf[s] != nullptr)
                out[s].assign(buf[s], buf[s] + kPageBytes);
        }
        return out;
    }
    DeviceBlocks where(u32 blk)
    {
        DeviceBlocks d{};
        scheme->BlockNumTranslate(blk, d.data());
        return d;
    }

    Bytes image;
    SchemePtr scheme;
};

// ---------------------------------------------------------------- the code

TEST(Voicemate2Code, VectorsAndTheTextbookParities)
{
    const u8 abc[4] = {0x61, 0x62, 0x63, 0x00};
    EXPECT_EQ(BBMgr_Voicemate2::tools_calculate_ecc(abc, 4), 0x000F0003u);
    for (u8 fill : {u8{0x00}, u8{0xFF}}) {
        const Bytes flat(128, fill);
        EXPECT_EQ(BBMgr_Voicemate2::tools_calculate_ecc(flat.data(), 128), 0u) << int(fill);
    }
    std::mt19937 rng(45);
    for (int round = 0; round < 50; ++round) {
        Bytes d(128);
        for (u8& b : d)
            b = u8(rng());
        EXPECT_EQ(BBMgr_Voicemate2::tools_calculate_ecc(d.data(), 128), refCode(d.data(), 128));
        EXPECT_EQ(BBMgr_Voicemate2_1::tools_calculate_ecc(d.data(), 4), refCode(d.data(), 4));
        // One flipped bit changes one parity of each pair: 10 bits over 128 bytes, 5 over 4.
        const u32 before = BBMgr_Voicemate2::tools_calculate_ecc(d.data(), 128);
        d[rng() % 128] ^= u8(1u << (rng() % 8));
        EXPECT_EQ(__builtin_popcount(before ^ BBMgr_Voicemate2::tools_calculate_ecc(d.data(), 128)), 10);
    }
}

// ---------------------------------------------------------------- the model

TEST_F(Voicemate2, NoBadBlocksGroupStartsAndTheManagementPage)
{
    blankImage(600);
    build<BBMgr_Voicemate2>(params());
    EXPECT_EQ(scheme->LayoutImageBlocks().first, 0u);
    EXPECT_EQ(scheme->LayoutImageBlocks().last, 65u);
    EXPECT_EQ(FlagRuns(host()), "82-191:0 65:1");
    ASSERT_EQ(powerUp({}), 0);
    // P1..P7 = 65, 67, .., 77; T = 79: entries 2, 3 = 65 M, 67 M; 16, 17 = 79 M, 82 M.
    const Bytes want = refPage(modelEntries(2048, {65, 67, 69, 71, 73, 75, 77}, 79, {1, 193, 449}, plainRegions(2048)), {});
    EXPECT_EQ(be(want.data() + 18), 65 * kM);
    EXPECT_EQ(be(want.data() + 22), 67 * kM);
    EXPECT_EQ(be(want.data() + 74), 79 * kM);
    EXPECT_EQ(be(want.data() + 78), 82 * kM);
    BadBlockMgr::DATA_MODE_E mode;
    for (u32 blk : {0u, 65u}) {
        const std::array<Bytes, 4> got = pages(blk, 0, &mode);
        EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_PER_DUT);
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(got[s], want) << "block " << blk << " socket " << s;
    }
    // The area map without bad blocks: every block at its own place but the fold onto 192.
    const std::vector<std::pair<u32, u32>> map = {{0, 0},     {1, 1},     {64, 64},   {65, 65},     {78, 78},
                                                  {81, 81},   {82, 192},  {150, 192}, {192, 192},   {193, 193},
                                                  {512, 512}, {523, 523}, {524, 524}, {921, 921},   {1718, 1718},
                                                  {2047, 2047}};
    for (const auto& [blk, dev] : map)
        EXPECT_EQ(where(blk), (DeviceBlocks{dev, dev, dev, dev})) << blk;
    EXPECT_EQ(scheme->NumBlocksProgGet(), 2048u);
    EXPECT_EQ(scheme->NumBlocksReadGet(), 2048u);
}

TEST_F(Voicemate2, BadBlocksMoveTheGroupsAndAreListed)
{
    blankImage(600);
    build<BBMgr_Voicemate2>(params());
    // Socket 1: 66 bad, so P1 = 67 (the search moves by 2) and everything behind by 2. Socket 2:
    // 3 and 200 bad (entry 0 stays 1; FG(193) stays 193); socket 3: 193 and 450 bad.
    ASSERT_EQ(powerUp({{}, {66}, {3, 200}, {193, 450}}), 0);
    const auto regions = plainRegions(2048);
    const Bytes want[4] = {
        refPage(modelEntries(2048, {65, 67, 69, 71, 73, 75, 77}, 79, {1, 193, 449}, regions), {}),
        refPage(modelEntries(2048, {67, 69, 71, 73, 75, 77, 79}, 81, {1, 193, 449}, regions), {66}),
        refPage(modelEntries(2048, {65, 67, 69, 71, 73, 75, 77}, 79, {1, 193, 449}, regions), {3, 200}),
        refPage(modelEntries(2048, {65, 67, 69, 71, 73, 75, 77}, 79, {1, 194, 449}, regions), {193, 450}),
    };
    const std::array<Bytes, 4> got = pages(0, 0);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(got[s], want[s]) << "socket " << s;
    EXPECT_EQ(where(65), (DeviceBlocks{65, 67, 65, 65}));
    EXPECT_EQ(where(79), (DeviceBlocks{79, 81, 79, 79}));
    EXPECT_EQ(where(3), (DeviceBlocks{3, 3, 4, 3}));
    EXPECT_EQ(where(200), (DeviceBlocks{200, 200, 201, 201}));
    EXPECT_EQ(where(449), (DeviceBlocks{449, 449, 449, 449}));
    EXPECT_EQ(where(450), (DeviceBlocks{450, 450, 450, 451}));
    // Only the first page of the management blocks is the scheme's.
    BadBlockMgr::DATA_MODE_E mode;
    (void)pages(65, 1, &mode);
    EXPECT_EQ(mode, BadBlockMgr::DATA_MODE_GANG);
}

TEST_F(Voicemate2, AddressWordsAreRebasedPerSocketWithTheirCodes)
{
    blankImage(600);
    const u32 base = 524;  // region 0
    // Region 0's block 0: a word into its second sub-area (o = 76: block 600), one into 1..64,
    // an erased word, one naming no device block. Their codes in block 2 as the image has them.
    putBe(at(base, 0), 600 * kM + 5);
    putBe(at(base, 4), 10 * kM + 7);
    putBe(at(base, 12), 5000 * kM);
    for (u32 w = 0; w < 4; ++w)
        putBe(at(base + 2, 4 * w), 0x11223344u + w);
    // The last word of block 68, in the spare area: into region 0's first sub-area (o = 10).
    putBe(at(base + 68, kB - 4), (base + 10) * kM + 1);
    // Block 79: a word into block 81 and one into block 100, both rebased onto T + 2.
    putBe(at(79, 0), 81 * kM + 9);
    putBe(at(79, 4), 100 * kM + 1);
    const Bytes before = image;
    build<BBMgr_Voicemate2>(params());
    // Socket 1: 595 bad (block 600 -> 601); socket 2: 5 bad (10 -> 11) and 66 (T = 81, T + 2 = 83);
    // socket 3: base + 5 bad (base + 10 -> base + 11).
    ASSERT_EQ(powerUp({{}, {595}, {5, 66}, {base + 5}}), 0);

    auto word = [](const Bytes& page, u32 byte) { return be(page.data() + byte); };
    auto codeOf = [](u32 w) {
        u8 b[4];
        putBe(b, w);
        return refCode(b, 4);
    };
    const std::array<Bytes, 4> addr = pages(base, 0), codes = pages(base + 2, 0);
    const u32 w0[4] = {600 * kM + 5, 601 * kM + 5, 600 * kM + 5, 600 * kM + 5};
    const u32 w1[4] = {10 * kM + 7, 10 * kM + 7, 11 * kM + 7, 10 * kM + 7};
    for (int s = 0; s < 4; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        EXPECT_EQ(word(addr[s], 0), w0[s]);
        EXPECT_EQ(word(addr[s], 4), w1[s]);
        EXPECT_EQ(word(addr[s], 8), kNone);
        EXPECT_EQ(word(addr[s], 12), 5000 * kM);
        // A word left as it is keeps the image's code; a moved one gets the code of its bytes.
        EXPECT_EQ(word(codes[s], 0), w0[s] == w0[0] ? 0x11223344u : codeOf(w0[s]));
        EXPECT_EQ(word(codes[s], 4), w1[s] == w1[0] ? 0x11223345u : codeOf(w1[s]));
        EXPECT_EQ(word(codes[s], 8), 0x11223346u);
        EXPECT_EQ(word(codes[s], 12), 0x11223347u);
    }
    // The spare area's words count too (page 1, at the block's last four bytes).
    const std::array<Bytes, 4> tail = pages(base + 68, 1), tailCodes = pages(base + 69, 1);
    for (int s = 0; s < 4; ++s) {
        const u32 want = (base + (s == 3 ? 11 : 10)) * kM + 1;
        EXPECT_EQ(word(tail[s], kPageBytes - 4), want) << s;
        EXPECT_EQ(word(tailCodes[s], kPageBytes - 4), s == 3 ? codeOf(want) : kNone) << s;
    }
    // Block 79's words all point into T + 2 at their offsets.
    const std::array<Bytes, 4> g = pages(79, 0), gCodes = pages(80, 0);
    for (int s = 0; s < 4; ++s) {
        const u32 t2 = s == 2 ? 83 : 81;
        EXPECT_EQ(word(g[s], 0), t2 * kM + 9) << s;
        EXPECT_EQ(word(g[s], 4), t2 * kM + 1) << s;
        EXPECT_EQ(word(gCodes[s], 0), s == 2 ? codeOf(t2 * kM + 9) : kNone) << s;
        EXPECT_EQ(word(gCodes[s], 4), codeOf(t2 * kM + 1)) << s;
    }
    // The copies are the scheme's: the host's image is as it was.
    EXPECT_TRUE(host().image() == before);
}

TEST_F(Voicemate2, ClampedBlocksFailTheSocketOnlyWhenTheyHoldData)
{
    // Each case: socket index 1's bad blocks push the last image block of an area onto the area's
    // last block (region 0: offsets 4..67 never reach base + 68). With data there the socket
    // fails; erased, it passes and the block still translates to the clamp.
    const u32 base = 524;
    struct Case {
        const char* what;
        std::vector<u32> bad;
        u32 blk;    // the clamped image block
        u32 clamp;  // its device block
    };
    const Case cases[] = {
        {"1..64", {10}, 64, 64},
        {"region 0 first sub-area", {base + 10}, base + 67, base + 67},
        {"region 0 second sub-area", {base + 100, base + 101}, base + 397, base + 397},
        {"tail", {2047 - 5}, 2047, 2047},
    };
    for (const Case& c : cases) {
        for (bool data : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (data ? " with data" : " erased"));
            scheme.reset();
            host().prepareRun();
            blankImage(2048);
            if (data)
                fillData(c.blk);
            build<BBMgr_Voicemate2>(params());
            const size_t calls = host().failCalls().size();
            EXPECT_EQ(powerUp({{}, c.bad, {}, {}}), 0);
            EXPECT_EQ(where(c.blk)[1], c.clamp);
            EXPECT_EQ(where(c.blk - 1)[1], c.clamp);
            const std::vector<std::string> fails = FailCallTexts(host());
            if (!data) {
                EXPECT_EQ(fails.size(), calls);
                // The socket neither programs nor verifies the clamped block: its device block
                // holds the block before it.
                const std::array<const u8*, 4> p = pointers(c.blk, 0);
                EXPECT_EQ(p[1], nullptr);
                EXPECT_NE(p[0], nullptr);
                EXPECT_NE(pointers(c.blk - 2, 0)[1], nullptr);
                continue;
            }
            EXPECT_EQ(std::vector<std::string>(fails.begin() + calls, fails.end()), (std::vector<std::string>{"6/0x2/0/1"}));
            EXPECT_EQ(host().eventLog().back(), "Found too many bad blocks on DUT3: image block " + std::to_string(c.blk) +
                                                    " holds data, but its area ends at block " + std::to_string(c.clamp) +
                                                    " \n");
        }
    }
}

TEST_F(Voicemate2, NoSocketLeftAnswersOne)
{
    blankImage(600);
    fillData(64);
    build<BBMgr_Voicemate2>(params());
    EXPECT_EQ(powerUp({{10}, {11}, {12}, {13}}), 1);
    EXPECT_EQ(host().failReports().size(), 4u);
}

TEST_F(Voicemate2, GroupsAndPairsPastTheirRoomFailTheSocket)
{
    // Every other block from 66 to 190 bad: no pair below 191. Region 1's blocks base + 1,
    // base + 3, .., base + 67 bad: its second pair would reach base + 68.
    std::vector<u32> groups, pairs;
    for (u32 b = 66; b <= 190; b += 2)
        groups.push_back(b);
    const u32 base1 = 524 + 398;
    for (u32 b = base1 + 1; b <= base1 + 67; b += 2)
        pairs.push_back(b);
    blankImage(600);
    build<BBMgr_Voicemate2>(params(2048, 100));
    EXPECT_EQ(powerUp({{}, groups, {}, pairs}), 0);
    EXPECT_EQ(FailCallTexts(host()), (std::vector<std::string>{"6/0x2/0/1", "6/0x8/0/1"}));
    const std::vector<std::string>& log = host().eventLog();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Found too many bad blocks on DUT3: the group blocks of image blocks 65 to 81 pass block 191 \n"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Found too many bad blocks on DUT1: the pairs of language region 1 pass block " +
                            std::to_string(base1 + 67) + " \n"),
              log.end());
}

TEST_F(Voicemate2, LayoutsAndImagesItCannotHoldAreRefusedAtInitialize)
{
    struct Case {
        const char* what;
        u32 D;
        u32 badMax;
        u32 memLimit;
        u32 imageBlocks;    // the host's image (parameter 18 says 2048 blocks)
        u32 dataBlock;      // an image block with data, or 0
        u32 code;
        std::string text;
    };
    const Case cases[] = {
        {"this module's 1024 blocks", 1024, 20, 0, 1024, 0, 553, "Voicemate2 needs at least 2037 blocks for its layout, not 1024"},
        {"list past the page", 2048, 465, 0, 2048, 0, 553,
         "Voicemate2 lists at most 200 bad blocks from byte 256 of its 2112-byte management page, not 465"},
        {"list past its entries", 2048, 201, 0, 2048, 0, 553,
         "Voicemate2 lists at most 200 bad blocks from byte 256 of its 2112-byte management page, not 201"},
        {"no memory for the copies", 2048, 20, 50000, 2048, 0, 553, "No Enough memory allocated\n"},
        {"staged blocks short", 2048, 20, 0, 528, 0, 552, "ImageBufGet Failed"},
        {"data in the fold", 2048, 20, 0, 2048, 100, 41,
         "Image block 100 holds data: image blocks 82 to 192 all go to device block 192, which takes image block 192 only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        blankImage(2048);
        if (c.dataBlock != 0)
            fillData(c.dataBlock);
        image.resize(size_t(c.imageBlocks) * kB);
        host().setImage(image);
        host().setMemLimit(c.memLimit != 0 ? c.memLimit : sim::Host::DEFAULT_MEM_LIMIT);
        BB_SCHEME_PARAMS p = params(c.D, c.badMax);
        SchemePtr s(BBMgr_Voicemate2::Construct(&p));
        EXPECT_THROW(s->Initialize(), AlgErrorRaised);
        EXPECT_EQ(lastError().code, c.code);
        EXPECT_EQ(lastError().text, c.text);
    }
    host().setMemLimit(sim::Host::DEFAULT_MEM_LIMIT);
    // Image block 192, the fold's own block, may hold data; an image ending before the staged
    // blocks leaves them erased.
    blankImage(300);
    fillData(192);
    build<BBMgr_Voicemate2>(params());
    EXPECT_EQ(powerUp({}), 0);
    EXPECT_EQ(pages(524, 0)[0], Bytes(kPageBytes, 0xFF));
}

TEST_F(Voicemate2, DestructorRunsTheClassTree)
{
    blankImage(100);
    for (auto ctor : {BBMgr_Voicemate2::Construct, BBMgr_Voicemate2_1::Construct}) {
        host().setFeature(BBMgr_Voicemate2_1::kLanguageKey, 4);
        BB_SCHEME_PARAMS p = params();
        DebugCapture debug;
        SchemePtr s(ctor(&p));
        debug.clear();
        s.reset();
        const std::string own = ctor == BBMgr_Voicemate2::Construct ? "BBMgr_Voicemate2: dtor\n" : "BBMgr_Voicemate2_1: dtor\n";
        EXPECT_EQ(debug.pieces(), (std::vector<std::string>{own, "BBMgr_Skip: dtor\n", "BadBlockMgr: dtor\n"}));
    }
}

// ---------------------------------------------------------------- the variant

TEST_F(Voicemate2, VariantLayoutByLanguageCount)
{
    struct Case {
        u32 count;
        u32 D;
        u32 regions;  // first region's base
    };
    // Count 5 on 2500 blocks: the regions from D - 1990; count 4 on 2048: from D - 1592.
    for (const Case& c : {Case{5, 2500, 510}, Case{4, 2048, 456}}) {
        SCOPED_TRACE(c.count);
        scheme.reset();
        host().prepareRun();
        host().setFeature(BBMgr_Voicemate2_1::kLanguageKey, c.count);
        blankImage(c.D);
        build<BBMgr_Voicemate2_1>(params(c.D));
        // Socket 1: 65 bad (S0 = 66, the pairs from 67, Q1 = 81, Q2 = 85); socket 3: R + 1 bad.
        ASSERT_EQ(powerUp({{}, {65}, {}, {c.regions + 1}}, c.D), 0);
        std::map<u32, u32> e = {{0, 1}, {1, 65}, {22, 129}, {23, 129}, {24, 385}, {25, 385}, {26, 449}};
        auto groups = [&](std::map<u32, u32> m, u32 s0) {
            m[2] = s0;
            for (u32 k = 0; k < 7; ++k) {
                m[2 * k + 3] = s0 + 1 + 2 * k;
                m[2 * k + 4] = s0 + 3 + 2 * k;
            }
            const u32 q1 = s0 + 15, q2 = s0 + 19;
            m[17] = q1;
            m[18] = q1 + 4;
            m[19] = q2;
            m[20] = q2 + 4;
            m[21] = q2 + 4;
            return m;
        };
        auto regions = [&](std::map<u32, u32> m, u32 a0) {
            for (u32 q = 0; q < c.count; ++q) {
                const u32 base = c.regions + 398 * q;
                const u32 a = q == 0 ? a0 : base;
                m[100 + 6 * q] = a;
                m[101 + 6 * q] = a + 2;
                m[102 + 6 * q] = base + 68;
                m[103 + 6 * q] = base + 68;
                m[104 + 6 * q] = base + 69;
                m[105 + 6 * q] = base + 398;
            }
            return m;
        };
        const Bytes want[4] = {
            refPage(regions(groups(e, 65), c.regions), {}),
            refPage(regions(groups(e, 66), c.regions), {65}),
            refPage(regions(groups(e, 65), c.regions), {}),
            refPage(regions(groups(e, 65), c.regions + 2), {c.regions + 1}),
        };
        const std::array<Bytes, 4> got = pages(65, 0);
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(got[s], want[s]) << "socket " << s;
        EXPECT_EQ(where(65), (DeviceBlocks{65, 66, 65, 65}));
        EXPECT_EQ(where(80), (DeviceBlocks{80, 81, 80, 80}));
        EXPECT_EQ(where(87), (DeviceBlocks{87, 88, 87, 87}));
        EXPECT_EQ(where(100), (DeviceBlocks{128, 128, 128, 128}));
        EXPECT_EQ(where(c.regions - 1), (DeviceBlocks{c.regions - 1, c.regions - 1, c.regions - 1, c.regions - 1}));
        EXPECT_EQ(where(c.regions), (DeviceBlocks{c.regions, c.regions, c.regions, c.regions + 2}));
        EXPECT_EQ(where(c.D - 1), (DeviceBlocks{c.D - 1, c.D - 1, c.D - 1, c.D - 1}));
    }
}

TEST_F(Voicemate2, VariantQuadWordsAreRebasedOntoTheirThirdBlock)
{
    host().setFeature(BBMgr_Voicemate2_1::kLanguageKey, 4);
    blankImage(600);
    putBe(at(80, 0), 82 * kM + 3);
    putBe(at(84, 8), 3 * kM + 2);
    build<BBMgr_Voicemate2_1>(params());
    ASSERT_EQ(powerUp({{}, {65}, {}, {}}), 0);
    const std::array<Bytes, 4> q1 = pages(80, 0), q1Codes = pages(81, 0), q2 = pages(84, 0), q2Codes = pages(85, 0);
    for (int s = 0; s < 4; ++s) {
        const u32 d = s == 1 ? 1 : 0;
        u8 b[4];
        EXPECT_EQ(be(q1[s].data()), (82 + d) * kM + 3) << s;
        putBe(b, (82 + d) * kM + 3);
        EXPECT_EQ(be(q1Codes[s].data()), d ? refCode(b, 4) : kNone) << s;
        EXPECT_EQ(be(q2[s].data() + 8), (86 + d) * kM + 2) << s;
        putBe(b, (86 + d) * kM + 2);
        EXPECT_EQ(be(q2Codes[s].data() + 8), refCode(b, 4)) << s;
    }
}

TEST_F(Voicemate2, VariantLanguageCountAndSize)
{
    blankImage(100);
    struct Case {
        int count;  // -1: not given
        u32 D;
        std::string text;
    };
    const Case cases[] = {
        {3, 2048, "Parameter out of range: Voicemate2 - language cnt "},
        {6, 4096, "Parameter out of range: Voicemate2 - language cnt "},
        {-1, 2048, "Missing parameter: Voicemate2 - language cnt"},
        {5, 2048, "Voicemate2 needs at least 2439 blocks for its layout, not 2048"},
        {4, 2040, "Voicemate2 needs at least 2041 blocks for its layout, not 2040"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.count < 0)
            host().clearFeature(BBMgr_Voicemate2_1::kLanguageKey);
        else
            host().setFeature(BBMgr_Voicemate2_1::kLanguageKey, u32(c.count));
        BB_SCHEME_PARAMS p = params(c.D);
        SchemePtr s(BBMgr_Voicemate2_1::Construct(&p));
        EXPECT_THROW(s->Initialize(), AlgErrorRaised);
        EXPECT_EQ(lastError().code, 553u);
        EXPECT_EQ(lastError().text, c.text);
    }
}

}  // namespace
