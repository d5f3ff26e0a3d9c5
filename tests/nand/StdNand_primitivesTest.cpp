// Device command primitives: address cycles per style, status polling and its time-out report,
// resets, failure reports, socket control and the state machine's address words.
#include <string>
#include <vector>

#include "platform/bus.h"
#include "platform/cpu.h"
#include "sim/BusMap.h"
#include "tests/support/NandAlgFixture.h"

namespace {

using namespace testkit;
using Bytes = std::vector<u16>;

// ---------------------------------------------------------------- address cycles per style

// Pages of 256, so the row bytes read page, block low byte, block high byte.
class NandAddressStyle : public NandAlgFixture, public testing::WithParamInterface<u32> {
protected:
    // Styles 1, 3, 5, 6 and 7 send page, block low byte and block high byte; styles 0, 2 and 4
    // stop after the block's low byte.
    static bool threeRowBytes(u32 style) { return style == 1 || style == 3 || style >= 5; }
    void configure() override
    {
        params.AleStyle = GetParam();
        params.PagesPerBlock = 256;
        // With 256 pages the page fills exactly one row byte, so the block number starts on a byte
        // boundary. 512 blocks need a ninth bit and so the third row byte; 256 blocks (0 to 0xFF)
        // fit in one byte.
        params.NumBlocks = params.NumImageBlocks = threeRowBytes(GetParam()) ? 512 : 256;
    }
    // Per-socket blocks: with three row bytes the last one needs the high byte.
    std::vector<u32> blocks() const
    {
        return threeRowBytes(GetParam()) ? std::vector<u32>{0x1FF, 0x12, 0x34, 0x100}
                                         : std::vector<u32>{0xFF, 0x12, 0x34, 0x80};
    }
};

// Socket s's address bytes of page 0x45 of its block, written out per style.
Bytes expectedBytes(u32 style, u32 block, bool rowOnly)
{
    // Block 0x1FF splits into lo 0xFF and hi 0x01. Styles without a third row byte drop hi, which
    // loses nothing because their blocks stay below 0x100.
    const u16 lo = block & 0xFF, hi = (block >> 8) & 0xFF;
    Bytes full;
    switch (style) {
    case 0: full = {0x00, 0x45, lo}; break;
    case 1: full = {0x00, 0x45, lo, hi}; break;
    case 2:
    case 4: full = {0x00, 0x00, 0x45, lo}; break;
    default: full = {0x00, 0x00, 0x45, lo, hi}; break;
    }
    if (!rowOnly)
        return full;
    // Row-only set-ups leave out the column bytes at the front: one for styles 0 and 1, two for
    // the others. Style 3 with block 0x12 thus shrinks from 00 00 45 12 00 to 45 12 00.
    const size_t columns = style <= 1 ? 1 : 2;
    return Bytes(full.begin() + static_cast<long>(columns), full.end());
}

TEST_P(NandAddressStyle, EachSocketGetsItsOwnBytesInEveryCycle)
{
    const u32 style = GetParam();
    ready();
    for (const bool rowOnly : {false, true}) {
        SCOPED_TRACE(rowOnly ? "row only" : "column and row");
        selectDevices();
        std::vector<u32> dieBlocks = blocks();
        const u8 cmd = rowOnly ? 0x60 : 0x80;
        // The expected bytes come from dieBlocks alone; the common block number 7 must not turn up
        // in any socket's address.
        ASSERT_EQ(alg->BlkAddSet(cmd, false, 7, dieBlocks.data(), 0x45, 50, rowOnly), 0);
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(commands(trace(s)), (Bytes{0x70, cmd})) << "socket " << s;
            EXPECT_EQ(addressesAfter(trace(s), cmd), expectedBytes(style, dieBlocks[s], rowOnly)) << "socket " << s;
            // The device of this style took exactly these cycles.
            EXPECT_EQ(device(s)->stats().protocolErrors, 0u) << "socket " << s;
        }
        EXPECT_TRUE(host().failReports().empty());
    }
}

