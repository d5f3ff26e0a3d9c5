// Program on four sockets, on each controller (CPU-driven passes on the standard one, the page
// state machine on the accelerated ones), with the same outcome: the status checks and their
// failure reports, the host's block selection and abort, the window's range, the image mark
// check, free pages, per-socket page data and the zero fill of bad blocks at the first program
// call of a run.
#include "tests/support/RunFixture.h"

namespace {

using namespace testkit;

// Small records: 8 blocks of 4 pages; Skip Bad Blocks programs 6 (two kept for bad blocks).
constexpr u32 kProgBlocks = 6;

class NandProgramBase : public NandRunFixture {
protected:
    void SetUp() override
    {
        NandRunFixture::SetUp();
        setImage(kProgBlocks);
    }
    // Every page of image blocks first .. last - 1 on socket s, at its Skip position.
    void expectImage(int s, u32 first = 0, u32 last = kProgBlocks)
    {
        const std::vector<u32> good = goodBlocks(*device(s));
        for (u32 k = first; k < last; ++k)
            for (u32 p = 0; p < params.PagesPerBlock; ++p)
                ASSERT_EQ(device(s)->readPage(good[k], p), imageItems(k, p)) << s << " " << k << " " << p;
    }
    u32 programmed(int s, u32 block, u32 page) { return device(s)->programCount(block, page); }
};

using NandProgram = OnControllers<NandProgramBase>;
INSTANTIATE_TEST_SUITE_P(Controllers, NandProgram, testing::ValuesIn(kControllers), ControllerName);

// ---------------------------------------------------------------- status failures

struct FailCase {
    const char* name;
    u32 accessFlags;  // besides the two-cycle read
    u32 block;        // device block of socket 1 (bad block 1 before it: image block block - 1)
    u32 page;
};

class NandProgramFailure : public ControllerCases<NandProgramBase, FailCase> {
protected:
    void configure() override { parms.AccessFlags |= testCase().accessFlags; }
};

// The report names the image block and the page whose program failed, whether its status is
// read before the next page, after the page itself, or at the end of the pass.
TEST_P(NandProgramFailure, OneSocketIsReportedAtTheFailingPageAndTheOthersFinish)
{
    const FailCase& c = testCase();
    device(1)->setFactoryBad(1);
    device(1)->failProgram(c.block, c.page);
    poweredUp();
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    const std::vector<sim::FailReport> reports = host().failReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].op, AlgorithmTypes::PROGRAM);
    EXPECT_EQ(reports[0].socket, 1);
    EXPECT_EQ(reports[0].address, ((c.block - 1) << 12) | c.page);
    for (int s : {0, 2, 3})
        expectImage(s);
    // Out of the run: socket 1 gets no further page.
    if (c.block + 1 < 8) {
        EXPECT_EQ(programmed(1, c.block + 1, 0), 0u);
    }
    EXPECT_EQ(verify(window(0, kProgBlocks)), 0);
    EXPECT_EQ(host().failReports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Pages, NandProgramFailure,
                         OverControllers<FailCase>({{"inside_a_block", 0, 3, 1},
                                                    {"last_of_a_block", 0, 3, 3},
                                                    {"last_of_the_pass", 0, kProgBlocks, 3},
                                                    {"each_page_inside", ACCESS_STATUS_EACH_PAGE, 3, 1},
                                                    {"each_page_last_of_a_block", ACCESS_STATUS_EACH_PAGE, 3, 3},
                                                    {"each_page_last_of_the_pass", ACCESS_STATUS_EACH_PAGE,
                                                     kProgBlocks, 3}}),
                         ControllerCaseName<FailCase>);

TEST_P(NandProgram, AllSocketsFailingAnswersSixAndStops)
{
    for (int s = 0; s < 4; ++s)
        device(s)->failProgram(2, 1);
    poweredUp();
    EXPECT_EQ(program(window(0, kProgBlocks)), ALG_RESULT_PROGRAM_FAIL);
    ASSERT_EQ(host().failReports().size(), 4u);
    for (const sim::FailReport& f : host().failReports()) {
        EXPECT_EQ(f.op, AlgorithmTypes::PROGRAM);
        EXPECT_EQ(f.address, 0x2001u);
    }
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(programmed(s, 2, 3), 0u) << s;
        EXPECT_EQ(programmed(s, 3, 0), 0u) << s;
    }
}

