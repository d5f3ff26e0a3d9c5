// Power-down: the second bad-block scan and the report of every block whose state changed during
// the run, the cases that leave the check out, and the order in which everything goes off.
#include <string>
#include <vector>

#include "NandAlgFixture.h"

namespace {

using Lines = std::vector<std::string>;

// Fixture for one or more power-ups followed by a power-down. poweredUp notes how long the host's
// event log and fail list already are, and inconsistentLines and newReports return only what came
// after that, so a test calls poweredUp before relying on either. State tables hold one byte per
// block with bit s for socket s: 0x05 means sockets 0 and 2.
class NandPowerDown : public NandAlgFixture {
protected:
    void poweredUp()
    {
        // A test that needs marks on the devices before the first scan calls ready() itself, sets
        // them and then comes here. The algorithm object then exists and is kept, as it is for a
        // second run in the same test.
        if (alg == nullptr)
            ready();
        const auto r = host().call([&] { alg->PowerUp(); });
        ASSERT_TRUE(r.ok) << r.error->text;
        // Taken after PowerUp, so whatever power-up logs or reports is not counted as a result of
        // power-down.
        m_logStart = host().eventLog().size();
        m_reportStart = host().failReports().size();
    }
    sim::CallResult<void> powerDownCall()
    {
        // Without this, scannedAgain could match a scan traced before power-down.
        host().clearTrace();
        return host().call([&] { alg->PowerDown(); });
    }
    // The block now carries a mark in page 0, as a block marked bad during the run does.
    void markedDuringRun(int s, u32 block)
    {
        std::vector<u16> items(1056, 0xFFFF);
        // Word 1024 is the first spare word after the 1024 main words of the page; all other words
        // stay at the erased value.
        items[1024] = 0x0000;
        device(s)->writePage(block, 0, items);
    }
    Lines inconsistentLines()
    {
        Lines out;
        const auto& log = host().eventLog();
        // The log also holds unrelated lines, so only those starting with the message prefix are
        // kept, in the order they were posted.
        for (size_t i = m_logStart; i < log.size(); ++i)
            if (log[i].rfind("Inconsistent Bad Block Info", 0) == 0)
                out.push_back(log[i]);
        return out;
    }
    std::vector<sim::FailReport> newReports()
    {
        return std::vector<sim::FailReport>(host().failReports().begin() + static_cast<std::ptrdiff_t>(m_reportStart),
                                            host().failReports().end());
    }
    bool scannedAgain()
    {
        const auto& t = host().trace();
        return std::find(t.begin(), t.end(), "ScanModeSet(0)") != t.end();
    }
    void expectSwitchedOff()
    {
        // The expected order: both pin levels first, then the drivers, then the three supplies.
        // Only the end of the trace is compared, since a second scan may come before it.
        const Lines tail = {"PinLevelSet(0x08,1)", "PinLevelSet(0x0C,0)", "DriversEnable(0)",
                            "Supply1Set(0,0)",     "Supply2Set(0,0)",     "Supply3Set(0,1)"};
        const auto& t = host().trace();
        // Guards the subtraction below, which would step before the start of a shorter trace.
        ASSERT_GE(t.size(), tail.size());
        EXPECT_EQ(Lines(t.end() - static_cast<std::ptrdiff_t>(tail.size()), t.end()), tail);
        for (int s = 0; s < 4; ++s)
            EXPECT_FALSE(device(s)->powered()) << s;
        // Both bad-block tables must read zero for all 8 blocks afterwards, so no state is left
        // for a later run.
        EXPECT_EQ(std::count(alg->m_PrimaryBadBlockInfo_p, alg->m_PrimaryBadBlockInfo_p + 8, 0), 8);
        EXPECT_EQ(std::count(alg->m_SecondaryBadBlockInfo_p, alg->m_SecondaryBadBlockInfo_p + 8, 0), 8);
    }

