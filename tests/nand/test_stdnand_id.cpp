// Identification on four sockets: the single check and the repeated check of power-up.
#include <string>
#include <vector>

#include "NandAlgFixture.h"
#include "device/TOS_TY9A0A111300KA_TFBGA130.h"

namespace dev = TOS_TY9A0A111300KA_TFBGA130;

namespace {

using nandtest::commands;
using nandtest::countOf;
using nandtest::Cycle;
using nandtest::CycleKind;
using Bytes = std::vector<u16>;

// ID reads after the last ID command of a trace.
size_t idReadsOfLastSetUp(const std::vector<Cycle>& t)
{
    const auto it = std::find(t.rbegin(), t.rend(), Cycle{CycleKind::Command, 0x90});
    size_t n = 0;
    for (auto f = it.base(); f != t.end() && f->kind != CycleKind::Command; ++f)
        if (f->kind == CycleKind::DataOut)
            ++n;
    return n;
}

class NandIdCheck : public NandAlgFixture {
protected:
    void readyAndPowered()
    {
        ready();
        powerUp();
        for (int s = 0; s < 4; ++s) {
            device(s)->setTrace(true);
            device(s)->clearTrace();
        }
        host().clearTrace();
    }
};

class NandIdCheckDeviceFile : public NandIdCheck {
protected:
    sim::NandConfig deviceConfig() const override
    {
        sim::NandConfig c;
        c.traceCapacity = 8192;
        return c;
    }
};

TEST_F(NandIdCheckDeviceFile, AllSocketsPass)
{
    alg = StdNandProbe::Create(&dev::_parms, dev::_pins.data(), dev::_sects, &dev::alg_params, 0u, 0u, 0u, 0u, 0u,
                               false);
    alg->ProgApiPtrSet(&host());
    ASSERT_TRUE(initialize().ok);
    powerUp();
    for (int s = 0; s < 4; ++s)
        device(s)->setTrace(true);
    debug.clear();
    EXPECT_TRUE(alg->IDCheck());
    EXPECT_TRUE(debugHas("StdNand::IDCheck()\n"));
    EXPECT_TRUE(host().failReports().empty());
    for (int s = 0; s < 4; ++s) {
        const auto t = trace(s);
        ASSERT_GE(t.size(), 4u);
        // 90h, address 00h, the maker and device codes; then the closing reset.
        EXPECT_EQ(t[0], (Cycle{CycleKind::Command, 0x90}));
        EXPECT_EQ(t[1], (Cycle{CycleKind::Address, 0x00}));
        EXPECT_EQ(t[2], (Cycle{CycleKind::DataOut, 0x98}));
        EXPECT_EQ(t[3], (Cycle{CycleKind::DataOut, 0xB1}));
        EXPECT_EQ(commands(t), (Bytes{0x90, 0xFF, 0x70, 0x70, 0x00, 0x70, 0x00}));
    }
    EXPECT_EQ(host().pinLevel(PIN_CE), int(PIN_HIGH));
}

// One socket fails identification: it is reported with the byte expected, the rest go on.
struct OneFailCase {
    const char* name;
    int socket;
    int fault;  // 0 wrong maker code, 1 wrong device code, 2 absent
    u16 data;
};

class NandIdCheckOneFails : public NandIdCheck, public testing::WithParamInterface<OneFailCase> {};

TEST_P(NandIdCheckOneFails, ReportedOnceWithTheExpectedByte)
{
    const OneFailCase c = GetParam();
    readyAndPowered();
    sim::NandDevice& d = *device(c.socket);
    if (c.fault == 0)
        d.setWrongId(0x2C, 0xB1);
    else if (c.fault == 1)
        d.setWrongId(0x98, 0xDA);
    else
        d.setAbsent(true);
    EXPECT_TRUE(alg->IDCheck());
    ASSERT_EQ(host().failReports().size(), 1u);
    const sim::FailReport& r = host().failReports()[0];
    EXPECT_EQ(r.op, AlgorithmTypes::IDCHECK);
    EXPECT_EQ(r.socket, c.socket);
    EXPECT_EQ(r.address, 0u);
    EXPECT_EQ(r.data, c.data);
    EXPECT_EQ(host().failedSockets(), 1u << c.socket);
    for (int s = 0; s < 4; ++s) {
        if (s == c.socket)
            continue;
        const auto t = trace(s);
        EXPECT_EQ(countOf(t, CycleKind::DataOut) >= 2, true) << s;
        EXPECT_EQ(t[3], (Cycle{CycleKind::DataOut, 0xB1})) << s;
        EXPECT_EQ(device(s)->stats().resets, 1u) << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, NandIdCheckOneFails,
                         testing::Values(OneFailCase{"maker_socket1", 1, 0, 0x98},
                                         OneFailCase{"device_socket3", 3, 1, 0xB1},
                                         OneFailCase{"absent_socket0", 0, 2, 0x98}),
                         [](const testing::TestParamInfo<OneFailCase>& i) { return std::string(i.param.name); });

TEST_F(NandIdCheck, AllSocketsFailing)
{
    // Maker code wrong everywhere: false after the closing reset (chip enable pulsed).
    readyAndPowered();
    for (int s = 0; s < 4; ++s)
        device(s)->setWrongId(0x2C, 0xB1);
    EXPECT_FALSE(alg->IDCheck());
    EXPECT_EQ(host().failReports().size(), 4u);
    for (const sim::FailReport& r : host().failReports())
        EXPECT_EQ(r.data, 0x98);
    EXPECT_GT(host().trace().size(), 1u);
    EXPECT_EQ(host().trace().back(), "PinLevelSet(0x08,1)");
}

TEST_F(NandIdCheck, AllSocketsFailingTheDeviceCodeEndsAtOnce)
{
    readyAndPowered();
    for (int s = 0; s < 4; ++s)
        device(s)->setWrongId(0x98, 0xDA);
    EXPECT_FALSE(alg->IDCheck());
    EXPECT_EQ(host().failReports().size(), 4u);
    for (const sim::FailReport& r : host().failReports())
        EXPECT_EQ(r.data, 0xB1);
    // No closing reset: only the chip enable of the ID read.
    EXPECT_EQ(host().trace(), (std::vector<std::string>{"PinLevelSet(0x08,0)"}));
}

TEST_F(NandIdCheck, ResetTimeOutAfterTheCheck)
{
    readyAndPowered();
    device(2)->setStuckBusy(0);
    EXPECT_TRUE(alg->IDCheck());
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].op, AlgorithmTypes::READ);
    EXPECT_EQ(host().failReports()[0].socket, 2);
    EXPECT_EQ(host().failReports()[0].address, 0u);

