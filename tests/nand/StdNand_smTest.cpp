// What the passes through the controller's page state machine add to the jobs the other tests
// run on every controller: the two address sets and page buffers in turn, the partial verify and
// blank check ("Verify Level"), the read-back while programming ("Verify After Programming"),
// the machine's bit-error counts, per-socket pages between the machine's pages, the host's start
// block, and the failures that must reach a report.
#include "tests/support/RunFixture.h"

namespace {

using namespace testkit;
using sim::FpgaController;

constexpr u32 kProgBlocks = 6;
constexpr u32 kPageItems = 1056;

// The machine's starts of one kind, oldest first.
std::vector<FpgaController::SmStart> startsOf(const FpgaController& fpga, u32 command)
{
    std::vector<FpgaController::SmStart> out;
    for (const FpgaController::SmStart& e : fpga.smLog())
        if (e.command == command)
            out.push_back(e);
    return out;
}

class NandSmBase : public NandRunFixture {
protected:
    void SetUp() override
    {
        NandRunFixture::SetUp();
        setImage(kProgBlocks);
    }
    void programmed()
    {
        poweredUp();
        ASSERT_EQ(program(window(0, kProgBlocks)), 0);
        ASSERT_TRUE(host().failReports().empty());
    }
    // Every image page on every socket (no bad blocks).
    void expectImage()
    {
        for (int s = 0; s < 4; ++s)
            for (u32 b = 0; b < kProgBlocks; ++b)
                for (u32 p = 0; p < params.PagesPerBlock; ++p)
                    ASSERT_EQ(device(s)->readPage(b, p), imageItems(b, p)) << s << " " << b << " " << p;
    }
    std::vector<FpgaController::SmStart> starts(u32 command) { return startsOf(regs(), command); }
    u32 ramCell(u32 offset) { return regs().cell(sim::busmap::FPGA_BASE + offset); }
};

// Tests of the state machine itself: the two accelerated controllers.
using NandSm = OnControllers<NandSmBase>;
INSTANTIATE_TEST_SUITE_P(Accelerated, NandSm, testing::Values(kF110Rev3, kF111Rev6), ControllerName);

// Tests whose outcome every controller must share, or whose difference they show.
using NandSmAll = OnControllers<NandSmBase>;
INSTANTIATE_TEST_SUITE_P(Controllers, NandSmAll, testing::ValuesIn(kControllers), ControllerName);

// ---------------------------------------------------------------- two buffers in turn

// Page after page the machine takes the other address set and page buffer, and the next page is
// loaded while the machine still works on the one before, never into the buffer it works on.
TEST_P(NandSm, PagesAlternateBetweenTheTwoAddressSetsAndPageBuffers)
{
    poweredUp();
    regs().clearSmLog();
    regs().resetCounters();
    ASSERT_EQ(program(window(0, kProgBlocks)), 0);
    const std::vector<FpgaController::SmStart> programs = starts(FpgaController::CTL_PROGRAM);
    ASSERT_EQ(programs.size(), kProgBlocks * params.PagesPerBlock);
    for (size_t i = 0; i < programs.size(); ++i) {
        const int want = i % 2 == 0 ? 1 : 2;
        EXPECT_EQ(programs[i].buffer, want) << i;
        EXPECT_EQ(programs[i].addressSet, want) << i;
        EXPECT_EQ(programs[i].items, kPageItems) << i;
        EXPECT_EQ(programs[i].sockets, 0xF) << i;
        // Switch masks: x16 data lines, OE, ALE and CLE on A27-A29, write enable dedicated.
        EXPECT_EQ(programs[i].switchMasks, (std::array<u32, 3>{0xFFFF, 0x38000000, 0x2})) << i;
    }
    // The second buffer's start item in the count word: 0x800 below revision 4, else 0x1000.
    const u32 start = controller().revision >= 4 ? 0x1000 : 0x800;
    EXPECT_EQ(programs[1].countWord, 0x20000000u | start << 16 | kPageItems);
    EXPECT_EQ(programs[0].countWord, kPageItems);
    const FpgaController::Counters program = regs().counters();
    EXPECT_GT(program.ramWritesWhileRunning, 0u);
    EXPECT_EQ(program.runningRamWrites, 0u);
    EXPECT_EQ(program.smStartsWhileRunning, 0u);
    // The machine wrote the page data, the processor none.
    EXPECT_EQ(program.machine.dataWrites, u64{kProgBlocks} * params.PagesPerBlock * kPageItems);
    EXPECT_EQ(program.cpu.dataWrites, 0u);
    expectImage();

    // Where the second buffer lies: RAM 2 from revision 4, else the upper half of RAM 1. It holds
    // the last odd page loaded (block 5, page 3), most significant bytes first.
    const std::vector<u16> last = imageItems(kProgBlocks - 1, 3);
    const u32 secondAt = controller().revision >= 4 ? FpgaController::RAM2 : FpgaController::RAM1 + 4096;
    EXPECT_EQ(ramCell(secondAt), static_cast<u32>(last[0]) << 16 | last[1]);
    if (controller().revision < 4) {
        EXPECT_EQ(ramCell(FpgaController::RAM2), 0u);
    }

    regs().clearSmLog();
    regs().resetCounters();
    ASSERT_EQ(verify(window(0, kProgBlocks)), 0);
    const std::vector<FpgaController::SmStart> compares = starts(FpgaController::CTL_INTERLEAVED_COMPARE);
    ASSERT_EQ(compares.size(), kProgBlocks * params.PagesPerBlock);
    for (size_t i = 0; i < compares.size(); ++i) {
        EXPECT_EQ(compares[i].buffer, i % 2 == 0 ? 1 : 2) << i;
        EXPECT_EQ(compares[i].addressSet, i % 2 == 0 ? 1 : 2) << i;
    }
    EXPECT_GT(regs().counters().ramWritesWhileRunning, 0u);
    EXPECT_EQ(regs().counters().runningRamWrites, 0u);
    // The machine read the pages (and polled the status), the processor only polled resets.
    EXPECT_GE(regs().counters().machine.dataReads, u64{kProgBlocks} * params.PagesPerBlock * kPageItems);
    EXPECT_LT(regs().counters().cpu.dataReads, u64{kPageItems});
    EXPECT_TRUE(host().failReports().empty());
}

// The blank check compares every page with the erased image in the first buffer, one page at
// a time.
TEST_P(NandSm, BlankCheckComparesWithAnErasedPageInTheFirstBuffer)
{
    poweredUp();
    regs().clearSmLog();
    ASSERT_EQ(blankCheck(), 0);
    const std::vector<FpgaController::SmStart> compares = starts(FpgaController::CTL_INTERLEAVED_COMPARE);
    ASSERT_EQ(compares.size(), kProgBlocks * params.PagesPerBlock);
    for (const FpgaController::SmStart& c : compares) {
        EXPECT_EQ(c.buffer, 1);
        EXPECT_EQ(c.items, kPageItems);
    }
    for (u32 w = 0; w < kPageItems / 2; ++w)
        ASSERT_EQ(ramCell(FpgaController::RAM1 + 4 * w), 0xFFFFFFFFu) << w;
    EXPECT_EQ(regs().counters().smStartsWhileRunning, 0u);
}

// A device record that forces the CPU-driven mode keeps the machine idle on an accelerated
// controller; a page's program status is then the devices' again.
class NandSmForcedCpuBase : public NandSmBase {
protected:
    void configure() override { parms.AlgFlags |= ALGF_FORCE_CPU_MODE; }
};
using NandSmForcedCpu = OnControllers<NandSmForcedCpuBase>;
INSTANTIATE_TEST_SUITE_P(Accelerated, NandSmForcedCpu, testing::Values(kF110Rev3, kF111Rev6), ControllerName);

TEST_P(NandSmForcedCpu, TheDeviceRecordKeepsTheMachineIdle)
{
    device(2)->failProgram(4, 2);
    poweredUp();
    regs().clearSmLog();
    regs().resetCounters();
    EXPECT_EQ(blankCheck(), 0);
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    EXPECT_EQ(verify(window(0, kProgBlocks)), 0);
    EXPECT_TRUE(regs().smLog().empty());
    EXPECT_EQ(regs().counters().cpu.dataWrites, u64{kProgBlocks} * params.PagesPerBlock * kPageItems);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].socket, 2);
    EXPECT_EQ(host().failReports()[0].address, 0x4002u);
    EXPECT_TRUE(debug.has("StdNand::Program() blk 0 to 5\n"));
}

