// Power-up on four sockets: the host calls in order, the factory-mark scan into the per-block
// array, the scheme's notifications and the sockets a scheme rejects.
#include <string>
#include <vector>

#include "NandAlgFixture.h"
#include "device/TOS_TY9A0A111300KA_TFBGA130.h"

namespace dev = TOS_TY9A0A111300KA_TFBGA130;

namespace {

using nandtest::commands;
using nandtest::Cycle;
using nandtest::CycleKind;
using Lines = std::vector<std::string>;

// The match is on the whole element, not on a part of it, so a log line has to be given with its
// trailing comma, space or newline. The style tests lean on this: "BB mark style As error met\n"
// is not found inside the longer "Use BBMARK_DEFAULT ..." line.
bool contains(const Lines& lines, const std::string& piece)
{
    return std::find(lines.begin(), lines.end(), piece) != lines.end();
}

// Shared base of the power-up tests. The usual path is ready(), then marks or faults set on
// device(s), then powerUpCall(), then checks of primary(), the fail reports and the logs. Marks
// have to be set before the call, because the scan runs inside PowerUp.
class NandPowerUp : public NandAlgFixture {
protected:
    // A raised error comes back in the result (ok, error->code, error->text) and does not leave
    // the test, so the same helper serves the passing and the refusing cases.
    sim::CallResult<void> powerUpCall() { return host().call([&] { alg->PowerUp(); }); }
    // Initialized, PowerUp run; the test fails when it raises.
    void poweredUp()
    {
        ready();
        // Initialization is over here; clearing the trace leaves the host calls of PowerUp alone
        // in it, which the order test compares from the first line on.
        host().clearTrace();
        const auto r = powerUpCall();
        // A fatal assertion leaves this helper only; the calling test runs on into its own checks.
        ASSERT_TRUE(r.ok) << r.error->text;
    }
    // Copies the array, one byte for each block, where bit s stands for socket index s: a block
    // bad on sockets 0 and 2 reads 0x05. It needs an initialized algorithm, and being a copy it
    // does not follow a later scan.
    std::vector<u8> primary() const
    {
        return std::vector<u8>(alg->m_PrimaryBadBlockInfo_p, alg->m_PrimaryBadBlockInfo_p + alg->m_DevBlocks);
    }
    // The host trace up to and including the first DriversEnable(1).
    Lines traceUntilDrivers()
    {
        // When DriversEnable(1) never comes, the whole trace is returned, so a comparison fails
        // with all the calls in view.
        Lines out;
        for (const std::string& l : host().trace()) {
            out.push_back(l);
            if (l == "DriversEnable(1)")
                break;
        }
        return out;
    }
};

// ---------------------------------------------------------------- host calls in order

struct OrderCase {
    const char* name;
    u32 algFlags;
    u32 adapter;
    // PIN_NONE adds no line to the trace; a real pin adds one low level ahead of the other levels.
    u32 pinSE;
    // Holds what follows kPinSetUp, up to and including DriversEnable(1); the set-up lines are the
    // same for each case and are joined on in the test.
    Lines expected;
};

// Carries a case's flags, adapter number and SE pin into the tables the algorithm is created from,
// so one test body covers the variants of the order.
class NandPowerUpOrder : public NandPowerUp, public testing::WithParamInterface<OrderCase> {
protected:
    void configure() override
    {
        parms.AlgFlags = GetParam().algFlags;
        parms.AdapterNum = GetParam().adapter;
        params.PinSE = GetParam().pinSE;
    }
};

// The I/O width and the pin modes come before any pin level or supply. The case with an SE pin
// expects this same list: its pin gets a level line but no mode line.
const Lines kPinSetUp = {"IOSetup(16)",           "PinModeSet(0xBC,1,0)", "PinModeSet(0xBD,1,0)",
                         "PinModeSet(0x08,1,1)",  "PinModeSet(0x0A,4,1)", "PinModeSet(0xBB,4,1)"};

// Takes the first list by value, so the shared kPinSetUp stays unchanged when the case's lines are
// appended.
Lines concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Splits the trace at the first DriversEnable(1): the part before it must match line by line, the
// part after it is filtered and then compared.
TEST_P(NandPowerUpOrder, SuppliesPinsAndDriversInTheDevicesOrder)
{
    poweredUp();
    EXPECT_EQ(traceUntilDrivers(), concat(kPinSetUp, GetParam().expected));
    // After the drivers only the chip enable moves, and the scan switches scan mode off and on.
    Lines rest;
    bool after = false;
    for (const std::string& l : host().trace()) {
        // rfind with start position 0 is a prefix test, so chip enable moves are dropped whatever
        // their level.
        if (after && l.rfind("PinLevelSet(0x08,", 0) != 0)
            rest.push_back(l);
        // Updated after the test above, so the DriversEnable(1) line itself does not land in rest.
        after = after || l == "DriversEnable(1)";
    }
    // Scan mode goes off before the scan and on after it. A supply, pin mode or second driver call
    // in this stretch would show up here as an extra line.
    EXPECT_EQ(rest, (Lines{"ScanModeSet(0)", "ScanModeSet(1)"}));
    EXPECT_EQ(host().appliedSupply(1), parms.SupplyLevel1);
    EXPECT_EQ(host().appliedSupply(2), parms.SupplyLevel2);
    EXPECT_EQ(host().appliedSupply(3), parms.SupplyLevel3);
}

// Supply 2 comes last in each case; the order bit swaps supplies 1 and 3 only. The chip enable
// 0x08 is set high before the first supply and again after the last one. With ADAPTER_A19_UNDRIVEN
// both level calls for 0xB3 are gone and the rest keeps its order.
INSTANTIATE_TEST_SUITE_P(
    Records, NandPowerUpOrder,
    testing::Values(
        OrderCase{"first_then_third",
                  0,
                  733,
                  PIN_NONE,
                  {"PinLevelSet(0x0C,0)", "PinLevelSet(0xB3,0)", "PinLevelSet(0x08,1)", "Supply1Set(190,0)",
                   "Supply3Set(170,0)", "Supply2Set(900,1)", "PinLevelSet(0x0C,1)", "PinLevelSet(0xB3,0)",
                   "PinLevelSet(0x08,1)", "DriversEnable(1)"}},
        OrderCase{"order_bit_third_then_first",
                  ALGF_SUPPLY_ORDER_REVERSED,
                  733,
                  PIN_NONE,
                  {"PinLevelSet(0x0C,0)", "PinLevelSet(0xB3,0)", "PinLevelSet(0x08,1)", "Supply3Set(170,0)",
                   "Supply1Set(190,0)", "Supply2Set(900,1)", "PinLevelSet(0x0C,1)", "PinLevelSet(0xB3,0)",
                   "PinLevelSet(0x08,1)", "DriversEnable(1)"}},
        OrderCase{"se_pin_low_first",
                  0,
                  733,
                  PIN_A9,
                  {"PinLevelSet(0xA9,0)", "PinLevelSet(0x0C,0)", "PinLevelSet(0xB3,0)", "PinLevelSet(0x08,1)",
                   "Supply1Set(190,0)", "Supply3Set(170,0)", "Supply2Set(900,1)", "PinLevelSet(0x0C,1)",
                   "PinLevelSet(0xB3,0)", "PinLevelSet(0x08,1)", "DriversEnable(1)"}},
        OrderCase{"adapter_leaves_a19_alone",
                  0,
                  StdNand::ADAPTER_A19_UNDRIVEN,
                  PIN_NONE,
                  {"PinLevelSet(0x0C,0)", "PinLevelSet(0x08,1)", "Supply1Set(190,0)", "Supply3Set(170,0)",
                   "Supply2Set(900,1)", "PinLevelSet(0x0C,1)", "PinLevelSet(0x08,1)", "DriversEnable(1)"}}),
    [](const testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

TEST_F(NandPowerUp, ResetsThePerRunState)
{
    ready();
    // These values differ from the ones expected below and are written after ready(), so it has to
    // be PowerUp that resets them, not initialization.
    alg->m_FirstCallFlags = 0;
    alg->m_DisabledDutMask = 0x3;
    alg->m_ChipECCState = 0x01;
    // 0x0F calls a block bad on all four sockets. The devices carry no marks, so an entry that
    // survived would be left over from before the run.
    std::fill(alg->m_PrimaryBadBlockInfo_p, alg->m_PrimaryBadBlockInfo_p + 8, 0x0F);
    std::fill(alg->m_SecondaryBadBlockInfo_p, alg->m_SecondaryBadBlockInfo_p + 8, 0x0F);
    ASSERT_TRUE(powerUpCall().ok);
    EXPECT_EQ(alg->m_FirstCallFlags, 0xFF);
    EXPECT_EQ(alg->m_DisabledDutMask, 0u);
    EXPECT_EQ(alg->m_ChipECCState, StdNand::CHIP_ECC_NONE);
    EXPECT_EQ(primary(), std::vector<u8>(8, 0));
    // Counts the zero bytes; 8 of 8 means the secondary array was cleared too, although the
    // power-up scan is checked through the primary one.
    EXPECT_EQ(std::count(alg->m_SecondaryBadBlockInfo_p, alg->m_SecondaryBadBlockInfo_p + 8, 0), 8);
}

TEST_F(NandPowerUp, BeforeInitializeIsRefused)
{
    // Creates the algorithm without initializing it, which is the state under test.
    create();
    const auto r = powerUpCall();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Initialization failed");
    // The refusal comes before the first host call, so no pin or supply is touched.
    EXPECT_TRUE(host().trace().empty());
}

TEST_F(NandPowerUp, IdentifiesEverySocketUnlessTheSafetyCheckIsOff)
{
    for (bool off : {false, true}) {
        SCOPED_TRACE(off);
        // Set ahead of ready(), so the algorithm is initialized with the feature in place. The
        // second round is the one with the check off.
        if (off)
            host().setFeature("forcely close safety ID check", 1);
        ready();
        for (int s = 0; s < 4; ++s) {
            // The device trace is switched on after initialization and emptied, so the count below
            // sees only cycles of the power-up.
            device(s)->setTrace(true);
            device(s)->clearTrace();
        }
        // The host's log runs on over both rounds: only this round's lines count.
        const size_t logStart = host().eventLog().size();
        ASSERT_TRUE(powerUpCall().ok);
        const auto c = commands(trace(1));
        // 0x90 is the NAND read ID command, so this counts identifications on socket 1, taken as a
        // sample of the four.
        const auto ids = std::count(c.begin(), c.end(), 0x90);
        // 256 reads of the loop and one before each of the 8 blocks of the scan.
        EXPECT_EQ(ids, off ? 0 : 256 + 8);
        // Cuts the log at the length noted before the call; without it the second round would find
        // the loop line of the first.
        const Lines round(host().eventLog().begin() + static_cast<std::ptrdiff_t>(logStart), host().eventLog().end());
        EXPECT_EQ(contains(round, "StdNand::IDCheckLoop: count = 256"), !off);
        EXPECT_TRUE(host().failReports().empty());
        // The algorithm is given up before the next round creates and initializes another with the
        // changed feature.
        destroy();
    }
}

// ---------------------------------------------------------------- the scan

TEST_F(NandPowerUp, FactoryBadBlocksPerSocketFillTheArrayAndThePostedLists)
{
    // The marks below use the default value, one with a cleared high byte (0x00FF) and one with a
    // single cleared bit (0xFFFE), on mark page 0 or 1. Each of them has to count as bad.
    ready();
    device(0)->setFactoryBad(3);
    device(2)->setFactoryBad(3, 0x00FF, {1});
    device(2)->setFactoryBad(6);
    device(3)->setFactoryBad(7, 0xFFFE, {0});
    ASSERT_TRUE(powerUpCall().ok);
    // Block 3 is bad on sockets 0 and 2, giving 0x01 | 0x04 = 0x05; block 6 on socket 2 gives
    // 0x04; block 7 on socket 3 gives 0x08.
    EXPECT_EQ(primary(), (std::vector<u8>{0, 0, 0, 0x05, 0, 0, 0x04, 0x08}));
    const Lines& log = host().eventLog();
    // The event log numbers sockets from the other end: index s is written as Skt(4 - s), so index
    // 0 is Skt4. The figure in angle brackets is the count of bad blocks, and a clean socket still
    // gets its line.
    EXPECT_TRUE(contains(log, "Skt4 bad blocks= < 1> 3,"));
    EXPECT_TRUE(contains(log, "Skt3 bad blocks= < 0>"));
    EXPECT_TRUE(contains(log, "Skt2 bad blocks= < 2> 3, 6,"));
    EXPECT_TRUE(contains(log, "Skt1 bad blocks= < 1> 7,"));
    EXPECT_TRUE(host().failReports().empty());
    // IsBlockBad must agree with bit s of the block's byte for each of the 32 pairs.
    for (int s = 0; s < 4; ++s)
        for (u32 b = 0; b < 8; ++b)
            EXPECT_EQ(alg->IsBlockBad(s, b), ((primary()[b] >> s) & 1) != 0) << s << " " << b;
}

TEST_F(NandPowerUp, MarkReadAddressesTheMarkWordOfEachMarkPage)
{
    ready();
    for (int s = 0; s < 4; ++s) {
        device(s)->setTrace(true);
        device(s)->clearTrace();
    }
    host().setFeature("forcely close safety ID check", 1);
    // ready() has already run, so the member is set directly along with the feature. That leaves
    // identification out of the traced cycles.
    alg->m_bSafetyIDCheckOff = true;
    ASSERT_TRUE(powerUpCall().ok);
    // Block 5, pages 0 and 1: column 1024 (the mark word), rows 20 and 21.
    const auto t = trace(0);
    std::vector<std::vector<u16>> reads;
    for (size_t i = 0; i < t.size(); ++i) {
        // A candidate is command 0x00 followed by address cycles; the bound on i + 5 drops a
        // command too near the end of the trace to be a complete read.
        if (!(t[i] == Cycle{CycleKind::Command, 0x00}) || i + 5 >= t.size() || t[i + 1].kind != CycleKind::Address)
            continue;
        std::vector<u16> a;
        for (size_t k = i + 1; k < t.size() && t[k].kind == CycleKind::Address; ++k)
            a.push_back(t[k].value);
        // Four address cycles are two for the column and two for the row, low byte first. A second
        // value of 0x04 makes the column 0x0400 = 1024, which sorts the mark reads from other uses
        // of command 0x00.
        if (a.size() == 4 && a[1] == 0x04)
            reads.push_back(a);
    }
    // 8 blocks with 2 mark pages each.
    ASSERT_EQ(reads.size(), 16u);
    // Entry 10 is block 5, first mark page (5 * 2 + 0), and its row is 5 * 4 + 0 = 20.
    EXPECT_EQ(reads[10], (std::vector<u16>{0x00, 0x04, 20, 0}));
    EXPECT_EQ(reads[11], (std::vector<u16>{0x00, 0x04, 21, 0}));
}

struct MarkPageCase {
    const char* name;
    u32 flags;
    std::vector<u32> pages;  // mark pages of a block of 4 pages
};

// Puts the case's mark page flags into the device record; the rest of the geometry stays at 8
// blocks of 4 pages.
class NandPowerUpMarkPages : public NandPowerUp, public testing::WithParamInterface<MarkPageCase> {
protected:
    void configure() override { parms.AlgFlags = GetParam().flags; }
};

// Each page position is used by two blocks of socket 1, so the resulting array shows which pages
// were looked at. With pages {0, 2}, blocks 0, 2, 4 and 6 become 0x02 and the odd blocks stay 0,
// although they carry marks too.
TEST_P(NandPowerUpMarkPages, AMarkCountsOnlyOnAMarkPage)
{
    // "None" has no rules that would take socket 1 out for its bad blocks.
    host().setFeature("Bad block handling type", 0);
    ready();
    // Block b carries its mark on page b % 4 of socket 1.
    for (u32 b = 0; b < 8; ++b)
        device(1)->setFactoryBad(b, 0x0000, {b % 4});
    ASSERT_TRUE(powerUpCall().ok);
    EXPECT_TRUE(host().failReports().empty());
    std::vector<u8> expected(8, 0);
    for (u32 b = 0; b < 8; ++b)
        for (u32 p : GetParam().pages)
            if (b % 4 == p)
                expected[b] = 0x02;
    EXPECT_EQ(primary(), expected);
    EXPECT_EQ(alg->GetBBMarkPages(0), static_cast<int>(GetParam().pages.size()));
    // The mark pages come back by index in ascending order, the order in which the cases list
    // them.
    for (size_t k = 0; k < GetParam().pages.size(); ++k)
        EXPECT_EQ(alg->GetRealBBMarkPage(0, static_cast<int>(k)), static_cast<int>(GetParam().pages[k]));
}

// Flags of 0 do not mean no mark page: the first two pages are used. Once a flag is set, page 1 is
// no longer looked at. In a block of 4 pages the second last is page 2 and the last is page 3.
INSTANTIATE_TEST_SUITE_P(
    Flags, NandPowerUpMarkPages,
    testing::Values(MarkPageCase{"none", 0, {0, 1}}, MarkPageCase{"first", ALGF_MARK_FIRST_PAGE, {0}},
                    MarkPageCase{"second_last", ALGF_MARK_SECOND_LAST_PAGE, {2}},
                    MarkPageCase{"last", ALGF_MARK_LAST_PAGE, {3}},
                    MarkPageCase{"first_second_last", ALGF_MARK_FIRST_PAGE | ALGF_MARK_SECOND_LAST_PAGE, {0, 2}},
                    MarkPageCase{"first_last", ALGF_MARK_FIRST_PAGE | ALGF_MARK_LAST_PAGE, {0, 3}},
                    MarkPageCase{"second_last_last", ALGF_MARK_SECOND_LAST_PAGE | ALGF_MARK_LAST_PAGE, {2, 3}},
                    MarkPageCase{"all_three",
                                 ALGF_MARK_FIRST_PAGE | ALGF_MARK_SECOND_LAST_PAGE | ALGF_MARK_LAST_PAGE,
                                 {0, 2, 3}}),
    [](const testing::TestParamInfo<MarkPageCase>& i) { return std::string(i.param.name); });

// Debug lines count sockets upwards from 1, so index 2 is DUT3 here, while the event log would
// call it Skt2. The two numberings must not be mixed when a test is extended.
TEST_F(NandPowerUp, DebugLineNamesTheSocketByIndexPlusOne)
{
    ready();
    device(2)->setFactoryBad(4, 0x0F0F);
    device(1)->setFactoryBad(5, 0x0000);
    ASSERT_TRUE(powerUpCall().ok);
    EXPECT_EQ(primary()[4], 0x04);
    EXPECT_EQ(primary()[5], 0x02);
    // The value is printed in hex without leading zeros: 0x0F0F appears as 0xF0F.
    EXPECT_TRUE(debugHas("StdNand::BadBlockMemUpdate(): read 0xF0F on blk 4, page 0 on DUT3\n"));
    // The line shows a nonzero read-back value only: a mark of 0x0000 is found but not printed.
    for (const std::string& l : debug)
        EXPECT_EQ(l.find("on blk 5"), std::string::npos) << l;
}

TEST_F(NandPowerUp, DebugLineShowsTheWordThatMadeTheMarkNotTheLastWordRead)
{
    // The walk reads every word up to the end code; each socket's line shows its first word
    // that found the mark.
    useScriptedScheme();
    // The script is filled before ready(), so the descriptor is there when the scheme is first
    // asked.
    ScriptedScheme::script().descriptor = {2, 2, 0, 15};
    ready();
    // The last argument picks the word of the mark area. Socket 3 gets marks on words 0 and 1, so
    // its line tells whether the first or a later finding is shown.
    device(0)->setFactoryBad(4, 0xABCD, {0}, 0);
    device(2)->setFactoryBad(4, 0x0F0F, {0}, 1);
    device(3)->setFactoryBad(4, 0x1234, {0}, 0);
    device(3)->setFactoryBad(4, 0x5678, {0}, 1);
    // Word 3 reads 0x0000 on all four sockets. It does not make a block bad: socket 1 has no other
    // mark and has to stay good.
    for (int s = 0; s < 4; ++s)
        device(s)->setFactoryBad(4, 0x0000, {0}, 3);
    ASSERT_TRUE(powerUpCall().ok);
    // 0x0D is bits 0, 2 and 3; bit 1 is missing because word 3 does not count.
    EXPECT_EQ(primary()[4], 0x0D);
    EXPECT_TRUE(debugHas("StdNand::BadBlockMemUpdate(): read 0xABCD on blk 4, page 0 on DUT1\n"));
    EXPECT_TRUE(debugHas("StdNand::BadBlockMemUpdate(): read 0xF0F on blk 4, page 0 on DUT3\n"));
    EXPECT_TRUE(debugHas("StdNand::BadBlockMemUpdate(): read 0x1234 on blk 4, page 0 on DUT4\n"));
    for (const std::string& l : debug)
        EXPECT_EQ(l.find("on blk 4, page 0 on DUT2"), std::string::npos) << l;
}

// A page of 256 main and 8 spare words, 264 together. The device size has to follow from it, 8
// blocks * 4 pages * 264 = 8448 words, for the block count to stay at 8.
class NandPowerUpSmallPage : public NandPowerUp {
protected:
    void configure() override
    {
        params.MainWordsPerPage = 256;
        params.SpareWordsPerPage = 8;
        parms.DevSizeWords = 8 * 4 * 264;
    }
};

TEST_F(NandPowerUpSmallPage, DebugLineShowsTheDefaultTablesMarkWord)
{
    // The default table decides at spare word 0 and ends at word 6, which reads 0x0000 here.
    ready();
    device(2)->setFactoryBad(4, 0x1234, {0}, 0);
    // This word is read after the deciding one, so a line that showed the last word read would
    // lose 0x1234.
    device(2)->setFactoryBad(4, 0x0000, {0}, 6);
    ASSERT_TRUE(powerUpCall().ok);
    EXPECT_EQ(primary()[4], 0x04);
    EXPECT_TRUE(debugHas("StdNand::BadBlockMemUpdate(): read 0x1234 on blk 4, page 0 on DUT3\n"));
}

TEST_F(NandPowerUp, Fill00WritesZerosOverTheMarkPagesOnTheSocketsThatFoundThem)
{
    // Fill00 is off unless the feature is set, and it is set before initialization here.
    host().setFeature("Fill00 to Initial BB", 1);
    ready();
    device(2)->setFactoryBad(3);
    ASSERT_TRUE(powerUpCall().ok);
    EXPECT_EQ(primary()[3], 0x04);
    for (int s = 0; s < 4; ++s) {
        for (u32 p = 0; p < 4; ++p) {
            const auto page = device(s)->readPage(3, p);
            // Only socket 2 found the mark, and with no mark page flags the mark pages are 0 and
            // 1. Writing elsewhere would destroy good blocks on the other sockets.
            const bool zeroed = s == 2 && p < 2;
            EXPECT_EQ(page[0], zeroed ? 0x0000 : 0xFFFF) << s << " " << p;
            // Word 1055 is the last of the 1024 + 32 words, so with word 0 it shows that the fill
            // spans main and spare area.
            EXPECT_EQ(page[1055], zeroed ? 0x0000 : 0xFFFF) << s << " " << p;
        }
        // The block just before the bad one stays erased, which would catch a fill that is one
        // block off.
        EXPECT_TRUE(device(s)->isErased(2)) << s;
    }
    // Every socket is back in the run.
    EXPECT_EQ(host().activeSockets(), 0xF);
}

TEST_F(NandPowerUp, IdFailureDuringTheScanReportsTheSocketAndGoesOn)
{
    // Identification passes at power-up, then socket 0 answers a wrong maker code.
    poweredUp();
    ASSERT_TRUE(host().failReports().empty());
    // The maker code is wrong and the device code right. The scan is called directly below, so its
    // own check for each block is what meets the changed ID.
    device(0)->setWrongId(0x2C, 0xB1);
    const auto r = host().call([&] { return alg->BadBlockMemUpdate(alg->m_PrimaryBadBlockInfo_p); });
    ASSERT_TRUE(r.ok);
    // 0 means the scan went through with the sockets that were left; sockets 1 to 3 still answer
    // correctly.
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(contains(host().eventLog(), "StdNand::BadBlockMemUpdate(): ID read failed at blk=0 on socket(s): 4, "));
    // One report for eight scanned blocks: a socket that failed at block 0 is not reported again
    // at the later ones.
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].op, AlgorithmTypes::IDCHECK);
    EXPECT_EQ(host().failReports()[0].socket, 0);
    // The report carries the expected maker code, not the 0x2C that was read.
    EXPECT_EQ(host().failReports()[0].data, 0x98);
}

TEST_F(NandPowerUp, NoSocketLeftAtAScanIdCheckEndsTheScan)
{
    poweredUp();
    for (int s = 0; s < 4; ++s)
        device(s)->setWrongId(0x98, 0xDA);
    host().clearTrace();
    const auto r = host().call([&] { return alg->BadBlockMemUpdate(alg->m_SecondaryBadBlockInfo_p); });
    ASSERT_TRUE(r.ok);
    // Running out of sockets is told by the return value 1, not by a raised error. In PowerUp the
    // same outcome ends in "Unknown error calling BadBlockMemUpdate".
    EXPECT_EQ(r.result, 1);
    // Block 0's check reports all four sockets with the device code, and no later block is read.
    ASSERT_EQ(host().failReports().size(), 4u);
    EXPECT_EQ(host().failReports()[0].data, 0xB1);
    EXPECT_TRUE(contains(host().eventLog(),
                         "StdNand::BadBlockMemUpdate(): ID read failed at blk=0 on socket(s): 1, 2, 3, 4, "));
    // Scan mode is back on.
    EXPECT_EQ(host().trace().back(), "ScanModeSet(1)");
}

TEST_F(NandPowerUp, MarkReadsLeavingNoSocketAreAnError)
{
    ready();
    // The resets at power-up, after the ID loop and before the scan are one busy operation each
    // (their page read set-up has no confirm on a two-cycle-read device); the first mark read
    // then never ends.
    for (int s = 0; s < 4; ++s)
        device(s)->setStuckBusy(3);
    // With the count of 3 the resets still end, so the failure falls into the scan and not into
    // ResetDie.
    const auto r = powerUpCall();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Unknown error calling BadBlockMemUpdate");
    ASSERT_EQ(host().failReports().size(), 4u);
    // The report names block 0, page 0 (no column: the address is block and page only).
    EXPECT_EQ(host().failReports()[0].op, AlgorithmTypes::READ);
    EXPECT_EQ(host().failReports()[0].address, 0u);
    // Scan mode is switched back on along the failing path as well, and it is the last host call
    // before the error.
    EXPECT_EQ(host().trace().back(), "ScanModeSet(1)");
}

TEST_F(NandPowerUp, MarkReadTimeOutIsReportedAtItsBlockAndPage)
{
    ready();
    // After the three resets and the mark reads of blocks 0 and 1 and of page 0 of block 2,
    // socket 1 never ends a read.
    device(1)->setStuckBusy(3 + 5);
    // Three sockets remain, so a time-out on one is a fail report and the power-up itself
    // succeeds.
    ASSERT_TRUE(powerUpCall().ok);
    ASSERT_FALSE(host().failReports().empty());
    const sim::FailReport& f = host().failReports()[0];
    EXPECT_EQ(f.socket, 1);
    EXPECT_EQ(f.op, AlgorithmTypes::READ);
    // The block number sits above bit 12 and the page below it, so block 2, page 1 is 0x2001.
    EXPECT_EQ(f.address, (2u << 12) | 1u);
}

TEST_F(NandPowerUp, ResetFailureIsAnError)
{
    ready();
    for (int s = 0; s < 4; ++s)
        device(s)->setStuckBusy(0);
    const auto r = powerUpCall();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Unknown error calling ResetDie");
}

TEST_F(NandPowerUp, IsBlockBadPastTheDeviceIsAnInternalCheck)
{
    poweredUp();
    // Valid blocks are 0 to 7, so 8 is the first one refused. The pair (3, 7) below is the last
    // socket with the last block and must pass.
    const auto r = host().call([&] { return alg->IsBlockBad(0, 8); });
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 32u);
    EXPECT_EQ(r.error->text, "assert failed: nBlockNum<m_DevBlocks");
    EXPECT_TRUE(host().call([&] { return alg->IsBlockBad(3, 7); }).ok);
}