// A socket that does not take a page still has the status of its previous page read, and that
// page is the one reported.
TEST_P(NandProgram, SocketLeftOutOfAPageIsCheckedForItsPreviousPage)
{
    useRunScheme();
    RunScheme::script().perSocket = true;
    RunScheme::script().nullSockets[{2, 2}] = 0x4;
    device(2)->failProgram(2, 1);
    poweredUp();
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].socket, 2);
    EXPECT_EQ(host().failReports()[0].address, 0x2001u);
}

// ---------------------------------------------------------------- sockets without a device block

// Image block 3 has no device block on socket 2, so socket 2 is out of the run for that block.
// The last page of block 2 fails on socket 2 and is still programming when block 3 begins: its
// status is read before socket 2 goes out, and reported at that page, whether block 3 ends the
// window or more blocks follow.
struct PassedOverCase {
    const char* name;
    u32 windowBlocks;
};

using NandProgramPassedOver = ControllerCases<NandProgramBase, PassedOverCase>;

TEST_P(NandProgramPassedOver, PendingPageIsCheckedBeforeItsSocketGoesOut)
{
    const PassedOverCase& c = testCase();
    useRunScheme();
    RunScheme::script().unmapped[3] = 0x4;
    device(2)->failProgram(2, 3);
    poweredUp();
    EXPECT_EQ(program(window(0, c.windowBlocks)), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    const sim::FailReport& f = host().failReports()[0];
    EXPECT_EQ(f.op, AlgorithmTypes::PROGRAM);
    EXPECT_EQ(f.socket, 2);
    EXPECT_EQ(f.address, 0x2003u);
    for (int s : {0, 1, 3})
        expectImage(s, 0, c.windowBlocks);
    EXPECT_EQ(programmed(2, 3, 0), 0u);
    // Socket 2 failed and stays out; no socket is left out for a block after the pass.
    EXPECT_EQ(host().activeSockets(), 0xBu);
    EXPECT_EQ(host().failedSockets(), 0x4u);
    EXPECT_EQ(alg->m_DisabledDutMask, 0u);
}

INSTANTIATE_TEST_SUITE_P(Windows, NandProgramPassedOver,
                         OverControllers<PassedOverCase>({{"last_block_of_the_window", 4},
                                                          {"inside_the_window", kProgBlocks}}),
                         ControllerCaseName<PassedOverCase>);

// Every pass puts back the socket it passed over for a block without a device block there, also
// when that block is the last it walks: the next whole-device erase erases that socket too.
enum class Pass { Program, Verify, BlankCheck, Read };
struct PutBackCase {
    const char* name;
    Pass pass;
};

using NandPassPutsBack = ControllerCases<NandProgramBase, PutBackCase>;

TEST_P(NandPassPutsBack, SocketPassedOverForTheLastBlock)
{
    useRunScheme();
    RunScheme::script().unmapped[3] = 0x4;
    poweredUp();
    // Blocks 0-3 only: block 3 is the last of every pass.
    selectBlocks(1, {0, 1, 2, 3});
    std::vector<u8> readBuf;
    switch (testCase().pass) {
    case Pass::Program:
        EXPECT_EQ(program(window(0, 4)), 0);
        break;
    case Pass::Verify:
        ASSERT_EQ(program(window(0, 4)), 0);
        ASSERT_EQ(host().activeSockets(), 0xFu);
        EXPECT_EQ(verify(window(0, 4)), 0);
        break;
    case Pass::BlankCheck:
        EXPECT_EQ(blankCheck(), 0);
        break;
    case Pass::Read:
        ASSERT_EQ(program(window(0, 4)), 0);
        ASSERT_EQ(host().activeSockets(), 0xFu);
        EXPECT_EQ(read(readWindow(readBuf, 0, 4)), 0);
        break;
    }
    EXPECT_TRUE(host().failReports().empty());
    EXPECT_EQ(host().activeSockets(), 0xFu);
    EXPECT_EQ(alg->m_DisabledDutMask, 0u);

    for (int s = 0; s < 4; ++s)
        device(s)->setPage(0, 1, std::vector<u16>(params.MainWordsPerPage + params.SpareWordsPerPage, 0x1234));
    EXPECT_EQ(erase(), 0);
    for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(device(s)->isErased(0)) << s;
}

INSTANTIATE_TEST_SUITE_P(Passes, NandPassPutsBack,
                         OverControllers<PutBackCase>({{"program", Pass::Program},
                                                       {"verify", Pass::Verify},
                                                       {"blank_check", Pass::BlankCheck},
                                                       {"read", Pass::Read}}),
                         ControllerCaseName<PutBackCase>);

// ---------------------------------------------------------------- block selection, abort, range

TEST_P(NandProgram, OnlyTheBlocksTheHostSelectsAreProgrammed)
{
    selectBlocks(1, {0, 3, 4});
    poweredUp();
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    for (int s = 0; s < 4; ++s)
        for (u32 b = 0; b < 8; ++b)
            for (u32 p = 0; p < params.PagesPerBlock; ++p)
                EXPECT_EQ(programmed(s, b, p), (b == 0 || b == 3 || b == 4) ? 1u : 0u) << s << " " << b << " " << p;
}

TEST_P(NandProgram, HostAbortAnswersOneAfterTheBlocksDone)
{
    poweredUp();
    device(0)->setTrace(true);
    host().abortAtPoll(3);
    EXPECT_EQ(program(window(0, kProgBlocks)), ALG_RESULT_ABORTED);
    // The state-machine pass asks the host once before its first block as well.
    const u32 done = accelerated() ? 1 : 2;
    for (int s = 0; s < 4; ++s) {
        expectImage(s, 0, done);
        EXPECT_EQ(programmed(s, done, 0), 0u);
    }
    // The device is reset at the end of the pass, and the devices are idle.
    const std::vector<u16> cmds = commands(trace(0));
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), 0xFF), cmds.end());
    EXPECT_TRUE(device(0)->ready());
    EXPECT_TRUE(host().failReports().empty());
}

