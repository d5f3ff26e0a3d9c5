// The image checks of power-up, once the scheme's maps are known: an image holding data beyond
// the scheme's room, a selected block with data that lands on no device block of any socket in
// the run, an image ending before the blocks the scheme's layout writes itself, data in the pages
// or bytes of pages the scheme writes with its own, the pages a scheme reads from outside its
// range, and data in a block the host selected but the scheme's Initialize deselected. A refused image leaves every device unwritten; without the image size (job parameter 18)
// only the check at program remains.
#include <string>

#include "tests/support/RunFixture.h"

namespace {

using namespace testkit;

// Small records: 8 blocks of 4 pages; Skip Bad Blocks programs 6.
constexpr u32 kRoom = 6;
constexpr int kImageSizeParam = 18;

class NandImageCheckBase : public NandRunFixture {
protected:
    void configure() override { config.runSockets = runSockets(); }
    virtual u8 runSockets() const { return 0xF; }

    // An image of `blocks` blocks whose size the host announces (bytes: the size when not 0).
    void announcedImage(u32 blocks, u64 bytes = 0)
    {
        setImage(blocks);
        host().setParamText(kImageSizeParam, std::to_string(bytes != 0 ? bytes : u64{blocks} * blockBytes()));
    }
    // Image blocks first .. last - 1 set to 0xFF.
    void eraseImage(u32 first, u32 last)
    {
        std::vector<u8> img = host().image();
        std::fill(img.begin() + static_cast<long>(first) * blockBytes(),
                  img.begin() + static_cast<long>(last) * blockBytes(), 0xFF);
        host().setImage(img);
    }
    void imageByteSet(u32 blk, u32 page, u32 at, u8 value)
    {
        std::vector<u8> img = host().image();
        img[(static_cast<size_t>(blk) * params.PagesPerBlock + page) * pageBytes() + at] = value;
        host().setImage(img);
    }
    auto powerUpCall()
    {
        if (alg == nullptr)
            ready();
        host().prepareRun();
        return host().call([&] { alg->PowerUp(); });
    }
    // Power-up refuses with error 41 and this text, and no device was written or erased.
    void expectRefused(const std::string& text)
    {
        u64 programs[4], erases[4];
        for (int s = 0; s < 4; ++s) {
            programs[s] = device(s)->stats().programs;
            erases[s] = device(s)->stats().erases;
        }
        const auto r = powerUpCall();
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, 41u);
        EXPECT_EQ(r.error->text, text);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(device(s)->stats().programs, programs[s]) << s;
            EXPECT_EQ(device(s)->stats().erases, erases[s]) << s;
        }
    }
    void expectAccepted()
    {
        const auto r = powerUpCall();
        EXPECT_TRUE(r.ok) << (r.error ? r.error->text : std::string());
    }
};

using NandImageCheck = NandImageCheckBase;

std::string roomText(u32 blk, u32 room = kRoom)
{
    return "Image block " + std::to_string(blk) + " holds data beyond the " + std::to_string(room) +
           " blocks the bad block scheme can program";
}

// ---------------------------------------------------------------- room

