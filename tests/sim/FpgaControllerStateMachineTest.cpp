// The controller model's page state machine: program and compare sequences on fake devices,
// buffers and address sets, results, reset, status and forced results.
#include <gtest/gtest.h>

#include "tests/sim/FpgaControllerFakes.h"

namespace {

using namespace fpgatest;
using busmap::reg;

constexpr u32 MODE_X16 = 0x0414;  // 4 address cycles, two-cycle read, 16-bit items
// Set in the count word, this bit makes a start use data buffer 2 and address set 2.
constexpr u32 SECOND = 0x20000000;

class StateMachineFixture : public FpgaFixture {
protected:
    void SetUp() override
    {
        // The base fixture attaches the controller to the bus, so it must run before the register
        // writes below.
        FpgaFixture::SetUp();
        fpga.setVersion(0xF111, 6);
        bus::wr32(at(Fpga::SM_MODE), MODE_X16);
        // Address set 1: column 0, row bytes 0x10 + s and s on socket s; set 2: 0x20 + s and s.
        setAddressSet(1, {0, 0, 0x13121110, 0x03020100});
        // Word k holds address cycle k and byte s of it belongs to socket s. With set 2, socket 1
        // gets 0, 0, 0x21, 0x01.
        setAddressSet(2, {0, 0, 0x23222120, 0x03020100});
    }