// ---------------------------------------------------------------- Skip's rules

TEST_F(NandPowerUp, SkipRejectsASocketWhoseBadBlocksBreakItsRules)
{
    // Socket index 1: block 0 bad; socket index 3: three bad blocks, two allowed.
    ready();
    // One socket breaks the rule on position, the other the rule on number, and sockets 0 and 2
    // stay clean to show that the run goes on with them.
    device(1)->setFactoryBad(0);
    for (u32 b : {2u, 4u, 6u})
        device(3)->setFactoryBad(b);
    ASSERT_TRUE(powerUpCall().ok);
    const Lines& log = host().eventLog();
    // Index 1 is written as Skt3 and index 3 as Skt1, by the 4 - index numbering of the event log.
    EXPECT_TRUE(contains(log, "Block 0 is bad on Skt3"));
    EXPECT_TRUE(contains(log, "To many bad blocks on Skt1, need:4 blocks"));
    ASSERT_EQ(host().failReports().size(), 2u);
    for (const sim::FailReport& f : host().failReports()) {
        EXPECT_EQ(f.op, AlgorithmTypes::READ);
        EXPECT_EQ(f.address, 0u);
        EXPECT_EQ(f.data, 1);
    }
    // Bits 1 and 3 make 0x0A; the sockets left active are the other two, 0x05.
    EXPECT_EQ(host().failedSockets(), 0x0A);
    EXPECT_EQ(host().activeSockets(), 0x05);
}

