// "Lexmark RBA style": the table fields and entries in block 0 byte by byte in each data swap mode,
// the rank replacements from the top of the reserved area, the spare sections of the protected
// sectors, the settings and their checks, sockets that do not fit, the table read back at power-up
// and the scheme's memory.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bbm/replace/BBMgr_Lexmark_RBA.h"
#include "include/AlgorithmTypes.h"
#include "tests/bbm/replace/ReplaceFixture.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/RefCodes.h"

namespace {

using namespace bbmtest;
using testkit::DebugCapture;
using testkit::FlagRuns;
using testkit::TranslateAll;
using Bytes = std::vector<u8>;

const refcodes::CrcModel& mcrf4xx()
{
    const auto& all = refcodes::CrcCatalogue();
    return *std::find_if(all.begin(), all.end(),
                         [](const refcodes::CrcModel& m) { return std::string(m.name) == "CRC-16/MCRF4XX"; });
}

// The spare section of the 512-byte sector: 00, the CRC byte three times, the Hamming word low
// byte first three times, both over the sector with each group of four bytes reversed.
Bytes spareSection(const u8* sector)
{
    Bytes r(512);
    for (size_t i = 0; i < 512; ++i)
        r[i] = sector[i ^ 3];
    const u8 crc = static_cast<u8>(refcodes::BitwiseCrc(mcrf4xx(), r.data(), r.size()));
    const u32 w = refcodes::LexmarkHammingWord(r.data());
    Bytes out = {0x00, crc, crc, crc};
    for (int k = 0; k < 3; ++k)
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<u8>(w >> (8 * b)));
    return out;
}

void Put(Bytes& page, size_t at, const Bytes& bytes)
{
    std::copy(bytes.begin(), bytes.end(), page.begin() + static_cast<long>(at));
}

struct Layout {
    const char* geometry;
    u32 pages;
    size_t pageBytes;
    u32 listPage;
    size_t listAt;   // first entry byte and protected sector of the list page
    size_t spare0;   // spare section of page 0
    size_t spareList;
};
const Layout kX8_2k = {"x8-2k", 64, 2112, 63, 1024, 2048, 2080};
const Layout kX8_512 = {"x8-512", 32, 528, 30, 0, 512, 512};
const Layout kX16 = {"x16", 64, 2112, 63, 1024, 2048, 2080};

}  // namespace

class BbmLexmark : public ReplaceFixture {
protected:
    BB_SCHEME_PARAMS device(const Layout& l, u32 imgBlocks = 4, u32 badMax = 40)
    {
        BB_SCHEME_PARAMS p = testkit::schemeParams(testkit::geometry(l.geometry), &host());
        p.img_blocks = imgBlocks;
        p.blk_bad_max = badMax;
        return p;
    }
    void settings(u32 reserved, u32 swap = 2)
    {
        host().setFeature("Lex: Manufactory ID", 0x1EC);  // only the low byte is taken
        host().setFeature("Lex: Device ID", 0x75);
        host().setFeature("Lex: Number of Reserved blocks", reserved);
        host().setFeature("Lex: Data Swap Mode", swap);
    }
    SchemePtr ready(const Layout& l, BB_SCHEME_PARAMS p, u32 reserved = 20, u32 swap = 2)
    {
        window(l);
        settings(reserved, swap);
        SchemePtr m(BBMgrLexmarkRBA::Construct(&p));
        const auto r = init(*m);
        EXPECT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
        return m;
    }
    // A host window over image blocks 0 and 1, each byte a pattern of its position.
    void window(const Layout& l)
    {
        m_window = std::make_unique<HostWindow>(0, 2, l.pages, l.pageBytes);
        for (size_t i = 0; i < m_window->bytes.size(); ++i)
            m_window->bytes[i] = static_cast<u8>((i * 13 + i / 509) ^ 0xA5);
    }
    Bytes imagePage(const Layout& l, u32 page)
    {
        const u8* at = m_window->at(0, page);
        return Bytes(at, at + l.pageBytes);
    }
    PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page, const Layout& l)
    {
        return AskPage(m, blk, page, m_window->info, l.pageBytes);
    }
    // Page 0 with these header bytes (0x44..0x4F, 0x68..0x6F, 0x84..0x87) and entries, and the
    // list page with the entries, each with its spare section.
    Bytes page0(const Layout& l, const Bytes& header, const Bytes& entries)
    {
        Bytes p = imagePage(l, 0);
        Put(p, 0x44, Bytes(header.begin(), header.begin() + 12));
        Put(p, 0x68, Bytes(header.begin() + 12, header.begin() + 20));
        Put(p, 0x84, Bytes(header.begin() + 20, header.end()));
        Put(p, 0xB0, entries);
        Put(p, l.spare0, spareSection(p.data()));
        return p;
    }
    Bytes listPage(const Layout& l, const Bytes& entries)
    {
        Bytes p = imagePage(l, l.listPage);
        Put(p, l.listAt, entries);
        Put(p, l.spareList, spareSection(p.data() + l.listAt));
        return p;
    }

    std::unique_ptr<HostWindow> m_window;
};