    static void setAddressSet(int set, std::vector<u32> words)
    {
        // Set 2 starts eight words after set 1, so its word 2 is at byte offset 4 * (8 + 2) = 40.
        // Words that are not passed keep what they held.
        for (size_t k = 0; k < words.size(); ++k)
            bus::wr32(at(Fpga::ADDR_RAM + 4 * (static_cast<u32>(set == 2 ? 8 : 0) + static_cast<u32>(k))), words[k]);
    }
    static void fillWords(u32 ramOffset, std::vector<u32> words)
    {
        for (size_t k = 0; k < words.size(); ++k)
            bus::wr32(at(ramOffset + 4 * static_cast<u32>(k)), words[k]);
    }
    static void start(u32 command, u32 count)
    {
        // The count goes first because the write to SM_CONTROL starts the page, and the start
        // takes its buffer, address set and number of items from the count word.
        bus::wr32(at(Fpga::SM_COUNT), count);
        bus::wr32(at(Fpga::SM_CONTROL), command);
    }
    // While a page runs, this read makes the machine poll the devices, so calling it changes the
    // device logs and can finish the page.
    static u32 status() { return bus::rd32(at(Fpga::SM_CONTROL)); }
    static u32 compQ() { return bus::rd32(at(Fpga::SM_COMP_Q)); }
    static u32 bitErrors() { return bus::rd32(at(Fpga::SM_BIT_ERRORS)); }
    static void reset()
    {
        // The reset command is written and then taken back with 0. Results go and the
        // configuration registers stay.
        bus::wr32(at(Fpga::SM_CONTROL), Fpga::CTL_RESET);
        bus::wr32(at(Fpga::SM_CONTROL), 0);
    }
    // Reads the status until it is 0 or `limit` reads were made; answers the statuses read.
    static std::vector<u32> poll(int limit = 100)
    {
        // A page that passes ends the list with 0. A held failure or time-out never reads 0, so
        // the list then has exactly `limit` entries.
        std::vector<u32> seen;
        for (int i = 0; i < limit; ++i) {
            seen.push_back(status());
            if (seen.back() == 0)
                break;
        }
        return seen;
    }
    void pageOnAll(std::vector<u16> words)
    {
        for (FakeDevice& d : dev)
            d.page = words;
    }
};

using SimFpgaStateMachineProgram = StateMachineFixture;
using SimFpgaStateMachineCompare = StateMachineFixture;
using SimFpgaStateMachineControl = StateMachineFixture;
using SimFpgaStateMachineFaults = StateMachineFixture;

// ---- Program

TEST_F(SimFpgaStateMachineProgram, SendsEachSocketItsAddressAndTheSameItemsMostSignificantFirst)
{
    // Three words hold six items and the count is five, so the low half of the last word, 0x6666,
    // must not be sent.
    fillWords(Fpga::RAM1, {0x11112222, 0x33334444, 0x55556666});
    start(Fpga::CTL_PROGRAM, 5);
    EXPECT_EQ(poll(), std::vector<u32>{0});
    for (int s = 0; s < 4; ++s) {
        const std::string row = "A1" + std::to_string(s) + " A" + std::to_string(s);
        EXPECT_EQ(dev[s].trace(), "C80 A0 A0 " + row + " W1111 W2222 W3333 W4444 W5555 C10 C70 R") << s;
    }
    // A machine cycle counts once however many sockets it reaches: 80h, 10h and 70h are three
    // commands although four devices each log them. The CPU's counters stay apart and at zero.
    const Fpga::Counters& n = fpga.counters();
    EXPECT_EQ(n.smPrograms, 1u);
    EXPECT_EQ(n.machine.commands, 3u);
    EXPECT_EQ(n.machine.addresses, 4u);
    EXPECT_EQ(n.machine.dataWrites, 5u);
    EXPECT_EQ(n.machine.dataReads, 1u);
    EXPECT_EQ(n.cpu.commands + n.cpu.addresses + n.cpu.dataWrites + n.cpu.dataReads, 0u);
}

TEST_F(SimFpgaStateMachineProgram, EightBitItemsAreTheBytesOfEachWordMostSignificantFirst)
{
    // With three address cycles there is a single row byte, 0x13 on socket 3. Six 8-bit items take
    // the first word and the upper half of the second, so 0x07 and 0x18 stay behind.
    bus::wr32(at(Fpga::SM_MODE), 0x0313);  // 3 address cycles, 8-bit items
    fillWords(Fpga::RAM1, {0xA1B2C3D4, 0xE5F60718});
    start(Fpga::CTL_PROGRAM, 6);
    poll();
    EXPECT_EQ(dev[3].trace(), "C80 A0 A0 A13 WA1 WB2 WC3 WD4 WE5 WF6 C10 C70 R");
}

TEST_F(SimFpgaStateMachineProgram, CountBitTwentyNineSelectsSecondBufferAndAddressSet)
{
    struct Case {
        u8 revision;
        u32 mode;
        u32 count;
        const char* data;  // socket 0's data cycles
        const char* row;   // socket 1's row address cycles
        int second;
    };
    // The buffers hold different values, so the data cycles tell which one was used. In the last
    // case the items are bytes: word 0x003A003B is sent as 0x00, 0x3A, 0x00.
    const Case cases[] = {
        {6, MODE_X16, 0x00000003, "W1A W1B W2A", "A11 A1", 1},
        {6, MODE_X16, 0x30000003, "W3A W3B W4A", "A21 A1", 2},  // RAM 2
        {4, MODE_X16, 0x20000003, "W3A W3B W4A", "A21 A1", 2},  // the start field is not used
        {3, MODE_X16, 0x28000003, "W5A W5B W6A", "A21 A1", 2},  // upper half of RAM 1
        {6, 0x0314, 0x60000003, "W0 W3A W0", "A21 A1", 2},      // 8-bit, start field with bit 30
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.revision) + " count " + std::to_string(c.count));
        // The version comes before the buffers are filled, since where buffer 2 lies depends on
        // the revision: RAM 2 from revision 4 on, byte 4096 of RAM 1 before that.
        fpga.setVersion(0xF110, c.revision);
        bus::wr32(at(Fpga::SM_MODE), c.mode);
        fillWords(Fpga::RAM1, {0x001A001B, 0x002A002B});
        fillWords(Fpga::RAM1 + 4096, {0x005A005B, 0x006A006B});
        if (c.revision >= 4)
            fillWords(Fpga::RAM2, {0x003A003B, 0x004A004B});
        clearLogs();
        start(Fpga::CTL_PROGRAM, c.count);
        poll();
        const std::string t0 = dev[0].trace();
        const std::string t1 = dev[1].trace();
        // The C10 after the data fixes the end of the page, and the W after the row in the next
        // check fixes the end of the address, so an extra cycle in either place would be caught.
        EXPECT_NE(t0.find(std::string(c.data) + " C10"), std::string::npos) << t0;
        EXPECT_NE(t1.find(std::string("A0 A0 ") + c.row + " W"), std::string::npos) << t1;
        ASSERT_NE(fpga.lastStart(), nullptr);
        EXPECT_EQ(fpga.lastStart()->buffer, c.second);
        EXPECT_EQ(fpga.lastStart()->addressSet, c.second);
        EXPECT_EQ(fpga.lastStart()->countWord, c.count);
        // Three in all the cases although the count words differ: the start and select bits above
        // do not add to the number of items.
        EXPECT_EQ(fpga.lastStart()->items, 3u);
    }
}

