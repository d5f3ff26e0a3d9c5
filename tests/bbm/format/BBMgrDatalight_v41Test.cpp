// The FlashFX 4.1 schemes on the FlashFX 3.0 layout: the spare bytes of block-map page 0 (the
// block-status byte and the two copies of each sector's line/column code, against the textbook
// SmartMedia code, on small and large pages and on 16-bit devices where the page is coded in the
// device's byte order), their settings and messages, and the OMAP variant's cleared spare byte
// and on-chip ECC answers.
#include <functional>
#include <string>
#include <vector>

#include "bbm/format/BBMgrDatalight_v41.h"
#include "bbm/format/BBMgrDatalight_v41_OMAP.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/Bytes.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using namespace testkit;
using Bytes = std::vector<u8>;

// 1024 blocks of 8 pages of 512 + 16 bytes (8-bit).
BB_SCHEME_PARAMS Small(FlashProgAPI* api) { return DeviceParams(api, 512, 8, 1024, 1024); }
// 1024 blocks of 8 pages of 2048 + 64 bytes (8-bit).
BB_SCHEME_PARAMS Large(FlashProgAPI* api) { return DeviceParams(api, 2048, 8, 1024, 1024); }
// 1024 blocks of 64 pages of 1024 + 32 words (16-bit).
BB_SCHEME_PARAMS Wide(FlashProgAPI* api)
{
    BB_SCHEME_PARAMS p = DeviceParams(api, 1024, 16, 1024, 1024);
    p.pages_per_blk = 64;
    return p;
}

// The main area of the block-map page of a 1024-block device without bad blocks, copy 0, in
// sequence order: signature, 1000 clients (E8 03 00 80), the block-size code, 24 reserved
// (18 80), the page size; then the two copies' entries, the rest free.
Bytes MapMain(const char* sizeCode, const char* pageSize, size_t mainBytes)
{
    Bytes main = HexBytes(std::string("DB C0 95 77 7A 5C F7 2C E8 03 00 80 ") + sizeCode + " 00 00 E8 03 00 80 " + sizeCode +
                          " " + pageSize + " FF FF 18 80 18 80 FF FF FF FF FF 7F FF FF FF 7F");
    main.resize(mainBytes, 0xFF);
    return main;
}

// The stored form of a sector's code: the textbook code's LP15..LP8 byte, LP7..LP0 byte, then
// CP5..CP0 with the two low bits set (the scheme's code is the textbook code complemented).
Bytes StoredCode(const u8* sector)
{
    const auto ref = refcodes::SmartMedia512(sector, true);
    return {ref[1], ref[0], static_cast<u8>((ref[2] & 0xFC) | 3)};
}

Bytes Slice(const Bytes& b, size_t from, size_t count) { return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count)); }

// The bytes of every 16-bit word exchanged.
Bytes Exchanged(Bytes b)
{
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        std::swap(b[i], b[i + 1]);
    return b;
}

template <class Scheme>
class V41Probe : public Probe<Scheme> {
public:
    using Probe<Scheme>::Probe;
    using Scheme::m_bmp;
};

class BbmDatalightV41 : public ReplaceFixture {
protected:
    template <class Scheme>
    std::unique_ptr<V41Probe<Scheme>> ready(const BB_SCHEME_PARAMS& p)
    {
        m_params = p;
        auto m = std::make_unique<V41Probe<Scheme>>(p);
        const auto r = init(*m);
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
        return m;
    }
    size_t pageBytes() const { return static_cast<size_t>(m_params.page_size + m_params.spare_sz) * m_params.data_width / 8; }
    size_t mainBytes() const { return static_cast<size_t>(m_params.page_size) * m_params.data_width / 8; }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page) { return AskPage(m, blk, page, m_window, pageBytes()); }
    bool logged(const std::string& line) const
    {
        const auto& log = const_cast<BbmDatalightV41*>(this)->host().eventLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    BB_SCHEME_PARAMS m_params{};
    ImagePageInfo m_window{};
};

// ---------------------------------------------------------------- FlashFX 4.1