    // Positions rather than iterators, because the log and the fail list may grow after poweredUp.
    size_t m_logStart = 0;
    size_t m_reportStart = 0;
};

TEST_F(NandPowerDown, UnchangedBadBlocksGiveNoReport)
{
    useScriptedScheme();
    ready();
    device(0)->setFactoryBad(3);
    device(2)->setFactoryBad(3);
    device(3)->setFactoryBad(6, 0x0000, {1});
    poweredUp();
    // Block 3 is marked on sockets 0 and 2: 0x01 | 0x04 = 0x05.
    ASSERT_EQ(alg->m_PrimaryBadBlockInfo_p[3], 0x05);
    // Filled with zeros so that the count of 0xFF bytes at the end can only be met if power-down
    // refills the whole buffer.
    std::fill(alg->m_pMarkPageBuf, alg->m_pMarkPageBuf + alg->m_PageBytes, 0x00);
    // Drops the calls made during power-up; the comparison below then shows that power-down makes
    // exactly one call to the scheme.
    ScriptedScheme::script().calls.clear();

    ASSERT_TRUE(powerDownCall().ok);
    EXPECT_TRUE(scannedAgain());
    EXPECT_TRUE(inconsistentLines().empty());
    EXPECT_TRUE(newReports().empty());
    expectSwitchedOff();
    EXPECT_EQ(ScriptedScheme::script().calls, Lines{"CleanUpGetBlocksToMarkBad"});
    EXPECT_EQ(std::count(alg->m_pMarkPageBuf, alg->m_pMarkPageBuf + alg->m_PageBytes, 0xFF),
              static_cast<std::ptrdiff_t>(alg->m_PageBytes));
}

// The power-down scan only compares: a block whose programmed data reads as a mark is reported,
// never filled with zeros as an initial bad block is at power-up.
TEST_F(NandPowerDown, TheCheckNeverFillsABlockWhoseDataReadsAsAMark)
{
    // With the fill feature on, a scan that treated block 5 as an initial bad block would have
    // reason to overwrite it.
    host().setFeature("Fill00 to Initial BB", 1);
    ready();
    poweredUp();
    std::vector<u16> items(1056, 0x1234);
    items[1024] = 0x0000;
    device(2)->writePage(5, 0, items);
    ASSERT_TRUE(powerDownCall().ok);
    EXPECT_EQ(inconsistentLines(), (Lines{"Inconsistent Bad Block Info: Block 5 was 0x0, now it's 0x4\n"}));
    // Page 0 keeps its data and page 1 is still erased, so no zeros were written to either.
    EXPECT_EQ(device(2)->readPage(5, 0), items);
    EXPECT_EQ(device(2)->readPage(5, 1), std::vector<u16>(1056, 0xFFFF));
}

TEST_F(NandPowerDown, ChangedBlocksArePostedAndTheirSocketsReportedOnce)
{
    ready();
    device(1)->setFactoryBad(3);
    poweredUp();
    markedDuringRun(2, 5);
    markedDuringRun(0, 6);
    markedDuringRun(2, 6);
    // A mark that went away is a change as well.
    device(1)->clearFactoryBad(3);

    ASSERT_TRUE(powerDownCall().ok);
    // Block 6 is marked on sockets 0 and 2, which gives 0x1 | 0x4 = 0x5. The lines come in block
    // order, not in the order the marks were made.
    EXPECT_EQ(inconsistentLines(), (Lines{"Inconsistent Bad Block Info: Block 3 was 0x2, now it's 0x0\n",
                                          "Inconsistent Bad Block Info: Block 5 was 0x0, now it's 0x4\n",
                                          "Inconsistent Bad Block Info: Block 6 was 0x0, now it's 0x5\n"}));
    const auto reports = newReports();
    // The changes cover sockets 1, 2, and 0 with 2. Socket 2 changed in two blocks but is reported
    // once, hence three reports, and the mask 0x07 below shows that they name three different
    // sockets.
    ASSERT_EQ(reports.size(), 3u);
    u8 sockets = 0;
    for (const sim::FailReport& f : reports) {
        EXPECT_EQ(f.op, AlgorithmTypes::READ);
        // Address and data are zero whichever block changed; the block number appears only in the
        // log line.
        EXPECT_EQ(f.address, 0u);
        EXPECT_EQ(f.data, 0);
        sockets = static_cast<u8>(sockets | (1u << f.socket));
    }
    EXPECT_EQ(sockets, 0x07);
    expectSwitchedOff();
}

TEST_F(NandPowerDown, ChangeOnASocketNoLongerActiveIsIgnored)
{
    ready();
    device(3)->setFactoryBad(4);
    poweredUp();
    ASSERT_EQ(alg->m_PrimaryBadBlockInfo_p[4], 0x08);
    // Socket 3 fails during the run: the second scan no longer sees its mark.
    host().DUTFailReport(AlgorithmTypes::PROGRAM, 0x08, 0x5000, 0);
    ASSERT_TRUE(powerDownCall().ok);
    EXPECT_TRUE(scannedAgain());
    EXPECT_TRUE(inconsistentLines().empty());
    // This one report is the failure the test posted itself; power-down added none.
    EXPECT_EQ(newReports().size(), 1u);

    // The same block changing on an active socket as well: posted with both states, and only
    // the active socket is reported.
    host().prepareRun();
    // Socket 3 still carries its factory mark, so block 4 starts at 0x8 again, and the log and
    // report positions are taken anew for this run.
    poweredUp();
    host().DUTFailReport(AlgorithmTypes::PROGRAM, 0x08, 0x5000, 0);
    markedDuringRun(0, 4);
    ASSERT_TRUE(powerDownCall().ok);
    // 0x8 to 0x1 differs in sockets 3 and 0. Socket 3 is out of the run, which leaves socket 0 as
    // the only one to report; reports[0] is again the test's own.
    EXPECT_EQ(inconsistentLines(), Lines{"Inconsistent Bad Block Info: Block 4 was 0x8, now it's 0x1\n"});
    const auto reports = newReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].socket, 0);
    EXPECT_EQ(reports[1].op, AlgorithmTypes::READ);
}

