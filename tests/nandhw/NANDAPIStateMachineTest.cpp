// The page state machine: parameters, clearing, programs and compares on four simulated
// devices, the result operations, and the self-tests against a faulty controller.
#include <gtest/gtest.h>

#include "sim/BusMap.h"
#include "tests/nandhw/NandBusFixture.h"

namespace {

namespace busmap = sim::busmap;
using Forced = sim::FpgaController::SmForcedResult;

busaddr_t block(u32 offset) { return busmap::FPGA_BASE + offset; }

// One simulated controller generation. The revision matters to the expectations as well: it
// selects the upper bits of the count word checked in the first test.
struct Machine {
    u16 version;
    u8 revision;
};

// Runs each test once per Machine. NandBusFixture::programmerConfig() calls the two overrides
// below, so the parameter reaches the simulated controller before the driver is created.
class NandApiStateMachine : public NandBusFixture, public ::testing::WithParamInterface<Machine> {
protected:
    u16 fpgaVersion() const override { return GetParam().version; }
    u8 fpgaRevision() const override { return GetParam().revision; }

    // The base set-up must come first because it creates the driver and powers the devices. The
    // machine is then configured, cleared and given its switch mask before a test starts it.
    void SetUp() override
    {
        NandBusFixture::SetUp();
        ASSERT_TRUE(api->SpeedUpInstalled());
        // In order: items per page, address bytes, data width, wait states, two-byte read command,
        // and delay before the busy poll.
        NAND_API_PARMS p{kPageWords, 4, 16, 0, 1, 0};
        api->SM_InitNandParameters(&p);
        api->SM_Clear();
        api->SM_SetSwitchMask();
        // A set bit in the mask takes its data line out of the compare, so 0x0000 compares all 16
        // lines.
        bus::wr16(busmapMask(), 0x0000);
    }

    // Address words of a page for all four sockets: word k = k-th cycle, socket s in bits 8s.
    static void addressSet(const u32 rows[4], u32 out[5])
    {
        for (int k = 0; k < 5; ++k)
            out[k] = 0;
        // Words 0 and 1 stay 0 for column 0, and word 4 stays 0 because the device takes four
        // cycles. Rows 4, 9, 14 and 19 give out[2] = 0x130E0904 and out[3] = 0.
        for (int s = 0; s < 4; ++s) {
            out[2] |= (rows[s] & 0xFF) << (8 * s);
            out[3] |= ((rows[s] >> 8) & 0xFF) << (8 * s);
        }
    }

    // Programs one page on all sockets and returns the result byte, 0 for success. The flag second
    // selects the address set and the data buffer together, so the same value has to go to all
    // three calls that prepare and start the program.
    u8 programBySm(const u32 rows[4], std::vector<u8>& bytes, bool second)
    {
        u32 words[5];
        addressSet(rows, words);
        api->SM_SetNandAddr(words, second);
        // The copy is counted in bytes (2112 for a page), while the start call below is counted in
        // 16-bit items (1056).
        api->CopyData2BRAM(bytes.data(), second, static_cast<u32>(bytes.size()));
        api->SM_DataWriteBuff8(kPageWords, second);
        return api->SM_ProgData_GetResult();
    }

    // Same preparation as programBySm, but the block RAM holds the expected data and the devices
    // are read. The answer marks the sockets that differ.
    u8 compareBySm(const u32 rows[4], std::vector<u8>& bytes, bool second)
    {
        u32 words[5];
        addressSet(rows, words);
        api->SM_SetNandAddr(words, second);
        api->CopyData2BRAM(bytes.data(), second, static_cast<u32>(bytes.size()));
        // The start call has its own return value, separate from the compare result fetched
        // afterwards. EXPECT is used because the ASSERT macros cannot appear in a function that
        // returns a value.
        EXPECT_EQ(api->SM_DataCompareBuff8(kPageWords, second, true), 0u);
        return api->SM_VerData_GetResult();
    }

