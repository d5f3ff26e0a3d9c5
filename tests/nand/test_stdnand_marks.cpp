// Bad-block mark evaluation: one case table judged twice, against the devices during the scan
// and against an image page before it is programmed, on 8- and 16-bit devices, with the scheme's
// own descriptor, the default table of small-page devices and the plain mark word or byte.
#include <optional>
#include <string>
#include <vector>

#include "NandAlgFixture.h"

namespace {

using nandtest::Cycle;
using nandtest::CycleKind;
using Words = std::vector<u16>;

constexpr u32 MARK_BLOCK = 2;
constexpr int MARK_SOCKET = 1;

// Geometries: x16 with 1024 + 32 words, x16 with 256 + 8 words (the default table applies), x8
// with 512 + 16 bytes.
enum class Geometry { X16, X16_SMALL, X8 };

class NandMarks : public NandAlgFixture {
protected:
    void setGeometry(Geometry g)
    {
        m_geometry = g;
        u32 main = 1024, spare = 32;
        if (g == Geometry::X16_SMALL) {
            main = 256;
            spare = 8;
        } else if (g == Geometry::X8) {
            main = 512;
            spare = 16;
            parms.DataWidth = 8;
        }
        params.MainWordsPerPage = main;
        params.SpareWordsPerPage = spare;
        parms.DevSizeWords = 8 * 4 * (main + spare);
    }
    sim::NandConfig deviceConfig() const override
    {
        sim::NandConfig c = NandAlgFixture::deviceConfig();
        // The lines an x8 device leaves undriven read low: only the byte may count.
        c.x8HighByte = 0x00;
        return c;
    }

    u32 mainWords() const { return params.MainWordsPerPage; }
    u32 pageWords() const { return params.MainWordsPerPage + params.SpareWordsPerPage; }
    bool x16() const { return m_geometry != Geometry::X8; }

    // Device items of a page: main area erased, spare items from spare word 0, the rest erased.
    Words pageItems(const Words& spare) const
    {
        Words items(pageWords(), x16() ? 0xFFFF : 0xFF);
        std::copy(spare.begin(), spare.end(), items.begin() + mainWords());
        return items;
    }
    // The same page as image bytes: a 16-bit word is its high byte, then its low byte.
    std::vector<u8> pageBytes(const Words& spare, u32 words) const
    {
        std::vector<u8> bytes;
        const Words items = pageItems(spare);
        for (u32 i = 0; i < words; ++i) {
            if (x16())
                bytes.push_back(static_cast<u8>(items[i] >> 8));
            bytes.push_back(static_cast<u8>(items[i]));
        }
        return bytes;
    }

    // Data reads socket s made for the mark read of row (two-cycle read: after the re-sent 00h).
    u32 markReads(int s, u32 row)
    {
        const std::vector<Cycle> t = trace(s);
        for (size_t i = 0; i + 4 < t.size(); ++i) {
            if (!(t[i] == Cycle{CycleKind::Command, 0x00}) || t[i + 3].kind != CycleKind::Address ||
                t[i + 3].value != row || t[i + 1].kind != CycleKind::Address)
                continue;
            size_t k = i + 5;
            while (k < t.size() && !(t[k] == Cycle{CycleKind::Command, 0x00}))
                ++k;
            u32 n = 0;
            for (++k; k < t.size() && t[k].kind != CycleKind::Command; ++k)
                n += t[k].kind == CycleKind::DataOut ? 1 : 0;
            return n;
        }
        ADD_FAILURE() << "no mark read of row " << row;
        return 0;
    }

