// The one-time-programmable areas: program, verify, read and blank check of each area through its
// entry sequence and address layout, the area's place in the image window, the host's selection,
// failure reports, and the lookup of an area's host sector in the sector groups.
#include <functional>
#include <string>
#include <vector>

#include "tests/nand/OtpFixture.h"

namespace {

using namespace testkit;
using namespace nandtest;
using Items = std::vector<u16>;

// Page length in bus words, 1056 on both bus widths here: the expected pages of the x8 cases hold
// the same number of entries, each one byte wide.
constexpr u32 kPageWords = 1024 + 32;
constexpr u32 kOtpSectorWords = 48;

// Sector groups of a device of `blocks` blocks followed by two OTP sectors of 48 words.
std::vector<DEVSECTORGROUPS> groupsWithOtp(u32 blocks, u32 pagesPerBlock)
{
    // With 4 pages to a block this gives 4 * 1056 = 4224 words.
    const u32 blockWords = pagesPerBlock * kPageWords;
    // The second group starts at the word where the blocks end, and the group walk numbers its
    // sectors straight after them: for 8 blocks the OTP sectors are 8 and 9, for 80 blocks they
    // are 80 and 81. A test's area records must name those numbers. The zero group ends the list.
    return {{0, 0, blockWords, blocks}, {0, blocks * blockWords, kOtpSectorWords, 2}, {0, 0, 0, 0}};
}

// Image bytes of n words: a pattern that differs in every byte and holds no erased byte.
std::vector<u8> pattern(size_t bytes, u8 seed)
{
    std::vector<u8> v(bytes);
    // The remainder by 0xFF lies between 0 and 254, so 0xFF cannot occur and programmed data can't
    // be mistaken for erased cells. The step of 7 shares no factor with 255, so the values repeat
    // only after 255 bytes. A page of 2112 bytes is no multiple of that, so data shifted by a page
    // still shows.
    for (size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<u8>((seed + 7 * i) % 0xFF);
    return v;
}

// The bus words of image bytes: big-endian pairs on x16, one byte each on x8.
Items wordsOf(const u8* bytes, size_t words, bool x16)
{
    Items w(words);
    // On x16 the bytes 0x21, 0x28 become the word 0x2128, and the caller must supply two bytes for
    // each word. On x8 the high half of the word stays zero.
    for (size_t k = 0; k < words; ++k)
        w[k] = x16 ? static_cast<u16>(bytes[2 * k] << 8 | bytes[2 * k + 1]) : bytes[k];
    return w;
}

// ---------------------------------------------------------------- access per address style

struct StyleCase {
    const char* name;
    u32 width;
    u32 style;
    u32 pagesPerBlock;
    u32 blocks;
    // Host sector, block, page and column, in that order; the sector places the data in the image,
    // the other three place it in the device.
    NAND_OTP_Area area;
    // Tested against OTP_READ_CONFIRM and OTP_PROG_CONFIRM; a flag that is not set means the
    // access must show no confirm command at all.
    u8 cmdFlags;
    std::vector<u16> address;  // the address cycles, the same on every socket
    // Block shifted left by 12, or'ed with the page, plus the column. For block 1, page 2, column
    // 0x45 that is 0x1002 + 0x45 = 0x1047, and a failing word adds its index within the area.
    u32 report;                // report address of word 0
};

// Builds the device record from the test parameter. It has a single area, so each operation must
// leave exactly one access in a socket's trace, while the sector groups still hold two OTP
// sectors. The second sector has no area and serves to show that nothing outside the area's own
// sector is moved.
class OtpStyle : public OtpFixture, public testing::WithParamInterface<StyleCase> {
protected:
    OtpSetup setup() const override
    {
        const StyleCase& c = GetParam();
        OtpSetup o;
        o.dataWidth = c.width;
        o.aleStyle = c.style;
        o.pagesPerBlock = c.pagesPerBlock;
        o.blocks = c.blocks;
        o.cmdFlags = c.cmdFlags;
        o.areas = {c.area};
        o.groups = groupsWithOtp(c.blocks, c.pagesPerBlock);
        return o;
    }
};

// Runs the four operations on the same devices in a fixed order: the blank check needs the area
// still erased, the verify and the read need what the program step left. Traces are cleared
// between steps so that the access counts and pauses belong to one operation.
TEST_P(OtpStyle, BlankCheckProgramVerifyAndReadThroughTheEntrySequence)
{
    const StyleCase& c = GetParam();
    const bool x16 = c.width == 16;
    // Image bytes per bus word; the same 48-word sector takes 96 bytes on x16 and 48 on x8.
    const size_t step = x16 ? 2 : 1;
    const std::vector<u16> readConfirm = (c.cmdFlags & OTP_READ_CONFIRM) ? std::vector<u16>{0x30} : std::vector<u16>{};
    const std::vector<u16> progConfirm = (c.cmdFlags & OTP_PROG_CONFIRM) ? std::vector<u16>{0x10} : std::vector<u16>{};
    poweredUp();

    // Erased: the blank check reads the area on every socket and reports nothing.
    auto r = blankCheckOtp();
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(host().failReports().empty());
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const std::vector<Access> a = accessesOn(k);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].command, 0x00);
        EXPECT_EQ(a[0].address, c.address);
        EXPECT_EQ(a[0].confirms, readConfirm);
        EXPECT_EQ(a[0].dataOut, kOtpSectorWords);
        // Without this the program step below would find two accesses in the trace and fail its
        // size check.
        device(k)->clearTrace();
    }
    host().clearTrace();

    // The window holds both OTP sectors; the area's sector is the first.
    std::vector<u8> image = pattern(2 * kOtpSectorWords * step, 0x21);
    const u32 sector = c.area.Sector;
    ImagePageInfo w = window(image.data(), image.size(), 0, sector, 2);
    r = programOtp(w);
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, 0);
    const Items data = wordsOf(image.data(), kOtpSectorWords, x16);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const std::vector<Access> a = accessesOn(k);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].command, 0x80);
        EXPECT_EQ(a[0].address, c.address);
        EXPECT_EQ(a[0].dataIn, kOtpSectorWords);
        EXPECT_EQ(a[0].confirms, progConfirm);
        // The device's OTP page holds the data from the column on, nothing else.
        Items expected(kPageWords, x16 ? 0xFFFF : 0xFF);
        // The column is the word index in the page, so column 0x123 puts the data at words 291 to
        // 338. The mask keeps the low 16 bits, which is the whole column in each case of the
        // table.
        std::copy(data.begin(), data.end(), expected.begin() + (c.area.Column & 0xFFFF));
        EXPECT_EQ(device(k)->readOtpPage(0, 0, 0), expected);
        device(k)->clearTrace();
    }
    // Counted since the host trace was cleared after the blank check: programming makes the short
    // pause once for its one area and does not make the long one that the read makes.
    EXPECT_EQ(hostTraceCount("DelayMs(5)"), 1u);
    EXPECT_EQ(hostTraceCount("DelayUs(50000)"), 0u);
    EXPECT_TRUE(debug.has("StdNand::ProgramOTP() sector #0\n"));

    // Socket 2 holds one word wrong: reported at word 5 with the expected value.
    Items wrong = device(2)->readOtpPage(0, 0, 0);
    // The mask must really change the word. Word 5 is 0x676E on x16 and becomes 0x006E; on x8 it
    // is 0x44 and becomes 0x04. The page was read back first, so its other words stay correct and
    // only one report may follow.
    wrong[(c.area.Column & 0xFFFF) + 5] &= x16 ? 0x00FF : 0x0F;
    device(2)->setOtpPage(0, 0, 0, wrong);
    r = verifyOtp(w);
    ASSERT_TRUE(r.ok) << r.error->text;
    // One failing socket does not fail the call, since three sockets still pass; the mismatch
    // shows up in the reports alone.
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    const sim::FailReport f = host().failReports()[0];
    EXPECT_EQ(f.op, AlgorithmTypes::VERIFY);
    EXPECT_EQ(f.socket, 2);
    EXPECT_EQ(f.address, c.report + 5);
    // The report carries the word the image asks for, not the damaged word read from the device.
    EXPECT_EQ(f.data, data[5]);
    const std::vector<Access> v = accessesOn(0);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].command, 0x00);
    EXPECT_EQ(v[0].address, c.address);
    EXPECT_EQ(v[0].confirms, readConfirm);
    EXPECT_EQ(v[0].dataOut, kOtpSectorWords);
    EXPECT_TRUE(debug.has("StdNand_MT29FOTP::VerifyOTP() sector #0\n"));

    // Read: the single-socket port's socket (the lowest active one) into the window, word by
    // word at the device's width; the bytes after the area stay as they were.
    for (int k = 0; k < 4; ++k)
        device(k)->clearTrace();
    host().clearTrace();
    // The zero fill makes untouched bytes visible: the second sector's 48 words must still be zero
    // after the read, although the image holds pattern data there.
    std::vector<u8> back(image.size(), 0x00);
    ImagePageInfo rw = window(back.data(), back.size(), 0, sector, 2);
    r = readOtp(rw);
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, 0);
    std::vector<u8> expectedBack(back.size(), 0x00);
    std::copy(image.begin(), image.begin() + static_cast<long>(kOtpSectorWords * step), expectedBack.begin());
    EXPECT_EQ(back, expectedBack);
    EXPECT_EQ(accessesOn(0).at(0).dataOut, kOtpSectorWords);
    // Socket 1 receives the same read command but no data cycles, since a read takes its data from
    // one socket. The at(0) calls also demand that both sockets show an access.
    EXPECT_EQ(accessesOn(1).at(0).dataOut, 0u);
    EXPECT_EQ(hostTraceCount("DelayUs(50000)"), 1u);
    EXPECT_EQ(hostTraceCount("DelayMs(5)"), 1u);
    EXPECT_TRUE(debug.has("StdNand::ReadOTP() sector #0\n"));
}