TEST_F(BbmDatalightV41, DefaultSpareBytesOfBlockMapPageZero)
{
    // Spare bytes, with c = the stored code of sector 0 and F = that of an erased sector
    // (FF FF FF): status 0x0F at 7, the code from 8 and from 12. On 2048 + 64 the copies
    // overlap and the one from 8, written last, holds bytes 8-19 (sectors 0-3), so sector 0's
    // code from 12 is covered by sectors 1 and 2 of the other copy.
    struct Case {
        const char* what;
        BB_SCHEME_PARAMS p;
        const char* sizeCode;
        const char* pageSize;
        std::vector<int> sector0At;  // where sector 0's code lies (the other code bytes FF)
    };
    const Case cases[] = {
        {"512 + 16", Small(&host()), "00 10", "00 02", {8, 12}},
        {"2048 + 64", Large(&host()), "00 40", "00 08", {8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready<BBMgrDatalight_v41>(c.p);
        ASSERT_TRUE(powerUp(*m, 1024, Lists({})).ok);
        for (u32 copy = 0; copy < 2; ++copy) {
            // Copy 1 differs in its marker, and so in its code.
            Bytes main = MapMain(c.sizeCode, c.pageSize, mainBytes());
            if (copy == 1)
                main[14] = main[15] = 0xFF;
            Bytes spare(pageBytes() - mainBytes(), 0xFF);
            spare[7] = 0x0F;
            const Bytes code = StoredCode(main.data());
            for (int at : c.sector0At)
                std::copy(code.begin(), code.end(), spare.begin() + at);
            const PageAnswer a = ask(*m, 1000 + copy, 0);
            EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
            for (int s = 0; s < kNumSockets; ++s) {
                ASSERT_EQ(a.bytes[s].size(), pageBytes());
                EXPECT_EQ(Slice(a.bytes[s], 0, mainBytes()), main) << copy << " " << s;
                EXPECT_EQ(Slice(a.bytes[s], mainBytes(), spare.size()), spare) << copy << " " << s;
            }
        }
        // The other pages stay erased; the same page asked again is the same.
        EXPECT_EQ(ask(*m, 1000, 1).bytes[0], Bytes(pageBytes(), 0xFF));
        const Bytes again = ask(*m, 1000, 0).bytes[2];
        EXPECT_EQ(ask(*m, 1000, 0).bytes[2], again);
        EXPECT_TRUE(logged("Two copies of ECC result stored from #12 and #8 of spare area, 0 based.\n"));
        EXPECT_TRUE(logged("Block Status is stored at #7th byte of spare area, 0 based. will be updated\n"));
    }
}

TEST_F(BbmDatalightV41, SixteenBitPagesAreCodedInTheDevicesByteOrder)
{
    auto m = ready<BBMgrDatalight_v41>(Wide(&host()));
    ASSERT_TRUE(powerUp(*m, 1024, Lists({})).ok);
    const PageAnswer a = ask(*m, 1000, 0);
    // The device's byte sequence is the buffer with every word's bytes exchanged.
    const Bytes seq = Exchanged(a.bytes[3]);
    const Bytes main = MapMain("11 80", "00 08", 2048);
    EXPECT_EQ(Slice(seq, 0, 2048), main);
    Bytes spare(64, 0xFF);
    // The status byte goes to buffer byte 7 before the exchange: device byte 6.
    spare[6] = 0x0F;
    const Bytes code = StoredCode(main.data());
    std::copy(code.begin(), code.end(), spare.begin() + 8);
    EXPECT_EQ(Slice(seq, 2048, 64), spare);
}

TEST_F(BbmDatalightV41, OffsetSettingsOutsideTheSpareAreaAreIgnored)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, u32>> keys;
        int ecc1, ecc2, status;  // status -1: not written
    };
    const Case cases[] = {
        {"last offsets that fit", {{"ECC1 store from", 13}, {"ECC2 store from", 0}, {"Block Status Position", 4}}, 13, 0, 4},
        {"beyond the spare area", {{"ECC1 store from", 14}, {"ECC2 store from", 100}}, 12, 8, 7},
        {"status follows ECC2", {{"ECC2 store from", 2}}, 12, 2, 1},
        {"status beyond the spare area", {{"Block Status Position", 16}}, 12, 8, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& k : c.keys)
            host().setFeature(k.first, k.second);
        auto m = ready<BBMgrDatalight_v41>(Small(&host()));
        ASSERT_TRUE(powerUp(*m, 1024, Lists({})).ok);
        const Bytes main = MapMain("00 10", "00 02", 512);
        const Bytes code = StoredCode(main.data());
        Bytes spare(16, 0xFF);
        if (c.status >= 0)
            spare[static_cast<size_t>(c.status)] = 0x0F;
        std::copy(code.begin(), code.end(), spare.begin() + c.ecc1);
        std::copy(code.begin(), code.end(), spare.begin() + c.ecc2);
        EXPECT_EQ(Slice(ask(*m, 1000, 0).bytes[0], 512, 16), spare);
        EXPECT_TRUE(logged("Two copies of ECC result stored from #" + std::to_string(c.ecc1) + " and #" +
                           std::to_string(c.ecc2) + " of spare area, 0 based.\n"));
        EXPECT_EQ(logged("Block Status is stored at #16th byte of spare area, 0 based. will be updated\n"), false);
        for (const auto& k : c.keys)
            host().clearFeature(k.first);
    }
}

TEST_F(BbmDatalightV41, AFailedSocketGetsNoPageAndTheCodesFollowEachSocketsMap)
{
    std::vector<u32> many;
    for (u32 b = 100; b < 123; ++b)
        many.push_back(b);
    auto m = ready<BBMgrDatalight_v41>(Small(&host()));
    ASSERT_TRUE(powerUp(*m, 1024, Lists({5}, many)).ok);
    const PageAnswer a = ask(*m, 1000, 0);
    EXPECT_TRUE(a.bytes[1].empty());
    // Socket index 0: block 5 replaced by 1021 (map entry 2 = 05 00 00 80).
    Bytes main = MapMain("00 10", "00 02", 512);
    const Bytes entry = HexBytes("05 00 00 80");
    std::copy(entry.begin(), entry.end(), main.begin() + 40);
    EXPECT_EQ(Slice(a.bytes[0], 0, 512), main);
    EXPECT_EQ(Slice(a.bytes[0], 512 + 8, 3), StoredCode(main.data()));
    EXPECT_NE(StoredCode(main.data()), StoredCode(a.bytes[2].data()));
    EXPECT_EQ(Slice(a.bytes[2], 512 + 8, 3), StoredCode(a.bytes[2].data()));
}