    sim::FpgaController& fpga() { return programmer().fpga(); }
};

TEST_P(NandApiStateMachine, ProgramsThePageTheCpuPathWouldAndComparesIt)
{
    std::vector<u8> a = pattern(21), b = pattern(22);
    // Socket s gets block s + 1, page s, so no two sockets share a row and swapped address bytes
    // would show. Socket 3, for example, gets row 4 * 4 + 3 = 19.
    const u32 smRows[4] = {1 * kPages, 2 * kPages + 1, 3 * kPages + 2, 4 * kPages + 3};
    // The same blocks one page further on, wrapping within the block: socket 3 goes to row 16,
    // which is block 4, page 0.
    const u32 smRows2[4] = {1 * kPages + 1, 2 * kPages + 2, 3 * kPages + 3, 4 * kPages};
    EXPECT_EQ(programBySm(smRows, a, false), 0);
    EXPECT_EQ(programBySm(smRows2, b, true), 0);

    // The same data through the CPU path at other pages gives identical device contents.
    const u32 cpuRows[4] = {5 * kPages, 5 * kPages, 5 * kPages, 5 * kPages};
    programPage(cpuRows, a);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(dev(s).readPage(s + 1, s), items(a)) << s;
        EXPECT_EQ(dev(s).readPage(s + 1, (s + 1) % kPages), items(b)) << s;
        EXPECT_EQ(dev(s).readPage(5, 0), items(a)) << s;
    }

    // The two pages alternated buffer and address set.
    const auto& log = fpga().smLog();
    // Only the two programs run by the machine are logged. The page programmed through the CPU
    // path adds no entry.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].buffer, 1);
    EXPECT_EQ(log[0].addressSet, 1);
    EXPECT_EQ(log[1].buffer, 2);
    EXPECT_EQ(log[1].addressSet, 2);
    // The low part is the item count, 1056 or 0x420, giving 0x28000420 on revision 3 and
    // 0x30000420 on revision 6.
    EXPECT_EQ(log[1].countWord, (GetParam().revision >= 4 ? 0x30000000u : 0x28000000u) | kPageWords);

    // Compare by the machine, then the CPU compare of the page it wrote.
    EXPECT_EQ(compareBySm(smRows, a, false), 0);
    EXPECT_EQ(compareBySm(smRows2, b, true), 0);
    readSetup(smRows);
    EXPECT_EQ(api->DataCompareBuff16(reinterpret_cast<u16*>(a.data()), kPageWords), 0);

    // Bit errors: socket 1 one bit, socket 3 twenty bits.
    dev(1).addReadFlip(2, 1, 17, 2);
    for (u32 i = 0; i < 20; ++i)
        dev(3).addReadFlip(4, 3, 100 + i, 0);
    // The low nibble marks sockets 1 and 3 as different. The high nibble has one bit per socket
    // too, and only socket 3 with its twenty errors sets it, giving 0x8A in total.
    EXPECT_EQ(compareBySm(smRows, a, false), 0x2 | 0x8 | 0x80);
    // Four bits of error count per socket, socket 0 lowest: socket 1 shows 1, and socket 3 stops
    // at 15 although twenty bits were flipped.
    EXPECT_EQ(bus::rd32(block(0xA4)) & 0xFFFF, 0xF010u);
}

TEST_P(NandApiStateMachine, ProgramFailureBecomesASocketFailure)
{
    std::vector<u8> a = pattern(31);
    const u32 rows[4] = {6 * kPages, 6 * kPages, 6 * kPages, 6 * kPages};
    dev(2).failProgram(6, 0);
    // Socket 2 appears in both nibbles: 0x40 in the upper one and 0x04 in the lower one. The other
    // three sockets programmed correctly and stay clear.
    EXPECT_EQ(programBySm(rows, a, false), 0x44);
    EXPECT_EQ(fpga().smStatus(), 0u);  // the machine was reset
}