// Row is block * pages per block + page, sent low byte first after the column. Block 5, page 3 of
// 4-page blocks gives 23, so style 3 sends 0x17, 0x00, 0x00. The table covers styles with one
// column cycle (0 and 1) and with two (2, 3 and 7), and with two row cycles (0 and 2) and with
// three (1, 3 and 7).
INSTANTIATE_TEST_SUITE_P(
    Styles, OtpStyle,
    testing::Values(
        // Column 0x0123, row 0x00001040 (block 65 of 64 pages).
        StyleCase{"x16_style2_both_confirms", 16, 2, 64, 80, {80, 65, 0, 0x0123}, 0x3, {0x23, 0x01, 0x40, 0x10},
                  (65u << 12) + 0x123},
        StyleCase{"x16_style0_no_confirm", 16, 0, 4, 8, {8, 1, 2, 0x45}, 0x0, {0x45, 0x06, 0x00}, 0x1002 + 0x45},
        StyleCase{"x16_style1_read_confirm", 16, 1, 4, 8, {8, 3, 1, 0x21}, 0x1, {0x21, 0x0D, 0x00, 0x00},
                  0x3001 + 0x21},
        StyleCase{"x16_style3_program_confirm", 16, 3, 4, 8, {8, 5, 3, 0x0102}, 0x2, {0x02, 0x01, 0x17, 0x00, 0x00},
                  0x5003 + 0x102},
        StyleCase{"x8_style2_both_confirms", 8, 2, 4, 8, {8, 2, 0, 0x0207}, 0x3, {0x07, 0x02, 0x08, 0x00},
                  0x2000 + 0x207},
        StyleCase{"x8_style7_no_confirm", 8, 7, 4, 8, {8, 7, 3, 0x0033}, 0x0, {0x33, 0x00, 0x1F, 0x00, 0x00},
                  0x7003 + 0x33}),
    [](const testing::TestParamInfo<StyleCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- the window and the selection

// The device file's kind of sector list (first and last block only): each host sector is one
// block, so an area's data lies a whole number of blocks into the window.
TEST_F(OtpFixture, AreasAreFoundInTheWindowByTheirSectorsBlockSize)
{
    poweredUp();
    const u32 blockWords = 4 * kPageWords;
    // 4224 words of two bytes, so each host sector is 8448 bytes of the window.
    const size_t sectorBytes = blockWords * 2;
    // Sectors 6 to 9; the areas' parts hold data up to their page's end, then erased bytes.
    std::vector<u8> image(4 * sectorBytes, 0x00);
    std::vector<u8> expected0 = pattern(kPageWords * 2, 0x31);
    // Area 1 starts at column 0x10, which leaves 1056 - 16 = 1040 words up to the end of its page.
    std::vector<u8> expected1 = pattern((kPageWords - 0x10) * 2, 0x52);
    // Sectors 6 and 7 stay zero and belong to no area, so picking data from the wrong sector would
    // show as zeros. The rest is erased first, because the bytes behind each pattern must match
    // what a read beyond the page end delivers.
    std::fill(image.begin() + static_cast<long>(2 * sectorBytes), image.end(), 0xFF);
    std::copy(expected0.begin(), expected0.end(), image.begin() + static_cast<long>(2 * sectorBytes));
    std::copy(expected1.begin(), expected1.end(), image.begin() + static_cast<long>(3 * sectorBytes));
    // The window starts at sector 6, so sector 8 lies two sectors in, at byte 16896 of the buffer,
    // and sector 9 at byte 25344.
    ImagePageInfo w = window(image.data(), image.size(), static_cast<u32>(6 * sectorBytes), 6, 4);

    auto r = programOtp(w);
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, 0);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(device(k)->readOtpPage(0, 0, 0), wordsOf(expected0.data(), kPageWords, true));
        Items area1(kPageWords, 0xFFFF);
        const Items d1 = wordsOf(expected1.data(), kPageWords - 0x10, true);
        std::copy(d1.begin(), d1.end(), area1.begin() + 0x10);
        EXPECT_EQ(device(k)->readOtpPage(0, 1, 0), area1);
        // Each area takes its sector's whole size, and the device drops what passes the page end.
        const std::vector<Access> a = accessesOn(k);
        ASSERT_EQ(a.size(), 2u);
        // 4224 words are sent to a page of 1056, so three quarters of the transfer is the erased
        // filler behind the pattern.
        EXPECT_EQ(a[0].dataIn, blockWords);
        EXPECT_EQ(a[1].address, (std::vector<u16>{0x10, 0x00, 0x04, 0x00}));
    }
    EXPECT_TRUE(debug.has("StdNand::ProgramOTP() sector #0\n"));
    EXPECT_TRUE(debug.has("StdNand::ProgramOTP() sector #1\n"));

    r = verifyOtp(w);
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(host().failReports().empty());

    host().clearTrace();
    std::vector<u8> back(image.size(), 0x00);
    ImagePageInfo rw = window(back.data(), back.size(), static_cast<u32>(6 * sectorBytes), 6, 4);
    r = readOtp(rw);
    ASSERT_TRUE(r.ok) << r.error->text;
    // The read fills the two OTP sectors completely, data first and then 0xFFFF for the words past
    // the page end. The two block sectors before them must keep the zeros the buffer began with.
    std::vector<u8> expectedBack = image;
    std::fill(expectedBack.begin(), expectedBack.begin() + static_cast<long>(2 * sectorBytes), 0x00);
    EXPECT_EQ(back, expectedBack);
    // One settling pause per call, one short pause per area.
    EXPECT_EQ(hostTraceCount("DelayUs(50000)"), 1u);
    EXPECT_EQ(hostTraceCount("DelayMs(5)"), 2u);
}