// ---------------------------------------------------------------- failures through the machine

// A page whose program fails shows in the machine's status as a socket that timed out; the
// result of the page is reported with that page, and the socket gets no further page.
TEST_P(NandSm, ProgramFailureComesThroughTheMachinesResult)
{
    device(1)->failProgram(3, 1);
    poweredUp();
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    EXPECT_TRUE(debug.has("ProgData_GetResult: DUT timeout, mask 0x2\n"));
    EXPECT_TRUE(debug.has("Program fail, log_blk 3, page 1\n"));
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].op, AlgorithmTypes::PROGRAM);
    EXPECT_EQ(host().failReports()[0].address, 0x3001u);
    EXPECT_EQ(host().failReports()[0].data, 0x00C0);
    const std::vector<FpgaController::SmStart> programs = starts(FpgaController::CTL_PROGRAM);
    EXPECT_EQ(programs.back().sockets, 0xD);
    EXPECT_EQ(device(1)->programCount(3, 2), 0u);
    // The machine was reset after the failure and ran the remaining pages.
    EXPECT_EQ(device(0)->programCount(kProgBlocks - 1, 3), 1u);
}

struct ForcedCase {
    const char* name;
    u32 compQ;
    u32 bitErrors;
    bool reported;
};

using NandSmForced = ControllerCases<NandSmBase, ForcedCase>;