TEST_F(SimFpgaStateMachineProgram, StatusReadsRunningUntilEverySocketIsReady)
{
    fillWords(Fpga::RAM1, {0x12345678});
    // One status read polls the sockets that are still busy once each. Socket 3 answers busy five
    // times, which gives five statuses of 2, and its sixth poll ends the page.
    dev[0].busyPolls = 1;
    dev[1].busyPolls = 0;
    dev[2].busyPolls = 3;
    dev[3].busyPolls = 5;
    start(Fpga::CTL_PROGRAM, 2);
    EXPECT_TRUE(fpga.smRunning());
    const std::vector<u32> seen = poll();
    EXPECT_EQ(seen, (std::vector<u32>{2, 2, 2, 2, 2, 0}));
    // Each socket is polled until it is ready, no longer.
    EXPECT_NE(dev[0].trace().find("C10 C70 Rx2"), std::string::npos);
    EXPECT_NE(dev[1].trace().find("C10 C70 R"), std::string::npos);
    EXPECT_NE(dev[2].trace().find("C10 C70 Rx4"), std::string::npos);
    EXPECT_NE(dev[3].trace().find("C10 C70 Rx6"), std::string::npos);
    // Finished: further reads make no cycles.
    const size_t cycles = dev[3].log.size();
    EXPECT_EQ(status(), 0u);
    EXPECT_EQ(dev[3].log.size(), cycles);
    EXPECT_FALSE(fpga.smRunning());
}

TEST_F(SimFpgaStateMachineProgram, FailedOrProtectedSocketsShowInStatusBitsFourToSeven)
{
    // Bit 6 is ready, bit 7 clear means write-protected and bit 0 is the fail bit. Sockets 1 and 2
    // fail, which sets status bits 5 and 6, or 0x60.
    dev[0].readyStatus = 0xC0;  // passed
    dev[1].readyStatus = 0xC1;  // fail bit
    dev[2].readyStatus = 0x40;  // write-protected
    dev[3].readyStatus = 0xE0;  // passed; bit 5 is not looked at
    start(Fpga::CTL_PROGRAM, 2);
    // The failure is held, so the status does not return to 0 and poll stops at its limit of five.
    const std::vector<u32> seen = poll(5);
    EXPECT_EQ(seen, (std::vector<u32>{0x60, 0x60, 0x60, 0x60, 0x60}));
    EXPECT_EQ(compQ(), 0u);
    reset();
    EXPECT_EQ(status(), 0u);
}

TEST_F(SimFpgaStateMachineProgram, SocketStillBusyAtThePollLimitTimesOut)
{
    // The current timing is taken and written back with a single change, so the cycle times stay
    // as they were.
    Fpga::Timing t = fpga.timing();
    t.smPollLimit = 20;
    fpga.setTiming(t);
    dev[1].busyPolls = -1;
    dev[2].busyPolls = 19;  // ready at the 20th poll, just in time
    start(Fpga::CTL_PROGRAM, 2);
    const std::vector<u32> seen = poll(30);
    ASSERT_EQ(seen.size(), 30u);
    // Entry 18 is the 19th read, still running. The 20th finds socket 2 ready and gives up on
    // socket 1, so the status becomes 0x20 and stays there.
    EXPECT_EQ(seen[18], 0x02u);
    EXPECT_EQ(seen[19], 0x20u);
    EXPECT_EQ(seen[29], 0x20u);
    // Twenty polls although 30 statuses were read: once the limit is reached the device sees no
    // more cycles.
    EXPECT_EQ(dev[1].trace().substr(dev[1].trace().size() - 8), "C70 Rx20");
}

TEST_F(SimFpgaStateMachineProgram, InterleavedVerifyReadsThePageBackAndFlagsMiscompares)
{
    bus::wr32(at(Fpga::SM_MODE), MODE_X16 | 0x20);
    fillWords(Fpga::RAM1, {0xAAAA5555, 0x0F0FF0F0});
    // The fail bit ends this socket's part after the program, so its log has no read-back and its
    // status bit comes from the program alone.
    dev[1].readyStatus = 0xC1;             // program fails: not verified
    // The fake stores the written items as its page at 10h, so the flip is the sole difference the
    // read-back can find: 0x0F0F comes back as 0x0F0E.
    dev[3].flips = {{2, 0x0001}};          // reads back one wrong bit in item 2
    dev[2].busyPolls = 2;
    start(Fpga::CTL_PROGRAM, 4);
    const std::vector<u32> seen = poll(10);
    EXPECT_EQ(seen.back(), 0xA0u);  // sockets 1 and 3
    const std::string program = "C80 A0 A0 A10 A0 WAAAA W5555 WF0F WF0F0 C10 C70 R";
    EXPECT_EQ(dev[0].trace(), program + " C0 A0 A0 A10 A0 C30 C70 R C0 Rx4");
    EXPECT_EQ(dev[1].trace(), "C80 A0 A0 A11 A1 WAAAA W5555 WF0F WF0F0 C10 C70 R");
    // The fake loads its busy count at 10h and again at 30h, so socket 2 takes three polls for the
    // program and three more for the read.
    EXPECT_EQ(dev[2].trace(), "C80 A0 A0 A12 A2 WAAAA W5555 WF0F WF0F0 C10 C70 Rx3 C0 A0 A0 A12 A2 C30 C70 Rx3 C0 Rx4");
}

