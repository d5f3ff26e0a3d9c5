// Socket states, failure reports and the active-socket bits of register 6 seen on the bus.
#include <gtest/gtest.h>

#include "platform/bus.h"
#include "tests/support/SimFixture.h"

namespace {

using AT = AlgorithmTypes;
using sim::Host;
using sim::busmap::reg;

u16 reg6() { return bus::rd16(reg(6)); }
u16 reg6Sockets() { return static_cast<u16>(reg6() >> 12); }

class SimHostSockets : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        // Other register-6 fields must survive every socket update.
        bus::wr16(reg(6), 0x0A05);
        host().setRunSockets(0xF);
    }
};

TEST_F(SimHostSockets, RunSocketsAreWrittenToRegister6KeepingOtherBits)
{
    EXPECT_EQ(reg6(), 0xFA05);
    host().setRunSockets(0x5);
    EXPECT_EQ(reg6(), 0x5A05);
    host().setRunSockets(0xF3);  // bits above the four sockets are not sockets
    EXPECT_EQ(reg6(), 0x3A05);
    EXPECT_EQ(host().runSockets(), 0x3);
}

TEST_F(SimHostSockets, FailReportRecordsEachSocketAndDropsIt)
{
    EXPECT_TRUE(host().DUTFailReport(AT::PROGRAM, 0x0A, 0x1234, 0xABCD));
    ASSERT_EQ(host().failReports().size(), 2u);
    const sim::FailReport& a = host().failReports()[0];
    const sim::FailReport& b = host().failReports()[1];
    EXPECT_EQ(a.op, AT::PROGRAM);
    EXPECT_EQ(a.socket, 1);
    EXPECT_EQ(a.address, 0x1234u);
    EXPECT_EQ(a.data, 0xABCD);
    EXPECT_EQ(b.socket, 3);
    EXPECT_EQ(reg6(), 0x5A05);
    EXPECT_EQ(host().SocketStateGet(3), Host::SOCKET_FAILED);  // index 1
    EXPECT_EQ(host().SocketStateGet(1), Host::SOCKET_FAILED);  // index 3
    EXPECT_EQ(host().SocketStateGet(4), Host::SOCKET_ACTIVE);
}

TEST_F(SimHostSockets, FailCallsAreLoggedWithTheirAnswersAndAnswersCanBeScripted)
{
    host().setRunSockets(0x3);
    host().scriptFailAnswers({false, true});
    EXPECT_FALSE(host().DUTFailReport(AT::READ, 0x1, 0, 1));  // scripted: no socket left
    EXPECT_TRUE(host().DUTFailReport(AT::READ, 0x2, 0, 1));   // scripted, though none is left
    EXPECT_FALSE(host().DUTFailReport(AT::READ, 0x4, 7, 2));  // natural answer again
    ASSERT_EQ(host().failCalls().size(), 3u);
    const sim::FailCall& c = host().failCalls()[2];
    EXPECT_EQ(c.op, AT::READ);
    EXPECT_EQ(c.socketMask, 0x4);
    EXPECT_EQ(c.address, 7u);
    EXPECT_EQ(c.data, 2);
    EXPECT_FALSE(c.answer);
    EXPECT_FALSE(host().failCalls()[0].answer);
    EXPECT_TRUE(host().failCalls()[1].answer);
    // Scripted answers fail the sockets as usual.
    EXPECT_EQ(host().failedSockets(), 0x3);
    EXPECT_EQ(host().failReports().size(), 2u);
}