// The machine's answer for socket 1 with one counted bit against an allowance of 2: forgiven,
// unless the answer also carries bit 5 (a failure no allowance forgives).
TEST_P(NandSmForced, CountWithinTheAllowancePassesUnlessTheMachineSaysOtherwise)
{
    host().setFeature("Error bits allowed in one page", 2);
    programmed();
    // Start 5 of the verify: block 1, page 1.
    regs().forceSmResult({std::nullopt, testCase().compQ, testCase().bitErrors, 5});
    EXPECT_EQ(verify(window(0, kProgBlocks)), 0);
    if (!testCase().reported) {
        EXPECT_TRUE(host().failReports().empty());
        EXPECT_TRUE(debug.has("Verify blk 1 page 1 - pass Skt3 (1 bit-errors)"));
        return;
    }
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].socket, 1);
    EXPECT_EQ(host().failReports()[0].address, 0x1001u);
    EXPECT_TRUE(debug.has("Verify fail, blk 1, page 1\n"));
}

INSTANTIATE_TEST_SUITE_P(Answers, NandSmForced,
                         testing::Combine(testing::Values(kF110Rev3, kF111Rev6),
                                          testing::Values(ForcedCase{"counted", 0x02, 0x10, false},
                                                          ForcedCase{"not_forgivable", 0x22, 0x10, true})),
                         ControllerCaseName<ForcedCase>);

// A compare result stays in the machine until its next compare: it is collected once, for the
// page compared, also when the block ends with it or a per-socket page follows it.
struct HeldCase {
    const char* name;
    u32 page;         // of block 2, with three flipped bits on socket 1
    bool perSocketNext;  // page + 1 comes per socket
};

