// Controller set-up: version checks, pins in both modes, external pins, defaults.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/bus.h"
#include "sim/BusMap.h"
#include "tests/nandhw/NandApiFixture.h"

namespace {

namespace busmap = sim::busmap;

// The returned objects are handles on a bus address, not values: a test can keep one and see later
// register changes with another get(). reg16 and reg32 take a register index, block32 a byte
// offset from FPGA_BASE.
bus::Reg16 reg16(int index) { return bus::Reg16{busmap::reg(index)}; }
bus::Reg32 reg32(int index) { return bus::Reg32{busmap::reg(index)}; }
bus::Reg32 block32(u32 offset) { return bus::Reg32{busmap::FPGA_BASE + offset}; }

// The log is compared whole and in order, so an extra or missing line fails the case. The text is
// looked at only when error is not 0.
struct VersionCase {
    u16 version;
    u8 revision;
    std::vector<std::string> log;
    u32 error;          // 0: none
    const char* text;   // error text
    bool stateMachine;
};

// The version and revision must reach the simulated programmer through its configuration, because
// the driver reads them while it is being created.
class NandApiVersion : public NandApiFixture, public ::testing::WithParamInterface<VersionCase> {
protected:
    sim::ProgrammerConfig programmerConfig() const override
    {
        sim::ProgrammerConfig c;
        c.fpgaVersion = GetParam().version;
        c.fpgaRevision = GetParam().revision;
        return c;
    }
};

// The log is compared before the error, so refused versions must still log their lines. The checks
// at the end use api after a refusal too, so createDriver has to leave it set even when the set-up
// raises an error.
TEST_P(NandApiVersion, BranchMessageAndError)
{
    const VersionCase& c = GetParam();
    const auto r = createDriver();
    EXPECT_EQ(host().eventLog(), c.log);
    if (c.error != 0) {
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, c.error);
        EXPECT_EQ(r.error->text, c.text);
        EXPECT_EQ(r.error->file, "NANDAPI.cpp");
    } else {
        ASSERT_TRUE(r.ok) << r.error->text;
        EXPECT_EQ(r.result, 0);
    }
    EXPECT_EQ(api->SpeedUpInstalled(), c.stateMachine);
    // The self-tests run exactly when the state machine is there.
    EXPECT_EQ(debug.has("FPGARegisterTest\n"), c.stateMachine);
    EXPECT_EQ(debug.has("FPGATest_BRAM\n"), c.stateMachine);
}

// 0xF110 is listed on both sides of its revision limit: revision 2 logs the accelerated message
// and then raises 32 with no state machine, revision 3 passes. 0x2000 gets no second message, yet
// it sets up without error.
INSTANTIATE_TEST_SUITE_P(
    Versions, NandApiVersion,
    ::testing::Values(
        VersionCase{0x0007, 0,
                    {"FPGA version (0x7; revision 0)",
                     "I expect to see a standard FPGA version 8 or higher, but this is version 0x7"},
                    553, "wrong FPGA version", false},
        VersionCase{0x0008, 0, {"FPGA version (0x8; revision 0)", "Using standard FPGA (0x8)"}, 0, "", false},
        VersionCase{0xF019, 1, {"FPGA version (0xF019; revision 1)", "Using Nandx16 TSOP FPGA (0xF019)"}, 0, "", false},
        VersionCase{0xF110, 2,
                    {"FPGA version (0xF110; revision 2)", "Using Nand accelerated FPGA (0xF110; revision 2)"}, 32,
                    "obsolete FPGA revision 0x2", false},
        VersionCase{0xF110, 3,
                    {"FPGA version (0xF110; revision 3)", "Using Nand accelerated FPGA (0xF110; revision 3)"}, 0, "",
                    true},
        VersionCase{0xF111, 6,
                    {"FPGA version (0xF111; revision 6)", "Using Nand accelerated FPGA (0xF111; revision 6)"}, 0, "",
                    true},
        VersionCase{0x2000, 0, {"FPGA version (0x2000; revision 0)"}, 0, "", false}));

// The object is made directly, since a null host has to reach Initialize. The refusal is a return
// value of 1, not a raised error, and nothing is logged.
TEST_F(NandApiFixture, InitializeWithoutHostAnswersOne)
{
    api = NANDHardwareAPI::CreateObj();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->FPGAVersion(), 12);
    EXPECT_EQ(api->Initialize(nullptr, false), 1);
    EXPECT_TRUE(host().eventLog().empty());
}