// Range leaves out its end, so styles 0 to 7 run here.
INSTANTIATE_TEST_SUITE_P(AllStyles, NandAddressStyle, testing::Range(0u, 8u));

class NandPrimitives : public NandAlgFixture {};

TEST_F(NandPrimitives, ShortFormAddressesTheSameBlockOnEverySocket)
{
    ready();
    selectDevices();
    // This overload takes a block and a page instead of a block per socket. With 4 pages per
    // block, block 6 page 2 is row 26, sent as low byte 26 and high byte 0 after two column bytes.
    ASSERT_EQ(alg->BlkAddSet(0x80, false, 6, 2, 50, false), 0);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(addressesAfter(trace(s), 0x80), (Bytes{0, 0, 6 * 4 + 2, 0})) << s;
}

TEST_F(NandPrimitives, WaitAndRepeatPollsThenRepeatsTheCommand)
{
    ready();
    selectDevices();
    u32 dieBlocks[4] = {1, 1, 1, 1};
    ASSERT_EQ(alg->BlkAddSet(0x00, true, 1, dieBlocks, 0, 50, false), 0);
    // The second argument asks for the wait: after the address cycles the status is polled with
    // 0x70, and 0x00 is sent again, because a device that got a status command puts out status
    // until a read command turns it back to data.
    EXPECT_EQ(commands(trace(0)), (Bytes{0x70, 0x00, 0x70, 0x00}));
}

TEST_F(NandPrimitives, AccessOptionsAroundTheAddressCycles)
{
    struct Case {
        u32 access;
        u64 irqOffs;       // interrupt switch-offs: one per address cycle
        bool cePulse;      // chip enable high then low after the command
    };
    const Case cases[] = {{ACCESS_TWO_CYCLE_READ, 0, false},
                          {ACCESS_TWO_CYCLE_READ | ACCESS_ADDR_IRQ_OFF, 4, false},
                          {ACCESS_TWO_CYCLE_READ | ACCESS_CE_PULSE_AFTER_CMD, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.access);
        // The flags are set before ready() and the object is destroyed at the end of the pass, so
        // each case starts with an object set up under its own flags.
        parms.AccessFlags = c.access;
        ready();
        selectDevices();
        host().clearTrace();
        // The counter runs on across the cases, so only the difference over this one call counts.
        // Four switch-offs match the four address bytes 0, 0, 13, 0 (row 3 * 4 + 1).
        const u64 before = cpu::irq_disable_count();
        u32 dieBlocks[4] = {3, 3, 3, 3};
        ASSERT_EQ(alg->BlkAddSet(0x80, false, 3, dieBlocks, 1, 50, false), 0);
        EXPECT_EQ(cpu::irq_disable_count() - before, c.irqOffs);
        // Depth 0 shows that each switch-off was paired with a switch-on, which the count alone
        // would not tell.
        EXPECT_EQ(cpu::irq_depth(), 0);
        const std::vector<std::string> pulse = {"PinLevelSet(0x08,1)", "PinLevelSet(0x08,0)"};
        EXPECT_EQ(host().trace(), c.cePulse ? pulse : std::vector<std::string>{});
        EXPECT_EQ(addressesAfter(trace(0), 0x80), (Bytes{0, 0, 13, 0}));
        destroy();
    }
}

TEST_F(NandPrimitives, ResetBeforeProgramOrRead)
{
    struct Case {
        u32 resetFlags;
        u8 cmd;
        bool reset;
    };
    // The read flag acts on 0x00 and 0x30, the program flag on 0x80. The erase set-up 0x60 is no
    // program command and gets no reset under that flag.
    const Case cases[] = {
        {RESET_BEFORE_READ, 0x00, true},     {RESET_BEFORE_READ, 0x30, true}, {RESET_BEFORE_READ, 0x80, false},
        {RESET_BEFORE_PROGRAM, 0x80, true},  {RESET_BEFORE_PROGRAM, 0x00, false},
        {RESET_BEFORE_PROGRAM, 0x60, false}, {0, 0x00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.resetFlags << " cmd " << std::hex << int(c.cmd));
        parms.ResetFlags = c.resetFlags;
        ready();
        selectDevices();
        u32 dieBlocks[4] = {2, 2, 2, 2};
        ASSERT_EQ(alg->BlkAddSet(c.cmd, false, 2, dieBlocks, 0, 50, false), 0);
        // The reset goes between the first status poll and the command, and has a poll of its own,
        // so that the command does not reach a device still busy resetting.
        const Bytes want = c.reset ? Bytes{0x70, 0xFF, 0x70, c.cmd} : Bytes{0x70, c.cmd};
        EXPECT_EQ(commands(trace(1)), want);
        destroy();
    }
}