// Image blocks past the scheme's room never reach the device: blank ones are passed over, a
// byte of data in one is refused with error 41 before any device is touched.
TEST_P(NandProgram, DataBeyondTheSchemesRoomIsRefusedBeforeTheDevicesAreTouched)
{
    setImage(8);
    std::vector<u8> img = host().image();
    std::fill(img.begin() + kProgBlocks * blockBytes(), img.end(), 0xFF);
    host().setImage(img);
    poweredUp();
    EXPECT_EQ(program(window(0, 8)), 0);
    for (int s = 0; s < 4; ++s)
        expectImage(s);

    img[(kProgBlocks + 1) * blockBytes() + 3 * pageBytes() + 17] = 0x00;  // block 7, page 3
    host().setImage(img);
    poweredUp();
    u64 before[4];
    for (int s = 0; s < 4; ++s)
        before[s] = device(s)->stats().programs;
    ImagePageInfo all = window(0, 8);
    const auto r = host().call([&] { return alg->Program(all); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 41u);
    EXPECT_EQ(r.error->text, "Image block 7 holds data beyond the 6 blocks the bad block scheme can program");
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(device(s)->stats().programs, before[s]) << s;
    // A window that leaves the block out is not refused.
    EXPECT_EQ(program(window(0, 7)), 0);
}

// The first program call of a run writes before the image pass: new bad-block marks, the zero
// fill, the large-page marks of scheme 88 and the pre-programmed blocks. An image refused for its
// room is refused before any of them, with no cycle on any device; they run at the next call.
enum class FirstCallAction { NewMarks, ZeroFill, Scheme88Marks, PreProgram };

struct RefusalCase {
    const char* name;
    FirstCallAction action;
};

// The setting that chooses Skip Bad Blocks while "Bad block handling type" says 88.
constexpr const char* kRefusalSchemeKey = "Scheme for the refusal tests";

class NandProgramRoomRefusal : public ControllerCases<NandProgramBase, RefusalCase> {
protected:
    void configure() override
    {
        if (testCase().action != FirstCallAction::Scheme88Marks)
            return;
        // Scheme 88 marks large-page devices only.
        parms.DataWidth = 8;
        parms.BBMarkOption = 0;
        params.MainWordsPerPage = 2048;
        params.SpareWordsPerPage = 64;
        parms.DevSizeWords = 8 * 4 * 2112;
        params.DefaultBBScheme = kRefusalSchemeKey;
    }
};

TEST_P(NandProgramRoomRefusal, TouchesNoDeviceAndTheFirstCallActionsComeAtTheNextCall)
{
    ScriptedScheme::Script& sc = ScriptedScheme::script();
    // What the action writes: (socket, device block, page).
    std::vector<std::array<u32, 3>> written;
    switch (testCase().action) {
    case FirstCallAction::NewMarks:
        useScriptedScheme();
        sc.markResult = 0;
        sc.markLists[1] = {3};
        written = {{{1, 3, 0}}};
        break;
    case FirstCallAction::ZeroFill:
        host().setFeature("Fill bad block with zero", 1);
        device(1)->setFactoryBad(3);
        written = {{{1, 3, 0}}, {{1, 3, 1}}};
        break;
    case FirstCallAction::Scheme88Marks:
        host().setFeature(kRefusalSchemeKey, 1);
        host().setFeature("Bad block handling type", 88);
        device(1)->setFactoryBad(3, 0x00, {0}, 5);
        written = {{{1, 3, 0}}, {{1, 3, 3}}};
        break;
    case FirstCallAction::PreProgram:
        useScriptedScheme();
        sc.preProg = 1;
        sc.preProgList = {2};
        sc.preProgDev = {{{7, 7, 7, 7}}};
        for (u32 s = 0; s < 4; ++s)
            written.push_back({{s, 7, 0}});
        break;
    }
    // Data in image blocks 6 and 7, past the 6 blocks the scheme programs.
    setImage(8);
    if (testCase().action == FirstCallAction::Scheme88Marks) {
        // The image carries no mark in spare byte 5, where these devices keep theirs.
        std::vector<u8> img = host().image();
        for (size_t at = mainBytes() + 5; at < img.size(); at += pageBytes())
            img[at] = 0xFF;
        host().setImage(img);
    }
    poweredUp();
    u64 programs[4], erases[4];
    for (int s = 0; s < 4; ++s) {
        device(s)->setTrace(true);
        device(s)->clearTrace();
        programs[s] = device(s)->stats().programs;
        erases[s] = device(s)->stats().erases;
    }
    ImagePageInfo all = window(0, 8);
    const auto r = host().call([&] { return alg->Program(all); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 41u);
    EXPECT_EQ(r.error->text, "Image block 6 holds data beyond the 6 blocks the bad block scheme can program");
    for (int s = 0; s < 4; ++s) {
        EXPECT_TRUE(trace(s).empty()) << s << ": " << trace(s).size() << " cycles";
        EXPECT_EQ(device(s)->stats().programs, programs[s]) << s;
        EXPECT_EQ(device(s)->stats().erases, erases[s]) << s;
    }
    for (const auto& w : written)
        EXPECT_EQ(programmed(static_cast<int>(w[0]), w[1], w[2]), 0u) << w[0] << " " << w[1] << " " << w[2];

    // A window the scheme has room for: the first-call actions run now.
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    EXPECT_TRUE(host().failReports().empty());
    for (const auto& w : written)
        EXPECT_EQ(programmed(static_cast<int>(w[0]), w[1], w[2]), 1u) << w[0] << " " << w[1] << " " << w[2];
}

INSTANTIATE_TEST_SUITE_P(Actions, NandProgramRoomRefusal,
                         OverControllers<RefusalCase>({{"new_bad_block_marks", FirstCallAction::NewMarks},
                                                       {"zero_fill", FirstCallAction::ZeroFill},
                                                       {"scheme_88_marks", FirstCallAction::Scheme88Marks},
                                                       {"pre_program", FirstCallAction::PreProgram}}),
                         ControllerCaseName<RefusalCase>);

// An image block past the room that the pre-program step writes is not refused: it reaches
// the device block the scheme names, and later calls of the run no longer select it.
TEST_P(NandProgram, APreProgrammedBlockPastTheRoomIsNotRefused)
{
    useScriptedScheme();
    ScriptedScheme::script().preProg = 1;
    ScriptedScheme::script().preProgList = {7};
    ScriptedScheme::script().preProgDev = {{{7, 7, 7, 7}}};
    setImage(8);
    std::vector<u8> img = host().image();
    std::fill(img.begin() + kProgBlocks * blockBytes(), img.begin() + (kProgBlocks + 1) * blockBytes(), 0xFF);
    host().setImage(img);
    poweredUp();
    EXPECT_EQ(program(window(0, 8)), 0);
    EXPECT_EQ(program(window(0, 8)), 0);
    EXPECT_TRUE(host().failReports().empty());
    for (int s = 0; s < 4; ++s) {
        expectImage(s);
        for (u32 p = 0; p < params.PagesPerBlock; ++p) {
            ASSERT_EQ(device(s)->readPage(7, p), imageItems(7, p)) << s << " " << p;
            EXPECT_EQ(programmed(s, 7, p), 1u) << s << " " << p;
        }
        EXPECT_TRUE(device(s)->isErased(6)) << s;
    }
}

// FirstSector + NumSectors beyond 32 bits: the walk ends at the scheme's last block.
TEST_P(NandProgram, WindowEndBeyond32BitsEndsAtTheSchemesLastBlock)
{
    poweredUp();
    ImagePageInfo info = window(2, kProgBlocks - 2);
    info.NumSectors = 0xFFFFFFFFu;
    EXPECT_EQ(program(info), 0);
    for (int s = 0; s < 4; ++s) {
        expectImage(s, 2, kProgBlocks);
        EXPECT_EQ(programmed(s, 1, 0), 0u);
    }
    // The same window verifies and reads the blocks it names.
    device(3)->setPage(kProgBlocks - 1, 2, std::vector<u16>(1056, 0x0000));
    EXPECT_EQ(verify(info), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].address, ((kProgBlocks - 1) << 12) | 2u);
    std::vector<u8> buf;
    ImagePageInfo r = readWindow(buf, 2, kProgBlocks - 2);
    r.NumSectors = 0xFFFFFFFFu;
    EXPECT_EQ(read(r), 0);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), host().image().begin() + 2 * blockBytes()));
}