// The bit number is the pin code less 0xA0: 0xBC gives 28, so 0x10000000. Codes just outside 0xA0
// to 0xBF, and a control pin such as 0x08, give 0.
TEST(NandApiPins, AddressLineBits)
{
    const std::pair<u32, u32> cases[] = {{0x9F, 0}, {0xA0, 1}, {0xA9, 1u << 9}, {0xBC, 0x10000000}, {0xBF, 0x80000000}, {0xC0, 0}, {0x08, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(GetAdxRegValue(static_cast<PIN_NAME_E>(c.first)), c.second) << std::hex << c.first;
}

TEST_F(NandApiFixture, ProgrammablePinsOfThisDevice)
{
    ASSERT_TRUE(createDriver().ok);
    // Presetting the registers shows which bits InitPins touches: 0xA123 becomes 0xA800, so the
    // top digit survives while the rest is rewritten.
    reg16(21).set(0xA123);
    reg32(4).set(0x30000005);  // CLE and ALE left set: InitPins clears them
    host().clearTrace();
    api->InitPins(PIN_CE, PIN_WE, PIN_A27, PIN_A28, PIN_A29);
    EXPECT_EQ(api->AleMask(), 0x10000000u);
    EXPECT_EQ(api->CleMask(), 0x20000000u);
    // Bit 1 stands for WE on its own pin. OE is on A27 here, so bit 0 stays clear; the accelerated
    // test below has the opposite arrangement and gets 0x1.
    EXPECT_EQ(api->DedicatedLineFlags(), 0x2u);
    EXPECT_EQ(api->CtrlSwitchMask(), 0x08000000u);  // without the state machine only OE
    EXPECT_EQ(reg16(21).get(), 0xA800);
    EXPECT_EQ(block32(0xA0).get(), 0x00400000u);
    EXPECT_EQ(reg32(4).get(), 0x00000005u);
    const std::vector<std::string> trace = {"IOSetup(16)",          "PinModeSet(0xBC,1,0)", "PinModeSet(0xBD,1,0)",
                                            "PinModeSet(0x08,1,1)", "PinModeSet(0x0A,4,1)", "PinModeSet(0xBB,4,1)"};
    // The whole trace is compared, so the order of the pin mode calls counts as well as their
    // arguments.
    EXPECT_EQ(host().trace(), trace);
}

class NandApiAccelerated : public NandApiFixture {
protected:
    sim::ProgrammerConfig programmerConfig() const override
    {
        sim::ProgrammerConfig c;
        c.fpgaVersion = 0xF111;
        c.fpgaRevision = 6;
        return c;
    }
};

TEST_F(NandApiAccelerated, ProgrammablePinsWithTheStateMachine)
{
    ASSERT_TRUE(createDriver().ok);
    api->InitPins(PIN_CE, PIN_WE, PIN_A27, PIN_A28, PIN_A29);
    EXPECT_EQ(block32(0xA0).get(), 0x0E400000u);
    // Bits 27, 28 and 29: with the state machine the latch lines join OE in the mask.
    EXPECT_EQ(api->CtrlSwitchMask(), 0x38000000u);
    EXPECT_EQ(api->AleMask(), 0x10000000u);
    EXPECT_EQ(api->CleMask(), 0x20000000u);

    // The other latch lines the state machine supports.
    api->InitPins(PIN_CE, PIN_A26, PIN_OE, PIN_A30, PIN_A17);
    EXPECT_EQ(api->AleMask(), 0x40000000u);
    EXPECT_EQ(api->CleMask(), 0x20000u);
    EXPECT_EQ(api->DedicatedLineFlags(), 0x1u);
    // WE on A26 now counts and OE on its own pin does not. Bits 27 to 29 of the first call are
    // gone, so a new InitPins replaces the masks instead of adding to them.
    EXPECT_EQ(api->CtrlSwitchMask(), 0x04000000u | 0x40000000u | 0x20000u);
    EXPECT_EQ(block32(0xA0).get(), 0x20000000u);
    EXPECT_EQ(reg16(21).get() & 0x03FF, 0x0100);
}

struct PinErrorCase {
    PIN_NAME_E we, oe, ale, cle;
    const char* text;
};

TEST_F(NandApiAccelerated, UnsupportedPinsRaise33)
{
    ASSERT_TRUE(createDriver().ok);
    // Each row changes one pin of the accepted set WE, A27, A28, A29, and the text must name that
    // pin. One driver serves all rows, so a refused call must not prevent the next one.
    const PinErrorCase cases[] = {
        {PIN_WE, PIN_A28, PIN_A28, PIN_A29, "unsupported setting for OE pin"},
        {PIN_A25, PIN_A27, PIN_A28, PIN_A29, "unsupported setting for WE pin"},
        {PIN_WE, PIN_A27, PIN_A27, PIN_A29, "unsupported setting for ALE pin"},
        {PIN_WE, PIN_A27, PIN_A28, PIN_A28, "unsupported setting for CLE pin"},
    };
    for (const PinErrorCase& c : cases) {
        const auto r = host().call([&] { api->InitPins(PIN_CE, c.we, c.oe, c.ale, c.cle); });
        ASSERT_TRUE(r.error.has_value()) << c.text;
        EXPECT_EQ(r.error->code, 33u);
        EXPECT_EQ(r.error->text, c.text);
    }
}

TEST_F(NandApiFixture, UnsupportedLatchPinsWithoutTheStateMachine)
{
    ASSERT_TRUE(createDriver().ok);
    // The pairs are ALE, then CLE. Just one pin of each pair is not an address line, which decides
    // the message expected below.
    for (auto pins : {std::make_pair(PIN_CE, PIN_A29), std::make_pair(PIN_A28, PIN_WP)}) {
        const auto r = host().call([&] { api->InitPins(PIN_CE, PIN_WE, PIN_A27, pins.first, pins.second); });
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 33u);
        EXPECT_EQ(r.error->text, pins.first == PIN_CE ? "unsupported setting for ALE pin" : "unsupported setting for CLE pin");
    }
    // Any address line will do without the state machine.
    api->InitPins(PIN_CE, PIN_WE, PIN_A27, PIN_A3, PIN_A12);
    EXPECT_EQ(api->AleMask(), 1u << 3);
    EXPECT_EQ(api->CleMask(), 1u << 12);
}

TEST_F(NandApiFixture, LegacyModePinsAndChipEnable)
{
    ASSERT_TRUE(createDriver(true).ok);
    // The presets show both directions of change: 0xC0 becomes 0x3F, with bits 6 and 7 cleared and
    // bits 0 to 5 set, while 0x0F becomes 0x0C, losing only its two low bits.
    reg32(8).set(0xC0);
    reg16(9).set(0x0F);
    host().clearTrace();
    api->InitPins(PIN_CE, PIN_A6, PIN_A7, PIN_A5, PIN_A4);
    EXPECT_EQ(reg32(8).get(), 0x3Fu);
    EXPECT_EQ(reg16(9).get(), 0x0C);
    EXPECT_EQ(reg16(26).get() & 0x0110, 0x0110);
    EXPECT_EQ(api->CleMask(), 0x10u);
    EXPECT_EQ(api->AleMask(), 0x20u);
    // A4 to A7 together: in this mode all four control signals sit on address lines.
    EXPECT_EQ(api->CtrlSwitchMask(), 0xF0u);
    EXPECT_EQ(host().trace(), std::vector<std::string>{"IOSetup(16)"});  // no pin operations

    // Chip enable is the control-line register's per-socket bits.
    host().setRunSockets(0x5);
    reg32(4).set(0x0F);
    api->PinSet(PIN_CE, PIN_LOW);
    EXPECT_EQ(reg32(4).get(), 0x0Au);
    api->PinSet(PIN_CE, PIN_HIGH);
    EXPECT_EQ(reg32(4).get(), 0x0Fu);
    const auto bad = host().call([&] { api->PinSet(PIN_CE, static_cast<PIN_LEVEL_E>(2)); });
    ASSERT_TRUE(bad.error.has_value());
    EXPECT_EQ(bad.error->code, 553u);
    EXPECT_FALSE(bad.error->hasText);
    api->PinSet(PIN_WP, PIN_HIGH);  // other pins go to the host
    EXPECT_EQ(host().pinLevel(PIN_WP), 1);

    // WE on its own pin instead of A6 is refused here with code 32 and no text, unlike the 33 with
    // a message raised outside legacy mode.
    const auto r = host().call([&] { api->InitPins(PIN_CE, PIN_WE, PIN_A7, PIN_A5, PIN_A4); });
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, 32u);
    EXPECT_FALSE(r.error->hasText);

    // Direct data-line access only in legacy mode.
    api->SetDataPins(0x1234, true);
    // 0x40 is the bit of A6, the line given to WE above.
    EXPECT_EQ(reg32(4).get() & 0x40, 0x40u);
    EXPECT_EQ(reg32(8).get() & 0x40, 0u);
}