TEST_F(NandPrimitives, ResetDieSequence)
{
    ready();
    selectDevices();
    host().clearTrace();
    EXPECT_EQ(alg->ResetDie(), 0);
    for (int s = 0; s < 4; ++s) {
        // The reset and its poll come first. The remaining 0x70, 0x00, 0x70, 0x00 is the sequence
        // of a page set-up with wait and repeat, here for block 0 page 0.
        EXPECT_EQ(commands(trace(s)), (Bytes{0xFF, 0x70, 0x70, 0x00, 0x70, 0x00})) << s;
        EXPECT_EQ(addressesAfter(trace(s), 0x00), (Bytes{0, 0, 0, 0})) << s;
        EXPECT_EQ(device(s)->stats().resets, 1u);
    }
    // Chip enable pulsed before the reset and left high after it.
    const std::vector<std::string> pins = {"PinLevelSet(0x08,1)", "PinLevelSet(0x08,0)", "PinLevelSet(0x08,1)"};
    EXPECT_EQ(host().trace(), pins);

    // ResetDie left chip enable high, so the devices have to be selected again before the next
    // sequence.
    selectDevices();
    EXPECT_EQ(alg->ResetDevice(), 0);
    EXPECT_EQ(commands(trace(2)), (Bytes{0xFF, 0x70, 0x70, 0x00, 0x70, 0x00}));
    EXPECT_EQ(host().pinLevel(PIN_CE), int(PIN_HIGH));
}

// ---------------------------------------------------------------- status polling

class NandBusyWait : public NandAlgFixture {
protected:
    // Starts a reset on the given sockets' devices that never ends.
    void stick(u8 sockets)
    {
        for (int s = 0; s < 4; ++s)
            if (sockets & (1u << s))
                device(s)->setStuckBusy(0);
        // The command reaches all selected sockets at once, so the stuck devices must be marked
        // before it, and the caller must have selected the devices.
        alg->CommandCycle(0xFF);
        busy_loop(1000);  // the other sockets' reset is over
    }
};

TEST_F(NandBusyWait, NoPollsAnswersReadyAfterTheStatusCommand)
{
    ready();
    selectDevices();
    stick(0xF);
    // Drops the 0xFF of stick(), so that the whole trace can be compared below.
    device(0)->clearTrace();
    // With a poll count of 0 the status is never read. The answer is 0 and nobody is reported,
    // although all four devices are busy.
    EXPECT_EQ(alg->BusyWait(0, AlgorithmTypes::ERASE, 0x1234, true), 0);
    EXPECT_EQ(trace(0), (std::vector<Cycle>{{CycleKind::Command, 0x70}}));
    EXPECT_TRUE(host().failReports().empty());
}

struct StuckCase {
    u8 stuck;    // sockets whose device never becomes ready
    int result;  // 1: no socket left
};

class NandBusyWaitStuck : public NandBusyWait, public testing::WithParamInterface<StuckCase> {};