struct SelectionCase {
    const char* name;
    u32 firstSector;
    u32 numSectors;
    // Becomes the host's flag for sector 9; when false, area 1 must be skipped even if its sector
    // lies in the window.
    bool sector9Selected;
    // Turns on the host feature that makes the blank check read areas whose sector is not
    // selected. Program, verify and read still skip them.
    bool force;
    std::vector<u16> windowRows;  // rows program, verify and read reach
    // Differs from the window's rows because the blank check gets no window: areas outside it are
    // still checked, and the selection alone decides unless the check is forced.
    std::vector<u16> blankRows;   // rows the blank check reaches
};

class OtpSelection : public OtpFixture, public testing::WithParamInterface<SelectionCase> {
protected:
    // The rows of the accesses on socket 0 (style 2: address bytes 2 and 3).
    std::vector<u16> rowsReached()
    {
        std::vector<u16> rows;
        // The low row byte comes first, so the bytes 0x04, 0x00 give row 4. An access with fewer
        // than four address cycles makes at() throw and fails the test.
        for (const Access& a : accessesOn(0))
            rows.push_back(static_cast<u16>(a.address.at(2) | a.address.at(3) << 8));
        // Clearing here lets each call of this helper report just the operation run since the
        // previous one, so it must be called once after every operation.
        device(0)->clearTrace();
        return rows;
    }
};