    // Every socket stuck: the closing reset fails and so does the check.
    host().prepareRun();
    for (int s = 0; s < 4; ++s)
        device(s)->setStuckBusy(0);
    EXPECT_FALSE(alg->IDCheck());
}

TEST_F(NandIdCheck, DoubleSetUpWhenTheDeviceAsks)
{
    parms.AlgFlags = ALGF_STATUS_BEFORE_POLL;
    readyAndPowered();
    EXPECT_TRUE(alg->IDCheck());
    const auto t = trace(0);
    EXPECT_EQ(t[0], (Cycle{CycleKind::Command, 0x90}));
    EXPECT_EQ(t[2], (Cycle{CycleKind::Command, 0x90}));
    EXPECT_EQ(t[4], (Cycle{CycleKind::DataOut, 0x98}));
}

// ---------------------------------------------------------------- the repeated check

TEST_F(NandIdCheck, LoopAllPass)
{
    readyAndPowered();
    EXPECT_TRUE(alg->IDCheckLoop(4));
    EXPECT_EQ(host().eventLog().back(), "StdNand::IDCheckLoop: count = 4");
    EXPECT_TRUE(host().failReports().empty());
    for (int s = 0; s < 4; ++s) {
        const auto c = commands(trace(s));
        EXPECT_EQ(std::count(c.begin(), c.end(), 0x90), 4) << s;
        EXPECT_EQ(countOf(trace(s), CycleKind::DataOut) >= 8, true);
        // Only the closing reset.
        EXPECT_EQ(device(s)->stats().resets, 1u) << s;
    }
    EXPECT_EQ(host().pinLevel(PIN_CE), int(PIN_HIGH));
}