TEST_P(NandBusyWaitStuck, TimeOutInAPageSetUpReportsReadWithBlockAndPage)
{
    const StuckCase c = GetParam();
    ready();
    selectDevices();
    stick(c.stuck);
    u32 dieBlocks[4] = {5, 5, 5, 5};
    // The 20 polls run out in the wait ahead of the command. The answer is 1 only if that leaves
    // no socket, as with mask 0xF; with 0x5 sockets 1 and 3 carry on and it is 0.
    EXPECT_EQ(alg->BlkAddSet(0x00, false, 5, dieBlocks, 3, 20, false), c.result);
    std::vector<int> failed;
    for (const sim::FailReport& r : host().failReports()) {
        failed.push_back(r.socket);
        EXPECT_EQ(r.op, AlgorithmTypes::READ);
        // Block 5 sits above the 12 page bits: 5 << 12 | 3 is 0x5003.
        EXPECT_EQ(r.address, 0x5003u);
        EXPECT_EQ(r.data, 0);
    }
    std::vector<int> want;
    for (int s = 0; s < 4; ++s)
        if (c.stuck & (1u << s))
            want.push_back(s);
    // Comparing the lists also checks the order and that no socket is reported twice: mask 0x5
    // must give exactly 0, 2.
    EXPECT_EQ(failed, want);
    // The sockets left go on with the command; the failed ones have left the run.
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(commands(trace(s)).back(), (c.stuck & (1u << s)) ? 0x70 : 0x00) << s;
}

INSTANTIATE_TEST_SUITE_P(Sockets, NandBusyWaitStuck,
                         testing::Values(StuckCase{0x4, 0}, StuckCase{0x5, 0}, StuckCase{0xF, 1}));

TEST_F(NandBusyWait, StatusCommandBeforeEveryPollWhenAsked)
{
    parms.AlgFlags = ALGF_STATUS_BEFORE_POLL;
    ready();
    selectDevices();
    stick(0x1);
    device(0)->clearTrace();
    EXPECT_EQ(alg->BusyWait(5, AlgorithmTypes::PROGRAM, 0x2001, true), 0);
    const auto t = trace(0);
    // One status command opens the wait and one precedes each of the 5 polls, which makes 6. The
    // round brackets matter: Bytes{6, 0x70} would be a list of two values.
    EXPECT_EQ(commands(t), Bytes(6, 0x70));
    EXPECT_EQ(countOf(t, CycleKind::DataOut), 5u);
    ASSERT_EQ(host().failReports().size(), 1u);
    EXPECT_EQ(host().failReports()[0].op, AlgorithmTypes::PROGRAM);
    EXPECT_EQ(host().failReports()[0].address, 0x2001u);
}

// ---------------------------------------------------------------- failure reports

TEST_F(NandPrimitives, MisCompareAnswersWhetherTheRunGoesOn)
{
    ready();
    // No socket named: nothing reported; the answer says whether sockets are out for a while.
    EXPECT_EQ(alg->MisCompare(AlgorithmTypes::VERIFY, 0, 0x10, 0xAB), 0);
    // Only the object's mask is set and the host's sockets stay as they are, so the changed answer
    // can come from nothing but the mask.
    alg->m_DisabledDutMask = 0x2;
    EXPECT_EQ(alg->MisCompare(AlgorithmTypes::VERIFY, 0, 0x10, 0xAB), 1);
    alg->m_DisabledDutMask = 0;
    EXPECT_TRUE(host().failReports().empty());

    // Sockets 0 and 2 fail while 1 and 3 stay active, so the answer is 1. Note the sense: here 1
    // means go on, whereas from BlkAddSet 1 means that no socket is left.
    EXPECT_EQ(alg->MisCompare(AlgorithmTypes::VERIFY, 0x5, 0x3002, 0xABCD), 1);
    ASSERT_EQ(host().failReports().size(), 2u);
    EXPECT_EQ(host().failReports()[0].socket, 0);
    EXPECT_EQ(host().failReports()[1].socket, 2);
    EXPECT_EQ(host().failReports()[1].op, AlgorithmTypes::VERIFY);
    EXPECT_EQ(host().failReports()[1].address, 0x3002u);
    EXPECT_EQ(host().failReports()[1].data, 0xABCD);

    // The last sockets fail: no socket left, unless some are only out for a while.
    alg->m_DisabledDutMask = 0x1;
    EXPECT_EQ(alg->MisCompare(AlgorithmTypes::VERIFY, 0x2, 0, 0), 1);
    alg->m_DisabledDutMask = 0;
    // Socket 3 is the last active one and the mask is 0 again, so nothing can come back and the
    // answer is 0.
    EXPECT_EQ(alg->MisCompare(AlgorithmTypes::VERIFY, 0x8, 0, 0), 0);
    EXPECT_EQ(host().activeSockets(), 0);
}