TEST_F(SimFpgaStateMachineProgram, SocketsOutsideRegisterSixAtTheStartAreNotDriven)
{
    // Bits 12 to 15 enable sockets 0 to 3, so 0x5000 selects sockets 0 and 2. The set is fixed at
    // the start, as the later write of 0x1000 shows.
    bus::wr16(reg(6), 0x5000);
    start(Fpga::CTL_PROGRAM, 2);
    // Taking a socket out once the machine runs does not change the page.
    bus::wr16(reg(6), 0x1000);
    poll();
    EXPECT_EQ(fpga.lastStart()->sockets, 0x5);
    EXPECT_NE(dev[2].trace(), "");
    EXPECT_EQ(dev[1].trace(), "");
    EXPECT_EQ(dev[3].trace(), "");
    // Drivers off: nobody is driven and the page ends at once.
    clearLogs();
    fpga.setDriversEnabled(false);
    start(Fpga::CTL_PROGRAM, 2);
    EXPECT_EQ(status(), 0u);
    EXPECT_EQ(traces(), "0: \n1: \n2: \n3: \n");
}

// ---- Compare

TEST_F(SimFpgaStateMachineCompare, ReadsThePageAfterTheBusyWaitAndMatches)
{
    struct Case {
        u32 mode;
        const char* setup;  // socket 2's cycles before the status poll
    };
    // The low digit of the mode gives the number of address cycles, and bit 4 adds the 30h. The
    // fifth cycle comes from word 4 of the address set, which the fixture does not write, and is
    // expected as 0.
    const Case cases[] = {
        {MODE_X16, "C0 A0 A0 A12 A2 C30"},
        {0x0404, "C0 A0 A0 A12 A2"},        // one-cycle read: no 30h
        {0x0413, "C0 A0 A0 A12 C30"},       // three address cycles
        {0x0415, "C0 A0 A0 A12 A2 A0 C30"}, // five
    };
    fillWords(Fpga::RAM1, {0x01020304, 0x05060708, 0x090A0B0C});
    // Equals the first five items of the buffer. The sixth, 0x0B0C, lies past the count and is not
    // compared.
    pageOnAll({0x0102, 0x0304, 0x0506, 0x0708, 0x090A});
    for (const Case& c : cases) {
        clearLogs();
        bus::wr32(at(Fpga::SM_MODE), c.mode);
        start(Fpga::CTL_INTERLEAVED_COMPARE, 5);
        EXPECT_EQ(poll(), std::vector<u32>{0});
        EXPECT_EQ(dev[2].trace(), std::string(c.setup) + " C70 R C0 Rx5") << std::hex << c.mode;
        EXPECT_EQ(compQ(), 0u);
        EXPECT_EQ(bitErrors(), 0u);
    }
    // Plain compare runs the same page.
    clearLogs();
    bus::wr32(at(Fpga::SM_MODE), MODE_X16);
    start(Fpga::CTL_COMPARE, 5);
    poll();
    EXPECT_EQ(dev[0].trace(), "C0 A0 A0 A10 A0 C30 C70 R C0 Rx5");
    EXPECT_EQ(fpga.lastStart()->command, Fpga::CTL_COMPARE);
    // Four interleaved compares from the loop and the plain one; both commands feed the same
    // counter.
    EXPECT_EQ(fpga.counters().smCompares, 5u);
}