TEST_F(NandApiAccelerated, ExternalPins)
{
    ASSERT_TRUE(createDriver().ok);
    const bus::Reg32 ext = block32(0xA8);
    // Starting from zero makes the expected values below exact sums of the calls.
    ext.set(0);
    api->ExtPinSet(PIN_EXT3, PIN_HIGH, 0x5);
    EXPECT_EQ(ext.get(), 0x500u);
    api->ExtPinSet(PIN_CE, PIN_HIGH, 0xF);
    api->ExtPinSet(static_cast<PIN_NAME_E>(0x1A), PIN_HIGH, 0x3);
    // Each pin owns four bits, one per socket: PIN_EXT3 bits 8 to 11, PIN_CE bits 16 to 19, pin
    // 0x1A bits 20 to 23. So 0xF and 0x3 add 0x003F0000 to the 0x500 already there.
    EXPECT_EQ(ext.get(), 0x003F0500u);
    api->ExtPinSet(PIN_CE_ALT, PIN_LOW, 0x6);
    // PIN_CE_ALT shares the bits of PIN_CE: low on sockets 1 and 2 clears bits 17 and 18, turning
    // 0x3F into 0x39.
    EXPECT_EQ(ext.get(), 0x00390500u);
    // The first call has a pin that is not external, the second an invalid level. The unary plus
    // turns each lambda into a plain function pointer, giving the list a single element type.
    for (auto call : {+[](NANDHardwareAPI* a) { a->ExtPinSet(PIN_WP, PIN_HIGH, 1); },
                      +[](NANDHardwareAPI* a) { a->ExtPinSet(PIN_EXT1, static_cast<PIN_LEVEL_E>(7), 1); }}) {
        const auto r = host().call([&] { call(api); });
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 39u);
    }

    reg16(5).set(0x8000 | 0x0008 | 0x0004);
    api->ExtPinEnable(true);
    // Enabling overwrites the register: the 0x500 left by PIN_EXT3 is gone. Bit 14 of register 5
    // is the switch, and disabling clears it again.
    EXPECT_EQ(ext.get(), 0x00F0000Fu | 0x000F0000u);
    EXPECT_EQ(reg16(5).get() & 0x4000, 0x4000);
    api->ExtPinEnable(false);
    EXPECT_EQ(reg16(5).get() & 0x4000, 0);
}