// ---------------------------------------------------------------- socket control

TEST_F(NandPrimitives, SetDutsStateRestoresOnlyWhatItTookOut)
{
    ready();
    // The argument is the set of sockets to keep. Sockets 0 and 3 leave the run, and the object
    // remembers them as 0x9 so that it can bring back exactly these.
    EXPECT_EQ(alg->SetDutsState(0x6), 1);
    EXPECT_EQ(host().activeSockets(), 0x6);
    EXPECT_EQ(host().takenOutSockets(), 0x9);
    EXPECT_EQ(alg->m_DisabledDutMask, 0x9u);

    // Meanwhile socket 1 is taken out by someone else and socket 2 fails.
    host().SocketStateSet(4, 3);
    host().DUTFailReport(AlgorithmTypes::PROGRAM, 0x4, 0, 0);
    // 0xFF asks for every socket, but only those in the remembered mask return. Socket 1 is not in
    // it and socket 2 has failed, so 0x9 becomes active and the mask is emptied.
    EXPECT_EQ(alg->SetDutsState(0xFF), 1);
    EXPECT_EQ(host().activeSockets(), 0x9);
    EXPECT_EQ(host().takenOutSockets(), 0x2);
    EXPECT_EQ(host().failedSockets(), 0x4);
    EXPECT_EQ(alg->m_DisabledDutMask, 0u);

    // Only sockets that are not in the run wanted: none is.
    EXPECT_EQ(alg->SetDutsState(0x6), 0);
    EXPECT_EQ(host().activeSockets(), 0);
    EXPECT_EQ(alg->SetDutsState(0xFF), 1);
    EXPECT_EQ(host().activeSockets(), 0x9);
}

TEST_F(NandPrimitives, SetDutsStateWritesDataFirstWhenAsked)
{
    parms.ResetFlags = RESET_FF_BEFORE_DUT_STATE;
    ready();
    selectDevices();
    alg->SetDutsState(0x3);
    // Socket 2 is one of those being taken out, yet it sees the 0xFF data cycle, so the write has
    // to come before the sockets change state.
    EXPECT_EQ(trace(2), (std::vector<Cycle>{{CycleKind::DataIn, 0xFF}}));
    EXPECT_EQ(host().activeSockets(), 0x3);
}

TEST_F(NandPrimitives, DisableAllButOneAndPutThemBack)
{
    host().setRunSockets(0x7);  // socket 3 not in the run
    ready();
    // The host numbers sockets downwards in this call: 4 is socket 0 here, and 3 was socket 1 in
    // the test above.
    host().SocketStateSet(4, 4);  // socket 0 out already, not by this object
    // All entries start as true, so the false ones below prove that the call writes every entry
    // and not just those it takes out.
    bool taken[4] = {true, true, true, true};
    alg->DisableAllDutsExcept(2, taken);
    // Only socket 1 was active and unwanted. Socket 0 was out before, socket 2 is the one kept and
    // socket 3 is not in the run; marking any of them would let the second call switch on a socket
    // it has no claim to.
    EXPECT_FALSE(taken[0]);
    EXPECT_TRUE(taken[1]);
    EXPECT_FALSE(taken[2]);
    EXPECT_FALSE(taken[3]);
    EXPECT_EQ(host().activeSockets(), 0x4);

    alg->EnableDutsExcept(2, taken);
    EXPECT_EQ(host().activeSockets(), 0x6);
    EXPECT_EQ(host().takenOutSockets(), 0x1);
}