TEST_P(OtpSelection, WindowAndHostSelectionChooseTheAreas)
{
    const SelectionCase& c = GetParam();
    if (c.force)
        host().setFeature("Force OTP Blank Check", 1);
    poweredUp();
    host().SetBlockFlag(1, 9, c.sector9Selected ? 1 : 0);
    const size_t sectorBytes = 4 * kPageWords * 2;
    // An erased image keeps the OTP pages blank through the program step, so the blank check that
    // runs last can still return 0.
    std::vector<u8> image(c.numSectors * sectorBytes, 0xFF);
    ImagePageInfo w = window(image.data(), image.size(), 0, c.firstSector, c.numSectors);

    auto r = programOtp(w);
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(rowsReached(), c.windowRows);
    r = verifyOtp(w);
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(rowsReached(), c.windowRows);
    // The buffer that was programmed is reused as the read target; this test looks at the rows
    // reached, not at the data.
    r = readOtp(w);
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(rowsReached(), c.windowRows);
    r = blankCheckOtp();
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(rowsReached(), c.blankRows);
    EXPECT_TRUE(host().failReports().empty());
}

// Area 0 (sector 8) is row 2, area 1 (sector 9) row 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtpSelection,
    testing::Values(SelectionCase{"both_in_window", 8, 2, true, false, {2, 4}, {2, 4}},
                    SelectionCase{"second_outside_window", 8, 1, true, false, {2}, {2, 4}},
                    SelectionCase{"no_area_in_window", 0, 8, true, false, {}, {2, 4}},
                    SelectionCase{"window_ends_before_first", 6, 2, true, false, {}, {2, 4}},
                    SelectionCase{"second_not_selected", 8, 2, false, false, {2}, {2}},
                    SelectionCase{"forced_blank_check", 8, 2, false, true, {2}, {2, 4}}),
    [](const testing::TestParamInfo<SelectionCase>& i) { return std::string(i.param.name); });

// An empty or absent area list counts as success, not as an error, and must cause neither bus
// cycles nor pauses.
TEST_F(OtpFixture, NoAreasNothingHappens)
{
    poweredUp();
    std::vector<u8> image(16, 0xFF);
    ImagePageInfo w = window(image.data(), image.size(), 0, 8, 2);
    // NumAreas 0 or below, and a device without OTP info.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        if (variant < 2)
            otp.NumAreas = variant == 0 ? 0 : -1;
        else
            alg->m_pOtpInfo = nullptr;
        debug.clear();
        for (const auto& r : {programOtp(w), verifyOtp(w), readOtp(w)}) {
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.result, 0);
        }
        const auto r = blankCheckOtp();
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.result, 0);
        // The blank check writes its first and its closing message even with no area to read,
        // while the other three operations write nothing, as this exact comparison shows.
        EXPECT_EQ(debug.pieces(), (std::vector<std::string>{"StdNand::BlankCheckOTP()\n",
                                                   "StdNand::BlankCheck()  BlankCheck OTP pages finished\n"}));
        EXPECT_TRUE(trace(0).empty());
        EXPECT_TRUE(host().trace().empty());
    }
}