TEST_F(SimHostSockets, FailMasksAreLimitedToLiveSocketsOfTheRun)
{
    struct Case {
        const char* what;
        u8 run;
        u8 failedBefore;
        u8 mask;
        u8 newlyFailed;
        bool left;
    };
    const Case cases[] = {
        {"state-machine bits 4-7 are ignored", 0xF, 0x0, 0x22, 0x2, true},
        {"only bits 4-7", 0xF, 0x0, 0xF0, 0x0, true},
        {"whole-machine time-out", 0xF, 0x0, 0xFF, 0xF, false},
        {"sockets not in the run", 0x3, 0x0, 0xC, 0x0, true},
        {"partly outside the run", 0x3, 0x0, 0x6, 0x2, true},
        {"already failed", 0xF, 0x4, 0x4, 0x0, true},
        {"already failed and a new one", 0xF, 0x4, 0x5, 0x1, true},
        {"the last live socket", 0xF, 0xE, 0x1, 0x1, false},
        {"the last live socket again", 0x1, 0x1, 0x1, 0x0, false},
        {"empty mask", 0xF, 0x0, 0x0, 0x0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host().setRunSockets(c.run);
        if (c.failedBefore)
            host().DUTFailReport(AT::ERASE, c.failedBefore, 0, 0);
        const size_t before = host().failReports().size();
        const u32 emptyBefore = host().emptyFailReports();

        EXPECT_EQ(host().DUTFailReport(AT::VERIFY, c.mask, 7, 8), c.left);

        EXPECT_EQ(host().failedSockets(), c.failedBefore | c.newlyFailed);
        EXPECT_EQ(reg6Sockets(), c.run & ~(c.failedBefore | c.newlyFailed));
        EXPECT_EQ(reg6() & 0x0FFF, 0x0A05);
        size_t added = 0;
        for (int s = 0; s < 4; ++s)
            added += (c.newlyFailed >> s) & 1;
        EXPECT_EQ(host().failReports().size() - before, added);
        EXPECT_EQ(host().emptyFailReports() - emptyBefore, c.newlyFailed ? 0u : 1u);
    }
}

TEST_F(SimHostSockets, DisplayedNumbersCountDownFromFour)
{
    host().SocketStateSet(4, 1);  // displayed 1 = index 3
    EXPECT_EQ(reg6Sockets(), 0x7);
    host().SocketStateSet(4, 4);  // displayed 4 = index 0
    EXPECT_EQ(reg6Sockets(), 0x6);
    EXPECT_EQ(host().takenOutSockets(), 0x9);
    EXPECT_EQ(host().SocketStateGet(1), Host::SOCKET_TAKEN_OUT);
    EXPECT_EQ(host().SocketStateGet(2), Host::SOCKET_ACTIVE);
    EXPECT_EQ(host().SocketStateGet(3), Host::SOCKET_ACTIVE);
    EXPECT_EQ(host().SocketStateGet(4), Host::SOCKET_TAKEN_OUT);

    host().SocketStateSet(1, 1);
    EXPECT_EQ(reg6Sockets(), 0xE);
    EXPECT_EQ(host().SocketStateGet(1), Host::SOCKET_ACTIVE);
    EXPECT_EQ(reg6() & 0x0FFF, 0x0A05);
}

TEST_F(SimHostSockets, OutOfRangeSocketsAndUnknownStatesAreIgnored)
{
    for (int n : {0, 5, -1, 255}) {
        host().SocketStateSet(4, n);
        EXPECT_EQ(host().SocketStateGet(static_cast<u16>(n)), Host::SOCKET_NOT_IN_RUN) << n;
    }
    host().SocketStateSet(2, 2);
    host().SocketStateSet(0, 3);
    EXPECT_EQ(reg6(), 0xFA05);
    EXPECT_EQ(host().takenOutSockets(), 0);
}

TEST_F(SimHostSockets, PuttingBackNeverRevivesAFailedSocketOrAddsOneOutsideTheRun)
{
    host().setRunSockets(0x7);                           // index 3 (displayed 1) not in the run
    host().DUTFailReport(AT::ERASE, 0x1, 0, 0);          // index 0 (displayed 4) failed
    host().SocketStateSet(4, 4);
    host().SocketStateSet(1, 4);
    host().SocketStateSet(1, 1);
    EXPECT_EQ(host().SocketStateGet(4), Host::SOCKET_FAILED);
    EXPECT_EQ(host().SocketStateGet(1), Host::SOCKET_NOT_IN_RUN);
    EXPECT_EQ(reg6Sockets(), 0x6);
}

TEST_F(SimHostSockets, TakenOutSocketsDoNotCountAsLeftButCanStillFail)
{
    host().SocketStateSet(4, 4);  // index 0 out
    EXPECT_FALSE(host().DUTFailReport(AT::ERASE, 0xE, 0x40, 0));
    EXPECT_EQ(reg6Sockets(), 0x0);

    // A report naming the taken-out socket fails it, too.
    EXPECT_FALSE(host().DUTFailReport(AT::ERASE, 0x1, 0x80, 0));
    EXPECT_EQ(host().SocketStateGet(4), Host::SOCKET_FAILED);
    host().SocketStateSet(1, 4);
    EXPECT_EQ(reg6Sockets(), 0x0);
}

TEST_F(SimHostSockets, PrepareRunRestoresEverySocketOfTheRun)
{
    host().DUTFailReport(AT::PROGRAM, 0x3, 0, 0);
    host().SocketStateSet(4, 2);  // index 2
    EXPECT_EQ(reg6Sockets(), 0x8);
    host().prepareRun();
    EXPECT_EQ(reg6(), 0xFA05);
    for (u16 n = 1; n <= 4; ++n)
        EXPECT_EQ(host().SocketStateGet(n), Host::SOCKET_ACTIVE) << n;
    EXPECT_TRUE(host().DUTFailReport(AT::PROGRAM, 0x1, 0, 0));
}

}  // namespace