namespace {

// x8-2k, 40 bad blocks at most, mode 2: EC 75 00 00 | 2048 x 64 words | 1024 x 2048 x 64 words |
// 40 | 63 x 2048 + 1024 | 2048.
const Bytes kHeader2k = {0xEC, 0x75, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x08,
                         0x28, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00};

// ---------------------------------------------------------------- the table

// 100, 500 and 1023 with 20 reserved blocks below 1024: 100 takes 1022 (1023 is listed), 500 the
// block 1021, 1023 (inside the area, entry FFFF) the block 1020.
TEST_F(BbmLexmark, EachSocketsTableListsItsBadBlocksWithTheirReplacements)
{
    host().clearFlagLog();
    auto m = ready(kX8_2k, device(kX8_2k, 1024));
    EXPECT_EQ(FlagRuns(host()), "1004-1023:0");
    EXPECT_EQ(host().commitPositions(), std::vector<size_t>{20});
    EXPECT_EQ(m->NumBlocksProgGet(), 1004u);
    EXPECT_EQ(m->NumBlocksReadGet(), 1004u);
    ASSERT_EQ(powerUp(*m, 1024, Lists({}, {100, 500, 1023})).result, 0);

    const Bytes entries = {0xFE, 0x03, 0x64, 0x00, 0xFD, 0x03, 0xF4, 0x01, 0xFF, 0xFF, 0xFF, 0x03};
    for (u32 page : {0u, 63u}) {
        SCOPED_TRACE(page);
        const PageAnswer a = ask(*m, 0, page, kX8_2k);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_PER_DUT);
        EXPECT_FALSE(a.shared);
        for (int s = 0; s < kNumSockets; ++s) {
            const Bytes& e = s == 1 ? entries : Bytes{};
            EXPECT_EQ(a.bytes[s], page == 0 ? page0(kX8_2k, kHeader2k, e) : listPage(kX8_2k, e)) << "socket " << s;
        }
    }
    const auto dev = TranslateAll(*m, m->NumBlocksProgGet());
    for (u32 b = 0; b < dev.size(); ++b) {
        ASSERT_EQ(dev[b][1], b == 100 ? 1022u : b == 500 ? 1021u : b) << "image block " << b;
        ASSERT_EQ(dev[b][0], b);
    }
}

