// Blocks a scheme wants programmed and verified before the image: where their data come from,
// the request they are programmed through, the host's program flags cleared for the image pass
// and given back at the next power-up, and the ways the step fails.
#include "device/TOS_TY9A0A111300KA_TFBGA130.h"
#include "tests/support/RunFixture.h"

namespace {

using namespace testkit;

// Small records with 6 image blocks of the 8 device blocks: blocks 6 and 7 lie past the image.
constexpr u32 kImageBlocks = 6;
constexpr u32 kNone = StdNand::NO_DEVICE_BLOCK;

class NandPreProg : public NandRunFixture {
protected:
    void configure() override { params.NumImageBlocks = kImageBlocks; }
    void SetUp() override
    {
        NandRunFixture::SetUp();
        useScriptedScheme();
        setImage(kImageBlocks);
    }
    ScriptedScheme::Script& sc() { return ScriptedScheme::script(); }
    u32 programmed(int s, u32 block, u32 page) { return device(s)->programCount(block, page); }
    sim::CallResult<int> programCall(ImagePageInfo info)
    {
        return host().call([&, info]() mutable { return alg->Program(info); });
    }
};

// Entry 0 writes image block 2 into device block 6 of every socket; entry 1 lies past the image
// and writes all ones into block 7 of the sockets the scheme names; entry 2's block is not
// selected by the host. All of it before the image, each block verified after it is written.
TEST_F(NandPreProg, ProgrammedAndVerifiedBeforeTheImageThroughARequestOfItsOwn)
{
    sc().preProg = 3;
    sc().preProgList = {2, 9, 4};
    sc().preProgDev = {{{6, 6, 6, 6}}, {{7, 7, kNone, 7}}, {{5, 5, 5, 5}}};
    host().SetBlockFlag(1, 4, 0);
    poweredUp();
    EXPECT_EQ(program(window(0, kImageBlocks)), 0);
    EXPECT_TRUE(host().failReports().empty());
    EXPECT_TRUE(debug.has("STDNAND::PreProgVeriBlocks()\n"));

    // Page 0 of each block is asked for programming and again for the verify; the image pass
    // comes after and leaves out the pre-programmed block 2 and the unselected block 4.
    EXPECT_EQ(sc().pageZeroBlocks, (std::vector<u32>{2, 2, 7, 7, 0, 1, 3, 5}));
    for (int s = 0; s < 4; ++s) {
        for (u32 p = 0; p < params.PagesPerBlock; ++p) {
            ASSERT_EQ(device(s)->readPage(6, p), imageItems(2, p)) << s << " " << p;
            EXPECT_EQ(programmed(s, 7, p), s == 2 ? 0u : 1u) << s << " " << p;
            EXPECT_EQ(programmed(s, 2, p), 0u) << s << " " << p;
            EXPECT_EQ(programmed(s, 4, p), 0u) << s << " " << p;
            EXPECT_EQ(programmed(s, 5, p), 1u) << s << " " << p;
        }
        EXPECT_TRUE(device(s)->isErased(7)) << s;
        EXPECT_EQ(device(s)->readPage(3, 1), imageItems(3, 1)) << s;
    }
    EXPECT_EQ(host().activeSockets(), 0xF);

    // One block of the image's layout, the window ending at its last byte; the past-the-image
    // entry is programmed as device block 7.
    const u32 bytes = blockBytes();
    ASSERT_EQ(sc().ownRequests.size(), 4u);
    const u32 sectors[] = {2, 2, 7, 7};
    for (size_t k = 0; k < 4; ++k) {
        const ImagePageInfo& r = sc().ownRequests[k];
        EXPECT_EQ(r.FirstSector, sectors[k]) << k;
        EXPECT_EQ(r.NumSectors, 1u) << k;
        EXPECT_EQ(r.BufImageOffset, sectors[k] * bytes) << k;
        ASSERT_NE(r.BufStart, nullptr);
        EXPECT_EQ(r.BufLast - r.BufStart + 1, static_cast<ptrdiff_t>(bytes)) << k;
        EXPECT_EQ(r.HostFields[0], 0u);
        EXPECT_EQ(r.HostFields[1], 0u);
        EXPECT_EQ(r.HostFields[2], 0xFFFFFFFFu);
        EXPECT_EQ(r.HostFields[3], 0xFFFFFFFFu);
    }

    // The image pass does not program block 2 again; the entry that wrote it is noted.
    EXPECT_EQ(host().GetBlockFlag(1, 2), 0);
    EXPECT_EQ(std::vector<u8>(alg->m_pPreProgBlocks, alg->m_pPreProgBlocks + 3), (std::vector<u8>{1, 0, 0}));
    // Only the first program call of a run pre-programs.
    sc().pageZeroBlocks.clear();
    EXPECT_EQ(program(window(0, kImageBlocks)), 0);
    EXPECT_EQ(sc().pageZeroBlocks, (std::vector<u32>{0, 1, 3, 5}));
    EXPECT_EQ(programmed(0, 6, 0), 1u);

    // The next power-up gives the host its flag back.
    poweredUp();
    EXPECT_EQ(host().GetBlockFlag(1, 2), 1);
    EXPECT_EQ(host().GetBlockFlag(1, 4), 0);
    EXPECT_EQ(alg->m_pPreProgBlocks[0], 0);
}

// With a start block the host numbers its blocks from it: the flag the pre-program step clears
// and the next power-up gives back is that of the pre-programmed image block, and the image pass
// programs every other block.
class NandPreProgStartBlock : public NandPreProg {
protected:
    void configure() override
    {
        NandPreProg::configure();
        params.StartBlock = 2;
    }
};

TEST_F(NandPreProgStartBlock, TheHostsFlagOfThePreProgrammedBlockIsCleared)
{
    sc().preProg = 1;
    sc().preProgList = {2};
    sc().preProgDev = {{{6, 6, 6, 6}}};
    poweredUp();
    EXPECT_EQ(program(window(0, kImageBlocks)), 0);
    EXPECT_TRUE(host().failReports().empty());
    for (u32 k = 0; k < kImageBlocks; ++k)
        EXPECT_EQ(host().GetBlockFlag(1, k + 2), k == 2 ? 0 : 1) << k;
    for (int s = 0; s < 4; ++s)
        for (u32 p = 0; p < params.PagesPerBlock; ++p) {
            ASSERT_EQ(device(s)->readPage(6, p), imageItems(2, p)) << s << " " << p;
            EXPECT_EQ(programmed(s, 2, p), 0u) << s << " " << p;
            for (u32 k : {0u, 1u, 3u, 4u, 5u})
                ASSERT_EQ(device(s)->readPage(k, p), imageItems(k, p)) << s << " " << k << " " << p;
        }

    poweredUp();
    for (u32 k = 0; k < kImageBlocks; ++k)
        EXPECT_EQ(host().GetBlockFlag(1, k + 2), 1) << k;
}

// The read-back of a pre-programmed block: a socket that differs is reported at the block's
// image number and drops out; with no socket left the program answers 11 and the first-call
// actions wait for the next call.
struct VerifyCase {
    const char* name;
    u8 flipped;  // sockets whose block 6 page 1 reads a flipped bit
    int result;
};

class NandPreProgVerify : public NandPreProg, public testing::WithParamInterface<VerifyCase> {};

TEST_P(NandPreProgVerify, DifferingSocketsAreReportedAtTheImageBlock)
{
    sc().preProg = 1;
    sc().preProgList = {2};
    sc().preProgDev = {{{6, 6, 6, 6}}};
    poweredUp();
    for (int s = 0; s < 4; ++s)
        if (GetParam().flipped & (1u << s))
            device(s)->addReadFlip(6, 1, 40, 3);
    EXPECT_EQ(program(window(0, kImageBlocks)), GetParam().result);
    std::vector<int> reported;
    for (const sim::FailReport& f : host().failReports()) {
        EXPECT_EQ(f.op, AlgorithmTypes::VERIFY);
        EXPECT_EQ(f.address, 0x2001u);
        reported.push_back(f.socket);
    }
    std::vector<int> expected;
    for (int s = 0; s < 4; ++s)
        if (GetParam().flipped & (1u << s))
            expected.push_back(s);
    EXPECT_EQ(reported, expected);
    const bool first = (alg->m_FirstCallFlags & 1) != 0;
    EXPECT_EQ(first, GetParam().result != 0);
    // The image pass ran only with sockets left.
    EXPECT_EQ(programmed(0, 0, 0), GetParam().result == 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Sockets, NandPreProgVerify,
                         testing::Values(VerifyCase{"one_socket", 0x2, 0},
                                         VerifyCase{"every_socket", 0xF, ALG_RESULT_VERIFY_FAIL}),
                         [](const testing::TestParamInfo<VerifyCase>& i) { return std::string(i.param.name); });

// The status of a pre-programmed block's last page is read before the block is read back: a
// failing program is reported as such, at that page.
TEST_F(NandPreProg, LastPageOfTheBlockFailingIsAProgramFailure)
{
    sc().preProg = 1;
    sc().preProgList = {2};
    sc().preProgDev = {{{6, 6, 6, 6}}};
    device(3)->failProgram(6, 3);
    poweredUp();
    EXPECT_EQ(program(window(0, kImageBlocks)), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].op, AlgorithmTypes::PROGRAM);
    EXPECT_EQ(host().failReports()[0].socket, 3);
    EXPECT_EQ(host().failReports()[0].address, 0x2003u);
}

TEST_F(NandPreProg, HostAbortLeavesTheFirstCallActionsForTheNextCall)
{
    sc().preProg = 1;
    sc().preProgList = {2};
    sc().preProgDev = {{{6, 6, 6, 6}}};
    poweredUp();
    host().abortAtPoll(1);
    EXPECT_EQ(program(window(0, kImageBlocks)), ALG_RESULT_ABORTED);
    EXPECT_EQ(programmed(0, 6, 0), 0u);
    EXPECT_EQ(programmed(0, 0, 0), 0u);
    EXPECT_EQ(alg->m_FirstCallFlags & 1, 1);
    // The block is not written and keeps its flag: the next call of the run writes it, and the
    // image pass then leaves it out.
    EXPECT_EQ(host().GetBlockFlag(1, 2), 1);
    EXPECT_EQ(alg->m_pPreProgBlocks[0], 0);
    host().clearAbort();
    EXPECT_EQ(program(window(0, kImageBlocks)), 0);
    EXPECT_EQ(device(0)->readPage(6, 2), imageItems(2, 2));
    EXPECT_EQ(programmed(0, 0, 0), 1u);
    EXPECT_EQ(programmed(0, 2, 0), 0u);
    EXPECT_EQ(host().GetBlockFlag(1, 2), 0);
    EXPECT_TRUE(host().failReports().empty());
}

// ---------------------------------------------------------------- two dies

class NandPreProgTwoDies : public NandPreProg {
protected:
    void configure() override
    {
        NandPreProg::configure();
        parms.AlgFlags = (1u << ALGF_DIES_SHIFT) | SUBTRACT_STARTBLK;
    }
    sim::NandConfig deviceConfig() const override
    {
        sim::NandConfig c = NandPreProg::deviceConfig();
        c.dies = {sim::NandDie{0xB1, PIN_CE, 0, 3}, sim::NandDie{0xB3, PIN_CE_ALT, 4, 7}};
        c.dieRelativeBlocks = true;
        return c;
    }
    NandDieInfo dies[2] = {NandDieInfo{0xB1, PIN_CE, 0, 3}, NandDieInfo{0xB3, PIN_CE_ALT, 4, 7}};
};

// The scheme's device blocks lie on different dies per socket: each die is written and read
// back for its own sockets, with the block it is sent relative to the die.
TEST_F(NandPreProgTwoDies, EachDieTakesTheBlocksOfItsSockets)
{
    sc().preProg = 1;
    sc().preProgList = {2};
    sc().preProgDev = {{{3, 6, 3, 7}}};
    alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), static_cast<DEVSECTORS*>(nullptr), &params,
                               static_cast<NAND_OTP_Info*>(nullptr), dies, 0u, 0u, 0u, 0u, 0u, false);
    alg->ProgApiPtrSet(&host());
    ASSERT_TRUE(initialize().ok);
    selectBlocks(1, {2});
    poweredUp();
    EXPECT_EQ(program(window(0, kImageBlocks)), 0);
    EXPECT_TRUE(host().failReports().empty());
    const u32 target[4] = {3, 6, 3, 7};
    for (int s = 0; s < 4; ++s) {
        for (u32 b = 0; b < 8; ++b)
            for (u32 p = 0; p < params.PagesPerBlock; ++p) {
                if (b == target[s]) {
                    ASSERT_EQ(device(s)->readPage(b, p), imageItems(2, p)) << s << " " << b << " " << p;
                } else {
                    EXPECT_EQ(programmed(s, b, p), 0u) << s << " " << b << " " << p;
                }
            }
    }
    EXPECT_EQ(host().activeSockets(), 0xF);
}