    // Powered up with clean devices; then the scan result of MARK_BLOCK with spare on page 0 of
    // socket `socket` (the others erased), and the data reads of that mark read.
    u8 scanWith(const std::vector<std::pair<int, Words>>& spares, u32* reads)
    {
        const auto up = host().call([&] { alg->PowerUp(); });
        EXPECT_TRUE(up.ok) << (up.error ? up.error->text : std::string());
        for (const auto& sp : spares)
            device(sp.first)->setPage(MARK_BLOCK, 0, pageItems(sp.second));
        for (int s = 0; s < 4; ++s) {
            device(s)->setTrace(true);
            device(s)->clearTrace();
        }
        const auto r = host().call([&] { return alg->BadBlockMemUpdate(alg->m_SecondaryBadBlockInfo_p); });
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : std::string());
        EXPECT_EQ(r.result, 0);
        for (u32 b = 0; b < alg->m_DevBlocks; ++b) {
            if (b != MARK_BLOCK) {
                EXPECT_EQ(alg->m_SecondaryBadBlockInfo_p[b], 0) << b;
            }
        }
        if (reads != nullptr)
            *reads = markReads(spares.empty() ? 0 : spares.front().first, MARK_BLOCK * 4);
        return alg->m_SecondaryBadBlockInfo_p[MARK_BLOCK];
    }

    // The image check of a page whose socket-`socket` copy holds spare (the others erased), over
    // words words of page data; the raised error when refused.
    std::optional<sim::RaisedError> imageCheck(const Words& spare, u32 words, int socket = MARK_SOCKET,
                                               BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_PER_DUT)
    {
        // Exactly the page data: a walk past it is a memory error.
        std::vector<std::vector<u8>> pages;
        for (int s = 0; s < 4; ++s)
            pages.push_back(pageBytes(s == socket ? spare : Words{}, words));
        u8* ptrs[4] = {pages[0].data(), pages[1].data(), pages[2].data(), pages[3].data()};
        const auto r = host().call([&] { alg->CheckImageBadBlkmark(words, ptrs, mode, 5, 1, alg->MarkDescriptorGet()); });
        return r.error;
    }

    Geometry m_geometry = Geometry::X16;
};

// ---------------------------------------------------------------- one table, both sides

struct MarkCase {
    const char* name;
    Geometry geometry;
    Words descriptor;  // the scheme's own; empty: none (default table or plain mark)
    Words spare;       // spare words (bytes on x8) from word 0; the rest erased
    bool deviceBad;
    bool imageBad;
    u32 reads;          // data reads of the device's mark read
    int position = -1;  // "BB: mark position"
    int mask = -1;      // "BB: mark mask"
    bool oneByte = false;  // one-byte marks on a 16-bit device
    int byteOrder = 0;     // job value 8
};

class NandMarkTable : public NandMarks, public testing::WithParamInterface<MarkCase> {
protected:
    void configure() override { setGeometry(GetParam().geometry); }
};

TEST_P(NandMarkTable, DeviceScanAndImageCheckJudgeTheSameMark)
{
    const MarkCase& c = GetParam();
    useScriptedScheme();
    ScriptedScheme::script().descriptor = c.descriptor;
    if (c.position >= 0)
        host().setFeature("BB: mark position", static_cast<u32>(c.position));
    if (c.mask >= 0)
        host().setFeature("BB: mark mask", static_cast<u32>(c.mask));
    host().setParamValue(8, c.byteOrder);
    create(c.oneByte);
    ASSERT_TRUE(initialize().ok);
    if (c.geometry == Geometry::X16_SMALL && c.descriptor.empty()) {
        EXPECT_EQ(alg->MarkDescriptorGet(), default_BBmark_16bitsmallpage);
    }

    u32 reads = 0;
    EXPECT_EQ(scanWith({{MARK_SOCKET, c.spare}}, &reads), c.deviceBad ? 1u << MARK_SOCKET : 0u);
    EXPECT_EQ(reads, c.reads);

    const auto refused = imageCheck(c.spare, pageWords());
    EXPECT_EQ(refused.has_value(), c.imageBad);
    if (refused) {
        EXPECT_EQ(refused->code, 553u);
    }
}

const Words kAny64(64, BBMARK_WORD_ANY);  // no end code: the spare area bounds the walk