// Each 32-bit field in the byte order of the mode: the entry 100 -> 1022 and the IDs' word.
TEST_F(BbmLexmark, TheDataSwapModeOrdersEveryField)
{
    struct Case {
        u32 mode;
        Bytes ids;
        Bytes entry;
        Bytes listAddr;  // 130048
    };
    const Case cases[] = {
        {2, {0xEC, 0x75, 0x00, 0x00}, {0xFE, 0x03, 0x64, 0x00}, {0x00, 0xFC, 0x01, 0x00}},
        {1, {0x00, 0x00, 0xEC, 0x75}, {0x64, 0x00, 0xFE, 0x03}, {0x01, 0x00, 0x00, 0xFC}},
        {0, {0x00, 0x00, 0x75, 0xEC}, {0x00, 0x64, 0x03, 0xFE}, {0x00, 0x01, 0xFC, 0x00}},
        {3, {0x00, 0x00, 0x75, 0xEC}, {0x00, 0x64, 0x03, 0xFE}, {0x00, 0x01, 0xFC, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto m = ready(kX8_2k, device(kX8_2k, 1024), 20, c.mode);
        ASSERT_EQ(powerUp(*m, 1024, Lists({100, 1023})).result, 0);
        const Bytes got = ask(*m, 0, 0, kX8_2k).bytes[0];
        EXPECT_EQ(Bytes(got.begin() + 0x44, got.begin() + 0x48), c.ids);
        EXPECT_EQ(Bytes(got.begin() + 0x6C, got.begin() + 0x70), c.listAddr);
        EXPECT_EQ(Bytes(got.begin() + 0xB0, got.begin() + 0xB4), c.entry);
        const Bytes list = ask(*m, 0, 63, kX8_2k).bytes[0];
        EXPECT_EQ(Bytes(list.begin() + 1024, list.begin() + 1028), c.entry);
    }
}

// The geometry fields of each page kind, and where the list copy and the spare sections lie.
TEST_F(BbmLexmark, TheHeaderDescribesTheDeviceOnEachPageKind)
{
    struct Case {
        const Layout& l;
        Bytes header;
    };
    const Case cases[] = {
        {kX8_2k, kHeader2k},
        // 512 x 32 words, 4096 x 512 x 32, 40, 30 x 512, 512.
        {kX8_512, {0xEC, 0x75, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
                   0x28, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
        // 1024 words x 64, 1024 x 1024 x 64, 40, 63 x 2048 + 1024, 2048.
        {kX16, {0xEC, 0x75, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04,
                0x28, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.l.geometry);
        auto m = ready(c.l, device(c.l));
        ASSERT_EQ(powerUp(*m, testkit::geometry(c.l.geometry).blocks(), Lists({}, {}, {3})).result, 0);
        const PageAnswer a = ask(*m, 0, 0, c.l);
        ASSERT_EQ(a.result, 0);
        // 3 takes the top block.
        const u32 top = testkit::geometry(c.l.geometry).blocks() - 1;
        const Bytes entry = {static_cast<u8>(top), static_cast<u8>(top >> 8), 0x03, 0x00};
        EXPECT_EQ(a.bytes[2], page0(c.l, c.header, entry));
        EXPECT_EQ(a.bytes[0], page0(c.l, c.header, {}));
        EXPECT_EQ(ask(*m, 0, c.l.listPage, c.l).bytes[2], listPage(c.l, entry));
    }
}

// Sectors with known codes: zeros (CRC byte 68), 0xFF (96), and only byte 3 = 0x01 (the first
// byte once the groups are reversed: word 0x0FFF0000, stored 00 00 FF 0F).
TEST_F(BbmLexmark, TheSpareSectionsCarryTheSectorsCodes)
{
    struct Case {
        const char* what;
        const Layout& l;
        u8 fill;
        bool byte3;
        Bytes spare;
    };
    const Case cases[] = {
        {"zeros, page 30 of 512", kX8_512, 0x00, false, {0x00, 0x68, 0x68, 0x68, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"0xFF, page 30 of 512", kX8_512, 0xFF, false, {0x00, 0x96, 0x96, 0x96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"zeros, page 63 of 2048", kX8_2k, 0x00, false, {0x00, 0x68, 0x68, 0x68, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"byte 3, page 63 of 2048", kX8_2k, 0x00, true,
         {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x0F, 0x00, 0x00, 0xFF, 0x0F, 0x00, 0x00, 0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = ready(c.l, device(c.l));
        u8* sector = m_window->at(0, c.l.listPage) + c.l.listAt;
        std::fill(sector, sector + 512, c.fill);
        if (c.byte3)
            sector[3] = 0x01;
        ASSERT_EQ(powerUp(*m, testkit::geometry(c.l.geometry).blocks(), Lists({})).result, 0);
        const Bytes got = ask(*m, 0, c.l.listPage, c.l).bytes[0];
        Bytes spare(got.begin() + static_cast<long>(c.l.spareList), got.begin() + static_cast<long>(c.l.spareList + 16));
        if (c.byte3)
            spare[1] = spare[2] = spare[3] = 0xFF;  // the CRC byte is checked against the catalogue
        EXPECT_EQ(spare, c.spare);
    }
}

// Every page but the two table pages is the image's page, one buffer for all sockets; composing
// the table pages leaves the host's image as it was.
TEST_F(BbmLexmark, OtherPagesAreTheImagesPagesAndTheImageStaysUntouched)
{
    auto m = ready(kX8_2k, device(kX8_2k));
    ASSERT_EQ(powerUp(*m, 1024, Lists({1, 2}, {3})).result, 0);
    const std::vector<u8> before = m_window->bytes;
    for (const auto& bp : std::vector<std::pair<u32, u32>>{{0, 1}, {0, 30}, {0, 62}, {1, 0}, {1, 63}}) {
        SCOPED_TRACE(testing::Message() << "block " << bp.first << " page " << bp.second);
        const PageAnswer a = ask(*m, bp.first, bp.second, kX8_2k);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.mode, BadBlockMgr::DATA_MODE_GANG);
        EXPECT_TRUE(a.shared);
        EXPECT_EQ(a.pointers[0], m_window->at(bp.first, bp.second));
    }
    for (u32 page : {0u, 63u})
        for (u8* p : ask(*m, 0, page, kX8_2k).pointers)
            EXPECT_TRUE(p < m_window->bytes.data() || p >= m_window->bytes.data() + m_window->bytes.size());
    EXPECT_EQ(m_window->bytes, before);
}

// The bytes the scheme names as its own in the image's pages (the image must hold 0xFF there)
// are page 0's fields, its entry slots (4 bytes for each of the maximum of bad blocks, at most
// 84) and its spare section, the list page's slots and spare section; every byte where a table
// page differs from the image's page lies among them.
TEST_F(BbmLexmark, TheBytesNamedAsTheSchemesOwnCoverEveryByteTheTablePagesChange)
{
    struct Case {
        const Layout* l;
        u32 badMax;
    };
    for (const Case& c : {Case{&kX8_2k, 40}, Case{&kX8_512, 20}, Case{&kX16, 84}, Case{&kX8_2k, 100}}) {
        SCOPED_TRACE(testing::Message() << c.l->geometry << ", " << c.badMax << " bad blocks at most");
        const Layout& l = *c.l;
        auto m = ready(l, device(l, 8, c.badMax), 20);
        const size_t slots = 4 * std::min<size_t>(c.badMax, 84);
        std::map<u32, Bytes> expected;  // page -> 1 where the scheme's own
        expected[0] = Bytes(l.pageBytes, 0);
        expected[l.listPage] = Bytes(l.pageBytes, 0);
        for (const auto& [at, n] : std::vector<std::pair<size_t, size_t>>{
                 {0x44, 12}, {0x68, 8}, {0x84, 4}, {0xB0, slots}, {l.spare0, 16}})
            std::fill_n(expected[0].begin() + static_cast<long>(at), n, 1);
        std::fill_n(expected[l.listPage].begin() + static_cast<long>(l.listAt), slots, 1);
        std::fill_n(expected[l.listPage].begin() + static_cast<long>(l.spareList), 16, 1);

        std::map<u32, Bytes> named;
        for (u32 i = 0; i < m->ReplacedImagePagesCount(); ++i) {
            const BadBlockMgr::ImagePages r = m->ReplacedImagePages(i);
            ASSERT_EQ(r.block, 0u);
            for (u32 p = r.first; p < r.first + r.count; ++p) {
                Bytes& mask = named.emplace(p, Bytes(l.pageBytes, 0)).first->second;
                for (size_t b = r.byteFirst; b < std::min<size_t>(l.pageBytes, size_t{r.byteFirst} + r.byteCount); ++b)
                    mask[b] = 1;
            }
        }
        EXPECT_EQ(named, expected);

        // Two sockets with as many entries as 20 reserved blocks take.
        std::vector<u32> bad;
        for (u32 b = 1; b <= 20; ++b)
            bad.push_back(b * 3);
        ASSERT_EQ(powerUp(*m, 1024, Lists(bad, {5, 1000})).result, 0);
        for (u32 page : {0u, l.listPage}) {
            const PageAnswer a = ask(*m, 0, page, l);
            ASSERT_EQ(a.result, 0);
            const Bytes image = imagePage(l, page);
            for (int s = 0; s < kNumSockets; ++s)
                for (size_t b = 0; b < l.pageBytes; ++b)
                    if (a.bytes[s][b] != image[b]) {
                        ASSERT_EQ(expected[page][b], 1) << "socket " << s << " page " << page << " byte " << b;
                    }
        }
    }
}

// ---------------------------------------------------------------- settings

TEST_F(BbmLexmark, SettingsAndGeometryAreCheckedAtInitialize)
{
    struct Case {
        const char* what;
        BB_SCHEME_PARAMS p;
        const char* missing;  // the key left out, or nullptr
        u32 reserved;
        long next;  // -1: not set
        const char* error;  // nullptr: accepted
    };
    const BB_SCHEME_PARAMS x8 = device(kX8_2k);
    BB_SCHEME_PARAMS whole = device(kX8_2k, 1024);
    BB_SCHEME_PARAMS bad100 = device(kX8_2k, 4, 100);
    BB_SCHEME_PARAMS bad84 = device(kX8_2k, 4, 84);
    BB_SCHEME_PARAMS eightPages = DeviceParams(&host(), 512, 8);
    BB_SCHEME_PARAMS smallSpare = device(kX8_2k);
    smallSpare.spare_sz = 32;
    const Case cases[] = {
        {"no manufacturer", x8, "Lex: Manufactory ID", 20, -1, "Missed Special Feature 'Lex: Manufactory ID'"},
        {"no device", x8, "Lex: Device ID", 20, -1, "Missed Special Feature 'Lex: Device ID'"},
        {"no reserved blocks", x8, "Lex: Number of Reserved blocks", 20, -1,
         "Missed Special Feature 'Lex: Number of Reserved blocks'"},
        {"more than the device", x8, nullptr, 1025, -1, "the value of 'Lex: Number of Reserved blocks' is over range!"},
        {"next block beyond the device", x8, nullptr, 20, 1025,
         "the value of 'Lex: Next Block of Reserved Area' is over range!"},
        {"area over block 0", x8, nullptr, 20, 20, "the value of 'Lex: Next Block of Reserved Area' is over range!"},
        // The image stops below 1024 - 20; an area below 1000 reaches into it.
        {"area inside the image", whole, nullptr, 20, 1000,
         "the reserved area (blocks 980-999) overlaps the 1004 image blocks programmed"},
        {"area above a small image", x8, nullptr, 20, 1000, nullptr},
        {"85 entries cannot lie in page 0's sector", bad100, nullptr, 85, -1, "No Enough space for the BB table\n"},
        {"84 entries can", bad100, nullptr, 84, -1, nullptr},
        {"85 reserved, 84 listed at most", bad84, nullptr, 85, -1, nullptr},
        {"8 pages of 512", eightPages, nullptr, 4, -1,
         "Lexmark RBA style needs 31 pages per block and 16 spare bytes with 512-byte main areas"},
        {"32 spare bytes of 2048", smallSpare, nullptr, 20, -1,
         "Lexmark RBA style needs 64 pages per block and 48 spare bytes with 2048-byte main areas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings(c.reserved);
        if (c.missing != nullptr)
            host().clearFeature(c.missing);
        host().clearFeature("Lex: Next Block of Reserved Area");
        if (c.next >= 0)
            host().setFeature("Lex: Next Block of Reserved Area", static_cast<u32>(c.next));
        BB_SCHEME_PARAMS p = c.p;
        SchemePtr m(BBMgrLexmarkRBA::Construct(&p));
        const auto r = init(*m);
        if (c.error == nullptr) {
            EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
            continue;
        }
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
        EXPECT_EQ(r.error->text, c.error);
    }
}

// Below a top under the device's end the replacements come from the top down, while the image's
// room and the blocks not programmed stay at the device's end.
TEST_F(BbmLexmark, ReplacementsComeFromBelowTheNextBlock)
{
    host().setFeature("Lex: Next Block of Reserved Area", 1000);
    host().clearFlagLog();
    auto m = ready(kX8_2k, device(kX8_2k, 8));
    host().clearFeature("Lex: Next Block of Reserved Area");
    EXPECT_EQ(FlagRuns(host()), "1004-1023:0");
    EXPECT_EQ(m->NumBlocksProgGet(), 8u);
    // 985 lies in the area [980, 1000): entry FFFF.
    ASSERT_EQ(powerUp(*m, 1024, Lists({5, 985})).result, 0);
    EXPECT_EQ(ask(*m, 0, 0, kX8_2k).bytes[0],
              page0(kX8_2k, kHeader2k, {0xE7, 0x03, 0x05, 0x00, 0xFF, 0xFF, 0xD9, 0x03}));
    u32 dev[kNumSockets] = {};
    ASSERT_EQ(m->BlockNumTranslate(5, dev), 0);
    EXPECT_EQ(dev[0], 999u);
}

// ---------------------------------------------------------------- sockets that do not fit

TEST_F(BbmLexmark, ASocketWithMoreBadBlocksThanReservedBlocksFailsAlone)
{
    std::vector<u32> many;
    for (u32 b = 100; b < 121; ++b)
        many.push_back(b);
    auto m = ready(kX8_2k, device(kX8_2k, 1024));
    const auto r = powerUp(*m, 1024, Lists({5}, {}, many));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(host().eventLog().back(), "Found too many bad blocks: 21, on DUT2, max allowed is 20 \n");
    ASSERT_EQ(host().failCalls().size(), 1u);
    EXPECT_EQ(host().failCalls()[0].op, AlgorithmTypes::READ);
    EXPECT_EQ(host().failCalls()[0].socketMask, 0x4);
    EXPECT_EQ(host().failCalls()[0].address, 0u);
    EXPECT_EQ(host().failCalls()[0].data, 1);
    u32 dev[kNumSockets] = {};
    ASSERT_EQ(m->BlockNumTranslate(100, dev), 0);
    EXPECT_EQ(dev[2], 100u);
    ASSERT_EQ(m->BlockNumTranslate(5, dev), 0);
    EXPECT_EQ(dev[0], 1023u);
    EXPECT_EQ(ask(*m, 0, 0, kX8_2k).bytes[0], page0(kX8_2k, kHeader2k, {0xFF, 0x03, 0x05, 0x00}));

    // When the host answers that no socket is left, so does the scheme.
    auto last = ready(kX8_2k, device(kX8_2k, 1024));
    host().scriptFailAnswers({false});
    const auto r2 = powerUp(*last, 1024, Lists(many));
    ASSERT_TRUE(r2.ok);
    EXPECT_EQ(r2.result, 1);
}

// Listed blocks inside the area take good blocks of it too: four listed blocks, two of them in an
// area of four, would push two replacements below the area onto image blocks. The socket fails
// with the area's good blocks as its allowance.
TEST_F(BbmLexmark, ASocketWhoseReplacementsWouldReachTheImageFails)
{
    auto m = ready(kX8_2k, device(kX8_2k, 1024), 4);
    const auto r = powerUp(*m, 1024, Lists({5, 6, 1021, 1022}, {5, 1022}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(host().eventLog().back(), "Found too many bad blocks: 4, on DUT4, max allowed is 2 \n");
    ASSERT_EQ(host().failCalls().size(), 1u);
    EXPECT_EQ(host().failCalls()[0].socketMask, 0x1);
    u32 dev[kNumSockets] = {};
    ASSERT_EQ(m->BlockNumTranslate(6, dev), 0);
    EXPECT_EQ(dev[0], 6u);
    // Socket 1 fits: 5 takes 1023, 1022 (in the area) the block 1021.
    EXPECT_EQ(dev[1], 6u);
    ASSERT_EQ(m->BlockNumTranslate(5, dev), 0);
    EXPECT_EQ(dev[1], 1023u);
}

// ---------------------------------------------------------------- read-back

// The words of a page as the bus reads them: one byte per item on 8-bit devices, two (the first
// byte high) on 16-bit ones.
std::vector<u16> asRead(const Bytes& page, bool wide)
{
    std::vector<u16> w;
    for (size_t i = 0; i < page.size(); i += wide ? 2 : 1)
        w.push_back(wide ? static_cast<u16>(page[i] << 8 | page[i + 1]) : page[i]);
    return w;
}

// A page 0 as the table writes it: the header, the entries, 0xFF elsewhere.
Bytes tablePage0(size_t bytes, const Bytes& header, const Bytes& entries)
{
    Bytes p(bytes, 0xFF);
    Put(p, 0x44, Bytes(header.begin(), header.begin() + 12));
    Put(p, 0x68, Bytes(header.begin() + 12, header.begin() + 20));
    Put(p, 0x84, Bytes(header.begin() + 20, header.end()));
    Put(p, 0xB0, entries);
    return p;
}

TEST_F(BbmLexmark, TheTableReadBackGivesEachSocketsBadBlocks)
{
    auto m = ready(kX8_2k, device(kX8_2k));
    EXPECT_EQ(m->BB_QueryStyle(), BBMARK_TABLE);
    EXPECT_EQ(m->BB_TableGetNumPages(), 1);
    int blk = 9, page = 9;
    EXPECT_EQ(m->BB_TableQueryPage(0, blk, page), 1);
    EXPECT_EQ(blk, 0);
    EXPECT_EQ(page, 0);
    EXPECT_EQ(m->BB_TableQueryPage(1, blk, page), 0);

    // 25 entries (more than 20) from block 200 up, each with some replacement.
    Bytes many;
    for (u32 j = 0; j < 25; ++j) {
        const u32 b = 200 + j;
        many.insert(many.end(), {0x00, 0x04, static_cast<u8>(b), static_cast<u8>(b >> 8)});
    }
    Bytes wrongId = kHeader2k;
    wrongId[1] = 0x76;
    struct Case {
        const char* what;
        Bytes page;
        std::vector<u32> marked;  // nullopt-like: "unread" when empty and accepted false
        bool accepted;
    };
    const Case cases[] = {
        {"100, 500 and 1023", tablePage0(2112, kHeader2k,
                                        {0xFE, 0x03, 0x64, 0x00, 0xFD, 0x03, 0xF4, 0x01, 0xFF, 0xFF, 0xFF, 0x03}),
         {100, 500, 1023}, true},
        {"no entries", tablePage0(2112, kHeader2k, {}), {}, true},
        {"25 entries", tablePage0(2112, kHeader2k, many), {}, true},
        // An all-0xFF slot ends the list; a slot whose bad half is FFFF names no block.
        {"slots after an empty one", tablePage0(2112, kHeader2k, {0x00, 0x04, 0x07, 0x00, 0x00, 0x04, 0xFF, 0xFF,
                                                                  0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x04, 0x09, 0x00}),
         {7}, true},
        {"fresh device", Bytes(2112, 0xFF), {}, false},
        {"another device ID", tablePage0(2112, wrongId, {0xFE, 0x03, 0x64, 0x00}), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u32> want = c.marked;
        if (std::string(c.what) == "25 entries")
            for (u32 b = 200; b < 225; ++b)
                want.push_back(b);
        host().setRunSockets(0x2);
        host().prepareRun();
        EXPECT_EQ(m->BB_InitialHandleBBMark(), 1);
        std::vector<u16> erased(2112, 0xFF), w = asRead(c.page, false);
        u16* words[kNumSockets] = {erased.data(), w.data(), erased.data(), erased.data()};
        EXPECT_EQ(m->BB_TableAnalyzeResult(0, words), 1);
        EXPECT_EQ(m->BB_TableAnalyzeResult(1, words), 0);
        std::vector<u8> info(1024, 0xEE);
        ASSERT_EQ(m->BB_GetBadBlockInfo(info.data()), c.accepted ? 1 : 0);
        if (!c.accepted)
            continue;
        std::vector<u8> expected(1024, 0);
        for (u32 b : want)
            expected[b] = 0x2;
        EXPECT_EQ(info, expected);
    }
    EXPECT_EQ(m->BB_GetBadBlockInfo(nullptr), 0);
}

// Every socket taking part must have a table; sockets outside the run do not count. On 16-bit
// devices the table reads as it was programmed.
TEST_F(BbmLexmark, EveryActiveSocketNeedsItsTableAndSixteenBitDevicesReadAsProgrammed)
{
    const Bytes header16 = {0xEC, 0x75, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04,
                            0x28, 0x00, 0x00, 0x00, 0x00, 0xFC, 0x01, 0x00, 0x00, 0x08, 0x00, 0x00};
    auto m = ready(kX16, device(kX16));
    const Bytes table = tablePage0(2112, header16, {0xFE, 0x03, 0x64, 0x00});
    std::vector<u16> w = asRead(table, true), erased(1056, 0xFFFF);
    u16* words[kNumSockets] = {w.data(), erased.data(), w.data(), erased.data()};
    std::vector<u8> info(1024, 0);

    host().setRunSockets(0x5);
    host().prepareRun();
    m->BB_InitialHandleBBMark();
    m->BB_TableAnalyzeResult(0, words);
    ASSERT_EQ(m->BB_GetBadBlockInfo(info.data()), 1);
    EXPECT_EQ(info[100], 0x5);
    EXPECT_EQ(std::count(info.begin(), info.end(), 0), 1023);

    // A fresh device among them: no socket's table is taken, and a later scan forgets the
    // tables read before.
    host().setRunSockets(0x7);
    host().prepareRun();
    m->BB_InitialHandleBBMark();
    m->BB_TableAnalyzeResult(0, words);
    EXPECT_EQ(m->BB_GetBadBlockInfo(info.data()), 0);
    host().setRunSockets(0x1);
    host().prepareRun();
    m->BB_InitialHandleBBMark();
    EXPECT_EQ(m->BB_GetBadBlockInfo(info.data()), 0);
}

// ---------------------------------------------------------------- ranges and memory

TEST_F(BbmLexmark, RequestsOutsideTheImageOrTheDeviceRaiseError40)
{
    auto m = ready(kX8_2k, device(kX8_2k));
    ASSERT_EQ(powerUp(*m, 1024, Lists({})).result, 0);
    u8* buf[kNumSockets] = {};
    BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
    u32 dev[kNumSockets] = {};
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"block 4 of a 4-block image", [&] { return m->PageDataGet(4, 0, mode, buf, m_window->info); }},
        {"page 64", [&] { return m->PageDataGet(0, 64, mode, buf, m_window->info); }},
        {"block 1024", [&] { return m->BlockNumTranslate(1024, dev); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = host().call(c.call);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_ADDRESS));
        EXPECT_FALSE(r.error->hasText);
    }
}

TEST_F(BbmLexmark, EveryAllocationIsCheckedAndEverythingGoesBack)
{
    window(kX8_2k);
    settings(20);
    BB_SCHEME_PARAMS p = device(kX8_2k);
    // The four table pages, then the per-block read-back array.
    for (u32 k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        host().failAllocs(k, 1);
        SchemePtr m(BBMgrLexmarkRBA::Construct(&p));
        const auto r = init(*m);
        ASSERT_FALSE(r.ok);
        if (k < 4) {
            EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_SETTING));
            EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
        } else {
            EXPECT_EQ(r.error->code, static_cast<u32>(ALG_ERR_ASSERT));
            EXPECT_EQ(r.error->text, "assert failed: m_BadBlockInfo_p");
        }
        m.reset();
        EXPECT_EQ(host().outstandingAllocs(), 0u);
        host().clearAllocFailures();
    }
    // The composed pages' buffers, taken at the first table page.
    {
        SchemePtr m(BBMgrLexmarkRBA::Construct(&p));
        ASSERT_TRUE(init(*m).ok);
        ASSERT_EQ(powerUp(*m, 1024, Lists({})).result, 0);
        host().failAllocs(0, 1);
        const auto r = host().call([&] { return ask(*m, 0, 0, kX8_2k).result; });
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->text, "No Enough memory allocated\n");
        host().clearAllocFailures();
    }
    EXPECT_EQ(host().outstandingAllocs(), 0u);

    DebugCapture debug;
    SchemePtr built(BBMgrLexmarkRBA::Construct(&p));
    EXPECT_EQ(debug.pieces().front(), "BBMgrLexmarkRBA: ctor\n");
    ASSERT_TRUE(init(*built).ok);
    ASSERT_EQ(powerUp(*built, 1024, Lists({})).result, 0);
    ask(*built, 0, 0, kX8_2k);
    EXPECT_EQ(host().outstandingAllocs(), 9u);
    debug.clear();
    built.reset();
    EXPECT_EQ(host().outstandingAllocs(), 0u);
    EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"BBMgrLexmarkRBA: dtor\n", "BadBlockMgr: dtor\n"}));
}

}  // namespace