TEST_F(NandIdCheck, LoopNamesTheFailingSocketByItsNumber)
{
    struct Case {
        int socket;
        bool maker;
        u16 data;
        const char* line;
    };
    const Case cases[] = {{0, true, 0x98, "StdNand::IDCheckLoop(): failed on socket(s): 4, "},
                          {3, false, 0xB1, "StdNand::IDCheckLoop(): failed on socket(s): 1, "}};
    readyAndPowered();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        host().prepareRun();
        const size_t reports = host().failReports().size();
        for (int s = 0; s < 4; ++s) {
            device(s)->clearFaults();
            device(s)->clearTrace();
        }
        if (c.maker)
            device(c.socket)->setWrongId(0x2C, 0xB1);
        else
            device(c.socket)->setWrongId(0x98, 0xDA);
        EXPECT_TRUE(alg->IDCheckLoop(3));
        ASSERT_EQ(host().failReports().size(), reports + 1);
        EXPECT_EQ(host().failReports().back().socket, c.socket);
        EXPECT_EQ(host().failReports().back().op, AlgorithmTypes::IDCHECK);
        EXPECT_EQ(host().failReports().back().data, c.data);
        EXPECT_EQ(std::count(host().eventLog().begin(), host().eventLog().end(), c.line), 1);
        // The failing pass read the device code only after a good maker code; the socket took
        // no further pass.
        EXPECT_EQ(idReadsOfLastSetUp(trace(c.socket)), c.maker ? 1u : 2u);
        const auto cmds = commands(trace(c.socket));
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 0x90), 1);
    }
}

TEST_F(NandIdCheck, LoopFailingEverywhereStops)
{
    readyAndPowered();
    for (int s = 0; s < 4; ++s)
        device(s)->setWrongId(0x2C, 0xB1);
    EXPECT_FALSE(alg->IDCheckLoop(5));
    EXPECT_EQ(host().failReports().size(), 4u);
    EXPECT_EQ(host().eventLog().back(), "StdNand::IDCheckLoop(): failed on socket(s): 1, 2, 3, 4, ");
}

TEST_F(NandIdCheck, LoopResetsTheDieAfterEachReadWhenAsked)
{
    parms.ResetFlags = RESET_AFTER_IDCHECK;
    readyAndPowered();
    EXPECT_TRUE(alg->IDCheckLoop(3));
    // One reset per pass and the closing one.
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(device(s)->stats().resets, 4u) << s;
}

// With a reset after every pass, a socket whose codes go wrong only in a later pass is found
// there: each pass compares the whole byte, not just the ready bit the reset's status polls
// compared. The wrong codes agree with the right ones in that bit.
TEST_F(NandIdCheck, LoopWithResetsComparesTheWholeByteInEveryPass)
{
    struct Case {
        const char* name;
        u16 mfr;
        u16 dev;
        u16 data;
    };
    const Case cases[] = {{"maker", 0x2C, 0xB1, 0x98}, {"device", 0x98, 0xB5, 0xB1}};
    parms.ResetFlags = RESET_AFTER_IDCHECK;
    readyAndPowered();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host().prepareRun();
        const size_t reports = host().failReports().size();
        for (int s = 0; s < 4; ++s) {
            device(s)->clearFaults();
            device(s)->clearTrace();
        }
        const u64 wrongIds = device(2)->faultCounts().wrongIds;
        device(2)->setWrongId(c.mfr, c.dev, 1);
        EXPECT_TRUE(alg->IDCheckLoop(3));
        ASSERT_EQ(host().failReports().size(), reports + 1);
        const sim::FailReport& r = host().failReports().back();
        EXPECT_EQ(r.op, AlgorithmTypes::IDCHECK);
        EXPECT_EQ(r.socket, 2);
        EXPECT_EQ(r.address, 0u);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(host().eventLog().back(), "StdNand::IDCheckLoop(): failed on socket(s): 2, ");
        // Found in its second pass, and out of the run for the third.
        const auto cmds = commands(trace(2));
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 0x90), 2);
        EXPECT_EQ(device(2)->faultCounts().wrongIds, wrongIds + 1);
    }
}

}  // namespace
