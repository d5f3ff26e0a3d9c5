// "FlashFX Pro 3.0 with MarvelECC": the map built from the top of the reserved area down (where
// the copies and the replacements go for each kind of bad block, every listed reserved block
// entered bad), the sockets it cannot serve, the 6-byte codes in the spare area of the block-map
// pages against a reference written from the code's definition, the spare area it needs, and its
// buffers.
#include <string>
#include <vector>

#include "bbm/format/BBMgrDatalight_v3MVECC.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

class Mvecc : public Probe<BBMgrDatalight_v3MVECC> {
public:
    using Probe<BBMgrDatalight_v3MVECC>::Probe;
};

// 1024 blocks of 8 pages of 2048 + 64 bytes (8-bit): 24 reserved blocks, 1000-1023.
BB_SCHEME_PARAMS Large(FlashProgAPI* api) { return DeviceParams(api, 2048, 8, 1024, 1024); }
// 1024 blocks of 64 pages of 1024 + 32 words (16-bit).
BB_SCHEME_PARAMS Wide(FlashProgAPI* api)
{
    BB_SCHEME_PARAMS p = DeviceParams(api, 1024, 16, 1024, 1024);
    p.pages_per_blk = 64;
    return p;
}

// The 6-byte code as defined: 256 words of the width's byte order, eight 2-bit symbols each with
// address 8i + q; for each address bit k the XOR of the symbols with it clear (bits 2k, 2k + 1)
// and set (bits 22 + 2k, 23 + 2k) of a little-endian 48-bit string.
Bytes RefCode6(const u8* data, int width)
{
    u64 bits = 0;
    for (u32 i = 0; i < 256; ++i) {
        const u32 word = width == 1 ? data[2 * i] | data[2 * i + 1] << 8 : data[2 * i] << 8 | data[2 * i + 1];
        for (u32 q = 0; q < 8; ++q) {
            const u64 sym = (word >> (2 * q)) & 3;
            const u32 addr = 8 * i + q;
            for (u32 k = 0; k < 11; ++k)
                bits ^= sym << ((addr >> k & 1) != 0 ? 22 + 2 * k : 2 * k);
        }
    }
    Bytes code(6);
    for (int m = 0; m < 6; ++m)
        code[static_cast<size_t>(m)] = static_cast<u8>(bits >> (8 * m));
    return code;
}

// The page's main area in sequence order: the 1024-block header (1000 clients, 128 KiB
// blocks... or the block-size code given, 24 reserved, page size 2048), then the map.
Bytes MapMain(const char* sizeCode, const std::vector<u32>& map)
{
    Bytes main = HexBytes(std::string("DB C0 95 77 7A 5C F7 2C E8 03 00 80 ") + sizeCode + " 00 00 E8 03 00 80 " + sizeCode +
                          " 00 08 FF FF 18 80 18 80 FF FF");
    for (u32 e : map)
        for (int i = 0; i < 4; ++i)
            main.push_back(static_cast<u8>(e >> (8 * i)));
    main.resize(2048, 0xFF);
    return main;
}

Bytes Slice(const Bytes& b, size_t from, size_t count)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count));
}

constexpr u32 C = 0x7FFFFFFF, B = 0x7FFFFFFE, R = 0x80000000, F = 0xFFFFFFFF;

class BbmMvecc : public ReplaceFixture {
protected:
    std::unique_ptr<Mvecc> ready(const BB_SCHEME_PARAMS& p)
    {
        auto m = std::make_unique<Mvecc>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window, 2112); }
    std::vector<u32> translate(BadBlockMgr& m, u32 img)
    {
        u32 dev[kNumSockets] = {};
        EXPECT_TRUE(host().call([&] { return m.BlockNumTranslate(img, dev); }).ok);
        return {dev[0], dev[1], dev[2], dev[3]};
    }
    bool logged(const std::string& line) { return std::find(host().eventLog().begin(), host().eventLog().end(), line) != host().eventLog().end(); }

    ImagePageInfo m_window{};
};

std::vector<u32> Every(u32 from, u32 to, u32 step)
{
    std::vector<u32> out;
    for (u32 b = from; b <= to; b += step)
        out.push_back(b);
    return out;
}