TEST_F(NandPowerUp, NoSocketLeftAfterTheSchemesRulesIsAnError)
{
    ready();
    for (int s = 0; s < 4; ++s)
        device(s)->setFactoryBad(0);
    // A rejected socket is just a fail report while others remain. When the rules take out the
    // last one, PowerUp raises.
    const auto r = powerUpCall();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "unexpected number or position of bad blocks see eventlog");
}

// ---------------------------------------------------------------- the scheme's notifications

TEST_F(NandPowerUp, SchemeHearsOfTheScanInOrder)
{
    useScriptedScheme();
    ready();
    device(0)->setFactoryBad(2);
    device(3)->setFactoryBad(2);
    device(1)->setFactoryBad(5);
    ASSERT_TRUE(powerUpCall().ok);
    const auto& sc = ScriptedScheme::script();
    // There is one ReportBadBlock for each bad block, not for each socket: block 2 is bad on
    // sockets 0 and 3, so the mask is 0x1 | 0x8 = 0x9. Good blocks are not reported. The finished
    // array goes to the scheme after the last report, and BadBlocksReadNotify closes the sequence.
    EXPECT_EQ(sc.calls, (Lines{"GetBlocksToMarkBad", "NewDevicesNotify", "ReportBadBlock(0x9,2)",
                               "ReportBadBlock(0x2,5)", "ReportBackBadBlock", "PostBadBlockInfo",
                               "BadBlocksReadNotify"}));
    EXPECT_EQ(sc.reportedBack, primary());
    // Nothing to mark: no snapshot.
    EXPECT_EQ(alg->m_MarkBadResult, 2);
    EXPECT_EQ(alg->m_pBadBlockInfoSnapshot, nullptr);
}