// ---------------------------------------------------------------- the image's bad-block marks

struct MarkCase {
    const char* name;
    u32 page;
    bool refused;
};

using NandProgramImageMark = ControllerCases<NandProgramBase, MarkCase>;

// The mark word of a mark page (pages 0 and 1) must read erased in the image; other pages may
// hold anything there.
TEST_P(NandProgramImageMark, MarkWordOfAMarkPage)
{
    const MarkCase& c = testCase();
    const size_t at = (2 * params.PagesPerBlock + c.page) * pageBytes() + mainBytes();
    host().image()[at] = 0x00;
    host().image()[at + 1] = 0x00;
    poweredUp();
    ImagePageInfo info = window(0, kProgBlocks);
    const auto r = host().call([&] { return alg->Program(info); });
    if (!c.refused) {
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.result, 0);
        // A successful CPU-driven pass notes that the image's marks were checked; the
        // state-machine pass leaves the note alone and checks them at every pass.
        EXPECT_EQ(alg->m_bImageMarksChecked, !accelerated());
        return;
    }
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, ALG_ERR_SETTING);
    EXPECT_EQ(r.error->text,
              "m_DataWidth = 16, m_bUse8BitBadBlockMarking = 0, adjustedBBMarkOffset = 0, m_BadBlkmarkOffset = 0\n");
    EXPECT_EQ(host().eventLog().at(host().eventLog().size() - 2),
              "Datafile has invalid bad block mark: blk=2, page=" + std::to_string(c.page) + "\n");
    EXPECT_EQ(programmed(0, 2, c.page), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pages, NandProgramImageMark,
                         OverControllers<MarkCase>({{"page0", 0, true}, {"page1", 1, true}, {"page2", 2, false}}),
                         ControllerCaseName<MarkCase>);