TEST_F(NandImageCheck, DataBeyondTheRoomIsRefusedAtPowerUpBlankOrDeselectedBlocksAreNot)
{
    struct Case {
        const char* name;
        bool dataInBlock7;
        bool block7Selected;
        bool sizeGiven;
        bool refused;
    };
    const Case cases[] = {
        {"data in block 7", true, true, true, true},
        {"blocks 6 and 7 blank", false, true, true, false},
        {"block 7 deselected", true, false, true, false},
        {"no image size: the check at program alone", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        announcedImage(8);
        if (!c.sizeGiven)
            host().setParamText(kImageSizeParam, "");
        eraseImage(kRoom, 8);
        if (c.dataInBlock7)
            imageByteSet(7, 3, 17, 0x00);
        selectBlocks(1, c.block7Selected ? std::set<u32>{0, 1, 2, 3, 4, 5, 6, 7} : std::set<u32>{0, 1, 2, 3, 4, 5, 6});
        if (c.refused)
            expectRefused(roomText(7));
        else
            expectAccepted();
    }
}

// A block the pre-program step writes is its own: no refusal, as at program.
TEST_F(NandImageCheck, ABlockThePreProgramStepWritesIsNotRefused)
{
    useScriptedScheme();
    ScriptedScheme::script().preProg = 1;
    ScriptedScheme::script().preProgList = {7};
    ScriptedScheme::script().preProgDev = {{{7, 7, 7, 7}}};
    announcedImage(8);
    eraseImage(kRoom, 7);
    expectAccepted();
}

// ---------------------------------------------------------------- blocks the scheme deselects

// The scripted scheme's Initialize clears the program flag of image block 3, whose data then
// goes to no device: one byte of data there is refused at power-up, an erased block is not; a
// block the host itself left unselected is not the scheme's doing, and a block the pre-program
// step writes is its own.
TEST_F(NandImageCheck, DataInABlockTheSchemeDeselectsIsRefusedAtPowerUp)
{
    struct Case {
        const char* name;
        bool data;          // image block 3 holds one byte other than 0xFF
        bool hostSelects;   // the host selects image block 3
        bool preProgWrites; // the pre-program step writes image block 3
        std::vector<std::pair<u64, u64>> input;  // image bytes the scheme reads as its input
        bool refused;
    };
    const u64 B = static_cast<u64>(params.PagesPerBlock) * pageBytes();
    const Case cases[] = {
        {"one byte of data", true, true, false, {}, true},
        {"erased", false, true, false, {}, false},
        {"the host does not select it", true, false, false, {}, false},
        {"the pre-program step writes it", true, true, true, {}, false},
        // A table the scheme reads there: the block's data is its input, not left behind.
        {"read as the scheme's input", true, true, false, {{3 * B + 2, 8}}, false},
        {"input read from the blocks beside it", true, true, false, {{2 * B, B}, {4 * B, 1}}, true},
        {"input running on into it", true, true, false, {{2 * B + B - 4, 8}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useScriptedScheme();
        ScriptedScheme::script() = ScriptedScheme::Script();
        ScriptedScheme::script().deselect = {3};
        ScriptedScheme::script().input = c.input;
        if (c.preProgWrites) {
            ScriptedScheme::script().preProg = 1;
            ScriptedScheme::script().preProgList = {3};
            ScriptedScheme::script().preProgDev = {{{3, 3, 3, 3}}};
        }
        announcedImage(kRoom);
        eraseImage(3, 4);
        if (c.data)
            imageByteSet(3, 2, 100, 0x00);
        // The host's flags as the case has them (the scheme's Initialize of the case before
        // cleared block 3's).
        selectBlocks(1, c.hostSelects ? std::set<u32>{0, 1, 2, 3, 4, 5, 6, 7} : std::set<u32>{0, 1, 2, 4, 5, 6, 7});
        if (c.refused)
            expectRefused("Image block 3 holds data but the bad block scheme does not program it");
        else
            expectAccepted();
        destroy();
    }
}

// ---------------------------------------------------------------- blocks placed nowhere

struct PlacementCase {
    const char* name;
    u8 unmapped;    // sockets on which image block 3 has no device block
    u8 runSockets;  // sockets in the run
    bool blank;     // image block 3 holds only 0xFF
    bool selected;  // the host selects image block 3
    bool refused;
};
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class NandImagePlacement : public NandImageCheckBase, public testing::WithParamInterface<PlacementCase> {
protected:
    u8 runSockets() const override { return GetParam().runSockets; }
};

TEST_P(NandImagePlacement, DataOnNoDeviceBlockOfAnySocketInTheRunIsRefused)
{
    const PlacementCase& c = GetParam();
    useRunScheme();
    RunScheme::script().unmapped[3] = c.unmapped;
    announcedImage(kRoom);
    if (c.blank)
        eraseImage(3, 4);
    if (!c.selected)
        selectBlocks(1, {0, 1, 2, 4, 5});
    if (c.refused)
        expectRefused("Image block 3 holds data the bad block scheme places on no device block");
    else
        expectAccepted();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NandImagePlacement,
    testing::Values(PlacementCase{"no_socket", 0xF, 0xF, false, true, true},
                    PlacementCase{"one_socket_keeps_it", 0x7, 0xF, false, true, false},
                    PlacementCase{"only_sockets_out_of_the_run_keep_it", 0x3, 0x3, false, true, true},
                    PlacementCase{"a_socket_in_the_run_keeps_it", 0x2, 0x3, false, true, false},
                    PlacementCase{"blank", 0xF, 0xF, true, true, false},
                    PlacementCase{"deselected", 0xF, 0xF, false, false, false}),
    [](const testing::TestParamInfo<PlacementCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- the layout's own blocks

TEST_F(NandImageCheck, AnImageEndingBeforeTheLayoutsOwnBlocksIsRefused)
{
    struct Case {
        const char* name;
        u32 blocks;
        u64 extraBytes;  // bytes of one more block
        bool refused;
    };
    const Case cases[] = {
        {"ends before block 4", 4, 0, true},
        {"ends before block 5", 5, 0, true},
        {"holds block 5", 6, 0, false},
        {"ends inside block 5", 5, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useRunScheme();
        RunScheme::script().layoutBlocks = std::make_pair(4u, 5u);
        announcedImage(c.blocks + (c.extraBytes != 0 ? 1 : 0), u64{c.blocks} * blockBytes() + c.extraBytes);
        if (c.refused)
            expectRefused("Image blocks 4 to 5 hold the bad block scheme's own data, beyond the " +
                          std::to_string(c.blocks) + " blocks of the image");
        else
            expectAccepted();
        destroy();
    }
}

// ---------------------------------------------------------------- blocks the scheme's data takes

// The scheme writes its own data in the place of image blocks 4 and 5, inside its room: data
// there is refused at power-up and, without the image size, at program; erased or deselected
// blocks are not data, and a block past the room keeps the room's refusal.
TEST_F(NandImageCheck, DataWhereTheSchemeWritesItsOwnIsRefused)
{
    struct Case {
        const char* name;
        u32 blk;          // the one image block of 4..7 holding a byte other than 0xFF
        bool deselected;  // the host deselects it
        std::string text;
    };
    const auto replacedText = [](u32 blk) {
        return "Image block " + std::to_string(blk) + " holds data where the bad block scheme writes its own data";
    };
    const Case cases[] = {
        {"data in block 4", 4, false, replacedText(4)},
        {"data in block 5", 5, false, replacedText(5)},
        {"block 5 deselected", 5, true, ""},
        {"data in block 3 only", 3, false, ""},
        {"data past the room", 7, false, roomText(7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useRunScheme();
        RunScheme::script().replacedBlocks = std::make_pair(4u, 5u);
        announcedImage(8);
        eraseImage(4, 8);
        imageByteSet(c.blk, 2, 100, 0x00);
        selectBlocks(1, c.deselected ? std::set<u32>{0, 1, 2, 3, 4, 6, 7} : std::set<u32>{0, 1, 2, 3, 4, 5, 6, 7});
        if (c.text.empty()) {
            expectAccepted();
        } else {
            expectRefused(c.text);
            // Without the image size the check at program refuses it.
            host().setParamText(kImageSizeParam, "");
            expectAccepted();
            ImagePageInfo all = window(0, 8);
            const auto r = host().call([&] { return alg->Program(all); });
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error->code, 41u);
            EXPECT_EQ(r.error->text, c.text);
        }
        destroy();
    }
}

// ---------------------------------------------------------------- bytes of pages the scheme's data takes

// The scheme writes its own data over all of page 1 of image block 2, bytes 10-13 of page 3 of
// block 2, the last two bytes (spare area) of pages 0-1 of block 1, and from the last byte of page
// 0 of block 3 on (a range past the page's end stops there). A byte of data inside a range is
// refused at power-up with the block, the page, the byte and the range and, without the image
// size, at program; bytes beside the ranges, pages past them and deselected blocks are the image's.
TEST_F(NandImageCheck, DataInTheBytesOfAPageTheSchemeWritesItselfIsRefused)
{
    const u32 last = pageBytes() - 1;
    const auto over = [](u32 blk, u32 page, u32 at, u32 first, u32 end) {
        return "Image block " + std::to_string(blk) + " page " + std::to_string(page) + " holds data at byte " +
               std::to_string(at) + "; the bad block scheme writes its own data over bytes " + std::to_string(first) +
               " to " + std::to_string(end) + " of that page";
    };
    struct Case {
        u32 blk, page, at;
        bool deselected;
        std::string text;  // empty: accepted
    };
    const Case cases[] = {
        {2, 3, 10, false, over(2, 3, 10, 10, 13)},
        {2, 3, 13, false, over(2, 3, 13, 10, 13)},
        {2, 3, 9, false, ""},
        {2, 3, 14, false, ""},
        {2, 2, 10, false, ""},
        {1, 1, last, false, over(1, 1, last, last - 1, last)},
        {1, 0, last - 1, false, over(1, 0, last - 1, last - 1, last)},
        {1, 0, last - 2, false, ""},
        {1, 2, last, false, ""},
        {3, 0, last, false, over(3, 0, last, last, last)},
        {2, 1, 0, false, "Image block 2 page 1 holds data; the bad block scheme writes a page of its own there"},
        {2, 3, 10, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.blk) + " page " + std::to_string(c.page) + " byte " +
                     std::to_string(c.at));
        useRunScheme();
        RunScheme::script().replacedPages = std::array<u32, 3>{{2, 1, 1}};
        RunScheme::script().replacedBytes = {{2, 3, 1, 10, 4}, {1, 0, 2, last - 1, 2}, {3, 0, 1, last, 0x10000}};
        announcedImage(kRoom);
        eraseImage(0, kRoom);
        imageByteSet(c.blk, c.page, c.at, 0x00);
        if (c.deselected)
            selectBlocks(1, {0, 1, 3, 4, 5});
        if (c.text.empty()) {
            expectAccepted();
            EXPECT_EQ(program(window(0, kRoom)), 0);
        } else {
            expectRefused(c.text);
            // Without the image size the check at program refuses it, before a page is written.
            host().setParamText(kImageSizeParam, "");
            expectAccepted();
            u64 programs[4];
            for (int s = 0; s < 4; ++s)
                programs[s] = device(s)->stats().programs;
            ImagePageInfo all = window(0, kRoom);
            const auto r = host().call([&] { return alg->Program(all); });
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error->code, 41u);
            EXPECT_EQ(r.error->text, c.text);
            for (int s = 0; s < 4; ++s)
                EXPECT_EQ(device(s)->stats().programs, programs[s]) << s;
        }
        destroy();
    }
}

// ---------------------------------------------------------------- pages read from outside

// The scheme reads page 0 of image block 7, past its room: that page may hold data, the
// others may not, at power-up and at program alike.
TEST_F(NandImageCheck, APageTheSchemeReadsOutsideItsRangeIsNotRefusedItsBlocksOtherPagesAre)
{
    useRunScheme();
    RunScheme::script().outsidePages = std::array<u32, 3>{{7, 0, 1}};
    announcedImage(8);
    eraseImage(kRoom, 8);
    imageByteSet(7, 0, 5, 0x12);
    expectAccepted();
    EXPECT_EQ(program(window(0, 8)), 0);

    imageByteSet(7, 1, 5, 0x12);
    expectRefused(roomText(7));
    // Without the image size the check at program refuses it.
    host().setParamText(kImageSizeParam, "");
    expectAccepted();
    ImagePageInfo all = window(0, 8);
    const auto r = host().call([&] { return alg->Program(all); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->text, roomText(7));
}

// "Samsung GBBM2_UPCB" with "LPCB location in image file" 1 on 8 blocks: user area 0-3, RBA 4-7,
// so N = 4, UPCBs 4 and 5, the LPCB in device block 7, whose first page is composed over page 0
// of image block 7, past the scheme's 7 blocks. That page is accepted, the block's others are
// not; the LPCB reads back at its logical block 6, inside a window of the 7 blocks read walks.
// The control blocks' image blocks 4-6 are erased: the scheme writes its own pages there. The
// locked header goes over bytes 0-1023 of image block 7's page 0: data there is refused too.
TEST_F(NandImageCheck, TheLpcbsFirstPageFromTheLastDeviceBlockIsProgrammedAndReadBack)
{
    host().setFeature("Bad block handling type", 0x1C);
    for (const auto& [key, value] : std::vector<std::pair<const char*, u32>>{{"Unlocked area: Start block", 2},
                                                                           {"RBA area: Number of blocks", 4},
                                                                           {"RBA area: Start block", 4},
                                                                           {"UBA area: Start block", 0},
                                                                           {"OS: Start block", 0},
                                                                           {"OS: Number of blocks", 0},
                                                                           {"LPCB location in image file", 1}})
        host().setFeature(key, value);
    announcedImage(8);
    eraseImage(4, 8);
    imageByteSet(7, 0, 1500, 0x5A);  // sector 2 of the page: the image's own bytes
    expectAccepted();
    EXPECT_EQ(erase(), 0);
    EXPECT_EQ(program(window(0, 8)), 0);
    EXPECT_EQ(verify(window(0, 8)), 0);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(device(s)->readPage(7, 0)[750] >> 8, 0x5A) << s;

    std::vector<u8> buf;
    EXPECT_EQ(read(readWindow(buf, 0, 7)), 0);
    EXPECT_EQ(buf[(6u * params.PagesPerBlock) * pageBytes() + 1500], 0x5A);

    imageByteSet(7, 1, 3, 0x00);
    expectRefused(roomText(7, 7));

    imageByteSet(7, 1, 3, 0xFF);
    imageByteSet(7, 0, 1023, 0x5A);
    expectRefused("Image block 7 page 0 holds data at byte 1023; the bad block scheme writes its own data over "
                  "bytes 0 to 1023 of that page");
    // Page 0 of image block 6, the LPCB's own, is the scheme's whole: the page comes from block 7.
    imageByteSet(7, 0, 1023, 0xFF);
    imageByteSet(6, 0, 1500, 0x5A);
    expectRefused("Image block 6 page 0 holds data; the bad block scheme writes a page of its own there");
}

}  // namespace