INSTANTIATE_TEST_SUITE_P(
    Cases, NandMarkTable,
    testing::Values(
        // Plain mark word of a 16-bit device (position 0), with the mark mask.
        MarkCase{"plain_word_erased", Geometry::X16, {}, {}, false, false, 1},
        MarkCase{"plain_word_one_bit", Geometry::X16, {}, {0xFFFE}, true, true, 1},
        MarkCase{"plain_other_word_not_the_mark", Geometry::X16, {}, {0xFFFF, 0x0000}, false, false, 1},
        MarkCase{"plain_position_3", Geometry::X16, {}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFF7F}, true, true, 1, 3},
        MarkCase{"plain_position_3_word_0", Geometry::X16, {}, {0x0000}, false, false, 1, 3},
        // Mask 0x00FF leaves the low byte (second byte) out: a word 0x00FF has its high byte 0
        // and is a mark, 0xFF00 is not.
        MarkCase{"plain_mask_00FF_word_00FF", Geometry::X16, {}, {0x00FF}, true, true, 1, -1, 0x00FF},
        MarkCase{"plain_mask_00FF_word_FF00", Geometry::X16, {}, {0xFF00}, false, false, 1, -1, 0x00FF},
        MarkCase{"plain_mask_FF00_word_00FF", Geometry::X16, {}, {0x00FF}, false, false, 1, -1, 0xFF00},
        MarkCase{"plain_mask_FF00_word_FF00", Geometry::X16, {}, {0xFF00}, true, true, 1, -1, 0xFF00},
        // One-byte mark at position 1: the word's first byte with job value 8 = 0, else its second.
        MarkCase{"one_byte_first_marked", Geometry::X16, {}, {0xFFFF, 0x00FF}, true, true, 1, 1, -1, true, 0},
        MarkCase{"one_byte_first_second_ignored", Geometry::X16, {}, {0xFFFF, 0xFF00}, false, false, 1, 1, -1, true,
                 0},
        MarkCase{"one_byte_second_marked", Geometry::X16, {}, {0xFFFF, 0xFF00}, true, true, 1, 1, -1, true, 1},
        MarkCase{"one_byte_second_first_ignored", Geometry::X16, {}, {0xFFFF, 0x00FF}, false, false, 1, 1, -1, true,
                 1},
        // The scheme's descriptor on a 16-bit device.
        MarkCase{"word_all", Geometry::X16, {2, 15}, {0xFFFE}, true, true, 2},
        MarkCase{"word_all_erased", Geometry::X16, {2, 15}, {0xFFFF, 0x0000}, false, false, 2},
        MarkCase{"word_all_two_words", Geometry::X16, {2, 2, 15}, {0xFFFF, 0x7FFF}, true, true, 3},
        MarkCase{"word_any_second_erased", Geometry::X16, {1, 1, 15}, {0x0000, 0xFFFF}, false, false, 2},
        MarkCase{"word_any_none_erased", Geometry::X16, {1, 1, 15}, {0x0000, 0x1234}, true, true, 3},
        // Once every socket is good at an ANY position the walk stops: the ALL word is not read.
        MarkCase{"word_any_first_erased_stops", Geometry::X16, {1, 2, 15}, {0xFFFF, 0x0000}, false, false, 1},
        MarkCase{"skips_then_low_byte_erased", Geometry::X16, {0, 0, 4, 15}, {0x0000, 0x0000, 0x00FF}, false, false,
                 4},
        MarkCase{"skips_then_low_byte_marked", Geometry::X16, {0, 0, 4, 15}, {0xFFFF, 0xFFFF, 0xFF00}, true, true,
                 4},
        MarkCase{"high_byte_all_marked", Geometry::X16, {6, 15}, {0x00FF}, true, true, 2},
        MarkCase{"high_byte_all_low_ignored", Geometry::X16, {6, 15}, {0xFF00}, false, false, 2},
        MarkCase{"low_byte_any_second_erased", Geometry::X16, {3, 3, 15}, {0xFF00, 0x00FF}, false, false, 2},
        MarkCase{"low_byte_any_none_erased", Geometry::X16, {3, 3, 15}, {0xFF00, 0xFE00}, true, true, 3},
        MarkCase{"high_byte_any_marked", Geometry::X16, {5, 15}, {0x0FFF}, true, true, 2},
        // No deciding code: good on the device and in the image; only the bare end code refuses
        // every image page.
        MarkCase{"no_deciding_code", Geometry::X16, {0, 0, 15}, {0x0000, 0x0000}, false, false, 3},
        MarkCase{"end_code_only", Geometry::X16, {15}, {0x0000}, false, true, 1},
        MarkCase{"walk_bounded_by_spare_area", Geometry::X16, kAny64, Words(32, 0x0000), true, true, 32},
        // Default table of a 16-bit small-page device: entry k is spare word k, from word 0 on
        // both sides, whatever the mark position.
        MarkCase{"table_word_0", Geometry::X16_SMALL, {}, {0x0000}, true, true, 7},
        MarkCase{"table_word_1_not_the_mark", Geometry::X16_SMALL, {}, {0xFFFF, 0x0000}, false, false, 7},
        MarkCase{"table_position_3", Geometry::X16_SMALL, {}, {0xFFFF, 0xFFFF, 0xFFFF, 0x0000}, true, true, 8, 3},
        MarkCase{"table_position_3_word_6", Geometry::X16_SMALL, {},
                 {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x0000}, false, false, 8, 3},
        MarkCase{"table_position_3_word_0", Geometry::X16_SMALL, {}, {0x0000}, false, false, 8, 3},
        MarkCase{"table_mask_FF00_low_byte", Geometry::X16_SMALL, {}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFF00}, true, true, 8,
                 3, 0xFF00},
        MarkCase{"table_mask_FF00_high_byte_ignored", Geometry::X16_SMALL, {}, {0xFFFF, 0xFFFF, 0xFFFF, 0x00FF},
                 false, false, 8, 3, 0xFF00},
        MarkCase{"table_mask_00FF_word_00FF", Geometry::X16_SMALL, {}, {0xFFFF, 0xFFFF, 0xFFFF, 0x00FF}, true, true,
                 8, 3, 0x00FF},
        MarkCase{"table_mask_00FF_word_FF00", Geometry::X16_SMALL, {}, {0xFFFF, 0xFFFF, 0xFFFF, 0xFF00}, false,
                 false, 8, 3, 0x00FF},
        // 8-bit devices: a word is one byte, and every code looks at it.
        MarkCase{"x8_plain_byte", Geometry::X8, {}, {0x00}, true, true, 1},
        MarkCase{"x8_plain_position_5", Geometry::X8, {}, {0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, false, false, 1, 5},
        MarkCase{"x8_plain_position_5_marked", Geometry::X8, {}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true, true, 1,
                 5},
        MarkCase{"x8_word_all", Geometry::X8, {2, 15}, {0xFE}, true, true, 2},
        MarkCase{"x8_word_all_erased", Geometry::X8, {2, 15}, {0xFF, 0x00}, false, false, 2},
        MarkCase{"x8_low_byte_all", Geometry::X8, {4, 15}, {0x7F}, true, true, 2},
        MarkCase{"x8_high_byte_all", Geometry::X8, {6, 15}, {0x00}, true, true, 2},
        MarkCase{"x8_high_byte_all_erased", Geometry::X8, {6, 15}, {0xFF}, false, false, 2},
        MarkCase{"x8_word_any_second_erased", Geometry::X8, {1, 1, 15}, {0x00, 0xFF}, false, false, 2},
        MarkCase{"x8_walk_bounded_by_spare_area", Geometry::X8, kAny64, Words(16, 0x00), true, true, 16}),
    [](const testing::TestParamInfo<MarkCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- the device side

TEST_F(NandMarks, AnyPositionsAreJudgedPerSocket)
{
    // {1, 1, 15}: good on a socket as soon as one word reads erased there; the second word is
    // read because the first is erased on some sockets only.
    useScriptedScheme();
    ScriptedScheme::script().descriptor = {1, 1, 15};
    ready();
    u32 reads = 0;
    const u8 bad = scanWith({{0, {0xFFFF, 0x0000}}, {1, {0x0000, 0xFFFF}}, {2, {0x0000, 0x0000}}, {3, {0x1234, 0x5678}}},
                            &reads);
    EXPECT_EQ(bad, 0x0C);
    EXPECT_EQ(reads, 3u);
}

TEST_F(NandMarks, SpecialFlagValueMarksTheActiveSocketsThatHoldIt)
{
    useScriptedScheme();
    ScriptedScheme::script().descriptor = {2, 15};
    host().setFeature("Bad Block Flag Type", 1);
    host().setFeature("Special BB flag", 0x0000);
    host().setRunSockets(0x7);
    ready();
    // Socket 3 is out of the run: its (absent) word would compare equal to nothing.
    const u8 bad = scanWith({{0, {0x0000}}, {1, {0x1234}}, {2, {0xFFFF}}, {3, {0x0000}}}, nullptr);
    EXPECT_EQ(bad, 0x01);
}

TEST_F(NandMarks, SpecialFlagTypeWithoutItsValueIsASetupError)
{
    useScriptedScheme();
    ScriptedScheme::script().descriptor = {2, 15};
    host().setFeature("Bad Block Flag Type", 1);
    ready();
    const auto r = host().call([&] { alg->PowerUp(); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 552u);
    EXPECT_EQ(r.error->text, "Cannot find Special BB mark");
}

TEST_F(NandMarks, DescriptorReadStartsAtTheSpareAreaAndPlainReadAtTheMarkWord)
{
    useScriptedScheme();
    host().setFeature("BB: mark position", 3);
    for (bool withDescriptor : {false, true}) {
        SCOPED_TRACE(withDescriptor);
        ScriptedScheme::script().descriptor = withDescriptor ? Words{0, 0, 0, 2, 15} : Words{};
        ready();
        scanWith({}, nullptr);
        // Page 0 of the mark block: column (low, high), row (low, high).
        const auto t = trace(0);
        bool found = false;
        for (size_t i = 0; i + 4 < t.size() && !found; ++i) {
            if (t[i] == Cycle{CycleKind::Command, 0x00} && t[i + 3] == Cycle{CycleKind::Address, static_cast<u16>(MARK_BLOCK * 4)}) {
                const u32 column = t[i + 1].value | static_cast<u32>(t[i + 2].value) << 8;
                EXPECT_EQ(column, withDescriptor ? 1024u : 1027u);
                found = true;
            }
        }
        EXPECT_TRUE(found);
        destroy();
    }
}

// ---------------------------------------------------------------- the mark position's sources

// A 16-bit small-page device judges its factory mark by the default table; the table decides at
// the effective mark position whatever set it, on the devices and in the image alike.
struct PositionSource {
    const char* name;
    int record;        // BBMarkOption position (-1: none, the constructor's default)
    int setting;       // "BB: mark position" (-1: not set)
    u32 schemeOffset;  // GetBadBlockMarkOffset (0: none)
    bool oneByte;      // one-byte marks
    int byteOrder;     // job value 8
    u32 position;      // the effective mark word
    u16 mark;          // a mark at that word (socket 1, block 3)
    u16 notMark;       // a word that is no mark there (socket 2, block 5)
};

class NandMarkPositionSource : public NandMarks, public testing::WithParamInterface<PositionSource> {
protected:
    void configure() override
    {
        setGeometry(Geometry::X16_SMALL);
        parms.BBMarkOption = GetParam().record >= 0 ? BBMARKOPT_WORD_VALID | static_cast<u32>(GetParam().record) : 0;
    }
    // Page 0 with `value` at the effective mark word, as the scheme hands the image.
    std::vector<u8> imagePage(u16 value) const
    {
        Words spare(params.SpareWordsPerPage, 0xFFFF);
        spare[GetParam().position] = value;
        return pageBytes(spare, pageWords());
    }
};

TEST_P(NandMarkPositionSource, ScanAndImageCheckReadTheMarkWhereItIs)
{
    const PositionSource& c = GetParam();
    useScriptedScheme();
    ScriptedScheme::script().markOffset = c.schemeOffset;
    if (c.setting >= 0)
        host().setFeature("BB: mark position", static_cast<u32>(c.setting));
    host().setParamValue(8, c.byteOrder);
    create(c.oneByte);
    ASSERT_TRUE(initialize().ok);
    ASSERT_EQ(alg->m_BadBlkmarkOffset, c.position);

    device(1)->setFactoryBad(3, c.mark, {0}, c.position);
    device(2)->setFactoryBad(5, c.notMark, {0}, c.position);
    // Spare word 0, the table's own entry, is not the mark unless the position is 0.
    device(3)->setFactoryBad(6, 0x0000, {0}, 0);
    const auto up = host().call([&] { alg->PowerUp(); });
    ASSERT_TRUE(up.ok) << up.error->text;
    const std::vector<u8> found(alg->m_PrimaryBadBlockInfo_p, alg->m_PrimaryBadBlockInfo_p + 8);
    EXPECT_EQ(found, (std::vector<u8>{0, 0, 0, 0x02, 0, 0, 0, 0}));

    // The image check of the program path: the fourth page of a gang request is the one looked at.
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked);
        std::vector<u8> page = imagePage(marked ? c.mark : c.notMark);
        std::vector<u8> erased = imagePage(0xFFFF);
        u8* bufs[4] = {erased.data(), erased.data(), erased.data(), page.data()};
        const auto r = host().call(
            [&] { alg->ImageMarkCheck(pageWords(), bufs, BadBlockMgr::DATA_MODE_GANG, 0, 0); });
        EXPECT_EQ(!r.ok, marked);
        if (!r.ok) {
            EXPECT_EQ(r.error->code, 553u);
            EXPECT_EQ(r.error->text, "Datafile has invalid bad block mark: blk=0, page=0 BBmark != NULL i =  " +
                                         std::to_string(c.position) + "\n");
        }
    }
    // A spare word 0 that is not erased is data there.
    std::vector<u8> wordZero = pageBytes({0x0000}, pageWords());
    u8* bufs[4] = {wordZero.data(), wordZero.data(), wordZero.data(), wordZero.data()};
    EXPECT_TRUE(host().call([&] { alg->ImageMarkCheck(pageWords(), bufs, BadBlockMgr::DATA_MODE_GANG, 0, 1); }).ok);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, NandMarkPositionSource,
    testing::Values(
        PositionSource{"device_record", 3, -1, 0, false, 0, 3, 0x0000, 0xFFFF},
        PositionSource{"setting", -1, 4, 0, false, 0, 4, 0x1234, 0xFFFF},
        PositionSource{"setting_over_the_record", 3, 6, 0, false, 0, 6, 0x0000, 0xFFFF},
        PositionSource{"scheme", -1, -1, 5, false, 0, 5, 0xFFFE, 0xFFFF},
        PositionSource{"scheme_over_the_record", 3, -1, 7, false, 0, 7, 0x0000, 0xFFFF},
        // One-byte marks: word 2 by default, its first byte for job value 8 = 0, else its second;
        // the other byte of the word is no mark.
        PositionSource{"one_byte_first", -1, -1, 0, true, 0, 2, 0x00FF, 0xFF00},
        PositionSource{"one_byte_second", -1, -1, 0, true, 1, 2, 0xFF00, 0x00FF},
        PositionSource{"one_byte_record_position", 4, -1, 0, true, 0, 4, 0x7FFF, 0xFF7F}),
    [](const testing::TestParamInfo<PositionSource>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- the image side

TEST_F(NandMarks, RefusedImagePageNamesBlockPageSocketAndEntry)
{
    useScriptedScheme();
    ScriptedScheme::script().descriptor = {1, 1, 15};
    ready();
    const auto e = imageCheck({0x0000, 0x00FF}, 1056, 2);
    ASSERT_TRUE(e.has_value());
    const std::string text = "Datafile has invalid bad block mark: blk=5, page=1 skt=2 BBmark != NULL i =  1\n";
    EXPECT_EQ(e->text, text);
    EXPECT_EQ(host().eventLog().back(), text);

    ScriptedScheme::script().descriptor = {15};
    const auto end = imageCheck({}, 1056, 0);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->text, "Datafile has invalid bad block mark: blk=5, page=1 skt=0 BBmark != NULL i =  0\n");

    // A descriptor without end code stops at the last spare word.
    ScriptedScheme::script().descriptor = kAny64;
    const auto bounded = imageCheck(Words(32, 0x0000), 1056, 3);
    ASSERT_TRUE(bounded.has_value());
    EXPECT_EQ(bounded->text, "Datafile has invalid bad block mark: blk=5, page=1 skt=3 BBmark != NULL i =  31\n");
}

TEST_F(NandMarks, GangImageCheckLooksAtTheFourthPageOnly)
{
    useScriptedScheme();
    ScriptedScheme::script().descriptor = {2, 15};
    ready();
    for (int s = 0; s < 3; ++s)
        EXPECT_FALSE(imageCheck({0x0000}, 1056, s, BadBlockMgr::DATA_MODE_GANG).has_value()) << s;
    const auto e = imageCheck({0x0000}, 1056, 3, BadBlockMgr::DATA_MODE_GANG);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->text, "Datafile has invalid bad block mark: blk=5, page=1 BBmark != NULL i =  0\n");
}