TEST_F(NandPowerUp, SchemeRefusingABadBlockIsAnError)
{
    useScriptedScheme();
    // A nonzero answer to ReportBadBlock refuses the block and ends the power-up; one bad block on
    // one socket is enough to bring the call about.
    ScriptedScheme::script().reportBadBlockAnswer = 1;
    ready();
    device(0)->setFactoryBad(2);
    const auto r = powerUpCall();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "Unknown error calling ReportBadBlock");
}

TEST_F(NandPowerUp, BlocksToMarkAreAddedForActiveSocketsAfterTheSnapshot)
{
    // Limits the run to sockets 0, 1 and 2 before the power-up, so that the list for socket 3
    // belongs to a socket outside the run.
    host().setRunSockets(0x7);
    useScriptedScheme();
    auto& sc = ScriptedScheme::script();
    sc.markResult = 0;
    // One list for each socket: block 4 on socket 0, nothing on socket 1, blocks 4 and 6 on socket
    // 2, block 7 on socket 3.
    sc.markLists = {{{4}, {}, {4, 6}, {7}}};
    ready();
    device(0)->setFactoryBad(2);
    ASSERT_TRUE(powerUpCall().ok);
    // Socket index 3 is not in the run: its list is ignored.
    EXPECT_EQ(primary(), (std::vector<u8>{0, 0, 0x01, 0, 0x05, 0, 0x04, 0}));
    ASSERT_NE(alg->m_pBadBlockInfoSnapshot, nullptr);
    // The snapshot has the factory mark of block 2 only, so it was taken after the scan and before
    // the lists were added.
    EXPECT_EQ(std::vector<u8>(alg->m_pBadBlockInfoSnapshot, alg->m_pBadBlockInfoSnapshot + 8),
              (std::vector<u8>{0, 0, 0x01, 0, 0, 0, 0, 0}));
    // Added blocks are reported to the scheme as well, with the sockets merged into one mask.
    EXPECT_TRUE(contains(sc.calls, "ReportBadBlock(0x5,4)"));

    // A second power-up without power-down finds the snapshot still there.
    const auto r = powerUpCall();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->text, "Memory Leak Detected");
}