TEST_P(NandApiStateMachine, ResultPaths)
{
    struct Case {
        const char* name;
        bool program;
        Forced forced;
        u8 answer;
        bool reset;  // the machine was reset afterwards
    };
    // The first forced value is the machine status, the second the compare result. Socket bits in
    // the status's high nibble are kept and also copied down, so 0x30 becomes 0x33. A compare adds
    // its own bits: 0x80 | 0x08 | 0x01 = 0x89. Status 0x01 or 0x04 names no socket and becomes
    // 0xFF.
    const Case cases[] = {
        {"program finished", true, Forced{0u, std::nullopt, std::nullopt, 0}, 0x00, false},
        {"program machine time-out", true, Forced{0x01u, std::nullopt, std::nullopt, 0}, 0xFF, true},
        {"program socket time-out", true, Forced{0x30u, std::nullopt, std::nullopt, 0}, 0x33, true},
        {"program unexpected status", true, Forced{0x04u, std::nullopt, std::nullopt, 0}, 0xFF, true},
        {"compare finished with failures", false, Forced{0u, 0x05u, std::nullopt, 0}, 0x05, false},
        {"compare socket time-out", false, Forced{0x80u, 0x01u, std::nullopt, 0}, 0x89, true},
        {"compare machine time-out", false, Forced{0x01u, std::nullopt, std::nullopt, 0}, 0xFF, true},
    };
    std::vector<u8> a = pattern(41);
    const u32 rows[4] = {7 * kPages, 7 * kPages, 7 * kPages, 7 * kPages};
    for (const Case& c : cases) {
        // A bit-error result survives only when the machine is not reset.
        Forced forced = c.forced;
        // Any non-zero value would do here: it makes a later zero in the bit-error register proof
        // of a reset.
        forced.bitErrors = 0x7u;
        fpga().forceSmResult(forced);
        const u8 got = c.program ? programBySm(rows, a, false) : compareBySm(rows, a, false);
        EXPECT_EQ(got, c.answer) << c.name;
        EXPECT_EQ(bus::rd32(block(0xA4)) == 0, c.reset) << c.name;
        // Clears the results left by this case, since the paths without a reset leave the
        // bit-error register set.
        api->SM_Clear();
    }

    // 0x105 has a bit above the eight that a result byte can hold, so it must raise an error and
    // not be cut down to 0x05.
    fpga().forceSmResult(Forced{0u, 0x105u, std::nullopt, 0});
    const auto r = host().call([&] { return compareBySm(rows, a, false); });
    ASSERT_TRUE(r.error.has_value());
    // The driver errors checked in this suite share code 32, so the text is what tells them apart.
    EXPECT_EQ(r.error->code, 32u);
    EXPECT_EQ(r.error->text, "VerData_GetResult: invalid SM_COMP_Q_REG");
    EXPECT_TRUE(debug.has("VerData_GetResult: SM_COMP_Q_REG return 0x105\n"));
}

INSTANTIATE_TEST_SUITE_P(Machines, NandApiStateMachine,
                         ::testing::Values(Machine{0xF110, 3}, Machine{0xF111, 6}),
                         [](const ::testing::TestParamInfo<Machine>& i) {
                             // The version is printed in decimal, so 0xF110 with revision 3
                             // becomes V61712R3. Test names may hold only letters, digits and
                             // underscores, and must be unique.
                             return "V" + std::to_string(i.param.version) + "R" + std::to_string(i.param.revision);
                         });

// ---------------------------------------------------------------- parameters and clearing

class NandApiSmSetup : public NandApiFixture {
protected:
    // The revision is read when the simulated programmer is built. Changing m_revision later has
    // no effect until the fixture is torn down and set up again.
    sim::ProgrammerConfig programmerConfig() const override
    {
        sim::ProgrammerConfig c;
        c.fpgaVersion = 0xF110;
        c.fpgaRevision = m_revision;
        return c;
    }
    u8 m_revision = 3;
};