// ---------------------------------------------------------------- failures

TEST_F(OtpFixture, BlankCheckReportsEachNonBlankWordAndFailsWhenNoSocketIsLeft)
{
    poweredUp();
    // Socket 1: word 3 of area 1 (column 0x10) programmed.
    Items page(kPageWords, 0xFFFF);
    // The column is added because reports and tests count words from the area's start: page word
    // 19 is word 3 of area 1.
    page[0x10 + 3] = 0x1234;
    device(1)->setOtpPage(0, 1, 0, page);
    auto r = blankCheckOtp();
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    const sim::FailReport f = host().failReports()[0];
    EXPECT_EQ(f.op, AlgorithmTypes::BLANKCHECK);
    EXPECT_EQ(f.socket, 1);
    EXPECT_EQ(f.address, (1u << 12) + 0x10 + 3);
    // The erased value is reported as the expected one; the 0x1234 found on the device does not
    // appear.
    EXPECT_EQ(f.data, 0xFFFF);
    EXPECT_TRUE(debug.has("StdNand::BlankCheck()  BlankCheck OTP pages finished\n"));

    // Every other socket not blank at word 0 of area 0: no socket left.
    Items first(kPageWords, 0xFFFF);
    first[0] = 0xFFFE;
    // Socket 1 has failed already, so these three are the last active ones.
    for (int k : {0, 2, 3})
        device(k)->setOtpPage(0, 0, 0, first);
    debug.clear();
    r = blankCheckOtp();
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, ALG_RESULT_BLANK_FAIL);
    // The first call's report is still at index 0, hence four in total and a loop that starts at
    // 1. Socket 1 is not reported a second time although its word is still programmed.
    ASSERT_EQ(host().failReports().size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(host().failReports()[i].op, AlgorithmTypes::BLANKCHECK);
        EXPECT_EQ(host().failReports()[i].address, 2u);  // block 0, page 2, column 0, word 0
    }
    // The closing message is written only when the walk over the areas gets to its end; here it
    // stops in area 0.
    EXPECT_FALSE(debug.has("StdNand::BlankCheck()  BlankCheck OTP pages finished\n"));
}

TEST_F(OtpFixture, VerifyFailsWhenNoSocketIsLeft)
{
    poweredUp();
    const size_t sectorBytes = 4 * kPageWords * 2;
    std::vector<u8> image(2 * sectorBytes, 0xFF);
    // Byte 14 is the high half of word 7, so the image asks for 0x00FF while the devices hold
    // 0xFFFF. Each of the four sockets therefore fails at the same word.
    image[2 * 7] = 0x00;  // area 0, word 7: programmed in the image, erased on the devices
    ImagePageInfo w = window(image.data(), image.size(), 0, 8, 2);
    const auto r = verifyOtp(w);
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, ALG_RESULT_VERIFY_FAIL);
    ASSERT_EQ(host().failReports().size(), 4u);
    for (const sim::FailReport& f : host().failReports()) {
        EXPECT_EQ(f.op, AlgorithmTypes::VERIFY);
        EXPECT_EQ(f.address, 2u + 7);
        EXPECT_EQ(f.data, 0x00FF);
    }
    // The walk stopped: area 1 was not read.
    EXPECT_EQ(accessesOn(0).size(), 1u);
}