TEST_F(NandApiFixture, ExternalPinsNeedRevisionFive)
{
    ASSERT_TRUE(createDriver().ok);
    // Pin and level are acceptable, so the error comes from the support check: 32, not the 39 of a
    // bad argument.
    for (auto call : {+[](NANDHardwareAPI* a) { a->ExtPinSet(PIN_EXT1, PIN_HIGH, 1); },
                      +[](NANDHardwareAPI* a) { a->ExtPinEnable(true); }}) {
        const auto r = host().call([&] { call(api); });
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, 32u);
        EXPECT_EQ(r.error->text, "assert failed: IsDUTSpecificCESupported()==true");
    }
}

TEST_F(NandApiAccelerated, DefaultsAndGivingTheControllerBack)
{
    ASSERT_TRUE(createDriver().ok);
    // Non-zero values go in first so that the zeros read afterwards are the work of
    // SetFPGADefaults.
    for (u32 off : {0x84u, 0x88u, 0x90u, 0x94u, 0x98u, 0xA0u})
        block32(off).set(0x1234);
    api->SetFPGADefaults();
    for (u32 off : {0x80u, 0x84u, 0x88u, 0x90u, 0x94u, 0x98u, 0xA0u})
        EXPECT_EQ(block32(off).get(), 0u) << std::hex << off;

    // Giving back: legacy mode off, wait states restored, bus timing reset, legacy bit cleared.
    const int cs = 3;
    memctl().configure(sim::MemoryController::Board::Type1, 6);
    // Clearing the flag makes the next LM_PhapiInitialized() initialise again, now with the board
    // configured above at 6 wait states. Setting 2 afterwards means that the 6 found later in bits
    // 4 to 7 of the option register comes from the restore.
    LM_Phapi::m_initialized = false;
    LM_PhapiInitialized().SetFPGAAccessWS(2);
    // These are the two bits that InitPins sets in legacy mode.
    reg16(26).set(0x0110);
    host().clearTrace();
    api->RestoreHWDefaults();
    EXPECT_EQ(reg16(26).get(), 0);
    EXPECT_EQ((memctl().optionReg(cs) >> 4) & 0xF, 6u);
    EXPECT_EQ(host().trace(), std::vector<std::string>{"BusTimingSet(0)"});
    EXPECT_EQ(block32(0x94).get(), 0u);
}

}  // namespace
