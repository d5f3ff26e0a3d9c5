// The controller model's registers, data ports, block RAMs, fault injection and costs.
#include <gtest/gtest.h>

#include "tests/sim/FpgaControllerFakes.h"

namespace {

using namespace fpgatest;
using busmap::reg;

using SimFpgaRegisters = FpgaFixture;
using SimFpgaGangWrite = FpgaFixture;
using SimFpgaCompareRead = FpgaFixture;
using SimFpgaSinglePort = FpgaFixture;
using SimFpgaBlockRam = FpgaFixture;
using SimFpgaFaults = FpgaFixture;
using SimFpgaCosts = FpgaFixture;

constexpr busaddr_t GANG = busmap::GANG_DATA_PORT;
constexpr busaddr_t SINGLE = busmap::SINGLE_DATA_PORT;
constexpr busaddr_t COMPARE = busmap::COMPARE_WORD;
constexpr busaddr_t MASK = busmap::COMPARE_MASK_WORD;

u64 cpuCycles(const Fpga::Counters& c)
{
    return c.cpu.commands + c.cpu.addresses + c.cpu.dataWrites + c.cpu.dataReads;
}

// ---- Registers

TEST_F(SimFpgaRegisters, StorageRegistersKeepWhatIsWrittenAndMakeNoCycles)
{
    // The self-test's seven 16-bit registers and the configuration registers, written with
    // distinct values and read back after all writes: no aliasing, no side effects.
    const busaddr_t regs16[] = {COMPARE, MASK, reg(0), reg(1), reg(2), reg(3), reg(7), reg(9), reg(5), reg(26)};
    const busaddr_t regs32[] = {reg(4), reg(8), reg(21), at(Fpga::SM_MODE), at(Fpga::SM_COUNT),
                                at(Fpga::SM_SWITCH_MASK1), at(Fpga::SM_SWITCH_MASK2), at(Fpga::SM_SWITCH_MASK3),
                                at(Fpga::SM_PIN_FUNCTION), at(Fpga::SM_EXT_PIN), at(Fpga::SM_BUSY_DELAY)};
    for (u16 pattern : {0x1234, 0x0000, 0xFFFF, 0x5555, 0xAA55, 0xBEEF}) {
        SCOPED_TRACE(pattern);
        for (size_t k = 0; k < std::size(regs16); ++k)
            bus::wr16(regs16[k], static_cast<u16>(pattern + 3 * k));
        for (size_t k = 0; k < std::size(regs32); ++k)
            bus::wr32(regs32[k], 0x01000000u * static_cast<u32>(k + 1) ^ pattern);
        for (size_t k = 0; k < std::size(regs16); ++k)
            EXPECT_EQ(bus::rd16(regs16[k]), static_cast<u16>(pattern + 3 * k)) << k;
        for (size_t k = 0; k < std::size(regs32); ++k)
            EXPECT_EQ(bus::rd32(regs32[k]), 0x01000000u * static_cast<u32>(k + 1) ^ pattern) << k;
    }
    // Register 6 is restored: the host owns its socket bits.
    bus::wr16(reg(6), 0xF000);
    EXPECT_EQ(cpuCycles(fpga.counters()), 0u);
    EXPECT_EQ(fpga.counters().machine.commands, 0u);
    for (const FakeDevice& d : dev)
        EXPECT_TRUE(d.log.empty());
}

TEST_F(SimFpgaRegisters, SixteenBitAccessReachesOneHalfOfTheCell)
{
    bus::wr32(reg(21), 0x12345678);
    EXPECT_EQ(bus::rd16(reg(21)), 0x5678);
    EXPECT_EQ(bus::rd16(reg(21) + 2), 0x1234);
    bus::wr16(reg(21), static_cast<u16>((bus::rd16(reg(21)) & 0xF000) | 0x0800));
    EXPECT_EQ(bus::rd32(reg(21)), 0x12345800u);
    bus::wr16(reg(21) + 2, 0xABCD);
    EXPECT_EQ(bus::rd32(reg(21)), 0xABCD5800u);
}

TEST_F(SimFpgaRegisters, VersionRegisterAnswersTheConfiguredWordAndIsReadOnly)
{
    struct Case {
        u16 version;
        u8 revision;
    };
    for (Case c : {Case{0x0008, 0}, Case{0xF019, 0}, Case{0xF110, 3}, Case{0xF111, 6}, Case{0x0007, 0},
                   Case{0xF110, 2}}) {
        fpga.setVersion(c.version, c.revision);
        const u32 word = c.version | static_cast<u32>(c.revision) << 24;
        bus::wr32(reg(12), 0xFFFFFFFF);
        bus::wr16(reg(12), 0x5555);
        EXPECT_EQ(bus::rd32(reg(12)), word);
        EXPECT_EQ(bus::rd16(reg(12)), c.version);
        EXPECT_EQ(bus::rd16(reg(12) + 2), word >> 16);
    }
}

TEST_F(SimFpgaRegisters, ResultRegistersIgnoreWrites)
{
    for (busaddr_t a : {reg(13), reg(14), reg(15), reg(16), at(Fpga::SM_COMP_Q), at(Fpga::SM_BIT_ERRORS)}) {
        bus::wr32(a, 0x1234);
        bus::wr16(a, 0x1234);
        EXPECT_EQ(bus::rd32(a), 0u) << std::hex << a;
    }
}

// ---- Gang data port, write side

TEST_F(SimFpgaGangWrite, ControlLinesDecideTheCycleKind)
{
    struct Case {
        u32 controlLines;
        const char* expected;
    };
    const Case cases[] = {
        {0x20000000, "C90"},  // CLE on A29
        {0x10000000, "A90"},  // ALE on A28
        {0x00000000, "W90"},
        {0x08000000, "W90"},  // OE on A27 is not a latch line
        {0x00000030, "W90"},  // legacy bits mean nothing in programmable mode
    };
    for (const Case& c : cases) {
        clearLogs();
        bus::wr32(reg(4), c.controlLines);
        bus::wr16(GANG, 0x90);
        for (const FakeDevice& d : dev)
            EXPECT_EQ(d.trace(), c.expected) << std::hex << c.controlLines;
    }
    // The register writes themselves make no cycle.
    EXPECT_EQ(cpuCycles(fpga.counters()), std::size(cases));
}

TEST_F(SimFpgaGangWrite, LatchLineBitsAreConfigurable)
{
    fpga.setControlLines(0x20000, 0x40000);  // CLE on A17, ALE on A18
    for (u32 ctl : {0x20000u, 0x40000u, 0x20000000u, 0x10000000u}) {
        bus::wr32(reg(4), ctl);
        bus::wr16(GANG, 0x5);
    }
    EXPECT_EQ(dev[1].trace(), "C5 A5 W5 W5");
    EXPECT_THROW(fpga.setControlLines(0x10, 0x10), std::invalid_argument);
    EXPECT_THROW(fpga.setControlLines(0, 0x10), std::invalid_argument);
}

TEST_F(SimFpgaGangWrite, LegacyModeDecodesItsOwnBitsAndChipEnables)
{
    bus::wr16(reg(26), 0x0010 | 0x0100);
    bus::wr32(reg(4), 0x10);
    bus::wr16(GANG, 0xFF);
    bus::wr32(reg(4), 0x20);
    bus::wr16(GANG, 0x00);
    bus::wr32(reg(4), 0x20000000);  // the programmable CLE bit is data in legacy mode
    bus::wr16(GANG, 0x11);
    // Chip-enable bits 0-3 high deselect sockets 0 and 2.
    bus::wr32(reg(4), 0x5);
    bus::wr16(GANG, 0x22);
    EXPECT_EQ(dev[0].trace(), "CFF A0 W11");
    EXPECT_EQ(dev[1].trace(), "CFF A0 W11 W22");
    EXPECT_EQ(dev[2].trace(), "CFF A0 W11");
    EXPECT_EQ(dev[3].trace(), "CFF A0 W11 W22");
}

TEST_F(SimFpgaGangWrite, LegacyDirectDataLineAccessIsNoNandCycle)
{
    bus::wr16(reg(26), 0x0010);
    // Direct access: control bit 0x40 and register 8 bit 0x40.
    bus::wr32(reg(4), 0x40);
    bus::wr32(reg(8), 0x40 | 0x3F);
    bus::wr16(GANG, 0xA5A5);
    EXPECT_EQ(bus::rd16(GANG), 0xA5A5);
    EXPECT_EQ(fpga.counters().directAccesses, 2u);
    for (const FakeDevice& d : dev)
        EXPECT_TRUE(d.log.empty());
    // The control bit stays set after the access; with register 8 bit 0x40 cleared the port
    // carries NAND cycles again.
    bus::wr32(reg(8), 0x3F);
    bus::wr16(GANG, 0x1);
    EXPECT_EQ(dev[0].trace(), "W1");
    // Outside legacy mode the two bits mean nothing.
    bus::wr16(reg(26), 0);
    bus::wr32(reg(8), 0x40);
    bus::wr16(GANG, 0x2);
    EXPECT_EQ(dev[0].trace(), "W1 W2");
}

TEST_F(SimFpgaGangWrite, IndexSevenSelectsPerSocketValues)
{
    for (int s = 0; s < 4; ++s)
        bus::wr16(reg(s), static_cast<u16>(0x11 * (s + 1)));
    // Per-socket address cycle as the driver makes it.
    bus::wr16(reg(7), 0xFFFF);
    address(0);
    // Bit s selects socket s only.
    bus::wr16(reg(7), 0x0005);
    address(0x99);
    bus::wr16(reg(7), 0);
    address(0x77);
    EXPECT_EQ(dev[0].trace(), "A11 A11 A77");
    EXPECT_EQ(dev[1].trace(), "A22 A99 A77");
    EXPECT_EQ(dev[2].trace(), "A33 A33 A77");
    EXPECT_EQ(dev[3].trace(), "A44 A99 A77");
    // Data cycles take them too.
    bus::wr16(reg(7), 0xFFFF);
    bus::wr16(GANG, 0);
    EXPECT_EQ(dev[3].log.back(), "W44");
}

TEST_F(SimFpgaGangWrite, OnlyActiveSocketsWithDevicesWhileDriversAreOnGetCycles)
{
    fpga.attachSocket(2, nullptr);
    bus::wr16(reg(6), 0x7000 | 0x0300);  // sockets 0-2 active (2 empty); bits 8-9 are not the mask
    command(0x1);
    fpga.setDriversEnabled(false);
    command(0x2);
    // Undriven lines read 0xFFFF on every active socket.
    bus::wr16(COMPARE, 0x0000);
    EXPECT_EQ(bus::rd16(GANG), 0x7);
    bus::wr16(COMPARE, 0xFFFF);
    EXPECT_EQ(bus::rd16(GANG), 0x0);
    fpga.setDriversEnabled(true);
    bus::wr16(reg(6), 0x8000);
    command(0x3);
    EXPECT_EQ(dev[0].trace(), "C1");
    EXPECT_EQ(dev[1].trace(), "C1");
    EXPECT_EQ(dev[2].trace(), "");
    EXPECT_EQ(dev[3].trace(), "C3");
    EXPECT_THROW(fpga.attachSocket(4, &dev[0]), std::out_of_range);
}

// ---- Gang data port, read side

TEST_F(SimFpgaCompareRead, AnswersMismatchMaskOutsideTheMaskWordAndLatchesWords)
{
    struct Case {
        u16 words[4];
        u16 compare;
        u16 mask;
        u16 expected;
    };
    const Case cases[] = {
        {{0x0098, 0x0098, 0x0098, 0x0098}, 0x0098, 0x0000, 0x0},
        {{0x0098, 0x1098, 0x0099, 0x0098}, 0x0098, 0x0000, 0x6},  // upper byte counts too
        {{0x00C0, 0x0080, 0x00C1, 0x0040}, 0x00C0, 0xFF3E, 0xE},  // status: busy, fail, protected
        {{0x0040, 0x00C0, 0x0000, 0xFFFF}, 0x0040, 0xFFBF, 0x4},  // busy poll: bit 6 only
        {{0xFFFF, 0x0000, 0x1234, 0xFFFF}, 0xFFFF, 0xFFFF, 0x0},  // everything masked
    };
    for (const Case& c : cases) {
        for (int s = 0; s < 4; ++s)
            dev[s].answer = c.words[s];
        bus::wr16(COMPARE, c.compare);
        bus::wr16(MASK, c.mask);
        EXPECT_EQ(bus::rd16(GANG), c.expected) << std::hex << c.compare << "/" << c.mask;
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ(bus::rd16(reg(13 + s)), c.words[s]);
        // The compare and mask words are read back as written.
        EXPECT_EQ(bus::rd16(COMPARE), c.compare);
        EXPECT_EQ(bus::rd16(MASK), c.mask);
    }
    // One read cycle per port read; writing the compare word makes none.
    EXPECT_EQ(fpga.counters().cpu.dataReads, std::size(cases));
    EXPECT_EQ(dev[0].trace(), "Rx5");
    // A 32-bit read is the same cycle with the mismatch mask zero-extended.
    bus::wr16(MASK, 0);
    EXPECT_EQ(bus::rd32(GANG), 0x6u);
}

TEST_F(SimFpgaCompareRead, PerSocketCompareUsesRegistersZeroToThree)
{
    const u16 words[4] = {0x0011, 0x0022, 0x0033, 0x0044};
    for (int s = 0; s < 4; ++s)
        dev[s].answer = words[s];
    bus::wr16(reg(0), 0x0011);
    bus::wr16(reg(1), 0x0023);
    bus::wr16(reg(2), 0x0033);
    bus::wr16(reg(3), 0x0144);
    bus::wr16(COMPARE, 0x0011);  // ignored while bit 3 is set
    bus::wr16(reg(26), 0x0008);
    EXPECT_EQ(bus::rd16(GANG), 0xA);
    // The mask word still applies.
    bus::wr16(MASK, 0x0100);
    EXPECT_EQ(bus::rd16(GANG), 0x2);
    bus::wr16(reg(26), 0);
    EXPECT_EQ(bus::rd16(GANG), 0xE);
}

TEST_F(SimFpgaCompareRead, InactiveSocketsGiveZeroAndEmptyOnesReadPulledUpLines)
{
    for (int s = 0; s < 4; ++s)
        dev[s].answer = 0x0BAD;
    bus::wr16(COMPARE, 0);
    EXPECT_EQ(bus::rd16(GANG), 0xF);
    fpga.attachSocket(1, nullptr);
    bus::wr16(reg(6), 0x3000 | 0x0800);  // sockets 0, 1 (empty)
    dev[0].answer = 0x0001;
    EXPECT_EQ(bus::rd16(GANG), 0x3);
    EXPECT_EQ(bus::rd16(reg(13)), 0x0001);
    EXPECT_EQ(bus::rd16(reg(14)), 0xFFFF);  // the empty socket's lines are pulled up
    for (int s = 2; s < 4; ++s)
        EXPECT_EQ(bus::rd16(reg(13 + s)), 0x0BAD) << s;
    EXPECT_EQ(dev[2].trace(), "R");
    // Reading the latches strobes nothing.
    EXPECT_EQ(dev[0].trace(), "Rx2");
}

// ---- Single-socket port

TEST_F(SimFpgaSinglePort, OneSocketAnswersItsRawWord)
{
    for (int s = 0; s < 4; ++s)
        dev[s].answer = static_cast<u16>(0xA000 + s);
    bus::wr16(reg(6), 0x6000);  // sockets 1 and 2
    EXPECT_EQ(bus::rd16(SINGLE), 0xA001);  // lowest active socket
    EXPECT_EQ(bus::rd32(SINGLE), 0xA001u);
    // Single-socket mode: register 6 bits 8-9 choose.
    bus::wr16(reg(5), 0x0200);
    bus::wr16(reg(6), 0x6000 | 0x0200);
    EXPECT_EQ(bus::rd16(SINGLE), 0xA002);
    // A chosen socket that is not active, or no active socket at all: nothing drives the bus.
    bus::wr16(reg(6), 0x6000 | 0x0300);
    EXPECT_EQ(bus::rd16(SINGLE), 0xFFFF);
    bus::wr16(reg(5), 0);
    bus::wr16(reg(6), 0);
    EXPECT_EQ(bus::rd16(SINGLE), 0xFFFF);

    EXPECT_EQ(dev[0].trace(), "");
    EXPECT_EQ(dev[1].trace(), "Rx2");
    EXPECT_EQ(dev[2].trace(), "R");
    EXPECT_EQ(dev[3].trace(), "");
    // The latches belong to gang reads.
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(bus::rd16(reg(13 + s)), 0) << s;
    EXPECT_EQ(fpga.counters().singleReads, 5u);
}

TEST_F(SimFpgaSinglePort, WriteReachesTheSameSocketOnly)
{
    bus::wr16(reg(6), 0xC000);  // sockets 2 and 3
    bus::wr32(reg(4), Fpga::DEFAULT_CLE_BIT);
    bus::wr16(SINGLE, 0x70);
    bus::wr32(reg(4), 0);
    bus::wr16(SINGLE, 0x1234);
    EXPECT_EQ(dev[2].trace(), "C70 W1234");
    EXPECT_EQ(dev[3].trace(), "");
}

// ---- Block RAMs

TEST_F(SimFpgaBlockRam, EveryWordReadsBackAllThirtyTwoBits)
{
    fpga.setVersion(0xF111, 6);
    struct Ram {
        u32 offset;
        u32 words;
    };
    const Ram rams[] = {{Fpga::RAM1, Fpga::RAM_WORDS}, {Fpga::ADDR_RAM, Fpga::ADDR_RAM_WORDS},
                        {Fpga::RAM2, Fpga::RAM_WORDS}};
    // Distinct values in every word of the three RAMs, checked after all writes: no word
    // aliases another, in the same RAM or another.
    for (u32 round : {0u, 1u}) {
        for (size_t r = 0; r < 3; ++r)
            for (u32 k = 0; k < rams[r].words; ++k)
                bus::wr32(at(rams[r].offset + 4 * k), (k * 0x9E3779B9u) ^ (static_cast<u32>(r) << 30) ^ (round * 0xFFFFFFFFu));
        for (size_t r = 0; r < 3; ++r)
            for (u32 k = 0; k < rams[r].words; ++k)
                ASSERT_EQ(bus::rd32(at(rams[r].offset + 4 * k)),
                          (k * 0x9E3779B9u) ^ (static_cast<u32>(r) << 30) ^ (round * 0xFFFFFFFFu))
                    << r << " word " << k;
    }
    EXPECT_EQ(cpuCycles(fpga.counters()), 0u);
}

TEST_F(SimFpgaBlockRam, DataRamTwoExistsFromRevisionFour)
{
    const busaddr_t w = at(Fpga::RAM2 + 4 * 100);
    for (u8 rev : {0, 3}) {
        fpga.setVersion(0xF110, rev);
        bus::wr32(w, 0xDEADBEEF);
        bus::wr16(w, 0x1234);
        EXPECT_EQ(bus::rd32(w), 0u) << int(rev);
        EXPECT_EQ(bus::rd16(w), 0u);
    }
    // RAM 1 at the same word is untouched by those writes.
    EXPECT_EQ(bus::rd32(at(Fpga::RAM1 + 4 * 100)), 0u);
    fpga.setVersion(0xF110, 4);
    bus::wr32(w, 0xDEADBEEF);
    EXPECT_EQ(bus::rd32(w), 0xDEADBEEFu);
}

// ---- Fault injection

TEST_F(SimFpgaFaults, StuckBitsCorruptWhatIsReadBack)
{
    fpga.setVersion(0xF111, 6);
    const busaddr_t targets[] = {COMPARE, reg(0), reg(1), reg(2), reg(3), reg(7), reg(9),
                                 at(Fpga::RAM1 + 4 * 2047), at(Fpga::ADDR_RAM + 4 * 15), at(Fpga::RAM2)};
    for (busaddr_t a : targets) {
        SCOPED_TRACE(std::to_string(a - busmap::FPGA_BASE));
        fpga.injectStuckBits(a, 0x0000000F, 0x00000005);
        bus::wr32(a, 0xFFFFFFFF);
        EXPECT_EQ(bus::rd32(a), 0xFFFFFFF5u);
        bus::wr16(a, 0x0000);
        EXPECT_EQ(bus::rd16(a), 0x0005);
        fpga.clearFaults();
        bus::wr32(a, 0xFFFFFFFF);
        EXPECT_EQ(bus::rd32(a), 0xFFFFFFFFu);
    }
    // Faults on one cell merge; other cells are untouched.
    fpga.injectStuckBits(reg(9), 0x01, 0x01);
    fpga.injectStuckBits(reg(9), 0x80, 0x00);
    bus::wr16(reg(9), 0x00F0);
    bus::wr16(reg(0), 0x00F0);
    EXPECT_EQ(bus::rd16(reg(9)), 0x0071);
    EXPECT_EQ(bus::rd16(reg(0)), 0x00F0);
    EXPECT_THROW(fpga.injectStuckBits(busmap::FPGA_BASE + busmap::FPGA_SIZE, 1, 1), std::out_of_range);
}

TEST_F(SimFpgaFaults, StuckCompareWordBitIsWhatTheCompareUses)
{
    for (FakeDevice& d : dev)
        d.answer = 0x0098;
    fpga.injectStuckBits(COMPARE, 0x0001, 0x0001);
    bus::wr16(COMPARE, 0x0098);
    EXPECT_EQ(bus::rd16(GANG), 0xF);
}

// ---- Virtual time and counters

TEST_F(SimFpgaCosts, EachAccessAdvancesTheClockByItsKind)
{
    Fpga::Timing t;
    t.registerAccessNs = 7;
    t.writeCycleNs = 29;
    t.readCycleNs = 41;
    fpga.setTiming(t);
    fpga.resetCounters();
    struct Case {
        const char* what;
        void (*access)();
        u64 ns;
    };
    const Case cases[] = {
        {"register write", [] { bus::wr16(reg(0), 1); }, 7},
        {"register read", [] { (void)bus::rd32(reg(12)); }, 7},
        {"BRAM write", [] { bus::wr32(at(Fpga::RAM1), 1); }, 7},
        {"status read", [] { (void)bus::rd32(at(Fpga::SM_CONTROL)); }, 7},
        {"gang write", [] { bus::wr16(GANG, 1); }, 29},
        {"gang read", [] { (void)bus::rd16(GANG); }, 41},
        {"single read", [] { (void)bus::rd16(SINGLE); }, 41},
    };
    for (const Case& c : cases) {
        const u64 before = cpu::now_ns();
        c.access();
        EXPECT_EQ(cpu::now_ns() - before, c.ns) << c.what;
    }
    // A write cycle costs the same with the drivers off (the controller still strobes).
    fpga.setDriversEnabled(false);
    const u64 before = cpu::now_ns();
    bus::wr16(GANG, 1);
    EXPECT_EQ(cpu::now_ns() - before, 29u);

    const Fpga::Counters& n = fpga.counters();
    EXPECT_EQ(n.registerAccesses, 4u);
    EXPECT_EQ(n.statusReads, 1u);
    EXPECT_EQ(n.cpu.dataWrites, 2u);
    EXPECT_EQ(n.cpu.dataReads, 2u);
    EXPECT_EQ(n.singleReads, 1u);
}

TEST_F(SimFpgaCosts, CountersCountBusCyclesNotSocketDeliveries)
{
    command(0x80);
    for (int k = 0; k < 4; ++k)
        address(0);
    for (int k = 0; k < 3; ++k)
        bus::wr16(GANG, 0xAAAA);
    (void)bus::rd16(GANG);
    const Fpga::Counters& n = fpga.counters();
    EXPECT_EQ(n.cpu.commands, 1u);
    EXPECT_EQ(n.cpu.addresses, 4u);
    EXPECT_EQ(n.cpu.dataWrites, 3u);
    EXPECT_EQ(n.cpu.dataReads, 1u);
    fpga.resetCounters();
    EXPECT_EQ(cpuCycles(fpga.counters()), 0u);
}

}  // namespace