// Program turns a failed reset into its own failure code, while the other three operations return
// the reset code. Callers that look for the reset code will not see it from a program call.
TEST_F(OtpFixture, AFailedDieResetEndsEachOperationWithItsCode)
{
    poweredUp();
    std::vector<u8> image(2 * 4 * kPageWords * 2, 0xFF);
    ImagePageInfo w = window(image.data(), image.size(), 0, 8, 2);
    struct Case {
        const char* op;
        std::function<sim::CallResult<int>()> run;
        int code;
    };
    const Case cases[] = {
        {"program", [&] { return programOtp(w); }, ALG_RESULT_PROGRAM_FAIL},
        {"verify", [&] { return verifyOtp(w); }, ALG_RESULT_RESET_FAIL},
        {"read", [&] { return readOtp(w); }, ALG_RESULT_RESET_FAIL},
        {"blank check", [&] { return blankCheckOtp(); }, ALG_RESULT_RESET_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        host().prepareRun();
        for (int k = 0; k < 4; ++k) {
            // Each case starts with freshly powered devices that then stay busy. The trace is
            // cleared last, so the check below sees nothing but what this operation sent.
            device(k)->setPowered(false);
            device(k)->setPowered(true);
            device(k)->setStuckBusy(0);
            device(k)->clearTrace();
        }
        const auto r = c.run();
        ASSERT_TRUE(r.ok) << r.error->text;
        EXPECT_EQ(r.result, c.code);
        // Stopped at the reset: no entry sequence reached the devices.
        EXPECT_TRUE(accessesOn(0).empty());
    }
}

// ---------------------------------------------------------------- records that do not fit

TEST_F(OtpFixture, EntryCommandsMustFitTheirArray)
{
    poweredUp();
    std::vector<u8> image(2 * 4 * kPageWords * 2, 0xFF);
    ImagePageInfo w = window(image.data(), image.size(), 0, 8, 2);
    // One more than the array holds. The count is checked before anything reaches the bus, which
    // the empty trace confirms for each of the four operations.
    otp.NumEntryCmds = 15;
    for (int op = 0; op < 4; ++op) {
        SCOPED_TRACE(op);
        const auto r = op == 0 ? programOtp(w) : op == 1 ? verifyOtp(w) : op == 2 ? readOtp(w) : blankCheckOtp();
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, 552u);
        EXPECT_EQ(r.error->text, "OTP info: 15 entry commands, at most 14 fit");
        EXPECT_TRUE(trace(0).empty());
    }
    // The count fits again, so the refusal that follows comes from the missing area list and not
    // from the entry commands.
    otp.NumEntryCmds = 4;
    otp.Areas = nullptr;
    const auto r = blankCheckOtp();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 552u);
}

class OtpFourteenEntryCommands : public OtpFixture {
protected:
    OtpSetup setup() const override
    {
        OtpSetup o;
        o.entry = {0x29, 0x17, 0x04, 0x19, 0x3A, 0x5B, 0x6C, 0x7D, 0x8E, 0x9F, 0xA1, 0xB2, 0xC3, 0xD4};
        return o;
    }
};

TEST_F(OtpFourteenEntryCommands, AFullArrayIsSentWhole)
{
    poweredUp();
    // Taken before the call so that the comparison covers the entry sequence alone, whatever the
    // counter held after power-up.
    const u64 errors = device(3)->stats().protocolErrors;
    const auto r = blankCheckOtp();
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(accessesOn(3).size(), 2u);
    EXPECT_EQ(device(3)->stats().protocolErrors, errors);
    // A direct call leaves the device in OTP mode, unlike the host's complete operations, after
    // which the OtpJob tests expect it to have left that mode.
    EXPECT_TRUE(device(3)->inOtpMode());
}

TEST_F(OtpFixture, AnAreaOutsideTheWindowOrTheDeviceIsRefused)
{
    poweredUp();
    const size_t sectorBytes = 4 * kPageWords * 2;
    std::vector<u8> image(3 * sectorBytes, 0xFF);
    struct Case {
        const char* name;
        size_t bytes;  // window length
        u32 numSectors;
        NAND_OTP_Area area1;
        u32 code;
        const char* text;
    };
    // Each case breaks one thing. Two sectors need 16896 bytes, so a window of 16895 cuts the last
    // byte of sector 9. Sector 10 is refused with a window of three sectors, because an area
    // outside the window's sector range would be skipped and not looked up. Block 8 is one past
    // the last of the blocks 0 to 7.
    const Case cases[] = {
        {"window one byte short", 2 * sectorBytes - 1, 2, {9, 1, 0, 0x10}, 40, "OTP sector #9 outside the image window"},
        // The record has ten host sectors: 0 to 9.
        {"sector past the device's sectors", 3 * sectorBytes, 3, {10, 1, 0, 0x10}, 552, "OTP sector #10 not found"},
        {"block past the device", 2 * sectorBytes, 2, {9, 8, 0, 0x10}, 552, "OTP area #1: block 8 outside the device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the second area changes; area 0 stays valid, which is what lets the test show that
        // a later misfit also stops an earlier area.
        areas[1] = c.area1;
        for (int k = 0; k < 4; ++k)
            device(k)->clearTrace();
        ImagePageInfo w = window(image.data(), c.bytes, 0, 8, c.numSectors);
        const auto r = programOtp(w);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, c.code);
        EXPECT_EQ(r.error->text, c.text);
        // Every area is checked before the first is touched: area 0, which fits, was not
        // programmed either.
        EXPECT_EQ(accessesOn(0).size(), 0u);
    }
}

// ---------------------------------------------------------------- sector groups