// ---------------------------------------------------------------- FlashFX 4.1 with OMAP

TEST_F(BbmDatalightV41, OmapClearsSpareByteThreeInTheDevicesByteOrder)
{
    struct Case {
        const char* what;
        BB_SCHEME_PARAMS p;
        size_t bufferByte;  // spare byte of the buffer that holds device byte 3
    };
    const Case cases[] = {{"8-bit", Large(&host()), 3}, {"16-bit", Wide(&host()), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready<BBMgrDatalight_v41_OMAP>(c.p);
        ASSERT_TRUE(powerUp(*m, 1024, Lists({})).ok);
        Bytes spare(64, 0xFF);
        spare[c.bufferByte] = 0x00;
        for (u32 copy = 0; copy < 2; ++copy)
            for (int s = 0; s < kNumSockets; ++s)
                EXPECT_EQ(Slice(ask(*m, 1000 + copy, 0).bytes[s], 2048, 64), spare) << copy << " " << s;
        EXPECT_EQ(ask(*m, 1001, 5).bytes[0], Bytes(2112, 0xFF));
    }
}

TEST_F(BbmDatalightV41, OmapOnChipEccStateAndOffsetSetting)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, u32>> keys;
        std::vector<std::pair<int, int>> states;  // block, answer
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"defaults", {}, {{0, 0}, {3, 0}, {4, 15}, {999, 15}}, {"OMAP ECC result store from #2 byte of spare area, 0 based.\n"}},
        {"offset beyond its room",
         {{"ECC store from", 60}, {"OMAP ECC Block Cnt", 1}},
         {{0, 0}, {1, 15}},
         {"WARNNING! The value 60 of [ECC store from] is invalid, max #51 allowed\n",
          "OMAP ECC result store from #2 byte of spare area, 0 based.\n"}},
        {"last offset that fits",
         {{"ECC store from", 51}, {"OMAP ECC Block Cnt", 0}},
         {{0, 15}},
         {"OMAP ECC result store from #51 byte of spare area, 0 based.\n"}},
        // The count is compared as a signed number.
        {"count above 31 bits", {{"OMAP ECC Block Cnt", 0xFFFFFFFF}}, {{0, 15}, {5, 15}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& k : c.keys)
            host().setFeature(k.first, k.second);
        const size_t from = host().eventLog().size();
        auto m = ready<BBMgrDatalight_v41_OMAP>(Large(&host()));
        for (const auto& st : c.states)
            EXPECT_EQ(m->QueryExpOnChipECCState(st.first), st.second) << st.first;
        const std::vector<std::string> log(host().eventLog().begin() + static_cast<long>(from), host().eventLog().end());
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
        for (const auto& k : c.keys)
            host().clearFeature(k.first);
    }
}

TEST_F(BbmDatalightV41, TextsOfTheClassTree)
{
    struct Case {
        std::function<std::unique_ptr<BadBlockMgr>()> make;
        std::vector<std::string> ctor, init, dtor;
    };
    const Case cases[] = {
        {[&] { return std::unique_ptr<BadBlockMgr>(new V41Probe<BBMgrDatalight_v41>(Small(&host()))); },
         {"BBMgrDatalight_v41 construct\n"},
         {"BBMgrDatalight_v41 Initialize()\n"},
         {"BBMgrDatalight_v41 Destruct()\n", "BBMgrDatalight_v3: dtor\n", "BadBlockMgr: dtor\n"}},
        {[&] { return std::unique_ptr<BadBlockMgr>(new V41Probe<BBMgrDatalight_v41_OMAP>(Small(&host()))); },
         {"BBMgrDatalight_v41_OMAP construct\n"},
         {"BBMgrDatalight_v41_OMAP Initialize()\n"},
         {"BBMgrDatalight_v41_OMAP Destruct()\n", "BBMgrDatalight_v3: dtor\n", "BadBlockMgr: dtor\n"}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<BadBlockMgr> m;
        {
            DebugCapture capture;
            m = c.make();
            EXPECT_EQ(capture.pieces(), c.ctor);
        }
        {
            DebugCapture capture;
            ASSERT_TRUE(host().call([&] { return m->Initialize(); }).ok);
            ASSERT_FALSE(capture.pieces().empty());
            EXPECT_EQ(capture.pieces().front(), c.init.front());
        }
        DebugCapture capture;
        m.reset();
        EXPECT_EQ(capture.pieces(), c.dtor);
    }
}

}  // namespace