// Each case turns on one condition that leaves the check out.
struct SkipCase {
    const char* name;
    bool settingOff;
    bool abortPending;
};

class NandPowerDownSkip : public NandPowerDown, public testing::WithParamInterface<SkipCase> {};

TEST_P(NandPowerDownSkip, NoSecondScanAndNothingReported)
{
    if (GetParam().settingOff)
        host().setFeature("Check BB Marker In DataFile", 0);
    poweredUp();
    // A real change, which the check would report if it ran; without it the empty results below
    // would prove nothing.
    markedDuringRun(1, 2);
    // Requested only after power-up, so that the abort meets power-down and not the run's start.
    if (GetParam().abortPending)
        host().abortAtPoll(1);
    ASSERT_TRUE(powerDownCall().ok);
    host().clearAbort();
    EXPECT_FALSE(scannedAgain());
    EXPECT_TRUE(inconsistentLines().empty());
    EXPECT_TRUE(newReports().empty());
    expectSwitchedOff();
}

INSTANTIATE_TEST_SUITE_P(Cases, NandPowerDownSkip,
                         testing::Values(SkipCase{"check_bb_marker_in_datafile_0", true, false},
                                         SkipCase{"abort_pending", false, true}),
                         [](const testing::TestParamInfo<SkipCase>& i) { return std::string(i.param.name); });

// Blocks the scheme asked to have marked: expected bad at power-down when they were marked in
// the run (lists for power-down, or lists given and a read pass done).
struct MarkListCase {
    // markResult is the scheme's scripted answer, readDone stands in for a read pass, and reported
    // is the expected outcome. Answer 0 appears with and without a read, which shows that the read
    // alone turns the report off.
    const char* name;
    int markResult;
    bool readDone;
    bool reported;
};

class NandPowerDownMarkList : public NandPowerDown, public testing::WithParamInterface<MarkListCase> {};