using NandSmHeldResult = ControllerCases<NandSmBase, HeldCase>;

TEST_P(NandSmHeldResult, IsReportedOnceAtThePageCompared)
{
    const HeldCase& c = testCase();
    useRunScheme();
    if (c.perSocketNext) {
        RunScheme::script().perSocket = true;
        RunScheme::script().perSocketPages = {{2, c.page + 1}};
    }
    host().setFeature("Error bits allowed in one page", 2);
    programmed();
    for (u32 i = 0; i < 3; ++i)
        device(1)->addReadFlip(2, c.page, 100 + i, i);
    EXPECT_EQ(verify(window(0, kProgBlocks)), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].socket, 1);
    EXPECT_EQ(host().failReports()[0].address, 0x2000u | c.page);
    EXPECT_EQ(host().emptyFailReports(), 0u);
    if (accelerated()) {
        const auto lines = std::count(host().eventLog().begin(), host().eventLog().end(),
                                      "Verify blk 2 page " + std::to_string(c.page) + " - fail Skt3 (3 bit-errors)");
        EXPECT_EQ(lines, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, NandSmHeldResult,
                         OverControllers<HeldCase>({{"last_of_a_block", 3, false},
                                                    {"before_a_per_socket_page", 1, true}}),
                         ControllerCaseName<HeldCase>);

// ---------------------------------------------------------------- per-socket pages in a machine pass

// A per-socket page is written by the processor between two pages of the machine; its status
// is checked like any page the processor writes.
TEST_P(NandSmAll, FailedPerSocketPageIsReportedAtItsPage)
{
    useRunScheme();
    RunScheme::script().perSocket = true;
    RunScheme::script().perSocketPages = {{2, 1}};
    device(3)->failProgram(2, 1);
    poweredUp();
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].op, AlgorithmTypes::PROGRAM);
    EXPECT_EQ(host().failReports()[0].socket, 3);
    EXPECT_EQ(host().failReports()[0].address, 0x2001u);
    EXPECT_EQ(device(3)->programCount(2, 2), 0u);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(device(s)->readPage(2, 1), imageItems(2, 1, static_cast<u8>(s + 1))) << s;
        EXPECT_EQ(device(s)->readPage(2, 2), imageItems(2, 2)) << s;
    }
}

// Every socket stays busy after the first page, a per-socket one: no socket is left and the
// pass fails, whichever way the page was written.
TEST_P(NandSmAll, NoSocketLeftAfterAPerSocketPageAnswersSix)
{
    useRunScheme();
    RunScheme::script().perSocket = true;
    RunScheme::script().perSocketPages = {{0, 0}};
    poweredUp();
    // The resets at the start of the program call and of its pass end; the page's program never
    // does.
    for (int s = 0; s < 4; ++s)
        device(s)->setStuckBusy(2);
    EXPECT_EQ(program(window(0, kProgBlocks)), ALG_RESULT_PROGRAM_FAIL);
    ASSERT_EQ(host().failReports().size(), 4u);
    for (const sim::FailReport& f : host().failReports()) {
        EXPECT_EQ(f.op, AlgorithmTypes::PROGRAM);
        EXPECT_EQ(f.address, 0x0000u);
    }
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(device(s)->programCount(0, 1), 0u) << s;
}

// ---------------------------------------------------------------- "Verify Level"

// With "Verify Level" 50 the machine verifies and blank-checks pages 0-31 of each 64-page block;
// the processor always checks every page.
class NandSmLevelBase : public NandRunDeviceFile {
protected:
    void SetUp() override
    {
        NandRunDeviceFile::SetUp();
        setImage(2);
        host().setFeature("Verify Level", 50);
        selectBlocks(1, {0, 1});
    }
};
using NandSmLevel = OnControllers<NandSmLevelBase>;
INSTANTIATE_TEST_SUITE_P(Controllers, NandSmLevel, testing::ValuesIn(kControllers), ControllerName);