struct BadListCase {
    const char* name;
    std::vector<u32> list;
    // Given to the scheme as the count it claims, so a case can make the count and the list
    // disagree.
    int count;  // -1: the list's size
    std::string text;
};

class NandPowerUpBadMarkList : public NandPowerUp, public testing::WithParamInterface<BadListCase> {};

TEST_P(NandPowerUpBadMarkList, OutOfRangeIsAnAddressError)
{
    useScriptedScheme();
    auto& sc = ScriptedScheme::script();
    sc.markResult = 0;
    sc.markLists[1] = GetParam().list;
    // List and count go to socket 1 only; the messages give its plain index, skt=1, not the Skt
    // numbering of the event log.
    sc.countOverride[1] = GetParam().count;
    ready();
    const auto r = powerUpCall();
    ASSERT_FALSE(r.ok);
    // Range errors of a list have code 40, apart from the 553 of the other refusals in PowerUp.
    EXPECT_EQ(r.error->code, 40u);
    EXPECT_EQ(r.error->text, GetParam().text);
}

// In {3, 8} block 3 is valid and 8 is the first past the device. Nine entries of the valid block 1
// fail by their count alone, since there are 8 blocks. A count of 2 is in range, but with an empty
// list it is refused with the same text.
INSTANTIATE_TEST_SUITE_P(
    Lists, NandPowerUpBadMarkList,
    testing::Values(BadListCase{"block_past_device", {3, 8}, -1, "Block to mark bad out of range: skt=1 blk=8"},
                    BadListCase{"count_past_device", std::vector<u32>(9, 1), 9,
                                "Blocks to mark bad out of range: skt=1 count=9"},
                    BadListCase{"count_without_list", {}, 2, "Blocks to mark bad out of range: skt=1 count=2"}),
    [](const testing::TestParamInfo<BadListCase>& i) { return std::string(i.param.name); });

TEST_F(NandPowerUp, PreProgrammedBlocksGetTheirProgramFlagsBack)
{
    useScriptedScheme();
    auto& sc = ScriptedScheme::script();
    sc.preProg = 3;
    // The middle entry, block 9, lies past the 8 blocks, so the walk has to pass over it and still
    // go on to later entries.
    sc.preProgList = {1, 9, 5};
    ready();
    ASSERT_NE(alg->m_pPreProgBlocks, nullptr);
    // Entries 0 and 1 were programmed before the image (entry 1's block is past the image).
    host().SetBlockFlag(1, 1, 0);
    host().SetBlockFlag(1, 5, 0);
    alg->m_pPreProgBlocks[0] = 1;
    alg->m_pPreProgBlocks[1] = 1;
    ASSERT_TRUE(powerUpCall().ok);
    // Entry 0 was marked as programmed, so block 1 gets its flag back and the entry is cleared.
    // Entry 2 was not marked and block 5 keeps 0. Entry 1 stays 1 because it was passed over.
    EXPECT_EQ(host().GetBlockFlag(1, 1), 1);
    EXPECT_EQ(host().GetBlockFlag(1, 5), 0);
    EXPECT_EQ(alg->m_pPreProgBlocks[0], 0);
    EXPECT_EQ(alg->m_pPreProgBlocks[1], 1);
    // A scheme whose count has grown is not followed past the flags' memory.
    sc.preProg = 1000;
    ASSERT_TRUE(host().call([&] { alg->PreProgVeriBlocksFlagRestore(); }).ok);
}

// ---------------------------------------------------------------- styles a scheme names