TEST(SectorGroupFind, WalksTheGroupsAndStopsAtAnEmptyGroupOrTheLimit)
{
    const DEVSECTORGROUPS groups[] = {
        {0, 0x1000, 0x100, 4},   // sectors 0-3
        {1, 0x0010, 0x40, 2},    // sectors 4-5, above 4 G words
        {0, 0x9000, 0x20, 0},    // no sectors: the walk ends here
        {0, 0xA000, 0x20, 3},
        {0, 0, 0, 0},
    };
    // The zero-size group in the middle ends the walk, so sector 7, which would be the first of
    // the third group if the five sectors were counted, is not found either.
    const DEVSECTORGROUPS zeroSize[] = {{0, 0x1000, 0x100, 2}, {0, 0x2000, 0, 5}, {0, 0x3000, 0x10, 5}};
    struct Case {
        const DEVSECTORGROUPS* groups;
        u32 sector;
        u32 limit;
        bool found;
        u64 addr;
        u32 words;
    };
    // The address is the group's start plus the index within the group times its size: sector 3 is
    // 0x1000 + 3 * 0x100 = 0x1300. A group's first field is the upper half of the word address, so
    // sector 5 is 0x100000010 + 0x40. A limit of 1 examines one group and misses sector 4, a limit
    // of 2 reaches it.
    const Case cases[] = {
        {groups, 0, StdNand::SECTOR_GROUPS_MAX, true, 0x1000, 0x100},
        {groups, 3, StdNand::SECTOR_GROUPS_MAX, true, 0x1300, 0x100},
        {groups, 4, StdNand::SECTOR_GROUPS_MAX, true, 0x100000010ull, 0x40},
        {groups, 5, StdNand::SECTOR_GROUPS_MAX, true, 0x100000050ull, 0x40},
        {groups, 6, StdNand::SECTOR_GROUPS_MAX, false, 0, 0},
        {groups, 0xFFFFFFFF, StdNand::SECTOR_GROUPS_MAX, false, 0, 0},
        {groups, 4, 1, false, 0, 0},
        {groups, 4, 2, true, 0x100000010ull, 0x40},
        {zeroSize, 1, StdNand::SECTOR_GROUPS_MAX, true, 0x1100, 0x100},
        {zeroSize, 2, StdNand::SECTOR_GROUPS_MAX, false, 0, 0},
        {zeroSize, 7, StdNand::SECTOR_GROUPS_MAX, false, 0, 0},
        {nullptr, 0, StdNand::SECTOR_GROUPS_MAX, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sector " << c.sector << " limit " << c.limit);
        u64 addr = 0;
        u32 words = 0;
        EXPECT_EQ(StdNand::SectorGroupFind(c.groups, c.sector, &addr, &words, c.limit), c.found);
        // The outputs are compared only for a sector that was found; callers get no promise about
        // them otherwise.
        if (c.found) {
            EXPECT_EQ(addr, c.addr);
            EXPECT_EQ(words, c.words);
        }
    }
}

struct GroupsCase {
    const char* name;
    std::vector<DEVSECTORGROUPS> groups;
    const char* error;  // nullptr: found
};

class OtpGroups : public OtpFixture, public testing::WithParamInterface<GroupsCase> {
protected:
    OtpSetup setup() const override
    {
        OtpSetup o;
        o.groups = GetParam().groups;
        return o;
    }
};

TEST_P(OtpGroups, TheAreasSectorsComeFromTheGroupWalk)
{
    poweredUp();
    std::vector<u8> image(2 * kOtpSectorWords * 2, 0xFF);
    ImagePageInfo w = window(image.data(), image.size(), 0, 8, 2);
    // Both operations run before the result is judged. In the good case the first access in the
    // trace is therefore the blank check's, with 48 words read.
    const auto r = blankCheckOtp();
    const auto p = programOtp(w);
    if (GetParam().error == nullptr) {
        ASSERT_TRUE(r.ok) << r.error->text;
        ASSERT_TRUE(p.ok) << p.error->text;
        EXPECT_EQ(accessesOn(0).at(0).dataOut, kOtpSectorWords);
        return;
    }
    // The blank check has no window and the program has one, yet both must refuse with the same
    // code and text, before any bus cycle.
    for (const auto* x : {&r, &p}) {
        ASSERT_FALSE(x->ok);
        EXPECT_EQ(x->error->code, 552u);
        EXPECT_EQ(x->error->text, GetParam().error);
    }
    EXPECT_TRUE(trace(0).empty());
}

constexpr u32 kBlockWords = 4 * kPageWords;
// Area 0's sector 8 is the first one looked up, so it is the one named in each message. In the
// first two failing cases the right group is present but stands behind the group that ends the
// walk, so the order of the list decides.
INSTANTIATE_TEST_SUITE_P(
    StopRules, OtpGroups,
    testing::Values(
        GroupsCase{"found", {{0, 0, kBlockWords, 8}, {0, 8 * kBlockWords, kOtpSectorWords, 2}, {0, 0, 0, 0}}, nullptr},
        GroupsCase{"list_ends_before",
                   {{0, 0, kBlockWords, 8}, {0, 0, 0, 0}, {0, 8 * kBlockWords, kOtpSectorWords, 2}},
                   "OTP sector #8 not found"},
        GroupsCase{"group_of_no_sectors_before",
                   {{0, 0, kBlockWords, 8}, {0, 0x90000, 0x20, 0}, {0, 8 * kBlockWords, kOtpSectorWords, 2}, {0, 0, 0, 0}},
                   "OTP sector #8 not found"},
        GroupsCase{"group_of_size_zero",
                   {{0, 0, kBlockWords, 8}, {0, 8 * kBlockWords, 0, 2}, {0, 0, 0, 0}},
                   "OTP sector #8 not found"}),
    [](const testing::TestParamInfo<GroupsCase>& i) { return std::string(i.param.name); });

// Groups need not ascend: an OTP sector whose words lie before the window's first sector is
// outside the window.
class OtpGroupsDescending : public OtpFixture {
protected:
    OtpSetup setup() const override
    {
        OtpSetup o;
        // Sector numbers follow the order of the groups, not their addresses: sector 8 begins at
        // word 0x100, far below sector 7 at 0x100000 + 7 * 4224 = 0x107380.
        o.groups = {{0, 0x100000, kBlockWords, 8}, {0, 0x100, kOtpSectorWords, 2}, {0, 0, 0, 0}};
        return o;
    }
};

TEST_F(OtpGroupsDescending, ASectorBeforeTheWindowIsRefused)
{
    poweredUp();
    // Large enough for all ten sectors, so the refusal cannot come from a short buffer but from
    // sector 8 lying below the start of the window.
    std::vector<u8> image(8 * kBlockWords * 2 + 2 * kOtpSectorWords * 2, 0xFF);
    ImagePageInfo w = window(image.data(), image.size(), 0, 7, 3);
    const auto r = readOtp(w);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 40u);
    EXPECT_EQ(r.error->text, "OTP sector #8 outside the image window");
    EXPECT_TRUE(trace(0).empty());
    // A window starting at the OTP sectors holds them.
    ImagePageInfo otpWindow = window(image.data(), 2 * kOtpSectorWords * 2, 0, 8, 2);
    // Offsets count from the window's first sector, here word 0x100, so sector 9 at word 0x130
    // lies 96 bytes into the buffer and both sectors fit exactly.
    const auto ok = readOtp(otpWindow);
    ASSERT_TRUE(ok.ok) << ok.error->text;
    EXPECT_EQ(ok.result, 0);
}