// Both functions are static, so no fixture or device is needed.
TEST(NandSocketNumbers, EnumerationAndErrorAddress)
{
    // Numbers up to 4 pass through unchanged; anything above becomes 0.
    const std::pair<u16, int> enums[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 0}, {0xFFFF, 0}};
    for (const auto& e : enums)
        EXPECT_EQ(StdNand::GetSocketEnumFromWord(e.first), e.second) << e.first;

    EXPECT_EQ(StdNand::DeviceAddrCompute(5, 3), 0x5003u);
    EXPECT_EQ(StdNand::DeviceAddrCompute(1023, 63), 0x3FF03Fu);
    EXPECT_EQ(StdNand::DeviceAddrCompute(0xFFFFF, 0xFFF), 0xFFFFFFFFu);
    // Block 0x100000 shifted by 12 would land in bit 32. The result must stay within 32 bits, so
    // that bit is dropped.
    EXPECT_EQ(StdNand::DeviceAddrCompute(0x100000, 1) >> 32, 0u);
}

TEST_F(NandPrimitives, ReadBackRegistersInSocketOrder)
{
    ready();
    selectDevices();
    device(2)->setWrongId(0x2C, 0xDA);
    host().PinLevelSet(PIN_CE, PIN_LOW, 0, 0);
    alg->CommandCycle(0x90);
    alg->AddressCycleAll(0x00);
    bus::wr16(sim::busmap::COMPARE_WORD, 0x98);
    bus::wr16(sim::busmap::COMPARE_MASK_WORD, 0);
    // The read makes the hardware compare every socket's byte with 0x98 and answer one bit per
    // mismatch, here 0x4 for socket 2. It must come before GetDutsValue, which fetches the bytes
    // this read captured.
    EXPECT_EQ(bus::rd16(sim::busmap::GANG_DATA_PORT), 0x4);
    u16 values[4] = {};
    alg->GetDutsValue(values);
    EXPECT_EQ(values[0], 0x98);
    EXPECT_EQ(values[1], 0x98);
    EXPECT_EQ(values[2], 0x2C);
    EXPECT_EQ(values[3], 0x98);
}

// ---------------------------------------------------------------- state-machine address words

TEST_F(NandPrimitives, StateMachineAddressWords)
{
    params.NumBlocks = params.NumImageBlocks = 512;
    params.PagesPerBlock = 256;
    create();
    // Rows 0x1FF45, 0x1245, 0x3445, 0x10045: socket s's byte k in bits 8s..8s+7 of word k.
    u32 dieBlocks[4] = {0x1FF, 0x12, 0x34, 0x100};
    // In 0x003412FF the low block bytes stand from socket 0 upwards: FF, 12, 34 and 00 of block
    // 0x100. The next word, 0x01000001, holds the high bytes of sockets 0 and 3.
    const std::vector<u32> oneColumn = {0, 0x45454545, 0x003412FF, 0x01000001, 0};
    const std::vector<u32> twoColumns = {0, 0, 0x45454545, 0x003412FF, 0x01000001};
    for (u32 style = 0; style <= 8; ++style) {
        alg->m_AleStyle = style;
        // The filler shows which words are written: styles 0 to 7 must replace all five, unused
        // ones with 0, while the unknown style 8 must leave the buffer alone.
        std::vector<u32> out(5, 0xDEADBEEF);
        alg->GenerateDevAddr(dieBlocks, 0x45, out.data());
        const std::vector<u32> want = style <= 1 ? oneColumn : style <= 7 ? twoColumns : std::vector<u32>(5, 0xDEADBEEF);
        EXPECT_EQ(out, want) << "style " << style;
    }
    // The full page number counts, not only its low 16 bits.
    alg->m_AleStyle = 2;
    u32 zero[4] = {0, 0, 0, 0};
    std::vector<u32> out(5);
    // For block 0 the row is the page itself, 0x10203, and its bytes 03, 02 and 01 go to all four
    // sockets. Cut to 16 bits, the last word would be 0.
    alg->GenerateDevAddr(zero, 0x10203, out.data());
    EXPECT_EQ(out, (std::vector<u32>{0, 0, 0x03030303, 0x02020202, 0x01010101}));
    // A socket without a device block gets no address bytes.
    u32 passed[4] = {1, StdNand::NO_DEVICE_BLOCK, 1, 512};
    alg->GenerateDevAddr(passed, 0, out.data());
    EXPECT_EQ(out, (std::vector<u32>{0, 0, 0, 0x00010001, 0}));
}

}  // namespace