// ---------------------------------------------------------------- free pages

struct FreeCase {
    const char* name;
    const char* setting;
    // Programs of pages 0..3 of block 0 and page 0 of block 1.
    std::array<u32, 5> programs;
};

using NandProgramFreePages = ControllerCases<NandProgramBase, FreeCase>;

// Block 0: page 1 and page 3 all 0xFF; block 1 page 0 0xFF but for one byte.
TEST_P(NandProgramFreePages, ErasedLookingPagesAreSkippedAsTheSettingSays)
{
    const FreeCase& c = testCase();
    if (c.setting != nullptr)
        host().setFeature(c.setting, 1);
    // The first pass over an image analyses its blocks (the last-analysed block outlives runs).
    StdNand::s_FreePagesLastBlock = 0;
    std::vector<u8>& img = host().image();
    for (u32 p : {1u, 3u})
        std::fill_n(img.begin() + p * pageBytes(), pageBytes(), 0xFF);
    std::fill_n(img.begin() + blockBytes(), pageBytes(), 0xFF);
    img[blockBytes() + 500] = 0x7F;
    poweredUp();
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    for (int s = 0; s < 4; ++s) {
        const std::array<u32, 5> got = {programmed(s, 0, 0), programmed(s, 0, 1), programmed(s, 0, 2),
                                        programmed(s, 0, 3), programmed(s, 1, 0)};
        EXPECT_EQ(got, c.programs) << s;
    }
    EXPECT_EQ(verify(window(0, kProgBlocks)), 0);
    EXPECT_TRUE(host().failReports().empty());
}