TEST_F(BbmMvecc, CopiesReplacementsAndBadReservedBlocksInTheMap)
{
    struct Case {
        const char* what;
        std::vector<u32> bad;  // socket index 0
        u32 copy0;
        std::vector<u32> map;  // leading entries, the rest free
        std::vector<std::pair<u32, u32>> replaced;
    };
    std::vector<u32> late(24, F);  // a reserved bad block no walk meets: entry 21 (block 1002)
    late[0] = late[1] = C;
    late[2] = R + 5;
    late[21] = B;
    const Case cases[] = {
        {"no bad blocks", {}, 1022, {C, C}, {}},
        // 1023 bad; 1021 bad below the new top 1022 takes 1022 with it.
        {"1023 and 1021", {1023, 1021}, 1019, {B, B, B, C, C}, {}},
        {"data blocks 5 and 9", {5, 9}, 1022, {C, C, R + 5, R + 9}, {{5, 1021}, {9, 1020}}},
        {"replacements step over bad reserved blocks", {3, 1020, 1021}, 1022, {C, C, B, B, R + 3}, {{3, 1019}}},
        {"a bad reserved block below the replacements", {5, 1002}, 1022, late, {{5, 1021}}},
        // The reserved area's first block is a reserved block: entered bad, not replaced.
        {"the reserved area's first block", {1000}, 1022, {C, C, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, B}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready(Large(&host()));
        ASSERT_TRUE(powerUp(*m, 1024, Lists(c.bad)).ok);
        EXPECT_EQ(translate(*m, 1000), (std::vector<u32>{c.copy0, 1022, 1022, 1022}));
        EXPECT_EQ(translate(*m, 1001), (std::vector<u32>{c.copy0 + 1, 1023, 1023, 1023}));
        for (const auto& r : c.replaced)
            EXPECT_EQ(translate(*m, r.first), (std::vector<u32>{r.second, r.first, r.first, r.first}));
        EXPECT_EQ(Slice(ask(*m, 1000, 0).bytes[0], 0, 2048), MapMain("00 40", c.map));
    }
    EXPECT_TRUE(host().failCalls().empty());
}

TEST_F(BbmMvecc, ASocketWhoseCopiesOrReplacementsWouldLeaveTheReservedAreaIsFailed)
{
    // Every other reserved block bad from 1022 down: each takes the block above it along, so
    // ten leave 1002/1003 for the copies and 1000-1001 for two replacements; a third would be
    // block 999 of the image. Twelve leave no place for the copies inside the area.
    std::vector<u32> three = Every(1004, 1022, 2);
    three.insert(three.begin(), {10, 11, 12});
    struct Case {
        const char* what;
        std::vector<u32> bad;
        std::string line;
    };
    const Case cases[] = {
        {"replacement below the reserved area", three, "Reserved block array too small, need:25 blocks on DUT2 \n"},
        {"copies below the reserved area", Every(1000, 1022, 2), "No two adjacent free blocks for the block map on DUT2 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready(Large(&host()));
        const size_t calls = host().failCalls().size();
        const auto r = powerUp(*m, 1024, Lists({5}, c.bad));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(logged(c.line));
        ASSERT_EQ(host().failCalls().size(), calls + 1);
        EXPECT_EQ(FailCallTexts(host()).back(), "6/0x2/0/1");
        const PageAnswer a = ask(*m, 1000, 0);
        EXPECT_TRUE(a.bytes[1].empty());
        EXPECT_EQ(Slice(a.bytes[0], 0, 2048), MapMain("00 40", {C, C, R + 5}));
    }
    // The last socket failed: the power-up answers 1.
    host().setRunSockets(0x2);
    auto m = ready(Large(&host()));
    const auto r = powerUp(*m, 1024, Lists({}, three));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 1);
}

TEST_F(BbmMvecc, SixByteCodesFromSpareByte40)
{
    struct Case {
        const char* what;
        BB_SCHEME_PARAMS p;
        int width;
    };
    for (const Case& c : {Case{"8-bit", Large(&host()), 1}, Case{"16-bit", Wide(&host()), 2}}) {
        SCOPED_TRACE(c.what);
        auto m = ready(c.p);
        ASSERT_TRUE(powerUp(*m, 1024, Lists({7})).ok);
        for (u32 copy = 0; copy < 2; ++copy) {
            const Bytes page = ask(*m, 1000 + copy, 0).bytes[0];
            Bytes spare(64, 0xFF);
            for (size_t n = 0; n < 4; ++n) {
                Bytes code = RefCode6(page.data() + 512 * n, c.width);
                if (c.width == 2)
                    for (size_t i = 0; i < 6; i += 2)
                        std::swap(code[i], code[i + 1]);
                std::copy(code.begin(), code.end(), spare.begin() + static_cast<long>(40 + 6 * n));
            }
            EXPECT_EQ(Slice(page, 2048, 64), spare) << copy;
            // Erased sectors (the map's free entries) have the zero code.
            EXPECT_EQ(Slice(page, 2048 + 46, 18), Bytes(18, 0x00));
        }
    }
    // The reference itself: the code's known answers.
    Bytes one(512, 0x00);
    one[0] = 0x01;
    EXPECT_EQ(RefCode6(one.data(), 1), HexBytes("55 55 15 00 00 00"));
    one[0] = 0x02;
    EXPECT_EQ(RefCode6(one.data(), 1), HexBytes("AA AA 2A 00 00 00"));
}

TEST_F(BbmMvecc, PagesWithoutRoomForTheCodesAreRefused)
{
    // 512 + 16: the code of the one sector would lie at spare bytes 40-45.
    Mvecc m(DeviceParams(&host(), 512, 8, 1024, 1024));
    const auto r = init(m);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Spare area too small for the block map's codes.");
}

TEST_F(BbmMvecc, EveryBufferIsCheckedAndGivenBack)
{
    // As FlashFX 3.0: the lists, the page copies, the blank page, the descriptor, then the map
    // at power-up, which is checked too.
    for (u32 after = 0; after < 11; ++after) {
        SCOPED_TRACE("allocation " + std::to_string(after));
        const size_t before = host().outstandingAllocs();
        {
            Mvecc m(Wide(&host()));
            host().failAllocs(after, 1);
            auto r = init(m);
            if (r.ok)
                r = powerUp(m, 1024, Lists({}));
            host().clearAllocFailures();
            ASSERT_TRUE(r.error.has_value());
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, after == 10 ? "Malloc is not successful." : BadBlockMgr::kNoMemoryText);
        }
        EXPECT_EQ(host().outstandingAllocs(), before);
    }
}

TEST_F(BbmMvecc, DescriptorAndDestructor)
{
    {
        auto m = ready(Wide(&host()));
        ASSERT_EQ(m->HasSpecialBBmark(), 1);
        const BBMarkDescriptor* d = m->GetSpecialBBmark();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::vector<u16>(d, d + 9), (std::vector<u16>{3, 0, 3, 0, 0, 0, 15, 0, 0}));
    }
    DebugCapture capture;
    { Mvecc m(Large(&host())); }
    EXPECT_EQ(capture.pieces(), (std::vector<std::string>{"BBMgrDatalight_v3MVECC: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