TEST_P(NandSmLevel, Level50ChecksTheFirstHalfOfEachBlockOnTheMachine)
{
    std::vector<u16> word(kPageItems, 0xFFFF);
    word[3] = 0x0000;
    device(0)->setPage(0, 31, word);
    device(1)->setPage(1, 32, word);
    poweredUp();
    EXPECT_EQ(blankCheck(), 0);
    std::vector<std::pair<int, u32>> blank;
    for (const sim::FailReport& f : host().failReports())
        blank.emplace_back(f.socket, f.address);
    if (accelerated()) {
        EXPECT_EQ(blank, (std::vector<std::pair<int, u32>>{{0, 0x001Fu}}));
        EXPECT_TRUE(debug.has("StdNand::BlankCheck_SM() - Checking 32 device pages per device block\n"));
    } else {
        EXPECT_EQ(blank, (std::vector<std::pair<int, u32>>{{0, 0x001Fu + 3}, {1, 0x1020u + 3}}));
    }

    poweredUp();
    device(0)->eraseBlock(0);
    device(1)->eraseBlock(1);
    ASSERT_EQ(program(window(0, 2)), 0);
    device(2)->addReadFlip(0, 31, 10, 1);
    device(3)->addReadFlip(1, 32, 10, 1);
    const size_t before = host().failReports().size();
    regs().clearSmLog();
    EXPECT_EQ(verify(window(0, 2)), 0);
    std::vector<std::pair<int, u32>> verified;
    for (size_t i = before; i < host().failReports().size(); ++i)
        verified.emplace_back(host().failReports()[i].socket, host().failReports()[i].address);
    if (accelerated()) {
        EXPECT_EQ(verified, (std::vector<std::pair<int, u32>>{{2, 0x001Fu}}));
        EXPECT_EQ(startsOf(regs(), FpgaController::CTL_INTERLEAVED_COMPARE).size(), 2u * 32);
        EXPECT_TRUE(debug.has("StdNand::Verify_SM() - Verifying 32 device pages per device block\n"));
    } else {
        EXPECT_EQ(verified, (std::vector<std::pair<int, u32>>{{2, 0x001Fu}, {3, 0x1020u}}));
    }
}

// ---------------------------------------------------------------- "Verify After Programming"

struct AfterCase {
    const char* name;
    u32 allowed;  // "Error bits allowed in one page"; 0: absent
    u32 flips;    // on socket 2, block 1 page 2
};

using NandSmVerifyAfter = ControllerCases<NandSmBase, AfterCase>;

// A program with verify (host operation 10): the machine reads every page back while it
// programs and the separate verify is skipped. A page that reads back wrong fails its socket
// as a program failure of that page; the processor finds it in the verify. The machine forgives
// no bit errors, so with an allowance it does not read back and the verify runs as usual.
TEST_P(NandSmVerifyAfter, TheMachineReadsBackWhileProgramming)
{
    const AfterCase& c = testCase();
    host().setFeature("Verify After Programming", 1);
    if (c.allowed != 0)
        host().setFeature("Error bits allowed in one page", c.allowed);
    poweredUp();
    for (u32 i = 0; i < c.flips; ++i)
        device(2)->addReadFlip(1, 2, 20 + i, 3);
    host().setCurrentOp(10);
    regs().clearSmLog();
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    const size_t afterProgram = host().failReports().size();
    EXPECT_EQ(verify(window(0, kProgBlocks)), 0);

    const bool readBack = accelerated() && c.allowed == 0;
    if (accelerated()) {
        const std::vector<FpgaController::SmStart> programs = starts(FpgaController::CTL_PROGRAM);
        ASSERT_FALSE(programs.empty());
        EXPECT_EQ((programs.front().mode & 0x20) != 0, readBack);
        EXPECT_EQ(starts(FpgaController::CTL_INTERLEAVED_COMPARE).empty(), readBack);
        EXPECT_EQ(debug.has("Verify After Programming - Skip separate Verify\n"), readBack);
    }
    const bool failed = c.flips > c.allowed;
    ASSERT_EQ(host().failReports().size(), failed ? 1u : 0u);
    if (failed) {
        const sim::FailReport& f = host().failReports()[0];
        EXPECT_EQ(f.socket, 2);
        EXPECT_EQ(f.address, 0x1002u);
        EXPECT_EQ(f.op, readBack ? AlgorithmTypes::PROGRAM : AlgorithmTypes::VERIFY);
        EXPECT_EQ(afterProgram, readBack ? 1u : 0u);
    }
    for (int s = 0; s < 4; ++s)
        for (u32 b = 0; b < kProgBlocks; ++b)
            for (u32 p = 0; p < params.PagesPerBlock; ++p) {
                // Out of the run at once, the socket got no further page.
                if (s == 2 && failed && readBack && (b > 1 || (b == 1 && p > 2)))
                    continue;
                ASSERT_EQ(device(s)->readPage(b, p), imageItems(b, p)) << s << " " << b << " " << p;
            }
}