INSTANTIATE_TEST_SUITE_P(Settings, NandProgramFreePages,
                         OverControllers<FreeCase>({{"none", nullptr, {1, 1, 1, 1, 1}},
                                                    {"skip_free_pages", "Skip Free Pages", {1, 0, 1, 0, 1}},
                                                    {"skip_last_free_space", "Skip Last Free Space", {1, 1, 1, 0, 1}}}),
                         ControllerCaseName<FreeCase>);

// Pages of more than 64 KiB: the free-page test looks at every byte of the page. The state
// machine's page buffers hold 4 or 8 KiB: such pages are refused at initialize, before any
// operation.
class NandProgramLargePagesBase : public NandRunFixture {
protected:
    void configure() override
    {
        params.NumBlocks = 4;
        params.NumImageBlocks = 4;
        params.BlkBadMax = 1;
        params.PagesPerBlock = 2;
        params.MainWordsPerPage = 32768;
        parms.DevSizeWords = 4 * 2 * (32768 + 32);
    }
};

using NandProgramLargePages = OnControllers<NandProgramLargePagesBase>;
INSTANTIATE_TEST_SUITE_P(Controllers, NandProgramLargePages, testing::ValuesIn(kControllers), ControllerName);

TEST_P(NandProgramLargePages, APageWithDataBeyondTheFirst64KiBIsProgrammed)
{
    ASSERT_GT(pageBytes(), 0x10000u);
    host().setFeature("Skip Free Pages", 1);
    StdNand::s_FreePagesLastBlock = 0;
    // Page 0 is erased but for one byte the page's byte count cut to 16 bits would not reach.
    std::vector<u8> img(blockBytes(), 0xFF);
    img[0x8000] = 0x00;
    host().setImage(img);
    if (accelerated()) {
        create();
        const auto r = initialize();
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, ALG_ERR_SETUP);
        EXPECT_EQ(r.error->text, "Page of 65600 bytes does not fit the state machine's page buffer of " +
                                     std::to_string(controller().revision >= 4 ? 8192 : 4096) + " bytes");
        EXPECT_EQ(device(0)->programCount(0, 0), 0u);
        EXPECT_EQ(regs().counters().smPrograms, 0u);
        return;
    }
    poweredUp();
    EXPECT_EQ(program(window(0, 1)), 0);
    EXPECT_EQ(device(0)->programCount(0, 0), 1u);
    EXPECT_EQ(device(0)->programCount(0, 1), 0u);
    EXPECT_EQ(device(0)->readPage(0, 0), imageItems(0, 0));
}