// "bad block detection" on, with a scheme of the page-check or table style.
class NandPowerUpSchemeStyle : public NandPowerUp {
protected:
    // Tests fill the script before calling this, so useScriptedScheme() has to leave the entries
    // it finds as they are. Style and feature are set before ready() so that initialization sees
    // them.
    void readyWithStyle(int style, u32 detection = 1)
    {
        useScriptedScheme();
        ScriptedScheme::script().style = style;
        host().setFeature("bad block detection", detection);
        ready();
    }
    // Every item erased but item `item` of the page, which holds value.
    std::vector<u16> pageWith(u32 item, u16 value) const
    {
        // The size comes from the algorithm, so this can be called after ready() only. Main and
        // spare words are counted in one row, with the spare area from word 1024 on.
        std::vector<u16> items(alg->m_PageWords, 0xFFFF);
        items.at(item) = value;
        return items;
    }
};

TEST_F(NandPowerUpSchemeStyle, PageCheckComparesTheSchemesPagesAndTakesItsArray)
{
    auto& sc = ScriptedScheme::script();
    sc.checkPages = {0, 3};
    // Lets the scheme hand over its own array. Without it the page check style ends in an error or
    // falls back to the factory marks, depending on the detection setting.
    sc.giveInfo = 1;
    readyWithStyle(BBMARK_PAGECHECK);
    // A differing main word on socket 2 and a differing spare word on socket 0.
    device(2)->setPage(5, 3, pageWith(7, 0x0000));
    device(0)->setPage(6, 0, pageWith(1024 + 9, 0xFFFE));
    // A factory mark the scheme does not look at (page 1) is not the algorithm's business here.
    device(1)->setFactoryBad(4, 0x0000, {1});
    ASSERT_TRUE(powerUpCall().ok);
    // Block 5 differs on socket 2 (0x04) and block 6 on socket 0 (0x01). Block 4 stays 0 although
    // socket 1 carries a factory mark there.
    EXPECT_EQ(primary(), (std::vector<u8>{0, 0, 0, 0, 0, 0x04, 0x01, 0}));
    // 8 blocks * 2 pages. The entries are block and position in checkPages, not the page number:
    // the last one is "7/1" although position 1 is page 3.
    EXPECT_EQ(sc.analysed.size(), 16u);
    EXPECT_EQ(sc.analysed.front(), "0/0");
    EXPECT_EQ(sc.analysed.back(), "7/1");
    EXPECT_TRUE(debugHas("m_bb_mgr_p->BB_GetBadBlockInfo(BadBlockInfo_p) return TRUE\n"));
    EXPECT_TRUE(host().failReports().empty());
}

TEST_F(NandPowerUpSchemeStyle, PageCheckPassesOverPagesTheBlockDoesNotHave)
{
    auto& sc = ScriptedScheme::script();
    // Page 4 lies past the block; the scheme's count is also past the block's pages.
    sc.checkPages = {4, 1, -1, 2, 0, 0, 0};
    sc.giveInfo = 1;
    readyWithStyle(BBMARK_PAGECHECK);
    device(3)->setPage(2, 2, pageWith(0, 0x1234));
    ASSERT_TRUE(powerUpCall().ok);
    // Socket 3 differs on page 2, the fourth entry, so an entry out of range does not end the
    // walk.
    EXPECT_EQ(primary()[2], 0x08);
    // Per block the two pages out of range are left out, and no more than four pages are asked.
    EXPECT_EQ(std::count_if(sc.analysed.begin(), sc.analysed.end(),
                            [](const std::string& a) { return a.rfind("2/", 0) == 0; }),
              2);
    EXPECT_TRUE(debugHas("BB_MarkQueryPage: page 4 of blk 0 out of range, passed over\n"));
}

TEST_F(NandPowerUpSchemeStyle, PageCheckEndsWhenTheSchemeNamesAnActiveSocket)
{
    auto& sc = ScriptedScheme::script();
    sc.checkPages = {0, 1};
    sc.giveInfo = 1;
    sc.stopBlock = 3;
    readyWithStyle(BBMARK_PAGECHECK);
    // A stop naming only a socket out of the run goes on.
    host().setRunSockets(0x7);
    // Socket 3 is outside the run mask 0x7, so this stop has no effect and all 8 * 2 pages are
    // analysed.
    sc.stopMask = 0x08;
    ASSERT_TRUE(powerUpCall().ok);
    EXPECT_EQ(sc.analysed.size(), 16u);

    // The script gathers entries across calls; it is emptied so that the second scan can be
    // counted by itself.
    sc.analysed.clear();
    sc.stopMask = 0x02;
    ASSERT_TRUE(host().call([&] { return alg->BadBlockMemUpdate(alg->m_SecondaryBadBlockInfo_p); }).ok);
    EXPECT_EQ(sc.analysed.back(), "3/0");
    // Blocks 0 to 2 give 2 entries each and block 3 stops at its first: 3 * 2 + 1 = 7.
    EXPECT_EQ(sc.analysed.size(), 7u);
}

TEST_F(NandPowerUpSchemeStyle, TableReadsEveryWordOfTheSchemesPagesOnEverySocket)
{
    auto& sc = ScriptedScheme::script();
    // Pairs of block and page, read in this order.
    sc.tablePages = {{6, 1}, {7, 2}};
    sc.giveInfo = 1;
    // Here the scheme's answer is fixed, block 3 bad on socket 1, so the array check does not
    // depend on the words in the table.
    sc.checkBad[3] = 0x02;
    readyWithStyle(BBMARK_TABLE);
    for (int s = 0; s < 4; ++s) {
        std::vector<u16> items(1056, 0xFFFF);
        for (u16 w = 0; w < 4; ++w)
            items[w] = static_cast<u16>(0x1000 * (s + 1) + w);
        device(s)->setPage(6, 1, items);
    }
    ASSERT_TRUE(powerUpCall().ok);
    ASSERT_EQ(sc.tableWords.size(), 2u);
    // Each word is its own read cycle: the four words differ, per socket.
    for (int s = 0; s < 4; ++s) {
        for (int w = 0; w < 4; ++w) {
            EXPECT_EQ(sc.tableWords[0][s][w], 0x1000 * (s + 1) + w) << s << " " << w;
            // Page 2 of block 7 was not written, so it reads as erased.
            EXPECT_EQ(sc.tableWords[1][s][w], 0xFFFF) << s << " " << w;
        }
    }
    EXPECT_EQ(primary(), (std::vector<u8>{0, 0, 0, 0x02, 0, 0, 0, 0}));

    // An answer of 0 ends the walk after the first page.
    sc.tableWords.clear();
    // The answer after the first page is 0, so the second entry of tablePages is not read.
    sc.tableAnswer = 0;
    ASSERT_TRUE(host().call([&] { return alg->BadBlockMemUpdate(alg->m_SecondaryBadBlockInfo_p); }).ok);
    EXPECT_EQ(sc.tableWords.size(), 1u);
}