// ---------------------------------------------------------------- dies

class OtpTwoDies : public OtpFixture {
protected:
    OtpSetup setup() const override
    {
        OtpSetup o;
        // The last two numbers of each die are its first and last block, so blocks 4 to 7 of the
        // device are blocks 0 to 3 of the second die.
        o.dies = {NandDieInfo{0xB1, PIN_CE, 0, 3}, NandDieInfo{0xB3, PIN_CE_ALT, 4, 7}};
        // Area 0 on die 1 (block 5 = die block 1), area 1 on die 0.
        o.areas = {{8, 5, 2, 0}, {9, 1, 0, 0x10}};
        return o;
    }
};

TEST_F(OtpTwoDies, EachAreaIsReachedOnTheDieThatHoldsItsBlock)
{
    poweredUp();
    const size_t sectorBytes = 4 * kPageWords * 2;
    std::vector<u8> image(2 * sectorBytes, 0xFF);
    const std::vector<u8> data = pattern(64, 0x44);
    // 64 bytes fill the first 32 words of area 0's sector; area 1's sector stays erased in the
    // image.
    std::copy(data.begin(), data.end(), image.begin());
    ImagePageInfo w = window(image.data(), image.size(), 0, 8, 2);
    auto r = programOtp(w);
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, 0);

    Items expected(kPageWords, 0xFFFF);
    const Items d = wordsOf(data.data(), 32, true);
    std::copy(d.begin(), d.end(), expected.begin());
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(device(k)->readOtpPage(1, 0, 0), expected);
        // Area 1 on this die is accessed as well, but its image data is erased, so a page with any
        // other content would mean that area 0's data reached the wrong die.
        EXPECT_EQ(device(k)->readOtpPage(0, 0, 0), Items(kPageWords, 0xFFFF));
        // Die-relative rows: die block 1, page 2 = row 6; then block 1 of die 0 = row 4.
        const std::vector<Access> a = accessesOn(k);
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[0].address, (std::vector<u16>{0x00, 0x00, 0x06, 0x00}));
        EXPECT_EQ(a[1].address, (std::vector<u16>{0x10, 0x00, 0x04, 0x00}));
    }
    EXPECT_GE(hostTraceCount("PinLevelSet(0x04,0)"), 1u);

    // A wrong word on die 1 is reported at the die-relative block.
    Items wrong = expected;
    wrong[3] = 0;
    device(3)->setOtpPage(1, 0, 0, wrong);
    r = verifyOtp(w);
    ASSERT_TRUE(r.ok) << r.error->text;
    EXPECT_EQ(r.result, 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].socket, 3);
    // Block 5 appears as block 1 of its die, giving 0x1002 + 3 = 0x1005. The address alone does
    // not tell which die failed.
    EXPECT_EQ(host().failReports()[0].address, (1u << 12 | 2) + 3);
}

}  // namespace