TEST_F(NandApiSmSetup, ParametersOnRevisionThree)
{
    ASSERT_TRUE(createDriver().ok);
    NAND_API_PARMS p{1056, 4, 16, 2, 1, 0};
    api->SM_InitNandParameters(&p);
    // The second buffer lies 0x1000 bytes in. That is 0x800 in 16-bit items here and 0x1000 in the
    // byte items of the x8 set-up below.
    EXPECT_EQ(api->SecondBufferStart(), 0x800u);
    // In both expected words the lowest hex digit equals the number of address bytes, 4 here and 5
    // below, and the fourth digit equals the wait states, 2 here and 0 below.
    EXPECT_EQ(bus::rd32(block(0x84)), 0x2414u);
    EXPECT_EQ(bus::rd32(block(0x88)), 1056u);
    EXPECT_TRUE(debug.has("NandAPI params: PageSize=1056\tNumAddrBytes=4\tTwoByteReadCmd=1\tWaitStates=2\n"));

    NAND_API_PARMS x8{2112, 5, 8, 0, 0, 0};
    api->SM_InitNandParameters(&x8);
    EXPECT_EQ(api->SecondBufferStart(), 0x1000u);
    EXPECT_EQ(api->DataMask(), 0xFFu);
    EXPECT_EQ(bus::rd32(block(0x84)), 0x305u);

    // Width 12 is neither 8 nor 16 and has to be refused with an error.
    NAND_API_PARMS bad{1056, 4, 12, 0, 1, 0};
    const auto r = host().call([&] { api->SM_InitNandParameters(&bad); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 32u);
    EXPECT_EQ(r.error->text, "unsupported data width");

    // A busy-poll delay is only supported from revision 6: here it is only reported.
    NAND_API_PARMS delay{1056, 4, 16, 0, 1, 150};
    api->SM_InitNandParameters(&delay);
    EXPECT_TRUE(debug.has("*WARNNING, Delay before busy poll NOT supportted while uSdelayBusyPoll = #150!!!!!\n"));
    EXPECT_EQ(bus::rd32(block(0xAC)), 0u);
}

TEST_F(NandApiSmSetup, BusyPollDelayOnRevisionSix)
{
    m_revision = 6;
    // The fixture was already built for revision 3, so it is rebuilt by hand. The driver is
    // created only afterwards, because TearDown deletes any existing one.
    TearDown();
    SetUp();
    ASSERT_TRUE(createDriver().ok);
    NAND_API_PARMS p{1056, 4, 16, 0, 1, 150};
    api->SM_InitNandParameters(&p);
    EXPECT_EQ(api->SecondBufferStart(), 0x1000u);
    // The delay is given in microseconds and stored in clocks of 48 MHz: 150 * 48 = 7200.
    EXPECT_EQ(bus::rd32(block(0xAC)), 150u * 48u);
    EXPECT_TRUE(debug.has("*m_SM_BUSYWAIT_REG = #7200(clks at 48Mhz)\n"));
}

TEST_F(NandApiSmSetup, CopyToBlockRamTakesOnlyTheBytesGiven)
{
    ASSERT_TRUE(createDriver().ok);
    NAND_API_PARMS p{1056, 4, 16, 0, 1, 0};
    api->SM_InitNandParameters(&p);
    // A marker in the third word shows whether the copy writes past the two words that five bytes
    // need.
    bus::wr32(block(0x10008), 0x11111111);
    u8 five[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
    api->CopyData2BRAM(five, false, 5);
    EXPECT_EQ(bus::rd32(block(0x10000)), 0x01020304u);
    // The first byte goes to the top of each word, and the unused bytes of the last word are
    // filled with 0xFF, the erased state of flash.
    EXPECT_EQ(bus::rd32(block(0x10004)), 0x05FFFFFFu);
    EXPECT_EQ(bus::rd32(block(0x10008)), 0x11111111u);
    // Revision 3: the second buffer is the upper half of RAM 1.
    api->CopyData2BRAM(five, true, 4);
    EXPECT_EQ(bus::rd32(block(0x11000)), 0x01020304u);
    // A copy of zero bytes must simply return; an error here would end the test.
    api->CopyData2BRAM(five, true, 0);
}

TEST_F(NandApiSmSetup, ClearChecksItsResultRegisters)
{
    ASSERT_TRUE(createDriver().ok);
    struct Case {
        u32 offset;
        u32 stuck;
        const char* text;
    };
    const Case cases[] = {
        {0x8C, 0x02, "Clear: Compare result reset failed"},
        {0xA4, 0x10, "Clear: BitError result reset failed"},
    };
    for (const Case& c : cases) {
        programmer().fpga().clearFaults();
        // The bit is stuck at 1, so the register can never read back as zero after the clear.
        programmer().fpga().injectStuckBits(block(c.offset), c.stuck, c.stuck);
        const auto r = host().call([&] { api->SM_Clear(); });
        ASSERT_TRUE(r.error.has_value()) << c.text;
        EXPECT_EQ(r.error->code, 32u);
        EXPECT_EQ(r.error->text, c.text);
    }
    programmer().fpga().clearFaults();
    // Called outside host().call, so an error would not be caught and would fail the test.
    api->SM_Clear();
    // The clear waited for a tick of the timer.
    EXPECT_GE(memctl().timer1(), 2);
}

// ---------------------------------------------------------------- self-tests

struct SelfTestCase {
    const char* name;
    u32 addr;       // bus address of the faulty cell
    // Bits in mask always read as the same bits of value. A mask of 0 injects no fault.
    u32 mask, value;
    const char* text;  // expected error text, NULL: passes
};

class NandApiSelfTest : public NandApiFixture, public ::testing::WithParamInterface<SelfTestCase> {
protected:
    sim::ProgrammerConfig programmerConfig() const override
    {
        sim::ProgrammerConfig c;
        c.fpgaVersion = 0xF111;
        c.fpgaRevision = 6;
        return c;
    }
};

TEST_P(NandApiSelfTest, FaultyCellGivesItsCode)
{
    const SelfTestCase& c = GetParam();
    // Written before the driver exists, because the self-tests run inside Initialize and overwrite
    // the registers. Finding the value again afterwards proves the restore.
    bus::wr16(busmap::reg(7), 0x1357);
    programmer().fpga().injectStuckBits(c.addr, c.mask, c.value);
    const auto r = createDriver();
    if (c.text == nullptr) {
        // The error is read only when the expectation fails, which is when there is one.
        EXPECT_TRUE(r.ok) << r.error->text;
    } else {
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 32u);
        EXPECT_EQ(r.error->text, c.text);
    }
    // The registers were restored (where not faulty) and the RAMs left zeroed.
    if (c.addr != busmap::reg(7)) {
        EXPECT_EQ(bus::rd16(busmap::reg(7)), 0x1357);
    }
    // Holds for the failing cases too: an error thrown halfway through initialization must not
    // leave memory allocated.
    EXPECT_EQ(host().outstandingAllocs(), 0u);
}

// RAM addresses step by four bytes a word, so word 77 of data RAM 1 is at 0x10000 + 0x134. Faults
// stuck at 1 and stuck at 0 are both present, so a test that wrote only one level would miss some.
INSTANTIATE_TEST_SUITE_P(
    Faults, NandApiSelfTest,
    ::testing::Values(
        SelfTestCase{"healthy", block(0x10000), 0, 0, nullptr},
        SelfTestCase{"compare word", busmap::COMPARE_WORD, 0x0100, 0x0100, "FPGARegisterTest failed - code 1\n"},
        SelfTestCase{"register 2", busmap::reg(2), 0x8000, 0x0000, "FPGARegisterTest failed - code 4\n"},
        SelfTestCase{"register 7", busmap::reg(7), 0x0001, 0x0001, "FPGARegisterTest failed - code 6\n"},
        SelfTestCase{"register 9 low byte", busmap::reg(9), 0x0004, 0x0000, "FPGARegisterTest failed - code 7\n"},
        SelfTestCase{"register 9 high byte is not tested", busmap::reg(9), 0xFF00, 0x0000, nullptr},
        SelfTestCase{"data RAM 1", block(0x10000 + 4 * 77), 0x00010000, 0, "FPGATest_BRAM failed - code 1"},
        SelfTestCase{"data RAM 2", block(0x14000 + 4 * 5), 0x80000000, 0x80000000, "FPGATest_BRAM failed - code 2"},
        // Word 0 always holds 0 in the arithmetic rounds: a bit stuck at 0 shows only in the data rounds.
        SelfTestCase{"data RAM 1 word 0", block(0x10000), 0x00000010, 0, "FPGATest_BRAM failed - code 50"},
        SelfTestCase{"address RAM", block(0x12000 + 4 * 3), 0x00000001, 0x00000001, "FPGATest_BRAM failed - code 51"},
        SelfTestCase{"data RAM 2 word 0", block(0x14000), 0x00000010, 0, "FPGATest_BRAM failed - code 52"}),
    [](const ::testing::TestParamInfo<SelfTestCase>& i) {
        std::string n = i.param.name;
        // The case names contain spaces, which test names do not allow, so "register 2" becomes
        // register_2. The cast is needed because isalnum is undefined for negative char values.
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

}  // namespace