// The expected value and mask of each word come from the scheme, page by page: a set mask bit
// is left out of the compare.
TEST_F(NandPowerUpSchemeStyle, PageCheckComparesEachWordWithTheSchemesValueAndMask)
{
    auto& sc = ScriptedScheme::script();
    sc.checkPages = {1, 2};
    // checkWords is indexed by position in checkPages, then by word, and holds value and mask.
    // Mask 0x00FF on word 3 leaves its low byte out, so 0x5A00 is compared by the high byte alone.
    sc.checkWords[0] = {{3, {0x5A00, 0x00FF}}, {1026, {0x0000, 0x0000}}};
    sc.checkWords[1] = {{0, {0x1234, 0xFF00}}};
    sc.giveInfo = 1;
    readyWithStyle(BBMARK_PAGECHECK);
    for (int s = 0; s < 4; ++s) {
        for (u32 b = 0; b < 8; ++b) {
            std::vector<u16> first(alg->m_PageWords, 0xFFFF);
            // The low byte varies with the block, 0x5A55 for block 5 for example. It is masked out
            // and must not make a block bad.
            first[3] = 0x5A00 | static_cast<u16>(0x11 * b);
            first[1026] = 0x0000;
            std::vector<u16> second(alg->m_PageWords, 0xFFFF);
            // Socket 3 gets 0x3034 here. The high byte is masked and the low byte 0x34 agrees with
            // the expected 0x1234.
            second[0] = static_cast<u16>((0x10 * s) << 8 | 0x34);
            device(s)->setPage(b, 1, first);
            device(s)->setPage(b, 2, second);
        }
    }
    // Differences in compared bits only: word 3's high byte on socket 3, block 5; word 1026 on
    // socket 1, block 2; page 2's word 0 low byte on socket 0, block 6.
    device(3)->setPage(5, 1, [&] {
        // Reads the page back and changes one word, so no other word can be the cause of the
        // result.
        std::vector<u16> p = device(3)->readPage(5, 1);
        // The high byte is 0x4A in place of 0x5A, a difference outside the mask.
        p[3] = 0x4A55;
        return p;
    }());
    device(1)->setPage(2, 1, [&] {
        std::vector<u16> p = device(1)->readPage(2, 1);
        p[1026] = 0x0001;
        return p;
    }());
    // The low byte is 0x35 where 0x34 is expected, and page 2's mask covers just the high byte.
    device(0)->setPage(6, 2, pageWith(0, 0x0035));
    ASSERT_TRUE(powerUpCall().ok);
    EXPECT_EQ(primary(), (std::vector<u8>{0, 0, 0x02, 0, 0, 0x08, 0x01, 0}));
    EXPECT_TRUE(host().failReports().empty());
}

// Each socket's table page is read and the scheme decodes it: word b other than all ones marks
// block b bad on that socket.
TEST_F(NandPowerUpSchemeStyle, TableOfEachSocketIsDecodedIntoTheArray)
{
    auto& sc = ScriptedScheme::script();
    sc.tablePages = {{7, 3}};
    // Turns on the scheme's decoding of the words it is handed, so the array follows from the page
    // contents and not from a fixed answer.
    sc.tableDecode = true;
    sc.giveInfo = 1;
    readyWithStyle(BBMARK_TABLE);
    const std::vector<std::vector<u32>> bad = {{2}, {}, {2, 5}, {6}};
    for (int s = 0; s < 4; ++s) {
        std::vector<u16> table(1056, 0xFFFF);
        for (u32 b : bad[static_cast<size_t>(s)])
            table[b] = 0x0000;
        device(s)->setPage(7, 3, table);
    }
    ASSERT_TRUE(powerUpCall().ok);
    // Block 2 is listed by sockets 0 and 2 (0x05), block 5 by socket 2 (0x04) and block 6 by
    // socket 3 (0x08); socket 1 has an empty table.
    EXPECT_EQ(primary(), (std::vector<u8>{0, 0, 0x05, 0, 0, 0x04, 0x08, 0}));
    EXPECT_TRUE(host().failReports().empty());
}

TEST_F(NandPowerUpSchemeStyle, TablePageOutsideTheDeviceIsAnAddressError)
{
    auto& sc = ScriptedScheme::script();
    sc.tablePages = {{6, 1}, {8, 0}};
    sc.giveInfo = 1;
    readyWithStyle(BBMARK_TABLE);
    const auto r = powerUpCall();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 40u);
    EXPECT_EQ(r.error->text, "BB table page out of range: i=1 blk=8 page=0");
    // The range is checked page by page: the first entry was already read and handed over when the
    // second was refused.
    EXPECT_EQ(sc.tableWords.size(), 1u);
    // Block 2 exists, but a block has pages 0 to 3, so page 4 is refused; i is the position in
    // tablePages.
    sc.tablePages = {{2, 4}};
    const auto r2 = powerUpCall();
    ASSERT_FALSE(r2.ok);
    EXPECT_EQ(r2.error->text, "BB table page out of range: i=0 blk=2 page=4");
}

TEST_F(NandPowerUpSchemeStyle, SchemeWithoutAnArrayFailsOrFallsBackByTheSetting)
{
    for (u32 detection : {1u, 2u}) {
        SCOPED_TRACE(detection);
        // The script outlives a round, so it is put back to its defaults, which also leaves
        // giveInfo unset.
        ScriptedScheme::script() = ScriptedScheme::Script();
        ScriptedScheme::script().checkPages = {0};
        readyWithStyle(BBMARK_PAGECHECK, detection);
        // The first round ends with all four sockets reported, so the host is prepared again
        // before the next power-up.
        host().prepareRun();
        device(1)->setFactoryBad(4);
        const size_t logStart = host().eventLog().size();
        const size_t reports = host().failReports().size();
        const auto r = powerUpCall();
        const Lines round(host().eventLog().begin() + static_cast<std::ptrdiff_t>(logStart), host().eventLog().end());
        // Setting 1 makes the missing array an error; setting 2 falls back to the scan of the
        // factory marks, which finds block 4 on socket 1.
        if (detection == 1) {
            // One report for every active socket, no scan of the factory marks.
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.error->text, "Unknown error calling BadBlockMemUpdate");
            EXPECT_TRUE(contains(round, "BB mark style As error met\n"));
            ASSERT_EQ(host().failReports().size(), reports + 4);
            EXPECT_EQ(host().failReports().back().op, AlgorithmTypes::BADBLOCK);
        } else {
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(contains(round, "Use BBMARK_DEFAULT BB mark style As error met\n"));
            EXPECT_EQ(primary(), (std::vector<u8>{0, 0, 0, 0, 0x02, 0, 0, 0}));
            EXPECT_EQ(host().failReports().size(), reports);
        }
        destroy();
        // The simulated device keeps its mark when the algorithm is destroyed, so it is removed
        // for the next round.
        device(1)->clearFactoryBad(4);
    }
}

TEST_F(NandPowerUpSchemeStyle, DefaultStyleOfTheSchemeScansTheFactoryMarks)
{
    readyWithStyle(BBMARK_DEFAULT);
    device(3)->setFactoryBad(6);
    ASSERT_TRUE(powerUpCall().ok);
    EXPECT_EQ(primary(), (std::vector<u8>{0, 0, 0, 0, 0, 0, 0x08, 0}));
    // With the default style the scheme is not asked to analyse a page; the marks come from the
    // ordinary scan.
    EXPECT_TRUE(ScriptedScheme::script().analysed.empty());
}

// ---------------------------------------------------------------- host memory

struct AllocCase {
    const char* name;
    int style;
    u32 okBefore;  // allocations of the scan that succeed before the one that fails
    const char* text;
};

class NandPowerUpAlloc : public NandPowerUpSchemeStyle, public testing::WithParamInterface<AllocCase> {};

TEST_P(NandPowerUpAlloc, ScanBufferNotGivenIsAnErrorAndNothingIsKept)
{
    // Pages for both styles are filled in, since the case picks the style afterwards; each style
    // uses its own list.
    ScriptedScheme::script().checkPages = {0};
    ScriptedScheme::script().tablePages = {{1, 0}};
    ScriptedScheme::script().giveInfo = 1;
    readyWithStyle(GetParam().style);
    // Taken after initialization, so buffers that live with the algorithm are part of the base
    // figure.
    const size_t held = host().outstandingAllocs();
    // Lets the given number of allocations through and then refuses one. For check_mask, 1 passes
    // the data buffer and the mask buffer is the one refused.
    host().failAllocs(GetParam().okBefore, 1);
    const auto r = powerUpCall();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, GetParam().text);
    // Buffers obtained before the refused one have to be released on the error path as well, or
    // this count would have grown.
    EXPECT_EQ(host().outstandingAllocs(), held);
}