TEST_P(NandPowerDownMarkList, ListedBlocksAreExpectedOnlyWhenMarked)
{
    useScriptedScheme();
    ScriptedScheme::script().markResult = GetParam().markResult;
    // Lists block 6 for socket 1, which is why the table shows 0x02 after power-up although the
    // test puts no mark on the device.
    ScriptedScheme::script().markLists[1] = {6};
    poweredUp();
    ASSERT_EQ(alg->m_PrimaryBadBlockInfo_p[6], 0x02);
    // Set directly, so the case needs no actual read pass.
    alg->m_bReadDone = GetParam().readDone;
    ASSERT_TRUE(powerDownCall().ok);
    EXPECT_EQ(inconsistentLines().empty(), !GetParam().reported);
    if (GetParam().reported) {
        EXPECT_EQ(inconsistentLines(), Lines{"Inconsistent Bad Block Info: Block 6 was 0x2, now it's 0x0\n"});
    }
    EXPECT_FALSE(alg->m_bReadDone);
    EXPECT_EQ(alg->m_pBadBlockInfoSnapshot, nullptr);
    // The next run starts without the last one's snapshot.
    host().prepareRun();
    EXPECT_TRUE(host().call([&] { alg->PowerUp(); }).ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, NandPowerDownMarkList,
                         testing::Values(MarkListCase{"lists_for_power_down", 1, false, false},
                                         MarkListCase{"lists_and_read_done", 0, true, false},
                                         MarkListCase{"lists_not_yet_marked", 0, false, true},
                                         MarkListCase{"other_answer_read_done", 3, true, false}),
                         [](const testing::TestParamInfo<MarkListCase>& i) { return std::string(i.param.name); });

// A read in one run says nothing of the next: whether or not the check ran, power-down forgets
// it, and the next run's listed block, never marked, is reported.
struct ReadDoneCase {
    const char* name;
    bool settingOff;
    bool abortPending;
    bool scanFails;
};

class NandPowerDownReadDone : public NandPowerDown, public testing::WithParamInterface<ReadDoneCase> {};

// Runs twice on one algorithm object. The first power-down ends in one of four ways with
// m_bReadDone set; the second run does no read. Had the flag survived, the second run would look
// like the lists_and_read_done case above and block 6 would go unreported.
TEST_P(NandPowerDownReadDone, ClearedAtEveryPowerDown)
{
    const ReadDoneCase& c = GetParam();
    useScriptedScheme();
    ScriptedScheme::script().markResult = 0;
    ScriptedScheme::script().markLists[1] = {6};
    if (c.settingOff)
        host().setFeature("Check BB Marker In DataFile", 0);
    poweredUp();
    alg->m_bReadDone = true;
    if (c.abortPending)
        host().abortAtPoll(1);
    // The wrong ID is set after power-up, so that only the identification belonging to the second
    // scan fails.
    if (c.scanFails)
        for (int s = 0; s < 4; ++s)
            device(s)->setWrongId(0x2C, 0xB1);
    ASSERT_TRUE(powerDownCall().ok);
    // A scan that fails at identification has still been started, so scan_failed expects the trace
    // entry too.
    EXPECT_EQ(scannedAgain(), !c.settingOff && !c.abortPending);
    if (c.scanFails) {
        ASSERT_FALSE(newReports().empty());
        EXPECT_EQ(newReports()[0].op, AlgorithmTypes::IDCHECK);
    }
    EXPECT_FALSE(alg->m_bReadDone);

    // Undoes every condition of the first run. The feature is cleared before initialize(), which
    // has to be called here because poweredUp skips ready() once the object exists.
    host().clearAbort();
    for (int s = 0; s < 4; ++s)
        device(s)->clearFaults();
    host().clearFeature("Check BB Marker In DataFile");
    ASSERT_TRUE(initialize().ok);
    host().prepareRun();
    poweredUp();
    ASSERT_TRUE(powerDownCall().ok);
    EXPECT_EQ(inconsistentLines(), Lines{"Inconsistent Bad Block Info: Block 6 was 0x2, now it's 0x0\n"});
}

INSTANTIATE_TEST_SUITE_P(Cases, NandPowerDownReadDone,
                         testing::Values(ReadDoneCase{"check_ran", false, false, false},
                                         ReadDoneCase{"check_bb_marker_in_datafile_0", true, false, false},
                                         ReadDoneCase{"abort_pending", false, true, false},
                                         ReadDoneCase{"scan_failed", false, false, true}),
                         [](const testing::TestParamInfo<ReadDoneCase>& i) { return std::string(i.param.name); });

// Uses create() alone, so PowerDown runs on an object that was never initialized. The whole trace
// is compared: it is the usual switch-off sequence without the 0x08 pin, and nothing comes before
// it.
TEST_F(NandPowerDown, BeforeInitializeOnlyTheHostSideGoesOff)
{
    create();
    const auto r = powerDownCall();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(host().trace(), (Lines{"PinLevelSet(0x0C,0)", "DriversEnable(0)", "Supply1Set(0,0)", "Supply2Set(0,0)",
                                     "Supply3Set(0,1)"}));
}

}  // namespace