INSTANTIATE_TEST_SUITE_P(Pages, NandSmVerifyAfter,
                         OverControllers<AfterCase>({{"clean", 0, 0},
                                                     {"one_flip", 0, 1},
                                                     {"one_flip_allowed", 2, 1},
                                                     {"three_flips_two_allowed", 2, 3}}),
                         ControllerCaseName<AfterCase>);

// After a per-socket page the machine's read-back of the next page still compares every bit:
// the processor's status polls in between leave the compare-mask word as the pass set it.
TEST_P(NandSm, ReadBackAfterAPerSocketPageComparesEveryBit)
{
    host().setFeature("Verify After Programming", 1);
    useRunScheme();
    RunScheme::script().perSocket = true;
    RunScheme::script().perSocketPages = {{2, 1}};
    poweredUp();
    device(0)->addReadFlip(2, 2, 7, 3);
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].socket, 0);
    EXPECT_EQ(host().failReports()[0].op, AlgorithmTypes::PROGRAM);
    EXPECT_EQ(host().failReports()[0].address, 0x2002u);
}

// A per-socket page of a program with verify goes through the processor, which the machine's
// read-back does not see: the separate verify runs and finds the page that reads back wrong.
TEST_P(NandSmAll, PerSocketPageOfAProgramWithVerifyIsVerified)
{
    host().setFeature("Verify After Programming", 1);
    useRunScheme();
    RunScheme::script().perSocket = true;
    RunScheme::script().perSocketPages = {{2, 1}};
    poweredUp();
    device(3)->addReadFlip(2, 1, 9, 2);
    host().setCurrentOp(10);
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    EXPECT_TRUE(host().failReports().empty());
    EXPECT_EQ(verify(window(0, kProgBlocks)), 0);
    EXPECT_FALSE(debug.has("Verify After Programming - Skip separate Verify\n"));
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].op, AlgorithmTypes::VERIFY);
    EXPECT_EQ(host().failReports()[0].socket, 3);
    // The processor's per-socket compare names the word that differs.
    EXPECT_EQ(host().failReports()[0].address, (2u << 12 | 1) + 9);
}

// ---------------------------------------------------------------- the host's start block

// The host numbers its blocks from the device's start block, and every pass asks it so: the
// same blocks are blank-checked, programmed and verified on every controller.
class NandSmStartBlockBase : public NandSmBase {
protected:
    void configure() override { params.StartBlock = 2; }
};
using NandSmStartBlock = OnControllers<NandSmStartBlockBase>;
INSTANTIATE_TEST_SUITE_P(Controllers, NandSmStartBlock, testing::ValuesIn(kControllers), ControllerName);