// ---------------------------------------------------------------- failures

enum class Fault { NoBuffer, ShortImage, NoSector, PastTheFlags };

struct FaultCase {
    const char* name;
    Fault fault;
    u32 code;
    const char* text;
};

class NandPreProgFault : public NandPreProg, public testing::WithParamInterface<FaultCase> {
protected:
    void configure() override
    {
        NandPreProg::configure();
        // Host sectors 0 to 3 only: image blocks 4 and 5 have no sector of the device's.
        if (GetParam().fault == Fault::NoSector)
            parms.NumSectors = 4;
    }
};

TEST_P(NandPreProgFault, IsAnErrorAndGivesTheBufferBack)
{
    sc().preProg = 1;
    sc().preProgList = {GetParam().fault == Fault::NoSector ? 4u : 2u};
    sc().preProgDev = {{{6, 6, 6, 6}}};
    poweredUp();
    switch (GetParam().fault) {
    case Fault::NoBuffer: host().failAllocs(0, 1); break;
    case Fault::ShortImage: setImage(2); break;
    case Fault::NoSector: break;
    case Fault::PastTheFlags:
        // The scheme names more blocks now than when its flags were allotted (1 + 5 entries).
        sc().preProg = 10;
        sc().preProgList.assign(10, 9);
        sc().preProgDev.assign(10, {{7, 7, 7, 7}});
        break;
    }
    const size_t held = host().outstandingAllocs();
    const auto r = programCall(window(0, 2));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, GetParam().code);
    EXPECT_EQ(r.error->text, GetParam().text);
    EXPECT_EQ(host().outstandingAllocs(), held);
    EXPECT_EQ(programmed(0, 6, 0), 0u);
    EXPECT_EQ(programmed(0, 0, 0), 0u);
    if (GetParam().fault == Fault::PastTheFlags) {
        EXPECT_EQ(programmed(0, 7, 0), 6u);
        EXPECT_EQ(std::count(alg->m_pPreProgBlocks, alg->m_pPreProgBlocks + alg->m_PreProgEntries, 0),
                  static_cast<std::ptrdiff_t>(alg->m_PreProgEntries));
    } else {
        // The image pass still programs the block.
        EXPECT_EQ(host().GetBlockFlag(1, sc().preProgList[0]), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NandPreProgFault,
    testing::Values(FaultCase{"no_buffer", Fault::NoBuffer, ALG_ERR_SETTING, "No Enough Memory!"},
                    FaultCase{"short_image", Fault::ShortImage, ALG_ERR_SETUP, "ImageBufGet Failed"},
                    FaultCase{"no_sector", Fault::NoSector, ALG_ERR_SETUP, "PreProgVeriBlocks(): sector #4 not found"},
                    FaultCase{"past_the_flags", Fault::PastTheFlags, ALG_ERR_ASSERT,
                              "assert failed: PreProgBlock index<m_PreProgEntries"}),
    [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- the device file

// The device file lists two sectors (blocks 0 and 1023) for its 1024: the data of image block 1
// are found by the geometry, one block of main and spare words per sector.
TEST_F(NandRunDeviceFile, PreProgrammedBlockTakesItsDataFromItsPlaceInTheImage)
{
    setImage(3);
    useScriptedScheme();
    ScriptedScheme::script().preProg = 1;
    ScriptedScheme::script().preProgList = {1};
    ScriptedScheme::script().preProgDev = {{{900, 901, 902, 903}}};
    alg = StdNandProbe::Create(&parms, TOS_TY9A0A111300KA_TFBGA130::_pins.data(), TOS_TY9A0A111300KA_TFBGA130::_sects,
                               &params, 0u, 0u, 0u, 0u, 0u, false);
    alg->ProgApiPtrSet(&host());
    ASSERT_TRUE(initialize().ok);
    poweredUp();
    EXPECT_EQ(program(window(0, 3)), 0);
    EXPECT_TRUE(host().failReports().empty());
    for (int s = 0; s < 4; ++s) {
        for (u32 p : {0u, 31u, 63u})
            ASSERT_EQ(device(s)->readPage(900 + static_cast<u32>(s), p), imageItems(1, p)) << s << " " << p;
        EXPECT_TRUE(device(s)->isErased(1)) << s;
        EXPECT_EQ(device(s)->readPage(2, 5), imageItems(2, 5)) << s;
    }
}

}  // namespace