TEST_F(NandMarks, ImageCheckPassesOverWhatItNeedNotOrCannotSee)
{
    useScriptedScheme();
    ScriptedScheme::script().descriptor = {0, 0, 2, 15};
    ready();
    const Words marked = {0xFFFF, 0xFFFF, 0x0000};
    ASSERT_TRUE(imageCheck(marked, 1056).has_value());
    // Page data without the mark word: the descriptor is walked no further than the data.
    EXPECT_FALSE(imageCheck(marked, 1026).has_value());
    // Main area only.
    EXPECT_FALSE(imageCheck(marked, 1024).has_value());
    // After a successful pass the marks are known to be checked.
    alg->m_bImageMarksChecked = true;
    EXPECT_FALSE(imageCheck(marked, 1056).has_value());
    alg->m_bImageMarksChecked = false;
    // Page pointers left out (sockets without data) are skipped.
    u8* none[4] = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_TRUE(host()
                    .call([&] {
                        alg->CheckImageBadBlkmark(1056, none, BadBlockMgr::DATA_MODE_PER_DUT, 0, 0,
                                                  alg->MarkDescriptorGet());
                    })
                    .ok);
}

TEST_F(NandMarks, PlainImageMarkReportNamesTheAdjustedOffset)
{
    host().setFeature("BB: mark position", 1);
    host().setParamValue(8, 1);
    create(true);
    ASSERT_TRUE(initialize().ok);
    const auto e = imageCheck({0xFFFF, 0xFF00}, 1056);
    ASSERT_TRUE(e.has_value());
    const std::string detail =
        "m_DataWidth = 16, m_bUse8BitBadBlockMarking = 1, adjustedBBMarkOffset = 3, m_BadBlkmarkOffset = 1\n";
    EXPECT_EQ(e->text, detail);
    const auto& log = host().eventLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Datafile has invalid bad block mark: blk=5, page=1\n");
    EXPECT_EQ(log.back(), detail);
}

}  // namespace