TEST_P(NandSmStartBlock, SelectsTheSameBlocksOnEveryController)
{
    // Host blocks 3 and 4 are image blocks 1 and 2.
    selectBlocks(1, {3, 4});
    std::vector<u16> items(kPageItems, 0xFFFF);
    items[0] = 0x00FF;
    for (u32 b : {0u, 2u})
        device(1)->setPage(b, 1, items);
    poweredUp();
    EXPECT_EQ(blankCheck(), 0);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].address, 0x2001u);

    poweredUp();
    device(1)->eraseBlock(2);
    EXPECT_EQ(program(window(0, kProgBlocks)), 0);
    for (int s = 0; s < 4; ++s)
        for (u32 b = 0; b < kProgBlocks; ++b)
            EXPECT_EQ(device(s)->programCount(b, 0), (b == 1 || b == 2) ? 1u : 0u) << s << " " << b;
    device(2)->setPage(2, 3, std::vector<u16>(kPageItems, 0x0000));
    device(3)->setPage(3, 3, std::vector<u16>(kPageItems, 0x0000));
    EXPECT_EQ(verify(window(0, kProgBlocks)), 0);
    ASSERT_EQ(host().failReports().size(), 2u);
    EXPECT_EQ(host().failReports()[1].socket, 2);
    EXPECT_EQ(host().failReports()[1].address, 0x2003u);
}

// ---------------------------------------------------------------- pages larger than a buffer

// Pages of 4096 + 128 bytes: more than a page buffer of revision 3 holds (4096 bytes), within
// revision 6's (8192). Such a device is refused at initialize, before any operation, where the
// machine would take the pages; the standard controller and a record that keeps the machine idle
// run it.
struct LargePageCase {
    const char* name;
    bool forceCpu;
};
void PrintTo(const LargePageCase& c, std::ostream* os) { *os << c.name; }
class NandSmLargePagesBase : public NandRunFixture {
protected:
    void configure() override
    {
        // The x8-4k page shape on 8 blocks: the power-up scan stays short.
        useGeometry(geometry("x8-4k"));
        params.NumBlocks = params.NumImageBlocks = 8;
        params.BlkBadMax = 1;
        parms.NumSectors = 8;
        parms.DevSizeWords = 8 * 64 * 4224;
        if (testCase().forceCpu)
            parms.AlgFlags |= ALGF_FORCE_CPU_MODE;
    }
    virtual const LargePageCase& testCase() const = 0;
};
class NandSmLargePages : public NandSmLargePagesBase,
                         public testing::WithParamInterface<std::tuple<Controller, LargePageCase>> {
protected:
    Controller controller() const override { return std::get<0>(GetParam()); }
    const LargePageCase& testCase() const override { return std::get<1>(GetParam()); }
};

TEST_P(NandSmLargePages, ARevisionThreeMachineRefusesThemAtInitialize)
{
    const bool refused = controller().revision == 3 && !testCase().forceCpu;
    create();
    const auto r = initialize();
    if (refused) {
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error->code, 552);
        EXPECT_EQ(r.error->text, "Page of 4224 bytes does not fit the state machine's page buffer of 4096 bytes");
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(device(s)->stats().commands, 0u) << s;
        return;
    }
    ASSERT_TRUE(r.ok) << r.error->text;
    setImage(1);
    poweredUp();
    EXPECT_EQ(blankCheck(), 0);
    EXPECT_EQ(program(window(0, 1)), 0);
    EXPECT_EQ(verify(window(0, 1)), 0);
    EXPECT_TRUE(host().failReports().empty());
    for (u32 p : {0u, 63u}) {
        // One byte an item on x8.
        const u8* page = host().image().data() + static_cast<size_t>(p) * 4224;
        EXPECT_EQ(device(3)->readPage(0, p), std::vector<u16>(page, page + 4224)) << "page " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Records, NandSmLargePages,
                         OverControllers<LargePageCase>({{"device_record", false}, {"forced_cpu", true}}),
                         ControllerCaseName<LargePageCase>);

}  // namespace