TEST_F(SimFpgaStateMachineCompare, ResultsGiveMiscomparesAndSaturatedBitErrorCounts)
{
    struct Case {
        const char* what;
        u32 mode;
        u16 maskWord;
        std::map<size_t, u16> flips[4];
        u32 compQ;
        u32 bitErrors;
    };
    // Bit errors take four bits per socket. In the first case the sockets have 1, 15, 16 and 33
    // wrong bits, which saturate to 1, F, F and F. Bits 0 to 3 of the compare result mark sockets
    // with a miscompare, bits 4 to 7 those past 15, so exactly 15 on socket 1 sets no overflow
    // bit.
    const Case cases[] = {
        {"16-bit", MODE_X16, 0x0000,
         {{{0, 0x0001}}, {{0, 0x00FF}, {3, 0x007F}}, {{0, 0xFFFF}}, {{1, 0xFFFF}, {2, 0xFFFF}, {3, 0x0001}}},
         0x0F | 0x40 | 0x80, 0xFFF1},
        {"mask word", MODE_X16, 0x00FF,
         {{{0, 0x0001}}, {{0, 0x00FF}, {3, 0x007F}}, {{0, 0xFFFF}}, {{1, 0xFFFF}, {2, 0xFFFF}, {3, 0x0001}}},
         0x0C | 0x80, 0xF800},
        {"8-bit", 0x0314, 0x0000, {{{0, 0x0100}}, {{0, 0x0101}}, {}, {{5, 0x00F0}, {7, 0x000F}}}, 0x0A, 0x8010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bus::wr32(at(Fpga::SM_MODE), c.mode);
        // Bits set in the mask are ignored. With 0x00FF, sockets 0 and 1 have no errors left,
        // socket 2 has 8, and socket 3 has 8 + 8 = 16, which reads as F with its overflow bit set.
        bus::wr16(busmap::COMPARE_MASK_WORD, c.maskWord);
        fillWords(Fpga::RAM1, {0, 0, 0, 0});
        for (int s = 0; s < 4; ++s) {
            dev[s].page.assign(8, 0);
            dev[s].flips = c.flips[s];
        }
        // Eight 8-bit items or four 16-bit ones both cover two buffer words. In 8-bit mode the
        // upper byte of a read is not compared, so socket 0's flip of 0x0100 does not count.
        start(Fpga::CTL_INTERLEAVED_COMPARE, (c.mode & 0x700) == 0x300 ? 8 : 4);
        EXPECT_EQ(poll(), std::vector<u32>{0});
        EXPECT_EQ(compQ(), c.compQ);
        EXPECT_EQ(bitErrors(), c.bitErrors);
        // Held until the next compare start or a reset.
        EXPECT_EQ(compQ(), c.compQ);
        EXPECT_EQ(bitErrors(), c.bitErrors);
    }
    // A new compare starts from clean results.
    for (FakeDevice& d : dev)
        d.flips.clear();
    start(Fpga::CTL_INTERLEAVED_COMPARE, 4);
    poll();
    EXPECT_EQ(compQ(), 0u);
    EXPECT_EQ(bitErrors(), 0u);
}

TEST_F(SimFpgaStateMachineCompare, SocketBusyPastThePollLimitIsLeftOutOfThePage)
{
    Fpga::Timing t = fpga.timing();
    t.smPollLimit = 10;
    fpga.setTiming(t);
    fillWords(Fpga::RAM1, {0x00010002});
    pageOnAll({0x0001, 0x0002});
    dev[0].flips = {{1, 0x8000}};
    dev[2].busyPolls = -1;
    start(Fpga::CTL_INTERLEAVED_COMPARE, 2);
    const std::vector<u32> seen = poll(12);
    EXPECT_EQ(seen[8], 0x02u);
    // The tenth poll gives up on socket 2, status bit 6. The compare result still holds just
    // socket 0's single wrong bit, as a socket that timed out is neither read nor judged.
    EXPECT_EQ(seen[9], 0x40u);
    EXPECT_EQ(compQ(), 0x1u);
    EXPECT_EQ(bitErrors(), 0x1u);
    EXPECT_EQ(dev[2].trace(), "C0 A0 A0 A12 A2 C30 C70 Rx10");
    EXPECT_EQ(dev[1].trace(), "C0 A0 A0 A11 A1 C30 C70 R C0 Rx2");
}

// ---- Control, reset, timing

TEST_F(SimFpgaStateMachineControl, ResetClearsResultsAndKeepsTheConfiguration)
{
    const std::pair<u32, u32> config[] = {
        {Fpga::SM_MODE, 0x0434},          {Fpga::SM_SWITCH_MASK1, 0xFFFF}, {Fpga::SM_SWITCH_MASK2, 0x38000000},
        {Fpga::SM_SWITCH_MASK3, 0x2},     {Fpga::SM_PIN_FUNCTION, 0x0E400000}, {Fpga::SM_BUSY_DELAY, 48},
        {Fpga::SM_EXT_PIN, 0x00050000},
    };
    for (const auto& r : config)
        bus::wr32(at(r.first), r.second);
    fillWords(Fpga::RAM1, {0x00000000});
    pageOnAll({0x0000, 0x0000});
    dev[2].flips = {{0, 0x0003}};
    start(Fpga::CTL_INTERLEAVED_COMPARE, 0x00000002);
    poll();
    // Socket 2 has two wrong bits, hence result bit 2 and the value 2 in its nibble. They must be
    // non-zero here, or the zeros after the reset would prove nothing.
    ASSERT_EQ(compQ(), 0x4u);
    ASSERT_EQ(bitErrors(), 0x200u);

    bus::wr32(at(Fpga::SM_CONTROL), Fpga::CTL_RESET);
    EXPECT_EQ(status(), 0u);
    bus::wr32(at(Fpga::SM_CONTROL), 0);
    EXPECT_EQ(bus::rd32(at(Fpga::SM_CONTROL)), 0u);
    EXPECT_EQ(compQ(), 0u);
    EXPECT_EQ(bitErrors(), 0u);
    for (const auto& r : config)
        EXPECT_EQ(bus::rd32(at(r.first)), r.second) << std::hex << r.first;
    // The count word also outlives the reset, so a start after it would use the same number of
    // items.
    EXPECT_EQ(bus::rd32(at(Fpga::SM_COUNT)), 2u);
}

TEST_F(SimFpgaStateMachineControl, ResetAbandonsARunningPage)
{
    for (FakeDevice& d : dev)
        d.busyPolls = -1;
    start(Fpga::CTL_INTERLEAVED_COMPARE, 4);
    EXPECT_EQ(status(), 0x02u);
    reset();
    EXPECT_FALSE(fpga.smRunning());
    EXPECT_EQ(status(), 0u);
    // The single R comes from the one status read; the reset itself sends no cycle to the devices.
    EXPECT_EQ(dev[0].trace(), "C0 A0 A0 A10 A0 C30 C70 R");
    // With the page abandoned, the CPU's command goes straight to the device and is not counted as
    // a cycle during a running page.
    command(0xFF);
    EXPECT_EQ(dev[0].log.back(), "CFF");
    EXPECT_EQ(fpga.counters().cpuCyclesWhileRunning, 0u);
}

TEST_F(SimFpgaStateMachineControl, UnknownWidthCodeEndsTheStartAsMachineTimeout)
{
    // The width code is in bits 8 to 10 of the mode; codes 0 and 5 are refused. No device sees a
    // cycle, yet the start is both counted as refused and entered in the log.
    for (u32 mode : {0x0004u, 0x0504u}) {
        bus::wr32(at(Fpga::SM_MODE), mode);
        start(Fpga::CTL_PROGRAM, 4);
        EXPECT_EQ(status(), Fpga::STATUS_MACHINE_TIMEOUT);
        reset();
        EXPECT_EQ(status(), 0u);
    }
    EXPECT_EQ(traces(), "0: \n1: \n2: \n3: \n");
    EXPECT_EQ(fpga.counters().smRefusedStarts, 2u);
    EXPECT_EQ(fpga.smLog().size(), 2u);
}

TEST_F(SimFpgaStateMachineControl, CpuCycleOrNewStartLetsTheRunningPageEndFirst)
{
    pageOnAll({0x0000});
    for (FakeDevice& d : dev)
        d.busyPolls = 2;
    start(Fpga::CTL_INTERLEAVED_COMPARE, 1);
    // A CPU cycle cannot cut into the page: the machine first makes its two busy polls, the ready
    // one, 00h and the read, and then the 70h follows.
    command(0x70);
    EXPECT_EQ(dev[0].trace(), "C0 A0 A0 A10 A0 C30 C70 Rx3 C0 R C70");
    EXPECT_EQ(fpga.counters().cpuCyclesWhileRunning, 1u);
    EXPECT_EQ(status(), 0u);

    clearLogs();
    start(Fpga::CTL_PROGRAM, 1);
    start(Fpga::CTL_PROGRAM, 1);
    // The second start finishes the first page in the same way. Its own sequence stops at 10h,
    // because the 70h and the polls come with the first status read.
    EXPECT_EQ(dev[1].trace(), "C80 A0 A0 A11 A1 W0 C10 C70 Rx3 C80 A0 A0 A11 A1 W0 C10");
    EXPECT_EQ(fpga.counters().smStartsWhileRunning, 1u);
}

TEST_F(SimFpgaStateMachineControl, LogShowsDoubleBufferingAlternation)
{
    bus::wr32(at(Fpga::SM_SWITCH_MASK1), 0xFFFF);
    bus::wr32(at(Fpga::SM_SWITCH_MASK2), 0x38000000);
    bus::wr32(at(Fpga::SM_SWITCH_MASK3), 0x2);
    for (int page = 0; page < 4; ++page) {
        // Odd pages set bit 29 of the count word and so use buffer 2 and address set 2. Each log
        // entry keeps the sockets, mode and switch masks in force at its start.
        start(Fpga::CTL_PROGRAM, page % 2 ? 0x30000002 : 0x00000002);
        poll();
    }
    ASSERT_EQ(fpga.smLog().size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        const Fpga::SmStart& e = fpga.smLog()[k];
        EXPECT_EQ(e.buffer, k % 2 ? 2 : 1);
        EXPECT_EQ(e.addressSet, k % 2 ? 2 : 1);
        EXPECT_EQ(e.command, Fpga::CTL_PROGRAM);
        EXPECT_EQ(e.sockets, 0xF);
        EXPECT_EQ(e.mode, MODE_X16);
        EXPECT_EQ(e.switchMasks, (std::array<u32, 3>{0xFFFF, 0x38000000, 0x2}));
    }
    EXPECT_LT(fpga.smLog()[0].timeNs, fpga.smLog()[3].timeNs);
    fpga.clearSmLog();
    EXPECT_EQ(fpga.lastStart(), nullptr);
}

// Loads while a page runs are counted, and those that reach the running page's own buffer
// words or address set apart; on revision 3 buffer 2 is the upper half of RAM 1.
TEST_F(SimFpgaStateMachineControl, RamWritesWhileAPageRunsAreCountedByWhereTheyGo)
{
    for (const u8 revision : {u8{3}, u8{6}}) {
        fpga.setVersion(0xF110, revision);
        const u32 second = revision >= 4 ? Fpga::RAM2 : Fpga::RAM1 + 4096;
        pageOnAll({0x0000, 0x0000, 0x0000});
        // Three busy answers keep the page running during the writes below. Unlike a cycle on the
        // gang port, a RAM write does not make the page finish first.
        for (FakeDevice& d : dev)
            d.busyPolls = 3;
        fpga.resetCounters();
        // Three items on buffer 2: its words 0 and 1.
        start(Fpga::CTL_INTERLEAVED_COMPARE, SECOND | 3);
        bus::wr32(at(Fpga::RAM1), 1);                     // the other buffer
        bus::wr32(at(Fpga::ADDR_RAM), 0);                 // address set 1
        // Three 16-bit items take words 0 and 1, so byte offset 8 is word 2, the first one the
        // page does not use.
        bus::wr32(at(second + 8), 1);                     // buffer 2 past the page
        EXPECT_EQ(fpga.counters().runningRamWrites, 0u) << int(revision);
        bus::wr32(at(second + 4), 1);                     // the page's word 1
        // Counts as a hit although four address cycles use just words 0 to 3: the whole address
        // set in use is covered.
        bus::wr32(at(Fpga::ADDR_RAM + 4 * 8 + 4 * 4), 1); // address set 2, word 4
        bus::wr16(at(Fpga::SM_MODE), static_cast<u16>(MODE_X16));  // not a block RAM
        // The five block RAM writes count, three of them harmless to the page and two reaching it.
        // The mode register write is not among them.
        EXPECT_EQ(fpga.counters().ramWritesWhileRunning, 5u) << int(revision);
        EXPECT_EQ(fpga.counters().runningRamWrites, 2u) << int(revision);
        poll();
        bus::wr32(at(second + 4), 1);  // idle again
        EXPECT_EQ(fpga.counters().ramWritesWhileRunning, 5u) << int(revision);
        reset();
    }
}

TEST_F(SimFpgaStateMachineControl, CyclesAndBusyPollDelayAdvanceTheClock)
{
    Fpga::Timing t;
    t.registerAccessNs = 5;
    t.writeCycleNs = 20;
    t.readCycleNs = 30;
    fpga.setTiming(t);
    bus::wr32(at(Fpga::SM_BUSY_DELAY), 480);  // 10 us at 48 MHz
    // Written ahead of the measured span, so the span holds a single register access, the write
    // that starts the page.
    bus::wr32(at(Fpga::SM_COUNT), 6);
    pageOnAll({0, 0, 0, 0, 0, 0});

    u64 before = cpu::now_ns();
    bus::wr32(at(Fpga::SM_CONTROL), Fpga::CTL_INTERLEAVED_COMPARE);
    // 00h, four address cycles, 30h, then the delay.
    EXPECT_EQ(cpu::now_ns() - before, 5u + 6 * 20 + 10000);
    before = cpu::now_ns();
    EXPECT_EQ(status(), 0u);
    // 70h, one poll, 00h, six reads.
    EXPECT_EQ(cpu::now_ns() - before, 5u + 2 * 20 + 7 * 30);

    before = cpu::now_ns();
    bus::wr32(at(Fpga::SM_CONTROL), Fpga::CTL_PROGRAM);
    // 80h, four address cycles, six items, 10h, then the delay.
    EXPECT_EQ(cpu::now_ns() - before, 5u + 12 * 20 + 10000);
    before = cpu::now_ns();
    EXPECT_EQ(status(), 0u);
    // 5 + 20 + 30 = 55 ns: the register read, the 70h and one poll. A program without verify reads
    // no page data.
    EXPECT_EQ(cpu::now_ns() - before, 5u + 20 + 30);
}

// ---- Forced results

TEST_F(SimFpgaStateMachineFaults, ForcedResultReplacesOneStartsOwn)
{
    struct Case {
        const char* what;
        u32 command;
        std::optional<u32> status;
        std::optional<u32> compQ;
        u32 expectStatus;
        u32 expectCompQ;
    };
    // An empty optional leaves that result to the machine. In the first case a forced 0 hides
    // socket 3's failure, which the second start then reports as 0x80.
    const Case cases[] = {
        {"finished despite a failed socket", Fpga::CTL_PROGRAM, 0u, std::nullopt, 0x00, 0},
        {"machine time-out", Fpga::CTL_PROGRAM, 0x01u, std::nullopt, 0x01, 0},
        {"socket time-out", Fpga::CTL_PROGRAM, 0x30u, std::nullopt, 0x30, 0},
        {"invalid compare result", Fpga::CTL_INTERLEAVED_COMPARE, std::nullopt, 0x105u, 0x00, 0x105},
        {"compare result and time-out", Fpga::CTL_INTERLEAVED_COMPARE, 0x10u, 0x05u, 0x10, 0x05},
    };
    dev[3].readyStatus = 0xC1;  // program fails on socket 3 unless forced
    pageOnAll({0, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fpga::SmForcedResult f;
        f.status = c.status;
        f.compQ = c.compQ;
        fpga.forceSmResult(f);
        start(c.command, 2);
        const std::vector<u32> seen = poll(3);
        EXPECT_EQ(seen.back(), c.expectStatus);
        EXPECT_EQ(compQ(), c.expectCompQ);
        reset();
        // One start only: the next runs on its own results.
        start(c.command, 2);
        // The compare ends at 0 even though socket 3 still shows the fail bit, since a compare
        // looks at readiness and data and not at the program result.
        EXPECT_EQ(poll(3).back(), c.command == Fpga::CTL_PROGRAM ? 0x80u : 0u);
        EXPECT_EQ(compQ(), 0u);
        reset();
    }
}

TEST_F(SimFpgaStateMachineFaults, ForcedResultCanWaitForALaterStart)
{
    Fpga::SmForcedResult f;
    f.status = 0x30;
    f.bitErrors = 0xF0F0;
    // One start passes with its own results and the next one gets the forced values.
    f.afterStarts = 1;
    fpga.forceSmResult(f);
    start(Fpga::CTL_INTERLEAVED_COMPARE, 0);
    EXPECT_EQ(poll(3).back(), 0u);
    start(Fpga::CTL_INTERLEAVED_COMPARE, 0);
    EXPECT_EQ(poll(3).back(), 0x30u);
    EXPECT_EQ(bitErrors(), 0xF0F0u);
    // Reset clears what was forced like any result.
    reset();
    EXPECT_EQ(status(), 0u);
    EXPECT_EQ(bitErrors(), 0u);
    // clearFaults drops a pending one.
    fpga.forceSmResult(f);
    fpga.clearFaults();
    start(Fpga::CTL_INTERLEAVED_COMPARE, 0);
    start(Fpga::CTL_INTERLEAVED_COMPARE, 0);
    EXPECT_EQ(poll(3).back(), 0u);
}

TEST_F(SimFpgaStateMachineFaults, StuckBitInTheBufferIsWhatTheMachineSends)
{
    fillWords(Fpga::RAM1, {0x00000000});
    fpga.injectStuckBits(at(Fpga::RAM1), 0x00010000, 0x00010000);
    // Written again after the fault is set, to show that the bit keeps reading 1 whatever is
    // stored. Bit 16 is the lowest bit of the word's upper half, so the first item goes out as 1.
    fillWords(Fpga::RAM1, {0x00000000});
    start(Fpga::CTL_PROGRAM, 2);
    poll();
    EXPECT_EQ(dev[0].trace(), "C80 A0 A0 A10 A0 W1 W0 C10 C70 R");
}

}  // namespace