// The page check style asks for data, mask and result in this order, and each has its own text.
// The table style has one text for its buffers, so the first and the fourth allocation are tried.
INSTANTIATE_TEST_SUITE_P(
    Buffers, NandPowerUpAlloc,
    testing::Values(AllocCase{"table_first", BBMARK_TABLE, 0, "No enough memory allocated\n"},
                    AllocCase{"table_last", BBMARK_TABLE, 3, "No enough memory allocated\n"},
                    AllocCase{"check_data", BBMARK_PAGECHECK, 0, "NO enough memory for pcompdata\n"},
                    AllocCase{"check_mask", BBMARK_PAGECHECK, 1, "NO enough memory for pcompmask\n"},
                    AllocCase{"check_result", BBMARK_PAGECHECK, 2, "NO enough memory for pcompresult\n"}),
    [](const testing::TestParamInfo<AllocCase>& i) { return std::string(i.param.name); });

TEST_F(NandPowerUp, Fill00PageNotGivenIsAnError)
{
    host().setFeature("Fill00 to Initial BB", 1);
    ready();
    device(2)->setFactoryBad(3);
    const size_t held = host().outstandingAllocs();
    host().failAllocs(0, 1);
    const auto r = powerUpCall();
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, 553u);
    EXPECT_EQ(r.error->text, "No enough memory for Fill00 page\n");
    EXPECT_EQ(host().outstandingAllocs(), held);
    // Word 0 of the mark page is still erased, so nothing was written before the buffer was
    // refused.
    EXPECT_EQ(device(2)->readPage(3, 0)[0], 0xFFFF);
}

// ---------------------------------------------------------------- two dies

class NandPowerUpTwoDies : public NandPowerUp {
protected:
    // The dies field holds 1 for two dies. SUBTRACT_STARTBLK makes block addresses count from the
    // start of each die.
    void configure() override { parms.AlgFlags = (1u << ALGF_DIES_SHIFT) | SUBTRACT_STARTBLK; }
    sim::NandConfig deviceConfig() const override
    {
        sim::NandConfig c = NandPowerUp::deviceConfig();
        // Each die has its own ID code, chip enable and range of device blocks; the simulated
        // socket then takes addresses relative to the die, so device block 5 is addressed as 5 - 4
        // = 1.
        c.dies = {sim::NandDie{0xB1, PIN_CE, 0, 3}, sim::NandDie{0xB3, PIN_CE_ALT, 4, 7}};
        c.dieRelativeBlocks = true;
        return c;
    }
    void readyWithDies()
    {
        // Creates the algorithm here and not through ready(), because the die table has to be
        // passed in. The typed null pointers select the overload of Create.
        alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), static_cast<DEVSECTORS*>(nullptr), &params,
                                   static_cast<NAND_OTP_Info*>(nullptr), dies, 0u, 0u, 0u, 0u, 0u, false);
        alg->ProgApiPtrSet(&host());
        ASSERT_TRUE(initialize().ok);
    }
    // Must agree with the dies in deviceConfig(), in codes, pins and block ranges. As a member the
    // table lives as long as the fixture.
    NandDieInfo dies[2] = {NandDieInfo{0xB1, PIN_CE, 0, 3}, NandDieInfo{0xB3, PIN_CE_ALT, 4, 7}};
};

TEST_F(NandPowerUpTwoDies, ScanAndFill00ReachEveryDieByItsOwnBlocks)
{
    host().setFeature("Fill00 to Initial BB", 1);
    readyWithDies();
    device(1)->setFactoryBad(2);
    device(2)->setFactoryBad(5);
    device(2)->setFactoryBad(7, 0x0000, {1});
    ASSERT_TRUE(powerUpCall().ok);
    // Device block numbers index the array on both dies: block 2 on socket 1, then blocks 5 and 7
    // on socket 2.
    EXPECT_EQ(primary(), (std::vector<u8>{0, 0, 0x02, 0, 0, 0x04, 0, 0x04}));
    EXPECT_TRUE(host().failReports().empty());
    // Block 5 is block 1 of the second die: its mark pages hold zeros there, and only there.
    for (u32 b : {1u, 5u, 7u}) {
        for (u32 p = 0; p < 2; ++p) {
            const bool zeroed = b != 1;
            EXPECT_EQ(device(2)->readPage(b, p)[0], zeroed ? 0x0000 : 0xFFFF) << b << " " << p;
        }
    }
    EXPECT_EQ(device(1)->readPage(2, 1)[5], 0x0000);
    // Block 6 is the counterpart of block 2 on the second die (4 + 2) and has to stay erased.
    EXPECT_EQ(device(1)->readPage(6, 1)[5], 0xFFFF);
    EXPECT_EQ(host().activeSockets(), 0xF);
}

TEST_F(NandPowerUpTwoDies, MarkReadTimeOutNamesTheDeviceBlock)
{
    readyWithDies();
    // Six resets (two per die at power-up, after the ID loop and before the scan), then the mark
    // reads of blocks 0 to 4 and of page 0 of block 5; block 5 is block 1 of the second die.
    device(2)->setStuckBusy(6 + 11);
    ASSERT_TRUE(powerUpCall().ok);
    ASSERT_FALSE(host().failReports().empty());
    const sim::FailReport& f = host().failReports()[0];
    EXPECT_EQ(f.socket, 2);
    EXPECT_EQ(f.op, AlgorithmTypes::READ);
    // The report uses the device block 5, not the die's own block 1 that goes out on the bus.
    EXPECT_EQ(f.address, (5u << 12) | 1u);
}

// ---------------------------------------------------------------- the device file

class NandPowerUpDeviceFile : public NandPowerUp {
protected:
    // Goes back to the simulator's default configuration, to be driven by the tables of the real
    // device.
    sim::NandConfig deviceConfig() const override { return sim::NandConfig(); }
};

TEST_F(NandPowerUpDeviceFile, FullScanOfTheRealDevice)
{
    // Takes the parameter record, pins and sectors from the device header, so an edit there is put
    // to the test by this scan.
    alg = StdNandProbe::Create(&dev::_parms, dev::_pins.data(), dev::_sects, &dev::alg_params, 0u, 0u, 0u, 0u, 0u,
                               false);
    alg->ProgApiPtrSet(&host());
    ASSERT_TRUE(initialize().ok);
    // The last of the 1024 blocks, which a scan ending one block early would miss.
    device(0)->setFactoryBad(1023);
    device(1)->setFactoryBad(17, 0x00FF, {1});
    device(3)->setFactoryBad(500);
    device(3)->setFactoryBad(17);
    ASSERT_TRUE(powerUpCall().ok);
    EXPECT_TRUE(host().failReports().empty());
    std::vector<u8> expected(1024, 0);
    expected[1023] = 0x01;
    // Block 17 is bad on sockets 1 and 3: 0x02 | 0x08 = 0x0A, once with a mark on page 1 only.
    expected[17] = 0x0A;
    expected[500] = 0x08;
    EXPECT_EQ(primary(), expected);
    // Skt1 is socket index 3. Its list follows block order, although block 500 was marked first.
    EXPECT_TRUE(contains(host().eventLog(), "Skt1 bad blocks= < 2> 17, 500,"));
    // Identification still passes after the full scan, so the scan leaves the devices ready for
    // further commands.
    EXPECT_TRUE(alg->IDCheck());
}

}  // namespace