// ---------------------------------------------------------------- per-socket page data

TEST_P(NandProgram, PerSocketPagesGoToTheirOwnSocket)
{
    useRunScheme();
    RunScheme::script().perSocket = true;
    RunScheme::script().nullSockets[{1, 2}] = 0x4;
    poweredUp();
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    for (int s = 0; s < 4; ++s)
        for (u32 b = 0; b < kProgBlocks; ++b)
            for (u32 p = 0; p < params.PagesPerBlock; ++p) {
                if (s == 2 && b == 1 && p == 2) {
                    EXPECT_EQ(programmed(s, b, p), 0u);
                    continue;
                }
                ASSERT_EQ(device(s)->readPage(b, p), imageItems(b, p, static_cast<u8>(s + 1))) << s << b << p;
            }
    EXPECT_EQ(verify(window(0, kProgBlocks)), 0);
    EXPECT_TRUE(host().failReports().empty());
    EXPECT_EQ(host().activeSockets(), 0xF);
}

// ---------------------------------------------------------------- zero fill of bad blocks

struct FillCase {
    const char* name;
    u32 setting;  // "Fill bad block with zero"; 0: absent
    bool schemeFill;
    bool schemeErase;
    bool filled;
};

using NandProgramFill = ControllerCases<NandProgramBase, FillCase>;

// Block 3 is bad on socket 1 only; on socket 0 it is a good block that holds data.
TEST_P(NandProgramFill, PagesZeroAndOneOfBadBlocksOnTheSocketsWhereTheyAreBad)
{
    const FillCase& c = testCase();
    if (c.schemeFill || c.schemeErase) {
        useRunScheme();
        RunScheme::script().fillWithZeros = c.schemeFill ? 1 : 0;
        RunScheme::script().eraseBeforeFill = c.schemeErase ? 1 : 0;
    }
    if (c.setting != 0)
        host().setFeature("Fill bad block with zero", c.setting);
    device(1)->setFactoryBad(3);
    // Data outside the mark pages (a mark page holding data would read as bad).
    const std::vector<u16> data(1056, 0x1234);
    device(0)->setPage(3, 2, data);
    device(1)->setPage(3, 2, data);
    selectBlocks(1, {});
    poweredUp();
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    EXPECT_TRUE(host().failReports().empty());
    EXPECT_EQ(device(0)->readPage(3, 2), data);
    EXPECT_EQ(device(0)->eraseCount(3), 0u);
    for (u32 p = 0; p < params.PagesPerBlock; ++p)
        for (int s : {0, 2, 3})
            EXPECT_EQ(programmed(s, 3, p), 0u);
    EXPECT_EQ(programmed(1, 3, 0), c.filled ? 1u : 0u);
    EXPECT_EQ(programmed(1, 3, 1), c.filled ? 1u : 0u);
    EXPECT_EQ(programmed(1, 3, 2), 0u);
    if (c.filled) {
        EXPECT_EQ(device(1)->readPage(3, 0), std::vector<u16>(1056, 0));
        EXPECT_EQ(device(1)->readPage(3, 1), std::vector<u16>(1056, 0));
    }
    EXPECT_EQ(device(1)->eraseCount(3), c.schemeErase && c.filled ? 1u : 0u);
    EXPECT_EQ(device(1)->readPage(3, 2), c.schemeErase && c.filled ? std::vector<u16>(1056, 0xFFFF) : data);

    // Only the first program call of a run fills.
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    EXPECT_EQ(programmed(1, 3, 0), c.filled ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Settings, NandProgramFill,
                         OverControllers<FillCase>({{"absent", 0, false, false, false},
                                                    {"setting_1", 1, false, false, true},
                                                    {"setting_2", 2, false, false, false},
                                                    {"scheme", 0, true, false, true},
                                                    {"scheme_erases_first", 0, true, true, true},
                                                    {"setting_and_scheme_erase", 1, false, true, true}}),
                         ControllerCaseName<FillCase>);

}  // namespace
